/*
 * Looks up the word for an R type code in a fixed table.
 */
#include "rinterface/type_names.h"

namespace veltadex::r {

const char* type_name(int sexptype) {
  // The position is the code: 11 and 12, unused by R, keep their places so that 13 gives Integers.
  static const char* const names[] = {
      "Null",     "Symbol",      "Pairlist", "Function", "Environment", "Promise", "Language",
      "Special",  "Builtin",     "Rstr",     "Logicals", "Unknown",     "Unknown", "Integers",
      "Doubles",  "Complexes",   "Strings",  "Dot",      "Any",         "List",    "Expressions",
      "Bytecode", "ExternalPtr", "WeakRef",  "Raw",      "S4"};
  if (sexptype < 0 || sexptype >= static_cast<int>(sizeof names / sizeof names[0]))
    return "Unknown";
  return names[sexptype];
}

}  // namespace veltadex::r

// The routine table: every .Call routine of the library, in registration
// order. Registration, the metadata list and the generated R wrapper file
// all read it. No R header.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace veltadex::r {

struct ArgumentInfo {
  const char* name;
  const char* type;  // the C++ type the routine declares
};

// The library's routines are registered as "wrap__<name>", described by the
// metadata and written into the wrapper file unless hidden; the internal
// ones, which the package's own R functions call, are "veltadex_<name>" and
// have no metadata.
enum class RoutineKind { kLibrary, kInternal };

struct RoutineInfo {
  RoutineKind kind;
  const char* name;  // for the library's: implementation name, mod_name and r_name alike
  void (*entry)();   // the .Call function, as R's generic function pointer
  int arg_count;
  // The library's routines only.
  const char* doc;
  std::span<const ArgumentInfo> args;
  const char* return_type;
  bool hidden;
};

inline constexpr const char* kLibraryName = "veltadex";
// The key under which each routine's implementation name is listed.
inline constexpr const char* kImplementationKey = "cpp_name";

// Every routine, the library's first (the metadata's order).
std::span<const RoutineInfo> routines();

// The name R knows the routine by.
std::string registered_name(const RoutineInfo& routine);

// The text of the package's R wrapper file for the library's routines among
// `table`.
std::string make_wrapper_text(std::span<const RoutineInfo> table, bool use_symbols,
                              std::string_view package_name);

}  // namespace veltadex::r

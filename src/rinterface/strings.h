// R strings from the library's texts: one rule for every vector it makes,
// eager (objects.cpp) or lazy (lazy_strings.cpp), so that both are
// identical(). Includes R's headers: for the R interface layer only.
#pragma once

#include <cstddef>

#include "base/opt_text.h"
#include "rinterface/r.h"

namespace veltadex::r {

// A text as an R string, UTF-8. R strings cannot hold NUL bytes, so a text
// with one has no R form and becomes NA rather than an R error. A text
// longer than an R string can be is R's error, raised here rather than let
// the length wrap to a negative int. read_text's missing text gives NA.
SEXP make_char(const char* data, std::size_t size);

// The same for an optional text: NA where it is absent.
inline SEXP make_char(const OptText& text) {
  return text.present() ? make_char(text.data, text.size) : NA_STRING;
}
inline SEXP make_char(const TextRef& text) {
  if (!text.present()) return NA_STRING;
  const std::string_view v = text.view();
  return make_char(v.data(), v.size());
}

}  // namespace veltadex::r

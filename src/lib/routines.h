// The bodies of the two data routines. Their wrappers check and convert the
// arguments; a body reports failure by throwing veltadex::Failure.
#pragma once

#include <string_view>

#include "rinterface/handle.h"

namespace veltadex {

r::Handle parse_data_json(r::Sexp raw_json, std::string_view header_col_names,
                          std::string_view header_col_types, std::string_view meta_url);

r::Handle is_empty_raw_json(r::Sexp raw_json);

}  // namespace veltadex

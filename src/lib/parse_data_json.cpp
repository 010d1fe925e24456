#include "lib/failure.h"
#include "lib/routines.h"

namespace veltadex {

r::Handle parse_data_json(r::Sexp, std::string_view, std::string_view, std::string_view) {
  throw Failure("conversion is not built yet");
}

}  // namespace veltadex

// Any bytes through the fixed timestamp parser: it must not read past the text,
// and a value it gives must be a whole number of seconds in the years 0000 to
// 9999, give or take a day of offset.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "parse/timestamp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = veltadex::parse_fixed_timestamp({reinterpret_cast<const char*>(data), size});
  if (value) {
    if (*value != std::floor(*value)) std::abort();
    if (*value < -62167219200.0 - 86400 || *value > 253402300799.0 + 86400) std::abort();
  }
  return 0;
}

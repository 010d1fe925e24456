// Any bytes through the floating timestamp parser, then resolution in a few
// zones. A parsed time must be a valid one; a resolved value must be a whole
// number whose offset from the wall-clock reading stays within a day.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/tz/zone.h"
#include "parse/timestamp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto local =
      veltadex::parse_floating_timestamp({reinterpret_cast<const char*>(data), size});
  if (!local) return 0;
  if (local->year < veltadex::kMinLocalYear || local->year > veltadex::kMaxLocalYear ||
      local->month < 1 || local->month > 12 || local->day < 1 || local->day > 31 ||
      local->hour > 23 || local->minute > 59 || local->second > 60 || local->nanosecond > 999999999)
    std::abort();
  for (const char* name : {"UTC", "America/New_York", "Europe/Dublin", "Australia/Lord_Howe",
                           "Asia/Kathmandu", "Pacific/Apia"}) {
    const veltadex::tz::TimeZone* zone = veltadex::tz::find_time_zone(name);
    if (!zone) std::abort();
    const auto value = veltadex::resolve_local_time(*local, *zone);
    const auto utc = veltadex::resolve_local_time(*local, veltadex::tz::utc_zone());
    if (!utc) std::abort();  // every valid time exists in UTC
    if (value && (*value != std::floor(*value) || std::fabs(*value - *utc) >= 86400)) std::abort();
  }
  return 0;
}

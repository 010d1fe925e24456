// Any bytes through the floating timestamp parser, then resolution in a few
// zones. A parsed time must be a valid one; a resolved instant must lie within
// a day of the wall-clock reading, and a hinted lookup must agree with a plain one.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "parse/timestamp.h"
#include "tz/zone.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto local =
      veltadex::parse_floating_timestamp({reinterpret_cast<const char*>(data), size});
  if (!local) return 0;
  if (local->year < veltadex::kMinLocalYear || local->year > veltadex::kMaxLocalYear ||
      local->month < 1 || local->month > 12 || local->day < 1 || local->day > 31 ||
      local->hour > 23 || local->minute > 59 || local->second > 60 || local->nanosecond > 999999999)
    std::abort();
  constexpr auto Unique = veltadex::tz::LocalKind::Unique;
  // Carried from input to input and zone to zone, so it is as often stale as not.
  static veltadex::tz::SpanHint hint;
  for (const char* name : {"UTC", "America/New_York", "Europe/Dublin", "Australia/Lord_Howe",
                           "Asia/Kathmandu", "Pacific/Apia"}) {
    const veltadex::tz::TimeZone* zone = veltadex::tz::find_time_zone(name);
    if (!zone) std::abort();
    const auto found = veltadex::resolve_local_time(*local, *zone);
    const auto hinted = veltadex::resolve_local_time(*local, *zone, hint);
    const auto utc = veltadex::resolve_local_time(*local, veltadex::tz::utc_zone());
    if (!found || !hinted || !utc) std::abort();  // a parsed time is a valid one
    if (utc->kind != Unique) std::abort();        // every valid time exists once in UTC
    if (hinted->kind != found->kind || hinted->instant != found->instant) std::abort();
    if (found->kind == Unique && std::llabs(found->instant - utc->instant) >= 86400) std::abort();
  }
  return 0;
}

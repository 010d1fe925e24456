/*
 * Keeps no result between calls: each one evaluates R code, so it must run where R may be called,
 * then searches the built-in zones.
 */
#include "lib/session_time_zone.h"

#include "rinterface/objects.h"

namespace veltadex {

const tz::TimeZone& session_time_zone() {
  r::EvalResult answer = r::eval_text("Sys.timezone()");
  if (answer.failure) return tz::utc_zone();
  std::optional<std::string_view> name = r::read_text(answer.value.get());
  if (!name || name->empty()) return tz::utc_zone();
  const tz::TimeZone* zone = tz::find_time_zone(*name);
  return zone ? *zone : tz::utc_zone();
}

}  // namespace veltadex

/*
 * Turns the R session's time zone answer, or a given name, into a zone of the built-in database.
 * Both session lookups ask R afresh on each call and fall back to UTC, while a name passed in
 * directly throws Failure when the database lacks it.
 */
#include "lib/session_time_zone.h"

#include <optional>

#include "base/failure.h"
#include "rinterface/objects.h"

namespace veltadex {

namespace {

// The session's answer as a text, or nothing.
std::optional<std::string> session_answer() {
  r::EvalResult answer = r::eval_text("Sys.timezone()");
  if (answer.failure) return std::nullopt;
  const std::optional<std::string_view> name = r::read_text(answer.value.get());
  if (!name || name->empty()) return std::nullopt;
  return std::string(*name);
}

}  // namespace

const tz::TimeZone& session_time_zone() {
  const std::optional<std::string> name = session_answer();
  if (!name) return tz::utc_zone();
  const tz::TimeZone* zone = tz::find_time_zone(*name);
  return zone ? *zone : tz::utc_zone();
}

std::string session_zone_name() {
  std::optional<std::string> name = session_answer();
  if (!name) return "UTC";
  // The database matches whole names exactly, so ":Europe/Paris" must lose its colon first;
  // session_time_zone() looks the answer up unstripped.
  if (name->starts_with(':')) name->erase(0, 1);
  return tz::find_time_zone(*name) ? *name : "UTC";
}

const tz::TimeZone& zone_named(std::string_view name) {
  const tz::TimeZone* zone = tz::find_time_zone(name);
  if (!zone) throw Failure("unknown time zone \"" + std::string(name) + "\"");
  return *zone;
}

}  // namespace veltadex

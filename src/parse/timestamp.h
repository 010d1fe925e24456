// Timestamp cells: "fixed_timestamp" texts carry their UTC offset,
// "floating_timestamp" texts are wall-clock times read in the session zone.
// Every reader gives whole seconds since 1970-01-01T00:00:00Z, rounded toward
// the past, or nothing when the text gives no single instant. The parsers read
// their text in one pass and never allocate.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/na.h"
#include "json/cell.h"
#include "json/value.h"
#include "parse/scalar_cells.h"
#include "tz/zone.h"

namespace veltadex {

// A wall-clock date and time in no zone. A parsed value always holds an
// existing proleptic Gregorian date; second 60 (a leap second) is kept as 60.
struct LocalDateTime {
  std::int32_t year;
  std::uint8_t month, day, hour, minute, second;
  std::uint32_t nanosecond;
};

// Years a floating timestamp may carry; others give nothing.
inline constexpr std::int32_t kMinLocalYear = -262143;
inline constexpr std::int32_t kMaxLocalYear = 262142;

// RFC 3339 date-time with a required offset ("Z", "z", or +/-/U+2212 HH:MM up
// to 23:59), T, t or a blank between date and time, nothing around it. The
// fraction is checked and dropped; second 60 counts as 59. The form with
// `out` (left alone when the text gives nothing) is the cell readers': an
// optional double returned from a call comes back through memory, where
// loading its flag waits on the narrower store that wrote it.
bool parse_fixed_timestamp(std::string_view text, double& out);
inline std::optional<double> parse_fixed_timestamp(std::string_view text) {
  double seconds;
  if (!parse_fixed_timestamp(text, seconds)) return std::nullopt;
  return seconds;
}

// Reads text against "%Y-%m-%dT%H:%M:%S%.3f": Unicode White_Space may precede
// every number, the year is 1-4 digits or a sign and any number of digits,
// other fields 1-2 digits, upper-case T only, optional fraction, no offset and
// nothing after.
std::optional<LocalDateTime> parse_floating_timestamp(std::string_view text);

// What `t` is in `zone`: the one instant at which the clocks show it, or
// that they skip it (a gap) or show it twice (an overlap). Nothing when `t`
// is no valid date and time, which no parse gives. Second 60 counts as 59;
// nanoseconds are ignored. The hinted form gives the same answer.
std::optional<tz::LocalLookup> resolve_local_time(const LocalDateTime& t, const tz::TimeZone& zone);
std::optional<tz::LocalLookup> resolve_local_time(const LocalDateTime& t, const tz::TimeZone& zone,
                                                  tz::SpanHint& hint);

// Cell readers: nullptr is an absent cell. Anything but a JSON string that
// parses (and, floating, names exactly one instant in `zone`) gives nothing.
// `hint` belongs to the column: its cells are read in row order.
// The forms with `na` also count, in it, why a cell gave nothing (see
// scalar_cells.h); they give the same values.
template <json::Cell C>
std::optional<double> read_fixed_timestamp_cell(C cell, NaCounts& na) {
  return read_parsed_cell(cell, na,
                          [](std::string_view text) { return parse_fixed_timestamp(text); });
}
template <json::Cell C>
std::optional<double> read_fixed_timestamp_cell(C cell) {
  NaCounts ignored;
  return read_fixed_timestamp_cell(cell, ignored);
}
// Parsed, then resolved: a value for exactly one instant, into `out` (left
// alone otherwise), as parse_fixed_timestamp does.
bool floating_timestamp_seconds(std::string_view text, const tz::TimeZone& zone, tz::SpanHint& hint,
                                NaCounts& na, double& out);
inline std::optional<double> floating_timestamp_seconds(std::string_view text,
                                                        const tz::TimeZone& zone,
                                                        tz::SpanHint& hint, NaCounts& na) {
  double seconds;
  if (!floating_timestamp_seconds(text, zone, hint, na, seconds)) return std::nullopt;
  return seconds;
}
inline std::optional<double> floating_timestamp_seconds(std::string_view text,
                                                        const tz::TimeZone& zone,
                                                        tz::SpanHint& hint) {
  NaCounts ignored;
  return floating_timestamp_seconds(text, zone, hint, ignored);
}
template <json::Cell C>
std::optional<double> read_floating_timestamp_cell(C cell, const tz::TimeZone& zone,
                                                   tz::SpanHint& hint, NaCounts& na) {
  if (!cell.is_string()) {
    count_not_text(cell, na);
    return std::nullopt;
  }
  return floating_timestamp_seconds(cell.text(), zone, hint, na);
}
template <json::Cell C>
std::optional<double> read_floating_timestamp_cell(C cell, const tz::TimeZone& zone,
                                                   tz::SpanHint& hint) {
  NaCounts ignored;
  return read_floating_timestamp_cell(cell, zone, hint, ignored);
}
inline std::optional<double> read_fixed_timestamp_cell(const json::Value* cell) {
  return read_fixed_timestamp_cell(json::ValueCell(cell));
}
inline std::optional<double> read_floating_timestamp_cell(const json::Value* cell,
                                                          const tz::TimeZone& zone,
                                                          tz::SpanHint& hint) {
  return read_floating_timestamp_cell(json::ValueCell(cell), zone, hint);
}

}  // namespace veltadex

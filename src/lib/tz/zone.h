// The IANA time zone database built into the library: read-only data, no file
// is read at run time. Names are canonical zone names and backward-compatible
// link names alike; a link shares its target's span table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veltadex::tz {

// One stretch of a zone's history with a single offset from UTC. The span
// lasts until the next span of its zone starts; the last one never ends.
struct OffsetSpan {
  std::int64_t start;       // UTC seconds since 1970; INT64_MIN for the first span
  std::int32_t std_offset;  // standard offset from UTC in seconds
  std::int32_t dst;         // daylight-saving amount in seconds, 0 outside it
};

// A zone: its spans sorted by start, at least one. The first span is the
// zone's local mean time (or its fixed offset); transitions are listed up to
// the end of 2099 and the last offset holds for all later time.
struct TimeZone {
  const OffsetSpan* spans;
  std::uint32_t count;
};

// The zone named exactly `name` (whole name, bytewise, case-sensitive), or
// nullptr when the database has no such name. A binary search over the names.
const TimeZone* find_time_zone(std::string_view name);

// The zone "UTC": one span of offset 0. Cannot fail.
const TimeZone& utc_zone();

// The names of the database in bytewise order, for enumeration.
std::size_t zone_name_count();
std::string_view zone_name(std::size_t index);  // index < zone_name_count()

// The IANA edition the data was generated from, for example "2025b".
std::string_view database_edition();

}  // namespace veltadex::tz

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
// Neighbouring spans differ in their offset.
struct OffsetSpan {
  std::int64_t start;   // UTC seconds since 1970; INT64_MIN for the first span
  std::int32_t offset;  // local time minus UTC in seconds, less than a day either way
};

// A zone: its spans sorted by start, at least one. The first span is the
// zone's local mean time (or its fixed offset); transitions are listed up to
// the end of 2099 and the last offset holds for all later time.
struct TimeZone {
  const OffsetSpan* spans;
  std::uint32_t count;
};

// What a wall-clock reading is in a zone.
enum class LocalKind : std::uint8_t {
  Unique,    // the clocks show it at exactly one instant
  Skipped,   // never shown: it lies in a gap where the clocks jumped forward
  Repeated,  // shown twice or more: the clocks were set back over it
};

struct LocalLookup {
  LocalKind kind;
  std::int64_t instant;  // UTC seconds since 1970 when kind is Unique, else 0
};

// Where a zone's previous lookup found its spans. Readings of a column are
// mostly near in time, so the next lookup tries that place first; past it,
// a zone of the database finds its span through an index of its own, and
// any other zone tries the neighbours before it searches. Any value is
// safe: a hint that does not fit (another zone's, or a reading far away)
// only costs the search.
struct SpanHint {
  std::uint32_t span = 0;
};

// Which instant `zone`'s clocks show as `local`, the wall-clock reading in
// seconds since 1970-01-01 00:00:00 counted as if it were UTC (|local| below
// 2^62). The hinted form gives the same answer and updates `hint`.
LocalLookup lookup_local(const TimeZone& zone, std::int64_t local);
LocalLookup lookup_local(const TimeZone& zone, std::int64_t local, SpanHint& hint);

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

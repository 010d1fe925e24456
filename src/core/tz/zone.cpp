#include "core/tz/zone.h"

#include <algorithm>

#include "core/tz/zone_data.h"

namespace veltadex::tz {

namespace {

const data::NamedZone* names_end() { return data::kNames + data::kNameCount; }

const data::NamedZone* lower_bound(std::string_view name) {
  return std::lower_bound(data::kNames, names_end(), name,
                          [](const data::NamedZone& z, std::string_view n) { return z.name < n; });
}

constexpr std::int64_t kSecondsPerDay = 86400;

// The last span of `zone` that starts at or before `instant` (the first span
// starts before everything). Branch-free, as the spans' starts give the
// branch predictor nothing to learn (a four-way split measured slower).
std::uint32_t last_span_starting_by(const TimeZone& zone, std::int64_t instant) {
  const OffsetSpan* base = zone.spans;
  std::uint32_t n = zone.count;  // the span sought is in [base, base + n)
  while (n > 1) {
    const std::uint32_t half = n / 2;
    base = base[half].start <= instant ? base + half : base;
    n -= half;
  }
  return static_cast<std::uint32_t>(base - zone.spans);
}

// Whether span k is the one that last_span_starting_by gives; false for any
// k out of range.
bool is_last_span_starting_by(const TimeZone& zone, std::uint32_t k, std::int64_t instant) {
  return k < zone.count && zone.spans[k].start <= instant &&
         (k + 1 == zone.count || zone.spans[k + 1].start > instant);
}

// A span that shows `local` holds the instant local - offset, and every
// offset lies within a day, so only spans that overlap the two days around
// `local` can match: those from `from`, the last span starting by a day
// before `local`, to the last one starting before a day after it.
LocalLookup lookup_from(const TimeZone& zone, std::uint32_t from, std::int64_t local) {
  const OffsetSpan* first = zone.spans;
  const OffsetSpan* last = zone.spans + zone.count;
  std::int64_t found = 0;
  int matches = 0;
  for (const OffsetSpan* k = first + from;
       k != last && (k == first || k->start < local + kSecondsPerDay); ++k) {
    const std::int64_t instant = local - k->offset;
    if ((k == first || instant >= k->start) && (k + 1 == last || instant < k[1].start)) {
      found = instant;
      ++matches;
    }
  }
  if (matches == 1) return {LocalKind::Unique, found};
  return {matches == 0 ? LocalKind::Skipped : LocalKind::Repeated, 0};
}

}  // namespace

LocalLookup lookup_local(const TimeZone& zone, std::int64_t local) {
  return lookup_from(zone, last_span_starting_by(zone, local - kSecondsPerDay), local);
}

LocalLookup lookup_local(const TimeZone& zone, std::int64_t local, SpanHint& hint) {
  // The same span as the search finds, for it is the only one that passes the
  // test; only the way to it differs.
  const std::int64_t edge = local - kSecondsPerDay;
  std::uint32_t k = hint.span;
  if (!is_last_span_starting_by(zone, k, edge)) {
    if (is_last_span_starting_by(zone, k + 1, edge)) {
      ++k;
    } else if (is_last_span_starting_by(zone, k - 1, edge)) {
      --k;
    } else {
      k = last_span_starting_by(zone, edge);
    }
    hint.span = k;
  }
  return lookup_from(zone, k, local);
}

const TimeZone* find_time_zone(std::string_view name) {
  const data::NamedZone* it = lower_bound(name);
  if (it == names_end() || it->name != name) return nullptr;
  return &data::kZones[it->zone];
}

const TimeZone& utc_zone() {
  // The generated data always holds "UTC"; looked up once.
  static const TimeZone& utc = *find_time_zone("UTC");
  return utc;
}

std::size_t zone_name_count() { return data::kNameCount; }

std::string_view zone_name(std::size_t index) { return data::kNames[index].name; }

std::string_view database_edition() { return data::kEdition; }

}  // namespace veltadex::tz

#include "tz/zone.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "tz/zone_data.h"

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

// A database zone's spans by stretches of 2^21 seconds (about 24 days) from
// its first transition to its last: for each stretch, the last span starting
// by the stretch's start. A column's readings may lie anywhere in a zone's
// history, where its hint helps little; the index finds the span in one load
// and a step or two, as transitions are months apart in nearly every zone.
constexpr int kStretchBits = 21;

// Far more stretches than any zone of the database needs (its transitions
// lie between the 1800s and 2099): a zone beyond it goes without an index.
constexpr std::int64_t kMaxStretches = 1 << 16;

struct SpanIndex {
  std::vector<std::uint16_t> from;  // empty: the zone has no index
};

// A zone of at least two spans and at most UINT16_MAX.
std::unique_ptr<const SpanIndex> make_index(const TimeZone& zone) {
  auto index = std::make_unique<SpanIndex>();
  const std::int64_t first = zone.spans[1].start, last = zone.spans[zone.count - 1].start;
  const std::int64_t stretches = ((last - first) >> kStretchBits) + 1;
  if (stretches > kMaxStretches) return index;
  index->from.resize(static_cast<std::size_t>(stretches));
  std::uint32_t k = 1;
  for (std::size_t b = 0; b < index->from.size(); ++b) {
    const std::int64_t start = first + (static_cast<std::int64_t>(b) << kStretchBits);
    while (k + 1 < zone.count && zone.spans[k + 1].start <= start) ++k;
    index->from[b] = static_cast<std::uint16_t>(k);
  }
  return index;
}

// The indexes made so far, one slot per zone of the database.
class Indexes {
 public:
  Indexes() {
    for (std::size_t i = 0; i < data::kNameCount; ++i)
      count_ = std::max<std::size_t>(count_, data::kNames[i].zone + 1u);
    by_zone_ = std::make_unique<std::atomic<const SpanIndex*>[]>(count_);
  }

  // The zone's index, made on its first use and kept for the process;
  // nullptr for a zone the database does not hold or one too small to need
  // it. Safe from any thread.
  const SpanIndex* of(const TimeZone& zone) {
    const std::less<const TimeZone*> before;
    if (zone.count < 2 || zone.count > UINT16_MAX || before(&zone, data::kZones) ||
        !before(&zone, data::kZones + count_))
      return nullptr;
    std::atomic<const SpanIndex*>& slot = by_zone_[static_cast<std::size_t>(&zone - data::kZones)];
    const SpanIndex* index = slot.load(std::memory_order_acquire);
    if (!index) index = make(zone, slot);
    return index->from.empty() ? nullptr : index;
  }

 private:
  [[gnu::noinline]] const SpanIndex* make(const TimeZone& zone,
                                          std::atomic<const SpanIndex*>& slot) {
    std::lock_guard<std::mutex> lock(making_);
    if (const SpanIndex* index = slot.load(std::memory_order_relaxed)) return index;
    made_.push_back(make_index(zone));
    slot.store(made_.back().get(), std::memory_order_release);
    return made_.back().get();
  }

  std::size_t count_ = 0;
  std::unique_ptr<std::atomic<const SpanIndex*>[]> by_zone_;
  std::mutex making_;
  std::vector<std::unique_ptr<const SpanIndex>> made_;
};

const SpanIndex* index_of(const TimeZone& zone) {
  static Indexes indexes;
  return indexes.of(zone);
}

// last_span_starting_by through the zone's index: the same span, the only
// one that starts by `instant` before the next one does.
std::uint32_t indexed_span_starting_by(const TimeZone& zone, const SpanIndex& index,
                                       std::int64_t instant) {
  const OffsetSpan* spans = zone.spans;
  if (instant < spans[1].start) return 0;
  if (instant >= spans[zone.count - 1].start) return zone.count - 1;
  std::uint32_t k =
      index.from[static_cast<std::uint64_t>(instant - spans[1].start) >> kStretchBits];
  // spans[count - 1] starts after `instant`: the step ends before it.
  while (spans[k + 1].start <= instant) ++k;
  return k;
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

namespace {

// The span a lookup whose hint did not fit finds instead, out of line: the
// hinted lookup stays a few instructions where the hint fits.
[[gnu::noinline]] std::uint32_t span_past_hint(const TimeZone& zone, std::uint32_t k,
                                               std::int64_t edge) {
  if (const SpanIndex* index = index_of(zone)) return indexed_span_starting_by(zone, *index, edge);
  if (is_last_span_starting_by(zone, k + 1, edge)) return k + 1;
  if (is_last_span_starting_by(zone, k - 1, edge)) return k - 1;
  return last_span_starting_by(zone, edge);
}

}  // namespace

LocalLookup lookup_local(const TimeZone& zone, std::int64_t local, SpanHint& hint) {
  // The same span as the search finds, for it is the only one that passes the
  // test; only the way to it differs. A hint that fits costs least.
  const std::int64_t edge = local - kSecondsPerDay;
  if (!is_last_span_starting_by(zone, hint.span, edge))
    hint.span = span_past_hint(zone, hint.span, edge);
  return lookup_from(zone, hint.span, local);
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

// Wall-clock times resolved in zones of the built-in database, and the cell
// readers on top of the parsers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "json/value.h"
#include "parse/timestamp.h"
#include "tz/zone.h"
#include "wall_clock.h"

namespace veltadex {
namespace {

// An unknown name is recorded as a failure but does not stop the test: EXPECT_NE lets the function
// go on, and the UTC fallback gives callers a valid reference instead of a null dereference. The
// checks that follow then run against UTC, so their failures are secondary to this one.
const tz::TimeZone& zone(const char* name) {
  const tz::TimeZone* z = tz::find_time_zone(name);
  EXPECT_NE(z, nullptr) << name;
  return z ? *z : tz::utc_zone();
}

// Text that does not parse is reported here as a test failure, so a mistyped case cannot pass as
// an expected empty result. Otherwise an empty optional means that resolve_local_time refused the
// fields; a skipped or repeated reading still comes back as a value, told apart by its kind.
std::optional<tz::LocalLookup> lookup(const char* text, const char* zone_name) {
  const auto local = parse_floating_timestamp(text);
  EXPECT_TRUE(local) << text;
  if (!local) return std::nullopt;
  return resolve_local_time(*local, zone(zone_name));
}

// The instant when there is exactly one, as a cell keeps it.
std::optional<double> resolve(const char* text, const char* zone_name) {
  const auto found = lookup(text, zone_name);
  // Skipped and repeated readings both collapse to an empty result here; the test of kinds below
  // uses lookup() directly to tell them apart.
  if (!found || found->kind != tz::LocalKind::Unique) return std::nullopt;
  // A double holds every whole number up to 2^53, far beyond the largest instant in these tests
  // (about 8.2e12), so exact comparison is sound.
  return static_cast<double>(found->instant);
}

struct ResolveCase {
  const char* zone;
  const char* text;
  // Empty where the reading falls in a gap or an overlap.
  std::optional<double> seconds;
};

TEST(ResolveLocalTime, GivesTheOneInstantOrNothing) {
  // Expected values are the reading minus the zone's offset: New York noon in July is 1719835200 +
  // 14400 = 1719849600. Across the spring gap, 01:59:59 and 03:00:00 are one second apart
  // (1710053999, 1710054000). Across the autumn overlap, 00:59:59 and 02:00:00 are 7201 seconds
  // apart, because the hour between them passes twice. In the far-year rows New York adds 18000
  // for standard time at the late end but 17762 for local mean time at the early end.
  const ResolveCase cases[] = {
      {"UTC", "2024-07-01T12:00:00.000", 1719835200},
      {"America/New_York", "2024-07-01T12:00:00.000", 1719849600},
      {"US/Eastern", "2024-07-01T12:00:00.000", 1719849600},
      // spring gap 02:00-03:00 and autumn overlap 01:00-02:00
      {"America/New_York", "2024-03-10T01:59:59", 1710053999},
      {"America/New_York", "2024-03-10T02:00:00", std::nullopt},
      {"America/New_York", "2024-03-10T02:30:00", std::nullopt},
      {"America/New_York", "2024-03-10T02:59:59", std::nullopt},
      {"America/New_York", "2024-03-10T03:00:00", 1710054000},
      {"America/New_York", "2024-11-03T00:59:59", 1730609999},
      {"America/New_York", "2024-11-03T01:00:00", std::nullopt},
      {"America/New_York", "2024-11-03T01:30:00", std::nullopt},
      {"America/New_York", "2024-11-03T01:59:59", std::nullopt},
      {"America/New_York", "2024-11-03T02:00:00", 1730617200},
      // rules carried past the zone files' explicit transitions
      {"America/New_York", "2090-07-01T12:00:00", 3802608000},
      // local mean time before standard time: -4:56:02
      {"America/New_York", "1800-01-01T00:00:00", -5364644638},
      {"Europe/Berlin", "2024-03-31T02:30:00", std::nullopt},
      {"Europe/Berlin", "2024-03-31T03:00:00", 1711846800},
      {"Europe/Berlin", "2024-10-27T02:30:00", std::nullopt},
      // negative daylight saving in winter
      {"Europe/Dublin", "2024-01-15T12:00:00", 1705320000},
      {"Europe/Dublin", "2024-07-15T12:00:00", 1721041200},
      // a half-hour shift
      {"Australia/Lord_Howe", "2024-10-06T01:59:59", 1728142199},
      {"Australia/Lord_Howe", "2024-10-06T02:15:00", std::nullopt},
      {"Australia/Lord_Howe", "2024-10-06T02:45:00", 1728143100},
      {"Asia/Kolkata", "2024-01-15T10:30:00", 1705294800},
      // leap second, dropped fraction, far years
      {"UTC", "2024-07-01T11:59:60", 1719835199},
      {"UTC", "1969-12-31T23:59:59.9", -1},
      {"UTC", "-0001-02-28T00:00:00", -62193744000},
      {"UTC", "+262142-12-31T23:59:59", 8210266876799},
      {"UTC", "-262143-01-01T00:00:00", -8334601228800},
      {"America/New_York", "+262142-12-31T23:59:59", 8210266876799 + 18000},
      {"America/New_York", "-262143-01-01T00:00:00", -8334601228800 + 17762},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve(c.text, c.zone), c.seconds) << c.zone << " " << c.text;
  }
}

TEST(ResolveLocalTime, SaysWhetherAReadingIsSkippedOrRepeated) {
  using enum tz::LocalKind;
  // Lord Howe shifts by half an hour, so its gap is 02:00-02:30 and its overlap 01:30-02:00; 02:15
  // and 01:45 are the midpoints.
  const struct {
    const char* zone;
    const char* text;
    tz::LocalKind kind;
  } cases[] = {
      {"America/New_York", "2024-03-10T02:30:00", Skipped},
      {"America/New_York", "2024-03-10T03:00:00", Unique},
      {"America/New_York", "2024-11-03T01:30:00", Repeated},
      {"America/New_York", "2024-11-03T02:00:00", Unique},
      {"Australia/Lord_Howe", "2024-10-06T02:15:00", Skipped},
      {"Australia/Lord_Howe", "2024-04-07T01:45:00", Repeated},
      // Samoa crossed the date line: all of 2011-12-30 was skipped
      {"Pacific/Apia", "2011-12-30T12:00:00", Skipped},
      {"Pacific/Apia", "2011-12-31T00:00:00", Unique},
      {"UTC", "2024-03-10T02:30:00", Unique},
  };
  for (const auto& c : cases) {
    const auto found = lookup(c.text, c.zone);
    // Must be fatal, since the next line dereferences the optional.
    ASSERT_TRUE(found) << c.text;
    EXPECT_EQ(found->kind, c.kind) << c.zone << " " << c.text;
  }
}

// A column's hint follows its readings wherever they go; whatever it holds,
// the answer is the search's.
TEST(ResolveLocalTime, AHintNeverChangesTheAnswer) {
  constexpr std::int64_t k2024 = 1704067200, kDay = 86400;
  std::vector<std::int64_t> walls;
  // Forward through the spring gap and backward through the autumn overlap
  // of 2024 in quarter hours, a day either side.
  for (std::int64_t t = 1710028800 - kDay; t < 1710028800 + 2 * kDay; t += 900) walls.push_back(t);
  for (std::int64_t t = 1730592000 + 2 * kDay; t > 1730592000 - kDay; t -= 900) walls.push_back(t);
  // Far years, then back; a week at a time over years of transitions.
  for (std::int64_t t : {std::int64_t{-8334601228800}, std::int64_t{8210266876799},
                         std::int64_t{-5364662400}, std::int64_t{4102444799}, k2024})
    walls.push_back(t);
  // The extra 3607 seconds move the time of day by an hour and seven seconds at each step, so the
  // readings do not all fall at the same hour.
  for (std::int64_t t = k2024 - 3 * 365 * kDay; t < k2024 + 3 * 365 * kDay; t += 7 * kDay + 3607)
    walls.push_back(t);
  std::uint64_t state = 42;  // jumps anywhere from 1800 to 2100
  for (int i = 0; i < 2000; ++i) {
    // Unsigned arithmetic wraps by definition, and with the fixed seed every run tests the same
    // readings.
    state = state * 6364136223846793005u + 1442695040888963407u;
    // The low bits of such a generator repeat with short periods, so they are shifted out. The
    // remainder is below 9467107200, which keeps readings from -5364662400 (start of 1800) to
    // 4102444799 (last second of 2099).
    walls.push_back(-5364662400 + static_cast<std::int64_t>((state >> 11) % 9467107200));
  }

  tz::SpanHint carried;  // also carried from one zone into the next
  for (const char* name : {"America/New_York", "Australia/Lord_Howe", "Pacific/Apia",
                           "Europe/Dublin", "UTC", "America/Sao_Paulo"}) {
    const tz::TimeZone& z = zone(name);
    for (std::int64_t wall : walls) {
      const LocalDateTime t = wall_clock(wall);
      const auto plain = resolve_local_time(t, z);
      const auto hinted = resolve_local_time(t, z, carried);
      ASSERT_TRUE(plain && hinted) << name << " " << wall;
      ASSERT_EQ(hinted->kind, plain->kind) << name << " " << wall;
      // Compared for skipped and repeated readings too, so both forms must fill in the same
      // instant even where there is no single answer.
      ASSERT_EQ(hinted->instant, plain->instant) << name << " " << wall;
    }
    // Taken as span indexes, z.count - 1 is the last valid one and the other three lie past the
    // end; for a zone with one span, z.count - 1 is 0.
    for (std::uint32_t stale : {z.count, z.count - 1, z.count + 1, UINT32_MAX}) {
      // Made anew for each value, so that no earlier lookup can have replaced the stale one.
      tz::SpanHint hint{stale};
      const auto plain = resolve_local_time(wall_clock(k2024), z);
      const auto hinted = resolve_local_time(wall_clock(k2024), z, hint);
      ASSERT_EQ(hinted->kind, plain->kind) << name << " " << stale;
      ASSERT_EQ(hinted->instant, plain->instant) << name << " " << stale;
    }
  }
}

TEST(ResolveLocalTime, RejectsTimesThatNoParseGives) {
  // Each of the first seven rows has one field just out of range. Seconds start at 61 because a
  // leap second's :60 is accepted, as the first test shows; 29 February fails only because 2023 is
  // not a leap year. The INT32 rows would expose year arithmetic that overflows before the range
  // check.
  const LocalDateTime bad[] = {
      {2023, 2, 29, 0, 0, 0, 0},
      {2024, 13, 1, 0, 0, 0, 0},
      {2024, 0, 1, 0, 0, 0, 0},
      {2024, 1, 0, 0, 0, 0, 0},
      {2024, 1, 1, 24, 0, 0, 0},
      {2024, 1, 1, 0, 60, 0, 0},
      {2024, 1, 1, 0, 0, 61, 0},
      {kMaxLocalYear + 1, 1, 1, 0, 0, 0, 0},
      {kMinLocalYear - 1, 1, 1, 0, 0, 0, 0},
      {INT32_MIN, 1, 1, 0, 0, 0, 0},
      {INT32_MAX, 12, 31, 23, 59, 59, 0},
  };
  for (const auto& t : bad) {
    // int{} makes the month print as a number even if its type is character-sized.
    EXPECT_FALSE(resolve_local_time(t, tz::utc_zone())) << t.year << "-" << int{t.month};
    EXPECT_FALSE(resolve_local_time(t, zone("America/New_York"))) << t.year;
  }
}

json::Value string_value(std::string_view text) {
  json::Value v;
  v.kind = json::Kind::String;
  // The pointer stays valid because the callers pass string literals, which last for the whole
  // program.
  v.str = text.data();
  v.size = static_cast<std::uint32_t>(text.size());
  return v;
}

TEST(TimestampCells, OnlyStringsThatParseGiveAValue) {
  json::Value null_value, number, real, boolean, array, object;
  number.kind = json::Kind::Uint;
  // The same instant that the fixed string below parses to, so a reader that took numbers as
  // seconds would return a plausible value and fail the test.
  number.uint = 1705314600;
  real.kind = json::Kind::Double;
  real.real = 1705314600.0;
  boolean.kind = json::Kind::Bool;
  boolean.boolean = true;
  array.kind = json::Kind::Array;
  object.kind = json::Kind::Object;
  // The null pointer is a case of its own, apart from null_value, a default-constructed Value: the
  // readers must accept both and give nothing.
  const json::Value* not_strings[] = {nullptr,  &null_value, &number, &real,
                                      &boolean, &array,      &object};
  const tz::TimeZone& ny = zone("America/New_York");
  // One hint serves all the floating reads below, across failed reads and the switches between New
  // York and UTC.
  tz::SpanHint hint;
  for (const json::Value* cell : not_strings) {
    EXPECT_FALSE(read_fixed_timestamp_cell(cell));
    EXPECT_FALSE(read_floating_timestamp_cell(cell, ny, hint));
  }

  // The trailing Z is what separates the two forms: each reader must refuse the other's text
  // rather than assume a zone or ignore the one given.
  const json::Value fixed = string_value("2024-01-15T10:30:00.000Z");
  const json::Value floating = string_value("2024-07-01T12:00:00.000");
  const json::Value gap = string_value("2024-03-10T02:30:00");
  const json::Value junk = string_value("yesterday");
  EXPECT_EQ(read_fixed_timestamp_cell(&fixed), 1705314600);
  EXPECT_FALSE(read_fixed_timestamp_cell(&floating));
  EXPECT_FALSE(read_floating_timestamp_cell(&fixed, ny, hint));
  EXPECT_EQ(read_floating_timestamp_cell(&floating, ny, hint), 1719849600);
  EXPECT_EQ(read_floating_timestamp_cell(&floating, tz::utc_zone(), hint), 1719835200);
  EXPECT_FALSE(read_floating_timestamp_cell(&gap, ny, hint));
  // The reading New York skips exists in UTC: midnight 1710028800 plus 9000 seconds for 02:30. The
  // gap belongs to the zone, not to the text.
  EXPECT_EQ(read_floating_timestamp_cell(&gap, tz::utc_zone(), hint), 1710037800);
  EXPECT_FALSE(read_fixed_timestamp_cell(&junk));
  EXPECT_FALSE(read_floating_timestamp_cell(&junk, ny, hint));
}

}  // namespace
}  // namespace veltadex

// The built-in zone database: name lookup and the shape of every zone's spans.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tz/zone.h"

namespace veltadex::tz {
namespace {

TEST(FindTimeZone, MatchesWholeNamesExactly) {
  const TimeZone* ny = find_time_zone("America/New_York");
  ASSERT_NE(ny, nullptr);
  EXPECT_EQ(find_time_zone("US/Eastern"), ny);  // a link shares its target's data

  for (const char* name : {"UTC", "Etc/UTC", "GMT", "Universal", "Zulu", "Etc/GMT"}) {
    const TimeZone* z = find_time_zone(name);
    ASSERT_NE(z, nullptr) << name;
    // A single span means the offset never changes, so checking spans[0] covers all of time.
    ASSERT_EQ(z->count, 1u) << name;
    EXPECT_EQ(z->spans[0].offset, 0) << name;
  }
  // Compares addresses: utc_zone() must return the very object the lookup finds, not an equal
  // copy.
  EXPECT_EQ(&utc_zone(), find_time_zone("UTC"));

  using namespace std::string_view_literals;
  // The sv suffix keeps each literal's full length, so "UTC\0" arrives as four bytes; as a plain C
  // string it would end at the null and match UTC.
  for (std::string_view name : {"utc"sv, "Utc"sv, "america/new_york"sv, " UTC"sv, "UTC "sv, ""sv,
                                "NA"sv, "America/New_Yor"sv, "America/New_York/"sv, "America/"sv,
                                "America"sv, "UTC\0"sv, "\xff"sv}) {
    EXPECT_EQ(find_time_zone(name), nullptr) << name;
  }
}

TEST(FindTimeZone, FindsEveryListedName) {
  ASSERT_GT(zone_name_count(), 500u);
  for (std::size_t i = 0; i < zone_name_count(); ++i) {
    if (i > 0) {
      EXPECT_LT(zone_name(i - 1), zone_name(i));  // the search needs the order
    }
    EXPECT_NE(find_time_zone(zone_name(i)), nullptr) << zone_name(i);
  }
}

TEST(ZoneData, EveryZoneIsAWellFormedHistory) {
  constexpr std::int64_t k2100 = 4102444800;
  for (std::size_t i = 0; i < zone_name_count(); ++i) {
    const std::string_view name = zone_name(i);
    const TimeZone& z = *find_time_zone(name);
    ASSERT_GE(z.count, 1u) << name;
    // Starting at the smallest value leaves no instant before the first span, so each one falls in
    // some span.
    EXPECT_EQ(z.spans[0].start, std::numeric_limits<std::int64_t>::min()) << name;
    for (std::uint32_t k = 0; k < z.count; ++k) {
      const OffsetSpan& s = z.spans[k];
      // Resolution relies on every offset lying within a day.
      EXPECT_LT(std::abs(s.offset), 86400) << name;
      if (k == 0) continue;
      const OffsetSpan& p = z.spans[k - 1];
      EXPECT_LT(p.start, s.start) << name;
      EXPECT_LT(s.start, k2100) << name;
      // A transition that changes only the abbreviation starts no new span, so neighbours must
      // differ in offset.
      EXPECT_NE(p.offset, s.offset) << name << " span " << k;
    }
  }
}

TEST(ZoneData, KeepsLocalMeanTimeAndRulesTo2099) {
  const TimeZone& ny = *find_time_zone("America/New_York");
  // Local mean time, 4 h 56 min 2 s behind UTC: -(4 * 3600 + 56 * 60 + 2) = -17762.
  EXPECT_EQ(ny.spans[0].offset, -17762);
  const OffsetSpan& last = ny.spans[ny.count - 1];
  EXPECT_EQ(last.offset, -18000);
  EXPECT_EQ(last.start, 4097196000);  // 2099-11-01 06:00 UTC
  // The span before the last is daylight-saving time, UTC-4, so the yearly changes still run in
  // 2099.
  EXPECT_EQ(ny.spans[ny.count - 2].offset, -14400);
}

// The hinted lookup finds a database zone's span through an index of
// 2^21-second stretches: around every transition, at the stretches' edges
// and far outside the transitions, it must give the search's answer, in every
// zone, whatever the hint holds.
TEST(LookupLocal, TheHintedFormAgreesWithTheSearchInEveryZone) {
  constexpr std::int64_t kDay = 86400, kStretch = std::int64_t{1} << 21;
  std::set<const TimeZone*> zones;
  for (std::size_t i = 0; i < zone_name_count(); ++i) zones.insert(find_time_zone(zone_name(i)));
  SpanHint carried;
  for (const TimeZone* z : zones) {
    std::vector<std::int64_t> locals = {-(std::int64_t{1} << 61), -8334601228800, 0, 8210266876799,
                                        (std::int64_t{1} << 61)};
    for (std::uint32_t k = 1; k < z->count; ++k) {
      const OffsetSpan& s = z->spans[k];
      for (const std::int64_t at : {s.start, s.start + s.offset, s.start + z->spans[k - 1].offset})
        for (const std::int64_t d :
             std::initializer_list<std::int64_t>{-2 * kDay, -kDay - 1, -kDay, -kDay + 1, -3600, -1,
                                                 0, 1, 3600, kDay - 1, kDay, kDay + 1, 2 * kDay})
          locals.push_back(at + d);
    }
    if (z->count > 1)
      for (std::int64_t t = z->spans[1].start; t <= z->spans[z->count - 1].start + kStretch;
           t += kStretch)
        for (const std::int64_t d : {-1, 0, 1}) locals.push_back(t + kDay + d);
    for (const std::int64_t local : locals) {
      const LocalLookup plain = lookup_local(*z, local);
      SpanHint fresh;
      for (SpanHint* hint : {&fresh, &carried}) {
        const LocalLookup hinted = lookup_local(*z, local, *hint);
        ASSERT_EQ(hinted.kind, plain.kind) << z->spans << " " << local;
        ASSERT_EQ(hinted.instant, plain.instant) << z->spans << " " << local;
      }
    }
  }
}

// Read the name list and edition of the machine's tzdata; only when it is the
// edition built in must the names agree one for one.
TEST(ZoneData, HoldsTheNamesOfItsEdition) {
  std::ifstream zi("/usr/share/zoneinfo/tzdata.zi");
  if (!zi) GTEST_SKIP() << "no tzdata.zi on this machine";
  std::string line, edition;
  std::set<std::string> names;
  while (std::getline(zi, line)) {
    std::istringstream words(line);
    std::string kind, a, b;
    words >> kind;
    if (kind == "#" && words >> a && a == "version") words >> edition;
    if (kind == "Z" && words >> a) names.insert(a);
    // A link line gives the target first and the link's own name second, so b is the one
    // collected.
    if (kind == "L" && words >> a >> b) names.insert(b);
  }
  if (edition != database_edition())
    GTEST_SKIP() << "machine has tzdata " << edition << ", library " << database_edition();
  std::set<std::string> ours;
  // The set would hide a repeated name; the strict ordering checked in FindsEveryListedName rules
  // that out.
  for (std::size_t i = 0; i < zone_name_count(); ++i) ours.emplace(zone_name(i));
  EXPECT_EQ(ours, names);
}

}  // namespace
}  // namespace veltadex::tz

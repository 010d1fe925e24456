// Local-time resolution over the built-in data against independent readers of
// the machine's compiled zone files: Howard Hinnant's date/tz library up to
// 2037, and the C library's localtime from 2038 on. The date library reads only
// the explicit transitions of a zone file (up to 2037) and ignores the rule
// that carries daylight-saving time beyond them, so later times go to the C
// library, which applies that rule.
#include <date/tz.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>

#include "parse/timestamp.h"
#include "tz/zone.h"
#include "wall_clock.h"

namespace veltadex {
namespace {

using Seconds = std::int64_t;
constexpr Seconds kDay = 86400;
constexpr Seconds k1900 = -2208988800;  // 1900-01-01 as a wall-clock reading
constexpr Seconds k1970 = 0;
constexpr Seconds k2038 = 2145916800;
constexpr Seconds k2100 = 4102444800;

tz::LocalLookup by_date_library(const date::time_zone& zone, Seconds wall) {
  const auto info = zone.get_info(date::local_seconds{std::chrono::seconds{wall}});
  switch (info.result) {
    case date::local_info::unique:
      return {tz::LocalKind::Unique, wall - info.first.offset.count()};
    case date::local_info::nonexistent:
      return {tz::LocalKind::Skipped, 0};
    default:
      return {tz::LocalKind::Repeated, 0};
  }
}

// The C library for the zone that TZ names: every instant within a day of the
// wall-clock reading whose offset shows that reading. Its rules change at most
// twice a year, so the offsets a day before and a day after are all there are.
tz::LocalLookup by_c_library(Seconds wall) {
  auto offset_at = [](Seconds instant) {
    const std::time_t t = static_cast<std::time_t>(instant);
    std::tm tm{};
    localtime_r(&t, &tm);
    return static_cast<Seconds>(tm.tm_gmtoff);
  };
  const Seconds before = offset_at(wall - kDay), after = offset_at(wall + kDay);
  Seconds found = 0;
  int count = 0;
  for (Seconds offset : {before, after}) {
    if (count == 1 && offset == before) continue;
    if (offset_at(wall - offset) == offset) {
      found = wall - offset;
      ++count;
    }
  }
  if (count == 1) return {tz::LocalKind::Unique, found};
  return {count == 0 ? tz::LocalKind::Skipped : tz::LocalKind::Repeated, 0};
}

std::string machine_edition() {
  std::ifstream zi("/usr/share/zoneinfo/tzdata.zi");
  std::string hash, word, edition;
  zi >> hash >> word >> edition;
  return word == "version" ? edition : std::string();
}

class SetTz {
 public:
  explicit SetTz(const std::string& name) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", name.c_str(), 1);
    tzset();
  }
  ~SetTz() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(ResolveAgainstZoneFiles, AgreesForEveryZone) {
  // Against another edition the data would differ where the editions do;
  // rerun tools/tzdb/generate.sh to compare the machine's edition.
  const std::string edition = machine_edition();
  if (edition != tz::database_edition())
    GTEST_SKIP() << "machine tzdata " << edition << " is not the built-in "
                 << tz::database_edition();

  std::uint64_t state = 0x9E3779B97F4A7C15u;  // fixed: the same times every run
  auto next = [&state] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return state >> 11;
  };
  std::size_t compared = 0, absent = 0;
  for (std::size_t i = 0; i < tz::zone_name_count(); ++i) {
    const std::string name(tz::zone_name(i));
    const tz::TimeZone& ours = *tz::find_time_zone(name);
    const date::time_zone* theirs = nullptr;
    try {
      theirs = date::locate_zone(name);
    } catch (const std::exception&) {
    }
    // The date library leaves "Factory" (offset 0, no transitions) out of its
    // list of zones; the C library answers for it.
    if (!theirs) {
      ASSERT_EQ(name, "Factory");
    }
    SetTz tz_env(name);

    auto check = [&](Seconds wall) {
      const auto expected =
          theirs && wall < k2038 ? by_date_library(*theirs, wall) : by_c_library(wall);
      const auto found = resolve_local_time(wall_clock(wall), ours);
      ASSERT_TRUE(found) << name << " wall " << wall;
      ASSERT_EQ(found->kind, expected.kind) << name << " wall " << wall;
      if (expected.kind == tz::LocalKind::Unique) {
        ASSERT_EQ(found->instant, expected.instant) << name << " wall " << wall;
      } else {
        ++absent;
      }
      ++compared;
    };

    // Wall-clock times spread over 1900 to 2099.
    for (int n = 0; n < 50; ++n) check(k1900 + static_cast<Seconds>(next() % (k2100 - k1900)));

    if (!theirs) continue;
    // Around each transition from 1970 to 2037: a second before, inside and
    // after the stretch of wall-clock time that it skips or repeats.
    auto info = theirs->get_info(date::sys_seconds{std::chrono::seconds{k1970}});
    while (info.end.time_since_epoch().count() < k2038) {
      const Seconds at = info.end.time_since_epoch().count();
      const auto after = theirs->get_info(info.end);
      const Seconds a = at + info.offset.count(), b = at + after.offset.count();
      const Seconds lo = std::min(a, b), hi = std::max(a, b);
      for (Seconds wall : {lo - 1, lo, lo + (hi - lo) / 2, hi - 1, hi, hi + 1}) check(wall);
      info = after;
    }
  }
  // Enough gaps and overlaps were met for the comparison to mean something.
  RecordProperty("compared", std::to_string(compared));
  RecordProperty("absent", std::to_string(absent));
  EXPECT_GT(compared, 100000u);
  EXPECT_GT(absent, 20000u);
}

}  // namespace
}  // namespace veltadex

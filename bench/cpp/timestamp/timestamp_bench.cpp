// Parse rates of the two timestamp readers. Items per second are timestamps.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "parse/timestamp.h"
#include "tz/zone.h"

namespace {

// Varied texts so that branch prediction does not learn one string.
std::vector<std::string> texts(bool fixed) {
  std::vector<std::string> out;
  const char* offsets[] = {"Z", "+01:00", "-05:00", ".250Z", ".123456-08:00", "+05:30"};
  for (int i = 0; i < 1024; ++i) {
    char buf[64];
    const int year = 1950 + i % 120, month = 1 + i % 12, day = 1 + i % 28;
    const int hour = i % 24, minute = (i * 7) % 60, second = (i * 13) % 60;
    if (fixed) {
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%s", year, month, day, hour,
                    minute, second, offsets[i % 6]);
    } else {
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", year, month, day, hour,
                    minute, second, i % 1000);
    }
    out.emplace_back(buf);
  }
  return out;
}

void BM_FixedTimestamp(benchmark::State& state) {
  const auto input = texts(true);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(veltadex::parse_fixed_timestamp(input[i++ & 1023]));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_FixedTimestamp);

// Parse and resolve, as a floating cell costs: with the column's span hint,
// or with none (the search for every value).
void resolve_texts(benchmark::State& state, const std::vector<std::string>& input,
                   const char* zone_name, bool hinted) {
  const veltadex::tz::TimeZone& zone = *veltadex::tz::find_time_zone(zone_name);
  veltadex::tz::SpanHint hint;
  const std::size_t mask = input.size() - 1;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto local = veltadex::parse_floating_timestamp(input[i++ & mask]);
    if (hinted) {
      benchmark::DoNotOptimize(veltadex::resolve_local_time(*local, zone, hint));
    } else {
      benchmark::DoNotOptimize(veltadex::resolve_local_time(*local, zone));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// Every value a year and a month after the one before: no hint ever fits.
void BM_FloatingTimestamp(benchmark::State& state, const char* zone_name, bool hinted) {
  resolve_texts(state, texts(false), zone_name, hinted);
}
BENCHMARK_CAPTURE(BM_FloatingTimestamp, UTC, "UTC", true);
BENCHMARK_CAPTURE(BM_FloatingTimestamp, America_New_York_unhinted, "America/New_York", false);
BENCHMARK_CAPTURE(BM_FloatingTimestamp, America_New_York, "America/New_York", true);

// Rows as a column usually holds them: 65536 readings 37 minutes and some
// seconds apart, 4.6 years in all with their transitions, in row order.
std::vector<std::string> column_texts() {
  std::vector<std::string> out;
  std::int64_t t = 1577836800;  // 2020-01-01T00:00:00 as a wall-clock reading
  for (int i = 0; i < 65536; ++i, t += 37 * 60 + i % 60) {
    const std::int64_t days = t / 86400, rest = t % 86400;
    const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03d",
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<int>(rest / 3600),
                  static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60), i % 1000);
    out.emplace_back(buf);
  }
  return out;
}

void BM_FloatingColumn(benchmark::State& state, const char* zone_name, bool hinted) {
  resolve_texts(state, column_texts(), zone_name, hinted);
}
BENCHMARK_CAPTURE(BM_FloatingColumn, UTC, "UTC", true);
BENCHMARK_CAPTURE(BM_FloatingColumn, America_New_York_unhinted, "America/New_York", false);
BENCHMARK_CAPTURE(BM_FloatingColumn, America_New_York, "America/New_York", true);

void BM_FindTimeZone(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(veltadex::tz::find_time_zone("Europe/Berlin"));
  }
}
BENCHMARK(BM_FindTimeZone);

}  // namespace

BENCHMARK_MAIN();

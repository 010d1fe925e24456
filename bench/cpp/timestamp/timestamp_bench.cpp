// Parse rates of the two timestamp readers. Items per second are timestamps.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lib/tz/zone.h"
#include "parse/timestamp.h"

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

// Parse and resolve, as a floating cell costs.
void BM_FloatingTimestamp(benchmark::State& state, const char* zone_name) {
  const auto input = texts(false);
  const veltadex::tz::TimeZone& zone = *veltadex::tz::find_time_zone(zone_name);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto local = veltadex::parse_floating_timestamp(input[i++ & 1023]);
    benchmark::DoNotOptimize(veltadex::resolve_local_time(*local, zone));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK_CAPTURE(BM_FloatingTimestamp, UTC, "UTC");
BENCHMARK_CAPTURE(BM_FloatingTimestamp, America_New_York, "America/New_York");

void BM_FindTimeZone(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(veltadex::tz::find_time_zone("Europe/Berlin"));
  }
}
BENCHMARK(BM_FindTimeZone);

}  // namespace

BENCHMARK_MAIN();

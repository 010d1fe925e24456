// parse_decimal over the number texts the portal sends, and the whole R-free
// conversion (convert_pages: every page of a case to column buffers) beside
// the bare parses of the same bytes by simdjson (warm parser, padded input:
// the floor of the fast path) and RapidJSON (into a handler that keeps
// nothing: the floor of the exact reader). No R is involved.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "core/convert.h"
#include "json/rapidjson.h"
#include "json/reader.h"
#include "parse/scalar_cells.h"
#include "tz/zone.h"

namespace {

using namespace veltadex;

// Texts shaped like "number" cells: amounts, counts and small ratios.
std::vector<std::string> number_texts() {
  std::vector<std::string> out;
  std::uint64_t s = 42;
  char buf[64];
  for (int i = 0; i < 100000; ++i) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    const double v = static_cast<double>(s >> 11) * 0x1.0p-53;
    switch (i % 3) {
      case 0:
        std::snprintf(buf, sizeof buf, "%.2f", v * 1e5);
        break;
      case 1:
        std::snprintf(buf, sizeof buf, "%d", static_cast<int>(v * 1000));
        break;
      default:
        std::snprintf(buf, sizeof buf, "%.6g", (v - 0.5) * 1e-4);
        break;
    }
    out.emplace_back(buf);
  }
  return out;
}

void BM_ParseDecimal(benchmark::State& state) {
  const std::vector<std::string> texts = number_texts();
  std::size_t bytes = 0;
  for (const std::string& t : texts) bytes += t.size();
  for (auto _ : state)
    for (const std::string& t : texts) benchmark::DoNotOptimize(parse_decimal(t));
  state.SetItemsProcessed(state.iterations() * texts.size());
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ParseDecimal)->Unit(benchmark::kMillisecond);

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every page of one generated case, read once, and its two headers. The
// padded copies feed simdjson's bare parse only: the core gets the bare
// bytes, as R's raw vectors give them.
struct Case {
  std::vector<std::string> pages;
  std::vector<simdjson::padded_string> padded;
  std::vector<PageBytes> spans;
  std::vector<std::string> names, types;
  std::size_t bytes = 0;
  bool ok = false;
};

const Case& bench_case() {
  static Case c = [] {
    Case c;
    const char* dir = std::getenv("VELTADEX_BENCH_DIR");
    if (!dir) return c;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("page") && name.ends_with(".json")) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      c.pages.push_back(slurp(f));
      c.padded.emplace_back(c.pages.back());
      c.bytes += c.pages.back().size();
    }
    for (const std::string& p : c.pages)
      c.spans.emplace_back(std::span(reinterpret_cast<const std::uint8_t*>(p.data()), p.size()));
    c.names = json::read_header_array(slurp(std::filesystem::path(dir) / "names.json")).items;
    c.types = json::read_header_array(slurp(std::filesystem::path(dir) / "types.json")).items;
    c.ok = !c.pages.empty() && !c.names.empty() && c.names.size() == c.types.size();
    return c;
  }();
  return c;
}

bool case_missing(benchmark::State& state) {
  if (bench_case().ok) return false;
  state.SkipWithError("set VELTADEX_BENCH_DIR to a directory of generated pages");
  return true;
}

// Floating timestamps are resolved in a zone with daylight saving, as the
// suite's R session does.
ConversionHooks chicago_hooks() {
  ConversionHooks hooks;
  hooks.time_zone = []() -> const tz::TimeZone& {
    const tz::TimeZone* zone = tz::find_time_zone("America/Chicago");
    return zone ? *zone : tz::utc_zone();
  };
  return hooks;
}

void run_convert(benchmark::State& state, std::span<const std::string> names,
                 std::span<const std::string> types, const ConversionOptions& options) {
  const Case& c = bench_case();
  const ConversionHooks hooks = chicago_hooks();
  std::size_t rows = 0;
  for (auto _ : state) {
    std::vector<Column> buffers = convert_pages(
        c.spans, names, types, "https://data.example.org/api/views/abcd-1234", hooks, options);
    benchmark::DoNotOptimize(buffers.data());
    rows = buffers.empty() ? 0 : row_count(buffers.front());
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.SetBytesProcessed(state.iterations() * c.bytes);
}

// The whole conversion without R: every page, every column, a cold call each
// time (the core keeps nothing between calls).
void BM_ConvertPages(benchmark::State& state) {
  if (case_missing(state)) return;
  run_convert(state, bench_case().names, bench_case().types, {});
}
BENCHMARK(BM_ConvertPages)->Unit(benchmark::kMillisecond);

// The same on 1, 2 and 4 threads, wall clock and the process's CPU time
// (every thread's): what workers gain in wall time and cost in CPU.
void BM_ConvertPagesThreads(benchmark::State& state) {
  if (case_missing(state)) return;
  run_convert(state, bench_case().names, bench_case().types,
              {.threads = static_cast<std::size_t>(state.range(0))});
}
BENCHMARK(BM_ConvertPagesThreads)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same through the exact reader only: the fallback's cost.
void BM_ConvertPagesExact(benchmark::State& state) {
  if (case_missing(state)) return;
  run_convert(state, bench_case().names, bench_case().types, {.exact_only = true});
}
BENCHMARK(BM_ConvertPagesExact)->Unit(benchmark::kMillisecond);

// One number column of the case: what a call pays for the members it skips.
void BM_ConvertPagesOneNumber(benchmark::State& state) {
  if (case_missing(state)) return;
  const Case& c = bench_case();
  const auto it = std::find(c.types.begin(), c.types.end(), "number");
  if (it == c.types.end()) {
    state.SkipWithError("the case has no number column");
    return;
  }
  const std::size_t j = static_cast<std::size_t>(it - c.types.begin());
  run_convert(state, std::span(&c.names[j], 1), std::span(&c.types[j], 1), {});
}
BENCHMARK(BM_ConvertPagesOneNumber)->Unit(benchmark::kMillisecond);

// simdjson's DOM parse of every page with a parser sized once for the
// largest, its memory already touched, and padded input: no allocation,
// copy or page fault inside the loop.
void BM_BareParseSimdjson(benchmark::State& state) {
  if (case_missing(state)) return;
  const Case& c = bench_case();
  std::size_t largest = 0;
  for (const auto& p : c.padded) largest = std::max(largest, p.size());
  simdjson::dom::parser parser;
  if (parser.allocate(largest)) {
    state.SkipWithError("simdjson could not allocate");
    return;
  }
  // One parse before timing maps the parser's buffers: a cold parse mostly
  // measures the kernel's page faults.
  for (const auto& p : c.padded) {
    simdjson::dom::element root;
    if (parser.parse(p).get(root)) state.SkipWithError("simdjson refused the page");
  }
  for (auto _ : state)
    for (const auto& p : c.padded) {
      simdjson::dom::element root;
      if (parser.parse(p).get(root)) state.SkipWithError("simdjson refused the page");
      benchmark::DoNotOptimize(root);
    }
  state.SetBytesProcessed(state.iterations() * c.bytes);
}
BENCHMARK(BM_BareParseSimdjson)->Unit(benchmark::kMillisecond);

// RapidJSON's SAX reader over every page with UTF-8 validation, keeping
// nothing.
void BM_BareParse(benchmark::State& state) {
  if (case_missing(state)) return;
  const Case& c = bench_case();
  for (auto _ : state)
    for (const std::string& p : c.pages) {
      rapidjson::MemoryStream stream(p.data(), p.size());
      rapidjson::Reader reader;
      rapidjson::BaseReaderHandler<> nothing;
      benchmark::DoNotOptimize(
          reader.Parse<rapidjson::kParseValidateEncodingFlag>(stream, nothing));
    }
  state.SetBytesProcessed(state.iterations() * c.bytes);
}
BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond);

}  // namespace

// The case is read before any benchmark runs, so that no iteration pays for
// reading the files (a short --benchmark_min_time would report that one).
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench_case();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// parse_decimal over the number texts the portal sends; page reading into
// the RowSet beside RapidJSON's own bare parse of the same bytes (into a
// handler that keeps nothing: the limit of the reader); and the row walk
// (cell lookup and append_cell for every column) over a page already read.
// No R is involved.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include <simdjson.h>

#include "lib/json/rapidjson.h"

#include "lib/columns.h"
#include "lib/json/reader.h"
#include "lib/tz/zone.h"
#include "parse/scalar_cells.h"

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
      case 0: std::snprintf(buf, sizeof buf, "%.2f", v * 1e5); break;
      case 1: std::snprintf(buf, sizeof buf, "%d", static_cast<int>(v * 1000)); break;
      default: std::snprintf(buf, sizeof buf, "%.6g", (v - 0.5) * 1e-4); break;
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

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One page of the generated main shape, read once, and its two headers.
struct Page {
  std::string bytes;
  json::RowSet rows;
  std::vector<std::string> names;
  std::vector<FieldType> types;
  bool ok = false;
};

const Page& page() {
  static Page p = [] {
    Page p;
    const char* path = std::getenv("VELTADEX_BENCH_PAGE");
    if (!path) return p;
    const std::string file = path, dir = file.substr(0, file.find_last_of('/') + 1);
    p.bytes = slurp(file);
    if (json::read_page(reinterpret_cast<const std::uint8_t*>(p.bytes.data()), p.bytes.size(), p.rows))
      return p;
    p.names = json::read_header_array(slurp(dir + "names.json")).items;
    for (const std::string& t : json::read_header_array(slurp(dir + "types.json")).items)
      if (auto f = parse_field_type(t)) p.types.push_back(*f);
    p.ok = !p.rows.rows.empty() && p.types.size() == p.names.size();
    return p;
  }();
  return p;
}

bool page_missing(benchmark::State& state) {
  if (page().ok) return false;
  state.SkipWithError("set VELTADEX_BENCH_PAGE to a generated page file");
  return true;
}

void BM_ReadPage(benchmark::State& state) {
  if (page_missing(state)) return;
  const std::string& bytes = page().bytes;
  for (auto _ : state) {
    json::RowSet rows;
    auto error = json::read_page(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), rows);
    benchmark::DoNotOptimize(error);
    benchmark::DoNotOptimize(rows.rows.data());
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_ReadPage)->Unit(benchmark::kMillisecond);

void BM_BareParse(benchmark::State& state) {
  if (page_missing(state)) return;
  const std::string& bytes = page().bytes;
  for (auto _ : state) {
    rapidjson::MemoryStream stream(bytes.data(), bytes.size());
    rapidjson::Reader reader;
    rapidjson::BaseReaderHandler<> nothing;
    benchmark::DoNotOptimize(reader.Parse<rapidjson::kParseValidateEncodingFlag>(stream, nothing));
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond);

// The fast path's library alone: simdjson's DOM parse of the same bytes with
// a warm parser (a call starts with a cold one).
void BM_BareParseSimdjson(benchmark::State& state) {
  if (page_missing(state)) return;
  const std::string& bytes = page().bytes;
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), true).get(root))
      state.SkipWithError("simdjson refused the page");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_BareParseSimdjson)->Unit(benchmark::kMillisecond);

void BM_RowWalk(benchmark::State& state) {
  if (page_missing(state)) return;
  const Page& p = page();
  const tz::TimeZone* zone = tz::find_time_zone("America/Chicago");
  const ConversionContext context{zone ? zone : &tz::utc_zone(), "https://data.example.org/api/views/abcd-1234"};
  for (auto _ : state) {
    std::vector<ColumnBuffer> buffers;
    for (FieldType t : p.types) buffers.push_back(make_column_buffer(t, p.rows.rows.size()));
    CellFinder finder{std::span<const std::string>(p.names)};
    for (const json::Value& row : p.rows.rows) {
      const std::vector<const json::Value*>& cells = finder.find(row);
      for (std::size_t i = 0; i < buffers.size(); ++i) append_cell(buffers[i], cells[i], context);
    }
    benchmark::DoNotOptimize(buffers.data());
  }
  state.SetItemsProcessed(state.iterations() * p.rows.rows.size());
  state.SetBytesProcessed(state.iterations() * p.bytes.size());
}
BENCHMARK(BM_RowWalk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

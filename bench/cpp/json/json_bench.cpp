// Reading row-shaped pages into rows, beside RapidJSON's bare parse of the
// same bytes (a SAX pass that builds nothing), which is the limit.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "lib/json/reader.h"

namespace {

// A page of `rows` portal-like rows of 20 members: texts, numbers as texts,
// booleans, timestamps, a url object, a point and a location.
std::string make_page(int rows) {
  // The seed is fixed and the draws are reduced with % rather than a library distribution, so each
  // run builds the same page.
  std::mt19937 rng(7);
  std::string page = "[";
  for (int i = 0; i < rows; ++i) {
    if (i) page += ",\n";
    // One draw feeds the varying members of a row. With r = 12345 the date is 2024-07-15 at 15:30,
    // beat is "345", and arrest is true because r divides by 3. Days and hours stay within 10 to
    // 19, so each timestamp is valid.
    const int r = static_cast<int>(rng() % 100000);
    page += "{\"id\":\"" + std::to_string(100000 + i) + "\",\"case_number\":\"JD" + std::to_string(r) +
            "\",\"date\":\"2024-0" + std::to_string(1 + r % 9) + "-1" + std::to_string(r % 10) +
            "T1" + std::to_string(r % 10) + ":30:00.000\",\"updated\":\"2024-03-01T12:00:00Z\"," +
            "\"block\":\"0" + std::to_string(r % 100) + "XX W MADISON ST\",\"iucr\":\"0" +
            std::to_string(r % 1000) + "\",\"primary_type\":\"THEFT\",\"description\":\"OVER $500\"," +
            "\"location_description\":\"STREET\",\"arrest\":" + (r % 3 ? "false" : "true") +
            ",\"domestic\":false,\"beat\":\"" + std::to_string(r % 2000) + "\",\"district\":\"0" +
            std::to_string(r % 25) + "\",\"ward\":\"" + std::to_string(r % 50) +
            "\",\"x_coordinate\":\"11" + std::to_string(r) + "\",\"y_coordinate\":\"19" + std::to_string(r) +
            "\",\"year\":\"2024\",\"link\":{\"url\":\"https://example.org/c/" + std::to_string(r) +
            "\",\"description\":\"case\"},\"point\":{\"type\":\"Point\",\"coordinates\":[-87." +
            std::to_string(r) + ",41." + std::to_string(r % 1000) + "]},\"location\":{\"latitude\":\"41." +
            std::to_string(r) + "\",\"longitude\":\"-87." + std::to_string(r) +
            "\",\"human_address\":\"{\\\"address\\\": \\\"1 Main St\\\", \\\"city\\\": \\\"Chicago\\\"}\"}}";
  }
  return page + "]";
}

const std::string& page() {
  // Built on the first call and then shared, so the benchmarks here parse the same bytes. They
  // fetch it before their loops, which keeps the building out of the timing.
  static const std::string p = make_page(20000);
  return p;
}

void BM_ReadPage(benchmark::State& state) {
  const std::string& p = page();
  std::size_t held = 0;
  for (auto _ : state) {
    // Declared inside the loop, so each iteration starts with empty storage and also pays for
    // releasing it.
    veltadex::json::RowSet rows;
    auto error = veltadex::json::read_page(reinterpret_cast<const std::uint8_t*>(p.data()), p.size(), rows);
    if (error) state.SkipWithError(error->to_string().c_str());
    // Counts what is reserved, not what is used, and is taken here because rows dies with the
    // iteration. The last iteration's figure is reported.
    held = rows.arena.bytes_reserved() + rows.rows.capacity() * sizeof(veltadex::json::Value);
    benchmark::DoNotOptimize(rows.rows.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.size()));
  // A value of 2 means that the rows hold two bytes of memory for each byte of JSON.
  state.counters["rowset_bytes_per_page_byte"] = static_cast<double>(held) / static_cast<double>(p.size());
}
BENCHMARK(BM_ReadPage)->Unit(benchmark::kMillisecond);

template <unsigned Flags>
void BM_RapidJsonBareParse(benchmark::State& state) {
  const std::string& p = page();
  for (auto _ : state) {
    rapidjson::MemoryStream stream(p.data(), p.size());
    // Its callbacks accept each event and return true, so the parse runs to the end of the page.
    rapidjson::BaseReaderHandler<> nothing;
    rapidjson::Reader reader;
    rapidjson::ParseResult result = reader.Parse<Flags>(stream, nothing);
    if (result.IsError()) state.SkipWithError("parse failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.size()));
}
// Numbers reach the handler as text here, so this run checks UTF-8 but pays for no conversion to
// double.
BENCHMARK(BM_RapidJsonBareParse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag>)
    ->Name("BM_RapidJsonBareParse/same_flags")
    ->Unit(benchmark::kMillisecond);
// The default flags convert numbers and leave the UTF-8 unchecked.
BENCHMARK(BM_RapidJsonBareParse<rapidjson::kParseDefaultFlags>)
    ->Name("BM_RapidJsonBareParse/default_flags")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Pages from arbitrary bytes, cut at each 0x1E byte into several pages, read
// in tiny runs by one thread and by two and three workers: the columns and
// the failure must be one thread's, whatever each worker met first.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "core/convert.h"
#include "tz/zone.h"

namespace {

using namespace veltadex;

// A column of every kind on short names the fuzzer finds; the multipolygon
// and polygon columns can fail late (malformed nesting).
const std::vector<std::string> kNames = {"a", "b", "c", "d", "e", "f", "g", "h",
                                         "i", "j", "k", "l", "m", "n", "o"};
const std::vector<std::string> kTypes = {
    "text",       "number",  "boolean",   "fixed_timestamp", "floating_timestamp",
    "url",        "photo",   "document",  "point",           "line",
    "multipoint", "polygon", "multiline", "multipolygon",    "location"};

struct Outcome {
  std::vector<Column> columns;
  std::optional<std::string> failure;
};

Outcome convert(std::span<const PageBytes> pages, std::size_t threads) {
  ConversionHooks hooks;
  hooks.time_zone = []() -> const tz::TimeZone& {
    const tz::TimeZone* zone = tz::find_time_zone("America/Chicago");
    return zone ? *zone : tz::utc_zone();
  };
  Outcome out;
  try {
    out.columns =
        convert_pages(pages, kNames, kTypes, "u", hooks, {.run_bytes = 8, .threads = threads});
  } catch (const Failure& f) {
    out.failure = f.what();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<PageBytes> pages;
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != 0x1E) continue;
    pages.emplace_back(std::span<const std::uint8_t>(data + begin, i - begin));
    begin = i + 1;
  }
  const Outcome one = convert(pages, 1);
  for (std::size_t threads : {2, 3}) {
    const Outcome more = convert(pages, threads);
    if (more.failure != one.failure || more.columns.size() != one.columns.size()) __builtin_trap();
    for (std::size_t i = 0; i < one.columns.size(); ++i)
      if (!same_column(more.columns[i], one.columns[i])) __builtin_trap();
  }
  return 0;
}

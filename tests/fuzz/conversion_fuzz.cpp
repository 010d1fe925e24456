// The whole conversion core without R: header names, header types and one
// page, converted in small runs in a zone with daylight saving.
// Input: the names array, a newline, the types array, a newline, the page.
// A Failure (bad header, bad page, unknown type, malformed geometry
// nesting) is an allowed outcome, as long as the fast road and the exact
// reader alone agree on it and on every buffer; anything the sanitizers see
// is not.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/failure.h"
#include "core/convert.h"
#include "json/reader.h"
#include "tz/zone.h"

namespace {

// The next line of `rest` (without its newline); `rest` moves past it.
std::string_view take_line(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

// Touches every entry so that a bad view or position shows up here.
struct Toucher {
  std::size_t sum = 0;
  void entry(int v) { sum += v == 1; }
  void entry(double v) { sum += v == 0.0; }
  void entry(const veltadex::TextRef& entry) {
    const std::string_view t = entry.view();
    if (entry.present()) sum += t.empty() ? 1 : static_cast<unsigned char>(t.back());
  }
  void entry(const veltadex::Position& p) { sum += p.x == p.y; }
  template <class T>
  void entry(const std::optional<T>& v) {
    if (v) entry(*v);
  }
  template <class T>
  void entry(const std::vector<T>& v) {
    for (const T& e : v) entry(e);
  }
  template <class Buffer>
  void operator()(const Buffer& b) {
    std::apply([&](const auto&... sequence) { (entry(sequence), ...); }, veltadex::sequences(b));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veltadex;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view names_text = take_line(rest);
  const std::string_view types_text = take_line(rest);
  json::HeaderResult names = json::read_header_array(names_text);
  json::HeaderResult types = json::read_header_array(types_text);
  if (names.error || types.error) return 0;
  const std::vector<PageBytes> pages = {std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size())};
  ConversionHooks hooks;
  hooks.time_zone = []() -> const tz::TimeZone& {
    const tz::TimeZone* zone = tz::find_time_zone("America/Chicago");
    return zone ? *zone : tz::utc_zone();
  };
  // The fast road must give the exact reader's buffers and failure, for
  // every column and for a few of them: members no column reads are checked
  // as strictly as read ones.
  auto agree = [&](const std::vector<std::string>& names, const std::vector<std::string>& types) {
    struct Outcome {
      std::vector<Column> buffers;
      std::optional<std::string> failure;
    } outcome[2];
    for (const bool exact : {false, true}) {
      try {
        outcome[exact].buffers =
            convert_pages(pages, names, types, "https://data.example.org/api/views/abcd-1234",
                          hooks, {.run_bytes = 64, .exact_only = exact});
      } catch (const Failure& f) {
        outcome[exact].failure = f.what();
      }
    }
    if (outcome[0].failure != outcome[1].failure ||
        outcome[0].buffers.size() != outcome[1].buffers.size())
      __builtin_trap();
    for (std::size_t i = 0; i < outcome[0].buffers.size(); ++i)
      if (!same_column(outcome[0].buffers[i], outcome[1].buffers[i])) __builtin_trap();
    return std::move(outcome[0].buffers);
  };
  const std::vector<Column> all = agree(names.items, types.items);
  // Every other column, starting with the first.
  std::vector<std::string> few_names, few_types;
  for (std::size_t i = 0; i < names.items.size() && i < types.items.size(); i += 2) {
    few_names.push_back(names.items[i]);
    few_types.push_back(types.items[i]);
  }
  if (few_names.size() < names.items.size()) agree(few_names, few_types);
  Toucher touch;
  for (const Column& column : all)
    for (const ColumnBuffer& chunk : column.chunks) std::visit(touch, chunk);
  (void)touch.sum;
  return 0;
}

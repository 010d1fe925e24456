// Pages, header texts, object texts and whole documents from arbitrary bytes.
// Pages go through the whole conversion with the fast path, at a tiny and at
// the usual run size, and through the exact reader alone: the buffers and
// the failures must be the same. The empty-document test must answer as the
// exact reader does.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "core/convert.h"
#include "json/empty_document.h"
#include "json/reader.h"

namespace {

using namespace veltadex;

// A column of every kind, on short names the fuzzer finds, one of them read
// twice: each reader takes its cell from both roads.
const std::vector<std::string> kNames = {"a", "b", "c", "",  "a", "d", "e",
                                         "f", "g", "h", "i", "j", "k", "l"};
const std::vector<std::string> kTypes = {"text",
                                         "number",
                                         "line",
                                         "location",
                                         "point",
                                         "boolean",
                                         "fixed_timestamp",
                                         "floating_timestamp",
                                         "url",
                                         "photo",
                                         "document",
                                         "polygon",
                                         "multipolygon",
                                         "multipoint"};

struct Outcome {
  std::vector<Column> buffers;
  std::optional<std::string> failure;
};

Outcome convert(const std::uint8_t* data, std::size_t size, ConversionOptions options) {
  const std::vector<PageBytes> pages = {std::span<const std::uint8_t>(data, size)};
  Outcome out;
  try {
    out.buffers = convert_pages(pages, kNames, kTypes, "u", {}, options);
  } catch (const Failure& f) {
    out.failure = f.what();
  }
  return out;
}

void same_or_trap(const Outcome& a, const Outcome& b) {
  if (a.failure != b.failure || a.buffers.size() != b.buffers.size()) __builtin_trap();
  for (std::size_t i = 0; i < a.buffers.size(); ++i)
    if (!same_column(a.buffers[i], b.buffers[i])) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Outcome exact = convert(data, size, {.exact_only = true});
  same_or_trap(convert(data, size, {.run_bytes = 1}), exact);
  same_or_trap(convert(data, size, {}), exact);

  const bool empty = json::is_empty_document(data, size);
  if (json::document_is_empty(data, size, {}, 1) != empty ||
      json::document_is_empty(data, size, {}) != empty)
    __builtin_trap();

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  json::read_header_array(text);
  json::Arena arena;
  json::read_object_text(text, arena);
  return 0;
}

#include "json/run_parser.h"

#include <cstring>

#include "json/limits.h"

namespace veltadex::json {

namespace {
constexpr std::size_t kSaturatedCount = 0xFFFFFF;

template <class Container>
std::size_t full_count(const Container& c) {
  std::size_t n = c.size();
  if (n < kSaturatedCount) return n;
  n = 0;
  for (auto it = c.begin(); it != c.end(); ++it) ++n;
  return n;
}
}  // namespace

bool RunParser::reserve(std::size_t largest) {
  // Sizes in the value model are 32-bit.
  if (largest + 2 >= UINT32_MAX) return false;
  if (largest <= capacity_) return true;
  // simdjson reads past the end of its input: the buffer is padded. Its own
  // depth counts the run's brackets as the document's.
  buffer_.reset(new char[largest + 2 + simdjson::SIMDJSON_PADDING]);
  if (parser_.allocate(largest + 2, kMaxNesting - 1) != simdjson::SUCCESS) return false;
  capacity_ = largest;
  return true;
}

std::optional<simdjson::dom::element> RunParser::parse(const std::uint8_t* document, const Run& run,
                                                       char open) {
  const std::size_t n = run.end - run.begin;
  if (n > capacity_) return std::nullopt;
  buffer_[0] = open;
  std::memcpy(buffer_.get() + 1, document + run.begin, n);
  buffer_[n + 1] = open == '[' ? ']' : '}';
  // The parser reads into the padding: give it defined bytes.
  std::memset(buffer_.get() + n + 2, 0, simdjson::SIMDJSON_PADDING);
  simdjson::dom::element root;
  if (parser_.parse(buffer_.get(), n + 2, false).get(root) != simdjson::SUCCESS)
    return std::nullopt;
  if (item_count(root) != run.rows) return std::nullopt;
  return root;
}

std::size_t item_count(simdjson::dom::element container) {
  simdjson::dom::array a;
  if (container.get_array().get(a) == simdjson::SUCCESS) return full_count(a);
  simdjson::dom::object o;
  if (container.get_object().get(o) == simdjson::SUCCESS) return full_count(o);
  return 0;
}

}  // namespace veltadex::json

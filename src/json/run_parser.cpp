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

std::optional<simdjson::dom::array> RunParser::parse_values(const std::uint8_t* run,
                                                            std::span<const Span> spans) {
  // Each value stood after a name and a colon in the run: the array of them
  // with its commas and brackets fits in the room for the run.
  std::size_t n = 1;
  for (const Span& s : spans) n += s.end - s.begin + 1;
  if (spans.empty()) ++n;
  if (n > capacity_ + 2) return std::nullopt;
  char* out = buffer_.get();
  *out++ = '[';
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (i != 0) *out++ = ',';
    const std::size_t len = spans[i].end - spans[i].begin;
    std::memcpy(out, run + spans[i].begin, len);
    out += len;
  }
  *out++ = ']';
  std::memset(out, 0, simdjson::SIMDJSON_PADDING);
  simdjson::dom::element root;
  simdjson::dom::array array;
  if (parser_.parse(buffer_.get(), n, false).get(root) != simdjson::SUCCESS ||
      root.get_array().get(array) != simdjson::SUCCESS || item_count(root) != spans.size())
    return std::nullopt;
  return array;
}

namespace {

bool is_blank(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether bytes [from, to) are blanks around one `separator` (none for 0).
bool is_gap(const std::uint8_t* bytes, std::size_t from, std::size_t to, char separator) {
  if (from > to) return false;
  while (from != to && is_blank(bytes[from])) ++from;
  if (separator != 0) {
    if (from == to || bytes[from] != static_cast<std::uint8_t>(separator)) return false;
    ++from;
    while (from != to && is_blank(bytes[from])) ++from;
  }
  return from == to;
}

}  // namespace

bool RunParser::index(const std::uint8_t* document, const Run& run, RunIndex& index) {
  namespace od = simdjson::ondemand;
  const std::size_t n = run.end - run.begin;
  if (n > capacity_) return false;
  if (ondemand_capacity_ < capacity_) {
    if (ondemand_.allocate(capacity_ + 2, kMaxNesting) != simdjson::SUCCESS) return false;
    ondemand_capacity_ = capacity_;
  }
  const std::uint8_t* const bytes = document + run.begin;
  buffer_[0] = '[';
  std::memcpy(buffer_.get() + 1, bytes, n);
  buffer_[n + 1] = ']';
  std::memset(buffer_.get() + n + 2, 0, simdjson::SIMDJSON_PADDING);
  index.members.clear();
  index.row_ends.clear();
  index.backslashes.clear();
  for (const std::uint8_t* p = bytes;
       (p = static_cast<const std::uint8_t*>(std::memchr(p, '\\', bytes + n - p))) != nullptr; ++p)
    index.backslashes.push_back(static_cast<std::uint32_t>(p - bytes));
  // The parser's first pass checks UTF-8, raw control characters in strings
  // and that every string is closed, over the whole run; it also finds each
  // string's closing quote. Every other byte is checked here: the blanks and
  // separators between the pieces, the names, and each value in full (a
  // string in full only where it holds a backslash).
  std::size_t next_backslash = 0;
  auto has_backslash = [&](std::size_t from, std::size_t to) {
    while (next_backslash < index.backslashes.size() && index.backslashes[next_backslash] < from)
      ++next_backslash;
    return next_backslash < index.backslashes.size() && index.backslashes[next_backslash] < to;
  };
  const char* const base = buffer_.get() + 1;
  // A value's span, without the blanks the parser leaves after a scalar.
  auto span_of = [&](std::string_view raw, Span& span) {
    std::size_t b = static_cast<std::size_t>(raw.data() - base), e = b + raw.size();
    while (e > b && is_blank(bytes[e - 1])) --e;
    if (e > n) return false;
    span = {static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(e)};
    return true;
  };
  auto check = [&](Span s, std::size_t depth) {
    const std::size_t size = s.end - s.begin;
    if (size == 0) return false;
    if (bytes[s.begin] != '"') return check_value(bytes + s.begin, size, depth);
    if (has_backslash(s.begin, s.end)) return check_string(bytes + s.begin, size);
    return size >= 2 && bytes[s.end - 1] == '"';
  };
  od::document doc;
  od::array rows;
  if (ondemand_.iterate(buffer_.get(), n + 2, n + 2 + simdjson::SIMDJSON_PADDING).get(doc) !=
          simdjson::SUCCESS ||
      doc.get_array().get(rows) != simdjson::SUCCESS)
    return false;
  std::size_t cursor = 0;  // where the bytes not yet checked start
  bool first_row = true;
  for (auto item : rows) {
    od::value row;
    if (std::move(item).get(row) != simdjson::SUCCESS) return false;
    const std::size_t start = static_cast<std::size_t>(row.raw_json_token().data() - base);
    if (start >= n || !is_gap(bytes, cursor, start, first_row ? 0 : ',')) return false;
    first_row = false;
    if (bytes[start] != '{') {
      std::string_view raw;
      Span value;
      if (row.raw_json().get(raw) != simdjson::SUCCESS || !span_of(raw, value) ||
          value.begin != start || !check(value, 1))
        return false;
      cursor = value.end;
      index.row_ends.push_back(static_cast<std::uint32_t>(index.members.size()));
      continue;
    }
    od::object object;
    if (row.get_object().get(object) != simdjson::SUCCESS) return false;
    cursor = start + 1;
    bool first_member = true;
    for (auto member : object) {
      od::field field;
      if (std::move(member).get(field) != simdjson::SUCCESS) return false;
      const std::string_view key = field.escaped_key();
      const std::size_t name = static_cast<std::size_t>(key.data() - base),
                        name_end = name + key.size();
      // A name with an escape would need decoding before it is matched.
      if (name == 0 || name_end >= n || bytes[name - 1] != '"' || bytes[name_end] != '"' ||
          !is_gap(bytes, cursor, name - 1, first_member ? 0 : ',') || has_backslash(name, name_end))
        return false;
      first_member = false;
      std::string_view raw;
      Span value;
      if (field.value().raw_json().get(raw) != simdjson::SUCCESS || !span_of(raw, value) ||
          !is_gap(bytes, name_end + 1, value.begin, ':') || !check(value, 2))
        return false;
      index.members.push_back(
          {{static_cast<std::uint32_t>(name), static_cast<std::uint32_t>(name_end)}, value});
      cursor = value.end;
    }
    while (cursor < n && is_blank(bytes[cursor])) ++cursor;
    if (cursor == n || bytes[cursor] != '}') return false;
    ++cursor;
    index.row_ends.push_back(static_cast<std::uint32_t>(index.members.size()));
  }
  return !first_row && is_gap(bytes, cursor, n, 0) && doc.at_end();
}

std::size_t item_count(simdjson::dom::element container) {
  simdjson::dom::array a;
  if (container.get_array().get(a) == simdjson::SUCCESS) return full_count(a);
  simdjson::dom::object o;
  if (container.get_object().get(o) == simdjson::SUCCESS) return full_count(o);
  return 0;
}

}  // namespace veltadex::json

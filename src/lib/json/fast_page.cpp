#include "lib/json/fast_page.h"

#include <algorithm>
#include <cstring>

#include <simdjson.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace veltadex::json {

struct PageParser {
  simdjson::dom::parser parser;
  // Member names of the previous object at depth 2 (a row), by position:
  // rows repeat their names, so they are stored once.
  std::vector<std::string_view> row_names;
};

namespace {

// Containers at this depth fail, as in the exact reader.
constexpr std::size_t kMaxDepth = 127;
constexpr std::size_t kSaturatedCount = 0xFFFFFF;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A "-0" number token: the tape holds it as the integer 0. Only a token
// between delimiters counts, so texts such as "46cbfe92-0faa" do not.
bool negative_zero_at(const char* p, const char* begin, const char* end) {
  if (p + 1 >= end || p[1] != '0') return false;
  const char before = p > begin ? p[-1] : ' ';
  const char after = p + 2 < end ? p[2] : ' ';
  return (before == '[' || before == ',' || before == ':' || is_blank(before)) &&
         (after == ',' || after == ']' || after == '}' || is_blank(after));
}

// A raw control character inside a string (simdjson accepts those), or one
// that JSON allows nowhere.
bool control_character_misplaced(const char* data, std::size_t size) {
  bool in_string = false;
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      else if (c < 0x20) return true;
    } else if (c == '"') {
      in_string = true;
    } else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      return true;
    }
  }
  return false;
}

// What simdjson accepts but the exact reader does not, or reads otherwise:
// raw control characters inside strings, and "-0" (an integer 0 on the
// tape, the double -0 here). Looked for in the bytes, 16 at a time; a false
// alarm only costs the exact reader.
bool needs_exact_reader(const char* data, std::size_t size) {
  const char* end = data + size;
  bool control = false;
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i minus = _mm_set1_epi8('-');
  const __m128i blank = _mm_set1_epi8(0x1F);
  for (; i + 16 <= size; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    // x <= 0x1F exactly where the saturating x - 0x1F is zero.
    const int low = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(x, blank), _mm_setzero_si128()));
    int signs = _mm_movemask_epi8(_mm_cmpeq_epi8(x, minus));
    control |= low != 0;
    while (signs != 0) {
      if (negative_zero_at(data + i + __builtin_ctz(signs), data, end)) return true;
      signs &= signs - 1;
    }
  }
#endif
  for (; i < size; ++i) {
    control |= static_cast<unsigned char>(data[i]) < 0x20;
    if (data[i] == '-' && negative_zero_at(data + i, data, end)) return true;
  }
  return control && control_character_misplaced(data, size);
}

class TapeReader {
 public:
  TapeReader(Arena& arena, std::vector<std::string_view>& row_names) : arena_(arena), row_names_(row_names) {}

  Value value(simdjson::dom::element e, int depth) {
    Value v;
    switch (e.type()) {
      case simdjson::dom::element_type::ARRAY: {
        simdjson::dom::array a = e.get_array().value_unsafe();
        const std::size_t n = count(a);
        Value* items = arena_.allocate<Value>(n);
        std::size_t i = 0;
        for (simdjson::dom::element child : a) items[i++] = value(child, depth + 1);
        v.kind = Kind::Array;
        v.size = static_cast<std::uint32_t>(n);
        v.items = items;
        break;
      }
      case simdjson::dom::element_type::OBJECT: {
        simdjson::dom::object o = e.get_object().value_unsafe();
        const std::size_t n = count(o);
        Member* members = arena_.allocate<Member>(n);
        std::size_t i = 0;
        for (simdjson::dom::key_value_pair field : o) {
          const std::string_view name = depth == 2 ? row_name(i, field.key) : text(field.key);
          members[i].name_data = name.data();
          members[i].name_size = static_cast<std::uint32_t>(name.size());
          members[i].value = value(field.value, depth + 1);
          ++i;
        }
        v.kind = Kind::Object;
        v.size = static_cast<std::uint32_t>(n);
        v.members = members;
        break;
      }
      case simdjson::dom::element_type::INT64: {
        const std::int64_t x = e.get_int64().value_unsafe();
        if (x < 0) {
          v.kind = Kind::Int;
          v.sint = x;
        } else {
          v.kind = Kind::Uint;
          v.uint = static_cast<std::uint64_t>(x);
        }
        break;
      }
      case simdjson::dom::element_type::UINT64:
        v.kind = Kind::Uint;
        v.uint = e.get_uint64().value_unsafe();
        break;
      case simdjson::dom::element_type::DOUBLE:
        v.kind = Kind::Double;
        v.real = e.get_double().value_unsafe();
        break;
      case simdjson::dom::element_type::STRING: {
        const std::string_view s = text(e.get_string().value_unsafe());
        v.kind = Kind::String;
        v.str = s.data();
        v.size = static_cast<std::uint32_t>(s.size());
        break;
      }
      case simdjson::dom::element_type::BOOL:
        v.kind = Kind::Bool;
        v.boolean = e.get_bool().value_unsafe();
        break;
      case simdjson::dom::element_type::NULL_VALUE:
        break;
    }
    return v;
  }

 private:
  template <class Container>
  static std::size_t count(const Container& c) {
    std::size_t n = c.size();
    if (n < kSaturatedCount) return n;
    n = 0;
    for (auto it = c.begin(); it != c.end(); ++it) ++n;
    return n;
  }

  std::string_view text(std::string_view s) { return arena_.copy(s); }

  std::string_view row_name(std::size_t i, std::string_view key) {
    if (i < row_names_.size() && row_names_[i] == key) return row_names_[i];
    const std::string_view copy = arena_.copy(key);
    if (i >= row_names_.size()) row_names_.resize(i + 1);
    row_names_[i] = copy;
    return copy;
  }

  Arena& arena_;
  std::vector<std::string_view>& row_names_;
};

}  // namespace

bool read_page_fast(const std::uint8_t* bytes, std::size_t size, RowSet& rows) {
  const char* data = reinterpret_cast<const char*>(bytes);
  // Documents of 4 GiB and more are beyond simdjson, and sizes in the value
  // model are 32-bit: the exact reader handles (and refuses) what needs it.
  if (size == 0 || size >= UINT32_MAX || needs_exact_reader(data, size)) return false;
  if (!rows.parser) rows.parser = std::make_shared<PageParser>();
  PageParser& p = *rows.parser;
  if (p.parser.capacity() < size || p.parser.max_depth() != kMaxDepth) {
    if (p.parser.allocate(size, kMaxDepth) != simdjson::SUCCESS) return false;
  }
  simdjson::dom::element root;
  // The bytes are copied into the parser's padded buffer: simdjson reads
  // past the end of its input.
  if (p.parser.parse(bytes, size, true).get(root) != simdjson::SUCCESS) return false;
  simdjson::dom::array page;
  if (root.get_array().get(page) != simdjson::SUCCESS) return false;
  TapeReader reader(rows.arena, p.row_names);
  const std::size_t needed = rows.rows.size() + page.size();
  if (rows.rows.capacity() < needed) rows.rows.reserve(std::max(needed, 2 * rows.rows.capacity()));
  for (simdjson::dom::element row : page) rows.rows.push_back(reader.value(row, 2));
  return true;
}

}  // namespace veltadex::json

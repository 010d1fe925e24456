#include "json/run_index.h"

#include <simdjson.h>

#include <bit>
#include <cstdint>

#include "json/limits.h"

// Strings are searched 16 bytes at a time where the target has SSE2 (every
// x86-64 processor); elsewhere, or with VELTADEX_PLAIN_SCAN, byte by byte.
#if !defined(VELTADEX_PLAIN_SCAN) && (defined(__x86_64__) || defined(_M_AMD64))
#define VELTADEX_INDEX_SSE2 1
#include <emmintrin.h>
#endif

namespace veltadex::json {

namespace {

// Digits before the point plus the exponent, and the exponent itself, are
// kept within this: such a number is a finite double (below 1e300) that no
// reader refuses, while the exact reader's own limits lie beyond 308.
constexpr long kNumberScale = 300;

using Byte = std::uint8_t;

bool is_blank(Byte c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(Byte c) { return c >= '0' && c <= '9'; }

const Byte* skip_blanks(const Byte* p, const Byte* end) {
  while (p != end && is_blank(*p)) ++p;
  return p;
}

int hex_digit(Byte c) {
  if (c >= '0' && c <= '9') return c - '0';
  c |= 0x20;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The four hex digits at p (p + 4 <= end checked by the caller).
bool hex4(const Byte* p, unsigned& code) {
  code = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_digit(p[i]);
    if (d < 0) return false;
    code = code << 4 | static_cast<unsigned>(d);
  }
  return true;
}

// The first quote, backslash or raw control character at or after p, and
// whether a byte of 0x80 or more came before it; end where there is none.
const Byte* find_stop(const Byte* p, const Byte* end, bool& high) {
#if defined(VELTADEX_INDEX_SSE2)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                below_space = _mm_set1_epi8(0x1F);
  for (; end - p >= 16; p += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // x <= 0x1F unsigned: the minimum of the two is x.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, below_space), x);
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)), control);
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(stop));
    const unsigned h = static_cast<unsigned>(_mm_movemask_epi8(x));
    if (m == 0) {
      high |= h != 0;
      continue;
    }
    const int first = std::countr_zero(m);
    high |= (h & ((1u << first) - 1)) != 0;
    return p + first;
  }
#endif
  for (; p != end; ++p) {
    const Byte c = *p;
    if (c == '"' || c == '\\' || c < 0x20) return p;
    high |= c >= 0x80;
  }
  return end;
}

// A string from just after its opening quote: past its closing quote, or
// nullptr. `escaped` is set where it holds a backslash. Checks every byte.
const Byte* scan_string(const Byte* p, const Byte* end, bool& escaped) {
  const Byte* const start = p;
  bool high = false;
  for (;;) {
    p = find_stop(p, end, high);
    if (p == end || *p < 0x20) return nullptr;
    if (*p == '"') break;
    escaped = true;
    if (end - p < 2) return nullptr;
    switch (p[1]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        p += 2;
        continue;
      case 'u':
        break;
      default:
        return nullptr;
    }
    unsigned code;
    if (end - p < 6 || !hex4(p + 2, code)) return nullptr;
    p += 6;
    // Only a leading half followed at once by a trailing half is proven.
    if (code >= 0xDC00 && code <= 0xDFFF) return nullptr;
    if (code >= 0xD800 && code <= 0xDBFF) {
      unsigned low;
      if (end - p < 6 || p[0] != '\\' || p[1] != 'u' || !hex4(p + 2, low) || low < 0xDC00 ||
          low > 0xDFFF)
        return nullptr;
      p += 6;
    }
  }
  if (high && !simdjson::validate_utf8(reinterpret_cast<const char*>(start),
                                       static_cast<std::size_t>(p - start)))
    return nullptr;
  return p + 1;
}

const Byte* skip_number(const Byte* p, const Byte* end) {
  if (*p == '-') ++p;
  if (p == end) return nullptr;
  long digits = 0;
  if (*p == '0') {
    ++p;
    digits = 1;
  } else if (*p >= '1' && *p <= '9') {
    for (; p != end && is_digit(*p); ++p) ++digits;
  } else {
    return nullptr;
  }
  if (p != end && *p == '.') {
    const Byte* const first = ++p;
    while (p != end && is_digit(*p)) ++p;
    if (p == first) return nullptr;
  }
  long exponent = 0;
  if (p != end && (*p | 0x20) == 'e') {
    ++p;
    bool minus = false;
    if (p != end && (*p == '+' || *p == '-')) minus = *p++ == '-';
    const Byte* const first = p;
    for (; p != end && is_digit(*p); ++p)
      if (exponent <= kNumberScale) exponent = exponent * 10 + (*p - '0');
    if (p == first) return nullptr;
    if (minus) exponent = -exponent;
  }
  if (exponent > kNumberScale || exponent < -kNumberScale ||
      digits + (exponent > 0 ? exponent : 0) > kNumberScale)
    return nullptr;
  return p;
}

// Strings read byte by byte.
struct ScannedStrings {
  const Byte* skip(const Byte* p, const Byte* end, bool& escaped) const {
    return scan_string(p, end, escaped);
  }
};

const Byte* skip_word(const Byte* p, const Byte* end, const char* word, std::size_t n) {
  if (static_cast<std::size_t>(end - p) < n) return nullptr;
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != static_cast<Byte>(word[i])) return nullptr;
  return p + n;
}

// A value that is no container.
template <class Strings>
const Byte* skip_scalar(const Strings& strings, const Byte* p, const Byte* end) {
  bool escaped = false;
  switch (*p) {
    case '"':
      return strings.skip(p + 1, end, escaped);
    case 't':
      return skip_word(p, end, "true", 4);
    case 'f':
      return skip_word(p, end, "false", 5);
    case 'n':
      return skip_word(p, end, "null", 4);
    default:
      return *p == '-' || is_digit(*p) ? skip_number(p, end) : nullptr;
  }
}

// A container at p whose parent is at `depth`: past its end, or nullptr.
template <class Strings>
const Byte* skip_container(const Strings& strings, const Byte* p, const Byte* end,
                           std::size_t depth) {
  Byte open[kMaxNesting];  // the open containers' first bytes, innermost last
  std::size_t top = 0;
  enum class Next { Open, Key, Value, After };
  Next next = Next::Open;
  for (;;) {
    switch (next) {
      case Next::Open: {
        // A container at depth kMaxNesting is the exact reader's fault.
        if (++depth >= kMaxNesting) return nullptr;
        const Byte c = *p;
        open[top++] = c;
        p = skip_blanks(p + 1, end);
        if (p == end) return nullptr;
        if (*p == (c == '{' ? '}' : ']')) {
          ++p;
          --top;
          --depth;
          if (top == 0) return p;
          next = Next::After;
        } else {
          next = c == '{' ? Next::Key : Next::Value;
        }
        break;
      }
      case Next::Key: {
        bool escaped = false;
        if (*p != '"' || !(p = strings.skip(p + 1, end, escaped))) return nullptr;
        p = skip_blanks(p, end);
        if (p == end || *p != ':') return nullptr;
        p = skip_blanks(p + 1, end);
        if (p == end) return nullptr;
        next = Next::Value;
        break;
      }
      case Next::Value:
        if (*p == '{' || *p == '[') {
          next = Next::Open;
          break;
        }
        if (!(p = skip_scalar(strings, p, end))) return nullptr;
        next = Next::After;
        break;
      case Next::After: {
        p = skip_blanks(p, end);
        if (p == end) return nullptr;
        const bool object = open[top - 1] == '{';
        if (*p == ',') {
          p = skip_blanks(p + 1, end);
          if (p == end) return nullptr;
          next = object ? Next::Key : Next::Value;
        } else if (*p == (object ? '}' : ']')) {
          ++p;
          --top;
          --depth;
          if (top == 0) return p;
        } else {
          return nullptr;
        }
        break;
      }
    }
  }
}

// Any value at p (p != end) whose parent is at `depth`.
template <class Strings>
const Byte* skip_value(const Strings& strings, const Byte* p, const Byte* end, std::size_t depth) {
  if (*p == '{' || *p == '[') return skip_container(strings, p, end, depth);
  return skip_scalar(strings, p, end);
}

}  // namespace

bool check_value(const std::uint8_t* bytes, std::size_t size, std::size_t depth) {
  const Byte* const end = bytes + size;
  return size != 0 && skip_value(ScannedStrings{}, bytes, end, depth) == end;
}

bool check_string(const std::uint8_t* bytes, std::size_t size) {
  bool escaped = false;
  const Byte* const end = bytes + size;
  return size >= 2 && *bytes == '"' && scan_string(bytes + 1, end, escaped) == end;
}

}  // namespace veltadex::json

/*
 * Splits a JSON page into chunks of whole top-level elements in one pass, without parsing values.
 * string_stop skips over strings so that their brackets and commas do not count, and the depth
 * tells which commas separate rows. Nested brackets are counted, not matched by kind. scan.outline
 * is set only once the outermost bracket has closed with nothing but blanks after it; on an
 * earlier return the chunks may not cover the page.
 */
#include "lib/json/page_scan.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace veltadex::json {

namespace {

constexpr std::size_t kPollBytes = std::size_t{16} << 20;

bool is_blank(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first quote or backslash at or after `i`, or `size`.
std::size_t string_stop(const std::uint8_t* p, std::size_t i, std::size_t size) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  for (; i + 16 <= size; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, slash)));
    // The lowest set bit is the earliest match in the block.
    if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#endif
  for (; i < size; ++i)
    if (p[i] == '"' || p[i] == '\\') return i;
  return size;
}

// Texts such as "46cbfe92-0faa" are inside strings and never get here.
bool negative_zero_at(const std::uint8_t* p, std::size_t i, std::size_t size) {
  if (i + 1 >= size || p[i + 1] != '0') return false;
  // A "-0" that ends the input counts; otherwise a delimiter must follow, so "-0.5" does not.
  if (i + 2 == size) return true;
  const std::uint8_t after = p[i + 2];
  return after == ',' || after == ']' || after == '}' || is_blank(after);
}

}  // namespace

PageScan scan_page(const std::uint8_t* p, std::size_t size, std::size_t chunk_bytes, const Poll& check) {
  PageScan scan;
  std::size_t i = 0;
  while (i < size && is_blank(p[i])) ++i;
  if (i == size || (p[i] != '[' && p[i] != '{')) return scan;
  scan.open = static_cast<char>(p[i]);
  const std::uint8_t close = scan.open == '[' ? ']' : '}';
  std::size_t depth = 1;
  Chunk chunk{++i, 0, 1};
  std::size_t next_poll = kPollBytes;
  auto cut = [&](std::size_t at) {
    chunk.end = at;
    if (at - chunk.begin > scan.largest) scan.largest = at - chunk.begin;
    scan.rows += chunk.rows;
    scan.chunks.push_back(chunk);
  };
  for (; i < size; ++i) {
    const std::uint8_t c = p[i];
    switch (c) {
      case '"':
        for (++i;;) {
          i = string_stop(p, i, size);
          if (i >= size) return scan;  // unterminated: the exact reader says where
          if (p[i] == '"') break;
          // This can step past size; string_stop then returns size and the scan ends as
          // unterminated.
          i += 2;  // an escape: the escaped byte is never the string's end
        }
        break;
      case '[':
      case '{': ++depth; break;
      case ']':
      case '}':
        if (--depth == 0) {
          if (c != close) return scan;
          // An empty container has nothing between its brackets but blanks.
          bool blank = true;
          for (std::size_t k = chunk.begin; k < i && blank; ++k) blank = is_blank(p[k]);
          // A blank last chunk is kept after an earlier cut: "[1, ]" with chunk_bytes 1 gives two
          // chunks, so the trailing comma still shows.
          if (!blank || !scan.chunks.empty()) cut(i);
          for (++i; i < size; ++i)
            if (!is_blank(p[i])) return scan;
          scan.outline = true;
          return scan;
        }
        break;
      case ',':
        if (depth == 1) {
          // Cuts fall only on row separators, so a chunk can exceed chunk_bytes. With "[1,2,3]"
          // and chunk_bytes 3, the comma at 2 only counts a row, the one at 4 cuts "1,2" as two
          // rows, and "3" becomes the last chunk.
          if (i - chunk.begin >= chunk_bytes) {
            cut(i);
            chunk = Chunk{i + 1, 0, 1};
          } else {
            ++chunk.rows;
          }
        }
        break;
      case '-':
        if (negative_zero_at(p, i, size)) scan.negative_zero = true;
        break;
      default: break;
    }
    if (i >= next_poll) {
      poll(check);
      next_poll = i + kPollBytes;
    }
  }
  return scan;
}

}  // namespace veltadex::json

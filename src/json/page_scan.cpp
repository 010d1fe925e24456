#include "json/page_scan.h"

#include <bit>
#include <cstring>

// The block classification is chosen at compile time from what every
// processor of the target has, so no flag and no runtime check is needed:
// SSE2 on x86-64, NEON (Advanced SIMD) on arm64, plain C++ elsewhere or when
// VELTADEX_PLAIN_SCAN asks for it (the tests run that path too).
#if !defined(VELTADEX_PLAIN_SCAN) && (defined(__x86_64__) || defined(_M_AMD64))
#define VELTADEX_SCAN_SSE2 1
#include <emmintrin.h>
#elif !defined(VELTADEX_PLAIN_SCAN) && (defined(__aarch64__) || defined(_M_ARM64))
#define VELTADEX_SCAN_NEON 1
#include <arm_neon.h>
#endif

namespace veltadex::json {

namespace {

constexpr std::size_t kPollBytes = std::size_t{16} << 20;

bool is_blank(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Which of 64 bytes are quotes, backslashes, and the bytes the scan acts on
// outside strings: brackets, braces, commas and minus signs.
struct Block {
  std::uint64_t quotes, backslashes, marks;
};

#if defined(VELTADEX_SCAN_SSE2)

std::uint64_t mask_of(__m128i x, __m128i c) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, c)));
}

Block classify(const std::uint8_t* p) {
  Block b{0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const int shift = 16 * k;
    b.quotes |= mask_of(x, _mm_set1_epi8('"')) << shift;
    b.backslashes |= mask_of(x, _mm_set1_epi8('\\')) << shift;
    const __m128i marks = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('[')),
                                  _mm_cmpeq_epi8(x, _mm_set1_epi8(']'))),
                     _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('{')),
                                  _mm_cmpeq_epi8(x, _mm_set1_epi8('}')))),
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(',')), _mm_cmpeq_epi8(x, _mm_set1_epi8('-'))));
    b.marks |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(marks)))
               << shift;
  }
  return b;
}

#elif defined(VELTADEX_SCAN_NEON)

// NEON has no byte movemask: each lane keeps the bit of its place within
// 8 lanes, and three rounds of pairwise adds gather 64 lanes into 64 bits.
std::uint64_t mask_of(const uint8x16_t (&m)[4]) {
  static const std::uint8_t kBits[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t bits = vld1q_u8(kBits);
  const uint8x16_t pairs_low = vpaddq_u8(vandq_u8(m[0], bits), vandq_u8(m[1], bits));
  const uint8x16_t pairs_high = vpaddq_u8(vandq_u8(m[2], bits), vandq_u8(m[3], bits));
  const uint8x16_t fours = vpaddq_u8(pairs_low, pairs_high);
  // Lane i of the last round holds bytes 8i to 8i + 7.
  return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(fours, fours)), 0);
}

Block classify(const std::uint8_t* p) {
  uint8x16_t quotes[4], backslashes[4], marks[4];
  for (int k = 0; k < 4; ++k) {
    const uint8x16_t x = vld1q_u8(p + 16 * k);
    quotes[k] = vceqq_u8(x, vdupq_n_u8('"'));
    backslashes[k] = vceqq_u8(x, vdupq_n_u8('\\'));
    marks[k] =
        vorrq_u8(vorrq_u8(vorrq_u8(vceqq_u8(x, vdupq_n_u8('[')), vceqq_u8(x, vdupq_n_u8(']'))),
                          vorrq_u8(vceqq_u8(x, vdupq_n_u8('{')), vceqq_u8(x, vdupq_n_u8('}')))),
                 vorrq_u8(vceqq_u8(x, vdupq_n_u8(',')), vceqq_u8(x, vdupq_n_u8('-'))));
  }
  return Block{mask_of(quotes), mask_of(backslashes), mask_of(marks)};
}

#else

Block classify(const std::uint8_t* p) {
  Block b{0, 0, 0};
  for (int i = 0; i < 64; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    switch (p[i]) {
      case '"':
        b.quotes |= bit;
        break;
      case '\\':
        b.backslashes |= bit;
        break;
      case '[':
      case ']':
      case '{':
      case '}':
      case ',':
      case '-':
        b.marks |= bit;
        break;
      default:
        break;
    }
  }
  return b;
}

#endif

// Bit i set where an odd number of bits at or below i are set: inside a
// string, counting its opening quote.
std::uint64_t prefix_xor(std::uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// Texts such as "46cbfe92-0faa" are inside strings and never get here.
bool negative_zero_at(const std::uint8_t* p, std::size_t i, std::size_t size) {
  if (i + 1 >= size || p[i + 1] != '0') return false;
  if (i + 2 == size) return true;
  const std::uint8_t after = p[i + 2];
  return after == ',' || after == ']' || after == '}' || is_blank(after);
}

}  // namespace

const char* scan_kernel() {
#if defined(VELTADEX_SCAN_SSE2)
  return "sse2";
#elif defined(VELTADEX_SCAN_NEON)
  return "neon";
#else
  return "plain";
#endif
}

PageScan scan_page(const std::uint8_t* p, std::size_t size, std::size_t run_bytes,
                   const Poll& check) {
  PageScan scan;
  std::size_t start = 0;
  while (start < size && is_blank(p[start])) ++start;
  if (start == size || (p[start] != '[' && p[start] != '{')) return scan;
  scan.open = static_cast<char>(p[start]);
  const std::uint8_t close = scan.open == '[' ? ']' : '}';
  std::size_t depth = 1;
  Run run{++start, 0, 1};
  auto cut = [&](std::size_t at) {
    run.end = at;
    if (at - run.begin > scan.largest) scan.largest = at - run.begin;
    scan.rows += run.rows;
    scan.runs.push_back(run);
  };

  // 64 bytes at a time: strings are found from their unescaped quotes, and
  // only the marks outside them are looked at one by one.
  bool escape_carry = false;    // the next block's first byte is escaped
  std::uint64_t in_string = 0;  // all ones while a string runs on
  std::size_t next_poll = start + kPollBytes;
  std::uint8_t tail[64];
  for (std::size_t at = start; at < size; at += 64) {
    const std::uint8_t* block = p + at;
    const std::size_t n = size - at < 64 ? size - at : 64;
    if (n < 64) {
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, block, n);
      block = tail;
    }
    const Block b = classify(block);
    std::uint64_t escaped = 0;
    if (b.backslashes != 0 || escape_carry) {
      std::uint64_t escapers = b.backslashes;
      if (escape_carry) {
        escaped = 1;
        escapers &= ~std::uint64_t{1};
      }
      escape_carry = false;
      while (escapers != 0) {
        const int i = std::countr_zero(escapers);
        escapers &= escapers - 1;
        if (i == 63) {
          escape_carry = true;
        } else {
          escaped |= std::uint64_t{1} << (i + 1);
          escapers &= ~(std::uint64_t{1} << (i + 1));
        }
      }
    }
    const std::uint64_t strings = prefix_xor(b.quotes & ~escaped) ^ in_string;
    in_string = static_cast<std::uint64_t>(static_cast<std::int64_t>(strings) >> 63);
    std::uint64_t marks = b.marks & ~strings;
    while (marks != 0) {
      const std::size_t i = at + static_cast<std::size_t>(std::countr_zero(marks));
      marks &= marks - 1;
      const std::uint8_t c = p[i];
      if (c == ',') {
        if (depth != 1) continue;
        if (i - run.begin >= run_bytes) {
          cut(i);
          run = Run{i + 1, 0, 1};
        } else {
          ++run.rows;
        }
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (--depth != 0) continue;
        if (c != close) return scan;
        // An empty container has nothing between its brackets but blanks.
        bool blank = true;
        for (std::size_t k = run.begin; k < i && blank; ++k) blank = is_blank(p[k]);
        if (!blank || !scan.runs.empty()) cut(i);
        for (std::size_t k = i + 1; k < size; ++k)
          if (!is_blank(p[k])) return scan;
        scan.outline = true;
        return scan;
      } else if (negative_zero_at(p, i, size)) {
        scan.negative_zero = true;
      }
    }
    if (at >= next_poll) {
      poll(check);
      next_poll = at + kPollBytes;
    }
  }
  return scan;  // unclosed: the exact reader says where
}

}  // namespace veltadex::json

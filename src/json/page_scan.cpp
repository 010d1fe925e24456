#include "json/page_scan.h"

#include <bit>
#include <cstring>

// The block classification is chosen at compile time from what every
// processor of the target has, so no flag is needed: SSE2 on x86-64, NEON
// (Advanced SIMD) on arm64, plain C++ elsewhere or when VELTADEX_PLAIN_SCAN
// asks for it (the tests run that path too). On x86-64, GCC and Clang also
// compile an AVX2 classification into functions of their own, taken once a
// check of the processor and the system finds AVX2 usable; without it, or
// with VELTADEX_NO_AVX2_SCAN, the SSE2 one runs.
#if !defined(VELTADEX_PLAIN_SCAN) && (defined(__x86_64__) || defined(_M_AMD64))
#define VELTADEX_SCAN_SSE2 1
#include <emmintrin.h>
#if defined(__GNUC__) && !defined(VELTADEX_NO_AVX2_SCAN)
#define VELTADEX_SCAN_AVX2 1
#include <cpuid.h>
#include <immintrin.h>
#endif
#elif !defined(VELTADEX_PLAIN_SCAN) && (defined(__aarch64__) || defined(_M_ARM64))
#define VELTADEX_SCAN_NEON 1
#include <arm_neon.h>
#endif

namespace veltadex::json {

namespace {

constexpr std::size_t kPollBytes = std::size_t{16} << 20;

bool is_blank(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Which of 64 bytes are quotes, brackets or braces (and which of those open)
// and minus signs, and whether any is a backslash. The masks of rarer bytes
// are made only for the blocks that need them (byte_mask): commas only where
// the top level of the page runs, backslashes only where there are any.
struct Block {
  std::uint64_t quotes, brackets, opens, minus;  // opens: '[' and '{'
  bool backslash;
};

#if defined(VELTADEX_SCAN_SSE2)

// The 64 bytes as four vectors, and the 64-bit mask of a test on each. Written
// out rather than looped: at -O2 a loop of four is not unrolled.
struct Vectors {
  __m128i x[4];
};

Vectors load(const std::uint8_t* p) {
  const auto* v = reinterpret_cast<const __m128i*>(p);
  return {
      {_mm_loadu_si128(v), _mm_loadu_si128(v + 1), _mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)}};
}

template <class Test>
std::uint64_t gather(const Vectors& v, Test test) {
  auto bits = [&](int k) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(test(v.x[k]))));
  };
  return bits(0) | bits(1) << 16 | bits(2) << 32 | bits(3) << 48;
}

bool any(const Vectors& v, __m128i c) {
  const __m128i m =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v.x[0], c), _mm_cmpeq_epi8(v.x[1], c)),
                   _mm_or_si128(_mm_cmpeq_epi8(v.x[2], c), _mm_cmpeq_epi8(v.x[3], c)));
  return _mm_movemask_epi8(m) != 0;
}

Block classify(const std::uint8_t* p) {
  const Vectors v = load(p);
  // '[' and '{' differ only in bit 0x20, and so do ']' and '}'.
  const __m128i case_bit = _mm_set1_epi8(0x20), open = _mm_set1_epi8('{'),
                close = _mm_set1_epi8('}'), quote = _mm_set1_epi8('"');
  Block b;
  b.quotes = gather(v, [&](__m128i x) { return _mm_cmpeq_epi8(x, quote); });
  b.opens = gather(v, [&](__m128i x) { return _mm_cmpeq_epi8(_mm_or_si128(x, case_bit), open); });
  b.brackets = b.opens | gather(v, [&](__m128i x) {
                 return _mm_cmpeq_epi8(_mm_or_si128(x, case_bit), close);
               });
  const __m128i minus = _mm_set1_epi8('-');
  b.minus = gather(v, [&](__m128i x) { return _mm_cmpeq_epi8(x, minus); });
  b.backslash = any(v, _mm_set1_epi8('\\'));
  return b;
}

std::uint64_t byte_mask(const std::uint8_t* p, std::uint8_t c) {
  const __m128i byte = _mm_set1_epi8(static_cast<char>(c));
  return gather(load(p), [&](__m128i x) { return _mm_cmpeq_epi8(x, byte); });
}

#if defined(VELTADEX_SCAN_AVX2)

#define VELTADEX_AVX2 [[gnu::target("avx2,pclmul")]] inline

VELTADEX_AVX2 std::uint64_t mask64(__m256i low, __m256i high) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

// The SSE2 classification, 32 bytes to a vector, and the running parity of
// the quotes by one carry-less multiplication.
struct Avx2Kernel {
  VELTADEX_AVX2 static std::uint64_t prefix_xor(std::uint64_t x) {
    const __m128i all = _mm_set1_epi8(-1);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(
        _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(x)), all, 0)));
  }
  VELTADEX_AVX2 static Block classify(const std::uint8_t* p) {
    const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i case_bit = _mm256_set1_epi8(0x20), open = _mm256_set1_epi8('{'),
                  close = _mm256_set1_epi8('}'), quote = _mm256_set1_epi8('"'),
                  minus = _mm256_set1_epi8('-'), backslash = _mm256_set1_epi8('\\');
    const __m256i f0 = _mm256_or_si256(x0, case_bit), f1 = _mm256_or_si256(x1, case_bit);
    const __m256i o0 = _mm256_cmpeq_epi8(f0, open), o1 = _mm256_cmpeq_epi8(f1, open);
    Block b;
    b.quotes = mask64(_mm256_cmpeq_epi8(x0, quote), _mm256_cmpeq_epi8(x1, quote));
    b.opens = mask64(o0, o1);
    b.brackets = mask64(_mm256_or_si256(o0, _mm256_cmpeq_epi8(f0, close)),
                        _mm256_or_si256(o1, _mm256_cmpeq_epi8(f1, close)));
    b.minus = mask64(_mm256_cmpeq_epi8(x0, minus), _mm256_cmpeq_epi8(x1, minus));
    b.backslash = !_mm256_testz_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(x0, backslash), _mm256_cmpeq_epi8(x1, backslash)),
        _mm256_set1_epi8(-1));
    return b;
  }
  VELTADEX_AVX2 static std::uint64_t byte_mask(const std::uint8_t* p, std::uint8_t c) {
    const __m256i byte = _mm256_set1_epi8(static_cast<char>(c));
    return mask64(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), byte),
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), byte));
  }
};

// AVX2 and carry-less multiplication in the processor, and the vector
// registers saved by the system (XCR0 bits 1 and 2), which a processor flag
// alone does not promise.
bool avx2_usable() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX) || !(c & bit_PCLMUL))
    return false;
  unsigned xcr0_low, xcr0_high;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 6) != 6) return false;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
}

#endif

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
  uint8x16_t quotes[4], brackets[4], opens[4], minus[4];
  uint8x16_t backslashes = vdupq_n_u8(0);
  // '[' and '{' differ only in bit 0x20, and so do ']' and '}'.
  const uint8x16_t case_bit = vdupq_n_u8(0x20);
  for (int k = 0; k < 4; ++k) {
    const uint8x16_t x = vld1q_u8(p + 16 * k);
    const uint8x16_t folded = vorrq_u8(x, case_bit);
    quotes[k] = vceqq_u8(x, vdupq_n_u8('"'));
    opens[k] = vceqq_u8(folded, vdupq_n_u8('{'));
    brackets[k] = vorrq_u8(opens[k], vceqq_u8(folded, vdupq_n_u8('}')));
    backslashes = vorrq_u8(backslashes, vceqq_u8(x, vdupq_n_u8('\\')));
    minus[k] = vceqq_u8(x, vdupq_n_u8('-'));
  }
  return Block{mask_of(quotes), mask_of(brackets), mask_of(opens), mask_of(minus),
               vmaxvq_u8(backslashes) != 0};
}

std::uint64_t byte_mask(const std::uint8_t* p, std::uint8_t c) {
  uint8x16_t m[4];
  for (int k = 0; k < 4; ++k) m[k] = vceqq_u8(vld1q_u8(p + 16 * k), vdupq_n_u8(c));
  return mask_of(m);
}

#else

Block classify(const std::uint8_t* p) {
  Block b{0, 0, 0, 0, false};
  for (int i = 0; i < 64; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    switch (p[i]) {
      case '"':
        b.quotes |= bit;
        break;
      case '[':
      case '{':
        b.opens |= bit;
        b.brackets |= bit;
        break;
      case ']':
      case '}':
        b.brackets |= bit;
        break;
      case '\\':
        b.backslash = true;
        break;
      case '-':
        b.minus |= bit;
        break;
      default:
        break;
    }
  }
  return b;
}

std::uint64_t byte_mask(const std::uint8_t* p, std::uint8_t c) {
  std::uint64_t m = 0;
  for (int i = 0; i < 64; ++i)
    if (p[i] == c) m |= std::uint64_t{1} << i;
  return m;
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

// The classification every processor of the target has.
struct BaseKernel {
  static std::uint64_t prefix_xor(std::uint64_t x) { return veltadex::json::prefix_xor(x); }
  static Block classify(const std::uint8_t* p) { return veltadex::json::classify(p); }
  static std::uint64_t byte_mask(const std::uint8_t* p, std::uint8_t c) {
    return veltadex::json::byte_mask(p, c);
  }
};

// Texts such as "46cbfe92-0faa" are inside strings and never get here.
bool negative_zero_at(const std::uint8_t* p, std::size_t i, std::size_t size) {
  if (i + 1 >= size || p[i + 1] != '0') return false;
  if (i + 2 == size) return true;
  const std::uint8_t after = p[i + 2];
  return after == ',' || after == ']' || after == '}' || is_blank(after);
}

}  // namespace

namespace {

// The scan with a kernel's classification of each block.
template <class Kernel>
PageScan scan_with(const std::uint8_t* p, std::size_t size, std::size_t run_bytes,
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
  // only the brackets and braces outside them are looked at one by one.
  bool escape_carry = false;    // the next block's first byte is escaped
  bool negative_zero = false;   // kept here, not in `scan`, while the loop runs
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
    const Block b = Kernel::classify(block);
    std::uint64_t escaped = 0;
    if (b.backslash || escape_carry) {
      std::uint64_t escapers = b.backslash ? Kernel::byte_mask(block, '\\') : 0;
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
    const std::uint64_t strings = Kernel::prefix_xor(b.quotes & ~escaped) ^ in_string;
    in_string = static_cast<std::uint64_t>(static_cast<std::int64_t>(strings) >> 63);
    const std::uint64_t outside = ~strings;
    if (!negative_zero)
      for (std::uint64_t minus = b.minus & outside; minus != 0; minus &= minus - 1)
        if (negative_zero_at(p, at + static_cast<std::size_t>(std::countr_zero(minus)), size))
          negative_zero = true;
    // Only brackets and braces are taken one by one; the commas between two
    // of them are all at one depth, and only those of the top level count.
    std::uint64_t brackets = b.brackets & outside;
    // Most blocks lie inside a row: when even all their closing brackets
    // cannot bring the depth back to the top level, nothing in them is cut
    // or counted, and the depth is all that changes.
    if (depth >= 2) {
      std::size_t opened = 0, closed = 0;
      std::uint64_t opens = brackets & b.opens;
      for (std::uint64_t closes = brackets & ~b.opens; closes != 0; closes &= closes - 1) ++closed;
      if (closed < depth - 1) {
        for (; opens != 0; opens &= opens - 1) ++opened;
        depth = depth + opened - closed;
        brackets = 0;
      }
    }
    if (brackets == 0 && depth >= 2) {
      if (at >= next_poll) {
        poll(check);
        next_poll = at + kPollBytes;
      }
      continue;
    }
    std::uint64_t commas = 0;
    bool have_commas = false;
    std::uint64_t done = 0;  // the bits up to the bracket last taken
    for (;;) {
      // Up to and with the next bracket (every bit when there is none), and
      // the bits before it.
      const std::uint64_t through = brackets ^ (brackets - 1);
      std::uint64_t top = 0;
      if (depth == 1) {
        if (!have_commas) {
          commas = Kernel::byte_mask(block, ',') & outside;
          have_commas = true;
        }
        top = commas & through & ~brackets & ~done;
      }
      while (top != 0) {
        // The first of them at which the run is long enough is its end.
        const std::size_t last = at + 63 - static_cast<std::size_t>(std::countl_zero(top));
        if (last - run.begin < run_bytes) {
          run.rows += static_cast<std::size_t>(std::popcount(top));
          break;
        }
        std::size_t i = at + static_cast<std::size_t>(std::countr_zero(top));
        while (i - run.begin < run_bytes) {
          ++run.rows;
          top &= top - 1;
          i = at + static_cast<std::size_t>(std::countr_zero(top));
        }
        top &= top - 1;
        cut(i);
        run = Run{i + 1, 0, 1};
      }
      if (brackets == 0) break;
      const std::uint64_t bit = brackets & (0 - brackets);
      brackets ^= bit;
      done = through;
      depth = (b.opens & bit) != 0 ? depth + 1 : depth - 1;
      if (depth != 0) continue;
      const std::size_t i = at + static_cast<std::size_t>(std::countr_zero(bit));
      scan.negative_zero = negative_zero;
      if (p[i] != close) return scan;
      // An empty container has nothing between its brackets but blanks.
      bool blank = true;
      for (std::size_t k = run.begin; k < i && blank; ++k) blank = is_blank(p[k]);
      if (!blank || !scan.runs.empty()) cut(i);
      for (std::size_t k = i + 1; k < size; ++k)
        if (!is_blank(p[k])) return scan;
      scan.outline = true;
      return scan;
    }
    if (at >= next_poll) {
      poll(check);
      next_poll = at + kPollBytes;
    }
  }
  scan.negative_zero = negative_zero;
  return scan;  // unclosed: the exact reader says where
}

#if defined(VELTADEX_SCAN_AVX2)
// The whole scan compiled for AVX2, the kernel's calls inlined into it.
[[gnu::target("avx2,pclmul"), gnu::flatten]] PageScan scan_avx2(const std::uint8_t* p,
                                                                std::size_t size,
                                                                std::size_t run_bytes,
                                                                const Poll& check) {
  return scan_with<Avx2Kernel>(p, size, run_bytes, check);
}

bool avx2_chosen() {
  static const bool chosen = avx2_usable();
  return chosen;
}
#endif

}  // namespace

PageScan scan_page(const std::uint8_t* p, std::size_t size, std::size_t run_bytes,
                   const Poll& check) {
#if defined(VELTADEX_SCAN_AVX2)
  if (avx2_chosen()) return scan_avx2(p, size, run_bytes, check);
#endif
  return scan_with<BaseKernel>(p, size, run_bytes, check);
}

const char* scan_kernel() {
#if defined(VELTADEX_SCAN_AVX2)
  return avx2_chosen() ? "avx2" : "sse2";
#elif defined(VELTADEX_SCAN_SSE2)
  return "sse2";
#elif defined(VELTADEX_SCAN_NEON)
  return "neon";
#else
  return "plain";
#endif
}

}  // namespace veltadex::json

#include "parse/timestamp.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace veltadex {

namespace {

// The readers below advance a pointer that must stay in a register across the
// whole text: passed by reference to a call it would go through memory for
// every field and cost a third of the parse.
#define VELTADEX_INLINE [[gnu::always_inline]] inline

constexpr std::int64_t kSecondsPerDay = 86400;

// Years run far beyond +-32767. The Gregorian calendar repeats every 400
// years (146097 days), so a date is checked and counted in the year of its
// cycle within 0..399 and the whole cycles are added back.
struct CycleYear {
  std::int64_t cycles;
  int year;  // 0..399
};

CycleYear split_cycles(std::int32_t year) {
  std::int64_t cycles = year / 400;
  int rest = static_cast<int>(year - cycles * 400);
  if (rest < 0) {
    rest += 400;
    --cycles;
  }
  return {cycles, rest};
}

bool is_leap(int cycle_year) {  // 0..399: the same answer as for the year itself
  return cycle_year % 4 == 0 && (cycle_year % 100 != 0 || cycle_year == 0);
}

// Whether the month and day exist in the year.
VELTADEX_INLINE bool date_exists(const CycleYear& y, unsigned month, unsigned day) {
  static constexpr unsigned char kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  return day <= kDays[month - 1] + (month == 2 && is_leap(y.year) ? 1u : 0u);
}

// Days from 1970-01-01 to the date, or kNoDate when the date does not exist.
// (A plain integer: an optional here cost a store-forwarding stall per cell.)
constexpr std::int64_t kNoDate = std::numeric_limits<std::int64_t>::min();

// Counted from 0000-03-01 in whole 400-year cycles and days within one, the
// year taken to start in March so that the leap day ends it.
VELTADEX_INLINE std::int64_t days_from_epoch(std::int32_t year, unsigned month, unsigned day) {
  const CycleYear y = split_cycles(year);
  if (!date_exists(y, month, day)) return kNoDate;
  int year_of_cycle = y.year - (month <= 2 ? 1 : 0);
  std::int64_t cycles = y.cycles;
  if (year_of_cycle < 0) {  // January or February of a cycle's first year
    year_of_cycle += 400;
    --cycles;
  }
  const unsigned u = static_cast<unsigned>(year_of_cycle);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_cycle = u * 365 + u / 4 - u / 100 + day_of_year;
  // 719468 days from 0000-03-01 to 1970-01-01.
  return cycles * 146097 + static_cast<std::int64_t>(day_of_cycle) - 719468;
}

bool is_digit(unsigned char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Exactly two ASCII digits at p, or -1.
int two_digits(const unsigned char* p) {
  if (!is_digit(p[0]) || !is_digit(p[1])) return -1;
  return (p[0] - '0') * 10 + (p[1] - '0');
}

// The fields of "YYYY-MM-DD?HH:MM:SS", the form the portal writes, read at
// fixed places from its first 19 bytes (which must be readable); the byte
// between date and time is the caller's to check. The digits and the
// separators are checked eight bytes at a time.
struct FixedFields {
  int year, month, day, hour, minute, second;
};

VELTADEX_INLINE std::uint64_t load_word(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;  // byte i of p in bits 8i to 8i + 7
}

// `value` in the bytes of a word at the places listed.
constexpr std::uint64_t at_bytes(std::initializer_list<int> places, std::uint8_t value) {
  std::uint64_t w = 0;
  for (const int i : places) w |= std::uint64_t{value} << (8 * i);
  return w;
}

// Whether the bytes of `w` at the places of `high` (0x80 in each) are all
// ASCII digits: a digit less '0' is 0..9, and only those stay below 0x80 once
// 0x76 is added; the masking keeps each byte's sum from carrying into the next.
VELTADEX_INLINE bool all_digits(std::uint64_t w, std::uint64_t high) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  const std::uint64_t x = w ^ (kOnes * '0');
  return ((((x & (kOnes * 0x7F)) + kOnes * 0x76) | x) & high) == 0;
}

VELTADEX_INLINE bool fixed_fields(const unsigned char* p, FixedFields& f) {
  // Bytes 0-7 "YYYY-MM-", 8-15 "DD?HH:MM", 11-18 "HH:MM:SS".
  const std::uint64_t a = load_word(p), b = load_word(p + 8), c = load_word(p + 11);
  constexpr std::uint64_t kDashes = at_bytes({4, 7}, 0xFF), kColons = at_bytes({2, 5}, 0xFF);
  if (!all_digits(a, at_bytes({0, 1, 2, 3, 5, 6}, 0x80)) ||
      !all_digits(b, at_bytes({0, 1, 3, 4, 6, 7}, 0x80)) ||
      !all_digits(c, at_bytes({6, 7}, 0x80)) || (a & kDashes) != at_bytes({4, 7}, '-') ||
      (c & kColons) != at_bytes({2, 5}, ':'))
    return false;
  auto d = [p](int i) { return p[i] - '0'; };
  f.year = d(0) * 1000 + d(1) * 100 + d(2) * 10 + d(3);
  f.month = d(5) * 10 + d(6);
  f.day = d(8) * 10 + d(9);
  f.hour = d(11) * 10 + d(12);
  f.minute = d(14) * 10 + d(15);
  f.second = d(17) * 10 + d(18);
  return true;
}

// Skips an optional fraction: "." and at least one digit. Returns the
// position after it, or nullptr for a "." without digits. The first nine
// digits give the nanoseconds when `nanos` is set.
VELTADEX_INLINE const unsigned char* skip_fraction(const unsigned char* p, const unsigned char* end,
                                                   std::uint32_t* nanos) {
  if (p == end || *p != '.') return p;
  ++p;
  const unsigned char* digits = p;
  std::uint32_t value = 0;
  int count = 0;
  for (; p != end && is_digit(*p); ++p) {
    if (count < 9) {
      value = value * 10 + (*p - '0');
      ++count;
    }
  }
  if (p == digits) return nullptr;
  if (nanos) {
    static constexpr std::uint32_t kScale[10] = {1000000000, 100000000, 10000000, 1000000, 100000,
                                                 10000,      1000,      100,      10,      1};
    *nanos = value * kScale[count];
  }
  return p;
}

// The seconds of a wall-clock reading counted from 1970-01-01 00:00:00. A leap
// second reads as the second before it.
std::int64_t wall_seconds(std::int64_t days, int hour, int minute, int second) {
  return days * kSecondsPerDay + hour * 3600 + minute * 60 + (second == 60 ? 59 : second);
}

// Unicode White_Space code points in UTF-8: returns the length of the one at
// p, or 0.
int white_space_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = *p;
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  const std::ptrdiff_t left = end - p;
  if (c == 0xC2) return left >= 2 && (p[1] == 0x85 || p[1] == 0xA0) ? 2 : 0;  // NEL, NBSP
  if (left < 3) return 0;
  if (c == 0xE1) return p[1] == 0x9A && p[2] == 0x80 ? 3 : 0;  // U+1680
  if (c == 0xE2) {
    if (p[1] == 0x80) {
      const unsigned char d = p[2];
      // U+2000..U+200A, U+2028, U+2029, U+202F
      return (d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF ? 3 : 0;
    }
    return p[1] == 0x81 && p[2] == 0x9F ? 3 : 0;  // U+205F
  }
  if (c == 0xE3) return p[1] == 0x80 && p[2] == 0x80 ? 3 : 0;  // U+3000
  return 0;
}

[[gnu::noinline]] const unsigned char* skip_white_space(const unsigned char* p,
                                                        const unsigned char* end) {
  while (p != end) {
    const int n = white_space_length(p, end);
    if (n == 0) break;
    p += n;
  }
  return p;
}

// White space, then one or two digits. Returns -1 when there is no digit.
VELTADEX_INLINE int read_field(const unsigned char*& p, const unsigned char* end) {
  if (p != end && !is_digit(*p)) p = skip_white_space(p, end);
  if (p == end || !is_digit(*p)) return -1;
  int value = *p++ - '0';
  if (p != end && is_digit(*p)) value = value * 10 + (*p++ - '0');
  return value;
}

// White space, then 1 to 4 digits, or a sign and any number of digits. The
// year must lie in kMinLocalYear..kMaxLocalYear.
VELTADEX_INLINE std::optional<std::int32_t> read_year(const unsigned char*& p,
                                                      const unsigned char* end) {
  if (p != end && !is_digit(*p)) p = skip_white_space(p, end);
  if (p == end) return std::nullopt;
  if (*p != '+' && *p != '-') {
    int year = 0, digits = 0;
    for (; digits < 4 && p != end && is_digit(*p); ++digits, ++p) year = year * 10 + (*p - '0');
    if (digits == 0) return std::nullopt;
    return year;
  }
  const bool negative = *p++ == '-';
  const std::int64_t limit = negative ? -std::int64_t{kMinLocalYear} : kMaxLocalYear;
  const unsigned char* digits = p;
  std::int64_t value = 0;
  for (; p != end && is_digit(*p); ++p) {
    value = value * 10 + (*p - '0');
    if (value > limit) return std::nullopt;  // also keeps the sum from overflowing
  }
  if (p == digits) return std::nullopt;
  return static_cast<std::int32_t>(negative ? -value : value);
}

VELTADEX_INLINE bool expect(const unsigned char*& p, const unsigned char* end, char c) {
  if (p == end || *p != static_cast<unsigned char>(c)) return false;
  ++p;
  return true;
}

bool time_in_range(int hour, int minute, int second) {
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 60;
}

}  // namespace

bool parse_fixed_timestamp(std::string_view text, double& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  // "YYYY-MM-DDTHH:MM:SS" and at least "Z".
  if (text.size() < 20) return false;
  FixedFields f;
  if (!fixed_fields(p, f) || (p[10] != 'T' && p[10] != 't' && p[10] != ' ') ||
      !time_in_range(f.hour, f.minute, f.second))
    return false;
  const int year = f.year, month = f.month, day = f.day;
  const int hour = f.hour, minute = f.minute, second = f.second;

  p = skip_fraction(p + 19, end, nullptr);
  if (!p || p == end) return false;
  int offset = 0;
  if (*p == 'Z' || *p == 'z') {
    ++p;
  } else {
    int sign;
    if (*p == '+' || *p == '-') {
      sign = *p == '+' ? 1 : -1;
      ++p;
    } else if (end - p >= 3 && p[0] == 0xE2 && p[1] == 0x88 && p[2] == 0x92) {  // U+2212
      sign = -1;
      p += 3;
    } else {
      return false;
    }
    if (end - p != 5 || p[2] != ':') return false;
    const int hours = two_digits(p), minutes = two_digits(p + 3);
    if (hours < 0 || minutes < 0 || minutes > 59) return false;
    offset = sign * (hours * 3600 + minutes * 60);
    if (offset > 86340 || offset < -86340) return false;
    p += 5;
  }
  if (p != end) return false;

  const std::int64_t days = days_from_epoch(year, month, day);
  if (days == kNoDate) return false;
  out = static_cast<double>(wall_seconds(days, hour, minute, second) - offset);
  return true;
}

namespace {

// Fields already checked to lie in range.
LocalDateTime local_date_time(std::int32_t year, int month, int day, int hour, int minute,
                              int second, std::uint32_t nanos) {
  return LocalDateTime{year,
                       static_cast<std::uint8_t>(month),
                       static_cast<std::uint8_t>(day),
                       static_cast<std::uint8_t>(hour),
                       static_cast<std::uint8_t>(minute),
                       static_cast<std::uint8_t>(second),
                       nanos};
}

// The parse, with the nanoseconds only where they are asked for (a resolved
// reading drops them).
template <bool Nanoseconds>
std::optional<LocalDateTime> parse_floating(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  // The form the portal writes, "YYYY-MM-DDTHH:MM:SS" and a fraction, read at
  // fixed places; the general reading below gives the same for it and takes
  // every other text.
  FixedFields f;
  if (text.size() >= 19 && fixed_fields(p, f) && p[10] == 'T') {
    std::uint32_t nanos = 0;
    if (f.month >= 1 && f.month <= 12 && f.day >= 1 && time_in_range(f.hour, f.minute, f.second) &&
        skip_fraction(p + 19, end, Nanoseconds ? &nanos : nullptr) == end &&
        date_exists(split_cycles(f.year), static_cast<unsigned>(f.month),
                    static_cast<unsigned>(f.day)))
      return local_date_time(f.year, f.month, f.day, f.hour, f.minute, f.second, nanos);
  }
  const auto year = read_year(p, end);
  if (!year || !expect(p, end, '-')) return std::nullopt;
  const int month = read_field(p, end);
  if (month < 1 || month > 12 || !expect(p, end, '-')) return std::nullopt;
  const int day = read_field(p, end);
  if (day < 1 || day > 31 || !expect(p, end, 'T')) return std::nullopt;
  const int hour = read_field(p, end);
  if (!expect(p, end, ':')) return std::nullopt;
  const int minute = read_field(p, end);
  if (!expect(p, end, ':')) return std::nullopt;
  const int second = read_field(p, end);
  if (!time_in_range(hour, minute, second)) return std::nullopt;
  std::uint32_t nanos = 0;
  p = skip_fraction(p, end, Nanoseconds ? &nanos : nullptr);
  if (p != end) return std::nullopt;  // also a "." without digits (nullptr)
  if (!date_exists(split_cycles(*year), static_cast<unsigned>(month), static_cast<unsigned>(day)))
    return std::nullopt;
  return local_date_time(*year, month, day, hour, minute, second, nanos);
}

}  // namespace

std::optional<LocalDateTime> parse_floating_timestamp(std::string_view text) {
  return parse_floating<true>(text);
}

namespace {

// The wall-clock reading of `t` counted as if it were UTC, or nothing when `t`
// is no valid date and time.
std::optional<std::int64_t> local_seconds(const LocalDateTime& t) {
  if (t.year < kMinLocalYear || t.year > kMaxLocalYear ||
      !time_in_range(t.hour, t.minute, t.second))
    return std::nullopt;
  const std::int64_t days = days_from_epoch(t.year, t.month, t.day);
  if (days == kNoDate) return std::nullopt;
  return wall_seconds(days, t.hour, t.minute, t.second);
}

}  // namespace

std::optional<tz::LocalLookup> resolve_local_time(const LocalDateTime& t,
                                                  const tz::TimeZone& zone) {
  const auto local = local_seconds(t);
  if (!local) return std::nullopt;
  return tz::lookup_local(zone, *local);
}

std::optional<tz::LocalLookup> resolve_local_time(const LocalDateTime& t, const tz::TimeZone& zone,
                                                  tz::SpanHint& hint) {
  const auto local = local_seconds(t);
  if (!local) return std::nullopt;
  return tz::lookup_local(zone, *local, hint);
}

namespace {

// The wall-clock seconds of a text of the portal's form, read and checked
// once; nothing for any other text, which the general reading then takes.
std::optional<std::int64_t> fixed_form_seconds(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  FixedFields f;
  if (text.size() < 19 || !fixed_fields(p, f) || p[10] != 'T' ||
      !time_in_range(f.hour, f.minute, f.second) ||
      skip_fraction(p + 19, p + text.size(), nullptr) != p + text.size())
    return std::nullopt;
  const std::int64_t days =
      days_from_epoch(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day));
  if (days == kNoDate) return std::nullopt;
  return wall_seconds(days, f.hour, f.minute, f.second);
}

}  // namespace

bool floating_timestamp_seconds(std::string_view text, const tz::TimeZone& zone, tz::SpanHint& hint,
                                NaCounts& na, double& out) {
  std::optional<tz::LocalLookup> found;
  if (const std::optional<std::int64_t> local = fixed_form_seconds(text)) {
    found = tz::lookup_local(zone, *local, hint);
  } else {
    const auto parsed = parse_floating<false>(text);
    if (parsed) found = resolve_local_time(*parsed, zone, hint);
  }
  if (!found) {
    ++na.unparsed;
    return false;
  }
  // A reading in a gap or an overlap names no single instant; the cell gets
  // no value rather than a guess at one of them.
  switch (found->kind) {
    case tz::LocalKind::Unique:
      out = static_cast<double>(found->instant);
      return true;
    case tz::LocalKind::Skipped:
      ++na.gap;
      break;
    case tz::LocalKind::Repeated:
      ++na.overlap;
      break;
  }
  return false;
}

}  // namespace veltadex

// The two timestamp grammars, read text by text.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "parse/timestamp.h"

namespace veltadex {
namespace {

struct FixedCase {
  const char* text;
  // Empty means the text must be refused. Otherwise these are whole seconds since 1970, rounded
  // down: half a second before the epoch gives -1, not -0.5 or 0.
  std::optional<double> seconds;
};

// U+2212 MINUS SIGN in UTF-8.
#define MINUS "\xE2\x88\x92"

// An offset is subtracted from the written time to reach UTC. 10:30:00 read as UTC is 1705314600,
// so the same reading at -05:00 lies 18000 seconds later, at 1705332600. With +00:01, half a
// second past midnight on 1970-01-01 becomes -60, as the fraction is dropped.
TEST(ParseFixedTimestamp, ReadsTheRfc3339Grammar) {
  // MINUS joins its neighbours by literal concatenation. The en dash row needs its literal split
  // after \x93, because a hex escape swallows every hex digit that follows and would take in the
  // 05 as well.
  const FixedCase cases[] = {
      {"2024-01-15T10:30:00.000Z", 1705314600},
      {"2024-01-15T10:30:00.250-05:00", 1705332600},
      {"1969-12-31T23:59:59.5Z", -1},
      {"1969-12-31T23:59:59.999999999Z", -1},
      {"1970-01-01T00:00:00.5+00:01", -60},
      // separators and the zone letter in either case
      {"2024-01-15T10:30:00Z", 1705314600},
      {"2024-01-15t10:30:00z", 1705314600},
      {"2024-01-15 10:30:00Z", 1705314600},
      // a leap second is the second before it
      {"2024-01-15T10:30:60Z", 1705314659},
      {"2024-01-15T10:30:59Z", 1705314659},
      // fractions: any number of digits, at least one
      {"2024-01-15T10:30:00.123456789012Z", 1705314600},
      {"2024-01-15T10:30:00.Z", std::nullopt},
      {"2024-01-15T10:30:00.", std::nullopt},
      // offsets
      {"2024-01-15T10:30:00" MINUS "05:00", 1705332600},
      {"2024-01-15T10:30:00+23:59", 1705314600 - 86340},
      {"2024-01-15T10:30:00-23:59", 1705314600 + 86340},
      {"2024-01-01T00:30:00+01:00", 1704065400},
      {"2024-01-15T10:30:00+24:00", std::nullopt},
      {"2024-01-15T10:30:00+99:00", std::nullopt},
      {"2024-01-15T10:30:00+05:60", std::nullopt},
      {"2024-01-15T10:30:00+0100", std::nullopt},
      {"2024-01-15T10:30:00+01", std::nullopt},
      {"2024-01-15T10:30:00+1:00", std::nullopt},
      {"2024-01-15T10:30:00+01:000", std::nullopt},
      {"2024-01-15T10:30:00" MINUS, std::nullopt},
      {"2024-01-15T10:30:00\xE2\x88", std::nullopt},
      {"2024-01-15T10:30:00\xE2\x80\x93"
       "05:00",
       std::nullopt},  // en dash
      {"2024-01-15T10:30:00", std::nullopt},
      {"2024-01-15T10:30:00UTC", std::nullopt},
      // nothing around the text
      {"2024-01-15T10:30:00Z ", std::nullopt},
      {" 2024-01-15T10:30:00Z", std::nullopt},
      {"2024-01-15T10:30:00+01:00 ", std::nullopt},
      {"2024-01-15T10:30:00ZZ", std::nullopt},
      // fixed-width fields
      {"20245-01-15T10:30:00Z", std::nullopt},
      {"024-01-15T10:30:00Z", std::nullopt},
      {"2024-1-15T10:30:00Z", std::nullopt},
      {"2024-01-15T10:30:0Z", std::nullopt},
      {"2024/01/15T10:30:00Z", std::nullopt},
      {"2024-01-15_10:30:00Z", std::nullopt},
      {"2024-01-15T10.30.00Z", std::nullopt},
      {"", std::nullopt},
      // calendar and clock ranges
      {"0000-01-01T00:00:00Z", -62167219200},
      {"9999-12-31T23:59:59Z", 253402300799},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"1900-02-29T00:00:00Z", std::nullopt},
      {"2000-02-29T00:00:00Z", 951782400},
      {"2024-04-31T00:00:00Z", std::nullopt},
      {"2024-00-10T00:00:00Z", std::nullopt},
      {"2024-13-10T00:00:00Z", std::nullopt},
      {"2024-01-00T00:00:00Z", std::nullopt},
      {"2024-01-32T00:00:00Z", std::nullopt},
      {"2024-01-15T24:00:00Z", std::nullopt},
      {"2024-01-15T10:60:00Z", std::nullopt},
      {"2024-01-15T10:30:61Z", std::nullopt},
  };
  for (const auto& c : cases) {
    // An empty optional equals only another empty one, so a refusal and a value of 0 stay
    // distinct. Exact comparison of doubles works because whole seconds of this size are
    // represented without rounding.
    EXPECT_EQ(parse_fixed_timestamp(c.text), c.seconds) << c.text;
  }
}

struct FloatingCase {
  std::string text;
  // The fields as written, with no zone applied. A leap second therefore stays 60 here, where the
  // fixed grammar above folds it into second 59.
  std::optional<LocalDateTime> local;
};

// Builds an expected value from plain ints. The nanoseconds are a count, not the digits as typed,
// so a fraction of .5 is passed as 500000000.
LocalDateTime at(std::int32_t y, int mo, int d, int h, int mi, int s, std::uint32_t ns = 0) {
  // Brace initialisation refuses to narrow a non-constant int to eight bits, hence the explicit
  // cast. It would wrap a value above 255 silently, so the arguments must be real calendar and
  // clock numbers.
  auto u8 = [](int v) { return static_cast<std::uint8_t>(v); };
  return {y, u8(mo), u8(d), u8(h), u8(mi), u8(s), ns};
}

bool same(const std::optional<LocalDateTime>& a, const std::optional<LocalDateTime>& b) {
  // Two refusals count as equal, and a refusal never equals a reading. Returning here also keeps
  // the dereferences below away from an empty optional.
  if (!a || !b) return a.has_value() == b.has_value();
  return a->year == b->year && a->month == b->month && a->day == b->day && a->hour == b->hour &&
         a->minute == b->minute && a->second == b->second && a->nanosecond == b->nanosecond;
}

// A year without a sign may have at most four digits, so 20245 is refused and +20245 is read.
// After a sign, leading zeros do no harm: +0000000002024 is 2024. The other fields take one or two
// digits, so month 1 passes and 012 does not.
TEST(ParseFloatingTimestamp, ReadsTheFormatGrammar) {
  // Year 0 exists and leap years continue below it by the same rule: -4 has a 29 February and -1
  // has none. The accepted years run from -262143 to 262142, and the rows step one year past
  // either end. The 26-digit year checks that a number too big for an integer is refused rather
  // than wrapped.
  const FloatingCase cases[] = {
      {"2024-01-15T10:30:00.000", at(2024, 1, 15, 10, 30, 0)},
      {"2024-01-15T10:30:00", at(2024, 1, 15, 10, 30, 0)},
      {"2024-1-5T3:4:5", at(2024, 1, 5, 3, 4, 5)},
      {"2024-01-15T10:30:60", at(2024, 1, 15, 10, 30, 60)},
      // fraction: optional, at least one digit, nine kept
      {"2024-01-15T10:30:00.5", at(2024, 1, 15, 10, 30, 0, 500000000)},
      {"2024-01-15T10:30:00.123456789012", at(2024, 1, 15, 10, 30, 0, 123456789)},
      {"2024-01-15T10:30:00.", std::nullopt},
      {"2024-01-15T10:30:00.x", std::nullopt},
      {"2024-01-15T10:30:00,5", std::nullopt},
      // white space before numbers only
      {" 2024-01-15T10:30:00", at(2024, 1, 15, 10, 30, 0)},
      {"2024- 1- 5T 3: 4: 5", at(2024, 1, 5, 3, 4, 5)},
      {"2024-01-15T10:30:\t\n00.25", at(2024, 1, 15, 10, 30, 0, 250000000)},
      {"2024 -01-15T10:30:00", std::nullopt},
      {"2024-01-15 T10:30:00", std::nullopt},
      {"2024-01-15T10:30 :00", std::nullopt},
      {"2024-01-15T10:30:00 .5", std::nullopt},
      {"2024-01-15T10:30:00. 5", std::nullopt},
      {"- 2024-01-15T10:30:00", std::nullopt},
      // the T
      {"2024-01-15t10:30:00", std::nullopt},
      {"2024-01-15 10:30:00", std::nullopt},
      // nothing after the last item
      {"2024-01-15T10:30:00Z", std::nullopt},
      {"2024-01-15T10:30:00+01:00", std::nullopt},
      {"2024-01-15T10:30:00.000Z", std::nullopt},
      {"2024-01-15T10:30:00 ", std::nullopt},
      {"2024-01-15T10:30", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      // years
      {"12-01-01T00:00:00", at(12, 1, 1, 0, 0, 0)},
      {"0-01-01T00:00:00", at(0, 1, 1, 0, 0, 0)},
      {"+2024-01-15T10:30:00", at(2024, 1, 15, 10, 30, 0)},
      {"+0000000002024-01-15T10:30:00", at(2024, 1, 15, 10, 30, 0)},
      {"-0001-01-01T00:00:00", at(-1, 1, 1, 0, 0, 0)},
      {"-0004-02-29T00:00:00", at(-4, 2, 29, 0, 0, 0)},
      {"-0001-02-29T00:00:00", std::nullopt},
      {"+20245-01-15T10:30:00", at(20245, 1, 15, 10, 30, 0)},
      {"20245-01-15T10:30:00", std::nullopt},
      {"+262142-12-31T23:59:59", at(262142, 12, 31, 23, 59, 59)},
      {"+262143-01-01T00:00:00", std::nullopt},
      {"-262143-01-01T00:00:00", at(-262143, 1, 1, 0, 0, 0)},
      {"-262144-01-01T00:00:00", std::nullopt},
      {"+99999999999999999999999999-01-01T00:00:00", std::nullopt},
      {"+-2024-01-15T10:30:00", std::nullopt},
      {"+-01-15T10:30:00", std::nullopt},
      {"-01-15T10:30:00", std::nullopt},
      // field widths and ranges
      {"2024-012-01T00:00:00", std::nullopt},
      {"2024-01-015T00:00:00", std::nullopt},
      {"2024-01-15T010:30:00", std::nullopt},
      {"2024-01-15T10:030:00", std::nullopt},
      {"2024-01-15T10:30:000", std::nullopt},
      {"2024-00-15T10:30:00", std::nullopt},
      {"2024-13-15T10:30:00", std::nullopt},
      {"2024-01-00T10:30:00", std::nullopt},
      {"2024-01-32T10:30:00", std::nullopt},
      {"2024-01-15T24:00:00", std::nullopt},
      {"2024-01-15T10:60:00", std::nullopt},
      {"2024-01-15T10:30:61", std::nullopt},
      {"2023-02-29T00:00:00", std::nullopt},
      {"2024-02-29T00:00:00", at(2024, 2, 29, 0, 0, 0)},
      {"2100-02-29T00:00:00", std::nullopt},
      {"2024-04-31T00:00:00", std::nullopt},
      {"2024-01-15T10:30:\xef\xbc\x90\xef\xbc\x90", std::nullopt},  // fullwidth digits
  };
  for (const auto& c : cases) {
    // Printing the text on failure identifies the row, since the loop reports the same source line
    // for each of them.
    EXPECT_TRUE(same(parse_floating_timestamp(c.text), c.local)) << c.text;
  }
}

// Every Unicode White_Space code point is skipped before a number; look-alikes
// that lack the property are not.
TEST(ParseFloatingTimestamp, SkipsExactlyTheUnicodeWhiteSpace) {
  // UTF-8 sequences of one to three bytes. The run U+2000 to U+200A is sampled at its first, a
  // middle and its last code point.
  const char* white[] = {"\t",           "\n",           "\v",
                         "\f",           "\r",           " ",
                         "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
                         "\xE2\x80\x80", "\xE2\x80\x85", "\xE2\x80\x8A",
                         "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                         "\xE2\x81\x9F", "\xE3\x80\x80"};
  // The zero width space, U+200B, comes directly after the white run, so a range check that is one
  // too wide fails here. Likewise \x1F sits just below the space. In the last entry the third
  // byte, 0x7F, is one short of the smallest UTF-8 continuation byte.
  const char* not_white[] = {"\xE2\x80\x8B",  // zero width space
                             "\xE1\xA0\x8E",  // Mongolian vowel separator
                             "\xEF\xBB\xBF",  // byte order mark
                             "\xC2",          // truncated sequences
                             "\xE2\x80",     "\xE3\x80", "\x1F", "\xE2\x80\x7F"};
  for (const char* w : white) {
    // The second text puts the character twice in a row before the seconds, so skipping has to
    // repeat and must work in the middle of the text too. One operand of the first + must be a
    // std::string, as two char pointers cannot be added.
    for (const std::string& text : {w + std::string("2024-01-15T10:30:00"),
                                    "2024-01-15T10:30:" + std::string(w) + w + "00"}) {
      // The result must equal that of the text without the extra characters, so skipping them may
      // not disturb a field.
      EXPECT_TRUE(same(parse_floating_timestamp(text), at(2024, 1, 15, 10, 30, 0))) << text;
    }
  }
  for (const char* w : not_white) {
    // With the truncated entries, the digit 2 of the year stands where a continuation byte
    // belongs. A decoder that trusts the first byte and skips a fixed length would swallow digits.
    EXPECT_FALSE(parse_floating_timestamp(w + std::string("2024-01-15T10:30:00"))) << w;
    // The same bytes before the minutes, so the refusal does not hang on the start of the text.
    EXPECT_FALSE(parse_floating_timestamp("2024-01-15T10:" + std::string(w) + "30:00")) << w;
  }
}

}  // namespace
}  // namespace veltadex

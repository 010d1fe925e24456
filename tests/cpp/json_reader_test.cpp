/*
 * Exercises the JSON readers on literal texts: what values they build, which fault they report and
 * where, and how they react to an interrupt. Most tests go through read_page_exact, which appends
 * a page's values to a RowSet and returns an error or nothing, so EXPECT_FALSE on its result means
 * success. Several pages may share one RowSet, and a refused or interrupted page must add no rows
 * to it. The last test runs the document checks over a directory of sample files.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "json/limits.h"
#include "json/reader.h"

namespace veltadex::json {
namespace {

const std::uint8_t* bytes(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

std::optional<ReadError> page(const std::string& text, RowSet& rows) {
  return read_page_exact(bytes(text), text.size(), rows);
}

std::optional<Fault> fault(const std::string& text) {
  RowSet rows;
  auto e = page(text, rows);
  return e ? std::optional(e->fault) : std::nullopt;
}

// The kind follows form and range: integers from 0 to 2^64 - 1 are Uint, negative ones down to
// -2^63 are Int, and those beyond either end become Double. -0 is Double too, since an integer
// could not hold its sign.
TEST(ReadPage, NumbersKeepTheirKinds) {
  RowSet rows;
  ASSERT_FALSE(
      page("[18446744073709551615, -9223372036854775808, 18446744073709551616, -0, 0, 1.5e3,"
           " -9223372036854775809, 1e-400, 0e400, 12]",
           rows));
  const auto& r = rows.rows;
  ASSERT_EQ(r.size(), 10u);
  EXPECT_EQ(r[0].kind, Kind::Uint);
  EXPECT_EQ(r[0].uint, UINT64_MAX);
  EXPECT_EQ(r[1].kind, Kind::Int);
  EXPECT_EQ(r[1].sint, INT64_MIN);
  EXPECT_EQ(r[2].kind, Kind::Double);
  EXPECT_EQ(r[2].real, 18446744073709551616.0);
  EXPECT_EQ(r[3].kind, Kind::Double);
  // The sign bit is tested because -0.0 == 0.0 holds and a comparison would miss a lost sign.
  EXPECT_TRUE(std::signbit(r[3].real));
  EXPECT_EQ(r[4].kind, Kind::Uint);
  EXPECT_EQ(r[5].real, 1500.0);
  EXPECT_EQ(r[6].kind, Kind::Double);
  // 1e-400 is too small for a double and becomes 0, whereas 1e400 is refused as out of range.
  EXPECT_EQ(r[7].real, 0.0);
  EXPECT_EQ(r[8].kind, Kind::Double);
  EXPECT_EQ(r[9].uint, 12u);
}

TEST(ReadPage, StringsAreDecodedAndObjectsFindTheLastDuplicate) {
  RowSet rows;
  ASSERT_FALSE(page(
      R"([{"b":"x","a":1,"a":2}, "caf\u00e9 \ud83d\ude00 \t\"\\\/\b\f\n\r", {"":""}, {}])", rows));
  const auto& r = rows.rows;
  EXPECT_EQ(r[0].find("a")->uint, 2u);
  EXPECT_EQ(r[0].find("b")->text(), "x");
  EXPECT_EQ(r[0].find("B"), nullptr);
  EXPECT_EQ(r[1].text(), "caf\xC3\xA9 \xF0\x9F\x98\x80 \t\"\\/\b\f\n\r");
  EXPECT_EQ(r[2].find("")->text(), "");
  EXPECT_EQ(r[3].size, 0u);
}

// Rows add up over calls: 2 from the first page, 0 from the empty one and 5 from the third make 7,
// so index 4 is the null and index 6 the true.
TEST(ReadPage, PagesAppendRowsOfAnyKind) {
  RowSet rows;
  ASSERT_FALSE(page(R"([{"a":1},{"a":2}])", rows));
  ASSERT_FALSE(page(" [ ] ", rows));
  ASSERT_FALSE(page(R"([1, "x", null, [2], true])", rows));
  ASSERT_EQ(rows.rows.size(), 7u);
  EXPECT_TRUE(rows.rows[4].is_null());
  EXPECT_EQ(rows.rows[5].elements()[0].uint, 2u);
  EXPECT_TRUE(rows.rows[6].boolean);
}

TEST(ReadPage, FaultsAndWhereTheyAre) {
  struct Case {
    std::string text;
    Fault fault;
    std::size_t column;
  } cases[] = {
      {"", Fault::EofInValue, 1},
      {"   ", Fault::EofInValue, 4},
      {"{}", Fault::ExpectedArray, 2},
      {"null", Fault::ExpectedArray, 5},
      {"\"x\"", Fault::ExpectedArray, 4},
      {"\xEF\xBB\xBF[]", Fault::ExpectedValue, 1},
      {R"([{"a":1}] [{"a":2}])", Fault::TrailingCharacters, 11},
      {"[] x", Fault::TrailingCharacters, 4},
      {std::string("[]\0", 3), Fault::TrailingCharacters, 3},
      {"[1,]", Fault::TrailingComma, 4},
      {R"([{"a":1,}])", Fault::TrailingComma, 9},
      {"[1 2]", Fault::ExpectedCommaOrBracket, 4},
      {"[1", Fault::EofInList, 3},
      {R"([{"a" 1}])", Fault::ExpectedColon, 7},
      {R"([{"a":1 "b":2}])", Fault::ExpectedCommaOrBrace, 9},
      {R"([{"a":1)", Fault::EofInObject, 8},
      {R"([{1:1}])", Fault::KeyNotString, 3},
      {"[\"a\tb\"]", Fault::ControlCharacter, 4},
      {std::string("[\"a\0b\"]", 7), Fault::ControlCharacter, 4},
      {R"(["\x"])", Fault::InvalidEscape, 3},
      {R"(["\u12G4"])", Fault::InvalidEscape, 3},
      {R"(["\ud800"])", Fault::UnexpectedEndOfHexEscape, 3},
      {R"(["\ud800\u0041"])", Fault::LoneLeadingSurrogate, 3},
      // The position is that of the escape at fault, as for a leading half.
      {R"(["\udfaa"])", Fault::LoneTrailingSurrogate, 3},
      {R"(["ab\udc00\ud800\udc00"])", Fault::LoneTrailingSurrogate, 5},
      {R"(["\ud800\udc00\uDFAA\x"])", Fault::LoneTrailingSurrogate, 15},
      {"[\"\xFF\"]", Fault::InvalidCodePoint, 3},
      {"[\"\xED\xA0\x80\"]", Fault::InvalidCodePoint, 3},
      {"[\"\xC0\xAF\"]", Fault::InvalidCodePoint, 3},
      {"[1e400]", Fault::NumberOutOfRange, 2},
      {"[-1e400]", Fault::NumberOutOfRange, 2},
      // The second reading, with zero exponents zeroed, finds the same place.
      {"[0e400, 1e400]", Fault::NumberOutOfRange, 9},
      {"[01]", Fault::ExpectedCommaOrBracket, 3},
      {"[1.]", Fault::InvalidNumber, 4},
      {"[1e]", Fault::InvalidNumber, 4},
      {"[tru]", Fault::ExpectedValue, 5},
      {"[\"abc", Fault::EofInString, 6},
  };
  for (const Case& c : cases) {
    RowSet rows;
    auto e = read_page_exact(bytes(c.text), c.text.size(), rows);
    ASSERT_TRUE(e) << c.text;
    EXPECT_EQ(e->fault, c.fault) << c.text << " -> " << e->to_string();
    EXPECT_EQ(e->line, 1u) << c.text;
    EXPECT_EQ(e->column, c.column) << c.text << " -> " << e->to_string();
    // With the fast path tried first, the fault is the same.
    EXPECT_EQ(fault(c.text), c.fault) << c.text;
  }
}

TEST(ReadPage, FaultTexts) {
  // Diagnostics show these texts; a few are pinned where wording matters.
  auto text = [](const std::string& page) {
    RowSet rows;
    // The result is dereferenced unchecked, so this helper may be given only pages that fail.
    return read_page_exact(bytes(page), page.size(), rows)->to_string();
  };
  EXPECT_EQ(text(R"(["\udfaa"])"), "lone trailing surrogate in hex escape at line 1 column 3");
  EXPECT_EQ(text(R"(["\ud800\u0041"])"), "lone leading surrogate in hex escape at line 1 column 3");
  EXPECT_EQ(text("[\"a\tb\"]"),
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4");
  EXPECT_EQ(text("{}"), "invalid type: expected a sequence at line 1 column 2");
}

TEST(ReadPage, EmptyPageWithoutStorage) {
  // R hands an empty raw vector over as a null pointer and no bytes.
  RowSet rows;
  auto e = read_page_exact(nullptr, 0, rows);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->to_string(), "EOF while parsing a value at line 1 column 1");
}

// The outermost array counts as a level: 127 nested arrays pass, and so do 126 objects inside one
// array, which makes 127 as well.
TEST(ReadPage, NestingStopsAtDepth128) {
  RowSet rows;
  EXPECT_FALSE(page(std::string(127, '[') + std::string(127, ']'), rows));
  EXPECT_EQ(fault(std::string(kMaxNesting, '[') + std::string(kMaxNesting, ']')),
            Fault::RecursionLimit);
  // These brackets are never closed, so the limit has to strike before the input ends; otherwise
  // the fault would be an EOF one.
  EXPECT_EQ(fault(std::string(100000, '[')), Fault::RecursionLimit);
  std::string objects = "[";
  for (int i = 0; i < 126; ++i) objects += "{\"a\":";
  objects += "1" + std::string(126, '}') + "]";
  EXPECT_FALSE(page(objects, rows));
}

// A line break starts the column over, so x after two blanks is at column 3. The 1 comes before
// the fault, yet it does not reach the row set.
TEST(ReadPage, FaultsCarryLineAndColumn) {
  RowSet rows;
  auto e = page("[\n  1,\n  x]", rows);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->line, 3u);
  EXPECT_EQ(e->column, 3u);
  EXPECT_EQ(e->to_string(), "expected value at line 3 column 3");
  EXPECT_TRUE(rows.rows.empty());
}

TEST(HeaderArray, ReadsArraysOfStringsOnly) {
  auto h = read_header_array(" [ \"a\" , \"b\" ]\n");
  ASSERT_FALSE(h.error);
  EXPECT_EQ(h.items, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(read_header_array("[\"caf\\u00e9\"]").items[0], "caf\xC3\xA9");
  EXPECT_TRUE(read_header_array("[]").items.empty());
  // Header bytes are taken over without UTF-8 validation.
  EXPECT_EQ(read_header_array("[\"a\xFF\"]").items[0], "a\xFF");
  // The fault depends on what was due: a lone [ gives EofInValue, while a page that ends after its
  // first value, [1, gives EofInList. A number after a good string still refuses the whole header.
  struct Bad {
    const char* text;
    Fault fault;
  } bad[] = {{"[\"a\",]", Fault::TrailingComma},
             {"[\"a\"] x", Fault::TrailingCharacters},
             {"\"a\"", Fault::ExpectedArray},
             {"[\"text\", 1]", Fault::ExpectedString},
             {"[[\"a\"]]", Fault::ExpectedString},
             {"{}", Fault::ExpectedArray},
             {"", Fault::EofInValue},
             {"[", Fault::EofInValue},
             {"[\"\\udfaa\"]", Fault::LoneTrailingSurrogate}};
  for (const Bad& b : bad) {
    auto h = read_header_array(b.text);
    ASSERT_TRUE(h.error) << b.text;
    EXPECT_EQ(h.error->fault, b.fault) << b.text << " -> " << h.error->to_string();
  }
}

// The text must parse as a whole, and its value must be null or a container with nothing in it.
// Bad text gives false and not an error, so blanks alone, or [] followed by a zero byte, do not
// count as empty.
TEST(EmptyDocument, OnlyNullAndEmptyContainers) {
  struct Case {
    std::string text;
    bool empty;
  } cases[] = {{"null", true},
               {"[]", true},
               {"{}", true},
               {" [ ] \n", true},
               {"{\n}", true},
               {"[null]", false},
               {"[[]]", false},
               {"{\"a\":null}", false},
               {"false", false},
               {"0", false},
               {"\"\"", false},
               {"", false},
               {"  ", false},
               {"{}x", false},
               {"[]]", false},
               {"nul", false},
               {"[1,", false},
               {"\xEF\xBB\xBF[]", false},
               {std::string("[]\0", 3), false}};
  for (const Case& c : cases)
    EXPECT_EQ(is_empty_document(bytes(c.text), c.text.size()), c.empty) << c.text;
}

// With "city" given twice, find returns the last, W. A refused text gives an empty result without
// a fault, and the same arena serves all the calls.
TEST(ObjectText, OneObjectWithBlanksAround) {
  Arena arena;
  auto v = read_object_text(" {\"city\":\"Z\",\"city\":\"W\"}\n", arena);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->find("city")->text(), "W");
  for (const char* bad : {"[1]", "null", "{} x", "{", "\"{}\"", ""})
    EXPECT_FALSE(read_object_text(bad, arena)) << bad;
}

// A page of `n` numbers, `[1,1,...]`.
std::string many_values(std::size_t n) {
  std::string text = "[";
  for (std::size_t i = 0; i < n; ++i) text += i ? ",1" : "1";
  return text + "]";
}

// The bounds leave the exact interval open: 15 to 32 polls over 2^20 values means one poll in
// about 33,000 to 70,000 values.
TEST(Interrupt, ExactReaderPollsByValuesAndByBytes) {
  std::size_t polls = 0;
  const Poll count = [&] { ++polls; };
  const std::string numbers = many_values(1 << 20);
  RowSet rows;
  ASSERT_FALSE(read_page_exact(bytes(numbers), numbers.size(), rows, count));
  EXPECT_EQ(rows.rows.size(), 1u << 20);
  EXPECT_GE(polls, 15u);
  EXPECT_LE(polls, 32u);
  // Few values, many bytes: polls follow the input read.
  std::string texts = "[";
  // Each string holds 3 * 2^19 bytes, so the eight make 12 MiB. Polling by value count at the rate
  // above would not reach 8 polls here.
  for (int i = 0; i < 8; ++i) texts += (i ? ",\"" : "\"") + std::string(3 << 19, 'x') + "\"";
  texts += "]";
  polls = 0;
  ASSERT_FALSE(check_document(bytes(texts), texts.size(), count));
  EXPECT_GE(polls, 8u);
  EXPECT_LE(polls, 16u);
}

// An interrupt unwinds through RapidJSON's reader; the sanitized build checks
// that nothing leaks, and the row set stays usable.
TEST(Interrupt, PropagatesAndLeavesRowsAsTheyWere) {
  const std::string numbers = many_values(1 << 19);
  std::size_t polls = 0;
  // Throws on the third poll exactly. The counter is shared by reference and must be back at 0
  // before each use: left at 3, it would go on to 4 and never match again.
  const Poll stop_at_third = [&] {
    if (++polls == 3) throw Interrupted();
  };
  RowSet rows;
  ASSERT_FALSE(page("[{\"a\":\"kept\"}]", rows));
  EXPECT_THROW(read_page_exact(bytes(numbers), numbers.size(), rows, stop_at_third), Interrupted);
  EXPECT_EQ(polls, 3u);
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.rows[0].find("a")->text(), "kept");
  ASSERT_FALSE(page("[2]", rows));
  EXPECT_EQ(rows.rows.size(), 2u);

  // The second reading of a page with an out-of-range number polls too.
  const std::string retried = "[0e400," + numbers.substr(1);
  polls = 0;
  EXPECT_THROW(read_page_exact(bytes(retried), retried.size(), rows, stop_at_third), Interrupted);
  EXPECT_EQ(rows.rows.size(), 2u);

  polls = 0;
  EXPECT_THROW(check_document(bytes(numbers), numbers.size(), stop_at_third), Interrupted);
  polls = 0;
  // The first element already rules out an empty document, yet the call must keep polling through
  // the array, or the third poll would not come.
  EXPECT_THROW(is_empty_document(bytes(numbers), numbers.size(), stop_at_third), Interrupted);
}

// Every file of the JSON parsing test suite: y_ files are read, n_ files
// refused; i_ files must merely not crash.
TEST(Conformance, JsonTestSuite) {
  std::filesystem::path dir =
      std::filesystem::path(VELTADEX_SOURCE_DIR) / "tests/testdata/jsontestsuite/test_parsing";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << "no JSON test suite at " << dir;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Binary mode keeps line ends and control bytes as they are in the file.
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses around the first argument keep this line from being parsed as a
    // function declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = entry.path().filename().string();
    auto error = check_document(bytes(text), text.size());
    const bool empty = is_empty_document(bytes(text), text.size());
    if (error) {
      EXPECT_FALSE(empty) << name;
    }
    if (name[0] == 'y') {
      // The message dereferences error, which works because it is built only when the check fails,
      // and then error is set.
      EXPECT_FALSE(error) << name << ": " << error->to_string();
    } else if (name[0] == 'n') {
      EXPECT_TRUE(error) << name;
    }
    ++files;
  }
  // Without this, a directory that exists but holds few files would pass with little tested.
  EXPECT_GT(files, 300);
}

}  // namespace
}  // namespace veltadex::json

namespace veltadex::json {
namespace {}  // namespace
}  // namespace veltadex::json

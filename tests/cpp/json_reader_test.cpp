#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "lib/json/fast_page.h"
#include "lib/json/reader.h"

namespace veltadex::json {
namespace {

const std::uint8_t* bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

std::optional<ReadError> page(const std::string& text, RowSet& rows) {
  return read_page(bytes(text), text.size(), rows);
}

std::string fault(const std::string& text) {
  RowSet rows;
  auto e = page(text, rows);
  return e ? e->description : "";
}

TEST(ReadPage, NumbersKeepTheirKinds) {
  RowSet rows;
  ASSERT_FALSE(page("[18446744073709551615, -9223372036854775808, 18446744073709551616, -0, 0, 1.5e3,"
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
  EXPECT_TRUE(std::signbit(r[3].real));
  EXPECT_EQ(r[4].kind, Kind::Uint);
  EXPECT_EQ(r[5].real, 1500.0);
  EXPECT_EQ(r[6].kind, Kind::Double);
  EXPECT_EQ(r[7].real, 0.0);
  EXPECT_EQ(r[8].kind, Kind::Double);
  EXPECT_EQ(r[9].uint, 12u);
}

TEST(ReadPage, StringsAreDecodedAndObjectsFindTheLastDuplicate) {
  RowSet rows;
  ASSERT_FALSE(page(R"([{"b":"x","a":1,"a":2}, "caf\u00e9 \ud83d\ude00 \t\"\\\/\b\f\n\r", {"":""}, {}])", rows));
  const auto& r = rows.rows;
  EXPECT_EQ(r[0].find("a")->uint, 2u);
  EXPECT_EQ(r[0].find("b")->text(), "x");
  EXPECT_EQ(r[0].find("B"), nullptr);
  EXPECT_EQ(r[1].text(), "caf\xC3\xA9 \xF0\x9F\x98\x80 \t\"\\/\b\f\n\r");
  EXPECT_EQ(r[2].find("")->text(), "");
  EXPECT_EQ(r[3].size, 0u);
}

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

TEST(ReadPage, FaultsAreDescribed) {
  struct Case {
    std::string text;
    const char* description;
  } cases[] = {
      {"", "EOF while parsing a value"},
      {"   ", "EOF while parsing a value"},
      {"{}", "invalid type"},
      {"null", "invalid type"},
      {"\"x\"", "invalid type"},
      {"\xEF\xBB\xBF[]", "expected value"},
      {R"([{"a":1}] [{"a":2}])", "trailing characters"},
      {"[] x", "trailing characters"},
      {std::string("[]\0", 3), "trailing characters"},
      {"[1,]", "trailing comma"},
      {R"([{"a":1,}])", "trailing comma"},
      {"[1 2]", "expected `,` or `]`"},
      {"[1", "EOF while parsing a list"},
      {R"([{"a" 1}])", "expected `:`"},
      {R"([{"a":1 "b":2}])", "expected `,` or `}`"},
      {R"([{"a":1)", "EOF while parsing an object"},
      {R"([{1:1}])", "key must be a string"},
      {"[\"a\tb\"]", "control character (\\u0000-\\u001F) found while parsing a string"},
      {std::string("[\"a\0b\"]", 7), "control character (\\u0000-\\u001F) found while parsing a string"},
      {R"(["\x"])", "invalid escape"},
      {R"(["\u12G4"])", "invalid escape"},
      {R"(["\ud800"])", "unexpected end of hex escape"},
      {R"(["\ud800\u0041"])", "lone leading surrogate in hex escape"},
      {R"(["\udfaa"])", "lone leading surrogate in hex escape"},
      {"[\"\xFF\"]", "invalid unicode code point"},
      {"[\"\xED\xA0\x80\"]", "invalid unicode code point"},
      {"[\"\xC0\xAF\"]", "invalid unicode code point"},
      {"[1e400]", "number out of range"},
      {"[-1e400]", "number out of range"},
      {"[01]", "expected `,` or `]`"},
      {"[1.]", "invalid number"},
      {"[tru]", "expected value"},
      {"[\"abc", "EOF while parsing a string"},
  };
  for (const Case& c : cases) EXPECT_NE(fault(c.text).find(c.description), std::string::npos) << c.text << " -> " << fault(c.text);
}

TEST(ReadPage, EmptyPageWithoutStorage) {
  // R hands an empty raw vector over as a null pointer and no bytes.
  RowSet rows;
  auto e = read_page(nullptr, 0, rows);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->to_string(), "EOF while parsing a value at line 1 column 1");
}

TEST(ReadPage, NestingStopsAtDepth128) {
  RowSet rows;
  EXPECT_FALSE(page(std::string(127, '[') + std::string(127, ']'), rows));
  EXPECT_EQ(fault(std::string(128, '[') + std::string(128, ']')), "recursion limit exceeded");
  EXPECT_EQ(fault(std::string(100000, '[')), "recursion limit exceeded");
  std::string objects = "[";
  for (int i = 0; i < 126; ++i) objects += "{\"a\":";
  objects += "1" + std::string(126, '}') + "]";
  EXPECT_FALSE(page(objects, rows));
}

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
  for (const char* bad : {"[\"a\",]", "[\"a\"] x", "\"a\"", "[\"text\", 1]", "[[\"a\"]]", "{}", "", "[", "[\"\\udfaa\"]"})
    EXPECT_TRUE(read_header_array(bad).error) << bad;
  EXPECT_EQ(read_header_array("[\"a\",]").error->description, "trailing comma");
}

TEST(EmptyDocument, OnlyNullAndEmptyContainers) {
  struct Case {
    std::string text;
    bool empty;
  } cases[] = {{"null", true},     {"[]", true},        {"{}", true},      {" [ ] \n", true},
               {"{\n}", true},     {"[null]", false},   {"[[]]", false},   {"{\"a\":null}", false},
               {"false", false},   {"0", false},        {"\"\"", false},   {"", false},
               {"  ", false},      {"{}x", false},      {"[]]", false},    {"nul", false},
               {"[1,", false},     {"\xEF\xBB\xBF[]", false}, {std::string("[]\0", 3), false}};
  for (const Case& c : cases) EXPECT_EQ(is_empty_document(bytes(c.text), c.text.size()), c.empty) << c.text;
}

TEST(ObjectText, OneObjectWithBlanksAround) {
  Arena arena;
  auto v = read_object_text(" {\"city\":\"Z\",\"city\":\"W\"}\n", arena);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->find("city")->text(), "W");
  for (const char* bad : {"[1]", "null", "{} x", "{", "\"{}\"", ""}) EXPECT_FALSE(read_object_text(bad, arena)) << bad;
}

// Every file of the JSON parsing test suite: y_ files are read, n_ files
// refused; i_ files must merely not crash.
TEST(Conformance, JsonTestSuite) {
  std::filesystem::path dir =
      std::filesystem::path(VELTADEX_SOURCE_DIR) / "tests/testdata/jsontestsuite/test_parsing";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << "no JSON test suite at " << dir;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = entry.path().filename().string();
    auto error = check_document(bytes(text), text.size());
    const bool empty = is_empty_document(bytes(text), text.size());
    if (error) {
      EXPECT_FALSE(empty) << name;
    }
    if (name[0] == 'y') {
      EXPECT_FALSE(error) << name << ": " << error->to_string();
    } else if (name[0] == 'n') {
      EXPECT_TRUE(error) << name;
    }
    ++files;
  }
  EXPECT_GT(files, 300);
}

}  // namespace
}  // namespace veltadex::json

namespace veltadex::json {
namespace {

// The fast path may only answer where the exact reader reads the same.
TEST(FastPath, AgreesWithTheExactReader) {
  const std::string pages[] = {
      R"([{"a":"x","b":[1,-2,3.5,1e300,18446744073709551615],"c":{"d":null,"e":true}},{"a":"y\n\u00e9"}])",
      "[\n  {\"a\": -0.0, \"b\": \"2024-01-05\"},\n  {\"a\": -1}\n]",
      R"([{"a":1,"a":2},{"b":"\ud83d\ude00"},[],"",0])",
      "[0e400, -0.00E+999, 1]",
      // Texts that merely contain "-0" keep the fast path.
      R"([{"id":"row-9b32-0000001","photo":"46cbfe92-0faa.jpg","q":"a -0","r":"-0,"}])",
  };
  for (const std::string& p : pages) {
    RowSet fast, exact;
    SCOPED_TRACE(p);
    ASSERT_TRUE(read_page_fast(bytes(p), p.size(), fast)) << p;
    ASSERT_FALSE(read_page_exact(bytes(p), p.size(), exact)) << p;
    ASSERT_EQ(fast.rows.size(), exact.rows.size());
    for (std::size_t i = 0; i < fast.rows.size(); ++i) EXPECT_TRUE(same_value(fast.rows[i], exact.rows[i])) << p;
  }
  // Where the two libraries differ, the fast path steps aside.
  const std::string refused[] = {"[-0]", "[1, -0 ]", "[\"a\tb\"]", "[\"a\x01\"]", "[18446744073709551616]", "[1e400]",
                              "[\"\\udfaa\"]", "\xEF\xBB\xBF[]", std::string(128, '[') + std::string(128, ']')};
  for (const std::string& p : refused) {
    RowSet fast;
    EXPECT_FALSE(read_page_fast(bytes(p), p.size(), fast)) << p;
    EXPECT_TRUE(fast.rows.empty());
  }
}

}  // namespace
}  // namespace veltadex::json

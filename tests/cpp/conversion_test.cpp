#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "base/failure.h"
#include "core/cell_finder.h"
#include "core/convert.h"
#include "core/field_type.h"
#include "core/page_reader.h"
#include "json/empty_document.h"
#include "json/page_scan.h"
#include "json/reader.h"
#include "parse/link_cells.h"
#include "parse/scalar_cells.h"

namespace veltadex {
namespace {

json::RowSet rows_of(const std::string& page) {
  json::RowSet rows;
  auto error =
      json::read_page_exact(reinterpret_cast<const std::uint8_t*>(page.data()), page.size(), rows);
  EXPECT_FALSE(error.has_value()) << page;
  return rows;
}

TEST(ParseDecimal, AcceptsTheGrammarAndRoundsToNearest) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"12.5", 12.5},
      {"-3", -3},
      {"1e3", 1000},
      {".5", 0.5},
      {"5.", 5},
      {"+7", 7},
      {"1E+2", 100},
      {"0.1", 0.1},
      {"007", 7},
      {"1e400", INFINITY},
      {"-1e400", -INFINITY},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      // Halfway between two doubles: ties go to the even significand.
      {"9007199254740993", 9007199254740992.0},
      {"9007199254740995", 9007199254740996.0},
      // Short texts take one exact division; longer ones the full conversion.
      {"9007199254740992", 9007199254740992.0},
      {"1268.71", 1268.71},
      {"123456789012345.6", 123456789012345.6},
      {"0.000000000000000001", 1e-18},
      {"0.0000000000000000000001", 1e-22},
      {"inf", INFINITY},
      {"-Infinity", -INFINITY},
      {"+INF", INFINITY},
  };
  for (const Case& c : cases) {
    std::optional<double> got = parse_decimal(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.value) << c.text;
  }
  EXPECT_TRUE(std::signbit(*parse_decimal("-0")));
  EXPECT_TRUE(std::signbit(*parse_decimal("-1e-400")));
  EXPECT_TRUE(std::isnan(*parse_decimal("NaN")));
  EXPECT_TRUE(std::isnan(*parse_decimal("-nan")));
}

TEST(ParseDecimal, RejectsEverythingElse) {
  // C's strtod would take several of these in whole or in part, such as 0x1A, nan(1), a leading
  // space or 1e without its exponent. Here a text has to match from its first to its last
  // character.
  for (const char* text :
       {"",    "+",  "-",  ".",     " 12", "12 ", "1,000",   "0x1A",   "e5", "1e",    "1e+", "NA",
        "1_0", "1d", "1f", "1.2.3", "++1", "--1", "infinit", "nan(1)", "١٢", "1e5.0", "\t1"})
    EXPECT_FALSE(parse_decimal(text).has_value()) << text;
}

TEST(LinkCells, FormLinksVerbatim) {
  json::RowSet rows = rows_of(
      R"([{"file_id":"f","filename":" a&b","content_type":"x/y"}, {"file_id":"f"}, {"file_id":1}, "p", {}])");
  json::Arena arena;
  const auto& r = rows.rows;
  EXPECT_EQ(read_document_cell(&r[0], "u", arena).view(),
            "u/files/f?filename= a&b&content_type=x/y");
  EXPECT_EQ(read_document_cell(&r[1], "u/", arena).view(), "u//files/f?filename=&content_type=");
  EXPECT_FALSE(read_document_cell(&r[2], "u", arena).present());
  EXPECT_FALSE(read_document_cell(&r[3], "u", arena).present());
  EXPECT_EQ(read_photo_cell(&r[3], "", arena).view(), "/files/p");
  EXPECT_FALSE(read_photo_cell(&r[4], "", arena).present());
  EXPECT_FALSE(read_photo_cell(nullptr, "", arena).present());
}

// A kept text's length sits in front of its bytes in one to several bytes:
// each width, and its edges, must read back the text it was given.
TEST(KeptTexts, ReadBackAtEveryLengthWidth) {
  json::Arena arena;
  std::vector<std::pair<TextRef, std::string>> kept;
  const std::pair<std::size_t, std::size_t> widths[] = {
      {0, 1},     {1, 1},     {127, 1},    {128, 2},           {129, 2},
      {16383, 2}, {16384, 3}, {300000, 3}, {(1 << 21) - 1, 3}, {(1 << 21) + 3, 4}};
  for (const auto& [size, width] : widths) {
    std::string text(size, 'a');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    kept.emplace_back(arena.keep(text), text);
    EXPECT_EQ(TextRef::length_bytes(size), width) << size;
  }
  kept.emplace_back(arena.keep_parts({"ab", "", "c"}), "abc");
  for (const auto& [ref, text] : kept) {
    EXPECT_TRUE(ref.present());
    EXPECT_EQ(ref.view(), text) << text.size();
    EXPECT_EQ(ref.opt().view(), text);
  }
  EXPECT_NE(TextRef::empty().view().data(), nullptr);
  EXPECT_FALSE(TextRef().present());
  EXPECT_EQ(TextRef().opt().data, nullptr);
}

// The finder's guesses must never change what an exact lookup would find.
TEST(CellFinder, AgreesWithExactLookupOnShuffledDuplicatedAndMissingMembers) {
  std::mt19937 rng(42);
  const std::vector<std::string> columns = {"a", "b", "c", "d", "a", "e", "long_name", ""};
  const std::vector<std::string> members = {"a", "b", "c", "d", "e",       "long_name",
                                            "",  "x", "y", "A", "long_nam"};
  std::string page = "[";
  for (int row = 0; row < 3000; ++row) {
    if (row) page += ",";
    if (rng() % 50 == 0) {
      page += "[1]";
      continue;
    }
    std::vector<std::string> order(members.begin(), members.begin() + 6);
    // Mostly the same order; sometimes shuffled, shortened, extended or duplicated.
    int change = rng() % 10;
    if (change == 0) std::shuffle(order.begin(), order.end(), rng);
    if (change == 1) order.erase(order.begin() + rng() % order.size());
    if (change == 2)
      order.insert(order.begin() + rng() % order.size(), members[rng() % members.size()]);
    if (change == 3) order.push_back(order[rng() % order.size()]);
    page += "{";
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i) page += ",";
      page += "\"" + order[i] + "\":" + std::to_string(row * 100 + static_cast<int>(i));
    }
    page += "}";
  }
  page += "]";
  json::RowSet rows = rows_of(page);
  CellFinder finder(columns);
  std::vector<const json::Value*> by_slot(finder.slots());
  for (const json::Value& row : rows.rows) {
    find_cells(finder, row, by_slot);
    for (std::size_t i = 0; i < columns.size(); ++i)
      ASSERT_EQ(by_slot[finder.slot_of_column(i)], lookup_cell(row, columns[i]));
  }
  // Rows with ever new member names (ids as names, as long as a column's),
  // more than the finder remembers, between the column names.
  std::string ids = "[";
  for (int row = 0; row < 6000; ++row) {
    const std::string id = "\"i" + std::to_string(10000000 + row * 7919 % 100003) + "\":1";
    ids += std::string(row ? "," : "") + "{\"a\":" + std::to_string(row) + "," + id +
           (row % 3 ? ",\"long_name\":2" : "") + ",\"c\":3," + id + "}";
  }
  ids += "]";
  json::RowSet id_rows = rows_of(ids);
  for (const json::Value& row : id_rows.rows) {
    find_cells(finder, row, by_slot);
    for (std::size_t i = 0; i < columns.size(); ++i)
      ASSERT_EQ(by_slot[finder.slot_of_column(i)], lookup_cell(row, columns[i]));
  }
}

TEST(FieldTypes, MatchExactly) {
  EXPECT_EQ(parse_field_type("multipolygon"), FieldType::MultiPolygon);
  EXPECT_EQ(parse_field_type("row_version"), FieldType::RowVersion);
  for (const char* name : {"Text", "text ", "", "POINT", "integer"})
    EXPECT_FALSE(parse_field_type(name)) << name;
  // Each listed name reads as the type it names, none as another's.
  for (std::string_view name : field_type_names()) {
    ASSERT_TRUE(parse_field_type(name)) << name;
    EXPECT_EQ(field_type_info(*parse_field_type(name)).name, name);
  }
}

// Only a view: the string must outlive the span, and a change that moves its bytes leaves the span
// dangling.
std::span<const std::uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The outcome of one conversion as a value, so that two runs can be compared. After a failure the
// buffers stay empty, and the position keeps kUnknown wherever the failure names no place.
struct Converted {
  std::vector<Column> buffers;
  std::string failure;  // empty on success
  std::size_t page = Failure::kUnknown, column = Failure::kUnknown, row = Failure::kUnknown;
};

// Runs convert_pages on whole strings and folds a Failure into the result. Tests that need an
// element without bytes, or that expect Interrupted, call convert_pages themselves.
Converted convert(const std::vector<std::string>& pages, const std::vector<std::string>& names,
                  const std::vector<std::string>& types, ConversionOptions options = {},
                  const ConversionHooks& hooks = {}) {
  std::vector<PageBytes> spans;
  for (const std::string& p : pages) spans.emplace_back(span_of(p));
  Converted out;
  try {
    out.buffers = convert_pages(spans, names, types, "https://h/api/views/x", hooks, options);
  } catch (const Failure& f) {
    out.failure = f.what();
    out.page = f.page;
    out.column = f.column;
    out.row = f.row;
  }
  return out;
}

// The types below pair with these names by index. The name t stands twice, so columns 4 and 13
// read the same member, once as text and once as row_version; pg is column 10, the number the
// failure tests expect.
const std::vector<std::string> kNames = {"b", "n",  "f",  "l",  "t",  "u",   "p",
                                         "d", "pt", "ln", "pg", "mp", "loc", "t"};
const std::vector<std::string> kTypes = {
    "boolean",  "number",     "fixed_timestamp", "floating_timestamp",
    "text",     "url",        "photo",           "document",
    "point",    "line",       "polygon",         "multipolygon",
    "location", "row_version"};

// Rows that touch every column kind, with what the two parsers could read
// differently: escapes, commas and brackets in texts, big numbers, nesting.
std::string row(int i) {
  const std::string k = std::to_string(i);
  // b is written twice and the last copy wins, so its column is false in each row although the
  // first copy varies. The day is i % 9 + 1 and stays one digit: row 10 gets 2024-01-02. Member x
  // has no column and carries nested brackets that have to be passed over.
  return R"({"b":)" + std::string(i % 3 ? "true" : "null") + R"(,"n":")" + k +
         R"(.5","f":"2024-01-0)" + std::to_string(i % 9 + 1) +
         R"(T10:00:00Z","l":"2024-03-10T02:30:00","t":"caf\u00e9 ,]} \"q\" )" + k +
         R"(","u":{"url":"http://x/)" + k + R"(","description":"d\n"},"p":")" + k +
         R"(","d":{"file_id":"f)" + k +
         R"(","filename":"a b"},"pt":{"type":"Point","coordinates":[-87.5,)" + k +
         R"(]},"ln":{"coordinates":[[1,2],[3e300,-4.25]]},"pg":{"coordinates":[[[0,0],[1,0],[1,1],[0,0]]]},)" +
         R"("mp":{"coordinates":[[[[0,0],[1,1],[0,0]]]]},"loc":{"latitude":"41.5","longitude":-87,)" +
         R"("human_address":"{\"address\":\"1 Main\",\"city\":\"Chicago\"}"},"x":[{"deep":[[[]]]}],"b":false})";
}

// extra goes in unchanged before the closing bracket, so it can add rows, if it starts with a
// comma, or break the page: with a lone comma as extra, the page ends in a trailing comma, which
// JSON forbids.
std::string page_of(int first, int count, const std::string& extra = "") {
  std::string p = "[";
  for (int i = first; i < first + count; ++i) p += (i > first ? ",\n " : "") + row(i);
  return p + extra + "]";
}

// Rows as they come from real pages and worse: members in changing order,
// missing, duplicated (the last one counts) and of every JSON kind, nested
// members duplicated too, members no column reads, and rows that are no
// objects.
std::string varied_page(unsigned seed, int rows) {
  // The lists mix values a column can read with values of the wrong kind or shape. The coordinates
  // 18446744073709551615 and -9223372036854775808 are the ends of the unsigned and signed 64-bit
  // ranges.
  const std::vector<std::pair<std::string, std::vector<std::string>>> members = {
      {"b", {"true", "false", "null", R"("true")", "1"}},
      {"n", {R"("12.5")", R"("nan")", R"("-1e400")", "12", R"(" 1")", "null", R"("-0")"}},
      {"f", {R"("2024-01-01T10:00:00Z")", R"("2024-01-01t10:00:00.25+05:30")", R"("bad")", "5"}},
      {"l", {R"("2024-03-10T02:30:00")", R"("2024-01-01T00:00:00.5")", R"("x")", "[]"}},
      {"t", {R"("a")", R"("")", R"("caf\u00e9\u0000")", "1", "null", R"({"a":1})"}},
      {"u",
       {R"({"url":"x","description":"d"})", R"({"url":"x","url":"y","description":null})",
        R"({"description":1})", R"("s")", "{}"}},
      {"p", {R"("id")", "3", "null"}},
      {"d",
       {R"({"file_id":"f","filename":"n","content_type":"c"})",
        R"({"file_id":"f","file_id":"g","filename":1})", R"({"filename":"x"})", "[]"}},
      {"pt",
       {R"({"coordinates":[1,2]})", R"({"coordinates":[1,2,3]})",
        R"({"coordinates":[18446744073709551615,-9223372036854775808]})",
        R"({"coordinates":[1,"2"]})", R"({"coordinates":[1,2],"coordinates":[3.5,4]})",
        R"({"coordinates":null})", "[1,2]"}},
      {"ln",
       {R"({"coordinates":[[1,2],[3],[4,5],"x",[6,7,8]]})", R"({"coordinates":[]})",
        R"({"coordinates":{}})"}},
      {"pg",
       {R"({"coordinates":[[[0,0],[1],[true,2],"z",[1,2,3]],[]]})", R"({"coordinates":[]})",
        R"({"type":"Polygon"})"}},
      {"mp", {R"({"coordinates":[[[[0,0],[1,1]]],[]]})", R"({"coordinates":[[]]})"}},
      {"loc",
       {R"({"latitude":"41.5","longitude":-87})",
        R"({"latitude":1,"longitude":2,"human_address":{"address":"a","city":"c","zip":5}})",
        R"({"human_address":"{\"state\":\"IL\",\"state\":\"WI\"}"})",
        R"({"human_address":"not json"})", "{}",
        R"({"latitude":"1","latitude":"2","longitude":"3"})",
        R"({"human_address":{"city":"x"},"human_address":"{\"city\":\"y\"}"})"}},
      {"x", {"1", R"({"t":"no"})"}},
  };
  std::mt19937 rng(seed);
  // A permutation of member indices that lives across rows: a shuffle at one row also sets the
  // order of the rows after it, until the next shuffle.
  std::vector<std::size_t> order(members.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::string page = "[";
  for (int r = 0; r < rows; ++r) {
    if (r) page += ",";
    const unsigned change = rng() % 20;
    if (change == 0) {
      page += r % 2 ? "[1]" : "null";
      continue;
    }
    if (change == 1) std::shuffle(order.begin(), order.end(), rng);
    page += "{";
    // Tracks whether a member was written yet, since the first one in the order may be left out
    // and must then leave no comma behind.
    bool first = true;
    for (std::size_t m : order) {
      // Most rows keep the order; some miss a member or repeat one.
      const int copies = rng() % 12 == 0 ? 0 : rng() % 15 == 0 ? 2 : 1;
      // About one member in twelve is left out, and of the rest one in fifteen is written twice.
      // Each copy draws its own value, so a repeated member can hold two different ones and expose
      // a reader that keeps the first.
      for (int c = 0; c < copies; ++c) {
        const auto& [name, values] = members[m];
        page += (first ? "\"" : ",\"") + name + "\":" + values[rng() % values.size()];
        first = false;
      }
    }
    page += "}";
  }
  return page + "]";
}

// Joins a number column's chunks into one list, so that a row index works across chunk borders.
// std::get throws if a chunk holds another kind of buffer.
std::vector<double> numbers_of(const Column& column) {
  std::vector<double> out;
  for (const ColumnBuffer& chunk : column.chunks) {
    const std::vector<double>& v = std::get<NumberBuffer>(chunk).values;
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

// A failed assert leaves this helper but not the calling test. The size check has to come before
// the loop, which indexes both lists by the first one's length.
void expect_same(const Converted& fast, const Converted& exact) {
  ASSERT_EQ(fast.failure, exact.failure);
  EXPECT_EQ(fast.page, exact.page);
  EXPECT_EQ(fast.column, exact.column);
  EXPECT_EQ(fast.row, exact.row);
  ASSERT_EQ(fast.buffers.size(), exact.buffers.size());
  for (std::size_t i = 0; i < fast.buffers.size(); ++i)
    EXPECT_TRUE(same_column(fast.buffers[i], exact.buffers[i])) << "column " << i;
}

// Whatever the run size, and whichever reader answers, the buffers and the
// failures are the exact reader's.
TEST(Conversion, FastPathGivesTheExactReadersBuffers) {
  const std::vector<std::vector<std::string>> cases = {
      {page_of(0, 40)},
      {page_of(0, 7), "[]", " [ ] ", page_of(7, 13)},
      // Pages the exact reader must take over, in part or whole.
      {page_of(0, 10, R"(,{"n":"1","pt":{"coordinates":[-0,1]}})")},
      {page_of(0, 10, R"(,{"pt":{"coordinates":[18446744073709551616,0e400]}})"), page_of(10, 5)},
      {page_of(0, 10, R"(,{"t":"x\u0000y"},-0.0,[1],"s",null)")},
      // Broken pages, the fault in a later run.
      {page_of(0, 10, ",")},
      {page_of(0, 10, ",{\"t\":\"a\tb\"}")},
      {page_of(0, 10, R"(,{"t":"\udc00"})")},
      {page_of(0, 10, R"(,{"n":1e400})")},
      {page_of(0, 10, "] ]")},
      {page_of(0, 10, R"(,{"t":"\x"})")},
      {page_of(0, 5), page_of(5, 5, "\xff")},
      {page_of(0, 10, "," + std::string(127, '[') + std::string(127, ']'))},
      {page_of(0, 10, "," + std::string(126, '[') + std::string(126, ']'))},
      {"[1,2"},
      {""},
      {"{}"},
      {varied_page(1, 400)},
      {varied_page(2, 50), varied_page(3, 300)},
      // Malformed nesting in a later row, with rows of every kind before it.
      {varied_page(4, 100).insert(1, R"({"t":"z"},{"pg":{"coordinates":[[[1,2]],{"a":1}]}},)")},
  };
  for (const auto& pages : cases) {
    const Converted exact = convert(pages, kNames, kTypes, {.exact_only = true});
    for (std::size_t run_bytes : {std::size_t{1}, std::size_t{300}, std::size_t{256} << 10}) {
      SCOPED_TRACE(pages.back().substr(pages.back().size() > 60 ? pages.back().size() - 60 : 0) +
                   " run bytes " + std::to_string(run_bytes));
      expect_same(convert(pages, kNames, kTypes, {.run_bytes = run_bytes}), exact);
    }
  }
  // A few columns read: the members no column reads pass the walk by, a
  // name read by two columns and the last of a duplicated name included.
  const std::vector<std::vector<std::size_t>> picks = {{1}, {13, 4}, {8, 0, 12}};
  for (const std::vector<std::size_t>& pick : picks) {
    std::vector<std::string> names, types;
    for (std::size_t i : pick) names.push_back(kNames[i]), types.push_back(kTypes[i]);
    for (const std::vector<std::string>& pages : {std::vector<std::string>{varied_page(1, 400)},
                                                  {varied_page(2, 50), varied_page(3, 300)}}) {
      const Converted exact = convert(pages, names, types, {.exact_only = true});
      for (std::size_t run_bytes : {std::size_t{300}, std::size_t{256} << 10}) {
        SCOPED_TRACE(names.front() + " run bytes " + std::to_string(run_bytes));
        expect_same(convert(pages, names, types, {.run_bytes = run_bytes}), exact);
      }
    }
  }
  // Every row arrives, in order.
  const Converted all =
      convert({page_of(0, 40), page_of(40, 3)}, kNames, kTypes, {.run_bytes = 500});
  ASSERT_EQ(all.failure, "");
  for (const Column& b : all.buffers) EXPECT_EQ(row_count(b), 43u);
  EXPECT_EQ(numbers_of(all.buffers[1])[42], 42.5);
  // A missing number is R's NA bit for bit; a "nan" text stays the NaN that R
  // shows as NaN.
  for (const bool exact : {false, true}) {
    const Converted nan =
        convert({R"([{"n":"nan"},{"n":"x"},{}])"}, {"n"}, {"number"}, {.exact_only = exact});
    const std::vector<double> v = numbers_of(nan.buffers.at(0));
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v[0]), 0x7FF8000000000000u);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v[1]), 0x7FF00000000007A2u);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v[2]), 0x7FF00000000007A2u);
  }
}

// A call that reads few columns fails on a broken member no column reads
// exactly as one that reads it, and takes what the exact reader accepts:
// every member is checked, whether or not a column reads it.
TEST(Conversion, MembersNoColumnReadsAreCheckedAsRead) {
  const std::string deep = std::string(126, '[') + std::string(126, ']');
  const struct Case {
    std::string members;  // of the last row; "n" is read, "x" no column reads
    std::string fault;    // the failure's fault text; empty where it is read
    double n = 1;         // then the last row's number
  } cases[] = {
      {R"("x":[1,,2])", "expected value"},
      {R"("x":{"a" 1})", "expected `:`"},
      {R"("x":[1 2])", "expected `,` or `]`"},
      {R"("x":{"a":1 "b":2})", "expected `,` or `}`"},
      {R"("x":[1,])", "trailing comma"},
      {R"("x":tru)", "expected value"},
      {R"("x":"\x")", "invalid escape"},
      {R"("x":"\u12")", "invalid escape"},
      {R"("x":"\udc00")", "lone trailing surrogate in hex escape"},
      {R"("x":"\ud800")", "unexpected end of hex escape"},
      {R"("x":"\ud800\u0041")", "lone leading surrogate in hex escape"},
      {"\"x\":\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\"x\":\"\xff\"", "invalid unicode code point"},
      {"\"x\":\"\xc0\xaf\"", "invalid unicode code point"},
      {"\"x\":\"\xed\xa0\x80\"", "invalid unicode code point"},
      {R"("x":01)", "expected `,` or `}`"},
      {R"("x":1.)", "invalid number"},
      {R"("x":1e)", "invalid number"},
      {R"("x":-)", "expected value"},
      {R"("x":1e400)", "number out of range"},
      {R"("x":-1e309)", "number out of range"},
      {"\"x\":1" + std::string(400, '0'), "number out of range"},
      {"\"x\":" + deep, "recursion limit exceeded"},
      {R"("\x":1)", "invalid escape"},
      {"\"x\x01\":1", "control character (\\u0000-\\u001F) found while parsing a string"},
      {R"("x":"\x","x":1)", "invalid escape"},
      // What the exact reader accepts.
      {R"("x":"\ud83d\ude00")", ""},
      {R"("x":0e400)", ""},
      {R"("x":1e-400)", ""},
      {R"("x":18446744073709551616)", ""},
      {R"("x":-0)", ""},
      {"\"x\":" + deep.substr(1, deep.size() - 2), ""},
      {R"("x":{"n":"3"},"n":"2")", "", 2},
  };
  const struct Columns {
    std::vector<std::string> names, types;
  } columns[] = {{{"n"}, {"number"}}, {{"t", "n"}, {"text", "number"}}};
  for (const Case& c : cases) {
    const std::vector<std::string> pages = {page_of(0, 3),
                                            page_of(3, 10, R"(,{"n":"1",)" + c.members + "}")};
    for (const auto& [names, types] : columns) {
      SCOPED_TRACE(c.members.substr(0, 40) + " columns " + std::to_string(names.size()));
      const Converted exact = convert(pages, names, types, {.exact_only = true});
      if (c.fault.empty()) {
        EXPECT_EQ(exact.failure, "");
        if (exact.failure.empty()) {
          EXPECT_EQ(numbers_of(exact.buffers.back()).back(), c.n);
        }
      } else {
        EXPECT_EQ(exact.failure.rfind("Failed to parse JSON: " + c.fault + " at line ", 0), 0u)
            << exact.failure;
        EXPECT_EQ(exact.page, 1u);
      }
      for (std::size_t run_bytes : {std::size_t{1}, std::size_t{300}, std::size_t{256} << 10})
        for (std::size_t threads : {1, 2}) {
          SCOPED_TRACE("run bytes " + std::to_string(run_bytes) + " threads " +
                       std::to_string(threads));
          expect_same(convert(pages, names, types, {.run_bytes = run_bytes, .threads = threads}),
                      exact);
        }
    }
  }
}

TEST(Conversion, FailuresComeInTheirOrder) {
  const std::string good = page_of(0, 3), broken = page_of(0, 3, ",");
  // A broken page comes before an unsupported type, and the time zone is not
  // asked for when a type is unsupported.
  int zones = 0;
  ConversionHooks hooks;
  hooks.time_zone = [&]() -> const tz::TimeZone& {
    ++zones;
    return tz::utc_zone();
  };
  // rfind from position 0 can match only at the start of the text, so comparing its result with 0
  // tests for a prefix.
  EXPECT_EQ(convert({good, broken}, {"a"}, {"Text"}, {}, hooks)
                .failure.rfind("Failed to parse JSON: ", 0),
            0u);
  EXPECT_EQ(convert({good}, {"a"}, {"Text"}, {}, hooks).failure,
            "internal error: entered unreachable code: Unsupported type");
  EXPECT_EQ(zones, 0);
  // Malformed geometry nesting fails only once every page has been read.
  const std::string malformed = R"([{"pg":{"coordinates":[1]}}])";
  // The malformed cell stands in the first page, yet the parse error of the second is the one
  // reported.
  EXPECT_EQ(
      convert({malformed, broken}, {"pg"}, {"polygon"}).failure.rfind("Failed to parse JSON: ", 0),
      0u);
  EXPECT_EQ(
      convert({malformed, good}, {"pg"}, {"polygon"}).failure.rfind("malformed geometry cell", 0),
      0u);
  // The zone is asked for once, with no pages and no columns too.
  EXPECT_EQ(convert({}, {}, {}, {}, hooks).failure, "");
  EXPECT_EQ(zones, 1);
  // An element that is not bytes fails where it stands: after the pages
  // before it, before the pages after it.
  for (const bool first_broken : {true, false}) {
    // With a broken page before the missing element the parse error wins; with a good one the
    // missing element is reported, not the broken page after it. The message counts from one, so
    // index 1 is element 2.
    const std::vector<PageBytes> pages = {span_of(first_broken ? broken : good), std::nullopt,
                                          span_of(broken)};
    try {
      convert_pages(pages, kNames, kTypes, "", {});
      ADD_FAILURE();
    } catch (const Failure& f) {
      if (first_broken)
        EXPECT_EQ(std::string(f.what()).rfind("Failed to parse JSON", 0), 0u);
      else
        EXPECT_STREQ(f.what(),
                     "a required value was absent: element 2 of raw_json is not a raw vector");
    }
  }
}

// A failure says where it happened: the page, and for a malformed cell its
// column and its row within the page, whichever reader and run found it.
TEST(Conversion, FailuresSayWhere) {
  constexpr std::size_t kNo = Failure::kUnknown;
  const std::string malformed = R"({"pg":{"coordinates":[1]}})";
  std::string rows = "[";  // the malformed cell in row 25
  for (int i = 0; i < 30; ++i) rows += (i ? "," : "") + (i == 25 ? malformed : row(i));
  rows += "]";
  const struct Case {
    std::vector<std::string> pages;
    std::size_t page, column, row;
  } cases[] = {
      {{page_of(0, 3), page_of(3, 3, ",")}, 1, kNo, kNo},
      {{page_of(0, 3), rows}, 1, 10, 25},
      {{rows, page_of(0, 3, "] ]")}, 1, kNo, kNo},
      // -0 sends the page to the exact reader.
      {{page_of(0, 3), rows.substr(0, rows.size() - 1) + R"(,{"n":"-0"}])"}, 1, 10, 25},
  };
  for (const Case& c : cases)
    for (std::size_t run_bytes : {std::size_t{1}, std::size_t{900}, std::size_t{256} << 10})
      for (bool exact : {false, true}) {
        const Converted got =
            convert(c.pages, kNames, kTypes, {.run_bytes = run_bytes, .exact_only = exact});
        EXPECT_FALSE(got.failure.empty());
        EXPECT_EQ(got.page, c.page) << got.failure;
        EXPECT_EQ(got.column, c.column) << got.failure;
        EXPECT_EQ(got.row, c.row) << got.failure;
      }
  const std::string good = page_of(0, 3);
  const std::vector<PageBytes> missing = {span_of(good), std::nullopt};
  try {
    convert_pages(missing, kNames, kTypes, "", {});
    ADD_FAILURE();
  } catch (const Failure& f) {
    EXPECT_EQ(f.page, 1u);
  }
}

TEST(Conversion, StopsWhenPolled) {
  const std::string page = page_of(0, 200);
  for (int after : {0, 1, 5, 50}) {
    int polls = 0;
    ConversionHooks hooks;
    hooks.poll = [&] {
      if (polls++ == after) throw Interrupted();
    };
    const std::vector<PageBytes> pages = {span_of(page), span_of(page)};
    EXPECT_THROW(convert_pages(pages, kNames, kTypes, "", hooks, {.run_bytes = 1000}), Interrupted)
        << after;
  }
}

// Any thread count gives one thread's columns and failure. Small runs make
// many tasks, so that workers start even for these small pages; the largest
// run size keeps most of them on the calling thread.
TEST(Conversion, EveryThreadCountGivesOneThreadsResult) {
  const std::string malformed_a = R"({"pg":{"coordinates":[[[1,2]],{"a":1}]}})";
  const std::string malformed_b = R"({"mp":{"coordinates":[1]}})";
  const std::string long_text = R"({"t":")" + std::string(5000, 'x') + R"(","n":"1"})";
  std::vector<std::string> one_row_pages;
  for (int i = 0; i < 12; ++i) one_row_pages.push_back(page_of(i, 1));
  const std::vector<std::vector<std::string>> cases = {
      {page_of(0, 60), page_of(60, 40)},
      {varied_page(5, 300), varied_page(6, 200)},
      one_row_pages,
      {"[]", page_of(0, 20), " [ ] ", "[]", page_of(20, 20), "[]"},
      // Cells larger than a run, and pages the exact reader reads whole: the
      // scan sees -0; the parser refuses a number in a late run.
      {page_of(0, 10, "," + long_text), page_of(10, 20, "," + long_text + "," + long_text)},
      {page_of(0, 30), page_of(30, 30, R"(,{"n":"-0","pt":{"coordinates":[-0,1]}})"),
       page_of(60, 30, R"(,{"pt":{"coordinates":[18446744073709551616,1]}})"), page_of(90, 30)},
      // Faults early and late; of two broken pages the first is reported.
      {page_of(0, 5, ","), page_of(5, 50), page_of(55, 50)},
      {page_of(0, 50), page_of(50, 50), page_of(100, 40, ",")},
      {page_of(0, 30), page_of(30, 30, "] ]"), page_of(60, 30, ","), page_of(90, 30)},
      {page_of(0, 30, R"(,{"t":"\x"})"), page_of(30, 30, ",")},
      // Malformed nesting: the first in row order, whichever run meets it;
      // a broken page anywhere, before or after it, is reported instead.
      {page_of(0, 40), page_of(40, 40, "," + malformed_b), page_of(80, 40, "," + malformed_a)},
      {page_of(0, 40, "," + malformed_a + "," + malformed_b), page_of(40, 40)},
      {page_of(0, 5).insert(1, malformed_b + ","), page_of(5, 40), page_of(45, 40, ",")},
      {page_of(0, 40, "," + malformed_a), page_of(40, 40, R"(,{"x":-0})"),
       page_of(80, 10).insert(1, malformed_b + ",")},
  };
  const auto on_caller = std::this_thread::get_id();
  ConversionHooks hooks;
  bool elsewhere = false;
  hooks.time_zone = [&]() -> const tz::TimeZone& {
    elsewhere |= std::this_thread::get_id() != on_caller;
    return *tz::find_time_zone("America/Chicago");
  };
  hooks.poll = [&] { elsewhere |= std::this_thread::get_id() != on_caller; };
  hooks.progress = [&](const Progress&) { elsewhere |= std::this_thread::get_id() != on_caller; };
  // The chunks told while workers read: in row order, each where the one
  // before ended; where all are kept, exactly the columns' chunks.
  struct Told {
    std::vector<std::size_t> ids, rows;
    std::size_t next_row = 0, total = 0;
    std::optional<std::vector<std::size_t>> kept;
  } told;
  hooks.chunk_read = [&](const ReadChunk& chunk) {
    elsewhere |= std::this_thread::get_id() != on_caller;
    EXPECT_EQ(chunk.first_row, told.next_row);
    if (!told.ids.empty()) {
      EXPECT_GT(chunk.id, told.ids.back());
      EXPECT_EQ(chunk.rows, told.total);
    }
    const std::size_t rows = row_count(chunk.columns.front());
    for (const ColumnBuffer& column : chunk.columns) EXPECT_EQ(row_count(column), rows);
    told.ids.push_back(chunk.id);
    told.rows.push_back(rows);
    told.next_row += rows;
    told.total = chunk.rows;
  };
  hooks.chunks_kept = [&](std::span<const std::size_t> ids) {
    told.kept.emplace(ids.begin(), ids.end());
  };
  std::size_t runs_told = 0;
  auto check_told = [&](const Converted& got, std::size_t threads) {
    if (threads == 1) {
      EXPECT_TRUE(told.ids.empty());
    }
    if (!got.failure.empty()) {
      EXPECT_FALSE(told.kept);
    }
    if (told.kept && *told.kept == told.ids && !told.ids.empty()) {
      ++runs_told;
      EXPECT_EQ(told.next_row, told.total);
      for (const Column& column : got.buffers) {
        if (row_count(column) == 0) continue;
        ASSERT_EQ(column.chunks.size(), told.rows.size());
        for (std::size_t k = 0; k < told.rows.size(); ++k)
          EXPECT_EQ(row_count(column.chunks[k]), told.rows[k]);
      }
    }
    told = Told();
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    for (const std::vector<std::string>& types :
         {kTypes, std::vector<std::string>(kTypes.size() - 1, "text")}) {
      for (std::size_t run_bytes : {std::size_t{1}, std::size_t{700}, std::size_t{256} << 10}) {
        SCOPED_TRACE("case " + std::to_string(c) + " run bytes " + std::to_string(run_bytes) +
                     (types == kTypes ? "" : " texts"));
        const Converted one = convert(cases[c], kNames, types, {.run_bytes = run_bytes}, hooks);
        check_told(one, 1);
        for (std::size_t threads : {2, 3, 8}) {
          SCOPED_TRACE("threads " + std::to_string(threads));
          const Converted got =
              convert(cases[c], kNames, types, {.run_bytes = run_bytes, .threads = threads}, hooks);
          expect_same(got, one);
          check_told(got, threads);
        }
      }
    }
  }
  EXPECT_FALSE(elsewhere) << "a hook ran on a worker";
  EXPECT_GT(runs_told, 0u);
  // The failures that do not come from reading rows, in their order.
  const std::string good = page_of(0, 40), broken = page_of(0, 40, ",");
  for (std::size_t threads : {1, 2, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const ConversionOptions options{.run_bytes = 300, .threads = threads};
    EXPECT_EQ(convert({good, broken, good}, {"a"}, {"Text"}, options)
                  .failure.rfind("Failed to parse JSON: ", 0),
              0u);
    EXPECT_EQ(convert({good, good, good}, {"a"}, {"Text"}, options).failure,
              "internal error: entered unreachable code: Unsupported type");
    for (const bool broken_first : {true, false}) {
      const std::vector<PageBytes> pages = {span_of(good), span_of(broken_first ? broken : good),
                                            std::nullopt, span_of(broken)};
      try {
        convert_pages(pages, kNames, kTypes, "", {}, options);
        ADD_FAILURE();
      } catch (const Failure& f) {
        EXPECT_EQ(f.what(), broken_first ? convert({broken}, kNames, kTypes).failure
                                         : std::string("a required value was absent: element 3 "
                                                       "of raw_json is not a raw vector"));
      }
    }
  }
}

// A fault in the last page, read only once every chunk before it has been
// told: the call fails as on one thread, and keeps no chunk. A hook that
// throws while the workers wait ends the call as an interrupt does.
TEST(Conversion, ChunksToldBeforeALateFault) {
  const std::string malformed = R"({"pg":{"coordinates":[[[0,0]],{"a":1}]}})";
  std::vector<std::string> pages;
  for (int p = 0; p < 4; ++p) pages.push_back(page_of(p * 40, 40));
  const std::vector<std::string> lasts = {
      page_of(160, 40, "," + malformed),
      page_of(160, 40, R"(,{"t":"a\x"})"),  // past the scan, refused by the parser
      page_of(160, 40),
  };
  for (const std::string& last : lasts) {
    std::vector<std::string> all = pages;
    all.push_back(last);
    const Converted one = convert(all, kNames, kTypes, {.run_bytes = 700});
    for (std::size_t threads : {2, 4}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", last page " +
                   last.substr(last.size() - 60));
      std::size_t told = 0;
      bool kept = false;
      ConversionHooks hooks;
      hooks.chunk_read = [&](const ReadChunk&) { ++told; };
      hooks.chunks_kept = [&](std::span<const std::size_t>) { kept = true; };
      hold_last_page_for_tests(1);
      const Converted got =
          convert(all, kNames, kTypes, {.run_bytes = 700, .threads = threads}, hooks);
      expect_same(got, one);
      EXPECT_GT(told, 0u);
      EXPECT_EQ(kept, one.failure.empty());
    }
  }
  std::vector<PageBytes> spans;
  for (const std::string& p : pages) spans.emplace_back(span_of(p));
  for (std::size_t stop_at : {1, 3}) {
    std::size_t told = 0;
    ConversionHooks hooks;
    hooks.chunk_read = [&](const ReadChunk&) {
      if (++told == stop_at) throw Interrupted();
    };
    hold_last_page_for_tests(1);
    EXPECT_THROW(convert_pages(spans, kNames, kTypes, "", hooks, {.run_bytes = 700, .threads = 2}),
                 Interrupted);
    EXPECT_EQ(told, stop_at);
  }
  hold_last_page_for_tests(0);
}

// A hook may free what it copied from a told chunk (here a boolean column's
// values, a number column's and a location's positions): the chunk keeps its
// place in every column, with the rows told, and the other sequences and the
// NA counts are one thread's.
TEST(Conversion, ChunksEmptiedWhenToldKeepTheirPlace) {
  std::vector<std::string> pages;
  for (int p = 0; p < 4; ++p) pages.push_back(page_of(p * 40, 40, R"(,{"n":"x"})"));
  const Converted one = convert(pages, kNames, kTypes, {.run_bytes = 700});
  ASSERT_TRUE(one.failure.empty());
  const std::size_t emptied[] = {0, 1, 12};
  for (std::size_t threads : {2, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::vector<std::size_t> told, rows, kept;
    ConversionHooks hooks;
    hooks.chunk_read = [&](const ReadChunk& chunk) {
      told.push_back(chunk.id);
      rows.push_back(row_count(chunk.columns[0]));
      std::vector<int>().swap(std::get<BooleanBuffer>(chunk.columns[0]).values);
      std::vector<double>().swap(std::get<NumberBuffer>(chunk.columns[1]).values);
      std::vector<std::optional<Position>>().swap(
          std::get<LocationBuffer>(chunk.columns[12]).positions);
    };
    hooks.chunks_kept = [&](std::span<const std::size_t> ids) {
      kept.assign(ids.begin(), ids.end());
    };
    const Converted got =
        convert(pages, kNames, kTypes, {.run_bytes = 700, .threads = threads}, hooks);
    ASSERT_TRUE(got.failure.empty());
    ASSERT_GT(told.size(), 1u);
    EXPECT_EQ(kept, told);
    for (std::size_t i = 0; i < kTypes.size(); ++i) {
      SCOPED_TRACE("column " + std::to_string(i));
      ASSERT_EQ(got.buffers[i].chunks.size(), told.size());
      EXPECT_EQ(na_counts(got.buffers[i]), na_counts(one.buffers[i]));
      if (std::find(std::begin(emptied), std::end(emptied), i) == std::end(emptied)) {
        EXPECT_TRUE(same_column(got.buffers[i], one.buffers[i]));
      }
    }
    // A location's texts stay, the rows told.
    for (std::size_t k = 0; k < told.size(); ++k)
      EXPECT_EQ(row_count(got.buffers[12].chunks[k]), rows[k]);
  }
}

// An interrupt, polled on the calling thread while workers read, ends the
// call as Interrupted once they are joined, however far they have come.
TEST(Conversion, InterruptStopsTheWorkers) {
  std::vector<std::string> pages;
  for (int p = 0; p < 4; ++p) pages.push_back(page_of(p * 3000, 3000));
  std::vector<PageBytes> spans;
  for (const std::string& p : pages) spans.emplace_back(span_of(p));
  for (int after : {0, 1, 3}) {
    int polls = 0;
    ConversionHooks hooks;
    hooks.poll = [&] {
      if (polls++ == after) throw Interrupted();
    };
    bool interrupted = false;
    try {
      convert_pages(spans, kNames, kTypes, "", hooks, {.run_bytes = 4096, .threads = 2});
    } catch (const Interrupted&) {
      interrupted = true;
    }
    // Fast machines may finish before a poll is due; a poll that threw must
    // end the call.
    EXPECT_EQ(interrupted, polls > after) << after;
  }
}

std::string describe(const ReaderStatus& s) {
  return "pages " + std::to_string(s.pages) + ", converted " + std::to_string(s.converted) +
         ", converting " + std::to_string(s.converting) + ", failed " + std::to_string(s.failed) +
         ", dropped " + std::to_string(s.dropped) + ", rows held " + std::to_string(s.rows_held) +
         ", rows taken " + std::to_string(s.rows_taken) + ", bytes waiting " +
         std::to_string(s.bytes_waiting);
}

std::string describe(const std::vector<PageFailure>& failures) {
  std::string out;
  for (const PageFailure& f : failures)
    out += "page " + std::to_string(f.page) + " '" + f.label + "': " + f.reason + " (column " +
           std::to_string(f.column) + ", row " + std::to_string(f.row) + ")\n";
  return out;
}

void expect_columns(const std::vector<Column>& columns, const Converted& expected) {
  ASSERT_EQ(expected.failure, "");
  ASSERT_EQ(columns.size(), expected.buffers.size());
  for (std::size_t i = 0; i < columns.size(); ++i)
    EXPECT_TRUE(same_column(columns[i], expected.buffers[i])) << "column " << i;
}

// The rows an Untaken shares, read as columns (valid while it lives).
std::vector<Column> columns_of(const PageReader::Untaken& untaken) {
  std::vector<Column> out;
  for (const SharedChunks& chunks : untaken.columns) {
    Column column;
    for (const auto& chunk : chunks) column.chunks.push_back(copy_entries(*chunk));
    out.push_back(std::move(column));
  }
  return out;
}

// What every progress report of a reader's wait must hold, whenever it comes.
std::function<void(const Progress&)> checked_progress() {
  return [](const Progress& p) {
    EXPECT_TRUE(p.in_bytes);
    EXPECT_GT(p.rows, 0u);
    EXPECT_LE(p.rows_done, p.rows);
    EXPECT_LT(p.page, p.pages);
  };
}

// Pages as a reader is given them: good ones with, among them, one that is
// not bytes, one that is not JSON and one with a malformed cell.
struct MixedPages {
  std::vector<std::string> good = {page_of(0, 40), varied_page(3, 200), "[]", page_of(40, 300)};
  std::string broken = page_of(0, 5, ",");
  std::string bad_cell = page_of(0, 5, R"(,{"pg":{"coordinates":[1]}})");
  Converted converted = convert(good, kNames, kTypes);
  Converted broken_alone = convert({broken}, kNames, kTypes);
  Converted bad_cell_alone = convert({bad_cell}, kNames, kTypes);

  // Queues the pages as p0..p6, starting the conversion after each; the
  // pages released meanwhile go to `released`.
  void queue_all(PageReader& reader, std::size_t threads,
                 std::vector<std::size_t>& released) const {
    const std::vector<PageBytes> pages = {span_of(good[0]), span_of(broken),  span_of(good[1]),
                                          std::nullopt,     span_of(good[2]), span_of(bad_cell),
                                          span_of(good[3])};
    for (const PageBytes& page : pages) {
      const std::size_t number = reader.status().pages;
      EXPECT_EQ(reader.queue(page, "p" + std::to_string(number), "not bytes"), number);
      reader.start(threads);
      for (std::size_t p : reader.released()) released.push_back(p);
    }
  }
  std::vector<PageFailure> failures() const {
    return {{1, "p1", broken_alone.failure, broken_alone.column, broken_alone.row},
            {3, "p3", "not bytes", Failure::kUnknown, Failure::kUnknown},
            {5, "p5", bad_cell_alone.failure, 10, 5}};
  }
};

std::vector<std::size_t> sorted(std::vector<std::size_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The reader's columns are convert_pages' over the pages that converted, in
// the order added, whatever failed between them; failures stay until
// resolved, and do not keep the good pages' rows from being read.
TEST(PageReader, GivesTheConversionOfItsGoodPages) {
  const MixedPages m;
  ASSERT_EQ(m.converted.failure, "");
  ASSERT_EQ(m.bad_cell_alone.column, 10u);
  ASSERT_EQ(m.bad_cell_alone.row, 5u);
  for (std::size_t threads : {1, 2, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    PageReader reader(kNames, kTypes, "https://h/api/views/x", tz::utc_zone(), "UTC");
    std::vector<std::size_t> released;
    m.queue_all(reader, threads, released);
    reader.wait({}, checked_progress());
    for (std::size_t p : reader.released()) released.push_back(p);
    EXPECT_EQ(sorted(released), (std::vector<std::size_t>{0, 1, 2, 4, 5, 6}));
    EXPECT_EQ(describe(reader.status()),
              describe({.pages = 7, .converted = 4, .failed = 3, .rows_held = 540}));
    for (int ask = 0; ask < 2; ++ask) {
      EXPECT_EQ(describe(reader.failures()), describe(m.failures()));
      expect_columns(reader.columns(), m.converted);
    }
  }
}

// A failed page given again converts in its own place among the pages, or
// stays failed with the new reason; only a failure can be given again.
TEST(PageReader, ReplacedPagesTakeTheFailedPagesPlace) {
  const MixedPages m;
  const std::string fix1 = page_of(100, 7), fix3 = varied_page(4, 30), fix5 = page_of(200, 3);
  const std::vector<std::string>& g = m.good;
  for (std::size_t threads : {1, 2, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    PageReader reader(kNames, kTypes, "https://h/api/views/x", tz::utc_zone(), "UTC");
    std::vector<std::size_t> released;
    m.queue_all(reader, threads, released);
    reader.wait({}, {});

    reader.replace(1, span_of(fix1), "");
    reader.replace(3, std::nullopt, "still not bytes");
    reader.replace(5, span_of(m.broken), "");
    reader.start(threads);
    reader.wait({}, checked_progress());
    EXPECT_EQ(
        describe(reader.failures()),
        describe({{3, "p3", "still not bytes", Failure::kUnknown, Failure::kUnknown},
                  {5, "p5", m.broken_alone.failure, m.broken_alone.column, m.broken_alone.row}}));
    EXPECT_EQ(describe(reader.status()),
              describe({.pages = 7, .converted = 5, .failed = 2, .rows_held = 547}));
    expect_columns(reader.columns(), convert({g[0], fix1, g[1], g[2], g[3]}, kNames, kTypes));

    reader.replace(3, span_of(fix3), "");
    reader.replace(5, span_of(fix5), "");
    reader.start(threads);
    reader.wait({}, checked_progress());
    EXPECT_TRUE(reader.failures().empty());
    EXPECT_EQ(reader.status().converted, 7u);
    expect_columns(reader.columns(),
                   convert({g[0], fix1, g[1], fix3, g[2], fix5, g[3]}, kNames, kTypes));
    // Each time bytes were given, they are released once.
    for (std::size_t p : reader.released()) released.push_back(p);
    EXPECT_EQ(sorted(released), (std::vector<std::size_t>{0, 1, 1, 2, 3, 4, 5, 5, 5, 6}));

    for (std::size_t page : {std::size_t{0}, std::size_t{5}, std::size_t{7}})
      EXPECT_THROW(reader.replace(page, span_of(fix1), ""), UsageError) << page;
    EXPECT_EQ(reader.status().converting, 0u);
  }
}

// Dropped failures are gone for good; the other pages, and those added
// later, keep their rows in page order.
TEST(PageReader, DroppedFailuresLeaveTheOtherRows) {
  const MixedPages m;
  const std::string later = page_of(500, 20);
  for (std::size_t threads : {1, 2, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    PageReader reader(kNames, kTypes, "https://h/api/views/x", tz::utc_zone(), "UTC");
    std::vector<std::size_t> released;
    m.queue_all(reader, threads, released);
    reader.wait({}, {});
    EXPECT_EQ(reader.drop_failed(), (std::vector<std::size_t>{1, 3, 5}));
    EXPECT_TRUE(reader.failures().empty());
    EXPECT_TRUE(reader.drop_failed().empty());
    EXPECT_EQ(reader.dropped(), (std::vector<std::size_t>{1, 3, 5}));
    EXPECT_EQ(describe(reader.status()),
              describe({.pages = 7, .converted = 4, .dropped = 3, .rows_held = 540}));
    expect_columns(reader.columns(), m.converted);
    EXPECT_THROW(reader.replace(1, span_of(later), ""), UsageError);

    EXPECT_EQ(reader.queue(span_of(later), "p7", ""), 7u);
    EXPECT_EQ(reader.queue(span_of(m.broken), "p8", ""), 8u);
    reader.start(threads);
    reader.wait({}, {});
    EXPECT_EQ(
        describe(reader.failures()),
        describe({{8, "p8", m.broken_alone.failure, m.broken_alone.column, m.broken_alone.row}}));
    EXPECT_EQ(reader.drop_failed(), (std::vector<std::size_t>{8}));
    EXPECT_EQ(reader.dropped(), (std::vector<std::size_t>{1, 3, 5, 8}));
    std::vector<std::string> kept = m.good;
    kept.push_back(later);
    expect_columns(reader.columns(), convert(kept, kNames, kTypes));
  }
}

// Untaken rows are shared, not removed: a build that fails after untaken()
// leaves the reader as it was. commit_take removes exactly those rows, not
// those of pages converted since.
TEST(PageReader, RowsAreTakenOnlyOnCommit) {
  const std::vector<std::string> pages = {page_of(0, 40), varied_page(3, 200), page_of(40, 300)};
  const std::string later = page_of(340, 30);
  const Converted expected = convert(pages, kNames, kTypes);
  PageReader reader(kNames, kTypes, "https://h/api/views/x", tz::utc_zone(), "UTC");
  for (const std::string& page : pages) reader.queue(span_of(page), "", "");
  reader.start(2);
  reader.wait({}, {});

  const PageReader::Untaken first = reader.untaken();
  EXPECT_EQ(first.rows, 540u);
  expect_columns(columns_of(first), expected);
  const PageReader::Untaken again = reader.untaken();
  EXPECT_EQ(again.rows, 540u);
  EXPECT_EQ(again.parts, first.parts);
  expect_columns(columns_of(again), expected);
  EXPECT_EQ(describe(reader.status()), describe({.pages = 3, .converted = 3, .rows_held = 540}));

  reader.queue(span_of(later), "", "");
  reader.start(2);
  reader.wait({}, {});
  reader.commit_take(first);
  EXPECT_EQ(describe(reader.status()),
            describe({.pages = 4, .converted = 4, .rows_held = 30, .rows_taken = 540}));
  expect_columns(reader.columns(), convert({later}, kNames, kTypes));
  const PageReader::Untaken rest = reader.untaken();
  EXPECT_EQ(rest.rows, 30u);
  expect_columns(columns_of(rest), convert({later}, kNames, kTypes));
  reader.commit_take(rest);
  reader.commit_take(rest);  // a second commit finds nothing left to take
  EXPECT_EQ(describe(reader.status()), describe({.pages = 4, .converted = 4, .rows_taken = 570}));

  // Nothing held: each column is still there, with no rows.
  const PageReader::Untaken none = reader.untaken();
  EXPECT_EQ(none.rows, 0u);
  ASSERT_EQ(none.columns.size(), kTypes.size());
  for (std::size_t c = 0; c < none.columns.size(); ++c) {
    ASSERT_FALSE(none.columns[c].empty()) << "column " << c;
    for (const auto& chunk : none.columns[c]) EXPECT_EQ(row_count(*chunk), 0u) << "column " << c;
  }
  for (const Column& column : reader.columns()) EXPECT_EQ(row_count(column), 0u);
}

// Six pages of 2000 rows: enough that converting them polls many times.
const std::vector<std::string>& large_pages() {
  static const std::vector<std::string> pages = [] {
    std::vector<std::string> out;
    for (int p = 0; p < 6; ++p) out.push_back(page_of(p * 2000, 2000));
    return out;
  }();
  return pages;
}

// Makes every attempt to start a reader's thread fail while it lives.
struct NoThreadStarts {
  NoThreadStarts() { PageReader::fail_next_thread_starts(1000); }
  ~NoThreadStarts() { PageReader::fail_next_thread_starts(0); }
  NoThreadStarts(const NoThreadStarts&) = delete;
  NoThreadStarts& operator=(const NoThreadStarts&) = delete;
};

// Where no thread can be started, the pages wait for `wait`, which converts
// them itself; interrupted, it leaves every page queued or converted, and
// the next wait gives every row once.
TEST(PageReader, ConvertsInTheWaitWhenNoThreadStarts) {
  const std::vector<std::string>& pages = large_pages();
  const Converted expected = convert(pages, kNames, kTypes);
  ASSERT_EQ(expected.failure, "");
  std::size_t bytes = 0;
  for (const std::string& page : pages) bytes += page.size();
  const std::vector<std::size_t> all = {0, 1, 2, 3, 4, 5};
  const NoThreadStarts no_threads;
  {
    PageReader reader(kNames, kTypes, "https://h/api/views/x", tz::utc_zone(), "UTC");
    for (const std::string& page : pages) reader.queue(span_of(page), "", "");
    reader.start(2);
    EXPECT_EQ(describe(reader.status()),
              describe({.pages = 6, .converting = 6, .bytes_waiting = bytes}));
    EXPECT_TRUE(reader.released().empty());
    EXPECT_THROW(reader.replace(0, span_of(pages[0]), ""), UsageError);
    reader.wait({}, checked_progress());
    EXPECT_EQ(describe(reader.status()),
              describe({.pages = 6, .converted = 6, .rows_held = 12000}));
    EXPECT_EQ(sorted(reader.released()), all);
    expect_columns(reader.columns(), expected);
  }
  // On one thread the conversion polls at fixed points (with more, the
  // waiting thread polls on a timer), so the Nth poll is always reached.
  for (int nth : {1, 3, 20}) {
    SCOPED_TRACE("interrupted at poll " + std::to_string(nth));
    PageReader reader(kNames, kTypes, "https://h/api/views/x", tz::utc_zone(), "UTC");
    for (const std::string& page : pages) reader.queue(span_of(page), "", "");
    reader.start(1);
    int polls = 0;
    const Poll poll = [&] {
      if (++polls == nth) throw Interrupted();
    };
    EXPECT_THROW(reader.wait(poll, checked_progress()), Interrupted);
    const ReaderStatus stopped = reader.status();
    EXPECT_EQ(stopped.converting + stopped.converted, 6u);
    EXPECT_EQ(stopped.failed, 0u);
    EXPECT_EQ(stopped.rows_held, 2000 * stopped.converted);
    std::vector<std::size_t> released = reader.released();
    EXPECT_EQ(released.size(), stopped.converted);

    reader.wait({}, {});
    for (std::size_t p : reader.released()) released.push_back(p);
    EXPECT_EQ(sorted(released), all);
    EXPECT_EQ(describe(reader.status()),
              describe({.pages = 6, .converted = 6, .rows_held = 12000}));
    expect_columns(reader.columns(), expected);
  }
}

// A wait that is interrupted leaves the conversion going; a reader dropped
// while it converts stops and joins its threads.
TEST(PageReader, InterruptedWaitAndEarlyEnd) {
  const std::vector<std::string>& pages = large_pages();
  {
    PageReader reader(kNames, kTypes, "https://h/api/views/x", tz::utc_zone(), "UTC");
    for (const std::string& page : pages) reader.queue(span_of(page), "", "");
    reader.start(2);
    // The pages may all be read before the first poll is due; either way
    // the next wait has every row.
    try {
      reader.wait([] { throw Interrupted(); }, checked_progress());
    } catch (const Interrupted&) {
    }
    reader.wait({}, {});
    EXPECT_EQ(describe(reader.status()),
              describe({.pages = 6, .converted = 6, .rows_held = 12000}));
    EXPECT_TRUE(reader.failures().empty());
    expect_columns(reader.columns(), convert(pages, kNames, kTypes));
  }
  for (int i = 0; i < 5; ++i) {
    PageReader reader(kNames, kTypes, "https://h/api/views/x", tz::utc_zone(), "UTC");
    for (const std::string& page : pages) reader.queue(span_of(page), "", "");
    reader.start(2);
  }
}

TEST(PageScan, FollowsStringsAndEscapes) {
  struct Case {
    std::string page;
    bool outline;
    std::size_t rows;
  } cases[] = {
      {" [ ] ", true, 0},
      {R"([1,"a,]\"",{"b":[1,2]}])", true, 3},
      {"[1,2] x", false, 0},
      {"[1,2}", false, 0},
      {R"(["a\\"],)", false, 0},
      {R"(["abc)", false, 0},
      {R"({"a":1,"b":2})", true, 2},
  };
  for (const Case& c : cases) {
    const json::PageScan scan = json::scan_page(span_of(c.page).data(), c.page.size(), 1, {});
    EXPECT_EQ(scan.outline, c.outline) << c.page;
    if (c.outline) {
      EXPECT_EQ(scan.rows, c.rows) << c.page;
    }
  }
  const std::string zero = R"([{"id":"a-0","x":-0.0},-0 ])", texts = R"([{"id":"a-0","x":-0.0}])";
  EXPECT_TRUE(json::scan_page(span_of(zero).data(), zero.size(), 1, {}).negative_zero);
  EXPECT_FALSE(json::scan_page(span_of(texts).data(), texts.size(), 1, {}).negative_zero);
}

#ifdef VELTADEX_EXPECT_SCAN_KERNEL
TEST(PageScan, RunsTheClassificationTheBuildNames) {
#ifdef VELTADEX_EXPECT_AVX2_WHERE_USABLE
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul");
  EXPECT_STREQ(json::scan_kernel(), avx2 ? "avx2" : VELTADEX_EXPECT_SCAN_KERNEL);
#else
  EXPECT_STREQ(json::scan_kernel(), VELTADEX_EXPECT_SCAN_KERNEL);
#endif
}
#endif

// Strings full of escapes, quotes, brackets and commas, at every offset
// within the scanner's blocks: every cut must fall between two rows.
TEST(PageScan, CutsOnlyBetweenRows) {
  std::mt19937 rng(7);
  const std::string pieces[] = {"\\\\", "\\\"", "\\\\\\\"", ",",   "]",  "}",
                                "{",    "[",    "x",        "\\n", "-0", "\\u00e9"};
  for (int round = 0; round < 200; ++round) {
    std::string page = std::string(rng() % 70, ' ') + "[";
    const int rows = 1 + static_cast<int>(rng() % 12);
    for (int r = 0; r < rows; ++r) {
      if (r) page += ",";
      std::string text;
      for (int k = static_cast<int>(rng() % 40); k > 0; --k)
        text += pieces[rng() % std::size(pieces)];
      page += r % 3 ? "{\"a\":\"" + text + "\",\"b\":[[1],{\"c\":\"" + text + "\"}]}"
                    : "\"" + text + "\"";
    }
    page += "]";
    const json::PageScan scan = json::scan_page(span_of(page).data(), page.size(), 1, {});
    ASSERT_TRUE(scan.outline) << page;
    ASSERT_EQ(scan.rows, static_cast<std::size_t>(rows)) << page;
    ASSERT_EQ(scan.runs.size(), static_cast<std::size_t>(rows)) << page;
    for (const json::Run& c : scan.runs) {
      json::RowSet one;
      const std::string wrapped = "[" + page.substr(c.begin, c.end - c.begin) + "]";
      ASSERT_FALSE(json::read_page_exact(span_of(wrapped).data(), wrapped.size(), one)) << wrapped;
      ASSERT_EQ(one.rows.size(), 1u) << wrapped;
    }
  }
}

TEST(EmptyDocument, FastAnswerIsTheExactReaders) {
  const std::string docs[] = {"null",
                              "[]",
                              " { \n } ",
                              "[null]",
                              R"({"a":1})",
                              "[1,]",
                              R"({"a":1,})",
                              "[1] 2",
                              "",
                              "[18446744073709551616]",
                              R"(["\udc00"])",
                              "[0e400]",
                              R"({"a":1 "b":2})",
                              "[" + std::string(130, '[') + std::string(130, ']') + "]",
                              "\xEF\xBB\xBF[]",
                              "[[],[]]"};
  for (const std::string& doc : docs) {
    const bool exact = json::is_empty_document(span_of(doc).data(), doc.size());
    for (std::size_t run_bytes : {std::size_t{1}, std::size_t{1} << 20})
      EXPECT_EQ(json::document_is_empty(span_of(doc).data(), doc.size(), {}, run_bytes), exact)
          << doc;
  }
  // The run-by-run road polls between runs (the exact reader polls on its own).
  const Poll stop = [] { throw Interrupted(); };
  for (const std::string& doc : {page_of(0, 50), page_of(0, 50, ",")}) {
    EXPECT_THROW(json::document_is_empty(span_of(doc).data(), doc.size(), stop, 1), Interrupted);
  }
}

// Rows whose cells give NA for each reason counted, in a repeating pattern;
// `expected` receives what their counts must be, by column.
const std::vector<std::string> kNaNames = {"n", "f", "g", "t", "b"};
const std::vector<std::string> kNaTypes = {"number", "fixed_timestamp", "floating_timestamp",
                                           "text", "boolean"};
std::string na_page(int first, int count, std::vector<NaCounts>& expected,
                    const std::string& extra = "") {
  expected.resize(kNaNames.size());
  std::string p = "[";
  for (int i = first; i < first + count; ++i) {
    std::string n, f, g, t;
    switch (i % 5) {
      case 0:
        n = "12", ++expected[0].not_text;
        break;  // a JSON number
      case 1:
        n = R"("1,5")", ++expected[0].unparsed;
        break;
      case 2:
        n = "null";
        break;  // missing, not counted
      default:
        n = R"(")" + std::to_string(i) + R"(.5")";
    }
    switch (i % 4) {
      case 0:
        f = R"("2024-01-01 10:00")", ++expected[1].unparsed;
        break;
      case 1:
        f = "1705314600", ++expected[1].not_text;
        break;
      default:
        f = R"("2024-01-01T10:00:00Z")";
    }
    // In America/Chicago: the spring gap, the autumn repeat, no such date.
    switch (i % 7) {
      case 0:
        g = R"("2024-03-10T02:30:00")", ++expected[2].gap;
        break;
      case 1:
        g = R"("2024-11-03T01:30:00.000")", ++expected[2].overlap;
        break;
      case 2:
        g = R"("2024-02-30T00:00:00")", ++expected[2].unparsed;
        break;
      case 3:
        g = "true", ++expected[2].not_text;
        break;
      default:
        g = R"("2024-07-01T12:00:00")";
    }
    switch (i % 3) {
      case 0:
        t = R"({"a":1})", ++expected[3].not_text;
        break;
      default:
        t = R"("x)" + std::to_string(i) + R"(")";
    }
    p += (i > first ? ",\n" : "") + std::string(R"({"n":)") + n + R"(,"f":)" + f + R"(,"g":)" + g +
         R"(,"t":)" + t + R"(,"b":"true"})";
  }
  return p + extra + "]";
}

std::vector<NaCounts> na_of(const std::vector<Column>& columns) {
  std::vector<NaCounts> out;
  for (const Column& column : columns) out.push_back(na_counts(column));
  return out;
}

std::string describe(const std::vector<NaCounts>& counts) {
  std::string out;
  for (const NaCounts& c : counts)
    out += "{" + std::to_string(c.not_text) + " " + std::to_string(c.unparsed) + " " +
           std::to_string(c.gap) + " " + std::to_string(c.overlap) + "}";
  return out;
}

std::vector<NaCounts> sum(const std::vector<std::vector<NaCounts>>& parts) {
  std::vector<NaCounts> out(kNaNames.size());
  for (const auto& part : parts)
    for (std::size_t i = 0; i < part.size(); ++i) out[i] += part[i];
  return out;
}

// The reasons for NA are counted per column while the cells are read: the
// same on either road, at every thread count, however the rows are cut into
// runs, and nothing for the kinds that count nothing (booleans).
TEST(NaCounts, EachReasonCountedAlikeEverywhere) {
  std::vector<NaCounts> a, b, c;
  // The last page holds -0, which the exact reader reads whole.
  const std::vector<std::string> pages = {na_page(0, 400, a), na_page(400, 301, b),
                                          na_page(701, 250, c, R"(,{"x":-0})")};
  const std::vector<NaCounts> expected = sum({a, b, c});
  EXPECT_TRUE(expected[2].gap > 0 && expected[2].overlap > 0 && expected[0].not_text > 0);
  ConversionHooks hooks;
  hooks.time_zone = []() -> const tz::TimeZone& { return *tz::find_time_zone("America/Chicago"); };
  for (bool exact : {false, true})
    for (std::size_t run_bytes : {std::size_t{1}, std::size_t{900}, std::size_t{256} << 10})
      for (std::size_t threads : {1, 2, 3, 8}) {
        SCOPED_TRACE("run bytes " + std::to_string(run_bytes) + " threads " +
                     std::to_string(threads) + (exact ? " exact" : ""));
        const Converted got =
            convert(pages, kNaNames, kNaTypes,
                    {.run_bytes = run_bytes, .exact_only = exact, .threads = threads}, hooks);
        ASSERT_EQ(got.failure, "");
        EXPECT_EQ(describe(na_of(got.buffers)), describe(expected));
      }
  // In UTC no time is skipped or repeated: those readings have values.
  std::vector<NaCounts> utc = expected;
  utc[2].gap = utc[2].overlap = 0;
  EXPECT_EQ(describe(na_of(convert(pages, kNaNames, kNaTypes).buffers)), describe(utc));
}

// A reader's counts are those of the pages whose rows it holds: summed over
// its batches, without the pages dropped, with the pages given again, and
// with only the rows not yet taken.
TEST(NaCounts, FollowTheReadersRows) {
  std::vector<NaCounts> a, b, c, d, ignored;
  const std::string pa = na_page(0, 300, a), pb = na_page(300, 200, b), pc = na_page(500, 90, c),
                    pd = na_page(590, 40, d);
  // A page that fails, with NA cells before its fault.
  const std::string broken = na_page(0, 50, ignored, ",");
  const auto& chicago = *tz::find_time_zone("America/Chicago");
  auto untaken_na = [](const PageReader& reader) {
    std::vector<NaCounts> out;
    for (const SharedChunks& chunks : reader.untaken().columns) {
      NaCounts n;
      for (const auto& chunk : chunks) n += na_counts(*chunk);
      out.push_back(n);
    }
    return out;
  };
  for (std::size_t threads : {1, 2, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    PageReader reader(kNaNames, kNaTypes, "", chicago, "America/Chicago");
    // Two batches: pa and the broken page together, then pb alone.
    reader.queue(span_of(pa), "", "");
    reader.queue(span_of(broken), "", "");
    reader.start(threads);
    reader.wait({}, {});
    reader.queue(span_of(pb), "", "");
    reader.start(threads);
    reader.wait({}, {});
    EXPECT_EQ(describe(na_of(reader.columns())), describe(sum({a, b})));

    reader.replace(1, span_of(pc), "");
    reader.start(threads);
    reader.wait({}, {});
    EXPECT_EQ(describe(na_of(reader.columns())), describe(sum({a, c, b})));
    EXPECT_EQ(describe(untaken_na(reader)), describe(sum({a, c, b})));

    reader.commit_take(reader.untaken());
    reader.queue(span_of(broken), "", "");
    reader.queue(span_of(pd), "", "");
    reader.start(threads);
    reader.wait({}, {});
    reader.drop_failed();
    EXPECT_EQ(describe(na_of(reader.columns())), describe(d));
    EXPECT_EQ(describe(untaken_na(reader)), describe(d));
  }
}

// A type the library does not read fails the call, unless the caller asks
// for it as text: strings kept, booleans as "true" or "false", other values
// missing and counted.
TEST(UnknownTypes, FailOrReadAsText) {
  const std::string page =
      R"([{"c":true,"d":"2024-01-01"},{"c":false,"d":7},{"d":null},{"c":"x","d":[1]}])";
  EXPECT_EQ(convert({page}, {"c", "d"}, {"checkbox", "calendar_date"}).failure,
            "internal error: entered unreachable code: Unsupported type");
  for (bool exact : {false, true}) {
    const Converted got = convert({page}, {"c", "d"}, {"checkbox", "calendar_date"},
                                  {.exact_only = exact, .unknown_as_text = true});
    ASSERT_EQ(got.failure, "");
    std::vector<std::string> texts[2];
    for (std::size_t i = 0; i < 2; ++i)
      for (const TextRef& t : std::get<TextBuffer>(got.buffers[i].chunks.front()).values)
        texts[i].push_back(t.present() ? std::string(t.view()) : "NA");
    EXPECT_EQ(texts[0], (std::vector<std::string>{"true", "false", "NA", "x"}));
    EXPECT_EQ(texts[1], (std::vector<std::string>{"2024-01-01", "NA", "NA", "NA"}));
    EXPECT_EQ(describe(na_of(got.buffers)), "{0 0 0 0}{2 0 0 0}");
  }
  // A text column keeps its booleans missing.
  EXPECT_EQ(describe(na_of(convert({page}, {"c"}, {"text"}).buffers)), "{2 0 0 0}");
}

}  // namespace
}  // namespace veltadex

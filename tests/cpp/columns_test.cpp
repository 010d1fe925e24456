/*
 * Checks the readers of single cells, and the lookup that finds those cells in a row, against
 * known answers. Decimal texts, file links and type names are compared with literals, while the
 * column lookup is compared with lookup_cell on a large generated page. JSON input passes through
 * rows_of, which parses a page into a RowSet, and the tests then hand pointers to its rows to the
 * readers. An absent optional is the answer for a text or cell that is refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "lib/columns.h"
#include "lib/json/reader.h"
#include "parse/link_cells.h"
#include "parse/scalar_cells.h"

namespace veltadex {
namespace {

// A returned error marks a page that did not parse. The check is not fatal, so the caller still
// gets the rows, and the message shows the page.
json::RowSet rows_of(const std::string& page) {
  json::RowSet rows;
  auto error = json::read_page(reinterpret_cast<const std::uint8_t*>(page.data()), page.size(), rows);
  EXPECT_FALSE(error.has_value()) << page;
  return rows;
}

TEST(ParseDecimal, AcceptsTheGrammarAndRoundsToNearest) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"12.5", 12.5}, {"-3", -3}, {"1e3", 1000}, {".5", 0.5}, {"5.", 5}, {"+7", 7}, {"1E+2", 100},
      {"0.1", 0.1}, {"007", 7}, {"1e400", INFINITY}, {"-1e400", -INFINITY},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      // Halfway between two doubles: ties go to the even significand.
      {"9007199254740993", 9007199254740992.0}, {"9007199254740995", 9007199254740996.0},
      {"inf", INFINITY}, {"-Infinity", -INFINITY}, {"+INF", INFINITY},
  };
  for (const Case& c : cases) {
    std::optional<double> got = parse_decimal(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.value) << c.text;
  }
  // Zero and minus zero compare equal, so the sign bit has to show that the minus survived, also
  // where -1e-400 is too small for a double.
  EXPECT_TRUE(std::signbit(*parse_decimal("-0")));
  EXPECT_TRUE(std::signbit(*parse_decimal("-1e-400")));
  EXPECT_TRUE(std::isnan(*parse_decimal("NaN")));
  EXPECT_TRUE(std::isnan(*parse_decimal("-nan")));
}

TEST(ParseDecimal, RejectsEverythingElse) {
  for (const char* text : {"", "+", "-", ".", " 12", "12 ", "1,000", "0x1A", "e5", "1e", "1e+", "NA", "1_0", "1d",
                           "1f", "1.2.3", "++1", "--1", "infinit", "nan(1)", "١٢", "1e5.0", "\t1"})
    EXPECT_FALSE(parse_decimal(text).has_value()) << text;
}

TEST(LinkCells, FormLinksVerbatim) {
  json::RowSet rows = rows_of(
      R"([{"file_id":"f","filename":" a&b","content_type":"x/y"}, {"file_id":"f"}, {"file_id":1}, "p", {}])");
  json::Arena arena;
  const auto& r = rows.rows;
  // The name goes in unescaped: its space and ampersand land in the query as they are.
  EXPECT_EQ(*read_document_cell(&r[0], "u", arena), "u/files/f?filename= a&b&content_type=x/y");
  EXPECT_EQ(*read_document_cell(&r[1], "u/", arena), "u//files/f?filename=&content_type=");
  EXPECT_FALSE(read_document_cell(&r[2], "u", arena));
  EXPECT_FALSE(read_document_cell(&r[3], "u", arena));
  EXPECT_EQ(*read_photo_cell(&r[3], "", arena), "/files/p");
  EXPECT_FALSE(read_photo_cell(&r[4], "", arena));
  EXPECT_FALSE(read_photo_cell(nullptr, "", arena));
}

// The finder's guesses must never change what an exact lookup would find.
TEST(CellFinder, AgreesWithExactLookupOnShuffledDuplicatedAndMissingMembers) {
  std::mt19937 rng(42);
  const std::vector<std::string> columns = {"a", "b", "c", "d", "a", "e", "long_name", ""};
  const std::vector<std::string> members = {"a", "b", "c", "d", "e", "long_name", "", "x", "y", "A", "long_nam"};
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
    if (change == 2) order.insert(order.begin() + rng() % order.size(), members[rng() % members.size()]);
    if (change == 3) order.push_back(order[rng() % order.size()]);
    page += "{";
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i) page += ",";
      // Row 7's third member gets 702, so the members of one row hold different values even under
      // the same name.
      page += "\"" + order[i] + "\":" + std::to_string(row * 100 + static_cast<int>(i));
    }
    page += "}";
  }
  page += "]";
  json::RowSet rows = rows_of(page);
  // One finder serves the whole page, so whatever it keeps from one row meets later rows of
  // another shape.
  CellFinder finder(columns);
  for (const json::Value& row : rows.rows) {
    const auto& cells = finder.find(row);
    for (std::size_t i = 0; i < columns.size(); ++i) ASSERT_EQ(cells[i], lookup_cell(row, columns[i]));
  }
}

TEST(FieldTypes, MatchExactly) {
  EXPECT_EQ(parse_field_type("multipolygon"), FieldType::MultiPolygon);
  EXPECT_EQ(parse_field_type("row_version"), FieldType::RowVersion);
  for (const char* name : {"Text", "text ", "", "POINT", "integer"}) EXPECT_FALSE(parse_field_type(name)) << name;
}

}  // namespace
}  // namespace veltadex

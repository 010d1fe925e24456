// Reading geometry cells into coordinate values.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/failure.h"
#include "json/reader.h"
#include "parse/geometry.h"

namespace veltadex {
namespace {

// Cells written as JSON text and read as the one element of a page by the
// project's own reader. Each cell keeps its page text and rows alive for the
// length of the test, since values may point into either.
class Cells {
 public:
  // Wraps the text in brackets because the reader takes an array: 5 is read as [5], and row 0 is
  // returned. The pointer leads into pages_, so a Cells must outlive the values it hands out.
  const json::Value* operator()(std::string_view text) {
    auto& page = pages_.emplace_back(std::make_unique<Page>());
    page->text = "[" + std::string(text) + "]";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(page->text.data());
    if (auto error = json::read_page_exact(bytes, page->text.size(), page->rows))
      throw std::runtime_error("fixture is not JSON: " + error->to_string());
    // Inside the added brackets 1,2 is valid but gives two rows, and empty text gives none, so
    // rows[0] would be the wrong value or no value.
    if (page->rows.rows.size() != 1) throw std::runtime_error("fixture is not one value");
    return &page->rows.rows[0];
  }

 private:
  // Members are destroyed in reverse order, so rows goes before the text it may point into.
  struct Page {
    std::string text;
    json::RowSet rows;
  };
  // Each page sits behind its own pointer: when the vector grows, pointers move and pages do not,
  // so values from earlier calls keep their addresses.
  std::vector<std::unique_ptr<Page>> pages_;
};

// NaN is unequal to itself, so == could not recognise this value. Comparing bits also leaves out a
// NaN with another sign or payload.
bool is_missing(double d) { return std::bit_cast<std::uint64_t>(d) == 0x7FF8000000000000; }

// Positions compared bit for bit, so that the missing coordinate is told
// apart from any other NaN.
std::string show(const Path& path) {
  std::string out;
  for (const Position& p : path) {
    auto one = [](double d) {
      char buf[32];
      // Seventeen significant digits tell any two finite doubles apart, so equal text means equal
      // numbers. The longest result, such as -1.7976931348623157e+308, has 24 characters and fits
      // the buffer.
      std::snprintf(buf, sizeof buf, "%.17g", d);
      return is_missing(d) ? std::string("NaN") : std::string(buf);
    };
    out += "(" + one(p.x) + "," + one(p.y) + ")";
  }
  return out;
}

// The brackets keep path boundaries visible: a list holding one empty path shows as [], an empty
// list as nothing.
std::string show(const PathList& paths) {
  std::string out;
  for (const Path& p : paths) out += "[" + show(p) + "]";
  return out;
}

std::string show(const PolygonList& polygons) {
  std::string out;
  for (const PathList& p : polygons) out += "{" + show(p) + "}";
  return out;
}

Path path(std::initializer_list<Position> ps) { return Path(ps); }

// A null pointer gives null, as does a cell that is not an object or lacks the member. Names match
// by case, so Coordinates is not found.
TEST(GeometryCells, CoordinatesMemberOnlyOfObjects) {
  Cells cell;
  EXPECT_EQ(coordinates_member(nullptr), nullptr);
  for (const char* text :
       {"null", "\"POINT (1 2)\"", "5", "true", "[1,2]", "{}", R"({"Coordinates":[1,2]})"})
    EXPECT_EQ(coordinates_member(cell(text)), nullptr) << text;
  const json::Value* c = coordinates_member(cell(R"({"type":"Point","coordinates":[1,2]})"));
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->is_array());
}

// Integers beyond 53 bits round to the nearest double, ties to even: 18446744073709551615 becomes
// 2^64, and 9007199254740993, which is 2^53 + 1, becomes 2^53.
TEST(GeometryCells, JsonCoordinateTakesNumbersOnly) {
  Cells cell;
  EXPECT_EQ(json_coordinate(*cell("18446744073709551615")), 18446744073709551616.0);
  EXPECT_EQ(json_coordinate(*cell("-3")), -3.0);
  EXPECT_EQ(json_coordinate(*cell("2.5e-1")), 0.25);
  EXPECT_EQ(json_coordinate(*cell("9007199254740993")), 9007199254740992.0);
  for (const char* text : {R"("1")", "null", "true", "[1]", R"({"a":1})"})
    EXPECT_FALSE(json_coordinate(*cell(text))) << text;
}

// The type member has no say: a Polygon whose coordinates are [1,2] still reads as a point. A
// third number makes the cell no point, where a path list would just drop it.
TEST(GeometryCells, PointNeedsExactlyTwoNumbers) {
  Cells cell;
  struct Case {
    const char* cell;
    std::optional<Position> want;
  } cases[] = {
      {R"({"coordinates":[-87.62,41.88]})", Position{-87.62, 41.88}},
      {R"({"type":"Polygon","coordinates":[1,2]})", Position{1, 2}},
      {R"({"coordinates":[18446744073709551615,-3]})", Position{18446744073709551616.0, -3}},
      {R"({"coordinates":[1,2,3]})", std::nullopt},
      {R"({"coordinates":[1]})", std::nullopt},
      {R"({"coordinates":[]})", std::nullopt},
      {R"({"coordinates":["1","2"]})", std::nullopt},
      {R"({"coordinates":[1,null]})", std::nullopt},
      {R"({"coordinates":[[1,2]]})", std::nullopt},
      {R"({"coordinates":{"x":1,"y":2}})", std::nullopt},
      {R"({"coordinates":"1 2"})", std::nullopt},
      {R"({"type":"Point"})", std::nullopt},
      {"null", std::nullopt},
      {"\"POINT (1 2)\"", std::nullopt},
      {"[1,2]", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = read_point_coords(cell(c.cell));
    // Ends the test on a mismatch, because want is dereferenced below whenever got has a value.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.cell;
    if (got) {
      EXPECT_EQ(got->x, c.want->x) << c.cell;
      EXPECT_EQ(got->y, c.want->y) << c.cell;
    }
  }
  EXPECT_FALSE(read_point_coords(nullptr));
}

// Unfit elements are dropped without failing the cell: the first case loses [3], [4,5,6], "a" and
// [7,"b"], leaving (1,2) and (9,10). An array with no fit pair gives an empty path, while
// coordinates that are not an array give no value.
TEST(GeometryCells, PathKeepsOnlyPairsOfNumbers) {
  Cells cell;
  struct Case {
    const char* cell;
    std::optional<Path> want;
  } cases[] = {
      {R"({"coordinates":[[1,2],[3],[4,5,6],"a",[7,"b"],[9,10]]})", path({{1, 2}, {9, 10}})},
      {R"({"coordinates":[[0.5,-1],[2e3,3]]})", path({{0.5, -1}, {2000, 3}})},
      {R"({"coordinates":[]})", Path{}},
      {R"({"coordinates":[[1]]})", Path{}},
      {R"({"coordinates":[1,2]})", Path{}},
      {R"({"coordinates":{"a":[1,2]}})", std::nullopt},
      {R"({"coordinates":null})", std::nullopt},
      {"null", std::nullopt},
      {"\"LINESTRING (1 2, 3 4)\"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = read_path_coords(cell(c.cell));
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.cell;
    if (got) {
      EXPECT_EQ(show(*got), show(*c.want)) << c.cell;
    }
  }
  EXPECT_FALSE(read_path_coords(nullptr));
}

// Positions stay in place with gaps filled: [1] becomes (1,NaN), "a" becomes (NaN,NaN), and
// [2,3,4] loses its third number. In [[0,0],[1,1]], one level too shallow, each number is taken
// for a position, giving two paths of two missing positions.
TEST(GeometryCells, PathListKeepsEveryPositionWithNaNForTheMissing) {
  Cells cell;
  const double nan = missing_coordinate();
  EXPECT_TRUE(is_missing(nan));
  struct Case {
    const char* cell;
    std::optional<PathList> want;
  } cases[] = {
      {R"({"coordinates":[[[0,0],[1],"a",[2,3,4]]]})",
       PathList{path({{0, 0}, {1, nan}, {nan, nan}, {2, 3}})}},
      {R"({"coordinates":[[[null,1],["2",true],[],{"x":1}]]})",
       PathList{path({{nan, 1}, {nan, nan}, {nan, nan}, {nan, nan}})}},
      {R"({"coordinates":[[0,0],[1,1]]})",
       PathList{path({{nan, nan}, {nan, nan}}), path({{nan, nan}, {nan, nan}})}},
      {R"({"coordinates":[[[1,2],[3,4]],[]]})", PathList{path({{1, 2}, {3, 4}}), Path{}}},
      {R"({"coordinates":[]})", PathList{}},
      {R"({"coordinates":5})", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = read_path_list_coords(cell(c.cell));
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.cell;
    if (got) {
      // Comparing the numbers themselves would fail wherever NaN is expected, since NaN differs
      // from itself; their text does not.
      EXPECT_EQ(show(*got), show(*c.want)) << c.cell;
    }
  }
}

// One level deeper, [[[0,0]]] is one polygon with one ring, whose two numbers each become a
// missing position. [[]] is one polygon without rings, [] no polygon at all.
TEST(GeometryCells, PolygonListReadsRingsLikePathLists) {
  Cells cell;
  const double nan = missing_coordinate();
  struct Case {
    const char* cell;
    std::optional<PolygonList> want;
  } cases[] = {
      {R"({"coordinates":[[[[0,0],[1,0],[1,1],[0,0]]],[[[5,5],[6]],[]]]})",
       PolygonList{PathList{path({{0, 0}, {1, 0}, {1, 1}, {0, 0}})},
                   PathList{path({{5, 5}, {6, nan}}), Path{}}}},
      {R"({"coordinates":[[[0,0]]]})", PolygonList{PathList{path({{nan, nan}, {nan, nan}})}}},
      {R"({"coordinates":[[]]})", PolygonList{PathList{}}},
      {R"({"coordinates":[]})", PolygonList{}},
      {R"({"coordinates":"MULTIPOLYGON EMPTY"})", std::nullopt},
      {R"({"type":"MultiPolygon"})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = read_polygon_list_coords(cell(c.cell));
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.cell;
    if (got) {
      EXPECT_EQ(show(*got), show(*c.want)) << c.cell;
    }
  }
  EXPECT_FALSE(read_polygon_list_coords(nullptr));
}

// A wrong type is forgiven at the position level, but a path, polygon or ring that is not an array
// throws, with places counted from 1. The same cell can pass one reader and fail the other:
// [[0,0]] is one path of missing positions, but read as polygons its first ring is the number 0.
TEST(GeometryCells, NestingThatIsNotAnArrayFails) {
  Cells cell;
  struct Case {
    const char* cell;
    bool multipolygon;
    const char* message;
  } cases[] = {
      {R"({"coordinates":[0,0]})", false, "element 1 of \"coordinates\" is a number"},
      {R"({"coordinates":[[[1,2],[3,4]],5]})", false, "element 2 of \"coordinates\" is a number"},
      {R"({"coordinates":[[[1,2]],null]})", false, "element 2 of \"coordinates\" is null"},
      {R"({"coordinates":[[0,0]]})", true, "ring 1 of polygon 1 of \"coordinates\" is a number"},
      {R"({"coordinates":[[[[1,2]]],"x"]})", true, "polygon 2 of \"coordinates\" is a string"},
      {R"({"coordinates":[[[[1,2]],{}]]})", true,
       "ring 2 of polygon 1 of \"coordinates\" is an object"},
  };
  for (const Case& c : cases) {
    try {
      if (c.multipolygon)
        read_polygon_list_coords(cell(c.cell));
      else
        read_path_list_coords(cell(c.cell));
      ADD_FAILURE() << "no failure for " << c.cell;
    } catch (const Failure& f) {
      EXPECT_NE(std::string(f.what()).find(c.message), std::string::npos) << f.what();
    }
  }
}

// Each axis is tracked by itself: (NaN,5), (1,NaN) and (2,7) span 1 to 2 in x and 5 to 7 in y. An
// infinity counts as a value, so a lone inf is both ends of its axis.
TEST(GeometryCells, BoundingBoxSpansWhatIsNotNaN) {
  const double nan = missing_coordinate();
  const double inf = std::numeric_limits<double>::infinity();
  const double quiet = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    Path positions;
    bool has_x, has_y;
    double xmin, ymin, xmax, ymax;  // read only where the axis has extent
  } cases[] = {
      {"none", {}, false, false, 0, 0, 0, 0},
      {"all missing", path({{nan, nan}, {quiet, nan}}), false, false, 0, 0, 0, 0},
      {"one position", path({{3, -4}}), true, true, 3, -4, 3, -4},
      {"NaN skipped per axis", path({{nan, 5}, {1, nan}, {2, 7}}), true, true, 1, 5, 2, 7},
      {"only x", path({{1, nan}, {-1, nan}}), true, false, -1, 0, 1, 0},
      {"infinities count", path({{-inf, 0}, {inf, inf}, {2, 1}}), true, true, -inf, 0, inf, inf},
      {"one infinity alone", path({{inf, -inf}}), true, true, inf, -inf, inf, -inf},
  };
  for (const Case& c : cases) {
    BoundingBox box;
    for (const Position& p : c.positions) box.add(p);
    ASSERT_EQ(box.has_x(), c.has_x) << c.what;
    ASSERT_EQ(box.has_y(), c.has_y) << c.what;
    if (c.has_x) {
      EXPECT_EQ(box.xmin, c.xmin) << c.what;
      EXPECT_EQ(box.xmax, c.xmax) << c.what;
    }
    if (c.has_y) {
      EXPECT_EQ(box.ymin, c.ymin) << c.what;
      EXPECT_EQ(box.ymax, c.ymax) << c.what;
    }
  }
}

}  // namespace
}  // namespace veltadex

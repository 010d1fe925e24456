// Reading geometry cells into coordinate values.
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/failure.h"
#include "lib/json/arena.h"
#include "parse/geometry.h"

namespace veltadex {
namespace {

// Just enough JSON (no escapes, no whitespace handling beyond blanks) to
// write cells as text; the number kinds follow the value model.
class Cells {
 public:
  const json::Value* operator()(std::string_view text) {
    pos_ = 0;
    text_ = text;
    auto* v = arena_.allocate<json::Value>(1);
    new (v) json::Value(parse());
    return v;
  }

 private:
  char peek() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    return text_[pos_];
  }
  json::Value parse() {
    json::Value v;
    char c = peek();
    if (c == '[' || c == '{') {
      ++pos_;
      const char close = c == '[' ? ']' : '}';
      std::vector<json::Member> items;
      while (peek() != close) {
        json::Member m;
        if (close == '}') {
          json::Value name = parse();
          m.name_data = name.str;
          m.name_size = name.size;
          peek();
          ++pos_;  // ':'
        }
        m.value = parse();
        items.push_back(m);
        if (peek() == ',') ++pos_;
      }
      ++pos_;
      v.kind = close == ']' ? json::Kind::Array : json::Kind::Object;
      v.size = static_cast<std::uint32_t>(items.size());
      if (close == ']') {
        auto* out = arena_.allocate<json::Value>(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) new (out + i) json::Value(items[i].value);
        v.items = out;
      } else {
        auto* out = arena_.allocate<json::Member>(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) new (out + i) json::Member(items[i]);
        v.members = out;
      }
    } else if (c == '"') {
      std::size_t end = text_.find('"', pos_ + 1);
      std::string_view s = arena_.copy(text_.substr(pos_ + 1, end - pos_ - 1));
      v.kind = json::Kind::String;
      v.str = s.data();
      v.size = static_cast<std::uint32_t>(s.size());
      pos_ = end + 1;
    } else if (std::isalpha(static_cast<unsigned char>(c))) {
      std::size_t end = pos_;
      while (end < text_.size() && std::isalpha(static_cast<unsigned char>(text_[end]))) ++end;
      std::string_view word = text_.substr(pos_, end - pos_);
      pos_ = end;
      if (word != "null") {
        v.kind = json::Kind::Bool;
        v.boolean = word == "true";
      }
    } else {
      std::size_t end = pos_;
      while (end < text_.size() &&
             std::string_view("+-.eE0123456789").find(text_[end]) != std::string_view::npos)
        ++end;
      std::string number(text_.substr(pos_, end - pos_));
      pos_ = end;
      if (number.find_first_of(".eE") != std::string::npos) {
        v.kind = json::Kind::Double;
        v.real = std::strtod(number.c_str(), nullptr);
      } else if (number[0] == '-') {
        v.kind = json::Kind::Int;
        v.sint = std::strtoll(number.c_str(), nullptr, 10);
      } else {
        v.kind = json::Kind::Uint;
        v.uint = std::strtoull(number.c_str(), nullptr, 10);
      }
    }
    return v;
  }

  json::Arena arena_;
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool is_missing(double d) { return std::bit_cast<std::uint64_t>(d) == 0x7FF8000000000000; }

// Positions compared bit for bit, so that the missing coordinate is told
// apart from any other NaN.
std::string show(const Path& path) {
  std::string out;
  for (const Position& p : path) {
    auto one = [](double d) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.17g", d);
      return is_missing(d) ? std::string("NaN") : std::string(buf);
    };
    out += "(" + one(p.x) + "," + one(p.y) + ")";
  }
  return out;
}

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

TEST(GeometryCells, JsonCoordinateTakesNumbersOnly) {
  Cells cell;
  EXPECT_EQ(json_coordinate(*cell("18446744073709551615")), 18446744073709551616.0);
  EXPECT_EQ(json_coordinate(*cell("-3")), -3.0);
  EXPECT_EQ(json_coordinate(*cell("2.5e-1")), 0.25);
  EXPECT_EQ(json_coordinate(*cell("9007199254740993")), 9007199254740992.0);
  for (const char* text : {R"("1")", "null", "true", "[1]", R"({"a":1})"})
    EXPECT_FALSE(json_coordinate(*cell(text))) << text;
}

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
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.cell;
    if (got) {
      EXPECT_EQ(got->x, c.want->x) << c.cell;
      EXPECT_EQ(got->y, c.want->y) << c.cell;
    }
  }
  EXPECT_FALSE(read_point_coords(nullptr));
}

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
      EXPECT_EQ(show(*got), show(*c.want)) << c.cell;
    }
  }
}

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

}  // namespace
}  // namespace veltadex

/*
 * Reads the "coordinates" member of a geometry cell as one position, a path, a list of paths or a
 * list of polygons, with the same code for both cell types. A single position or path takes only
 * exact pairs of numbers. The nested lists keep a place for each position, filling unreadable
 * numbers with NaN, but throw Failure when a path, polygon or ring is not an array. An empty
 * "coordinates" array gives an empty list, not an absent result.
 */
#include "parse/geometry.h"

#include <bit>
#include <cstdint>
#include <string>

#include "base/failure.h"
#include "json/dom_cell.h"

namespace veltadex {

namespace {

const char* kind_name(json::Kind kind) {
  switch (kind) {
    case json::Kind::Null:
      return "null";
    case json::Kind::Bool:
      return "a boolean";
    case json::Kind::Uint:
    case json::Kind::Int:
    case json::Kind::Double:
      return "a number";
    case json::Kind::String:
      return "a string";
    case json::Kind::Array:
      return "an array";
    case json::Kind::Object:
      return "an object";
  }
  return "a value";
}

// A nesting level that is not an array breaks the cell's shape beyond what a
// missing value can stand for. `polygon` is 0 outside multipolygons; the
// numbers are 1-based.
template <json::Cell C>
void check_nested_level(C v, std::size_t polygon, std::size_t ring) {
  if (v.is_array()) return;
  // Arguments (0, 2) give "element 2", (2, 0) gives "polygon 2" and (2, 1) gives "ring 1 of
  // polygon 2".
  std::string where =
      polygon == 0 ? "element " + std::to_string(ring)
      : ring == 0  ? "polygon " + std::to_string(polygon)
                   : "ring " + std::to_string(ring) + " of polygon " + std::to_string(polygon);
  throw Failure("malformed geometry cell: " + where + " of \"coordinates\" is " +
                kind_name(v.kind()) + ", not an array");
}

template <json::Cell C>
std::optional<Position> exact_pair(C v) {
  // A third number disqualifies the pair: [1, 2, 3] gives nothing here, while lenient_position()
  // reads it as (1, 2).
  if (!v.is_array() || v.size() != 2) return std::nullopt;
  auto it = v.items().begin();
  const std::optional<double> x = (*it).number();
  ++it;
  const std::optional<double> y = (*it).number();
  if (!x || !y) return std::nullopt;
  return Position{*x, *y};
}

// A position that keeps its place whatever it holds.
template <json::Cell C>
Position lenient_position(C v) {
  Position p{missing_coordinate(), missing_coordinate()};
  if (!v.is_array()) return p;
  // An array that ends early leaves the rest missing: [7] gives x = 7 and y = NaN.
  std::size_t i = 0;
  for (const C e : v.items()) {
    if (i == 0) p.x = e.number().value_or(p.x);
    if (i == 1) {
      p.y = e.number().value_or(p.y);
      break;
    }
    ++i;
  }
  return p;
}

// The caller must have checked that `positions` is an array. The path gets one position per
// element, so indexes match the input.
template <json::Cell C>
Path lenient_path(C positions) {
  Path path;
  path.reserve(positions.size());
  for (const C p : positions.items()) path.push_back(lenient_position(p));
  return path;
}

template <json::Cell C>
std::optional<C> coordinates_array(C cell) {
  const C c = cell.find("coordinates");
  if (!c.is_array()) return std::nullopt;
  return c;
}

}  // namespace

// A quiet NaN with fixed bits. It compares unequal even to itself, so test for it with std::isnan,
// not ==.
double missing_coordinate() { return std::bit_cast<double>(std::uint64_t{0x7FF8000000000000}); }

const json::Value* coordinates_member(const json::Value* cell) {
  return cell == nullptr ? nullptr : cell->find("coordinates");
}

std::optional<double> json_coordinate(const json::Value& value) { return value.number(); }

template <json::Cell C>
std::optional<Position> read_point_coords(C cell) {
  return exact_pair(cell.find("coordinates"));
}

template <json::Cell C>
std::optional<Path> read_path_coords(C cell) {
  auto c = coordinates_array(cell);
  if (!c) return std::nullopt;
  Path path;
  path.reserve(c->size());
  // Elements that are no exact pair are left out, not marked: [[1, 2], [3], [5, 6]] gives two
  // positions.
  for (const C p : c->items())
    if (auto pos = exact_pair(p)) path.push_back(*pos);
  return path;
}

template <json::Cell C>
std::optional<PathList> read_path_list_coords(C cell) {
  auto c = coordinates_array(cell);
  if (!c) return std::nullopt;
  PathList paths;
  paths.reserve(c->size());
  std::size_t i = 0;
  for (const C path : c->items()) {
    // Must come before lenient_path(), which iterates without checking; ++i numbers the first path
    // 1.
    check_nested_level(path, 0, ++i);
    paths.push_back(lenient_path(path));
  }
  return paths;
}

template <json::Cell C>
std::optional<PolygonList> read_polygon_list_coords(C cell) {
  auto c = coordinates_array(cell);
  if (!c) return std::nullopt;
  PolygonList polygons;
  polygons.reserve(c->size());
  std::size_t i = 0;
  for (const C rings : c->items()) {
    check_nested_level(rings, ++i, 0);
    PathList& out = polygons.emplace_back();
    out.reserve(rings.size());
    std::size_t j = 0;
    for (const C ring : rings.items()) {
      check_nested_level(ring, i, ++j);
      out.push_back(lenient_path(ring));
    }
  }
  return polygons;
}

// The template bodies are visible only in this source, so each cell type that callers use must be
// instantiated here.
#define VELTADEX_GEOMETRY_READERS(C)                         \
  template std::optional<Position> read_point_coords(C);     \
  template std::optional<Path> read_path_coords(C);          \
  template std::optional<PathList> read_path_list_coords(C); \
  template std::optional<PolygonList> read_polygon_list_coords(C);
VELTADEX_GEOMETRY_READERS(json::ValueCell)
VELTADEX_GEOMETRY_READERS(json::DomCell)
#undef VELTADEX_GEOMETRY_READERS

}  // namespace veltadex

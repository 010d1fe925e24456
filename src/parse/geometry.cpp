#include "parse/geometry.h"

#include <bit>
#include <cstdint>
#include <string>

#include "lib/failure.h"

namespace veltadex {

namespace {

const char* kind_name(const json::Value& v) {
  switch (v.kind) {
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
std::span<const json::Value> nested_level(const json::Value& v, std::size_t polygon,
                                          std::size_t ring) {
  if (v.is_array()) return v.elements();
  std::string where =
      polygon == 0 ? "element " + std::to_string(ring)
      : ring == 0  ? "polygon " + std::to_string(polygon)
                   : "ring " + std::to_string(ring) + " of polygon " + std::to_string(polygon);
  throw Failure("malformed geometry cell: " + where + " of \"coordinates\" is " + kind_name(v) +
                ", not an array");
}

std::optional<Position> exact_pair(const json::Value& v) {
  if (!v.is_array() || v.size != 2) return std::nullopt;
  auto x = json_coordinate(v.elements()[0]);
  auto y = json_coordinate(v.elements()[1]);
  if (!x || !y) return std::nullopt;
  return Position{*x, *y};
}

// A position that keeps its place whatever it holds.
Position lenient_position(const json::Value& v) {
  Position p{missing_coordinate(), missing_coordinate()};
  if (!v.is_array()) return p;
  auto e = v.elements();
  if (e.size() >= 1) p.x = json_coordinate(e[0]).value_or(p.x);
  if (e.size() >= 2) p.y = json_coordinate(e[1]).value_or(p.y);
  return p;
}

Path lenient_path(std::span<const json::Value> positions) {
  Path path;
  path.reserve(positions.size());
  for (const json::Value& p : positions) path.push_back(lenient_position(p));
  return path;
}

std::optional<std::span<const json::Value>> coordinates_array(const json::Value* cell) {
  const json::Value* c = coordinates_member(cell);
  if (c == nullptr || !c->is_array()) return std::nullopt;
  return c->elements();
}

}  // namespace

double missing_coordinate() { return std::bit_cast<double>(std::uint64_t{0x7FF8000000000000}); }

const json::Value* coordinates_member(const json::Value* cell) {
  return cell == nullptr ? nullptr : cell->find("coordinates");
}

std::optional<double> json_coordinate(const json::Value& value) { return value.number(); }

std::optional<Position> read_point_coords(const json::Value* cell) {
  const json::Value* c = coordinates_member(cell);
  return c == nullptr ? std::nullopt : exact_pair(*c);
}

std::optional<Path> read_path_coords(const json::Value* cell) {
  auto c = coordinates_array(cell);
  if (!c) return std::nullopt;
  Path path;
  path.reserve(c->size());
  for (const json::Value& p : *c)
    if (auto pos = exact_pair(p)) path.push_back(*pos);
  return path;
}

std::optional<PathList> read_path_list_coords(const json::Value* cell) {
  auto c = coordinates_array(cell);
  if (!c) return std::nullopt;
  PathList paths;
  paths.reserve(c->size());
  for (std::size_t i = 0; i < c->size(); ++i)
    paths.push_back(lenient_path(nested_level((*c)[i], 0, i + 1)));
  return paths;
}

std::optional<PolygonList> read_polygon_list_coords(const json::Value* cell) {
  auto c = coordinates_array(cell);
  if (!c) return std::nullopt;
  PolygonList polygons;
  polygons.reserve(c->size());
  for (std::size_t i = 0; i < c->size(); ++i) {
    auto rings = nested_level((*c)[i], i + 1, 0);
    PathList& out = polygons.emplace_back();
    out.reserve(rings.size());
    for (std::size_t j = 0; j < rings.size(); ++j)
      out.push_back(lenient_path(nested_level(rings[j], i + 1, j + 1)));
  }
  return polygons;
}

}  // namespace veltadex

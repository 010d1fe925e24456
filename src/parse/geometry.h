// Geometry cells: the coordinates of GeoJSON geometry objects read into plain
// values. Nothing here touches R.
#pragma once

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "json/cell.h"
#include "json/value.h"

namespace veltadex {

struct Position {
  double x, y;
};
using Path = std::vector<Position>;         // a line, a ring or the points of a multipoint
using PathList = std::vector<Path>;         // the rings of a polygon or the lines of a multiline
using PolygonList = std::vector<PathList>;  // the polygons of a multipolygon

// Per axis, the least and the greatest coordinate that is not NaN; infinities
// count. An axis that has seen no such coordinate has min > max.
struct BoundingBox {
  static constexpr double kInf = std::numeric_limits<double>::infinity();
  double xmin = kInf, ymin = kInf, xmax = -kInf, ymax = -kInf;

  void add(const Position& p) {
    if (!std::isnan(p.x)) {
      xmin = p.x < xmin ? p.x : xmin;
      xmax = p.x > xmax ? p.x : xmax;
    }
    if (!std::isnan(p.y)) {
      ymin = p.y < ymin ? p.y : ymin;
      ymax = p.y > ymax ? p.y : ymax;
    }
  }
  bool has_x() const { return xmin <= xmax; }
  bool has_y() const { return ymin <= ymax; }
};

// The quiet NaN (0x7FF8000000000000) that stands for a missing coordinate of
// a polygon or multiline position; R prints it as NaN, not NA.
double missing_coordinate();

// The "coordinates" member of an object cell; nothing for an absent cell,
// any other JSON value, or an object without that member.
const json::Value* coordinates_member(const json::Value* cell);

// A JSON number as the nearest double; nothing for any other value.
std::optional<double> json_coordinate(const json::Value& value);

// Every reader gives nothing when the cell has no array "coordinates". The
// cell's "type" member is never read: the column's type decides the shape.
// Instantiated for json::ValueCell and json::DomCell.

// Present only for exactly two numbers.
template <json::Cell C>
std::optional<Position> read_point_coords(C cell);

// Keeps the elements that are arrays of exactly two numbers; drops the rest.
template <json::Cell C>
std::optional<Path> read_path_coords(C cell);

// Rings of a polygon or lines of a multiline. Every position is kept, with
// missing_coordinate() for a coordinate that is absent or not a number.
// Throws Failure when an element of "coordinates" is not an array.
template <json::Cell C>
std::optional<PathList> read_path_list_coords(C cell);

// As read_path_list_coords one level deeper. Throws Failure when a polygon
// or one of its rings is not an array.
template <json::Cell C>
std::optional<PolygonList> read_polygon_list_coords(C cell);

// The same for a cell of the value model (nullptr when absent).
inline std::optional<Position> read_point_coords(const json::Value* cell) {
  return read_point_coords(json::ValueCell(cell));
}
inline std::optional<Path> read_path_coords(const json::Value* cell) {
  return read_path_coords(json::ValueCell(cell));
}
inline std::optional<PathList> read_path_list_coords(const json::Value* cell) {
  return read_path_list_coords(json::ValueCell(cell));
}
inline std::optional<PolygonList> read_polygon_list_coords(const json::Value* cell) {
  return read_polygon_list_coords(json::ValueCell(cell));
}

}  // namespace veltadex

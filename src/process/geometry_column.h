// Geometry columns in the form of the sf package: a list of sfg objects
// classed c("sfc_KIND", "sfc") with the attributes precision, n_empty, bbox
// and crs. An absent value and a present but empty one give the same sfg;
// only absent values count in n_empty. The bbox spans, per axis, every
// coordinate that is not NaN (infinities included); an axis with none is NA.
// It is classed "bbox", as sf's own boxes are.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "parse/geometry.h"
#include "rinterface/handle.h"

namespace veltadex {

// A column's values in pieces, in row order: views of the chunks' own
// lists, which the caller keeps while the column is built.
template <class T>
using Pieces = std::vector<std::span<const std::optional<T>>>;

// Every builder evaluates "sf::st_crs(4326)" once; a failure of that
// evaluation throws Failure.
r::Handle point_column(const Pieces<Position>& positions);
// kind: "LINESTRING" or "MULTIPOINT".
r::Handle path_column(std::string_view kind, const Pieces<Path>& paths);
// kind: "POLYGON" or "MULTILINESTRING".
r::Handle path_list_column(std::string_view kind, const Pieces<PathList>& lists);
r::Handle multipolygon_column(const Pieces<PolygonList>& polygons);

}  // namespace veltadex

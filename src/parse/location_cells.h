// Reader of location cells: coordinates and a postal address.
#pragma once

#include <optional>
#include <string_view>

#include "json/arena.h"
#include "json/cell.h"
#include "json/value.h"
#include "parse/geometry.h"

namespace veltadex {

struct LocationEntry {
  // x = longitude, y = latitude: the axis order of GeoJSON and of every
  // other sf column with this crs.
  std::optional<Position> position;
  TextRef address, city, state, zip;  // absent where the cell has none
};

// Address texts are kept in `keep`; `scratch` holds the parsed
// "human_address" text for the length of the call and is reset by it.
// Instantiated for json::ValueCell and json::DomCell.
template <json::Cell C>
LocationEntry read_location_cell(C cell, json::Arena& keep, json::Arena& scratch);

inline LocationEntry read_location_cell(const json::Value* cell, json::Arena& keep,
                                        json::Arena& scratch) {
  return read_location_cell(json::ValueCell(cell), keep, scratch);
}

}  // namespace veltadex

// Reader of location cells: coordinates and a postal address.
#pragma once

#include <optional>
#include <string_view>

#include "lib/json/arena.h"
#include "lib/json/value.h"
#include "parse/geometry.h"

namespace veltadex {

struct LocationEntry {
  // x = longitude, y = latitude: the axis order of GeoJSON and of every
  // other sf column with this crs.
  std::optional<Position> position;
  std::optional<std::string_view> address, city, state, zip;
};

// Address texts are copied into `keep`; `scratch` holds the parsed text for the length of the call
// and is reset by it.
LocationEntry read_location_cell(const json::Value* cell, json::Arena& keep, json::Arena& scratch);

// The address map of a "human_address" member: the object itself, or the one
// object a JSON text holds; nothing otherwise.
std::optional<json::Value> read_human_address(const json::Value* member, json::Arena& scratch);

}  // namespace veltadex

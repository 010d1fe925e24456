#include "parse/location_cells.h"

#include "json/dom_cell.h"
#include "json/reader.h"
#include "parse/link_cells.h"
#include "parse/scalar_cells.h"

namespace veltadex {

namespace {

template <json::Cell C>
std::optional<double> coordinate(C cell, std::string_view name) {
  const C v = cell.find(name);
  if (v.is_string()) return parse_decimal(v.text());
  return v.number();
}

// The address map's texts; they live in the parse or in scratch space, so
// the buffer keeps copies.
template <json::Cell C>
void take_address(C address, LocationEntry& entry, json::Arena& keep) {
  auto take = [&](std::string_view name) -> TextRef {
    const std::optional<std::string_view> text = string_member(address, name);
    return text ? keep.keep(*text) : TextRef{};
  };
  entry.address = take("address");
  entry.city = take("city");
  entry.state = take("state");
  entry.zip = take("zip");
}

}  // namespace

template <json::Cell C>
LocationEntry read_location_cell(C cell, json::Arena& keep, json::Arena& scratch) {
  LocationEntry entry;
  if (!cell.is_object() || cell.empty_object()) return entry;
  std::optional<double> latitude = coordinate(cell, "latitude");
  std::optional<double> longitude = coordinate(cell, "longitude");
  if (latitude && longitude) entry.position = Position{*longitude, *latitude};

  // The address map: the member itself, or the one object its JSON text holds.
  const C human = cell.find("human_address");
  if (human.is_object()) {
    take_address(human, entry, keep);
  } else if (human.is_string()) {
    if (std::optional<json::Value> parsed = json::read_object_text(human.text(), scratch))
      take_address(json::ValueCell(&*parsed), entry, keep);
    scratch.reset();
  }
  return entry;
}

template LocationEntry read_location_cell(json::ValueCell, json::Arena&, json::Arena&);
template LocationEntry read_location_cell(json::DomCell, json::Arena&, json::Arena&);

}  // namespace veltadex

#include "parse/location_cells.h"

#include "lib/json/reader.h"
#include "parse/link_cells.h"
#include "parse/scalar_cells.h"

namespace veltadex {

namespace {

std::optional<double> coordinate(const json::Value& cell, std::string_view name) {
  const json::Value* v = cell.find(name);
  if (v == nullptr) return std::nullopt;
  if (v->is_number()) return v->number();
  if (v->is_string()) return parse_decimal(v->text());
  return std::nullopt;
}

}  // namespace

std::optional<json::Value> read_human_address(const json::Value* member, json::Arena& scratch) {
  if (member == nullptr) return std::nullopt;
  if (member->is_object()) return *member;
  if (member->is_string()) return json::read_object_text(member->text(), scratch);
  return std::nullopt;
}

LocationEntry read_location_cell(const json::Value* cell, json::Arena& keep, json::Arena& scratch) {
  LocationEntry entry;
  if (cell == nullptr || !cell->is_object() || cell->size == 0) return entry;
  std::optional<double> latitude = coordinate(*cell, "latitude");
  std::optional<double> longitude = coordinate(*cell, "longitude");
  if (latitude && longitude) entry.position = Position{*longitude, *latitude};

  const json::Value* human = cell->find("human_address");
  const bool from_text = human != nullptr && human->is_string();
  std::optional<json::Value> address = read_human_address(human, scratch);
  if (address) {
    auto take = [&](std::string_view name) -> std::optional<std::string_view> {
      // Texts live in the parse or in scratch space: the buffer keeps a copy.
      std::optional<std::string_view> text = string_member(*address, name);
      if (text) return keep.copy(*text);
      return text;
    };
    entry.address = take("address");
    entry.city = take("city");
    entry.state = take("state");
    entry.zip = take("zip");
  }
  if (from_text) scratch.reset();
  return entry;
}

}  // namespace veltadex

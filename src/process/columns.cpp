#include "process/columns.h"

#include <cstring>

#include "process/geometry_column.h"
#include "rinterface/objects.h"

namespace veltadex {

namespace {

// A double vector from a buffer that already holds R's NA where a value is
// missing: one copy.
r::Handle doubles_with_na(const std::vector<double>& values) {
  r::Handle v = r::alloc_vector(r::Type::Double, values.size());
  r::batch([&](r::Batch& b) {
    if (!values.empty())
      std::memcpy(b.doubles(v.get()), values.data(), values.size() * sizeof(double));
  });
  return v;
}

}  // namespace

r::Handle logical_column(const std::vector<int>& values) { return r::logical_vector(values); }

r::Handle double_column(const std::vector<double>& values) { return doubles_with_na(values); }

r::Handle character_column(const TextColumn& values) {
  return r::optional_character_vector(values);
}

r::Handle datetime_column(const std::vector<double>& values, std::string_view tzone) {
  r::Handle column = doubles_with_na(values);
  const std::string_view classes[] = {"POSIXct", "POSIXt"};
  r::set_attribute(column, "class", r::character_vector(classes));
  r::set_text_attribute(column, "tzone", tzone);
  return column;
}

r::Handle url_column(const UrlBuffer& buffer) {
  std::vector<r::Handle> items;
  items.push_back(character_column(buffer.urls));
  items.push_back(character_column(buffer.descriptions));
  const std::string_view names[] = {"url", "description"};
  return r::named_list(items, names);
}

r::Handle location_column(LocationBuffer& buffer) {
  std::vector<r::Handle> items;
  items.push_back(point_column(std::move(buffer.positions)));
  for (const TextColumn* t : {&buffer.addresses, &buffer.cities, &buffer.states, &buffer.zips})
    items.push_back(character_column(*t));
  const std::string_view names[] = {"geometry", "address", "city", "state", "zip"};
  return r::named_list(items, names);
}

r::Handle assemble_result(std::vector<r::Handle>& columns, const std::vector<std::string>& names) {
  const std::vector<std::string_view> texts(names.begin(), names.end());
  return r::named_list(columns, texts);
}

}  // namespace veltadex

#include "process/columns.h"

#include "lib/failure.h"
#include "process/geometry_column.h"
#include "rinterface/objects.h"

namespace veltadex {

namespace {

// A double vector whose absent entries are R's NA, written straight into the
// R vector.
r::Handle doubles_with_na(const std::vector<std::optional<double>>& values) {
  r::Handle v = r::alloc_vector(r::Type::Double, values.size());
  const double na = r::na_real();
  r::batch([&](r::Batch& b) {
    double* out = b.doubles(v.get());
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = values[i] ? *values[i] : na;
  });
  return v;
}

r::Handle named_list(std::vector<r::Handle>& items, std::initializer_list<std::string_view> names) {
  r::Handle list = r::list_from(items);
  std::vector<std::string_view> texts(names);
  if (auto failure = r::set_names(list, r::character_vector(texts))) throw Failure(*failure);
  return list;
}

}  // namespace

r::Handle logical_column(const std::vector<int>& values) { return r::logical_vector(values); }

r::Handle double_column(const std::vector<std::optional<double>>& values) {
  return doubles_with_na(values);
}

r::Handle character_column(const TextColumn& values) { return r::optional_character_vector(values); }

r::Handle datetime_column(const std::vector<std::optional<double>>& values, std::string_view tzone) {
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
  return named_list(items, {"url", "description"});
}

r::Handle location_column(LocationBuffer& buffer) {
  std::vector<r::Handle> items;
  items.push_back(point_column(std::move(buffer.positions)));
  for (const TextColumn* t : {&buffer.addresses, &buffer.cities, &buffer.states, &buffer.zips})
    items.push_back(character_column(*t));
  return named_list(items, {"geometry", "address", "city", "state", "zip"});
}

r::Handle assemble_result(std::vector<r::Handle>& columns, const std::vector<std::string>& names) {
  r::Handle list = r::list_from(columns);
  std::vector<std::string_view> texts(names.begin(), names.end());
  if (auto failure = r::set_names(list, r::character_vector(texts))) throw Failure(*failure);
  return list;
}

}  // namespace veltadex

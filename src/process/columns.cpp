#include "process/columns.h"

#include <cstring>
#include <memory>
#include <utility>

#include "process/geometry_column.h"
#include "rinterface/lazy_strings.h"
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

namespace {

// The texts as a character vector: lazy, holding `storage` (their bytes,
// shared by the columns of one buffer), or eager. The texts are taken.
r::Handle character_column(TextColumn& values, const std::shared_ptr<json::Arena>& storage,
                           bool lazy) {
  if (!lazy) {
    r::Handle column = r::optional_character_vector(values);
    TextColumn().swap(values);
    return column;
  }
  return r::lazy_character_vector(std::move(values), storage);
}

}  // namespace

r::Handle character_column(TextColumn& values, json::Arena& storage) {
  const bool lazy = r::lazy_strings_wanted();
  return character_column(values,
                          lazy ? std::make_shared<json::Arena>(std::move(storage)) : nullptr, lazy);
}

r::Handle datetime_column(const std::vector<double>& values, std::string_view tzone) {
  r::Handle column = doubles_with_na(values);
  const std::string_view classes[] = {"POSIXct", "POSIXt"};
  r::set_attribute(column, "class", r::character_vector(classes));
  r::set_text_attribute(column, "tzone", tzone);
  return column;
}

r::Handle url_column(UrlBuffer& buffer) {
  const bool lazy = r::lazy_strings_wanted();
  // Both members' texts live in one arena, which both vectors share.
  auto storage = lazy ? std::make_shared<json::Arena>(std::move(buffer.texts)) : nullptr;
  std::vector<r::Handle> items;
  items.push_back(character_column(buffer.urls, storage, lazy));
  items.push_back(character_column(buffer.descriptions, storage, lazy));
  const std::string_view names[] = {"url", "description"};
  return r::named_list(items, names);
}

r::Handle location_column(LocationBuffer& buffer) {
  const bool lazy = r::lazy_strings_wanted();
  auto storage = lazy ? std::make_shared<json::Arena>(std::move(buffer.texts)) : nullptr;
  std::vector<r::Handle> items;
  items.push_back(point_column(std::move(buffer.positions)));
  for (TextColumn* t : {&buffer.addresses, &buffer.cities, &buffer.states, &buffer.zips})
    items.push_back(character_column(*t, storage, lazy));
  const std::string_view names[] = {"geometry", "address", "city", "state", "zip"};
  return r::named_list(items, names);
}

r::Handle assemble_result(std::vector<r::Handle>& columns, const std::vector<std::string>& names) {
  const std::vector<std::string_view> texts(names.begin(), names.end());
  return r::named_list(columns, texts);
}

}  // namespace veltadex

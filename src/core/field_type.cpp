/*
 * Turns a data-type name into its type by linear search over names expanded from the shared type
 * table.
 */
#include "core/field_type.h"

namespace veltadex {

namespace {

static_assert(kFieldTypes[std::size(kFieldTypes) - 1].type == FieldType::Unknown &&
                  kFieldTypes[std::size(kFieldTypes) - 1].name.empty(),
              "Unknown, the one type without a name, comes last");

constexpr std::string_view kNames[] = {
#define VELTADEX_NAME(type, name, buffer, texts) name,
    VELTADEX_FIELD_TYPES(VELTADEX_NAME)
#undef VELTADEX_NAME
};

}  // namespace

std::span<const std::string_view> field_type_names() {
  // Leaves out Unknown's empty name, so an empty string never parses as a type.
  return std::span(kNames, std::size(kNames) - 1);
}

std::optional<FieldType> parse_field_type(std::string_view name) {
  const std::span<const std::string_view> names = field_type_names();
  // Both arrays expand from one table, so index i means the same row in each.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return kFieldTypes[i].type;
  return std::nullopt;
}

}  // namespace veltadex

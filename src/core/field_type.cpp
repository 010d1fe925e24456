/*
 * Turns a type name into its FieldType by scanning one constant table, so a name is known exactly
 * when it has a row there.
 */
#include "core/field_type.h"

namespace veltadex {

namespace {

struct TypeName {
  std::string_view name;
  FieldType type;
};

// Nothing ties this table to the enum: an enumerator without a row still compiles, but no name
// ever yields it.
constexpr TypeName kTypes[] = {
    {"boolean", FieldType::Boolean},
    {"number", FieldType::Number},
    {"fixed_timestamp", FieldType::FixedTimestamp},
    {"floating_timestamp", FieldType::FloatingTimestamp},
    {"text", FieldType::Text},
    {"row_identifier", FieldType::RowIdentifier},
    {"row_version", FieldType::RowVersion},
    {"url", FieldType::Url},
    {"photo", FieldType::Photo},
    {"document", FieldType::Document},
    {"point", FieldType::Point},
    {"line", FieldType::Line},
    {"polygon", FieldType::Polygon},
    {"multipoint", FieldType::MultiPoint},
    {"multiline", FieldType::MultiLine},
    {"multipolygon", FieldType::MultiPolygon},
    {"location", FieldType::Location},
};

}  // namespace

std::optional<FieldType> parse_field_type(std::string_view name) {
  // Lengths must match too, so "multiline" passes the "line" row and stops at its own.
  for (const TypeName& t : kTypes)
    if (t.name == name) return t.type;
  return std::nullopt;
}

}  // namespace veltadex

// The column types the library reads, each described once. Needs no R.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace veltadex {

// Every column type, one row each: its FieldType, the portal's data-type
// name, the buffer its cells are read into (column_buffer.h) and whether
// that buffer keeps texts. The order is the documentation's, which the
// list of names R's messages give follows. Unknown, last, has no name: a
// column of a type the library does not read, read anyway where the caller
// asks (ConversionOptions::unknown_as_text); strings are its text,
// booleans "true" or "false".
//
// Everything that differs between buffer kinds dispatches on the kind with
// an arm for each one, so that a row with a new buffer kind builds only
// once every such place handles it (inst/DESIGN.md, "Adding a column
// type").
#define VELTADEX_FIELD_TYPES(X)                                              \
  X(Boolean, "boolean", BooleanBuffer, false)                                \
  X(Number, "number", NumberBuffer, false)                                   \
  X(Text, "text", TextBuffer, true)                                          \
  X(RowIdentifier, "row_identifier", TextBuffer, true)                       \
  X(RowVersion, "row_version", TextBuffer, true)                             \
  X(FixedTimestamp, "fixed_timestamp", FixedTimestampBuffer, false)          \
  X(FloatingTimestamp, "floating_timestamp", FloatingTimestampBuffer, false) \
  X(Url, "url", UrlBuffer, true)                                             \
  X(Photo, "photo", PhotoBuffer, true)                                       \
  X(Document, "document", DocumentBuffer, true)                              \
  X(Point, "point", PointBuffer, false)                                      \
  X(Line, "line", LineBuffer, false)                                         \
  X(Polygon, "polygon", PolygonBuffer, false)                                \
  X(MultiPoint, "multipoint", MultiPointBuffer, false)                       \
  X(MultiLine, "multiline", MultiLineBuffer, false)                          \
  X(MultiPolygon, "multipolygon", MultiPolygonBuffer, false)                 \
  X(Location, "location", LocationBuffer, true)                              \
  X(Unknown, "", TextBuffer, true)

enum class FieldType {
#define VELTADEX_ENUMERATOR(type, name, buffer, texts) type,
  VELTADEX_FIELD_TYPES(VELTADEX_ENUMERATOR)
#undef VELTADEX_ENUMERATOR
};

struct FieldTypeInfo {
  FieldType type;
  std::string_view name;  // empty for Unknown
  bool keeps_texts;
};

inline constexpr FieldTypeInfo kFieldTypes[] = {
#define VELTADEX_INFO(type, name, buffer, texts) {FieldType::type, name, texts},
    VELTADEX_FIELD_TYPES(VELTADEX_INFO)
#undef VELTADEX_INFO
};

constexpr const FieldTypeInfo& field_type_info(FieldType type) {
  return kFieldTypes[static_cast<std::size_t>(type)];
}

// Whether a column of the type keeps texts, which outlive the parse.
constexpr bool keeps_texts(FieldType type) { return field_type_info(type).keeps_texts; }

// The data-type names the library reads, in the table's order.
std::span<const std::string_view> field_type_names();

// The data-type name's FieldType: exact, case-sensitive; nothing otherwise.
std::optional<FieldType> parse_field_type(std::string_view name);

}  // namespace veltadex

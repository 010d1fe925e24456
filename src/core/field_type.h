// The portal data-type names the library reads. Needs no R.
#pragma once

#include <optional>
#include <string_view>

namespace veltadex {

enum class FieldType {
  Boolean,
  Number,
  FixedTimestamp,
  FloatingTimestamp,
  Text,
  RowIdentifier,
  RowVersion,
  Url,
  Photo,
  Document,
  Point,
  Line,
  Polygon,
  MultiPoint,
  MultiLine,
  MultiPolygon,
  Location,
  // No data-type name: a column of a type the library does not read, read
  // anyway where the caller asks (ConversionOptions::unknown_as_text).
  // Strings are its text, booleans "true" or "false".
  Unknown,
};

// The data-type name's FieldType: exact, case-sensitive; nothing otherwise.
std::optional<FieldType> parse_field_type(std::string_view name);

}  // namespace veltadex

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
};

// The data-type name's FieldType: exact, case-sensitive; nothing otherwise.
std::optional<FieldType> parse_field_type(std::string_view name);

}  // namespace veltadex

// Column kinds, the buffers that gather a column's values from all rows
// before any R object exists, and the reading of one cell into a buffer.
// Needs no R.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "lib/json/arena.h"
#include "lib/json/value.h"
#include "lib/tz/zone.h"
#include "parse/geometry.h"
#include "lib/opt_text.h"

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

struct ConversionContext {
  const tz::TimeZone* zone;
  std::string_view meta_url;
};

// Texts are views: into the RowSet for cell texts, into the buffer's own
// arena for texts the reader formed.
using TextColumn = std::vector<OptText>;

struct BooleanBuffer { std::vector<int> values; };
struct NumberBuffer { std::vector<std::optional<double>> values; };
struct FixedTimestampBuffer { std::vector<std::optional<double>> values; };
struct FloatingTimestampBuffer {
  std::vector<std::optional<double>> values;
  tz::SpanHint span_hint;  // where the column's previous cell found its zone span
};
struct TextBuffer { TextColumn values; };
struct UrlBuffer { TextColumn urls, descriptions; };
struct PhotoBuffer { TextColumn values; json::Arena links; };
struct DocumentBuffer { TextColumn values; json::Arena links; };
struct PointBuffer { std::vector<std::optional<Position>> values; };
struct LineBuffer { std::vector<std::optional<Path>> values; };
struct MultiPointBuffer { std::vector<std::optional<Path>> values; };
struct PolygonBuffer { std::vector<std::optional<PathList>> values; };
struct MultiLineBuffer { std::vector<std::optional<PathList>> values; };
struct MultiPolygonBuffer { std::vector<std::optional<PolygonList>> values; };
struct LocationBuffer {
  std::vector<std::optional<Position>> positions;
  TextColumn addresses, cities, states, zips;
  json::Arena texts;    // address texts copied out of parsed "human_address" texts
  json::Arena scratch;  // one parsed "human_address" text at a time
};

using ColumnBuffer =
    std::variant<BooleanBuffer, NumberBuffer, FixedTimestampBuffer, FloatingTimestampBuffer, TextBuffer,
                 UrlBuffer, PhotoBuffer, DocumentBuffer, PointBuffer, LineBuffer, MultiPointBuffer,
                 PolygonBuffer, MultiLineBuffer, MultiPolygonBuffer, LocationBuffer>;

// An empty buffer of the type's variant with room for `rows` entries.
ColumnBuffer make_column_buffer(FieldType type, std::size_t rows);

// Appends exactly one entry (to every sequence of the buffer) for `cell`,
// which is nullptr when absent. Only malformed nesting in polygon,
// multiline and multipolygon cells fails (Failure).
void append_cell(ColumnBuffer& buffer, const json::Value* cell, const ConversionContext& context);

// Finds the cells of one row for every column. Rows nearly always repeat the
// previous row's members in the same order, so each member's column is first
// guessed from the column that followed the previous member's column last
// time and verified by name; only a failed guess costs a hash lookup. Later
// members overwrite earlier ones, so the last of a duplicated name wins.
class CellFinder {
 public:
  explicit CellFinder(std::span<const std::string> column_names);  // must outlive the finder

  // Cells of `row` in column order (nullptr for absent); valid until the
  // next call.
  const std::vector<const json::Value*>& find(const json::Value& row);

 private:
  int name_index(std::string_view name);

  // Distinct column names first, then member names met in rows that name no
  // column (they take part in the guessing but hold no cell).
  std::vector<std::string_view> names_;
  std::size_t column_names_ = 0;
  std::vector<int> name_of_column_;
  std::unordered_map<std::string_view, int> index_;
  // The name met after the row start (slot 0) or after name n (slot n + 1).
  std::vector<int> next_ = {-1};
  std::vector<const json::Value*> by_name_;
  std::vector<const json::Value*> cells_;
};

// A row and a column name to the cell: the row's last member of that name.
const json::Value* lookup_cell(const json::Value& row, std::string_view name);

}  // namespace veltadex

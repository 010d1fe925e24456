// The conversion driver: header arrays and pages in, one named list of
// typed columns out. JSON is read once, rows are walked once without any R
// object, and R objects are made column by column afterwards.
#include <algorithm>

#include "lib/columns.h"
#include "lib/failure.h"
#include "lib/json/reader.h"
#include "lib/routines.h"
#include "lib/session_time_zone.h"
#include "process/columns.h"
#include "process/geometry_column.h"
#include "rinterface/objects.h"

namespace veltadex {

namespace {

std::vector<std::string> read_header(std::string_view text) {
  json::HeaderResult header = json::read_header_array(text);
  if (header.error) throw Failure("Failed to parse JSON array: " + header.error->to_string());
  return std::move(header.items);
}

json::RowSet read_pages(r::Sexp raw_json) {
  json::RowSet rows;
  const std::size_t pages = r::list_length(raw_json);
  for (std::size_t i = 0; i < pages; ++i) {
    r::Sexp page = r::list_element(raw_json, i);
    if (!r::is_raw(page))
      throw Failure("a required value was absent: element " + std::to_string(i + 1) +
                    " of raw_json is not a raw vector");
    std::span<const std::uint8_t> bytes = r::raw_bytes(page);
    if (auto error = json::read_page(bytes.data(), bytes.size(), rows))
      throw Failure("Failed to parse JSON: " + error->to_string());
  }
  rows.parser.reset();
  return rows;
}

r::Handle build_column(ColumnBuffer& buffer) {
  switch (buffer.index()) {
    case 0: return logical_column(std::get<BooleanBuffer>(buffer).values);
    case 1: return double_column(std::get<NumberBuffer>(buffer).values);
    case 2: return datetime_column(std::get<FixedTimestampBuffer>(buffer).values, "UTC");
    case 3: return datetime_column(std::get<FloatingTimestampBuffer>(buffer).values, "");
    case 4: return character_column(std::get<TextBuffer>(buffer).values);
    case 5: return url_column(std::get<UrlBuffer>(buffer));
    case 6: return character_column(std::get<PhotoBuffer>(buffer).values);
    case 7: return character_column(std::get<DocumentBuffer>(buffer).values);
    case 8: return point_column(std::move(std::get<PointBuffer>(buffer).values));
    case 9: return path_column("LINESTRING", std::move(std::get<LineBuffer>(buffer).values));
    case 10: return path_column("MULTIPOINT", std::move(std::get<MultiPointBuffer>(buffer).values));
    case 11: return path_list_column("POLYGON", std::move(std::get<PolygonBuffer>(buffer).values));
    case 12:
      return path_list_column("MULTILINESTRING", std::move(std::get<MultiLineBuffer>(buffer).values));
    case 13: return multipolygon_column(std::move(std::get<MultiPolygonBuffer>(buffer).values));
    case 14: return location_column(std::get<LocationBuffer>(buffer));
  }
  throw Failure("internal error: entered unreachable code: Unsupported type");
}

bool refers_to_rows(const ColumnBuffer& buffer) {
  return std::holds_alternative<TextBuffer>(buffer) || std::holds_alternative<UrlBuffer>(buffer) ||
         std::holds_alternative<LocationBuffer>(buffer);
}

}  // namespace

r::Handle parse_data_json(r::Sexp raw_json, std::string_view header_col_names,
                          std::string_view header_col_types, std::string_view meta_url) {
  const std::vector<std::string> names = read_header(header_col_names);
  const std::vector<std::string> types = read_header(header_col_types);
  json::RowSet rows = read_pages(raw_json);

  std::vector<ColumnBuffer> buffers;
  buffers.reserve(types.size());
  for (const std::string& type : types) {
    std::optional<FieldType> field = parse_field_type(type);
    if (!field) throw Failure("internal error: entered unreachable code: Unsupported type");
    buffers.push_back(make_column_buffer(*field, rows.rows.size()));
  }

  const ConversionContext context{&session_time_zone(), meta_url};

  {
    const std::size_t walked = std::min(names.size(), types.size());
    CellFinder finder(std::span<const std::string>(names).first(walked));
    for (const json::Value& row : rows.rows) {
      const std::vector<const json::Value*>& cells = finder.find(row);
      for (std::size_t i = 0; i < walked; ++i) append_cell(buffers[i], cells[i], context);
    }
  }

  // Texts of text, url and location buffers are views into the rows; every
  // other buffer owns its values. Those columns are built first, so that the
  // rows can go before the rest is built; each buffer goes once built.
  std::vector<r::Handle> columns(buffers.size());
  auto build = [&](std::size_t i) {
    columns[i] = build_column(buffers[i]);
    buffers[i] = ColumnBuffer();
  };
  for (std::size_t i = 0; i < buffers.size(); ++i)
    if (refers_to_rows(buffers[i])) build(i);
  rows = json::RowSet();
  for (std::size_t i = 0; i < buffers.size(); ++i)
    if (!columns[i]) build(i);
  return assemble_result(columns, names);
}

}  // namespace veltadex

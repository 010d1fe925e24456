/*
 * Turns rows of parsed JSON into typed column buffers, one cell at a time. A type name maps to a
 * FieldType, which picks the buffer variant; from then on the variant's index alone decides how a
 * cell is read. CellFinder lays a row's cells out in column order, in the form append_cell takes,
 * nullptr for absent ones included. Its result is overwritten by the next find, so a row's cells
 * must be appended before the next row is looked up.
 */
#include "lib/columns.h"

#include <cstring>

#include "lib/failure.h"
#include "parse/link_cells.h"
#include "parse/location_cells.h"
#include "parse/scalar_cells.h"
#include "parse/timestamp.h"

namespace veltadex {

namespace {

struct TypeName {
  std::string_view name;
  FieldType type;
};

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

OptText opt(const std::optional<std::string_view>& text) {
  return text ? OptText::of(*text) : OptText{};
}

// Fits only buffers whose single sequence is called values; those with several sequences reserve
// each one by hand in make_column_buffer.
template <class Buffer>
Buffer reserved(std::size_t rows) {
  Buffer b;
  b.values.reserve(rows);
  return b;
}

bool same(std::string_view a, const json::Member& m) {
  return a.size() == m.name_size && std::memcmp(a.data(), m.name_data, a.size()) == 0;
}

}  // namespace

std::optional<FieldType> parse_field_type(std::string_view name) {
  for (const TypeName& t : kTypes)
    if (t.name == name) return t.type;
  return std::nullopt;
}

ColumnBuffer make_column_buffer(FieldType type, std::size_t rows) {
  switch (type) {
    case FieldType::Boolean: return reserved<BooleanBuffer>(rows);
    case FieldType::Number: return reserved<NumberBuffer>(rows);
    case FieldType::FixedTimestamp: return reserved<FixedTimestampBuffer>(rows);
    case FieldType::FloatingTimestamp: return reserved<FloatingTimestampBuffer>(rows);
    // These three share one buffer kind, so the variant no longer tells them apart once it is
    // made.
    case FieldType::Text:
    case FieldType::RowIdentifier:
    case FieldType::RowVersion: return reserved<TextBuffer>(rows);
    case FieldType::Url: {
      UrlBuffer b;
      b.urls.reserve(rows);
      b.descriptions.reserve(rows);
      return b;
    }
    case FieldType::Photo: return reserved<PhotoBuffer>(rows);
    case FieldType::Document: return reserved<DocumentBuffer>(rows);
    case FieldType::Point: return reserved<PointBuffer>(rows);
    case FieldType::Line: return reserved<LineBuffer>(rows);
    case FieldType::Polygon: return reserved<PolygonBuffer>(rows);
    case FieldType::MultiPoint: return reserved<MultiPointBuffer>(rows);
    case FieldType::MultiLine: return reserved<MultiLineBuffer>(rows);
    case FieldType::MultiPolygon: return reserved<MultiPolygonBuffer>(rows);
    case FieldType::Location: {
      LocationBuffer b;
      b.positions.reserve(rows);
      for (TextColumn* t : {&b.addresses, &b.cities, &b.states, &b.zips}) t->reserve(rows);
      return b;
    }
  }
  throw Failure("internal error: entered unreachable code: Unsupported type");
}

// The case numbers are positions in the ColumnBuffer variant, not FieldType values: MultiPoint is
// 10 here, ahead of Polygon at 11, though the enum lists Polygon first. Reordering the variant
// means renumbering these cases, or std::get throws.
void append_cell(ColumnBuffer& buffer, const json::Value* cell, const ConversionContext& context) {
  switch (buffer.index()) {
    case 0: std::get<BooleanBuffer>(buffer).values.push_back(read_boolean_cell(cell)); break;
    case 1: std::get<NumberBuffer>(buffer).values.push_back(read_number_cell(cell)); break;
    case 2:
      std::get<FixedTimestampBuffer>(buffer).values.push_back(read_fixed_timestamp_cell(cell));
      break;
    case 3: {
      auto& b = std::get<FloatingTimestampBuffer>(buffer);
      // The hint is kept per column and updated by the lookup, so neighbouring cells with near
      // times can skip the span search. The zone is dereferenced here and must be set.
      b.values.push_back(read_floating_timestamp_cell(cell, *context.zone, b.span_hint));
      break;
    }
    case 4: std::get<TextBuffer>(buffer).values.push_back(opt(read_text_cell(cell))); break;
    case 5: {
      auto& b = std::get<UrlBuffer>(buffer);
      UrlEntry e = read_url_cell(cell);
      b.urls.push_back(opt(e.url));
      b.descriptions.push_back(opt(e.description));
      break;
    }
    case 6: {
      auto& b = std::get<PhotoBuffer>(buffer);
      b.values.push_back(opt(read_photo_cell(cell, context.meta_url, b.links)));
      break;
    }
    case 7: {
      auto& b = std::get<DocumentBuffer>(buffer);
      b.values.push_back(opt(read_document_cell(cell, context.meta_url, b.links)));
      break;
    }
    case 8: std::get<PointBuffer>(buffer).values.push_back(read_point_coords(cell)); break;
    case 9: std::get<LineBuffer>(buffer).values.push_back(read_path_coords(cell)); break;
    case 10: std::get<MultiPointBuffer>(buffer).values.push_back(read_path_coords(cell)); break;
    // The cell is read before push_back runs, so a Failure leaves this buffer one entry short of
    // the columns already appended for the row.
    case 11: std::get<PolygonBuffer>(buffer).values.push_back(read_path_list_coords(cell)); break;
    case 12: std::get<MultiLineBuffer>(buffer).values.push_back(read_path_list_coords(cell)); break;
    case 13:
      std::get<MultiPolygonBuffer>(buffer).values.push_back(read_polygon_list_coords(cell));
      break;
    case 14: {
      auto& b = std::get<LocationBuffer>(buffer);
      LocationEntry e = read_location_cell(cell, b.texts, b.scratch);
      b.positions.push_back(e.position);
      b.addresses.push_back(opt(e.address));
      b.cities.push_back(opt(e.city));
      b.states.push_back(opt(e.state));
      b.zips.push_back(opt(e.zip));
      break;
    }
  }
}

// Repeated column names share one index: "a", "b", "a" gives name_of_column_ 0, 1, 0 and
// column_names_ 2. The count is taken before any row is read, so every later index belongs to a
// name that is no column.
CellFinder::CellFinder(std::span<const std::string> column_names) {
  for (const std::string& name : column_names) name_of_column_.push_back(name_index(name));
  column_names_ = names_.size();
  by_name_.assign(column_names_, nullptr);
  cells_.assign(column_names.size(), nullptr);
}

// Stores the view, not a copy, so the text behind a new name must outlive the finder. Each new
// name also adds a slot to next_, keeping it one longer than names_.
int CellFinder::name_index(std::string_view name) {
  auto [it, added] = index_.emplace(name, static_cast<int>(names_.size()));
  if (added) {
    names_.push_back(name);
    next_.push_back(-1);
  }
  return it->second;
}

const std::vector<const json::Value*>& CellFinder::find(const json::Value& row) {
  // Without this reset, a member missing from this row would still point at the previous row's
  // cell.
  std::fill(by_name_.begin(), by_name_.end(), nullptr);
  if (row.is_object()) {
    int previous = -1;
    for (const json::Member& member : row.object_members()) {
      // With columns "a" and "b", a first row {"a", "x", "b"} gives x index 2 and sets next_[0] =
      // 0, next_[1] = 2 and next_[3] = 1. A second row in that order then follows 0, 2, 1 by name
      // comparison alone.
      const int guess = next_[previous + 1];
      int name;
      if (guess >= 0 && same(names_[guess], member)) {
        name = guess;
      } else {
        name = name_index(member.name());
        // The slot is indexed afresh after name_index, which may have grown next_ and moved its
        // storage. The newest order replaces the old guess.
        next_[previous + 1] = name;
      }
      if (static_cast<std::size_t>(name) < column_names_) by_name_[name] = &member.value;
      previous = name;
    }
  }
  // Goes through the name index so that columns of the same name all get the same cell. A row that
  // is not an object yields nullptr throughout.
  for (std::size_t i = 0; i < cells_.size(); ++i) cells_[i] = by_name_[name_of_column_[i]];
  return cells_;
}

const json::Value* lookup_cell(const json::Value& row, std::string_view name) { return row.find(name); }

}  // namespace veltadex

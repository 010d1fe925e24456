#include "core/column_buffer.h"

#include <algorithm>
#include <bit>
#include <type_traits>

#include "base/failure.h"
#include "base/huge_pages.h"
#include "json/dom_cell.h"
#include "base/overload.h"
#include "parse/link_cells.h"
#include "parse/location_cells.h"
#include "parse/scalar_cells.h"
#include "parse/timestamp.h"

namespace veltadex {

namespace {

OptText keep(json::Arena& arena, const std::optional<std::string_view>& text) {
  return text ? OptText::of(arena.copy(*text)) : OptText{};
}

OptText opt(const std::optional<std::string_view>& text) {
  return text ? OptText::of(*text) : OptText{};
}

// Every sequence of a buffer, for the operations that treat them alike.
template <class F>
void each_sequence(ColumnBuffer& buffer, F&& f) {
  std::visit(Overload{
                 [&](UrlBuffer& b) { f(b.urls), f(b.descriptions); },
                 [&](LocationBuffer& b) {
                   f(b.positions);
                   for (TextColumn* t : {&b.addresses, &b.cities, &b.states, &b.zips}) f(*t);
                 },
                 [&](auto& b) { f(b.values); },
             },
             buffer);
}

bool same_double(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}
bool same_entry(int a, int b) { return a == b; }
bool same_entry(double a, double b) { return same_double(a, b); }
bool same_entry(const OptText& a, const OptText& b) {
  return a.present() == b.present() && a.view() == b.view();
}
bool same_entry(const Position& a, const Position& b) {
  return same_double(a.x, b.x) && same_double(a.y, b.y);
}
template <class T>
bool same_entry(const std::vector<T>& a, const std::vector<T>& b);
template <class T>
bool same_entry(const std::optional<T>& a, const std::optional<T>& b) {
  return a.has_value() == b.has_value() && (!a || same_entry(*a, *b));
}
template <class T>
bool same_entry(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_entry(a[i], b[i])) return false;
  return true;
}

}  // namespace

ColumnBuffer copy_entries(const ColumnBuffer& buffer) {
  return std::visit(
      [](const auto& from) -> ColumnBuffer {
        using B = std::decay_t<decltype(from)>;
        B to;
        if constexpr (std::is_same_v<B, UrlBuffer>) {
          to.urls = from.urls;
          to.descriptions = from.descriptions;
        } else if constexpr (std::is_same_v<B, LocationBuffer>) {
          to.positions = from.positions;
          to.addresses = from.addresses;
          to.cities = from.cities;
          to.states = from.states;
          to.zips = from.zips;
        } else if constexpr (std::is_same_v<B, FloatingTimestampBuffer>) {
          to.values = from.values;
          to.span_hint = from.span_hint;
        } else {
          to.values = from.values;
        }
        if constexpr (requires { from.na; }) to.na = from.na;
        if constexpr (std::is_same_v<B, TextBuffer>) to.booleans = from.booleans;
        return to;
      },
      buffer);
}

ColumnBuffer make_column_buffer(FieldType type, std::size_t rows) {
  ColumnBuffer b;
  switch (type) {
    case FieldType::Boolean:
      b.emplace<BooleanBuffer>();
      break;
    case FieldType::Number:
      b.emplace<NumberBuffer>();
      break;
    case FieldType::FixedTimestamp:
      b.emplace<FixedTimestampBuffer>();
      break;
    case FieldType::FloatingTimestamp:
      b.emplace<FloatingTimestampBuffer>();
      break;
    case FieldType::Text:
    case FieldType::RowIdentifier:
    case FieldType::RowVersion:
      b.emplace<TextBuffer>();
      break;
    case FieldType::Unknown:
      b.emplace<TextBuffer>().booleans = true;
      break;
    case FieldType::Url:
      b.emplace<UrlBuffer>();
      break;
    case FieldType::Photo:
      b.emplace<PhotoBuffer>();
      break;
    case FieldType::Document:
      b.emplace<DocumentBuffer>();
      break;
    case FieldType::Point:
      b.emplace<PointBuffer>();
      break;
    case FieldType::Line:
      b.emplace<LineBuffer>();
      break;
    case FieldType::Polygon:
      b.emplace<PolygonBuffer>();
      break;
    case FieldType::MultiPoint:
      b.emplace<MultiPointBuffer>();
      break;
    case FieldType::MultiLine:
      b.emplace<MultiLineBuffer>();
      break;
    case FieldType::MultiPolygon:
      b.emplace<MultiPolygonBuffer>();
      break;
    case FieldType::Location:
      b.emplace<LocationBuffer>();
      break;
  }
  reserve_rows(b, rows);
  return b;
}

void reserve_rows(ColumnBuffer& buffer, std::size_t rows) {
  // Exact the first time (the scan counted the rows); pages the scan could
  // not count grow the room geometrically, so many of them stay linear.
  each_sequence(buffer, [&](auto& sequence) {
    if (sequence.capacity() >= rows) return;
    sequence.reserve(std::max(rows, sequence.capacity() + sequence.capacity() / 2));
    advise_huge_pages(sequence.data(), sequence.capacity() * sizeof(sequence[0]));
  });
}

std::size_t row_count(const ColumnBuffer& buffer) {
  std::size_t n = 0;
  each_sequence(const_cast<ColumnBuffer&>(buffer), [&](auto& sequence) { n = sequence.size(); });
  return n;
}

NaCounts na_counts(const ColumnBuffer& buffer) {
  return std::visit(
      [](const auto& b) {
        if constexpr (requires { b.na; })
          return b.na;
        else
          return NaCounts{};
      },
      buffer);
}

NaCounts na_counts(const Column& column) {
  NaCounts out;
  for (const ColumnBuffer& chunk : column.chunks) out += na_counts(chunk);
  return out;
}

std::size_t row_count(const Column& column) {
  std::size_t n = 0;
  for (const ColumnBuffer& chunk : column.chunks) n += row_count(chunk);
  return n;
}

SharedChunks share_chunks(Column column) {
  const auto owner = std::make_shared<const Column>(std::move(column));
  SharedChunks chunks;
  chunks.reserve(owner->chunks.size());
  for (const ColumnBuffer& chunk : owner->chunks) chunks.emplace_back(owner, &chunk);
  return chunks;
}

void truncate_rows(ColumnBuffer& buffer, std::size_t rows) {
  each_sequence(buffer, [&](auto& sequence) {
    if (sequence.size() > rows) sequence.resize(rows);
  });
}

namespace {

// How each kind of buffer takes the entry of one cell.
template <json::Cell C>
auto cell_reader(const ConversionContext& context) {
  return Overload{
      [&](BooleanBuffer& b, const C& cell) { b.values.push_back(read_boolean_cell(cell)); },
      [&](NumberBuffer& b, const C& cell) {
        b.values.push_back(value_or_na(read_number_cell(cell, b.na)));
      },
      [&](FixedTimestampBuffer& b, const C& cell) {
        b.values.push_back(value_or_na(read_fixed_timestamp_cell(cell, b.na)));
      },
      [&](FloatingTimestampBuffer& b, const C& cell) {
        b.values.push_back(
            value_or_na(read_floating_timestamp_cell(cell, *context.zone, b.span_hint, b.na)));
      },
      [&](TextBuffer& b, const C& cell) {
        if (b.booleans && cell.is_bool())
          b.values.push_back(OptText::of(b.texts.copy(cell.boolean() ? "true" : "false")));
        else
          b.values.push_back(keep(b.texts, read_text_cell(cell, b.na)));
      },
      [&](UrlBuffer& b, const C& cell) {
        const UrlEntry e = read_url_cell(cell);
        b.urls.push_back(keep(b.texts, e.url));
        b.descriptions.push_back(keep(b.texts, e.description));
      },
      [&](PhotoBuffer& b, const C& cell) {
        b.values.push_back(opt(read_photo_cell(cell, context.meta_url, b.links)));
      },
      [&](DocumentBuffer& b, const C& cell) {
        b.values.push_back(opt(read_document_cell(cell, context.meta_url, b.links)));
      },
      [&](PointBuffer& b, const C& cell) { b.values.push_back(read_point_coords(cell)); },
      [&](LineBuffer& b, const C& cell) { b.values.push_back(read_path_coords(cell)); },
      [&](MultiPointBuffer& b, const C& cell) { b.values.push_back(read_path_coords(cell)); },
      [&](PolygonBuffer& b, const C& cell) { b.values.push_back(read_path_list_coords(cell)); },
      [&](MultiLineBuffer& b, const C& cell) { b.values.push_back(read_path_list_coords(cell)); },
      [&](MultiPolygonBuffer& b, const C& cell) {
        b.values.push_back(read_polygon_list_coords(cell));
      },
      [&](LocationBuffer& b, const C& cell) {
        // The reader copies every text it returns into b.texts.
        const LocationEntry e = read_location_cell(cell, b.texts, b.scratch);
        b.positions.push_back(e.position);
        b.addresses.push_back(opt(e.address));
        b.cities.push_back(opt(e.city));
        b.states.push_back(opt(e.state));
        b.zips.push_back(opt(e.zip));
      },
  };
}

template <json::Cell C>
void append(ColumnBuffer& buffer, C cell, const ConversionContext& context) {
  const auto read = cell_reader<C>(context);
  std::visit([&](auto& b) { read(b, cell); }, buffer);
}

}  // namespace

void append_cell(ColumnBuffer& buffer, const json::Value* cell, const ConversionContext& context) {
  append(buffer, json::ValueCell(cell), context);
}

void append_cell(ColumnBuffer& buffer, const json::DomCell& cell,
                 const ConversionContext& context) {
  append(buffer, cell, context);
}

std::size_t append_cells(ColumnBuffer& buffer, const json::DomCell* cells, std::size_t stride,
                         std::size_t rows, const ConversionContext& context, std::string& failure) {
  const auto read = cell_reader<json::DomCell>(context);
  return std::visit(
      [&](auto& b) -> std::size_t {
        for (std::size_t r = 0; r < rows; ++r) {
          try {
            read(b, cells[r * stride]);
          } catch (const Failure& f) {
            failure = f.what();
            return r;
          }
        }
        return rows;
      },
      buffer);
}

bool same_buffer(const ColumnBuffer& a, const ColumnBuffer& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using B = std::decay_t<decltype(x)>;
        const B& y = std::get<B>(b);
        if constexpr (std::is_same_v<B, UrlBuffer>) {
          return same_entry(x.urls, y.urls) && same_entry(x.descriptions, y.descriptions);
        } else if constexpr (std::is_same_v<B, LocationBuffer>) {
          return same_entry(x.positions, y.positions) && same_entry(x.addresses, y.addresses) &&
                 same_entry(x.cities, y.cities) && same_entry(x.states, y.states) &&
                 same_entry(x.zips, y.zips);
        } else if constexpr (requires { x.na; }) {
          return same_entry(x.values, y.values) && x.na == y.na;
        } else {
          return same_entry(x.values, y.values);
        }
      },
      a);
}

namespace {

// The entries of every chunk in one buffer; texts stay where they are.
ColumnBuffer joined(const Column& column) {
  return std::visit(
      [&](const auto& first) -> ColumnBuffer {
        using B = std::decay_t<decltype(first)>;
        B to;
        auto add = [](auto& a, const auto& b) { a.insert(a.end(), b.begin(), b.end()); };
        for (const ColumnBuffer& chunk : column.chunks) {
          const B& from = std::get<B>(chunk);
          if constexpr (std::is_same_v<B, UrlBuffer>) {
            add(to.urls, from.urls), add(to.descriptions, from.descriptions);
          } else if constexpr (std::is_same_v<B, LocationBuffer>) {
            add(to.positions, from.positions), add(to.addresses, from.addresses);
            add(to.cities, from.cities), add(to.states, from.states), add(to.zips, from.zips);
          } else {
            add(to.values, from.values);
          }
          if constexpr (requires { from.na; }) to.na += from.na;
        }
        return to;
      },
      column.chunks.front());
}

}  // namespace

bool same_column(const Column& a, const Column& b) {
  if (a.chunks.empty() || b.chunks.empty()) return a.chunks.empty() && b.chunks.empty();
  if (a.chunks.front().index() != b.chunks.front().index()) return false;
  return same_buffer(joined(a), joined(b));
}

}  // namespace veltadex

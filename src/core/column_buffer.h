// The buffers that gather a column's values from all rows before any R
// object exists, and the reading of one cell into a buffer. Needs no R.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/na.h"
#include "base/opt_text.h"
#include "core/field_type.h"
#include "json/arena.h"
#include "json/value.h"
#include "parse/geometry.h"
#include "tz/zone.h"

namespace veltadex {

namespace json {
class DomCell;
}

struct ConversionContext {
  const tz::TimeZone* zone;
  std::string_view meta_url;
};

// Texts are kept in the buffer's own arena, each with its length: a buffer
// keeps every text it holds, so the parse a cell came from can go as soon as
// its rows are walked.
using TextColumn = std::vector<TextRef>;

struct BooleanBuffer {
  std::vector<int> values;
};
// Numbers and seconds since the epoch, kNaReal where missing: the layout of
// R's double vectors, copied as it is.
// The kinds read from text also count why their missing entries are missing.
struct NumberBuffer {
  std::vector<double> values;
  NaCounts na;
};
struct FixedTimestampBuffer {
  std::vector<double> values;
  NaCounts na;
};
struct FloatingTimestampBuffer {
  std::vector<double> values;
  tz::SpanHint span_hint;  // rows of a column are mostly near in time
  NaCounts na;
};
struct TextBuffer {
  TextColumn values;
  json::Arena texts;
  NaCounts na;
  bool booleans = false;  // booleans read as "true" or "false" (FieldType::Unknown)
};
struct UrlBuffer {
  TextColumn urls, descriptions;
  json::Arena texts;
};
struct PhotoBuffer {
  TextColumn values;
  json::Arena links;
};
struct DocumentBuffer {
  TextColumn values;
  json::Arena links;
};
struct PointBuffer {
  std::vector<std::optional<Position>> values;
};
struct LineBuffer {
  std::vector<std::optional<Path>> values;
};
struct MultiPointBuffer {
  std::vector<std::optional<Path>> values;
};
struct PolygonBuffer {
  std::vector<std::optional<PathList>> values;
};
struct MultiLineBuffer {
  std::vector<std::optional<PathList>> values;
};
struct MultiPolygonBuffer {
  std::vector<std::optional<PolygonList>> values;
};
struct LocationBuffer {
  std::vector<std::optional<Position>> positions;
  TextColumn addresses, cities, states, zips;
  json::Arena texts;    // address texts
  json::Arena scratch;  // one parsed "human_address" text at a time
};

using ColumnBuffer =
    std::variant<BooleanBuffer, NumberBuffer, FixedTimestampBuffer, FloatingTimestampBuffer,
                 TextBuffer, UrlBuffer, PhotoBuffer, DocumentBuffer, PointBuffer, LineBuffer,
                 MultiPointBuffer, PolygonBuffer, MultiLineBuffer, MultiPolygonBuffer,
                 LocationBuffer>;

// What each kind of buffer holds, beside what its cells read into it. Every
// kind is named in each of these, so that a new kind builds only once it
// says what it holds; the operations below derive everything else from them.
template <class B, class... Kinds>
concept BufferKind = (std::is_same_v<std::remove_const_t<B>, Kinds> || ...);

// Its sequences, each with one entry per row.
auto sequences(
    BufferKind<BooleanBuffer, NumberBuffer, FixedTimestampBuffer, FloatingTimestampBuffer,
               TextBuffer, PhotoBuffer, DocumentBuffer, PointBuffer, LineBuffer, MultiPointBuffer,
               PolygonBuffer, MultiLineBuffer, MultiPolygonBuffer> auto& b) {
  return std::tie(b.values);
}
auto sequences(BufferKind<UrlBuffer> auto& b) { return std::tie(b.urls, b.descriptions); }
auto sequences(BufferKind<LocationBuffer> auto& b) {
  return std::tie(b.positions, b.addresses, b.cities, b.states, b.zips);
}

// The arena its texts live in (nullptr: it keeps none).
auto* text_arena(BufferKind<TextBuffer, UrlBuffer, LocationBuffer> auto& b) { return &b.texts; }
auto* text_arena(BufferKind<PhotoBuffer, DocumentBuffer> auto& b) { return &b.links; }
constexpr std::nullptr_t text_arena(
    BufferKind<BooleanBuffer, NumberBuffer, FixedTimestampBuffer, FloatingTimestampBuffer,
               PointBuffer, LineBuffer, MultiPointBuffer, PolygonBuffer, MultiLineBuffer,
               MultiPolygonBuffer> auto&) {
  return nullptr;
}

// The arena it parses one cell's text in, kept from cell to cell (nullptr:
// it parses in none).
auto* scratch_arena(BufferKind<LocationBuffer> auto& b) { return &b.scratch; }
constexpr std::nullptr_t scratch_arena(
    BufferKind<BooleanBuffer, NumberBuffer, FixedTimestampBuffer, FloatingTimestampBuffer,
               TextBuffer, UrlBuffer, PhotoBuffer, DocumentBuffer, PointBuffer, LineBuffer,
               MultiPointBuffer, PolygonBuffer, MultiLineBuffer, MultiPolygonBuffer> auto&) {
  return nullptr;
}

// Why its missing entries are missing (nullptr: it counts nothing).
auto* na_of(
    BufferKind<NumberBuffer, FixedTimestampBuffer, FloatingTimestampBuffer, TextBuffer> auto& b) {
  return &b.na;
}
constexpr std::nullptr_t na_of(
    BufferKind<BooleanBuffer, UrlBuffer, PhotoBuffer, DocumentBuffer, PointBuffer, LineBuffer,
               MultiPointBuffer, PolygonBuffer, MultiLineBuffer, MultiPolygonBuffer,
               LocationBuffer> auto&) {
  return nullptr;
}

// The arenas of a buffer, as above.
json::Arena* texts_of(ColumnBuffer& buffer);
json::Arena* scratch_of(ColumnBuffer& buffer);

// An empty buffer of the type's variant with room for `rows` entries.
ColumnBuffer make_column_buffer(FieldType type, std::size_t rows);

// A column as the runs of rows left it: one buffer per run, in row order,
// all of one kind. It always holds at least one buffer, so that its kind is
// known when no row was read. The R columns, and later readers, take the
// buffers one after another without joining them. The chunks' texts live
// in their own arenas or in `storage`, which the reading threads shared
// among the chunks they read; whoever keeps the texts keeps both.
struct Column {
  std::vector<ColumnBuffer> chunks;
  std::vector<json::Arena> storage;
  // Set where the texts are kept by another owner (a reader that builds its
  // R columns more than once): whoever keeps the texts holds this instead,
  // and the chunks' own arenas are empty.
  std::shared_ptr<const void> shared;
};

// A column's chunks in row order, each keeping alive whatever owns it
// (and the texts it points into): read, never changed, freed with its last holder.
using SharedChunks = std::vector<std::shared_ptr<const ColumnBuffer>>;
// The column's chunks as SharedChunks, the column itself (moved into shared memory) their owner.
SharedChunks share_chunks(Column column);

// The buffer's entries (and NA counts) without its text storage: texts
// still point where the original's do.
ColumnBuffer copy_entries(const ColumnBuffer& buffer);

// Room for at least `rows` entries in all, kept entries included.
void reserve_rows(ColumnBuffer& buffer, std::size_t rows);

// Appends exactly one entry (to every sequence of the buffer) for `cell`,
// which is nullptr when absent. Only malformed nesting in polygon,
// multiline and multipolygon cells fails (Failure).
void append_cell(ColumnBuffer& buffer, const json::Value* cell, const ConversionContext& context);
// The same, read in place from the fast parser's document; the same rules
// give the same entry.
void append_cell(ColumnBuffer& buffer, const json::DomCell& cell, const ConversionContext& context);

// The same for the cells of `rows` rows, one every `stride` cells from
// `cells`: one dispatch on the buffer's kind for all of them. A cell that
// fails stops there: its row is returned and its message put in `failure`;
// `rows` when none failed.
std::size_t append_cells(ColumnBuffer& buffer, const json::DomCell* cells, std::size_t stride,
                         std::size_t rows, const ConversionContext& context, std::string& failure);

// Why the buffer's missing entries are missing, as far as its kind tells
// (zero for the kinds that count nothing), and the same summed over chunks.
NaCounts na_counts(const ColumnBuffer& buffer);
NaCounts na_counts(const Column& column);

// Entries in the buffer (every sequence has as many).
std::size_t row_count(const ColumnBuffer& buffer);
std::size_t row_count(const Column& column);

// Drops the entries from `rows` on: a page whose fast reading broke off is
// read again from its first row. Texts of dropped entries stay in the
// arenas, and their NA counts in the buffer's.
void truncate_rows(ColumnBuffer& buffer, std::size_t rows);

// Same kind, equal entries (texts byte for byte, numbers bit for bit) and
// equal NA counts.
bool same_buffer(const ColumnBuffer& a, const ColumnBuffer& b);
// The same over the rows of two columns, however they are cut into chunks.
bool same_column(const Column& a, const Column& b);

}  // namespace veltadex

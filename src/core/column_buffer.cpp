/*
 * Carries out every operation on a column's buffer by dispatching on the variant's current kind.
 * The kind-independent work (reserving, counting, truncating, copying, comparing) goes through the
 * tuples of references that sequences() returns, and through text_arena, scratch_arena and na_of,
 * whose nullptr_t results mark what a kind lacks. Cells enter by append_cell or append_cells, both
 * of which use the one set of readers built by cell_reader. Every sequence of a buffer has to grow
 * in step, since row_count looks at just one of them. Compile-time checks tie the variant to the
 * type table.
 */
#include "core/column_buffer.h"

#include <algorithm>
#include <bit>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/failure.h"
#include "base/huge_pages.h"
#include "base/overload.h"
#include "json/dom_cell.h"
#include "parse/link_cells.h"
#include "parse/location_cells.h"
#include "parse/scalar_cells.h"
#include "parse/timestamp.h"

namespace veltadex {

namespace {

// An absent text becomes a default TextRef and puts nothing in the arena.
TextRef keep(json::Arena& arena, const std::optional<std::string_view>& text) {
  return text ? arena.keep(*text) : TextRef{};
}

// The table's buffer kinds are the variant's, and its word on texts is
// what each kind holds.
template <class B>
constexpr bool in_table() {
// Each row of the type table adds one "|| is_same" term; the leading false gives the first term a
// left operand.
#define VELTADEX_IS(type, name, Buffer, texts) || std::is_same_v<B, Buffer>
  return false VELTADEX_FIELD_TYPES(VELTADEX_IS);
#undef VELTADEX_IS
}
template <std::size_t... I>
constexpr bool all_in_table(std::index_sequence<I...>) {
  return (in_table<std::variant_alternative_t<I, ColumnBuffer>>() && ...);
}
static_assert(all_in_table(std::make_index_sequence<std::variant_size_v<ColumnBuffer>>{}),
              "a buffer kind that no type reads into");
// text_arena returns a real pointer for kinds that keep texts and std::nullptr_t for the rest.
// is_pointer_v is false for nullptr_t, so the return type alone answers the question and no buffer
// is built.
#define VELTADEX_TEXTS(type, name, Buffer, texts)                                          \
  static_assert(std::is_pointer_v<decltype(text_arena(std::declval<Buffer&>()))> == texts, \
                "the type table and the buffer disagree on keeping texts: " #type);
VELTADEX_FIELD_TYPES(VELTADEX_TEXTS)
#undef VELTADEX_TEXTS

// f(a_i, b_i) for the i-th elements of two tuples of one size.
template <class A, class B, class F, std::size_t... I>
void each_pair(const A& a, const B& b, F&& f, std::index_sequence<I...>) {
  (f(std::get<I>(a), std::get<I>(b)), ...);
}
template <class A, class B, class F>
void each_pair(const A& a, const B& b, F&& f) {
  each_pair(a, b, f, std::make_index_sequence<std::tuple_size_v<A>>{});
}

// Every sequence of a buffer, for the operations that treat them alike.
template <class Buffer, class F>
void each_sequence(Buffer& buffer, F&& f) {
  // The tuple holds references, so f works on the buffer's own vectors, in the order sequences()
  // lists them.
  std::visit([&](auto& b) { std::apply([&](auto&... s) { (f(s), ...); }, sequences(b)); }, buffer);
}

// Comparing bits lets a NaN equal itself and keeps apart NaNs with different payloads, which is
// how R tells NA from NaN. It also makes 0.0 and -0.0 differ.
bool same_double(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}
bool same_entry(int a, int b) { return a == b; }
bool same_entry(double a, double b) { return same_double(a, b); }
bool same_entry(const TextRef& a, const TextRef& b) {
  // Presence is compared as well as the bytes, so a missing text does not equal an empty one.
  return a.present() == b.present() && a.view() == b.view();
}
bool same_entry(const Position& a, const Position& b) {
  return same_double(a.x, b.x) && same_double(a.y, b.y);
}
// Declared ahead because the optional overload below calls it for paths and lists of paths, and
// ordinary lookup inside a template finds only what is declared before it.
template <class T>
bool same_entry(const std::vector<T>& a, const std::vector<T>& b);
template <class T>
bool same_entry(const std::optional<T>& a, const std::optional<T>& b) {
  // The presence test comes first: past it, a set a means b is set too, so both can be
  // dereferenced. Two empty optionals are equal.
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
        // Assigning one tuple of references to another copies the vectors themselves. The arenas
        // are not among them, so the copy starts with its own empty ones, and its copied texts
        // stay valid only while the original's storage lives.
        sequences(to) = sequences(from);
        if constexpr (std::is_pointer_v<decltype(na_of(to))>) *na_of(to) = *na_of(from);
        // How the kind reads its cells, for rows appended to the copy.
        if constexpr (std::is_same_v<B, FloatingTimestampBuffer>) to.span_hint = from.span_hint;
        if constexpr (std::is_same_v<B, TextBuffer>) to.booleans = from.booleans;
        return to;
      },
      buffer);
}

json::Arena* texts_of(ColumnBuffer& buffer) {
  // The lambda's return type is spelled out because std::visit needs one type from all kinds, and
  // some overloads return nullptr_t.
  return std::visit([](auto& b) -> json::Arena* { return text_arena(b); }, buffer);
}

json::Arena* scratch_of(ColumnBuffer& buffer) {
  return std::visit([](auto& b) -> json::Arena* { return scratch_arena(b); }, buffer);
}

ColumnBuffer make_column_buffer(FieldType type, std::size_t rows) {
  ColumnBuffer b;
  switch (type) {
#define VELTADEX_EMPLACE(type, name, Buffer, texts) \
  case FieldType::type:                             \
    b.emplace<Buffer>();                            \
    break;
    VELTADEX_FIELD_TYPES(VELTADEX_EMPLACE)
#undef VELTADEX_EMPLACE
  }
  // Unknown reads into the same kind as text, so this flag is what sets it apart. std::get would
  // throw if the table gave Unknown another kind.
  if (type == FieldType::Unknown) std::get<TextBuffer>(b).booleans = true;
  reserve_rows(b, rows);
  return b;
}

void reserve_rows(ColumnBuffer& buffer, std::size_t rows) {
  // Exact the first time (the scan counted the rows); pages the scan could
  // not count grow the room geometrically, so many of them stay linear.
  each_sequence(buffer, [&](auto& sequence) {
    if (sequence.capacity() >= rows) return;
    // With capacity 1000, asking for 1001 rows reserves 1500, while asking for 4000 reserves 4000.
    // An empty sequence gets exactly the rows asked for.
    sequence.reserve(std::max(rows, sequence.capacity() + sequence.capacity() / 2));
    // The advice follows the reserve because growing moves the sequence to a new block, and it
    // covers the whole capacity, not just the entries present.
    advise_huge_pages(sequence.data(), sequence.capacity() * sizeof(sequence[0]));
  });
}

std::size_t row_count(const ColumnBuffer& buffer) {
  std::size_t n = 0;
  // The last sequence's size stands for all, which holds between appends but not halfway through
  // one.
  each_sequence(buffer, [&](const auto& sequence) { n = sequence.size(); });
  return n;
}

NaCounts na_counts(const ColumnBuffer& buffer) {
  return std::visit(
      [](const auto& b) {
        if constexpr (std::is_pointer_v<decltype(na_of(b))>)
          return *na_of(b);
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
  // The aliasing constructor points at one chunk but shares ownership of the whole Column, so a
  // single remaining chunk keeps its siblings and the shared text storage alive. The addresses
  // hold because the column was moved into place before they were taken.
  for (const ColumnBuffer& chunk : owner->chunks) chunks.emplace_back(owner, &chunk);
  return chunks;
}

void truncate_rows(ColumnBuffer& buffer, std::size_t rows) {
  each_sequence(buffer, [&](auto& sequence) {
    // The size test matters: resize on a shorter sequence would add default entries instead of
    // dropping any.
    if (sequence.size() > rows) sequence.resize(rows);
  });
}

namespace {

// How each kind of buffer takes the entry of one cell.
template <json::Cell C>
auto cell_reader(const ConversionContext& context) {
  // The lambdas capture the context by reference, so the reader must not outlive it. A kind with
  // no lambda here fails to build at the std::visit calls below.
  return Overload{
      [&](BooleanBuffer& b, const C& cell) { b.values.push_back(read_boolean_cell(cell)); },
      [&](NumberBuffer& b, const C& cell) {
        b.values.push_back(value_or_na(read_number_cell(cell, b.na)));
      },
      [&](FixedTimestampBuffer& b, const C& cell) {
        b.values.push_back(value_or_na(read_fixed_timestamp_cell(cell, b.na)));
      },
      [&](FloatingTimestampBuffer& b, const C& cell) {
        // This is the one reader that dereferences the zone, so context.zone must be set for such
        // columns. The hint lives in the buffer and carries over from row to row.
        b.values.push_back(
            value_or_na(read_floating_timestamp_cell(cell, *context.zone, b.span_hint, b.na)));
      },
      [&](TextBuffer& b, const C& cell) {
        if (b.booleans && cell.is_bool())
          b.values.push_back(b.texts.keep(cell.boolean() ? "true" : "false"));
        else
          b.values.push_back(keep(b.texts, read_text_cell(cell, b.na)));
      },
      [&](UrlBuffer& b, const C& cell) {
        // Both parts are pushed for every cell, even when one is absent, to keep the two sequences
        // level.
        const UrlEntry e = read_url_cell(cell);
        b.urls.push_back(keep(b.texts, e.url));
        b.descriptions.push_back(keep(b.texts, e.description));
      },
      [&](PhotoBuffer& b, const C& cell) {
        b.values.push_back(read_photo_cell(cell, context.meta_url, b.links));
      },
      [&](DocumentBuffer& b, const C& cell) {
        b.values.push_back(read_document_cell(cell, context.meta_url, b.links));
      },
      [&](PointBuffer& b, const C& cell) { b.values.push_back(read_point_coords(cell)); },
      [&](LineBuffer& b, const C& cell) { b.values.push_back(read_path_coords(cell)); },
      [&](MultiPointBuffer& b, const C& cell) { b.values.push_back(read_path_coords(cell)); },
      [&](PolygonBuffer& b, const C& cell) { b.values.push_back(read_path_list_coords(cell)); },
      [&](MultiLineBuffer& b, const C& cell) { b.values.push_back(read_path_list_coords(cell)); },
      [&](MultiPolygonBuffer& b, const C& cell) {
        // The argument is evaluated before push_back, so a cell that throws leaves the sequence as
        // it was.
        b.values.push_back(read_polygon_list_coords(cell));
      },
      [&](LocationBuffer& b, const C& cell) {
        // The reader copies every text it returns into b.texts.
        const LocationEntry e = read_location_cell(cell, b.texts, b.scratch);
        b.positions.push_back(e.position);
        b.addresses.push_back(e.address);
        b.cities.push_back(e.city);
        b.states.push_back(e.state);
        b.zips.push_back(e.zip);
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

namespace {

// One kind's loop over the cells of a block, with its reader, the
// document's accessors and the buffer's appends inlined into it: left to
// itself the compiler calls many of them out of line, once or more per cell.
template <class Buffer, class Read>
[[gnu::flatten]] std::size_t append_each(Buffer& b, const Read& read, const json::DomCell* cells,
                                         std::size_t stride, std::size_t rows,
                                         std::string& failure) {
  for (std::size_t r = 0; r < rows; ++r) {
    try {
      // Cells lie row by row. With 3 slots per row and `cells` pointing at slot 1, row 2 is read
      // from cells[6], the grid's entry 7.
      read(b, cells[r * stride]);
    } catch (const Failure& f) {
      failure = f.what();
      // The r rows before the failure stay appended. The block walk passes this result on as the
      // next column's row count: after a failure at row 40 of 128, later columns read 40 rows, and
      // only an earlier row can replace the failure kept.
      return r;
    }
  }
  return rows;
}

}  // namespace

std::size_t append_cells(ColumnBuffer& buffer, const json::DomCell* cells, std::size_t stride,
                         std::size_t rows, const ConversionContext& context, std::string& failure) {
  const auto read = cell_reader<json::DomCell>(context);
  return std::visit([&](auto& b) { return append_each(b, read, cells, stride, rows, failure); },
                    buffer);
}

bool same_buffer(const ColumnBuffer& a, const ColumnBuffer& b) {
  // Kinds must match before the visit, as std::get<B>(b) throws on another one.
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using B = std::decay_t<decltype(x)>;
        const B& y = std::get<B>(b);
        bool same = true;
        each_pair(sequences(x), sequences(y),
                  [&](const auto& u, const auto& v) { same = same && same_entry(u, v); });
        // Counts can differ where entries agree, since truncating a buffer leaves the counts of
        // the dropped rows in it.
        if constexpr (std::is_pointer_v<decltype(na_of(x))>) same = same && *na_of(x) == *na_of(y);
        return same;
      },
      a);
}

namespace {

// The entries of every chunk in one buffer; texts stay where they are.
ColumnBuffer joined(const Column& column) {
  // The first chunk only supplies the kind; the loop below copies its entries along with the rest.
  // The column needs at least one chunk, all of one kind, and must outlive the result, whose texts
  // point into its storage.
  return std::visit(
      [&](const auto& first) -> ColumnBuffer {
        using B = std::decay_t<decltype(first)>;
        B to;
        auto add = [](auto& a, const auto& b) { a.insert(a.end(), b.begin(), b.end()); };
        for (const ColumnBuffer& chunk : column.chunks) {
          const B& from = std::get<B>(chunk);
          each_pair(sequences(to), sequences(from), add);
          if constexpr (std::is_pointer_v<decltype(na_of(to))>) *na_of(to) += *na_of(from);
        }
        return to;
      },
      column.chunks.front());
}

}  // namespace

bool same_column(const Column& a, const Column& b) {
  // This also guards the front() calls here and in joined.
  if (a.chunks.empty() || b.chunks.empty()) return a.chunks.empty() && b.chunks.empty();
  if (a.chunks.front().index() != b.chunks.front().index()) return false;
  // Joining removes the cuts: chunks of 2 and 3 rows compare equal to one chunk of the same 5
  // rows, with their NA counts summed.
  return same_buffer(joined(a), joined(b));
}

}  // namespace veltadex

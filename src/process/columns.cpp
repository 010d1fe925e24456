#include "process/columns.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <span>
#include <utility>

#include "base/overload.h"
#include "process/geometry_column.h"
#include "rinterface/lazy_strings.h"
#include "rinterface/objects.h"

namespace veltadex {

namespace {

// The chunks a column is built from, in row order, and the owner that keeps
// them (their entry lists and the bytes their texts point into) for as long
// as a lazy vector reads them.
struct Chunks {
  std::span<const ColumnBuffer* const> list;
  const std::shared_ptr<const void>& owner;
  bool owned = false;  // the owner is this column's alone: its texts go with the R vectors
};

std::size_t rows_of(const Chunks& chunks) {
  std::size_t n = 0;
  for (const ColumnBuffer* chunk : chunks.list) n += row_count(*chunk);
  return n;
}

// One sequence of every chunk, as views.
template <class B, class T>
std::vector<std::span<const T>> pieces(const Chunks& chunks, std::vector<T> B::*member) {
  std::vector<std::span<const T>> out;
  out.reserve(chunks.list.size());
  for (const ColumnBuffer* chunk : chunks.list) out.emplace_back(std::get<B>(*chunk).*member);
  return out;
}

// Chunks that already hold R's layout (doubles with R's NA; 0, 1 or NA as
// int for logicals) copied one after another into one R vector.
template <class B, class T>
r::Handle copied(const Chunks& chunks, r::Type type) {
  r::Handle v = r::alloc_vector(type, rows_of(chunks));
  r::batch([&](r::Batch& b) {
    T* to;
    if constexpr (std::is_same_v<T, double>)
      to = b.doubles(v.get());
    else
      to = b.integers(v.get());
    for (const ColumnBuffer* chunk : chunks.list) {
      const std::vector<T>& values = std::get<B>(*chunk).values;
      if (!values.empty()) std::memcpy(to, values.data(), values.size() * sizeof(T));
      to += values.size();
    }
  });
  return v;
}

template <class B>
r::Handle datetime_column(const Chunks& chunks, std::string_view tzone) {
  r::Handle v = copied<B, double>(chunks, r::Type::Double);
  const std::string_view classes[] = {"POSIXct", "POSIXt"};
  r::set_attribute(v, "class", r::character_vector(classes));
  r::set_text_attribute(v, "tzone", tzone);
  return v;
}

// The chunks' texts of one sequence as a character vector: lazy over the
// chunks' own lists, which it keeps through their owner, or eager when the
// session turned lazy vectors off.
template <class B>
r::Handle character_vector(const Chunks& chunks, TextColumn B::*texts, bool lazy) {
  const std::vector<std::span<const TextRef>> views = pieces(chunks, texts);
  if (lazy) return r::lazy_character_vector(views, chunks.owner, nullptr, chunks.owned);
  TextColumn all;
  all.reserve(rows_of(chunks));
  for (const std::span<const TextRef> piece : views)
    all.insert(all.end(), piece.begin(), piece.end());
  return r::optional_character_vector(all);
}

r::Handle url_column(const Chunks& chunks) {
  const bool lazy = r::lazy_strings_wanted();
  std::vector<r::Handle> items;
  items.push_back(character_vector(chunks, &UrlBuffer::urls, lazy));
  items.push_back(character_vector(chunks, &UrlBuffer::descriptions, lazy));
  const std::string_view names[] = {"url", "description"};
  return r::named_list(items, names);
}

r::Handle location_column(const Chunks& chunks) {
  const bool lazy = r::lazy_strings_wanted();
  std::vector<r::Handle> items;
  items.push_back(point_column(pieces(chunks, &LocationBuffer::positions)));
  for (TextColumn LocationBuffer::*texts : {&LocationBuffer::addresses, &LocationBuffer::cities,
                                            &LocationBuffer::states, &LocationBuffer::zips})
    items.push_back(character_vector(chunks, texts, lazy));
  const std::string_view names[] = {"geometry", "address", "city", "state", "zip"};
  return r::named_list(items, names);
}

r::Handle build(const Chunks& chunks) {
  return std::visit(
      Overload{
          [&](const BooleanBuffer&) {
            return copied<BooleanBuffer, int>(chunks, r::Type::Logical);
          },
          [&](const NumberBuffer&) {
            return copied<NumberBuffer, double>(chunks, r::Type::Double);
          },
          [&](const FixedTimestampBuffer&) {
            return datetime_column<FixedTimestampBuffer>(chunks, "UTC");
          },
          [&](const FloatingTimestampBuffer&) {
            return datetime_column<FloatingTimestampBuffer>(chunks, "");
          },
          [&](const TextBuffer&) {
            return character_vector(chunks, &TextBuffer::values, r::lazy_strings_wanted());
          },
          [&](const UrlBuffer&) { return url_column(chunks); },
          [&](const PhotoBuffer&) {
            return character_vector(chunks, &PhotoBuffer::values, r::lazy_strings_wanted());
          },
          [&](const DocumentBuffer&) {
            return character_vector(chunks, &DocumentBuffer::values, r::lazy_strings_wanted());
          },
          [&](const PointBuffer&) { return point_column(pieces(chunks, &PointBuffer::values)); },
          [&](const LineBuffer&) {
            return path_column("LINESTRING", pieces(chunks, &LineBuffer::values));
          },
          [&](const MultiPointBuffer&) {
            return path_column("MULTIPOINT", pieces(chunks, &MultiPointBuffer::values));
          },
          [&](const PolygonBuffer&) {
            return path_list_column("POLYGON", pieces(chunks, &PolygonBuffer::values));
          },
          [&](const MultiLineBuffer&) {
            return path_list_column("MULTILINESTRING", pieces(chunks, &MultiLineBuffer::values));
          },
          [&](const MultiPolygonBuffer&) {
            return multipolygon_column(pieces(chunks, &MultiPolygonBuffer::values));
          },
          [&](const LocationBuffer&) { return location_column(chunks); },
      },
      *chunks.list.front());
}

}  // namespace

r::Handle build_column(Column& column) {
  // The column's own chunks, texts and all, become the owner of what its
  // lazy vectors read; everything else goes when this returns.
  const std::shared_ptr<const void> owner = std::make_shared<const Column>(std::move(column));
  column = Column();
  const Column& owned = *static_cast<const Column*>(owner.get());
  std::vector<const ColumnBuffer*> list;
  list.reserve(owned.chunks.size());
  for (const ColumnBuffer& chunk : owned.chunks) list.push_back(&chunk);
  return build(Chunks{list, owner, true});
}

r::Handle build_column(std::span<const ColumnBuffer* const> chunks,
                       const std::shared_ptr<const void>& owner) {
  return build(Chunks{chunks, owner});
}

r::Handle assemble_result(std::vector<r::Handle>& columns, const std::vector<std::string>& names) {
  const std::vector<std::string_view> texts(names.begin(), names.end());
  return r::named_list(columns, texts);
}

}  // namespace veltadex

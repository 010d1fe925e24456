#include "process/columns.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "core/overload.h"
#include "process/geometry_column.h"
#include "rinterface/lazy_strings.h"
#include "rinterface/objects.h"

namespace veltadex {

namespace {

// Texts of one column live in the arenas of its chunks, or with the owner
// the column names; a lazy vector holds them all through one owner.
using Storage = std::shared_ptr<const void>;

// The chunks' entries of one sequence, moved into one vector in row order;
// each chunk's sequence is freed as it goes.
template <class B, class Seq>
Seq gather(Column& column, Seq B::*member) {
  Seq out;
  out.reserve(row_count(column));
  for (ColumnBuffer& chunk : column.chunks) {
    Seq& from = std::get<B>(chunk).*member;
    out.insert(out.end(), std::make_move_iterator(from.begin()),
               std::make_move_iterator(from.end()));
    Seq().swap(from);
  }
  return out;
}

// The chunks' lists of one sequence, taken as they are.
template <class B, class Seq>
std::vector<Seq> pieces(Column& column, Seq B::*member) {
  std::vector<Seq> out;
  out.reserve(column.chunks.size());
  for (ColumnBuffer& chunk : column.chunks) out.push_back(std::move(std::get<B>(chunk).*member));
  return out;
}

template <class B>
Storage storage_of(Column& column, json::Arena B::*member) {
  if (column.shared) return column.shared;
  auto storage = std::make_shared<std::vector<json::Arena>>();
  storage->reserve(column.chunks.size() + column.storage.size());
  for (ColumnBuffer& chunk : column.chunks)
    storage->push_back(std::move(std::get<B>(chunk).*member));
  for (json::Arena& arena : column.storage) storage->push_back(std::move(arena));
  return storage;
}

// Chunks that already hold R's layout (doubles with R's NA; 0, 1 or NA as
// int for logicals) copied one after another into one R vector.
template <class B, class T>
r::Handle copied(Column& column, r::Type type) {
  r::Handle v = r::alloc_vector(type, row_count(column));
  r::batch([&](r::Batch& b) {
    T* to;
    if constexpr (std::is_same_v<T, double>)
      to = b.doubles(v.get());
    else
      to = b.integers(v.get());
    for (const ColumnBuffer& chunk : column.chunks) {
      const std::vector<T>& values = std::get<B>(chunk).values;
      if (!values.empty()) std::memcpy(to, values.data(), values.size() * sizeof(T));
      to += values.size();
    }
  });
  column.chunks.clear();
  return v;
}

template <class B>
r::Handle datetime_column(Column& column, std::string_view tzone) {
  r::Handle v = copied<B, double>(column, r::Type::Double);
  const std::string_view classes[] = {"POSIXct", "POSIXt"};
  r::set_attribute(v, "class", r::character_vector(classes));
  r::set_text_attribute(v, "tzone", tzone);
  return v;
}

// The chunks' texts of one sequence as a character vector: lazy over the
// chunks' own text lists, holding `storage` (their bytes, shared by the
// vectors of one column), or eager when storage is null.
template <class B>
r::Handle character_vector(Column& column, TextColumn B::*texts, const Storage& storage) {
  if (!storage) {
    const TextColumn all = gather(column, texts);
    return r::optional_character_vector(all);
  }
  return r::lazy_character_vector(pieces(column, texts), storage);
}

template <class B>
r::Handle character_column(Column& column, TextColumn B::*texts, json::Arena B::*arena) {
  const Storage storage = r::lazy_strings_wanted() ? storage_of(column, arena) : nullptr;
  return character_vector(column, texts, storage);
}

r::Handle url_column(Column& column) {
  // Both members' texts live in the same arenas, which both vectors share.
  const Storage storage =
      r::lazy_strings_wanted() ? storage_of(column, &UrlBuffer::texts) : nullptr;
  std::vector<r::Handle> items;
  items.push_back(character_vector(column, &UrlBuffer::urls, storage));
  items.push_back(character_vector(column, &UrlBuffer::descriptions, storage));
  const std::string_view names[] = {"url", "description"};
  return r::named_list(items, names);
}

r::Handle location_column(Column& column) {
  const Storage storage =
      r::lazy_strings_wanted() ? storage_of(column, &LocationBuffer::texts) : nullptr;
  std::vector<r::Handle> items;
  items.push_back(point_column(pieces(column, &LocationBuffer::positions)));
  for (TextColumn LocationBuffer::*texts : {&LocationBuffer::addresses, &LocationBuffer::cities,
                                            &LocationBuffer::states, &LocationBuffer::zips})
    items.push_back(character_vector(column, texts, storage));
  const std::string_view names[] = {"geometry", "address", "city", "state", "zip"};
  return r::named_list(items, names);
}

}  // namespace

r::Handle build_column(Column& column) {
  return std::visit(
      Overload{
          [&](BooleanBuffer&) { return copied<BooleanBuffer, int>(column, r::Type::Logical); },
          [&](NumberBuffer&) { return copied<NumberBuffer, double>(column, r::Type::Double); },
          [&](FixedTimestampBuffer&) {
            return datetime_column<FixedTimestampBuffer>(column, "UTC");
          },
          [&](FloatingTimestampBuffer&) {
            return datetime_column<FloatingTimestampBuffer>(column, "");
          },
          [&](TextBuffer&) {
            return character_column(column, &TextBuffer::values, &TextBuffer::texts);
          },
          [&](UrlBuffer&) { return url_column(column); },
          [&](PhotoBuffer&) {
            return character_column(column, &PhotoBuffer::values, &PhotoBuffer::links);
          },
          [&](DocumentBuffer&) {
            return character_column(column, &DocumentBuffer::values, &DocumentBuffer::links);
          },
          [&](PointBuffer&) { return point_column(pieces(column, &PointBuffer::values)); },
          [&](LineBuffer&) {
            return path_column("LINESTRING", pieces(column, &LineBuffer::values));
          },
          [&](MultiPointBuffer&) {
            return path_column("MULTIPOINT", pieces(column, &MultiPointBuffer::values));
          },
          [&](PolygonBuffer&) {
            return path_list_column("POLYGON", pieces(column, &PolygonBuffer::values));
          },
          [&](MultiLineBuffer&) {
            return path_list_column("MULTILINESTRING", pieces(column, &MultiLineBuffer::values));
          },
          [&](MultiPolygonBuffer&) {
            return multipolygon_column(pieces(column, &MultiPolygonBuffer::values));
          },
          [&](LocationBuffer&) { return location_column(column); },
      },
      column.chunks.front());
}

r::Handle assemble_result(std::vector<r::Handle>& columns, const std::vector<std::string>& names) {
  const std::vector<std::string_view> texts(names.begin(), names.end());
  return r::named_list(columns, texts);
}

}  // namespace veltadex

#include "process/columns.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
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
  // What the arenas that hold every text of the column say of them; null
  // where others' arenas may hold some.
  const r::KnownTexts* known = nullptr;
};

// The texts of a column the conversion read live in its storage and its
// chunks' own arenas, unless another owner keeps them.
std::optional<r::KnownTexts> known_texts(Column& column) {
  if (column.shared) return std::nullopt;
  r::KnownTexts known;
  auto add = [&known](const json::Arena& arena) {
    known.bytes += arena.bytes_handed();
    known.longest_bound = std::max(known.longest_bound, arena.largest_piece_bound());
  };
  for (const json::Arena& arena : column.storage) add(arena);
  for (ColumnBuffer& chunk : column.chunks)
    if (const json::Arena* arena = texts_of(chunk)) add(*arena);
  return known;
}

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

// Values that already hold R's layout (doubles with R's NA; 0, 1 or NA as
// int for logicals), copied chunk after chunk into one R vector; a date-time
// column's class and zone are set once it is full.
template <class B, class T>
class CopiedColumn final : public EarlyColumn {
 public:
  CopiedColumn(std::size_t rows, std::optional<std::string_view> tzone)
      : v_(r::alloc_vector(std::is_same_v<T, double> ? r::Type::Double : r::Type::Logical, rows)),
        rows_(rows),
        tzone_(tzone) {}
  bool add(const ColumnBuffer& chunk) override {
    const std::vector<T>& values = std::get<B>(chunk).values;
    if (values.size() > rows_ - next_) return false;
    if (values.empty()) return true;
    r::batch([&](r::Batch& b) {
      T* to;
      if constexpr (std::is_same_v<T, double>)
        to = b.doubles(v_.get());
      else
        to = b.integers(v_.get());
      std::memcpy(to + next_, values.data(), values.size() * sizeof(T));
    });
    next_ += values.size();
    return true;
  }
  void release(ColumnBuffer& chunk) override { std::vector<T>().swap(std::get<B>(chunk).values); }
  bool full() const override { return next_ == rows_; }
  r::Handle finish(std::span<const ColumnBuffer* const>,
                   const std::shared_ptr<const void>&) override {
    if (tzone_) {
      const std::string_view classes[] = {"POSIXct", "POSIXt"};
      r::set_attribute(v_, "class", r::character_vector(classes));
      r::set_text_attribute(v_, "tzone", *tzone_);
    }
    return std::move(v_);
  }

 private:
  r::Handle v_;
  std::size_t rows_, next_ = 0;
  std::optional<std::string_view> tzone_;
};

// The chunks' texts of one sequence as a character vector: lazy over the
// chunks' own lists, which it keeps through their owner, or eager when the
// session turned lazy vectors off.
// `sequences`: how many of the column's sequences share its arenas' bytes.
template <class B>
r::Handle character_vector(const Chunks& chunks, TextColumn B::*texts, bool lazy,
                           std::size_t sequences = 1) {
  const std::vector<std::span<const TextRef>> views = pieces(chunks, texts);
  if (lazy) {
    std::optional<r::KnownTexts> known;
    if (chunks.known) {
      known = *chunks.known;
      known->bytes /= sequences;
    }
    return r::lazy_character_vector(views, chunks.owner, nullptr, chunks.owned,
                                    known ? &*known : nullptr);
  }
  TextColumn all;
  all.reserve(rows_of(chunks));
  for (const std::span<const TextRef> piece : views)
    all.insert(all.end(), piece.begin(), piece.end());
  return r::optional_character_vector(all);
}

r::Handle url_column(const Chunks& chunks) {
  const bool lazy = r::lazy_strings_wanted();
  std::vector<r::Handle> items;
  items.push_back(character_vector(chunks, &UrlBuffer::urls, lazy, 2));
  items.push_back(character_vector(chunks, &UrlBuffer::descriptions, lazy, 2));
  const std::string_view names[] = {"url", "description"};
  return r::named_list(items, names);
}

// A location's four texts beside its geometry, built before.
r::Handle location_column(const Chunks& chunks, r::Handle geometry) {
  const bool lazy = r::lazy_strings_wanted();
  std::vector<r::Handle> items;
  items.push_back(std::move(geometry));
  for (TextColumn LocationBuffer::*texts : {&LocationBuffer::addresses, &LocationBuffer::cities,
                                            &LocationBuffer::states, &LocationBuffer::zips})
    items.push_back(character_vector(chunks, texts, lazy, 4));
  const std::string_view names[] = {"geometry", "address", "city", "state", "zip"};
  return r::named_list(items, names);
}

// A geometry column (a location's included), one sfg per row.
template <class B, class T>
class GeometryColumn final : public EarlyColumn {
 public:
  GeometryColumn(std::string_view kind, std::size_t rows, std::vector<std::optional<T>> B::*values)
      : builder_(kind, rows), values_(values) {}
  bool add(const ColumnBuffer& chunk) override { return builder_.add(std::get<B>(chunk).*values_); }
  void release(ColumnBuffer& chunk) override {
    std::vector<std::optional<T>>().swap(std::get<B>(chunk).*values_);
  }
  bool full() const override { return builder_.full(); }
  r::Handle finish(std::span<const ColumnBuffer* const> chunks,
                   const std::shared_ptr<const void>& owner) override {
    if constexpr (std::is_same_v<B, LocationBuffer>)
      // Only a call's own columns are built early: their texts go with the R vectors.
      return location_column(Chunks{chunks, owner, true}, builder_.finish());
    else
      return builder_.finish();
  }

 private:
  SfcBuilder<T> builder_;
  std::vector<std::optional<T>> B::*values_;
};

// The kinds start_early_column begins.
template <class B>
concept BuiltEarly = std::is_same_v<B, BooleanBuffer> || std::is_same_v<B, NumberBuffer> ||
    std::is_same_v<B, FixedTimestampBuffer> || std::is_same_v<B, FloatingTimestampBuffer> ||
    std::is_same_v<B, PointBuffer> || std::is_same_v<B, LineBuffer> ||
    std::is_same_v<B, MultiPointBuffer> || std::is_same_v<B, PolygonBuffer> ||
    std::is_same_v<B, MultiLineBuffer> || std::is_same_v<B, MultiPolygonBuffer> ||
    std::is_same_v<B, LocationBuffer>;

// A kind built early, built here from all its chunks at once.
r::Handle built_whole(const Chunks& chunks) {
  std::unique_ptr<EarlyColumn> column = start_early_column(*chunks.list.front(), rows_of(chunks));
  for (const ColumnBuffer* chunk : chunks.list) column->add(*chunk);
  return column->finish(chunks.list, chunks.owner);
}

r::Handle build(const Chunks& chunks) {
  return std::visit(
      Overload{
          [&](const TextBuffer&) {
    return character_vector(chunks, &TextBuffer::values, r::lazy_strings_wanted());
          },
          [&](const UrlBuffer&) {
    return url_column(chunks); },
          [&](const PhotoBuffer&) {
    return character_vector(chunks, &PhotoBuffer::values, r::lazy_strings_wanted());
          },
          [&](const DocumentBuffer&) {
    return character_vector(chunks, &DocumentBuffer::values, r::lazy_strings_wanted());
          },
          [&]<class B>(const B&) requires BuiltEarly<B> { return built_whole(chunks);
}
,
}  // namespace
,
      *chunks.list.front());
}  // namespace veltadex

}  // namespace

std::unique_ptr<EarlyColumn> start_early_column(const ColumnBuffer& sample, std::size_t rows) {
  using Early = std::unique_ptr<EarlyColumn>;
  return std::visit(
      Overload{
          [&](const BooleanBuffer&) -> Early {
            return std::make_unique<CopiedColumn<BooleanBuffer, int>>(rows, std::nullopt);
          },
          [&](const NumberBuffer&) -> Early {
            return std::make_unique<CopiedColumn<NumberBuffer, double>>(rows, std::nullopt);
          },
          [&](const FixedTimestampBuffer&) -> Early {
            return std::make_unique<CopiedColumn<FixedTimestampBuffer, double>>(rows, "UTC");
          },
          [&](const FloatingTimestampBuffer&) -> Early {
            return std::make_unique<CopiedColumn<FloatingTimestampBuffer, double>>(rows, "");
          },
          [&](const PointBuffer&) -> Early {
            return std::make_unique<GeometryColumn<PointBuffer, Position>>("POINT", rows,
                                                                           &PointBuffer::values);
          },
          [&](const LineBuffer&) -> Early {
            return std::make_unique<GeometryColumn<LineBuffer, Path>>("LINESTRING", rows,
                                                                      &LineBuffer::values);
          },
          [&](const MultiPointBuffer&) -> Early {
            return std::make_unique<GeometryColumn<MultiPointBuffer, Path>>(
                "MULTIPOINT", rows, &MultiPointBuffer::values);
          },
          [&](const PolygonBuffer&) -> Early {
            return std::make_unique<GeometryColumn<PolygonBuffer, PathList>>(
                "POLYGON", rows, &PolygonBuffer::values);
          },
          [&](const MultiLineBuffer&) -> Early {
            return std::make_unique<GeometryColumn<MultiLineBuffer, PathList>>(
                "MULTILINESTRING", rows, &MultiLineBuffer::values);
          },
          [&](const MultiPolygonBuffer&) -> Early {
            return std::make_unique<GeometryColumn<MultiPolygonBuffer, PolygonList>>(
                "MULTIPOLYGON", rows, &MultiPolygonBuffer::values);
          },
          [&](const LocationBuffer&) -> Early {
            return std::make_unique<GeometryColumn<LocationBuffer, Position>>(
                "POINT", rows, &LocationBuffer::positions);
          },
          [&](const TextBuffer&) -> Early { return nullptr; },
          [&](const UrlBuffer&) -> Early { return nullptr; },
          [&](const PhotoBuffer&) -> Early { return nullptr; },
          [&](const DocumentBuffer&) -> Early { return nullptr; },
      },
      sample);
}

r::Handle build_column(Column& column) { return build_column(column, nullptr); }

r::Handle build_column(Column& column, EarlyColumn* early) {
  // The column's own chunks, texts and all, become the owner of what its
  // lazy vectors read; everything else goes when this returns.
  const std::optional<r::KnownTexts> known = known_texts(column);
  const std::shared_ptr<const void> owner = std::make_shared<const Column>(std::move(column));
  column = Column();
  const Column& owned = *static_cast<const Column*>(owner.get());
  std::vector<const ColumnBuffer*> list;
  list.reserve(owned.chunks.size());
  for (const ColumnBuffer& chunk : owned.chunks) list.push_back(&chunk);
  if (early && early->full()) return early->finish(list, owner);
  return build(Chunks{list, owner, true, known ? &*known : nullptr});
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

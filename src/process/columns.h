// Builders of the R columns from the conversion's chunked columns. Lazy
// character vectors keep the chunks they read (their text lists and bytes)
// through one owner; everything else is copied into R's vectors.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/column_buffer.h"
#include "rinterface/handle.h"

namespace veltadex {

// A column's R vector begun before its last rows are read, for the kinds
// whose building takes time per row (values copied, or an R object per row):
// chunks are added in row order as they are read, into a vector of the
// length counted ahead. The other kinds are built whole afterwards.
class EarlyColumn {
 public:
  virtual ~EarlyColumn() = default;
  // Appends a chunk's rows (of the column's kind); false, and nothing
  // added, when they overrun the rows counted ahead.
  virtual bool add(const ColumnBuffer& chunk) = 0;
  // Frees what add() copied from the chunk into the R vector (the values; a
  // location's positions), which the column no longer needs from it.
  virtual void release(ColumnBuffer& chunk) = 0;
  // Whether every row counted ahead has been added.
  virtual bool full() const = 0;
  // The R column, once full, from the column's chunks (the same rows):
  // what was not built early, such as a location's texts, is built now.
  virtual r::Handle finish(std::span<const ColumnBuffer* const> chunks,
                           const std::shared_ptr<const void>& owner) = 0;
};
// Nothing for a kind built whole. A geometry column asks R for its
// reference system first, which can throw Failure.
std::unique_ptr<EarlyColumn> start_early_column(const ColumnBuffer& sample, std::size_t rows);

// The R column of any kind of column: logical, double, POSIXct, character,
// url and location lists, sf geometry columns.
// Consumes the column: what no lazy vector keeps goes when this returns.
r::Handle build_column(Column& column);
// The same, finished from `early` where it is full (built from the same
// chunks in order), or built whole where it is not given.
r::Handle build_column(Column& column, EarlyColumn* early);
// Over chunks (in row order, at least one) that `owner` keeps alive: the
// lazy vectors hold it, nothing is taken.
r::Handle build_column(std::span<const ColumnBuffer* const> chunks,
                       const std::shared_ptr<const void>& owner);

// A list of the columns named by `names`; fails when the lengths differ.
r::Handle assemble_result(std::vector<r::Handle>& columns, const std::vector<std::string>& names);

}  // namespace veltadex

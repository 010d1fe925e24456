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

// The R column of any kind of column: logical, double, POSIXct, character,
// url and location lists, sf geometry columns.
// Consumes the column: what no lazy vector keeps goes when this returns.
r::Handle build_column(Column& column);
// Over chunks (in row order, at least one) that `owner` keeps alive: the
// lazy vectors hold it, nothing is taken.
r::Handle build_column(std::span<const ColumnBuffer* const> chunks,
                       const std::shared_ptr<const void>& owner);

// A list of the columns named by `names`; fails when the lengths differ.
r::Handle assemble_result(std::vector<r::Handle>& columns, const std::vector<std::string>& names);

}  // namespace veltadex

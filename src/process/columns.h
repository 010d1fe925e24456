// Builders of the R columns from the conversion's chunked columns. Each
// consumes the column it is given: a chunk's buffers go as soon as they are
// copied, text storage passes to the lazy vectors.
#pragma once

#include <string_view>
#include <vector>

#include "core/column_buffer.h"
#include "rinterface/handle.h"

namespace veltadex {

// The R column of any kind of column: logical, double, POSIXct, character,
// url and location lists, sf geometry columns.
r::Handle build_column(Column& column);

// A list of the columns named by `names`; fails when the lengths differ.
r::Handle assemble_result(std::vector<r::Handle>& columns, const std::vector<std::string>& names);

}  // namespace veltadex

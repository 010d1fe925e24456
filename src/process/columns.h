// Builders of the R columns for scalar, date-time, link and location
// buffers. Each consumes what it is given.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "lib/column_buffer.h"
#include "rinterface/handle.h"

namespace veltadex {

r::Handle logical_column(const std::vector<int>& values);
// kNaReal entries are R's NA as they stand.
r::Handle double_column(const std::vector<double>& values);
r::Handle character_column(const TextColumn& values);
// Seconds since the epoch classed c("POSIXct", "POSIXt") with the given "tzone".
r::Handle datetime_column(const std::vector<double>& values, std::string_view tzone);
r::Handle url_column(const UrlBuffer& buffer);
r::Handle location_column(LocationBuffer& buffer);

// A list of the columns named by `names`; fails when the lengths differ.
r::Handle assemble_result(std::vector<r::Handle>& columns, const std::vector<std::string>& names);

}  // namespace veltadex

// Builders of the R columns for scalar, date-time, link and location
// buffers. Each consumes what it is given.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/column_buffer.h"
#include "rinterface/handle.h"

namespace veltadex {

r::Handle logical_column(const std::vector<int>& values);
// kNaReal entries are R's NA as they stand.
r::Handle double_column(const std::vector<double>& values);
// A character vector of the texts, whose bytes live in `storage`: lazy
// (made when read) unless the session asked for eager strings. Takes the
// texts and the storage.
r::Handle character_column(TextColumn& values, json::Arena& storage);
// Seconds since the epoch classed c("POSIXct", "POSIXt") with the given "tzone".
r::Handle datetime_column(const std::vector<double>& values, std::string_view tzone);
r::Handle url_column(UrlBuffer& buffer);
r::Handle location_column(LocationBuffer& buffer);

// A list of the columns named by `names`; fails when the lengths differ.
r::Handle assemble_result(std::vector<r::Handle>& columns, const std::vector<std::string>& names);

}  // namespace veltadex

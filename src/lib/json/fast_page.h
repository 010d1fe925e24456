// The fast path for pages: simdjson's DOM parser, which picks a CPU kernel at
// run time. It is used only where its answer is certainly the exact
// reader's; everything else goes to the exact reader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/json/reader.h"

namespace veltadex::json {

// Appends the page's rows and returns true, or returns false with `rows`
// untouched when the fast path cannot decide (any fault included).
bool read_page_fast(const std::uint8_t* bytes, std::size_t size, RowSet& rows);

}  // namespace veltadex::json

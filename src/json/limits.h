// Limits that every JSON reader of the library enforces alike.
#pragma once

#include <cstddef>

namespace veltadex::json {

// A document's top-level value is depth 1; a container at this depth is the
// fault "recursion limit exceeded".
inline constexpr std::size_t kMaxNesting = 128;

}  // namespace veltadex::json

// The empty-document test at the fast parser's speed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/interrupt.h"

namespace veltadex::json {

// True only for a whole document that is null, [] or {}; any reading fault
// gives false. Arrays and objects are checked run by run by the fast
// parser; what it refuses, and every other document, the exact reader
// decides. Polls while it reads.
bool document_is_empty(const std::uint8_t* bytes, std::size_t size, const Poll& poll,
                       std::size_t run_bytes = std::size_t{256} << 10);

}  // namespace veltadex::json

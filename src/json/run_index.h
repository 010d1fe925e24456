// A run's rows as spans of its bytes, for calls that read few of the members:
// the members no column reads are checked but neither parsed nor copied
// (RunParser::index).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltadex::json {

// Offsets into a run's bytes; a run is smaller than 4 GiB (RunParser).
struct Span {
  std::uint32_t begin = 0, end = 0;
};

// One member of a row object: its name (the bytes between the quotes, which
// hold no escape) and its value's bytes (one whole value, no blank around).
struct MemberSpan {
  Span name, value;
};

struct RunIndex {
  std::vector<MemberSpan> members;
  // Per row, the index past its last member. A row that is no object has
  // none, as an empty object has none: no column finds a cell in either.
  std::vector<std::uint32_t> row_ends;
  // Working room: where the run's backslashes are.
  std::vector<std::uint32_t> backslashes;
};

// Whether `size` bytes are exactly one value that the exact reader accepts
// inside a container at `depth` (the page's array is depth 1): the grammar,
// escapes and surrogate pairs, no raw control character, valid UTF-8 in
// strings, numbers well inside a double's range (digits before the point
// plus the exponent at most 300) and the nesting limit. False for anything
// it cannot prove, though the exact reader may accept it ("1e400" is out of
// range, "0e400" is zero; both give false).
bool check_value(const std::uint8_t* bytes, std::size_t size, std::size_t depth);

// The same for a string.
bool check_string(const std::uint8_t* bytes, std::size_t size);

}  // namespace veltadex::json

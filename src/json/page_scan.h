// A cheap pass over a page that finds where its rows can be cut, so that the
// fast parser reads a page as a few hundred kilobytes at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/interrupt.h"

namespace veltadex::json {

// A run of whole rows: the bytes between the page's brackets or row commas,
// without the commas that bound it.
struct Run {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t rows = 0;  // top-level commas inside, plus one
};

struct PageScan {
  // True where the document's outline is that of one array or object with
  // only whitespace around it; anything else goes to the exact reader.
  bool outline = false;
  // A "-0" number token: the fast parser reads it as the integer 0, the
  // exact reader as the double -0, so such a page's values go through the
  // exact reader (its syntax does not).
  bool negative_zero = false;
  // The container the document opens with: '[' or '{' (0 for anything else).
  char open = 0;
  std::vector<Run> runs;  // empty for an empty container
  std::size_t rows = 0;
  std::size_t largest = 0;  // bytes of the largest run
};

// Scans `bytes` as one container whose top-level items are cut into runs of
// about `run_bytes` (an item larger than that is a run of its own).
// Strings and escapes are followed, so commas and brackets inside texts do
// not count. The scan proves nothing about syntax: each run must still be
// parsed, and a parse that disagrees with the scan sends the whole document
// to the exact reader. Polls about every 16 MB.
PageScan scan_page(const std::uint8_t* bytes, std::size_t size, std::size_t run_bytes,
                   const Poll& poll);

// Which block classification the scan runs: "avx2" (chosen at run time),
// "sse2", "neon" or "plain". The results are the same; the tests check
// which one they ran.
const char* scan_kernel();

}  // namespace veltadex::json

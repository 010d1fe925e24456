// A failure of a routine's body. The message is the reason as the routine
// reports it (parse_data_json sends it to standard error under a fixed
// error text); where it is known, the failure also says where in the pages
// it happened, for callers that put that in their own messages.
#pragma once

#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

namespace veltadex {

class Failure : public std::runtime_error {
 public:
  static constexpr std::size_t kUnknown = std::numeric_limits<std::size_t>::max();
  using std::runtime_error::runtime_error;

  // All 0-based: the page among the call's pages, then, for a cell that
  // failed, its column in the header and its row within the page.
  std::size_t page = kUnknown;
  std::size_t column = kUnknown;
  std::size_t row = kUnknown;
};

}  // namespace veltadex

namespace veltadex {

// A misuse of a function that its message explains in full (a reader used
// in another process, say): raised as R's error with exactly that message.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace veltadex

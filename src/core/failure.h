// A failure of a routine's body. The message is a diagnostic only: R receives
// the routine's fixed error text, and the message goes to standard error.
#pragma once

#include <stdexcept>
#include <string>

namespace veltadex {

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace veltadex

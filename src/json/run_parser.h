// The fast parser over the runs of a scanned document. One per call: its
// buffers are sized once, for the largest run, and stay small and warm.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "json/page_scan.h"

namespace veltadex::json {

class RunParser {
 public:
  // Room for runs of up to `largest` bytes; false where it cannot be had.
  bool reserve(std::size_t largest);
  // The largest run it has room for now.
  std::size_t capacity() const { return capacity_; }

  // The run's items read as one container of the document's kind (its
  // brackets put around them). Nothing where the parser refuses the run or
  // counts other than the scan: the exact reader then has the last word.
  // The result is valid until the next parse.
  std::optional<simdjson::dom::element> parse(const std::uint8_t* document, const Run& run,
                                              char open);

 private:
  simdjson::dom::parser parser_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
};

// Elements of an array or members of an object, counted in full where the
// parser's own count saturates.
std::size_t item_count(simdjson::dom::element container);

}  // namespace veltadex::json

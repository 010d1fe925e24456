// The fast parser over the runs of a scanned document. One per call: its
// buffers are sized once, for the largest run, and stay small and warm.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "json/page_scan.h"
#include "json/run_index.h"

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

  // The values at `spans` of a run's bytes read as one array, in that order:
  // a run's read cells without the members around them. Nothing where the
  // parser refuses them, counts otherwise or they do not fit. Valid until
  // the next parse.
  std::optional<simdjson::dom::array> parse_values(const std::uint8_t* run,
                                                   std::span<const Span> spans);

  // The run's rows and their members as spans of its bytes, every byte
  // checked and no value parsed. True only where the run is proven to be
  // what the exact reader accepts (see check_value); false for anything
  // else, which is then read as before.
  bool index(const std::uint8_t* document, const Run& run, RunIndex& index);

 private:
  simdjson::dom::parser parser_;
  simdjson::ondemand::parser ondemand_;
  std::size_t ondemand_capacity_ = 0;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
};

// Elements of an array or members of an object, counted in full where the
// parser's own count saturates.
std::size_t item_count(simdjson::dom::element container);

}  // namespace veltadex::json

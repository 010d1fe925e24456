/*
 * Tells R whether a raw vector's bytes form an empty JSON document, passing the scan an interrupt
 * poll.
 */
#include "base/failure.h"
#include "json/empty_document.h"
#include "rinterface/objects.h"
#include "rinterface/routines.h"

namespace veltadex {

r::Handle is_empty_raw_json(r::Sexp raw_json) {
  if (!r::is_raw(raw_json))
    throw Failure("a required value was absent: raw_json is not a raw vector");
  // The span owns nothing, so raw_json must outlive the scan.
  std::span<const std::uint8_t> bytes = r::raw_bytes(raw_json);
  return r::logical_scalar(
      json::document_is_empty(bytes.data(), bytes.size(), r::interrupt_poll()));
}

}  // namespace veltadex

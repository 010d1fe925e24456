/*
 * Takes emptiness from the scan's row count, has the fast parser confirm each run of a non-empty
 * container, and otherwise asks the exact reader.
 */
#include "json/empty_document.h"

#include "json/page_scan.h"
#include "json/reader.h"
#include "json/run_parser.h"

namespace veltadex::json {

bool document_is_empty(const std::uint8_t* bytes, std::size_t size, const Poll& check,
                       std::size_t run_bytes) {
  const PageScan scan = scan_page(bytes, size, run_bytes, check);
  if (scan.outline) {
    // The scan alone proves "[ ]" and "{ }": brackets and blanks only.
    if (scan.rows == 0) return true;
    RunParser parser;
    bool read = parser.reserve(scan.largest);
    // A false from reserve or the first refused run ends the loop undecided.
    for (std::size_t i = 0; read && i < scan.runs.size(); ++i) {
      poll(check);
      read = parser.parse(bytes, scan.runs[i], scan.open).has_value();
    }
    if (read) return false;
  }
  // A bare null has no outline, so it is settled here.
  return is_empty_document(bytes, size, check);
}

}  // namespace veltadex::json

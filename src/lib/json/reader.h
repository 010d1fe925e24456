// Strict RFC 8259 reading into the value model of value.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/arena.h"
#include "lib/json/value.h"

namespace veltadex::json {

// A reading fault: what the reader found, and where (1-based line and column).
struct ReadError {
  std::string description;
  std::size_t line = 1;
  std::size_t column = 1;

  // "<description> at line L column C"
  std::string to_string() const;
};

// The rows of all pages, in page order and row order. Owns every value.
struct RowSet {
  Arena arena;
  std::vector<Value> rows;
};

// Reads one page (one JSON array of values of any kind) and appends its
// elements to `rows`. Bytes are read in place and must be valid UTF-8. The
// reference that the fast path must agree with wherever it answers.
std::optional<ReadError> read_page_exact(const std::uint8_t* bytes, std::size_t size, RowSet& rows);

// Deep equality of two values: kinds, numbers bit for bit, texts, order.
bool same_value(const Value& a, const Value& b);

// Reads a JSON array of strings. The text is not validated as UTF-8.
struct HeaderResult {
  std::vector<std::string> items;
  std::optional<ReadError> error;
};
HeaderResult read_header_array(std::string_view text);

// Reads one whole document of any kind and keeps nothing.
std::optional<ReadError> check_document(const std::uint8_t* bytes, std::size_t size);

// True only for a whole document that is null, [] or {}; any reading fault
// gives false.
bool is_empty_document(const std::uint8_t* bytes, std::size_t size);

// Reads `text` as exactly one JSON object (whitespace around it allowed);
// nothing for any other value or a reading fault. Storage comes from `arena`.
std::optional<Value> read_object_text(std::string_view text, Arena& arena);

}  // namespace veltadex::json

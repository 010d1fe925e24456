// Strict RFC 8259 reading into the value model of value.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/interrupt.h"
#include "json/arena.h"
#include "json/value.h"

namespace veltadex::json {

// What a reader found wrong with its input. fault_text() gives each its text.
enum class Fault {
  EofInValue,                // input ended where a value was due
  EofInList,                 // input ended inside an array
  EofInObject,               // input ended inside an object
  EofInString,               // input ended inside a string
  TrailingCharacters,        // more than blanks after the one document
  TrailingComma,             // a comma just before "]" or "}"
  ExpectedValue,             // a byte that starts no value where one was due
  ExpectedCommaOrBracket,    // an array element not followed by "," or "]"
  ExpectedCommaOrBrace,      // an object member not followed by "," or "}"
  ExpectedColon,             // a member name not followed by ":"
  KeyNotString,              // a member name that is not a string
  ControlCharacter,          // a raw byte 0x00-0x1F inside a string
  InvalidEscape,             // an unknown escape or a \u without four hex digits
  LoneLeadingSurrogate,      // a \u escape of U+D800-U+DBFF, then a \u escape of no trailing one
  LoneTrailingSurrogate,     // a \u escape of U+DC00-U+DFFF with no leading one before it
  UnexpectedEndOfHexEscape,  // a \u escape of U+D800-U+DBFF, then no \u escape at all
  InvalidCodePoint,          // bytes that are not valid UTF-8
  InvalidNumber,             // a number without digits after "." or in its exponent
  NumberOutOfRange,          // a number beyond the range of a double
  RecursionLimit,            // a container at depth kMaxNesting
  ExpectedArray,             // a document that is not the array asked for
  ExpectedObject,            // a document that is not the object asked for
  ExpectedString,            // an array element that is not the string asked for
  TooLong,                   // a string or container larger than the value model holds
  Syntax,                    // any other syntax error
};

// The fault's text, as diagnostics show it. Cannot fail.
std::string_view fault_text(Fault fault) noexcept;

// A reading fault: what the reader found, and where (1-based line and column).
struct ReadError {
  Fault fault = Fault::Syntax;
  std::size_t line = 1;
  std::size_t column = 1;

  // "<fault text> at line L column C"
  std::string to_string() const;
};

// The rows of all pages, in page order and row order. Owns every value.
struct RowSet {
  Arena arena;
  std::vector<Value> rows;
};

// Reads one page (one JSON array of values of any kind) and appends its
// elements to `rows`; on a fault `rows` keeps only what it had. Bytes are read
// in place and must be valid UTF-8. The reference that the fast path must
// agree with wherever it answers. Calls `poll` about every 64K values and
// every megabyte of input; Interrupted from it propagates with `rows` as it
// was.
std::optional<ReadError> read_page_exact(const std::uint8_t* bytes, std::size_t size, RowSet& rows,
                                         const Poll& poll = Poll());

// Deep equality of two values: kinds, numbers bit for bit, texts, order.
bool same_value(const Value& a, const Value& b);

// Reads a JSON array of strings. The text is not validated as UTF-8.
struct HeaderResult {
  std::vector<std::string> items;
  std::optional<ReadError> error;
};
HeaderResult read_header_array(std::string_view text);

// Reads one whole document of any kind and keeps nothing. Polls as the
// exact page reader does.
std::optional<ReadError> check_document(const std::uint8_t* bytes, std::size_t size,
                                        const Poll& poll = Poll());

// True only for a whole document that is null, [] or {}; any reading fault
// gives false. Polls as the exact page reader does; Interrupted propagates.
bool is_empty_document(const std::uint8_t* bytes, std::size_t size, const Poll& poll = Poll());

// Reads `text` as exactly one JSON object (whitespace around it allowed);
// nothing for any other value or a reading fault. Storage comes from `arena`.
std::optional<Value> read_object_text(std::string_view text, Arena& arena);

}  // namespace veltadex::json

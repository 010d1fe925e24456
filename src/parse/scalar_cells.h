// Readers of boolean, number and text cells, and the number grammar shared
// with location coordinates.
#pragma once

#include <climits>
#include <optional>
#include <string_view>

#include "base/na.h"
#include "json/cell.h"
#include "json/value.h"

namespace veltadex {

// R's logical NA, as R stores it.
inline constexpr int kNaLogical = INT_MIN;

// A number written as text: optional sign, then "inf", "infinity" or "nan"
// in any letter case, or decimal digits with at most one point and an
// optional exponent. The whole text must match; the value is the nearest
// double (overflow gives an infinity, underflow a zero, of that sign).
// The same into `out` (left alone for a text it refuses), for the cell
// readers: an optional double returned from a call comes back through
// memory, where loading its flag waits on the narrower store that wrote it.
bool parse_decimal(std::string_view text, double& out);
inline std::optional<double> parse_decimal(std::string_view text) {
  double value;
  if (!parse_decimal(text, value)) return std::nullopt;
  return value;
}

// Each takes the cell and never fails: a cell of the wrong JSON kind is
// absent.
template <json::Cell C>
int read_boolean_cell(C cell) {  // 1, 0 or kNaLogical
  if (!cell.is_bool()) return kNaLogical;
  return cell.boolean() ? 1 : 0;
}

// The forms with `na` also count, in it, why a cell gave nothing; they give
// the same entries. A cell that is present but no string is `not_text`.
template <json::Cell C>
void count_not_text(C cell, NaCounts& na) {
  if (cell.kind() != json::Kind::Null) ++na.not_text;
}
// `parse` of a string cell's text; a text it refuses is `unparsed`.
template <json::Cell C, class Parse>
std::optional<double> read_parsed_cell(C cell, NaCounts& na, Parse parse) {
  if (!cell.is_string()) {
    count_not_text(cell, na);
    return std::nullopt;
  }
  const std::optional<double> value = parse(cell.text());
  if (!value) ++na.unparsed;
  return value;
}
template <json::Cell C>
std::optional<double> read_number_cell(C cell, NaCounts& na) {
  return read_parsed_cell(cell, na, [](std::string_view text) { return parse_decimal(text); });
}
template <json::Cell C>
std::optional<double> read_number_cell(C cell) {
  NaCounts ignored;
  return read_number_cell(cell, ignored);
}
template <json::Cell C>
std::optional<std::string_view> read_text_cell(C cell, NaCounts& na) {
  if (!cell.is_string()) {
    count_not_text(cell, na);
    return std::nullopt;
  }
  return cell.text();
}
template <json::Cell C>
std::optional<std::string_view> read_text_cell(C cell) {
  NaCounts ignored;
  return read_text_cell(cell, ignored);
}

// The same for a cell of the value model (nullptr when absent).
inline int read_boolean_cell(const json::Value* cell) {
  return read_boolean_cell(json::ValueCell(cell));
}
inline std::optional<double> read_number_cell(const json::Value* cell) {
  return read_number_cell(json::ValueCell(cell));
}
inline std::optional<std::string_view> read_text_cell(const json::Value* cell) {
  return read_text_cell(json::ValueCell(cell));
}

}  // namespace veltadex

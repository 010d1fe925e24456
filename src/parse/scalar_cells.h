// Readers of boolean, number and text cells, and the number grammar shared
// with location coordinates.
#pragma once

#include <climits>
#include <optional>
#include <string_view>

#include "lib/json/value.h"

namespace veltadex {

// R's logical NA, as R stores it.
inline constexpr int kNaLogical = INT_MIN;

// A number written as text: optional sign, then "inf", "infinity" or "nan"
// in any letter case, or decimal digits with at most one point and an
// optional exponent. The whole text must match; the value is the nearest
// double (overflow gives an infinity, underflow a zero, of that sign).
std::optional<double> parse_decimal(std::string_view text);

// Each takes the cell (nullptr when absent) and never fails: a cell of the
// wrong JSON kind is absent.
int read_boolean_cell(const json::Value* cell);  // 1, 0 or kNaLogical
std::optional<double> read_number_cell(const json::Value* cell);
std::optional<std::string_view> read_text_cell(const json::Value* cell);

}  // namespace veltadex

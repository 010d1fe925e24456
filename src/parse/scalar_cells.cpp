#include "parse/scalar_cells.h"

#include <fast_float/fast_float.h>

#include <limits>

namespace veltadex {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Length of the longest prefix of `s` made of decimal digits.
std::size_t digits(std::string_view s, std::size_t from) {
  std::size_t i = from;
  while (i < s.size() && is_digit(s[i])) ++i;
  return i - from;
}

// Powers of ten that a double holds exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Digits with at most one point inside them, at most 19 digits and 22 after
// the point, whose digits make an integer a double holds exactly: the value
// is one correctly rounded division of two exact doubles, the very double
// the full conversion gives. Nothing for any other text.
std::optional<double> exact_short_decimal(std::string_view body) {
  const std::size_t n = body.size();
  if (n == 0 || n > 20 || !is_digit(body[0])) return std::nullopt;
  std::uint64_t digits_value = 0;
  std::size_t point = n;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = body[i];
    if (is_digit(c)) {
      digits_value = digits_value * 10 + static_cast<std::uint64_t>(c - '0');
    } else if (c == '.' && point == n && i + 1 < n) {
      point = i;
    } else {
      return std::nullopt;
    }
  }
  const std::size_t fraction = point == n ? 0 : n - point - 1;
  if (n - (point == n ? 0 : 1) > 19 || digits_value > (std::uint64_t{1} << 53)) return std::nullopt;
  // Whole numbers need no division (by 1, exact): it is the slowest step.
  if (fraction == 0) return static_cast<double>(digits_value);
  return static_cast<double>(digits_value) / kExactPowers[fraction];
}

}  // namespace

bool parse_decimal(std::string_view text, double& out) {
  bool negative = false;
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  std::string_view body = text.substr(at);
  if (body.empty()) return false;
  if (const std::optional<double> value = exact_short_decimal(body)) {
    out = negative ? -*value : *value;
    return true;
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    out = sign * std::numeric_limits<double>::infinity();
    return true;
  }
  if (equals_ignoring_case(body, "nan")) {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }

  // The grammar is checked here; the conversion is the library's.
  std::size_t i = 0;
  const std::size_t whole = digits(body, i);
  i += whole;
  std::size_t fraction = 0;
  if (i < body.size() && body[i] == '.') {
    ++i;
    fraction = digits(body, i);
    i += fraction;
  }
  if (whole + fraction == 0) return false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    const std::size_t exponent = digits(body, i);
    if (exponent == 0) return false;
    i += exponent;
  }
  if (i != body.size()) return false;

  double value = 0;
  auto result = fast_float::from_chars(body.data(), body.data() + body.size(), value);
  // The library rounds to nearest, ties to even, and gives infinity or zero
  // out of range, which it also flags (result_out_of_range): both are values here.
  if ((result.ec != std::errc() && result.ec != std::errc::result_out_of_range) ||
      result.ptr != body.data() + body.size())
    return false;
  out = negative ? -value : value;
  return true;
}

}  // namespace veltadex

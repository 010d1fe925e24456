// R's missing double, bit for bit, for buffers the R side copies as they
// are. Needs no R.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>

namespace veltadex {

// R's NA_real_: a NaN whose low word is 1954. No reader makes this pattern
// (a "nan" text gives the quiet NaN 0x7FF8000000000000, which R shows as
// NaN), so a buffer entry is missing exactly when its bits are these.
inline constexpr std::uint64_t kNaRealBits = 0x7FF00000000007A2;
inline constexpr double kNaReal = std::bit_cast<double>(kNaRealBits);

inline double value_or_na(const std::optional<double>& x) { return x ? *x : kNaReal; }

}  // namespace veltadex

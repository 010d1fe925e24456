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

// Why a column's entries are missing, counted while its cells are read: a
// cell is looked at again only when it gave no value, so a column whose
// cells all read pays nothing. The counts of a column's chunks add up to
// the column's, however its rows were cut into chunks.
struct NaCounts {
  std::uint64_t not_text = 0;  // a JSON number, boolean, array or object where text is read
  std::uint64_t unparsed = 0;  // text that is no number or timestamp, or no date that exists
  std::uint64_t gap = 0;       // a floating time the zone's clocks skip
  std::uint64_t overlap = 0;   // a floating time the zone's clocks show twice

  NaCounts& operator+=(const NaCounts& o) {
    not_text += o.not_text, unparsed += o.unparsed, gap += o.gap, overlap += o.overlap;
    return *this;
  }
  bool any() const { return (not_text | unparsed | gap | overlap) != 0; }
  bool operator==(const NaCounts&) const = default;
};

}  // namespace veltadex

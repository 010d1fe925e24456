// Cutting UTF-8 text to a byte budget. Needs no R.
#pragma once

#include <cstddef>
#include <string_view>

namespace veltadex {

// The length of the longest prefix of `text` of at most `max_bytes` bytes
// that does not end inside a character: a cut never leaves the lead byte of
// a character without its continuation bytes. Text that is not UTF-8 is cut
// the same way, byte by byte.
inline std::size_t utf8_prefix_length(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  std::size_t n = max_bytes;
  // Back off over continuation bytes (10xxxxxx) to the start of the
  // character that the cut would split; a character is at most 4 bytes.
  for (std::size_t back = 0; back < 4 && n > 0; ++back) {
    if ((static_cast<unsigned char>(text[n]) & 0xC0) != 0x80) return n;
    --n;
  }
  // No character starts within reach: not UTF-8; cut where asked.
  return max_bytes;
}

}  // namespace veltadex

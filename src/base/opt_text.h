// Texts that may be absent: OptText as a pointer and a length, and TextRef,
// the half-size entry column buffers hold. Needs no R.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace veltadex {

// An optional UTF-8 text with its length; `data == nullptr` is absent.
struct OptText {
  const char* data = nullptr;
  std::size_t size = 0;  // full width: a formed link can pass 4 GiB

  static OptText of(std::string_view s) {
    // A present empty text still needs a non-null address.
    return {s.data() ? s.data() : "", s.size()};
  }
  bool present() const { return data != nullptr; }
  std::string_view view() const { return {data, size}; }
};

// An optional text stored with its length in front of its bytes: the length
// in seven-bit groups, low group first, the high bit of a byte set while
// more follow (one byte below 128, two below 16,384). A column holds one
// entry per row: one pointer a row instead of a pointer and a length halves
// the entries for a byte or two more per text. nullptr is absent.
class TextRef {
 public:
  TextRef() = default;

  // Bytes the length of a text of `size` bytes takes in front of it.
  static constexpr std::size_t length_bytes(std::size_t size) {
    std::size_t n = 1;
    for (; size >= 0x80; size >>= 7) ++n;
    return n;
  }
  // Writes the length of a text of `size` bytes at `out`, which has room for
  // length_bytes(size) bytes, and returns where the text's bytes go.
  static unsigned char* write_length(unsigned char* out, std::size_t size) {
    for (; size >= 0x80; size >>= 7) *out++ = static_cast<unsigned char>(size | 0x80);
    *out++ = static_cast<unsigned char>(size);
    return out;
  }
  // The text whose length write_length() wrote at `counted`, its bytes after.
  static TextRef at(const unsigned char* counted) { return TextRef(counted); }
  // The present empty text, which needs no storage.
  static TextRef empty() {
    static constexpr unsigned char kZero = 0;
    return TextRef(&kZero);
  }

  bool present() const { return at_ != nullptr; }
  // The text; empty when absent.
  std::string_view view() const {
    if (!at_) return {};
    if (*at_ < 0x80) return {reinterpret_cast<const char*>(at_ + 1), *at_};
    std::size_t size = 0;
    const unsigned char* p = at_;
    for (unsigned shift = 0;; shift += 7) {
      const unsigned char b = *p++;
      size |= static_cast<std::size_t>(b & 0x7F) << shift;
      if (b < 0x80) break;
    }
    return {reinterpret_cast<const char*>(p), size};
  }
  OptText opt() const { return at_ ? OptText::of(view()) : OptText{}; }

 private:
  explicit TextRef(const unsigned char* at) : at_(at) {}
  const unsigned char* at_ = nullptr;
};

}  // namespace veltadex

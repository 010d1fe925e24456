// A text that may be absent, as column buffers hold it. Needs no R.
#pragma once

#include <cstddef>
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

}  // namespace veltadex

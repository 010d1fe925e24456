/*
 * Joins texts in one arena allocation by summing their sizes first, then copying.
 */
#include "parse/link_cells.h"

#include <cstring>

namespace veltadex {

std::string_view concat(json::Arena& arena, std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view p : parts) size += p.size();
  char* out = arena.allocate<char>(size);
  std::size_t at = 0;
  for (std::string_view p : parts) {
    // An empty view may hold a null pointer, which memcpy forbids.
    if (!p.empty()) std::memcpy(out + at, p.data(), p.size());
    at += p.size();
  }
  return {out, size};
}

}  // namespace veltadex

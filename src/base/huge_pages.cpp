#include "base/huge_pages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace veltadex {

namespace {

// Tells the kernel `advice` for the whole pages of `page` bytes (a power of
// two) within [data, data + bytes), if there are any.
[[maybe_unused]] void advise_within(const void* data, std::size_t bytes, std::uintptr_t page,
                                    int advice) {
#if defined(__linux__)
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t last = (begin + bytes) & ~(page - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, advice);
#else
  (void)data;
  (void)bytes;
  (void)page;
  (void)advice;
#endif
}

}  // namespace

void advise_huge_pages(const void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (bytes >= 2 * kHuge) advise_within(data, bytes, kHuge, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void release_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_DONTNEED)
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  advise_within(data, bytes, page, MADV_DONTNEED);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace veltadex

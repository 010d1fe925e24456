// Large buffers filled once per call: where the kernel offers transparent
// huge pages on request, ask for them, so that first touch maps 2 MB at a
// time instead of 4 KB (each mapping costs far more than filling it).
#pragma once

#include <cstddef>

namespace veltadex {

// Advises the kernel to back [data, data + bytes) with huge pages where it
// can; smaller ranges and other systems are left alone. Never fails.
void advise_huge_pages(const void* data, std::size_t bytes);

// Hands the whole pages within [data, data + bytes) back to the system,
// their contents lost: the range stays mapped, and a later write maps fresh
// zeroed pages. For the unused tail of a block whose first touch mapped a
// huge page. Other systems keep the pages. Never fails.
void release_pages(void* data, std::size_t bytes);

}  // namespace veltadex

// Keeping the package's shared library mapped after R unloads it. Objects
// that outlive the unload (lazy character vectors: their class methods and
// finalizers) point into its code. Needs no R header.
#pragma once

namespace veltadex::r {

// Takes a reference of its own to this shared library, never given back, so
// that R's unload leaves the code in place. Best effort: does nothing where
// the system cannot name the library.
void keep_library_loaded() noexcept;

}  // namespace veltadex::r

#include "rinterface/keep_loaded.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace veltadex::r {

namespace {
// Any address inside this library names it.
const char anchor = 0;
void* kept = nullptr;
}  // namespace

void keep_library_loaded() noexcept {
  if (kept != nullptr) return;
#if defined(_WIN32)
  HMODULE self = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         reinterpret_cast<LPCWSTR>(&anchor), &self))
    kept = self;
#else
  Dl_info info;
  if (dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr) return;
  int flags = RTLD_LAZY | RTLD_LOCAL;
#ifdef RTLD_NODELETE
  flags |= RTLD_NODELETE;
#endif
  // The handle is kept for good: the library's count never drops to zero.
  if (kept == nullptr) kept = dlopen(info.dli_fname, flags);
#endif
}

}  // namespace veltadex::r

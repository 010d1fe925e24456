/*
 * Reads one R option under the API lock and R_UnwindProtect, leaving the result empty unless a
 * check accepts the value.
 */
#include "rinterface/threads.h"

#include <algorithm>
#include <cmath>

#include "rinterface/r.h"
#include "rinterface/unwind.h"

namespace veltadex::r {

std::optional<long long> threads_option() {
  std::optional<long long> n;
  with_r([&] {
    // Symbols live for the session: looked up once.
    static SEXP name = nullptr;
    if (name == nullptr) name = Rf_install("veltadex.threads");
    SEXP option = Rf_GetOption1(name);
    if (Rf_xlength(option) != 1) return;
    if (TYPEOF(option) == INTSXP && INTEGER(option)[0] != NA_INTEGER && INTEGER(option)[0] >= 1)
      n = INTEGER(option)[0];
    // Capped before the cast, which is undefined for a double too big for long long: 1e300 gives
    // 1000000.
    if (TYPEOF(option) == REALSXP && std::isfinite(REAL(option)[0]) && REAL(option)[0] >= 1)
      n = static_cast<long long>(std::min(REAL(option)[0], 1e6));
  });
  return n;
}

}  // namespace veltadex::r

// Runs code that calls R's C API so that an R error cannot jump over C++
// frames: R's jump is caught by R_UnwindProtect and becomes an RUnwind
// exception, which the routine wrapper turns back into R's error once the
// call's handles and the lock are released.
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include "rinterface/handle.h"
#include "rinterface/rapi_lock.h"

namespace veltadex::r {

namespace detail {
// Calls fn(data) under R_UnwindProtect with a continuation token of its own;
// throws RUnwind if R jumped.
void unwind_protect(void (*fn)(void*), void* data);

// Makes the first continuation tokens; called once from the load routine.
void prepare_unwind_tokens();

// For the routine's C frame, right before R_ContinueUnwind: the token that
// a detached ResumeToken (RUnwind's or Interrupted's) refers to. Its count
// is given back.
Sexp resume_token(void* detached) noexcept;
}  // namespace detail

// Runs `f` under R_UnwindProtect. `f` may throw: the exception is carried
// across R's C frames and rethrown here. While R code runs inside `f`, keep
// only objects with trivial destructors alive in its frames.
template <class F>
void protect(F&& f) {
  using Fn = std::remove_reference_t<F>;
  struct Call {
    Fn* f;
    std::exception_ptr error;
  } call{&f, nullptr};
  detail::unwind_protect(
      [](void* p) {
        auto* c = static_cast<Call*>(p);
        try {
          (*c->f)();
        } catch (...) {
          c->error = std::current_exception();
        }
      },
      &call);
  if (call.error) std::rethrow_exception(call.error);
}

// The usual way into R: under the R API lock and R_UnwindProtect.
template <class F>
void with_r(F&& f) {
  run_locked([&] { protect(f); });
}

// For R code that may leave by a jump that is no failure of ours (an
// interrupt, or an exiting condition handler of the caller's): such a jump
// ends the call. It travels through the core as Interrupted, carrying R's
// continuation token, and the routine's C frame resumes it once every C++
// frame is gone.
template <class F>
void stop_on_jump(F&& f) {
  try {
    with_r(f);
  } catch (const RUnwind& unwind) {
    throw Interrupted(unwind.token);
  }
}

}  // namespace veltadex::r

// The process-wide guard through which R objects are created and changed and
// R code is evaluated. It needs no R header, so it is unit tested in C++.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

#include "base/failure.h"
#include "base/interrupt.h"

namespace veltadex::r {

// Thrown where R's own error exit was intercepted by R_UnwindProtect. It
// carries R's continuation, held for this jump alone, so the wrapper can
// resume R's error once every C++ frame has unwound. Deliberately not a
// std::exception: nothing but the wrapper may swallow it.
struct RUnwind {
  ResumeToken token;
};

class RApiLock {
 public:
  static RApiLock& instance();

  // Runs `op` holding the lock. Re-entry on the holding thread never touches
  // the lock word. A failure leaving `op` poisons the lock for good unless the
  // thread was already failing when it took the lock; R's own error exit
  // (RUnwind) is R's business and poisons nothing, and neither does running
  // out of memory, which leaves no R object half made.
  template <class F>
  std::invoke_result_t<F> run(F&& op);

  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  bool held_by_this_thread() const { return holder_; }
  bool free() const { return word_.load(std::memory_order_acquire) == kFree; }

  // Takes and gives back the lock word without the poison check: for the
  // object store's releases, which must succeed even on a poisoned lock.
  void acquire();
  void release();

 private:
  static constexpr int kFree = 0, kHeld = 1, kWaiters = 2;
  std::atomic<int> word_{kFree};
  std::mutex wait_mutex_;  // the slow path's, with wake_
  std::condition_variable wake_;
  std::atomic<bool> poisoned_{false};
  static thread_local bool holder_;
};

// Sets the holder flag for one locked section and clears it on the way out.
class HolderScope {
 public:
  explicit HolderScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~HolderScope() { flag_ = false; }
  HolderScope(const HolderScope&) = delete;
  HolderScope& operator=(const HolderScope&) = delete;

 private:
  bool& flag_;
};

template <class F>
std::invoke_result_t<F> RApiLock::run(F&& op) {
  if (holder_) return std::forward<F>(op)();
  const bool already_failing = std::uncaught_exceptions() > 0;
  acquire();
  if (poisoned()) {
    release();
    throw Failure("the R API lock is poisoned by an earlier failure");
  }
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      {
        HolderScope scope(holder_);
        std::forward<F>(op)();
      }
      release();
      return;
    } else {
      auto result = [&] {
        HolderScope scope(holder_);
        return std::forward<F>(op)();
      }();
      release();
      return result;
    }
  } catch (const RUnwind&) {
    release();
    throw;
  } catch (const Interrupted&) {
    // The user's stop request, like R's own jumps, is no failure of ours.
    release();
    throw;
  } catch (const std::bad_alloc&) {
    release();
    throw;
  } catch (...) {
    if (!already_failing) poisoned_.store(true, std::memory_order_release);
    release();
    throw;
  }
}

template <class F>
std::invoke_result_t<F> run_locked(F&& op) {
  return RApiLock::instance().run(std::forward<F>(op));
}

}  // namespace veltadex::r

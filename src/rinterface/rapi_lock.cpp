#include "rinterface/rapi_lock.h"

namespace veltadex::r {

thread_local bool RApiLock::holder_ = false;

RApiLock& RApiLock::instance() {
  static RApiLock lock;
  return lock;
}

void RApiLock::acquire() {
  int expected = kFree;
  if (word_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire)) return;
  // Brief spin: the lock is held for short sections only.
  for (int i = 0; i < 64; ++i) {
    expected = kFree;
    if (word_.compare_exchange_weak(expected, kHeld, std::memory_order_acquire)) return;
  }
  // Mark that a waiter exists, then block until a release wakes us. A
  // mutex and condition variable rather than atomic wait, which the C++
  // libraries of older macOS targets and of GCC 10 lack. The releaser takes
  // the mutex to notify, so a wake-up cannot fall between our look at the
  // word and our wait.
  std::unique_lock<std::mutex> guard(wait_mutex_);
  while (word_.exchange(kWaiters, std::memory_order_acquire) != kFree) wake_.wait(guard);
}

void RApiLock::release() {
  if (word_.exchange(kFree, std::memory_order_release) == kWaiters) {
    std::lock_guard<std::mutex> guard(wait_mutex_);
    wake_.notify_one();
  }
}

}  // namespace veltadex::r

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
  // Mark that a waiter exists, then block until a release wakes us.
  if (expected != kWaiters) expected = word_.exchange(kWaiters, std::memory_order_acquire);
  while (expected != kFree) {
    word_.wait(kWaiters, std::memory_order_relaxed);
    expected = word_.exchange(kWaiters, std::memory_order_acquire);
  }
}

void RApiLock::release() {
  if (word_.exchange(kFree, std::memory_order_release) == kWaiters) word_.notify_one();
}

}  // namespace veltadex::r

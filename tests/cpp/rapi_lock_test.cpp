#include "rinterface/rapi_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace veltadex::r {
namespace {

RApiLock& lock() { return RApiLock::instance(); }

TEST(RApiLock, ReentersOnTheHoldingThreadAndPassesResultsThrough) {
  int inner = lock().run([] {
    EXPECT_TRUE(lock().held_by_this_thread());
    return lock().run([] { return lock().run([] { return 42; }); });
  });
  EXPECT_EQ(inner, 42);
  EXPECT_TRUE(lock().free());
  EXPECT_FALSE(lock().held_by_this_thread());
}

TEST(RApiLock, ExcludesOtherThreadsUntilReleased) {
  long counter = 0;  // deliberately not atomic: the lock must order the increments
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) lock().run([&] { ++counter; });
  };
  std::thread a(work), b(work), c(work);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(counter, 60000);

  // A waiter blocks while another thread holds the lock, then gets it.
  std::atomic<bool> inside{false}, waiter_done{false};
  std::thread holder([&] {
    lock().run([&] {
      inside = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_FALSE(waiter_done.load());
    });
  });
  while (!inside) std::this_thread::yield();
  std::thread waiter([&] {
    lock().run([] {});
    waiter_done = true;
  });
  holder.join();
  waiter.join();
  EXPECT_TRUE(waiter_done);
  EXPECT_TRUE(lock().free());
}

TEST(RApiLock, RsOwnErrorExitAndInterruptsPoisonNothing) {
  EXPECT_THROW(lock().run([] { throw RUnwind{nullptr}; }), RUnwind);
  EXPECT_THROW(lock().run([] { throw Interrupted(); }), Interrupted);
  EXPECT_FALSE(lock().poisoned());
  EXPECT_TRUE(lock().free());
  EXPECT_EQ(lock().run([] { return 1; }), 1);
}

// Poisoning is for good, so it is shown in child processes.
TEST(RApiLockDeathTest, AFailureLeavingALockedSectionPoisonsItForGood) {
  EXPECT_EXIT(
      {
        try {
          lock().run([] { throw Failure("inside"); });
        } catch (const Failure&) {
        }
        bool refused = false;
        try {
          lock().run([] {});
        } catch (const Failure&) {
          refused = true;
        }
        std::exit(lock().poisoned() && refused && lock().free() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(RApiLockDeathTest, AThreadAlreadyFailingDoesNotPoison) {
  EXPECT_EXIT(
      {
        struct Cleanup {
          ~Cleanup() {
            try {
              lock().run([] { throw Failure("while unwinding"); });
            } catch (const Failure&) {
            }
          }
        };
        try {
          Cleanup cleanup;
          throw std::runtime_error("first failure");
        } catch (const std::runtime_error&) {
        }
        std::exit(!lock().poisoned() && lock().free() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace veltadex::r

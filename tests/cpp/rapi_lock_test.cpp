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

TEST(RApiLock, RsOwnErrorExitInterruptsAndMemoryExhaustionPoisonNothing) {
  EXPECT_THROW(lock().run([] { throw RUnwind{}; }), RUnwind);
  EXPECT_THROW(lock().run([] { throw Interrupted(); }), Interrupted);
  EXPECT_THROW(lock().run([] { throw std::bad_alloc(); }), std::bad_alloc);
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

// The count a jump's token carries travels with every copy of the exception
// and is given back once the last copy is gone, never before.
TEST(ResumeToken, CountsEveryCopyUntilTheLastIsGone) {
  static int counts;
  counts = 0;
  const ResumeToken::Hold hold = [](void*, int delta) noexcept { counts += delta; };
  int host_record = 0;
  {
    Interrupted first(ResumeToken(&host_record, hold));
    EXPECT_EQ(counts, 1);
    try {
      throw first;
    } catch (const Interrupted& copy) {
      EXPECT_EQ(copy.resume().get(), &host_record);
      EXPECT_EQ(counts, 2);
    }
    EXPECT_EQ(counts, 1);
    ResumeToken moved = ResumeToken(first.resume());
    EXPECT_EQ(counts, 2);
    void* kept = moved.detach();
    EXPECT_EQ(kept, &host_record);
    EXPECT_FALSE(moved);
  }
  // The detached count is the caller's to give back.
  EXPECT_EQ(counts, 1);
}

}  // namespace
}  // namespace veltadex::r

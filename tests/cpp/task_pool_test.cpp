#include "core/task_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace veltadex {
namespace {

using std::chrono::milliseconds;

// Which tasks ran, on which worker and thread.
struct Log {
  std::mutex mutex;
  std::vector<std::size_t> tasks;
  std::set<std::size_t> workers;
  std::set<std::thread::id> threads;
  void add(std::size_t worker, std::size_t task) {
    std::lock_guard<std::mutex> lock(mutex);
    tasks.push_back(task);
    workers.insert(worker);
    threads.insert(std::this_thread::get_id());
  }
};

TEST(TaskPool, RunsEveryTaskOnceOnTheThreadsItMayUse) {
  struct Case {
    std::size_t count, workers;
    bool caller_takes, threaded;
  } cases[] = {{0, 4, false, false},  {5, 1, false, false}, {1, 4, false, false},
               {2, 2, false, true},   {3, 8, false, true},  {100, 2, false, true},
               {100, 4, false, true}, {5, 1, true, false},  {1, 4, true, false},
               {2, 2, true, true},    {100, 2, true, true}, {100, 4, true, true}};
  const auto caller = std::this_thread::get_id();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " tasks, " + std::to_string(c.workers) + " workers" +
                 (c.caller_takes ? ", the caller taking" : ""));
    Log log;
    std::size_t befores = 0;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::set<std::size_t> callers_workers;  // the worker numbers the calling thread ran as
    TaskHooks hooks;
    hooks.caller_takes = c.caller_takes;
    hooks.wanted = [](std::size_t) { return true; };
    hooks.run = [&](std::size_t worker, std::size_t task) {
      // Long enough for every worker to take some.
      if (c.threaded) std::this_thread::sleep_for(milliseconds(1));
      log.add(worker, task);
      if (std::this_thread::get_id() == caller && c.threaded) {
        std::lock_guard<std::mutex> lock(mutex);
        callers_workers.insert(worker);
      }
    };
    hooks.before = [&](std::size_t task) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      EXPECT_EQ(task, befores++);
    };
    EXPECT_EQ(run_tasks(c.count, c.workers, hooks, stop), c.threaded);
    std::vector<std::size_t> sorted = log.tasks;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t t = 0; t < c.count; ++t) ASSERT_EQ(sorted.at(t), t);
    EXPECT_EQ(sorted.size(), c.count);
    if (!c.threaded) {
      EXPECT_EQ(log.tasks, sorted);  // in order
      EXPECT_EQ(befores, c.count);
      if (c.count) {
        EXPECT_EQ(log.threads, std::set<std::thread::id>{caller});
      }
    } else {
      EXPECT_EQ(befores, 0u);
      EXPECT_LE(log.workers.size(), std::min(c.count, c.workers));
      EXPECT_LT(*log.workers.rbegin(), std::min(c.count, c.workers));
      if (c.caller_takes) {
        // Whether it got a task is the threads' race; if so, always as the
        // last worker, which no started thread is.
        EXPECT_LE(log.threads.size(), std::min(c.count, c.workers));
        if (!callers_workers.empty()) {
          EXPECT_EQ(callers_workers, std::set<std::size_t>{std::min(c.count, c.workers) - 1});
        }
      } else {
        EXPECT_EQ(log.threads.count(caller), 0u);
      }
    }
    EXPECT_FALSE(stop.load());
  }
}

TEST(TaskPool, TheFirstTaskNotWantedEndsTheRun) {
  for (std::size_t workers : {1, 3}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    Log log;
    std::atomic<bool> stop{false};
    TaskHooks hooks;
    hooks.wanted = [](std::size_t task) { return task < 10; };
    hooks.run = [&](std::size_t worker, std::size_t task) { log.add(worker, task); };
    run_tasks(50, workers, hooks, stop);
    std::sort(log.tasks.begin(), log.tasks.end());
    std::vector<std::size_t> first_ten(10);
    for (std::size_t t = 0; t < 10; ++t) first_ten[t] = t;
    EXPECT_EQ(log.tasks, first_ten);
  }
}

// The calling thread's wait throws (an interrupt): the workers see the stop
// flag, all are joined before the exception arrives, and no task runs after.
TEST(TaskPool, AThrowingWaitStopsAndJoinsTheWorkers) {
  std::atomic<bool> stop{false};
  std::atomic<int> inside{0}, ran{0};
  std::atomic<bool> returned{false}, late{false};
  TaskHooks hooks;
  hooks.wanted = [&](std::size_t) { return !stop.load(); };
  hooks.run = [&](std::size_t, std::size_t) {
    ++inside;
    while (!stop.load()) std::this_thread::sleep_for(milliseconds(1));
    if (returned.load()) late = true;
    ++ran;
    --inside;
  };
  hooks.wait = [] { throw std::runtime_error("interrupted"); };
  EXPECT_THROW(run_tasks(8, 2, hooks, stop, milliseconds(5)), std::runtime_error);
  returned = true;
  EXPECT_TRUE(stop.load());
  EXPECT_EQ(inside.load(), 0);
  EXPECT_LE(ran.load(), 2);
  EXPECT_FALSE(late.load());
}

// A task the calling thread took throws (an interrupt its poll found): the
// worker, held in its own task until then, is stopped and joined first.
TEST(TaskPool, AThrowingTaskOnTheCallerStopsAndJoinsTheWorkers) {
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> stop{false}, returned{false}, late{false};
  std::atomic<int> inside{0};
  TaskHooks hooks;
  hooks.caller_takes = true;
  hooks.wanted = [&](std::size_t) { return !stop.load(); };
  hooks.run = [&](std::size_t, std::size_t) {
    // The worker holds at most one task, so the calling thread gets one.
    if (std::this_thread::get_id() == caller) throw std::runtime_error("interrupted");
    ++inside;
    while (!stop.load()) std::this_thread::sleep_for(milliseconds(1));
    if (returned.load()) late = true;
    --inside;
  };
  EXPECT_THROW(run_tasks(8, 2, hooks, stop), std::runtime_error);
  returned = true;
  EXPECT_TRUE(stop.load());
  EXPECT_EQ(inside.load(), 0);
  EXPECT_FALSE(late.load());
}

TEST(TaskPool, AWorkersExceptionArrivesAfterTheJoin) {
  std::atomic<bool> stop{false};
  TaskHooks hooks;
  hooks.wanted = [&](std::size_t) { return !stop.load(); };
  hooks.run = [&](std::size_t, std::size_t task) {
    if (task == 3) throw std::logic_error("task 3");
  };
  try {
    run_tasks(1000, 2, hooks, stop);
    ADD_FAILURE() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "task 3");
  }
  EXPECT_TRUE(stop.load());
}

}  // namespace
}  // namespace veltadex

// Runs a call's tasks: on the calling thread, or on worker threads started
// for them and joined before the call returns (no thread outlives it).
// Needs no R: which thread may call R is the caller's business, and the
// hooks say which thread runs them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>

namespace veltadex {

struct TaskHooks {
  // Whether task t is still to run. The tasks run in order: the first one
  // not wanted ends the run (on a worker, that worker's run).
  std::function<bool(std::size_t task)> wanted;
  // Runs task t as worker `worker` (0 on the calling thread, 0 to
  // workers - 1 on workers: state indexed by it is never shared).
  std::function<void(std::size_t worker, std::size_t task)> run;
  // The calling thread's turns, never a worker's: before each task when
  // the tasks run on the calling thread; while workers run, as each task
  // ends and about every slice between. Either may throw (an interrupt).
  std::function<void(std::size_t task)> before;
  std::function<void()> wait;
  // With workers, the calling thread reads too, as worker `workers - 1`,
  // taking its turn (wait) before each task it takes; one thread fewer is
  // started. A second core is then busy from the first moment, where a
  // freshly started thread may wait a scheduler tick for one, and the
  // calling thread's turns do not crowd the workers off their cores.
  bool caller_takes = false;
};

// Runs tasks 0 to count - 1. With fewer than two workers asked for or
// tasks to share, on the calling thread in order. Otherwise on up to
// `workers` threads (as many as the system gives; none: the calling
// thread), taking the tasks in order while the calling thread waits.
//
// When the calling thread's hook or task throws, or a task on a worker does,
// `stop` is set (the tasks' own code reads it to end early), every worker is
// joined, and the first exception propagates. Returns whether workers ran.
bool run_tasks(std::size_t count, std::size_t workers, const TaskHooks& hooks,
               std::atomic<bool>& stop,
               std::chrono::milliseconds slice = std::chrono::milliseconds(100));

}  // namespace veltadex

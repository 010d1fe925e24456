#include "core/task_pool.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace veltadex {

namespace {

void run_here(std::size_t count, const TaskHooks& hooks) {
  for (std::size_t t = 0; t < count && hooks.wanted(t); ++t) {
    if (hooks.before) hooks.before(t);
    hooks.run(0, t);
  }
}

}  // namespace

bool run_tasks(std::size_t count, std::size_t workers, const TaskHooks& hooks,
               std::atomic<bool>& stop, std::chrono::milliseconds slice) {
  workers = std::min(workers, count);
  if (workers < 2) {
    run_here(count, hooks);
    return false;
  }

  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t running = 0;
  std::size_t ended = 0;       // tasks the workers finished, for the caller's turns
  std::exception_ptr failure;  // the first a worker's task threw
  auto work = [&](std::size_t worker) {
    for (;;) {
      const std::size_t t = next.fetch_add(1);
      if (t >= count || !hooks.wanted(t)) break;
      try {
        hooks.run(worker, t);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::current_exception();
        stop.store(true);
        break;
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++ended;
      }
      finished.notify_one();
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (--running == 0) finished.notify_one();
  };

  std::vector<std::thread> threads;
  // Workers still running when this frame is left by an exception (an
  // interrupt) are stopped and joined on the way out.
  struct Joiner {
    std::vector<std::thread>& threads;
    std::atomic<bool>& stop;
    ~Joiner() {
      if (threads.empty()) return;
      stop.store(true);
      for (std::thread& t : threads) t.join();
    }
  } joiner{threads, stop};
  const std::size_t started = hooks.caller_takes ? workers - 1 : workers;
  for (std::size_t w = 0; w < started; ++w) {
    std::lock_guard<std::mutex> lock(mutex);
    try {
      threads.emplace_back(work, w);
      ++running;
    } catch (const std::system_error&) {
      break;  // as many as the system gives
    }
  }
  if (threads.empty()) {
    run_here(count, hooks);
    return false;
  }
  // The calling thread's own tasks, each after its turn: what it has to
  // do for the tasks already read comes before another task.
  for (bool taking = hooks.caller_takes; taking;) {
    if (hooks.wait) hooks.wait();
    const std::size_t t = next.fetch_add(1);
    taking = t < count && hooks.wanted(t);
    if (taking) hooks.run(workers - 1, t);
  }
  std::unique_lock<std::mutex> lock(mutex);
  std::size_t seen = 0;
  while (running != 0) {
    finished.wait_for(lock, slice, [&] { return running == 0 || ended != seen; });
    if (running == 0) break;
    seen = ended;
    lock.unlock();
    if (hooks.wait) hooks.wait();
    lock.lock();
  }
  lock.unlock();
  for (std::thread& t : threads) t.join();
  threads.clear();
  if (failure) std::rethrow_exception(failure);
  return true;
}

}  // namespace veltadex

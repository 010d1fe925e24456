// How many worker threads a call may use. Needs no R: the R option is read
// by the R interface and handed in.
#pragma once

#include <cstddef>
#include <optional>

namespace veltadex {

// What the count is chosen from; each text is as its variable holds it
// (nullptr where unset).
struct ThreadSettings {
  std::optional<long long> option;    // the session's own setting
  const char* env_threads = nullptr;  // VELTADEX_THREADS
  const char* omp_limit = nullptr;    // OMP_THREAD_LIMIT
  std::size_t cores = 1;              // what the process may run on
  bool forked = false;                // a child forked from the process that loaded us
};

// The setting, else VELTADEX_THREADS, else every core (one in a forked child,
// so that n children of a fork do not start n times the cores), never more
// than OMP_THREAD_LIMIT. Values below 1 or that are not whole numbers count
// as unset. At least 1.
std::size_t choose_thread_count(const ThreadSettings& settings);

// The cores this process may run on: its CPU affinity where the system tells
// it, else the machine's count; at least 1.
std::size_t usable_cores();

// True in a child forked after the library was loaded.
bool in_forked_child();

// choose_thread_count with this process's environment, cores and fork state.
std::size_t thread_count(std::optional<long long> option);

}  // namespace veltadex

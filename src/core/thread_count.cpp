/*
 * Gathers the environment, the core count and the fork state into a ThreadSettings, then derives
 * one number from that struct alone, so the order of precedence does not depend on the process it
 * runs in. The only lasting state is the process id stored at load time, which fork detection
 * compares with the current one.
 */
#include "core/thread_count.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif
#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace veltadex {

namespace {

// A whole number of at least 1, blanks around it allowed; nothing otherwise.
std::optional<std::size_t> positive(const char* text) {
  if (!text) return std::nullopt;
  const char* begin = text;
  const char* end = text + std::strlen(text);
  while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\n')) --end;
  unsigned long long n = 0;
  const auto [at, error] = std::from_chars(begin, end, n);
  // from_chars takes no plus sign and stops at the first non-digit, so "+4", "4.5" and "8 cores"
  // count as nothing, as does a number too large for n.
  if (error != std::errc() || at != end || begin == end || n < 1) return std::nullopt;
  return static_cast<std::size_t>(std::min<unsigned long long>(n, 1u << 20));
}

#if !defined(_WIN32)
// The process that loaded the library; a fork's child has another pid.
const pid_t loaded_by = getpid();
#endif

}  // namespace

std::size_t choose_thread_count(const ThreadSettings& s) {
  std::size_t n = 0;
  if (s.option && *s.option >= 1)
    n = static_cast<std::size_t>(std::min<long long>(*s.option, 1 << 20));
  if (n == 0 && s.env_threads) n = positive(s.env_threads).value_or(0);
  if (n == 0) n = s.forked ? 1 : std::max<std::size_t>(s.cores, 1);
  // Applied last, so it caps an explicit option too: option 16 with a limit of "4" gives 4.
  if (const std::optional<std::size_t> limit = positive(s.omp_limit)) n = std::min(n, *limit);
  return n;
}

std::size_t usable_cores() {
#if defined(__linux__) && defined(CPU_COUNT)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
#endif
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

bool in_forked_child() {
#if defined(_WIN32)
  return false;
#else
  return getpid() != loaded_by;
#endif
}

std::size_t thread_count(std::optional<long long> option) {
  ThreadSettings s;
  s.option = option;
  if (const char* v = std::getenv("VELTADEX_THREADS")) s.env_threads = v;
  if (const char* v = std::getenv("OMP_THREAD_LIMIT")) s.omp_limit = v;
  s.cores = usable_cores();
  s.forked = in_forked_child();
  return choose_thread_count(s);
}

}  // namespace veltadex

/*
 * Checks how a thread count follows from a requested option, an environment text, a limit text, a
 * core count and a fork flag, and that a real forked child is recognised. The first test passes
 * its inputs to choose_thread_count in a ThreadSettings; the second asks the live process.
 */
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "core/thread_count.h"

namespace veltadex {
namespace {

TEST(ThreadCount, SettingThenEnvironmentThenCoresUnderTheLimit) {
  struct Case {
    std::optional<long long> option;
    const char* env;
    const char* limit;
    std::size_t cores;
    bool forked;
    // With env "5", limit "4" and 6 cores, 5 is picked first and then cut to 4. Zero cores still
    // give 1.
    std::size_t expected;
  } cases[] = {
      {std::nullopt, nullptr, nullptr, 6, false, 6},
      {3, "5", nullptr, 6, false, 3},
      {std::nullopt, "5", nullptr, 6, false, 5},
      {std::nullopt, " 5 ", nullptr, 6, false, 5},
      // Not a whole number of at least one: as if unset.
      {0, "x", nullptr, 6, false, 6},
      {-2, "0", nullptr, 6, false, 6},
      {std::nullopt, "2.5", nullptr, 6, false, 6},
      {std::nullopt, "", nullptr, 6, false, 6},
      // OMP_THREAD_LIMIT caps whatever was chosen.
      {8, nullptr, "2", 6, false, 2},
      {std::nullopt, "5", "4", 6, false, 4},
      {std::nullopt, nullptr, "0", 6, false, 6},
      // A forked child's default is one thread; what was asked for stands.
      {std::nullopt, nullptr, nullptr, 6, true, 1},
      {std::nullopt, "3", nullptr, 6, true, 3},
      {4, nullptr, nullptr, 6, true, 4},
      {std::nullopt, nullptr, nullptr, 0, false, 1},
  };
  for (const Case& c : cases) {
    ThreadSettings s;
    s.option = c.option;
    s.env_threads = c.env;
    s.omp_limit = c.limit;
    s.cores = c.cores;
    s.forked = c.forked;
    EXPECT_EQ(choose_thread_count(s), c.expected)
        << (c.option ? std::to_string(*c.option) : "-") << " " << (c.env ? c.env : "-") << " "
        << (c.limit ? c.limit : "-") << " " << c.cores << " " << c.forked;
  }
}

#if !defined(_WIN32)
TEST(ThreadCount, ForkedChildIsSeen) {
  EXPECT_FALSE(in_forked_child());
  EXPECT_GE(usable_cores(), 1u);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit ends the child here, so it neither runs the remaining tests nor flushes output buffers
  // copied from the parent. The exit status carries its answer.
  if (child == 0) _exit(in_forked_child() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED comes first.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#endif

}  // namespace
}  // namespace veltadex

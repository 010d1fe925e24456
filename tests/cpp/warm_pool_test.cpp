/*
 * Exercises a process-wide pool that keeps memory blocks and parsers for reuse, both through
 * direct take and give calls and through the arenas that draw on it. The tests share that one pool
 * and judge it by the counts in kept(), so those that count begin with release() to drop what an
 * earlier test left. An arena still alive at a test's closing release() gives its block back only
 * afterwards, so the closing call alone is not enough.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "json/arena.h"
#include "json/run_parser.h"
#include "json/warm_pool.h"

namespace veltadex::warm {
namespace {

constexpr std::size_t kMB = std::size_t{1} << 20;

TEST(WarmPool, GivesBackWhatItKeptOfTheSameSize) {
  release();
  char* a = take_block(kMB);
  std::memset(a, 1, kMB);
  give_block(a, kMB);
  EXPECT_EQ(kept().blocks, 1u);
  EXPECT_EQ(kept().bytes, kMB);
  // Another size is not served from it.
  char* b = take_block(2 * kMB);
  EXPECT_NE(b, a);
  // The 1 MB block comes back at the same address and leaves the pool, so nothing is kept while
  // the test holds both.
  EXPECT_EQ(take_block(kMB), a);
  EXPECT_EQ(kept().blocks, 0u);
  give_block(a, kMB);
  give_block(b, 2 * kMB);
  release();
  EXPECT_EQ(kept().bytes, 0u);
}

TEST(WarmPool, KeepsNoMoreThanItsBound) {
  release();
  std::vector<char*> blocks;
  // The bound itself is included, so one block more than fits is taken: n + 1 blocks for a bound
  // of n times 64 MB. The equality below needs the bound to be a multiple of 64 MB.
  for (std::size_t bytes = 0; bytes <= kMaxKeptBytes; bytes += 64 * kMB)
    blocks.push_back(take_block(64 * kMB));
  for (char* b : blocks) give_block(b, 64 * kMB);
  EXPECT_EQ(kept().bytes, kMaxKeptBytes);
  release();
}

TEST(WarmPool, ArenasOfALaterCallTakeTheBlocksOfAnEarlierOne) {
  release();
  const char* first;
  {
    json::Arena arena;
    first = arena.copy("text").data();
  }
  EXPECT_EQ(kept().blocks, 1u);
  json::Arena arena;
  EXPECT_EQ(arena.copy("again").data(), first);
  // Pieces of their own size go back to the allocator, not the pool.
  {
    json::Arena large;
    large.allocate<char>(kMB);
  }
  // Zero because the outer arena still holds the reused block and the large piece never entered
  // the pool.
  EXPECT_EQ(kept().blocks, 0u);
  release();
}

// What an arena tells of its texts stands for reading each one: their bytes,
// and a bound no text passes, across the sizes that get a block of their own.
TEST(WarmPool, ArenasBoundTheTextsTheyKeep) {
  json::Arena arena;
  std::size_t handed = 0, longest = 0;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{127}, std::size_t{128},
                           kMB / 4 - 3, kMB / 4, kMB / 4 + 1, 3 * kMB}) {
    const std::string text(size, 'x');
    const TextRef kept = arena.keep(text);
    EXPECT_EQ(kept.view(), text);
    // An empty text hands out no bytes; any other counts the bytes of its length as well as its
    // own.
    if (size != 0) handed += TextRef::length_bytes(size) + size;
    longest = std::max(longest, size);
    EXPECT_EQ(arena.bytes_handed(), handed) << size;
    EXPECT_GE(arena.largest_piece_bound(), longest) << size;
  }
  EXPECT_LT(arena.largest_piece_bound(), 4 * kMB);
  arena.reset();
  EXPECT_EQ(arena.bytes_handed(), 0u);
  release();
}

TEST(WarmPool, KeepsParsersSizedForOrdinaryRuns) {
  release();
  auto small = take_parser();
  ASSERT_TRUE(small->reserve(256 << 10));
  auto huge = take_parser();
  // One past the limit, so giving this parser back must not raise the count.
  ASSERT_TRUE(huge->reserve(kMaxKeptParserCapacity + 1));
  json::RunParser* kept_one = small.get();
  give_parser(std::move(small));
  give_parser(std::move(huge));
  EXPECT_EQ(kept().parsers, 1u);
  auto again = take_parser();
  EXPECT_EQ(again.get(), kept_one);
  EXPECT_EQ(again->capacity(), std::size_t{256} << 10);
  release();
}

TEST(WarmPool, ThreadsTakeAndGiveAtOnce) {
  release();
  std::vector<std::thread> threads;
  // Each thread has at most one arena and one parser out at a time, so with reuse the 800 rounds
  // leave no more than four of each.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) {
        json::Arena arena;
        arena.allocate<char>(kMB / 8);
        give_parser(take_parser());
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_LE(kept().blocks, 4u);
  EXPECT_LE(kept().parsers, 4u);
  release();
}

#if !defined(_WIN32)
TEST(WarmPool, AForkedChildKeepsNothing) {
  release();
  give_block(take_block(kMB), kMB);
  give_parser(take_parser());
  ASSERT_EQ(kept().blocks, 1u);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const Kept k = kept();
    // The child's own blocks are kept again.
    give_block(take_block(kMB), kMB);
    // The child reports through its exit status, since a failed expectation there would not reach
    // the parent's results. _exit skips the exit handlers and stream flushing inherited from the
    // parent.
    _exit(k.blocks == 0 && k.parsers == 0 && kept().blocks == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(kept().blocks, 1u);
  release();
}
#endif

}  // namespace
}  // namespace veltadex::warm

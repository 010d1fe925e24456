// Memory kept warm between calls: the blocks of the text arenas and the
// workers' fast parsers. A call that follows another within seconds finds
// them already mapped, where fresh memory would cost a page fault every
// 4 KB (the workers' own allocators hand freed memory back to the system at
// once). The pool holds memory, never threads. Needs no R.
//
// What it keeps is bounded (kMaxKeptBytes, kMaxKeptParsers), goes once it
// has lain unused for kIdle (looked at whenever the pool is used: a call
// starting or ending, an arena freed), and is dropped in a child forked from
// the process that kept it. Safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

namespace veltadex::json {
class RunParser;
}

namespace veltadex::warm {

inline constexpr std::size_t kMaxKeptBytes = std::size_t{256} << 20;
inline constexpr std::size_t kMaxKeptParsers = 16;
// Parsers sized for larger runs than this are freed, not kept: one huge row
// must not pin its parser's buffers for the session.
inline constexpr std::size_t kMaxKeptParserCapacity = std::size_t{1} << 20;
inline constexpr std::chrono::seconds kIdle{10};

// A block of exactly `bytes`: a kept one of that size where the pool has
// one (the last given back first: its pages are the likeliest still
// cached), else fresh, with huge pages advised. Throws std::bad_alloc.
char* take_block(std::size_t bytes);
// Gives back a block take_block() returned, with its size: kept while the
// pool has room, else freed. Never throws.
void give_block(char* block, std::size_t bytes) noexcept;

// A parser for the runs of a call: a kept one where the pool has one.
std::unique_ptr<json::RunParser> take_parser();
void give_parser(std::unique_ptr<json::RunParser> parser) noexcept;

// Frees everything kept.
void release() noexcept;

// What the pool keeps now, for tests.
struct Kept {
  std::size_t blocks = 0, bytes = 0, parsers = 0;
};
Kept kept();

// Deleter of an arena's blocks: standard blocks go back to the pool, pieces
// of their own size (bytes == 0) to the allocator.
struct GiveBack {
  std::size_t bytes = 0;
  void operator()(char* p) const noexcept {
    if (bytes != 0)
      give_block(p, bytes);
    else
      delete[] p;
  }
};
using Block = std::unique_ptr<char[], GiveBack>;

}  // namespace veltadex::warm

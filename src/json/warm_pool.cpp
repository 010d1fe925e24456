#include "json/warm_pool.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "base/huge_pages.h"
#include "json/run_parser.h"

#if !defined(_WIN32)
#include <pthread.h>
#include <unistd.h>
#endif

namespace veltadex::warm {

namespace {

using Clock = std::chrono::steady_clock;

struct KeptBlock {
  char* data;
  std::size_t bytes;
  Clock::time_point since;
};

struct KeptParser {
  std::unique_ptr<json::RunParser> parser;
  Clock::time_point since;
};

class Pool {
 public:
  Pool() {
#if !defined(_WIN32)
    // A fork in the middle of a pool operation must not leave the child a
    // locked mutex: the fork waits for the operation to end. The child learns
    // of the fork here rather than by asking its pid, a system call, on
    // every use.
    pthread_atfork([] { pool().mutex_.lock(); }, [] { pool().mutex_.unlock(); },
                   [] {
                     pool().forked_ = true;
                     pool().mutex_.unlock();
                   });
#endif
  }

  static Pool& pool() {
    // Never destroyed: finalizers that run at exit still give blocks back.
    static Pool* const p = new Pool;
    return *p;
  }

  char* take_block(std::size_t bytes) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tidy(Clock::now());
      for (std::size_t i = blocks_.size(); i-- > 0;)
        if (blocks_[i].bytes == bytes) {
          char* p = blocks_[i].data;
          blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(i));
          bytes_ -= bytes;
          return p;
        }
    }
    char* p = new char[bytes];
    advise_huge_pages(p, bytes);
    return p;
  }

  void give_block(char* block, std::size_t bytes) noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    tidy(now);
    if (bytes_ + bytes <= kMaxKeptBytes) {
      try {
        blocks_.push_back({block, bytes, now});
        bytes_ += bytes;
        return;
      } catch (const std::bad_alloc&) {
      }
    }
    lock.unlock();
    delete[] block;
  }

  std::unique_ptr<json::RunParser> take_parser() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tidy(Clock::now());
      if (!parsers_.empty()) {
        std::unique_ptr<json::RunParser> p = std::move(parsers_.back().parser);
        parsers_.pop_back();
        return p;
      }
    }
    return std::make_unique<json::RunParser>();
  }

  void give_parser(std::unique_ptr<json::RunParser> parser) noexcept {
    if (!parser || parser->capacity() > kMaxKeptParserCapacity) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    tidy(now);
    if (parsers_.size() >= kMaxKeptParsers) return;
    try {
      parsers_.push_back({std::move(parser), now});
    } catch (const std::bad_alloc&) {
    }
  }

  void release() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    drop_blocks(Clock::time_point::max());
    parsers_.clear();
  }

  Kept kept() {
    std::lock_guard<std::mutex> lock(mutex_);
    tidy(Clock::now());
    return {blocks_.size(), bytes_, parsers_.size()};
  }

 private:
  // Under the lock: what lay unused too long goes, and everything in a child
  // forked since it was kept (its pages are the parent's until written, so
  // keeping them saves the child nothing).
  void tidy(Clock::time_point now) noexcept {
#if !defined(_WIN32)
    if (forked_) {
      forked_ = false;
      drop_blocks(Clock::time_point::max());
      parsers_.clear();
      return;
    }
#endif
    const Clock::time_point before = now - kIdle;
    drop_blocks(before);
    parsers_.erase(std::remove_if(parsers_.begin(), parsers_.end(),
                                  [&](const KeptParser& p) { return p.since < before; }),
                   parsers_.end());
  }

  // Frees the blocks kept since before `before`.
  void drop_blocks(Clock::time_point before) noexcept {
    std::size_t kept = 0;
    for (KeptBlock& b : blocks_) {
      if (b.since < before) {
        delete[] b.data;
        bytes_ -= b.bytes;
      } else {
        blocks_[kept++] = b;
      }
    }
    blocks_.resize(kept);
  }

  std::mutex mutex_;
  std::vector<KeptBlock> blocks_;  // oldest first
  std::size_t bytes_ = 0;
  std::vector<KeptParser> parsers_;
#if !defined(_WIN32)
  bool forked_ = false;  // set in a forked child, under the lock
#endif
};

}  // namespace

char* take_block(std::size_t bytes) { return Pool::pool().take_block(bytes); }
void give_block(char* block, std::size_t bytes) noexcept { Pool::pool().give_block(block, bytes); }
std::unique_ptr<json::RunParser> take_parser() { return Pool::pool().take_parser(); }
void give_parser(std::unique_ptr<json::RunParser> parser) noexcept {
  Pool::pool().give_parser(std::move(parser));
}
void release() noexcept { Pool::pool().release(); }
Kept kept() { return Pool::pool().kept(); }

}  // namespace veltadex::warm

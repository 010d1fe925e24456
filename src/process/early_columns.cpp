#include "process/early_columns.h"

#include <algorithm>
#include <atomic>

#include "base/failure.h"
#include "rinterface/objects.h"

namespace veltadex {

namespace {

// From this many rows on, what the build copies is freed from each chunk at
// once: tens of megabytes that would otherwise sit beside the R objects built
// from them until the end of the call. In smaller calls the chunks keep it:
// freed among R's own allocations, its memory goes back to the system and
// the next call faults fresh pages in for its chunks (about 3,000 more a
// call at 100,000 rows), for a few megabytes of peak.
constexpr std::size_t kFreeEarlyRows = 250000;

std::atomic<int> held_build_polls{0};
std::atomic<int> freed_early_calls{0};

}  // namespace

void EarlyColumns::hold_build_poll_for_tests(int calls) { held_build_polls.store(calls); }

void EarlyColumns::free_early_for_tests(int calls) { freed_early_calls.store(calls); }

void EarlyColumns::set_hooks(ConversionHooks& hooks) {
  hooks.chunk_read = [this](const ReadChunk& chunk) { read(chunk); };
  hooks.chunks_kept = [this](std::span<const std::size_t> ids) { kept(ids); };
}

EarlyColumn* EarlyColumns::column(std::size_t i) {
  return usable_ && i < columns_.size() ? columns_[i].get() : nullptr;
}

void EarlyColumns::give_up() {
  given_up_ = true;
  columns_.clear();
  ids_.clear();
}

void EarlyColumns::read(const ReadChunk& chunk) {
  if (given_up_) return;
  try {
    if (!started_) {
      started_ = true;
      rows_ = chunk.rows;
      int forced = freed_early_calls.load();
      while (forced > 0 && !freed_early_calls.compare_exchange_weak(forced, forced - 1)) {
      }
      free_early_ = rows_ >= kFreeEarlyRows || forced > 0;
      for (const ColumnBuffer& sample : chunk.columns)
        columns_.push_back(start_early_column(sample, rows_));
    }
    // A chunk out of its place: the scan's count no longer holds.
    if (chunk.first_row != next_row_ || chunk.columns.size() != columns_.size()) return give_up();
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (columns_[i] && !columns_[i]->add(chunk.columns[i])) return give_up();
      if (held_build_polls.load() > 0 && held_build_polls.fetch_sub(1) > 0)
        r::hold_polls_until_interrupt(true);
      poll(poll_);
    }
    ids_.push_back(chunk.id);
    next_row_ += row_count(chunk.columns.front());
    if (free_early_) {
      took_values_ = true;
      for (std::size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i]) columns_[i]->release(chunk.columns[i]);
    }
  } catch (const Failure&) {
    // Such as a session without sf: building the column whole after the
    // conversion fails the same way, at the point a call without workers
    // does.
    give_up();
  }
}

void EarlyColumns::kept(std::span<const std::size_t> ids) {
  usable_ = !given_up_ && started_ && next_row_ == rows_ &&
            std::equal(ids.begin(), ids.end(), ids_.begin(), ids_.end());
  if (!usable_) give_up();
}

}  // namespace veltadex

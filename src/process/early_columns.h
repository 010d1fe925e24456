// The R columns of a call begun while its workers still read later rows:
// each chunk the conversion tells is added, in row order, to the columns of
// the kinds that take time per row, and in a large call the values it
// copied are freed from the chunk. Used only where every chunk was added and the conversion kept
// exactly those chunks; otherwise what was begun is garbage, and the columns
// are built whole afterwards, as without workers, from the pages read again
// where the chunks lost values to it.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "base/interrupt.h"
#include "core/convert.h"
#include "process/columns.h"

namespace veltadex {

class EarlyColumns {
 public:
  // Polls between the chunks' columns, so that a long build still stops
  // within a moment of an interrupt.
  explicit EarlyColumns(Poll poll) : poll_(std::move(poll)) {}
  // The two conversion hooks that feed it.
  void set_hooks(ConversionHooks& hooks);
  // Column i's early build, to finish it with build_column(); nothing when
  // it is to be built whole.
  EarlyColumn* column(std::size_t i);
  // After the conversion: whether its columns lack values this build took
  // and then dropped, so that the pages must be read again without it.
  bool read_again() const { return took_values_ && !usable_; }
  // Test hook: in the next `calls` calls, the first poll of the early build
  // waits for an interrupt, so a test's Ctrl-C comes while it builds.
  static void hold_build_poll_for_tests(int calls);
  // Test hook: the next `calls` early builds free what they copy, however
  // few the call's rows.
  static void free_early_for_tests(int calls);

 private:
  void read(const ReadChunk& chunk);
  void kept(std::span<const std::size_t> ids);
  void give_up();

  Poll poll_;
  bool started_ = false, given_up_ = false, usable_ = false;
  bool free_early_ = false, took_values_ = false;
  std::vector<std::unique_ptr<EarlyColumn>> columns_;
  std::vector<std::size_t> ids_;  // the chunks added, in order
  std::size_t next_row_ = 0, rows_ = 0;
};

}  // namespace veltadex

#include "rinterface/progress.h"

#include <chrono>
#include <string>
#include <vector>

#include "rinterface/cleanup.h"
#include "rinterface/objects.h"
#include "rinterface/r.h"
#include "rinterface/unwind.h"

// cli's C API: its functions are looked up from cli's DLL, loaded with the
// namespace that DESCRIPTION imports. CLI_SHOULD_TICK is a flag that cli's
// timer sets in this translation unit once a bar exists.
#include <cli/progress.h>

namespace veltadex::r {

namespace {

bool interactive_session() {
  bool yes = false;
  with_r([&] {
    SEXP call = PROTECT(Rf_lang1(Rf_install("interactive")));
    SEXP value = Rf_eval(call, R_BaseEnv);
    yes = TYPEOF(value) == LGLSXP && Rf_xlength(value) == 1 && LOGICAL(value)[0] == TRUE;
    UNPROTECT(1);
  });
  return yes;
}

Handle bar_config(bool in_bytes) {
  Handle items[] = {
      character_scalar(in_bytes
                           ? "{cli::pb_spin} Reading pages: {cli::pb_percent} | {cli::pb_status} "
                             "{cli::pb_current_bytes} of {cli::pb_total_bytes} | ETA {cli::pb_eta}"
                           : "{cli::pb_spin} Reading rows: {cli::pb_percent} | {cli::pb_status} "
                             "{format(cli::pb_current, big.mark = \",\", scientific = FALSE)} of "
                             "{format(cli::pb_total, big.mark = \",\", scientific = FALSE)} rows "
                             "| ETA {cli::pb_eta}"),
      logical_scalar(true)};
  const std::string_view names[] = {"format", "clear"};
  return named_list(items, names);
}

// Bars whose ProgressBar went while they were up, and the bars that may
// still be handed over (room is kept for each).
std::vector<Handle>& pending_bars() {
  static auto* bars =
      new std::vector<Handle>();  // never destroyed: R may outlive static destructors
  return *bars;
}
std::size_t live_bars = 0;

void take_down(Sexp bar) {
  stop_on_jump([&] { cli_progress_done(bar); });
}

}  // namespace

void reserve_bar_cleanup() {
  std::vector<Handle>& bars = pending_bars();
  bars.reserve(bars.size() + live_bars + 1);
  ++live_bars;
}

void defer_bar_cleanup(Handle bar) noexcept {
  --live_bars;
  if (bar) pending_bars().push_back(std::move(bar));
}

void run_deferred_cleanup() {
  std::vector<Handle>& bars = pending_bars();
  while (!bars.empty()) {
    Handle bar = std::move(bars.back());
    bars.pop_back();
    take_down(bar.get());
  }
}

ProgressBar::ProgressBar() : started_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() {
  // No R call here: while an exception travels, R code could jump. A bar
  // still up (the call failed or was interrupted) is taken down by the
  // routine's wrapper once the frames are gone.
  if (state_ == State::kWanted) defer_bar_cleanup(std::move(bar_));
}

void ProgressBar::update(const Progress& progress) {
  if (state_ == State::kNever) return;
  if (state_ == State::kUndecided) {
    if (std::chrono::steady_clock::now() - started_ < kQuiet) return;
    if (!interactive_session()) {
      state_ = State::kNever;
      return;
    }
    reserve_bar_cleanup();
    state_ = State::kWanted;
  }
  if (!bar_) {
    // Made at the first checkpoint that knows the rows: a bar needs a total.
    if (progress.rows == 0) return;
    Handle config;
    stop_on_jump([&] {
      config = bar_config(progress.in_bytes);
      bar_ = Handle(cli_progress_bar(static_cast<double>(progress.rows), config.get()));
    });
    return;
  }
  if (!CLI_SHOULD_TICK) return;
  const std::string status =
      "page " + std::to_string(progress.page + 1) + " of " + std::to_string(progress.pages) + ",";
  stop_on_jump([&] {
    cli_progress_set_status(bar_.get(), status.c_str());
    cli_progress_set(bar_.get(), static_cast<double>(progress.rows_done));
  });
}

void ProgressBar::done() {
  if (!bar_) return;
  Handle bar = std::move(bar_);
  take_down(bar.get());
}

}  // namespace veltadex::r

// A progress bar for long calls, drawn by cli: shown in interactive sessions
// only, and there only once a call has run for kQuiet and then cli's
// `show_after` (two seconds unless the user's cli options say otherwise).
#pragma once

#include <chrono>

#include "core/convert.h"
#include "rinterface/handle.h"

namespace veltadex::r {

class ProgressBar {
 public:
  // Asks R nothing: a call over within kQuiet never touches R or cli for
  // its bar.
  ProgressBar();
  // Hands a bar still up (the call failed or was interrupted) to the
  // routine's wrapper, which takes it down after the frames are gone.
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // At the conversion's checkpoints: cheap unless cli's timer says a redraw
  // is due. The first checkpoint after kQuiet decides once whether a bar
  // may be shown: never in a non-interactive session, so scripts, tests and
  // checks print nothing. Runs R code; a jump out of it ends the call
  // (Interrupted).
  void update(const Progress& progress);
  // The call's rows are read.
  void done();

  // Well below any show_after worth having, and long enough that setting up
  // a bar costs a small share of the call.
  static constexpr std::chrono::milliseconds kQuiet{200};

 private:
  enum class State { kUndecided, kNever, kWanted };
  State state_ = State::kUndecided;
  std::chrono::steady_clock::time_point started_;
  Handle bar_;
};

}  // namespace veltadex::r

// A progress bar for long calls, drawn by cli: shown in interactive sessions
// only, and there only once a call has run for cli's `show_after` (two
// seconds unless the user's cli options say otherwise).
#pragma once

#include "core/convert.h"
#include "rinterface/handle.h"

namespace veltadex::r {

class ProgressBar {
 public:
  // Decides once whether a bar may be shown: never in a non-interactive
  // session, so scripts, tests and checks print nothing.
  ProgressBar();
  // Hands a bar still up (the call failed or was interrupted) to the
  // routine's wrapper, which takes it down after the frames are gone.
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // At the conversion's checkpoints: cheap unless cli's timer says a redraw
  // is due. Runs R code; a jump out of it ends the call (Interrupted).
  void update(const Progress& progress);
  // The call's rows are read.
  void done();

 private:
  bool wanted_;
  Handle bar_;
};

}  // namespace veltadex::r

// R work that must not run while C++ frames unwind. A destructor that runs
// during an exception may not call R: R code can jump, and a jump out of a
// destructor is a second exception in flight. Such work is handed here and
// runs in the routine's wrapper once the body's frames are gone, before the
// call's outcome reaches R.
#pragma once

#include "rinterface/handle.h"

namespace veltadex::r {

// Makes room for one more progress bar to be taken down later, so that the
// destructor that hands it over need not allocate. Call it before the bar
// exists.
void reserve_bar_cleanup();

// Hands over a cli progress bar to be taken down. Never fails (after
// reserve_bar_cleanup); calls no R.
void defer_bar_cleanup(Handle bar) noexcept;

// Takes down every bar handed over. Each cli call runs under R's unwind
// protection: a jump out of one throws (that bar is let go), and the bars
// not reached yet wait for the next clean-up.
void run_deferred_cleanup();

}  // namespace veltadex::r

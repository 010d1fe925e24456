#include "rinterface/progress.h"

#include <string>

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

SEXP bar_config() {
  SEXP config = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(config, 0,
                 Rf_mkString("{cli::pb_spin} Reading rows: {cli::pb_percent} | {cli::pb_status} "
                             "{format(cli::pb_current, big.mark = \",\", scientific = FALSE)} of "
                             "{format(cli::pb_total, big.mark = \",\", scientific = FALSE)} rows "
                             "| ETA {cli::pb_eta}"));
  SET_VECTOR_ELT(config, 1, Rf_ScalarLogical(TRUE));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(names, 0, Rf_mkChar("format"));
  SET_STRING_ELT(names, 1, Rf_mkChar("clear"));
  Rf_setAttrib(config, R_NamesSymbol, names);
  UNPROTECT(2);
  return config;
}

}  // namespace

ProgressBar::ProgressBar() : wanted_(interactive_session()) {}

ProgressBar::~ProgressBar() {
  try {
    done();
  } catch (...) {
    // cli failed to take its bar down while the call was already ending;
    // the call's own outcome is what the user must see.
  }
}

void ProgressBar::update(const Progress& progress) {
  if (!wanted_) return;
  if (!bar_) {
    // Made at the first checkpoint, when the scan has counted the rows.
    stop_on_jump([&] {
      SEXP config = PROTECT(bar_config());
      bar_ = Handle(cli_progress_bar(static_cast<double>(progress.rows), config));
      UNPROTECT(1);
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
  stop_on_jump([&] { cli_progress_done(bar.get()); });
}

}  // namespace veltadex::r

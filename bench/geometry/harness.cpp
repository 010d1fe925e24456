// .Call entries that time the point column builder against the allocation
// floor, both measured in C++ around nothing but the R work, as wall clock
// and the process's CPU time. Built by run.R together with the library's R
// interface and geometry sources.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <span>
#include <vector>

#include "process/geometry_column.h"
#include "rinterface/objects.h"
#include "rinterface/r.h"
#include "rinterface/unwind.h"

namespace {

// Wall clock and CPU time from construction to stop().
class Timer {
 public:
  Timer() : wall_(std::chrono::steady_clock::now()), cpu_(std::clock()) {}
  void stop() {
    seconds_[0] = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
    seconds_[1] = static_cast<double>(std::clock() - cpu_) / CLOCKS_PER_SEC;
  }
  // c(wall, cpu) in seconds.
  SEXP result() const {
    SEXP out = Rf_allocVector(REALSXP, 2);
    REAL(out)[0] = seconds_[0];
    REAL(out)[1] = seconds_[1];
    return out;
  }

 private:
  std::chrono::steady_clock::time_point wall_;
  std::clock_t cpu_;
  double seconds_[2] = {0, 0};
};

}  // namespace

extern "C" {

// At dyn.load, what the package's own load routine prepares before any call
// into R: the continuation tokens and the session's R objects.
void R_init_harness(DllInfo*) {
  veltadex::r::detail::prepare_unwind_tokens();
  veltadex::r::prepare_session_objects();
}

// The floor: n length-2 double vectors stored into a list, straight through
// R's C API.
SEXP bench_alloc_floor(SEXP n_) {
  const R_xlen_t n = static_cast<R_xlen_t>(Rf_asReal(n_));
  Timer timer;
  SEXP list = PROTECT(Rf_allocVector(VECSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) SET_VECTOR_ELT(list, i, Rf_allocVector(REALSXP, 2));
  timer.stop();
  UNPROTECT(1);
  return timer.result();
}

// A point column over n positions, every tenth absent; returns
// list(c(wall, cpu), column). Only the column's building is timed.
SEXP bench_point_column(SEXP n_) {
  const std::size_t n = static_cast<std::size_t>(Rf_asReal(n_));
  SEXP column = R_NilValue;
  Timer timer;
  bool failed = false;
  char why[256] = "";  // R's error below leaves this frame: nothing here may need destroying
  try {
    std::vector<std::optional<veltadex::Position>> positions(n);
    for (std::size_t i = 0; i < n; ++i)
      if (i % 10 != 9) positions[i] = veltadex::Position{-87.0 - i * 1e-6, 41.0 + i * 1e-6};
    timer = Timer();
    veltadex::SfcBuilder<veltadex::Position> builder("POINT", n);
    builder.add(positions);
    veltadex::r::Handle h = builder.finish();
    timer.stop();
    column = h.get();
    PROTECT(column);  // balanced below, after the handle is gone
  } catch (const std::exception& e) {
    failed = true;
    std::snprintf(why, sizeof why, "%s", e.what());
  } catch (...) {
    failed = true;
  }
  if (failed) Rf_error("building the point column failed: %s", why);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(out, 0, timer.result());
  SET_VECTOR_ELT(out, 1, column);
  UNPROTECT(2);
  return out;
}

// The floor plus what every sfg must carry: the shared class vector set as
// "class" on each vector, straight through R's C API.
SEXP bench_floor_with_class(SEXP n_) {
  const R_xlen_t n = static_cast<R_xlen_t>(Rf_asReal(n_));
  SEXP cls = PROTECT(Rf_allocVector(STRSXP, 3));
  SET_STRING_ELT(cls, 0, Rf_mkChar("XY"));
  SET_STRING_ELT(cls, 1, Rf_mkChar("POINT"));
  SET_STRING_ELT(cls, 2, Rf_mkChar("sfg"));
  Timer timer;
  SEXP list = PROTECT(Rf_allocVector(VECSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) {
    SEXP v = Rf_allocVector(REALSXP, 2);
    SET_VECTOR_ELT(list, i, v);
    Rf_setAttrib(v, R_ClassSymbol, cls);
  }
  timer.stop();
  UNPROTECT(2);
  return timer.result();
}

}  // extern "C"

// .Call entries that time the point column builder against the allocation
// floor, both measured in C++ around nothing but the R work. Built by
// run.R together with the library's R interface and geometry sources.
#include <chrono>
#include <optional>
#include <vector>

#include "process/geometry_column.h"
#include "rinterface/r.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

extern "C" {

// The floor: n length-2 double vectors stored into a list, straight through
// R's C API.
SEXP bench_alloc_floor(SEXP n_) {
  const R_xlen_t n = static_cast<R_xlen_t>(Rf_asReal(n_));
  const auto start = std::chrono::steady_clock::now();
  SEXP list = PROTECT(Rf_allocVector(VECSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) SET_VECTOR_ELT(list, i, Rf_allocVector(REALSXP, 2));
  const double t = seconds_since(start);
  UNPROTECT(1);
  return Rf_ScalarReal(t);
}

// A point column over n positions, every tenth absent; returns
// list(seconds, column). Only the column's building is timed.
SEXP bench_point_column(SEXP n_) {
  const std::size_t n = static_cast<std::size_t>(Rf_asReal(n_));
  SEXP column = R_NilValue;
  double t = 0;
  bool failed = false;
  try {
    std::vector<std::optional<veltadex::Position>> positions(n);
    for (std::size_t i = 0; i < n; ++i)
      if (i % 10 != 9) positions[i] = veltadex::Position{-87.0 - i * 1e-6, 41.0 + i * 1e-6};
    const auto start = std::chrono::steady_clock::now();
    veltadex::SfcBuilder<veltadex::Position> builder("POINT", n);
    builder.add(positions);
    veltadex::r::Handle h = builder.finish();
    t = seconds_since(start);
    column = h.get();
    PROTECT(column);  // balanced below, after the handle is gone
  } catch (...) {
    failed = true;
  }
  if (failed) Rf_error("building the point column failed");
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(out, 0, Rf_ScalarReal(t));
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
  const auto start = std::chrono::steady_clock::now();
  SEXP list = PROTECT(Rf_allocVector(VECSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) {
    SEXP v = Rf_allocVector(REALSXP, 2);
    SET_VECTOR_ELT(list, i, v);
    Rf_setAttrib(v, R_ClassSymbol, cls);
  }
  const double t = seconds_since(start);
  UNPROTECT(2);
  return Rf_ScalarReal(t);
}

}  // extern "C"

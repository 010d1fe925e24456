#!/usr/bin/env bash
# Runs every test: the layer and format check (tools/layers.sh), the C++ unit tests (plain, under AddressSanitizer and
# UndefinedBehaviorSanitizer, and under ThreadSanitizer, then cross-built for arm64, with libc++ and for
# Windows: tools/cross.sh), the R tests against the installed package, the
# fuzz targets, R CMD check on the built tarball (articles included), the
# pkgdown site checked in headless Chromium, the R tests under valgrind and
# the gctorture run. Exits non-zero on any failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/setup.sh || exit 1
bash tools/install.sh || exit 1
echo "==> set-up and install: $SECONDS s"

failed=0
passed=0
step() {
  local name=$1; shift
  local start=$SECONDS
  echo "==> $name"
  if "$@"; then
    passed=$((passed + 1)); echo "==> $name: ok ($((SECONDS - start)) s)"
  else
    failed=$((failed + 1)); echo "==> $name: FAILED ($((SECONDS - start)) s)"
  fi
}

cpp_tests() {
  local dir=$1; shift
  cmake -S tests/cpp -B "$dir" "$@" > "$dir.cmake.log" 2>&1 || { cat "$dir.cmake.log"; return 1; }
  cmake --build "$dir" -j2 > "$dir.build.log" 2>&1 || { cat "$dir.build.log"; return 1; }
  if grep -E 'warning:' "$dir.build.log"; then echo "C++ tests: the build is not warning-free"; return 1; fi
  ctest --test-dir "$dir" --output-on-failure -j2
}

# The workers and the calling thread under ThreadSanitizer: any report fails.
tsan_tests() {
  local TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
  export TSAN_OPTIONS
  cpp_tests build/cpp-tsan -DVELTADEX_TSAN=ON -DCMAKE_CXX_COMPILER=clang++
}

r_tests() {
  R_LIBS="$root/build/rlib" Rscript -e '
    options(warn = 1)
    res <- testthat::test_dir("tests/testthat", package = "veltadex", load_package = "installed",
                              reporter = testthat::ProgressReporter$new(show_praise = FALSE), stop_on_failure = FALSE)
    df <- as.data.frame(res)
    cat(sprintf("R tests: %d expectations, %d failed, %d skipped\n", sum(df$nb), sum(df$failed), sum(df$skipped)))
    if (any(df$failed > 0) || any(df$error)) quit(status = 1)'
}

gctorture() {
  VELTADEX_GCTORTURE=1 R_LIBS="$root/build/rlib" Rscript -e '
    res <- testthat::test_dir("tests/testthat", filter = "gctorture", package = "veltadex",
                              load_package = "installed", stop_on_failure = FALSE)
    df <- as.data.frame(res)
    if (sum(df$nb) == 0 || any(df$failed > 0) || any(df$error) || any(df$skipped)) quit(status = 1)'
}

mkdir -p build
# Sanitized runs: only the one suppressed report (see the file) may go on.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/tools/ubsan.supp"
step "layers and formatting" bash tools/layers.sh
step "C++ unit tests" cpp_tests build/cpp
step "C++ unit tests (ASan, UBSan)" cpp_tests build/cpp-san -DVELTADEX_SANITIZE=ON -DCMAKE_CXX_COMPILER=clang++
step "C++ unit tests (TSan)" tsan_tests
step "C++ tests on arm64 (cross, qemu)" bash tools/cross.sh arm64
step "C++ tests with libc++" bash tools/cross.sh libcxx
step "Windows DLL and C++ tests (mingw-w64, wine)" bash tools/cross.sh windows
step "R tests" r_tests
step "fuzzing" bash tools/fuzz.sh
step "R CMD check --as-cran" bash tools/check.sh
step "pkgdown site in headless Chromium" bash tools/site.sh
step "R tests under valgrind" bash tools/valgrind.sh
step "R calls under gctorture" gctorture

echo "steps: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

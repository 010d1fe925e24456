#!/usr/bin/env bash
# Runs every test: the layer and format check (tools/layers.sh), the C++ unit tests (plain, under AddressSanitizer and
# UndefinedBehaviorSanitizer, and under ThreadSanitizer, then cross-built for arm64, with libc++ and for
# Windows: tools/cross.sh), the R tests against the installed package, the
# fuzz targets, R CMD check on the built tarball (articles included), the
# pkgdown site checked in headless Chromium, the R tests under valgrind and
# the gctorture run. Exits non-zero on any failure.
#
# After the set-up and the install the steps are independent: they run
# VELTADEX_TEST_JOBS at a time (default 2, for two cores; 1 runs them one by
# one), the longest first, each into its own log under build/steps, which is
# printed whole when the step ends, with its wall and CPU time.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/setup.sh || exit 1
bash tools/install.sh || exit 1
echo "==> set-up and install: $SECONDS s"

jobs=${VELTADEX_TEST_JOBS:-2}
steps_dir=$root/build/steps
rm -rf "$steps_dir"
mkdir -p "$steps_dir"
names=()
commands=()
step() {
  names+=("$1"); shift
  commands+=("$(printf '%q ' "$@")")
}

# Step $1 in a process of its own; its status, wall and CPU seconds go to
# build/steps/$1.done. The CPU time is the user and system time of this
# process and of those it waited for, as "times" prints them ("1m2.345s"),
# read from a file: in a pipe or $(...) it would be a new process's.
run_step() {
  local i=$1 start=$SECONDS status=0
  eval "${commands[$i]}" > "$steps_dir/$i.log" 2>&1 < /dev/null || status=$?
  times > "$steps_dir/$i.times"
  local cpu
  cpu=$(awk '{ for (f = 1; f <= NF; f++) { split($f, p, "m"); sub("s", "", p[2]); t += p[1] * 60 + p[2] } }
             END { printf "%.0f", t }' "$steps_dir/$i.times")
  echo "$status $((SECONDS - start)) $cpu" > "$steps_dir/$i.done"
}

failed=0
passed=0
report() {
  local i=$1 status wall cpu
  # A step ended before it could say how is a failure.
  read -r status wall cpu < "$steps_dir/$i.done" 2> /dev/null || { status=1 wall=? cpu=?; }
  echo "==> ${names[$i]}"
  cat "$steps_dir/$i.log"
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1)); echo "==> ${names[$i]}: ok ($wall s, CPU $cpu s)"
  else
    failed=$((failed + 1)); echo "==> ${names[$i]}: FAILED ($wall s, CPU $cpu s)"
  fi
}

run_steps() {
  local next=0 running=0 pid
  declare -A step_of=()
  while [ "$next" -lt "${#names[@]}" ] || [ "$running" -gt 0 ]; do
    if [ "$next" -lt "${#names[@]}" ] && [ "$running" -lt "$jobs" ]; then
      run_step "$next" &
      step_of[$!]=$next
      next=$((next + 1)); running=$((running + 1))
      continue
    fi
    wait -n -p pid
    running=$((running - 1))
    report "${step_of[$pid]}"
  done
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
# Longest first, so that the short ones fill in at the end. valgrind runs one
# R process on one core: its files go in two halves side by side, of which
# the second takes every file the first does not name.
valgrind_first='^(reader|json|interface)$'
step "R tests under valgrind (1 of 2)" bash tools/valgrind.sh "$valgrind_first" first
step "R tests under valgrind (2 of 2)" bash tools/valgrind.sh "^(?!(gctorture|${valgrind_first:2:-2})$)" second
step "C++ unit tests (ASan, UBSan)" cpp_tests build/cpp-san -DVELTADEX_SANITIZE=ON -DCMAKE_CXX_COMPILER=clang++
step "fuzzing" bash tools/fuzz.sh
step "Windows DLL and C++ tests (mingw-w64, wine)" bash tools/cross.sh windows
step "R CMD check --as-cran" bash tools/check.sh
step "C++ unit tests (TSan)" tsan_tests
step "C++ tests on arm64 (cross, qemu)" bash tools/cross.sh arm64
# The plain build optimised as the package is, without debug information (a
# third of its compile time); the sanitizers' builds keep it for their reports.
step "C++ unit tests" cpp_tests build/cpp -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
step "C++ tests with libc++" bash tools/cross.sh libcxx
step "R calls under gctorture" gctorture
step "R tests" r_tests
step "pkgdown site in headless Chromium" bash tools/site.sh
step "layers and formatting" bash tools/layers.sh
run_steps

echo "==> all steps: $SECONDS s"
echo "steps: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

#!/usr/bin/env bash
# Builds every tests/fuzz/NAME_fuzz.cpp as a libFuzzer target with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs it for a short time. A target runs for the seconds in
# tests/fuzz/NAME_fuzz.seconds (default 10; FUZZ_SECONDS, when set, for every target instead),
# seeded from tests/fuzz/corpus/NAME and from the folders listed in tests/fuzz/NAME_fuzz.seeds
# (relative to the repository root; missing ones are skipped): every seed runs first, however
# short the time. Crashes land in tests/fuzz/crashes/ and fail the run. tools/fuzz-long.sh
# runs the same targets for longer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
scale=${FUZZ_TIME_SCALE:-1}
mkdir -p "$build" "$root/tests/fuzz/crashes"
flags="-std=c++20 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all -fsanitize-recover=pointer-overflow -I$root/src"
# simdjson, RapidJSON and fast_float from the R packages the package links to.
for pkg in RcppSimdJson rapidjsonr RcppFastFloat; do
  dir=$(Rscript -e "cat(system.file('include', package = '$pkg'))")
  [ -n "$dir" ] || { echo "fuzz: the R package $pkg is not installed"; exit 1; }
  flags="$flags -isystem $dir"
done
# Only the suppressed report may recover; every other one halts.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/tools/ubsan.supp"
# The conversion core, built once from its source list into one archive that
# every target links.
core="$build/libveltadex_core.a"
rm -f "$core"
export FUZZ_FLAGS="$flags -fsanitize=fuzzer-no-link" FUZZ_ROOT="$root" FUZZ_BUILD="$build"
# shellcheck disable=SC2016
sed '/^$/d' "$root/src/core_sources.txt" | xargs -P2 -I{} sh -c \
  'mkdir -p "$(dirname "$FUZZ_BUILD/core/$1")" && case "$1" in
     *.c) clang -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all -fsanitize=fuzzer-no-link -I"$FUZZ_ROOT/src/vendor/nanoarrow" -DFLATCC_USE_GENERIC_ALIGNED_ALLOC -c "$FUZZ_ROOT/src/$1" -o "$FUZZ_BUILD/core/$1.o" ;;
     *) clang++ $FUZZ_FLAGS -c "$FUZZ_ROOT/src/$1" -o "$FUZZ_BUILD/core/$1.o" ;;
   esac' sh {}
objects=()
while read -r source; do
  [ -n "$source" ] && objects+=("$build/core/$source.o")
done < "$root/src/core_sources.txt"
ar rcs "$core" "${objects[@]}"
status=0
for target in "$root"/tests/fuzz/*_fuzz.cpp; do
  [ -e "$target" ] || continue
  name=$(basename "$target" .cpp)
  short=${name%_fuzz}
  secs=10
  [ -f "$root/tests/fuzz/$name.seconds" ] && secs=$(cat "$root/tests/fuzz/$name.seconds")
  [ -n "${FUZZ_SECONDS:-}" ] && secs=$FUZZ_SECONDS
  secs=$(( secs * scale ))
  echo "fuzz: building $name"
  # shellcheck disable=SC2086
  clang++ $flags -fsanitize=fuzzer -o "$build/$name" "$target" "$core"
  corpus="$build/corpus-$short"
  mkdir -p "$corpus"
  seeds=()
  [ -d "$root/tests/fuzz/corpus/$short" ] && seeds+=("$root/tests/fuzz/corpus/$short")
  if [ -f "$root/tests/fuzz/$name.seeds" ]; then
    while read -r dir; do
      [ -n "$dir" ] && [ -d "$root/$dir" ] && seeds+=("$root/$dir")
    done < "$root/tests/fuzz/$name.seeds"
  fi
  echo "fuzz: running $name for ${secs}s"
  if ! "$build/$name" -max_total_time="$secs" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$root/tests/fuzz/crashes/$short-" "$corpus" "${seeds[@]}" > "$build/$name.log" 2>&1; then
    echo "fuzz: $name FAILED"; tail -n 40 "$build/$name.log"; status=1
  else
    grep -E 'stat::number_of_executed_units|Done [0-9]+ runs' "$build/$name.log" | tail -n 2 | sed "s/^/fuzz: $name: /"
  fi
done
exit $status

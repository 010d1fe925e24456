#!/usr/bin/env bash
# Builds every tests/fuzz/NAME_fuzz.cpp as a libFuzzer target with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs it for a short time. A target runs for the seconds in
# tests/fuzz/NAME_fuzz.seconds (default 10), seeded from tests/fuzz/corpus/NAME and from the
# folders listed in tests/fuzz/NAME_fuzz.seeds (relative to the repository root; missing ones
# are skipped). Crashes land in tests/fuzz/crashes/ and fail the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
scale=${FUZZ_TIME_SCALE:-1}
mkdir -p "$build" "$root/tests/fuzz/crashes"
sources=$(find "$root/src/lib/json" "$root/src/lib/tz" "$root/src/parse" -name '*.cpp' 2>/dev/null | sort)
sources="$sources $(ls "$root"/src/lib/columns*.cpp 2>/dev/null || true)"
flags="-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fsanitize-recover=pointer-overflow -I$root/src"
# Only the suppressed report may recover; every other one halts.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/tools/ubsan.supp"
status=0
for target in "$root"/tests/fuzz/*_fuzz.cpp; do
  [ -e "$target" ] || continue
  name=$(basename "$target" .cpp)
  short=${name%_fuzz}
  secs=10
  [ -f "$root/tests/fuzz/$name.seconds" ] && secs=$(cat "$root/tests/fuzz/$name.seconds")
  secs=$(( secs * scale ))
  echo "fuzz: building $name"
  # shellcheck disable=SC2086
  clang++ $flags -o "$build/$name" "$target" $sources -lsimdjson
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

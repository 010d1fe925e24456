#!/usr/bin/env bash
# Runs R tests against the installed package under valgrind memcheck: fails on
# any memory error (invalid read or write, use of uninitialised values,
# bad free) and on any definite leak whose stack passes through the library.
# No suppressions are needed: R, sf and GDAL show only possible leaks (memory
# they keep for the life of the process), which are not counted. Arguments: a testthat filter (default: every file but the
# opt-in gctorture one) and a name for the run, whose logs go to build/valgrind/NAME (default:
# build/valgrind), so that runs over different files can go on side by side.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
filter=${1:-'^(?!gctorture)'}
out=$root/build/valgrind${2:+/$2}
mkdir -p "$out"
log=$out/memcheck.log
export R_LIBS=$root/build/rlib VELTADEX_VALGRIND=1 VELTADEX_TEST_FILTER=$filter
status=0
R -d "valgrind --error-exitcode=1 --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=none \
  --num-callers=40 --log-file=$log" --vanilla --slave -e '
  res <- testthat::test_dir("tests/testthat", filter = Sys.getenv("VELTADEX_TEST_FILTER"), perl = TRUE,
                            package = "veltadex", load_package = "installed", stop_on_failure = FALSE,
                            reporter = "summary")
  df <- as.data.frame(res)
  cat(sprintf("valgrind: %d test files, %d expectations, %d failed\n", length(unique(df$file)), sum(df$nb), sum(df$failed)))
  if (any(df$failed > 0) || any(df$error)) quit(status = 2)' > "$out/memcheck.out" 2>&1 || status=$?
tail -n 5 "$out/memcheck.out"
errors=$(grep -m1 'ERROR SUMMARY' "$log" | sed 's/.*ERROR SUMMARY: \([0-9]*\).*/\1/')
# Leak records are blank-line separated blocks; count the ones through us.
ours=$(awk 'BEGIN{RS=""} /definitely lost/ && /veltadex\.so/ {n++} END{print n+0}' "$log")
echo "valgrind: ${errors:-?} memory errors, $ours definite leaks through the library (log: $log)"
[ "$status" -eq 0 ] && [ "${errors:-1}" -eq 0 ] && [ "$ours" -eq 0 ]

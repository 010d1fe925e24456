#!/usr/bin/env bash
# The whole benchmark suite in one command: installs what is missing (Debian
# packages, the package itself into build/rlib, the CRAN peers into
# build/bench-lib), generates the pages once into build/bench, runs every
# comparison and prints the table, saved as bench/results/latest.md.
#   bash bench/run.sh [--quick]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/setup.sh
if ! bash tools/install.sh >/dev/null; then
  echo "bench: the package did not build; the suite runs without it"
fi
# A zone with daylight saving, so floating timestamps are resolved for real.
export TZ=${BENCH_TZ:-America/Chicago}
exec Rscript bench/run.R "$@"

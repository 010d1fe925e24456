#!/usr/bin/env bash
# The whole benchmark suite in one command: installs what is missing (Debian
# packages, the package itself into build/rlib, the CRAN peers into
# build/bench-lib, DuckDB's Node package into bench/duckdb/node_modules),
# generates the pages once into build/bench, runs every comparison and
# prints the table, saved as bench/results/latest.md.
#   bash bench/run.sh [--quick]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/setup.sh
if ! bash tools/install.sh >/dev/null; then
  echo "bench: the package did not build; the suite runs without it"
fi
# DuckDB is a benchmark-only tool, at the version package-lock.json pins;
# without it the suite runs and its columns stay empty.
if [ ! -d bench/duckdb/node_modules/@duckdb/node-api ]; then
  if ! command -v npm >/dev/null || ! (cd bench/duckdb && npm ci --no-audit --no-fund --loglevel=error); then
    echo "bench: DuckDB's Node package did not install; its columns stay empty"
  fi
fi
# A zone with daylight saving, so floating timestamps are resolved for real.
export TZ=${BENCH_TZ:-America/Chicago}
exec Rscript bench/run.R "$@"

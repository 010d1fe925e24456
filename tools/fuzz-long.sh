#!/usr/bin/env bash
# The fuzz targets of tools/fuzz.sh run for longer than the test command
# gives them: SECONDS each (default 600), the corpus each one grows kept in
# build/fuzz between runs. Not part of tools/test.sh.
# Usage: tools/fuzz-long.sh [SECONDS]
set -euo pipefail
FUZZ_SECONDS=${1:-600} exec bash "$(dirname "$0")/fuzz.sh"

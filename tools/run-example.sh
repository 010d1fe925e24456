#!/usr/bin/env bash
# Sets up, builds and installs the package, then converts the bundled example.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/setup.sh"
bash "$root/tools/install.sh" >/dev/null
R_LIBS="$root/build/rlib" Rscript "$root/tools/example.R"

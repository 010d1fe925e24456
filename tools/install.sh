#!/usr/bin/env bash
# Builds and installs the package into build/rlib with every warning on, and
# fails if the compiler warned.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lib=$root/build/rlib
mkdir -p "$lib"
log=$root/build/install.log
# Both cores: the library is some forty files, simdjson's among them.
if ! MAKEFLAGS=-j2 R_MAKEVARS_USER=$root/tools/Makevars.dev R CMD INSTALL --preclean --no-multiarch -l "$lib" "$root" > "$log" 2>&1; then
  cat "$log"; echo "install: R CMD INSTALL failed"; exit 1
fi
if grep -E 'warning:' "$log"; then
  echo "install: the build is not warning-free"; exit 1
fi
# Leave no build products in the source tree.
find "$root/src" \( -name '*.o' -o -name '*.so' -o -name '*.a' \) -delete
echo "install: veltadex installed into $lib"

#!/usr/bin/env bash
# Builds the source package, its articles knitted, and runs R CMD check
# --as-cran on the tarball, without network, as on a machine without the
# system's JSON libraries (tools/without-system-json.sh); then converts the
# bundled example with the package that check installed from the tarball.
# Fails on any ERROR or WARNING; NOTEs are printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${CHECK_DIR:-$root/build/check}
rm -rf "$out"
mkdir -p "$out"
cd "$out"
# R CMD build copies the whole tree, build/ included, before it drops what
# .Rbuildignore lists. In a git tree it builds from a copy of the files git
# would take (tracked and new, none it ignores): the gigabytes of build/ are
# not copied, and steps writing there meanwhile cannot disturb the build.
source=$root
if git -C "$root" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  source=$out/source/veltadex
  mkdir -p "$source"
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
    tar --null --ignore-failed-read -T - -cf - 2> /dev/null) | tar -C "$source" -xf -
fi
# R CMD build installs the package to knit the articles, and R CMD check
# installs it again from the tarball: the same sources and flags, compiled
# once through ccache, whose cache is this run's alone (relative paths, the
# folder each compiles in left out of the hash).
if command -v ccache > /dev/null; then
  export CCACHE_DIR=$out/ccache CCACHE_NOHASHDIR=true CCACHE_MAXSIZE=2G R_MAKEVARS_USER=$out/ccache.mk
  printf 'CC = ccache %s\nCXX20 = ccache %s\n' "$(R CMD config CC)" "$(R CMD config CXX20)" > "$R_MAKEVARS_USER"
fi
# The build installs the package to knit the articles: both cores.
MAKEFLAGS=-j2 R CMD build --no-manual "$source" > build.log 2>&1 || { cat build.log; exit 1; }
tarball=$(ls veltadex_*.tar.gz)
# Network-free: no incoming checks against CRAN, no remote URL or
# time-server checks.
export _R_CHECK_CRAN_INCOMING_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false
export _R_CHECK_SYSTEM_CLOCK_=0 _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false
# Every suggested package must be there. arrow and duckdb, which the Large
# datasets article uses only where installed, are not among them: not in
# Debian, CRAN builds them from source for the better part of an hour, and
# --as-cran asks CRAN over the network about any suggested package missing.
# Check notes their use in the article as undeclared.
export _R_CHECK_FORCE_SUGGESTS_=true MAKEFLAGS=-j2
status=0
bash "$root/tools/without-system-json.sh" R CMD check --as-cran --no-manual "$tarball" > check.log 2>&1 || status=$?
grep -E '^\* checking .*\.\.\. (NOTE|WARNING|ERROR)' -A 12 check.log || true
tail -n 3 check.log
[ "$status" -eq 0 ] || { echo "check: R CMD check failed"; exit 1; }
if grep -qE '^Status: .*(ERROR|WARNING)' check.log; then echo "check: errors or warnings"; exit 1; fi
echo "check: $(grep '^Status:' check.log)"
command -v ccache > /dev/null && echo "check: ccache: $(ccache --print-stats 2> /dev/null |
  awk -F'\t' '$1 ~ /^(direct|preprocessed)_cache_hit$/ { hit += $2 } $1 ~ /^cache_miss$/ { miss = $2 }
               END { printf "%d compiles from the cache, %d compiled", hit, miss }')"
bash "$root/tools/without-system-json.sh" env R_LIBS="$out/veltadex.Rcheck" Rscript "$root/tools/example.R" > example.log 2>&1 ||
  { cat example.log; echo "check: the example failed with the package installed from the tarball"; exit 1; }
echo "check: the tarball's package, built without the system's JSON libraries, converts the example"

#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
set -euo pipefail
packages=(
  r-base-dev g++ cmake make pkg-config
  rapidjson-dev libsimdjson-dev libfast-float-dev
  googletest libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev libfuzzer-14-dev
  libhowardhinnant-date-dev tzdata
  r-cran-testthat r-cran-jsonlite r-cran-sf r-cran-tibble r-cran-data.table
  valgrind devscripts
  g++-aarch64-linux-gnu qemu-user-static libc++-dev libc++abi-dev g++-mingw-w64-x86-64-posix wine64
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

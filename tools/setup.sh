#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
set -euo pipefail
packages=(
  r-base-dev g++ cmake make pkg-config r-cran-rcpp
  googletest libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev libfuzzer-14-dev clang-format-14
  libhowardhinnant-date-dev tzdata
  r-cran-cli r-cran-testthat r-cran-jsonlite r-cran-sf r-cran-tibble r-cran-data.table r-cran-vctrs
  r-cran-curl r-cran-httr2 r-cran-dbi
  pandoc r-cran-knitr r-cran-rmarkdown qpdf
  r-cran-pkgdown chromium
  valgrind devscripts ccache
  g++-aarch64-linux-gnu qemu-user-static libc++-dev libc++abi-dev g++-mingw-w64-x86-64-posix wine64
)
# pandoc, knitr and rmarkdown build the articles (R CMD build, check); qpdf is
# what R CMD check --as-cran asks for with them. pkgdown and Chromium serve
# the site step only (tools/site.sh). ccache lets R CMD check's install reuse
# the objects of the install before it (tools/check.sh).
# The download test and the reader's benchmark run tools/page_server.py.
command -v python3 > /dev/null || packages+=(python3)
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
# The CRAN packages whose headers the package compiles against (LinkingTo),
# and nanoarrow, which the Arrow tests read batches back with (Suggests), at
# least at the versions DESCRIPTION names; the session's CRAN mirror.
Rscript -e '
  need <- c(RcppSimdJson = "0.1.17", rapidjsonr = "1.2.1", RcppFastFloat = "0.0.6", nanoarrow = "0.6.0")
  have <- vapply(names(need), function(p) tryCatch(format(packageVersion(p)), error = function(e) "0.0"), "")
  old <- names(need)[package_version(have) < package_version(need)]
  if (length(old)) {
    message("setup: installing ", paste(old, collapse = " "), " from CRAN")
    install.packages(old, Ncpus = 2, quiet = TRUE)
    have <- vapply(old, function(p) tryCatch(format(packageVersion(p)), error = function(e) "0.0"), "")
    if (any(package_version(have) < package_version(need[old]))) stop("setup: CRAN install failed")
  }'

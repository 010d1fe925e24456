#!/usr/bin/env bash
# Builds the R-free core and its C++ tests (tests/cpp, through the same core
# source list and CMake target as every other build) for other targets and
# C++ libraries, and runs them:
#   arm64    aarch64-linux-gnu-g++, linked statically, run under
#            qemu-aarch64-static: the NEON page scan and simdjson's ARM kernel
#   libcxx   clang++ -stdlib=libc++, the C++ library of macOS, run here
#   windows  x86_64-w64-mingw32-g++-posix: the package's DLL as configure.win
#            and Makevars.win build it (every object compiled and linked,
#            only R_init_veltadex exported), then the tests under wine
# googletest is built from Debian's sources for each. Left out everywhere:
# the zone file comparison test, which needs Howard Hinnant's date library
# built for the target and the machine's zone files and C library time zones.
# Usage: tools/cross.sh [arm64] [libcxx] [windows]   (all three by default)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
gtest_source=/usr/src/googletest
mkdir -p build

# Configures and builds tests/cpp in $1 with the remaining CMake arguments;
# fails on a compiler warning. Optimised as the package is, without debug
# information (a third of the compile time). The static link's note on
# getaddrinfo concerns googletest's result streaming, which the tests never use.
build_tests() {
  local dir=$1; shift
  cmake -S tests/cpp -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DVELTADEX_GTEST_SOURCE="$gtest_source" -DVELTADEX_ZONE_FILE_TEST=OFF "$@" \
    > "$dir.cmake.log" 2>&1 || { cat "$dir.cmake.log"; return 1; }
  cmake --build "$dir" -j2 > "$dir.build.log" 2>&1 || { cat "$dir.build.log"; return 1; }
  if grep -E 'warning:' "$dir.build.log" | grep -v "warning: Using 'getaddrinfo' in statically linked"; then
    echo "$dir: the build is not warning-free"; return 1
  fi
}

# Runs the test binaries of $1 through the runner in the remaining arguments.
run_tests() {
  local dir=$1; shift
  local status=0 exe
  for exe in veltadex_tests veltadex_plain_scan_tests veltadex_sse2_scan_tests; do
    [ -e "$dir/$exe.exe" ] && exe=$exe.exe
    [ -e "$dir/$exe" ] || continue
    "$@" "$dir/$exe" --gtest_brief=1 || status=1
  done
  return $status
}

arm64() {
  build_tests build/cross-arm64 -DCMAKE_TOOLCHAIN_FILE="$root/tools/cmake/aarch64-linux-gnu.cmake" &&
    run_tests build/cross-arm64 qemu-aarch64-static
}

libcxx() {
  # CMake passes the C++ flags to the link too.
  build_tests build/cross-libcxx -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-stdlib=libc++ &&
    run_tests build/cross-libcxx
}

# The include flags R CMD INSTALL adds for the packages in LinkingTo.
linking_to_flags() {
  Rscript -e '
    d <- read.dcf("DESCRIPTION", fields = "LinkingTo")[1, 1]
    if (!is.na(d)) {
      pkgs <- trimws(sub("[(].*", "", strsplit(d, ",")[[1]]))
      cat(paste0("-I", vapply(pkgs, function(p) system.file("include", package = p, mustWork = TRUE), "")))
    }'
}

# The package's DLL, built by GNU make from the Makevars.win that configure.win
# writes, with a stand-in for R's Windows Makeconf and winshlib.mk. The R
# headers are this machine's; R.dll's import library lists what libR exports.
windows_dll() {
  local dir=$root/build/cross-windows-dll
  rm -rf "$dir" && mkdir -p "$dir" && cp -r src configure.win "$dir/" || return 1
  (cd "$dir" && R_HOME=$(R RHOME) R_ARCH_BIN= sh ./configure.win) || return 1
  {
    echo 'LIBRARY R.dll'
    echo 'EXPORTS'
    nm -D --defined-only --format=just-symbols "$(R RHOME)/lib/libR.so"
  } > "$dir/R.def"
  x86_64-w64-mingw32-dlltool -d "$dir/R.def" -l "$dir/libR.dll.a" || return 1
  local cppflags
  cppflags="-I$(Rscript -e 'cat(R.home("include"))') $(linking_to_flags)" || return 1
  cat > "$dir/shlib.mk" << 'EOF'
CXX20 = x86_64-w64-mingw32-g++-posix -std=gnu++20
CXX20FLAGS = -O2 -Wall -Wextra -pedantic
CXX_VISIBILITY =
AR = x86_64-w64-mingw32-ar
%.o: %.cpp
	$(CXX20) -DNDEBUG $(PKG_CPPFLAGS) $(R_CPPFLAGS) $(PKG_CXXFLAGS) $(CXX20FLAGS) -c $< -o $@
%.o: %.c
	x86_64-w64-mingw32-gcc-posix -DNDEBUG $(PKG_CPPFLAGS) -O2 -Wall -Wextra -c $< -o $@
$(SHLIB): $(OBJECTS)
	$(CXX20) -shared -static -o $@ veltadex-win.def $(OBJECTS) $(PKG_LIBS) -L.. -lR.dll
EOF
  make -C "$dir/src" -j2 -f Makevars.win -f ../shlib.mk SHLIB=veltadex.dll R_CPPFLAGS="$cppflags" veltadex.dll \
    > "$dir.log" 2>&1 || { cat "$dir.log"; return 1; }
  if grep -E 'warning:' "$dir.log"; then echo "windows: the DLL build is not warning-free"; return 1; fi
  local exports
  exports=$(x86_64-w64-mingw32-objdump -p "$dir/src/veltadex.dll" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p')
  echo "windows: veltadex.dll exports: $exports; imports:" \
    $(x86_64-w64-mingw32-objdump -p "$dir/src/veltadex.dll" | sed -n 's/^[[:space:]]*DLL Name: //p')
  [ "$exports" = R_init_veltadex ] || { echo "windows: the DLL must export R_init_veltadex only"; return 1; }
}

windows() {
  windows_dll || return 1
  build_tests build/cross-windows -DCMAKE_TOOLCHAIN_FILE="$root/tools/cmake/x86_64-w64-mingw32.cmake" || return 1
  local wine
  wine=$(command -v wine64 || command -v wine || ls /usr/lib/wine/wine64 2> /dev/null)
  if [ -z "$wine" ]; then
    echo "windows: no wine; the tests were built, not run"
    return 0
  fi
  # Never inside the source tree: a prefix's drive Z: links to /, and
  # R CMD build copies the tree following links (build/ included) before it
  # drops what .Rbuildignore lists, so it would copy the whole file system.
  export WINEPREFIX=${VELTADEX_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/veltadex-wine} WINEDEBUG=-all
  mkdir -p "$(dirname "$WINEPREFIX")"
  local status=0
  run_tests build/cross-windows "$wine" || status=1
  "$(dirname "$(readlink -f "$wine")")/wineserver" -w 2> /dev/null
  return $status
}

targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(arm64 libcxx windows)
failed=0
for t in "${targets[@]}"; do
  case $t in
    arm64 | libcxx | windows) ;;
    *) echo "cross: unknown target $t (arm64, libcxx, windows)"; exit 2 ;;
  esac
  start=$SECONDS
  if "$t"; then echo "cross $t: ok ($((SECONDS - start)) s)"; else echo "cross $t: FAILED ($((SECONDS - start)) s)"; failed=1; fi
done
exit $failed

#!/usr/bin/env bash
# Regenerates src/tz/zone_data.cpp from a tzdata tree (default: the
# build machine's /usr/share/zoneinfo, Debian's tzdata package). Needs g++,
# pkg-config and Debian's libabsl-dev. The same tree gives the same bytes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tzdir=${1:-/usr/share/zoneinfo}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046
g++ -std=c++20 -O1 -Wall -Wextra -o "$work/generate_zone_data" \
  "$root/tools/tzdb/generate_zone_data.cpp" $(pkg-config --cflags --libs absl_time)
"$work/generate_zone_data" "$tzdir" > "$work/zone_data.cpp"
mv "$work/zone_data.cpp" "$root/src/tz/zone_data.cpp"
echo "wrote src/tz/zone_data.cpp:"; sed -n '2,3s|^// |  |p' "$root/src/tz/zone_data.cpp"

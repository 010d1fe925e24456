#!/usr/bin/env bash
# Runs a command as on a machine without the system's simdjson, RapidJSON
# and fast_float: inside a private mount namespace their headers, libraries
# and CMake files are covered by empty ones, so a build that still reached
# for them fails. The package must build from what R's own packages carry.
#   bash tools/without-system-json.sh COMMAND [ARG...]
set -euo pipefail
if [ "${VELTADEX_JSON_HIDDEN:-}" != 1 ]; then
  exec env VELTADEX_JSON_HIDDEN=1 unshare -m --propagation private "$0" "$@"
fi
empty_dir=$(mktemp -d)
empty_file=$(mktemp)
covered=0
for path in /usr/include/simdjson.h /usr/include/simdjson /usr/include/rapidjson /usr/include/fast_float \
            /usr/local/include/simdjson.h /usr/local/include/rapidjson /usr/local/include/fast_float \
            /usr/lib/*/libsimdjson* /usr/lib/*/cmake/simdjson /usr/lib/*/cmake/RapidJSON \
            /usr/lib/*/cmake/FastFloat /usr/share/cmake/FastFloat; do
  [ -e "$path" ] || continue
  if [ -d "$path" ]; then mount --bind "$empty_dir" "$path"; else mount --bind "$empty_file" "$path"; fi
  covered=$((covered + 1))
done
echo "without-system-json: $covered system paths covered"
exec "$@"

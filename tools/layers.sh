#!/usr/bin/env bash
# Checks the layout of the C++ sources, as a step of tools/test.sh:
#  - each folder of src/ is a layer and includes only its own files and those
#    of the layers below it (inst/DESIGN.md draws the graph); R's headers are
#    included in src/rinterface only;
#  - our C++ files are formatted as .clang-format says (clang-format-14: other
#    releases format differently). src/vendor and generated files are left out.
# `tools/layers.sh --format` formats those files in place instead of checking.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Bottom first. Folders on one line are side by side: neither includes the
# other. vendor is third-party code that any layer may include.
layers=(
  "vendor"
  "base"
  "json tz"
  "parse"
  "core"
  "rinterface"
  "process"
  "lib"
)
declare -A rank
for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do rank[$folder]=$i; done
done

status=0
fail() { echo "layers: $*"; status=1; }

# Our C++ sources: everything under src/ but the vendored code, and the C++ of
# the tests, fuzz targets, benchmarks and tools.
mapfile -t ours < <(find src tests/cpp tests/fuzz bench tools -path src/vendor -prune -o \
                      -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' \
                                 -o -name '*.cpp' \) -print | LC_ALL=C sort)

for file in "${ours[@]}"; do
  [[ $file == src/* ]] || continue
  from=${file#src/}
  from=${from%%/*}
  [[ -n ${rank[$from]+x} ]] || { fail "$file: src/$from is no layer of tools/layers.sh"; continue; }
  while IFS=: read -r line text; do
    if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      target=${BASH_REMATCH[1]}
      [[ $target == */* ]] || continue  # beside the file: its own folder
      to=${target%%/*}
      if [[ -z ${rank[$to]+x} ]]; then
        fail "$file:$line: includes \"$target\", in no layer"
      elif [[ $to != "$from" ]] && (( rank[$to] >= rank[$from] )); then
        fail "$file:$line: $from includes \"$target\": $to is not below $from"
      fi
    elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<(R\.h|Rinternals\.h|Rdefines\.h|Rmath\.h|Rversion\.h|R_ext/[^\>]*|cli/[^\>]*)\> ]]; then
      [[ $from == rinterface ]] ||
        fail "$file:$line: includes <${BASH_REMATCH[1]}>: R's headers belong to src/rinterface"
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file" || true)
done

# Generated files say so in their first lines and stay as their generator
# wrote them.
formatted=()
for file in "${ours[@]}"; do
  head -n 3 "$file" | grep -q 'GENERATED FILE' || formatted+=("$file")
done
format=clang-format-14
command -v "$format" > /dev/null || { echo "layers: $format is missing (tools/setup.sh installs it)"; exit 1; }
if [[ ${1:-} == --format ]]; then
  "$format" -i --style=file "${formatted[@]}"
  echo "layers: formatted ${#formatted[@]} files"
  exit "$status"
fi
unformatted=()
for file in "${formatted[@]}"; do
  "$format" --dry-run --Werror --style=file "$file" > /dev/null 2>&1 || unformatted+=("$file")
done
if (( ${#unformatted[@]} )); then
  fail "${#unformatted[@]} files differ from .clang-format (tools/layers.sh --format formats them):"
  printf '  %s\n' "${unformatted[@]}"
fi
(( status == 0 )) && echo "layers: includes point down, ${#formatted[@]} files formatted"
exit "$status"

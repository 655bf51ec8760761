#!/usr/bin/env bash
# Builds the eight programs and runs each on the shipped example sequence.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
programs="velk_scan_last velk_sweep velk_scan_first velk_scan_back
          velk_sweep_nolast velk_sweep_plain velk_sweep_nofirst velk_sweep_int32"
# The programs alone: no tests, so CMake, Ninja and g++ are all it needs.
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBALANCE_TESTS=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build "$top/build" --target $programs >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$top/examples/velk.sis" "$work/"
for program in $programs; do
  status=0
  (cd "$work" && rm -f velk.val && "$top/build/bin/$program") || status=$?
  if [ "$status" -eq 0 ]; then
    printf '%-20s %s\n' "$program" "$(cat "$work/velk.val")"
  else
    printf '%-20s failed with exit status %s\n' "$program" "$status"
  fi
done

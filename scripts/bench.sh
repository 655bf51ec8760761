#!/usr/bin/env bash
# Builds the programs and the benchmark's reference programs, then times them.
#   bash scripts/bench.sh            full run (about a minute)
#   bash scripts/bench.sh --small    one quick run at small sizes, for CI
# BENCH_BUILD_DIR chooses the build directory (default: build-bench).
# Any other arguments go to bench/bench.py (for example --runs 9).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$top/build-bench}

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j "$(nproc)" --target \
  velk_scan_last velk_sweep velk_scan_first velk_scan_back \
  velk_sweep_nolast velk_sweep_plain velk_sweep_nofirst velk_sweep_int32 \
  bench_floor bench_stdlib_sweep bench_cpu_report bench_run > /dev/null
exec python3 "$top/bench/bench.py" --bin "$build/bin" --bench-bin "$build/bench" "$@"

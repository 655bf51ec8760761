#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

echo "== build and test (release)"
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$top/build" -j "$jobs"
ctest --test-dir "$top/build" --output-on-failure -j "$jobs"

# The benchmark once at small sizes, so that it keeps working; it fails only
# on a wrong answer, never on a time.
echo "== benchmark (small)"
BENCH_BUILD_DIR="$top/build" bash "$top/scripts/bench.sh" --small

# The unit tests again, built with clang++ under the address and
# undefined-behaviour sanitizers.  The end-to-end tests stay with the release
# build: they read exact back-traces and fault reports, which instrumented
# code changes.
echo "== build and test (sanitizers, unit tests)"
cmake -S "$top" -B "$top/build-sanitize" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBALANCE_SANITIZE=ON
cmake --build "$top/build-sanitize" -j "$jobs"
UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir "$top/build-sanitize" -L unit --output-on-failure -j "$jobs"

# The reader fuzz target for a bounded time, over a copy of the corpus, so
# that the units it adds never land in the tree.  A finding is kept in
# build-fuzz/findings/ and fails the script.
fuzz_seconds=${FUZZ_SECONDS:-60}
echo "== fuzz the reader and the conversion (${fuzz_seconds} s)"
cmake -S "$top" -B "$top/build-fuzz" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBALANCE_FUZZ=ON -DBALANCE_TESTS=OFF
cmake --build "$top/build-fuzz" -j "$jobs" --target reader_fuzz
fuzz_work=$(mktemp -d)
trap 'rm -rf "$fuzz_work"' EXIT
mkdir -p "$fuzz_work/corpus" "$top/build-fuzz/findings"
cp "$top"/tests/fuzz/corpus/* "$fuzz_work/corpus/"
if UBSAN_OPTIONS=print_stacktrace=1 "$top/build-fuzz/tests/fuzz/reader_fuzz" \
    -max_total_time="$fuzz_seconds" -max_len=2048 -timeout=10 -print_final_stats=1 \
    -dict="$top/tests/fuzz/reader.dict" -artifact_prefix="$top/build-fuzz/findings/" \
    "$fuzz_work/corpus" > "$fuzz_work/fuzz.log" 2>&1; then
  grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::' "$fuzz_work/fuzz.log"
else
  tail -n 60 "$fuzz_work/fuzz.log"
  echo "the fuzzer found a failing input; see build-fuzz/findings/" >&2
  exit 1
fi

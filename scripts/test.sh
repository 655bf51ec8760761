#!/usr/bin/env bash
# Builds everything and runs every test:
#   build/                 release: every test, then the benchmark once, small
#   build-cpu-<path>/      the search and reading tests on one code path of
#                          the scans each: generic always, and each vector
#                          path that this processor can run
#   build-sanitize/        clang++ under the address and undefined-behaviour
#                          sanitizers: every test but the exact failure reports
#   build-fuzz/            the reader fuzz target for FUZZ_SECONDS (default 60)
# The build directories are configured one after the other and built side by
# side; a step's output is shown only when it fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-60}
started=$SECONDS
export UBSAN_OPTIONS=print_stacktrace=1

# The vector paths of the scans, each with the processor flag it needs.
# generic runs anywhere and is always tested; a vector path is tested only
# where this processor can run it.
declare -A path_flag=([avx2]=avx2 [avx512]=avx512f)
cpu_flags=" $(grep -m1 '^flags' /proc/cpuinfo 2>/dev/null | cut -d: -f2 || true) "
cpu_paths=(generic)
echo "== code paths of the scans"
echo "   generic: tested (runs on every processor)"
for path in avx2 avx512; do
  if [[ $cpu_flags == *" ${path_flag[$path]} "* ]]; then
    cpu_paths+=("$path")
    echo "   $path: tested (this processor has ${path_flag[$path]})"
  else
    echo "   $path: skipped (this processor lacks ${path_flag[$path]}, so it cannot run that path)"
  fi
done

# run_logged log command...: runs the command with its output in log; on a
# failure shows the end of the log and fails.
run_logged() {
  local log=$1
  shift
  if ! "$@" > "$log" 2>&1; then
    tail -n 80 "$log"
    echo "failed: $* (the whole output is in $log)" >&2
    return 1
  fi
}

# configure dir options...
configure() {
  local dir=$1
  shift
  mkdir -p "$top/$dir"
  run_logged "$top/$dir/configure.log" cmake -S "$top" -B "$top/$dir" -G Ninja "$@"
}

echo "== configure"
configure build -DCMAKE_BUILD_TYPE=Release -DBALANCE_TESTS=ON
for path in "${cpu_paths[@]}"; do
  configure "build-cpu-$path" -DCMAKE_BUILD_TYPE=Release -DBALANCE_TESTS=ON -DBALANCE_CPU_PATH="$path"
  # A cache entry that the project never declares keeps the type UNINITIALIZED.
  if grep -q '^BALANCE_CPU_PATH:UNINITIALIZED=' "$top/build-cpu-$path/CMakeCache.txt"; then
    echo "   warning: this tree has no BALANCE_CPU_PATH option; build-cpu-$path builds every path, picked at run time"
  fi
done
configure build-sanitize -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBALANCE_TESTS=ON -DBALANCE_SANITIZE=ON
configure build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBALANCE_FUZZ=ON -DBALANCE_TESTS=OFF

echo "== build (side by side)"
builds=()
build_in() {
  local dir=$1
  shift
  run_logged "$top/$dir/build.log" cmake --build "$top/$dir" -j "$jobs" "$@" &
  builds+=("$!:$dir")
}
build_in build
for path in "${cpu_paths[@]}"; do
  build_in "build-cpu-$path" --target search_and_reading_tests
done
build_in build-sanitize
build_in build-fuzz --target reader_fuzz
failed=0
for build in "${builds[@]}"; do
  if wait "${build%%:*}"; then
    echo "   built ${build#*:}"
  else
    failed=1
  fi
done
[ "$failed" -eq 0 ]

# run_tests dir ctest-options...: runs the selected tests of dir and lists
# the ones that skipped themselves, with the reason each gave.
run_tests() {
  local dir=$1
  shift
  ctest --test-dir "$top/$dir" --output-on-failure -j "$jobs" "$@"
  local skipped
  skipped=$(grep -ho "\.\.\. skipped '.*'" "$top/$dir/Testing/Temporary/LastTest.log" 2>/dev/null | sort | uniq -c || true)
  if [ -n "$skipped" ]; then
    echo "   skipped in $dir:"
    echo "$skipped"
  fi
}

echo "== test (release, every test)"
run_tests build

# The benchmark once at small sizes, so that it keeps working; it fails only
# on a wrong answer, never on a time.
echo "== benchmark (small)"
BENCH_BUILD_DIR="$top/build" bash "$top/scripts/bench.sh" --small

for path in "${cpu_paths[@]}"; do
  echo "== test (code path $path: searches and reading)"
  run_tests "build-cpu-$path" -L 'searches|reading'
done

# The exact failure reports are left out: instrumented code has other
# addresses and frames, and the sanitizers take over some faults.
echo "== test (sanitizers: every test but the failure reports)"
run_tests build-sanitize -LE report

# The reader fuzz target for a bounded time, over a copy of the corpus, so
# that the units it adds never land in the tree.  A finding is kept in
# build-fuzz/findings/ and fails the script.
echo "== fuzz the reader and the conversion (${fuzz_seconds} s)"
fuzz_work=$(mktemp -d)
trap 'rm -rf "$fuzz_work"' EXIT
mkdir -p "$fuzz_work/corpus" "$top/build-fuzz/findings"
cp "$top"/tests/fuzz/corpus/* "$fuzz_work/corpus/"
if "$top/build-fuzz/tests/fuzz/reader_fuzz" \
    -max_total_time="$fuzz_seconds" -max_len=2048 -timeout=10 -print_final_stats=1 \
    -dict="$top/tests/fuzz/reader.dict" -artifact_prefix="$top/build-fuzz/findings/" \
    "$fuzz_work/corpus" > "$fuzz_work/fuzz.log" 2>&1; then
  grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::' "$fuzz_work/fuzz.log"
else
  tail -n 60 "$fuzz_work/fuzz.log"
  echo "the fuzzer found a failing input; see build-fuzz/findings/" >&2
  exit 1
fi

echo "== every stage passed in $((SECONDS - started)) s"

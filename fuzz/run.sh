#!/bin/sh
# make fuzz SECONDS=N: builds every fuzz target with clang's libFuzzer, ASan and
# UBSan, and runs each for N seconds on its corpus. New crashes land in
# fuzz/out/crashes/TARGET/; copy each one (once fixed) into
# fuzz/regressions/TARGET/ so the replay test keeps it fixed.
set -e
seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
build="$top/build-fuzz"
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQORVA_FUZZ=ON -DQORVA_TESTS=OFF -DQORVA_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
for exe in "$build"/fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  name=${exe##*/fuzz_}
  work="$here/out/corpus/$name"
  crashes="$here/out/crashes/$name"
  mkdir -p "$work" "$crashes"
  [ -d "$here/corpus/$name" ] && cp -rn "$here/corpus/$name/." "$work/" 2>/dev/null || true
  echo "== $name ($seconds s)"
  "$exe" -max_total_time="$seconds" -artifact_prefix="$crashes/" -print_final_stats=1 "$work" 2>&1 |
    grep -E 'stat::number_of_executed_units|cov:|ERROR|SUMMARY' | tail -4 || true
done

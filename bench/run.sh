#!/bin/sh
# Runs every micro-benchmark, then every side-by-side comparison with peers.
# Usage: bench/run.sh BUILD_DIR
set -e
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
for exe in "$build"/bench/*/bench_*; do
  [ -x "$exe" ] || continue
  echo "== $(basename "$exe")"
  "$exe" --benchmark_min_time=0.2
done
for script in "$here"/*/compare.sh; do
  [ -f "$script" ] || continue
  echo "== $(basename "$(dirname "$script")") against peers"
  sh "$script" "$build"
done

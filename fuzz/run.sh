#!/bin/sh
# make fuzz SECONDS=N [TARGETS="ifo udf"]: builds the fuzz targets with clang's
# libFuzzer, ASan and UBSan, and runs each for N seconds on its corpus (the
# seeds plus what earlier runs found, kept in fuzz/out/corpus/TARGET). Prints
# per target the executions, the coverage (edges and features) and any crash.
# New crashes land in fuzz/out/crashes/TARGET/; copy each one (once fixed)
# into fuzz/regressions/TARGET/ so the replay test keeps it fixed. The lines
# are also appended to fuzz/out/stats.txt.
# Usage: run.sh SECONDS [TARGET...]
set -e
seconds=${1:-60}
[ $# -gt 0 ] && shift
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
build="$top/build-fuzz"
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQORVA_FUZZ=ON -DQORVA_TESTS=OFF -DQORVA_BENCH=OFF >/dev/null
targets="$*"
[ -n "$targets" ] || targets=$(sed -n 's/^qorva_fuzz_target(\([a-z0-9_]*\).*/\1/p' "$here/CMakeLists.txt")
exes=""
for name in $targets; do exes="$exes fuzz_$name"; done
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target $exes >/dev/null
mkdir -p "$here/out"
status=0
for name in $targets; do
  exe="$build/fuzz/fuzz_$name"
  work="$here/out/corpus/$name"
  crashes="$here/out/crashes/$name"
  log="$here/out/$name.log"
  mkdir -p "$work" "$crashes"
  [ -d "$here/corpus/$name" ] && cp -rn "$here/corpus/$name/." "$work/" 2>/dev/null || true
  # The shipped language file seeds the language target.
  [ "$name" = language ] && cp -n "$here/../resources/default.lang" "$work/" 2>/dev/null || true
  # -timeout: an input slower than 10 s is reported as a hang (every target caps its work far below).
  "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$crashes/" \
    -print_final_stats=1 "$work" >"$log" 2>&1 || status=1
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
  line="$(date -u +%FT%TZ) $name ${seconds}s executions=${execs:-?} ${cov:-cov: ?}"
  grep -q -E '^==[0-9]+==ERROR|^SUMMARY|runtime error|deadly signal|ALARM' "$log" && \
    line="$line FINDING: $(grep -m1 -E 'ERROR|runtime error|ALARM|deadly' "$log" | cut -c1-160)"
  echo "$line"
  echo "$line" >>"$here/out/stats.txt"
done
exit $status

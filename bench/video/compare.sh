#!/bin/sh
# Side-by-side: the 720x576 MPEG-2 benchmark stream (make_stream.sh) decoded
# by our decoder (video_decode_file, iDCT 0 and 1), by ffmpeg -threads 1 and
# by mpeg2dec, decode only. CPU time (user + sys), median of 5 runs each;
# prints pictures per CPU second and the ratios peer / ours (above 1: ours is
# faster).
# Usage: bench/video/compare.sh BUILD_DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
build=$(bench_build "${1:-}")
tool="$build/bench/video/video_decode_file"
[ -x "$tool" ] || { echo "video compare: $tool not built"; exit 0; }
work="$build/bench/video/streams"
src="$work/dvd.m2v"
sh "$here/make_stream.sh" "$src"
pictures=$("$tool" "$src" 0 | awk '{ print $1 }')

q0=$(median 5 "$tool" "$src" 0)
q1=$(median 5 "$tool" "$src" 1)
ff=$(median 5 ffmpeg -nostdin -threads 1 -i "$src" -f null -)
if command -v mpeg2dec >/dev/null 2>&1; then
    m2=$(median 5 mpeg2dec -o null "$src")
else
    m2=0
fi
awk -v n="$pictures" -v q0="$q0" -v q1="$q1" -v f="$ff" -v m="$m2" 'BEGIN {
    if (q0 < 0.001) q0 = 0.001
    if (q1 < 0.001) q1 = 0.001
    if (f < 0.001) f = 0.001
    printf "MPEG-2 720x576 interlaced 6 Mbit/s, %d pictures, decode only, CPU user+sys, median of 5\n", n
    printf "  qorva iDCT 0     %.3f s  %6.0f pictures/s\n", q0, n / q0
    printf "  qorva iDCT 1     %.3f s  %6.0f pictures/s\n", q1, n / q1
    printf "  ffmpeg -threads 1 %.3f s  %6.0f pictures/s\n", f, n / f
    if (m > 0) printf "  mpeg2dec         %.3f s  %6.0f pictures/s\n", m, n / m
    printf "  ratio ffmpeg/qorva (iDCT 0) %.2f, (iDCT 1) %.2f (above 1: qorva is faster)\n", f / q0, f / q1
    if (m > 0) printf "  ratio mpeg2dec/qorva (iDCT 0) %.2f, (iDCT 1) %.2f\n", m / q0, m / q1
}'

#!/bin/sh
# Side-by-side: a 30 s PAL DVD title with AC3 5.1 (make_title.sh) decoded by
# `qorva decode` in mode 1 (video and audio, nothing written), by ffmpeg
# -threads 1 (video and audio to null) and by mpeg2dec (video only).
# CPU time (user + sys), median of 5 runs; frames per CPU second and the
# ratios peer / ours (above 1: ours is faster).
#   qorva plain:    Deinterlace 0, 48 kHz kept: the work the peers do
#   qorva defaults: interpolating deinterlace and the 44.1 kHz conversion on top
#   qorva video:    video only (the pictures written to /dev/null, Deinterlace 0):
#                   the work mpeg2dec does, plus the YUV4MPEG2 writing
# Usage: bench/session/compare.sh BUILD_DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
build=$(bench_build "${1:-}")
qorva="$build/cli/qorva"
[ -x "$qorva" ] || { echo "session compare: $qorva not built"; exit 0; }
work="$build/bench/session/work"
mkdir -p "$work"
sh "$here/make_title.sh" "$work/title"
dvd="$work/title/VIDEO_TS"
vob="$dvd/VTS_01_1.VOB"
reg="$work/empty.reg"
: > "$reg"

frames=$("$qorva" --registry "$reg" --quiet decode "$dvd" | awk '/^Decoded/ { print $2 }')
qp=$(median 5 "$qorva" --registry "$reg" --quiet decode "$dvd" --set Deinterlace=0 --set _48To44KHz=4)
qd=$(median 5 "$qorva" --registry "$reg" --quiet decode "$dvd")
qv=$(median 5 "$qorva" --registry "$reg" --quiet --yes decode "$dvd" --set Deinterlace=0 --y4m /dev/null)
ff=$(median 5 ffmpeg -nostdin -threads 1 -i "$vob" -map 0:v:0 -map 0:a:0 -f null -)
if command -v mpeg2dec >/dev/null 2>&1; then m2=$(median 5 mpeg2dec -o null "$vob"); else m2=0; fi
awk -v n="$frames" -v qp="$qp" -v qd="$qd" -v qv="$qv" -v f="$ff" -v m="$m2" 'BEGIN {
    if (qp < 0.001) qp = 0.001
    if (qd < 0.001) qd = 0.001
    if (qv < 0.001) qv = 0.001
    if (f < 0.001) f = 0.001
    printf "PAL DVD title, 720x576 MPEG-2 6 Mbit/s + AC3 5.1, %d frames, CPU user+sys, median of 5\n", n
    printf "  qorva decode (plain)     %.3f s  %6.0f frames/s\n", qp, n / qp
    printf "  qorva decode (defaults)  %.3f s  %6.0f frames/s\n", qd, n / qd
    printf "  qorva decode (video)     %.3f s  %6.0f frames/s (video only, to /dev/null)\n", qv, n / qv
    printf "  ffmpeg -threads 1        %.3f s  %6.0f frames/s (video + audio)\n", f, n / f
    if (m > 0) printf "  mpeg2dec                 %.3f s  %6.0f frames/s (video only)\n", m, n / m
    printf "  ratio ffmpeg/qorva: plain %.2f, defaults %.2f (above 1: qorva is faster)\n", f / qp, f / qd
    if (m > 0) printf "  ratio mpeg2dec/qorva: video only %.2f (plain %.2f, defaults %.2f)\n", m / qv, m / qp, m / qd
}'

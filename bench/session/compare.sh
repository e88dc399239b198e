#!/bin/sh
# Side-by-side: a 30 s PAL DVD title with AC3 5.1 (make_title.sh) decoded by
# `qorva decode` in mode 1 (video and audio, nothing written), by ffmpeg
# -threads 1 (video and audio to null) and by mpeg2dec -s (video only).
# CPU time (user + sys), median of 5 interleaved rounds; frames per CPU
# second and the ratios peer / ours (above 1: ours is faster).
#   qorva plain:    Deinterlace 0, 48 kHz kept: the work the peers do
#   qorva defaults: interpolating deinterlace and the 44.1 kHz conversion on top
#   qorva video:    video only (the pictures written to /dev/null, Deinterlace 0):
#                   the work mpeg2dec does, plus the YUV4MPEG2 writing
# The defaults are set beside ffmpeg doing that work: its linear-interpolating
# deinterlacer (pp=li, the same method) and, heavier, yadif, each with its
# resampler to 44.1 kHz. Wall times: ours (plain) beside ffmpeg with its
# default threads.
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
# The runs are interleaved, one of each per round, so that a slow spell of
# the machine falls on ours and the peers alike.
# mpeg2dec needs -s for a VOB: without it the file is read as bare video, the
# pack and packet headers end every slice early, and the pictures come out
# wrong (about 12 dB from a proper decode) for a fraction of the work.
m2dec=$(command -v mpeg2dec || true)
m2frames=0
[ -n "$m2dec" ] && m2frames=$("$m2dec" -s -o null "$vob" 2>&1 | awk '/frames decoded/ { print $1 }')
qp="" qd="" qv="" ff="" fli="" fya="" m2=""
for round in 1 2 3 4 5; do
    qp="$qp $(cpu "$qorva" --registry "$reg" --quiet decode "$dvd" --set Deinterlace=0 --set _48To44KHz=4)"
    ff="$ff $(cpu ffmpeg -nostdin -threads 1 -i "$vob" -map 0:v:0 -map 0:a:0 -f null -)"
    qv="$qv $(cpu "$qorva" --registry "$reg" --quiet --yes decode "$dvd" --set Deinterlace=0 --y4m /dev/null)"
    [ -n "$m2dec" ] && m2="$m2 $(cpu "$m2dec" -s -o null "$vob")"
    qd="$qd $(cpu "$qorva" --registry "$reg" --quiet decode "$dvd")"
    fli="$fli $(cpu ffmpeg -nostdin -threads 1 -i "$vob" -map 0:v:0 -map 0:a:0 -vf pp=li -af aresample=44100 -f null -)"
    fya="$fya $(cpu ffmpeg -nostdin -threads 1 -i "$vob" -map 0:v:0 -map 0:a:0 -vf yadif -af aresample=44100 -f null -)"
done
qp=$(median_of $qp) ff=$(median_of $ff) qv=$(median_of $qv) qd=$(median_of $qd) fli=$(median_of $fli) fya=$(median_of $fya)
if [ -n "$m2dec" ]; then m2=$(median_of $m2); else m2=0; fi
set -- $(timed 5 "$qorva" --registry "$reg" --quiet decode "$dvd" --set Deinterlace=0 --set _48To44KHz=4)
qpw=$2
set -- $(timed 5 ffmpeg -nostdin -i "$vob" -map 0:v:0 -map 0:a:0 -f null -)
ffw=$2
awk -v n="$frames" -v m2n="$m2frames" -v qp="$qp" -v qd="$qd" -v qv="$qv" -v f="$ff" -v m="$m2" -v fli="$fli" -v fya="$fya" -v qpw="$qpw" -v ffw="$ffw" 'BEGIN {
    if (qp < 0.001) qp = 0.001
    if (qd < 0.001) qd = 0.001
    if (qv < 0.001) qv = 0.001
    if (f < 0.001) f = 0.001
    printf "PAL DVD title, 720x576 MPEG-2 6 Mbit/s + AC3 5.1, %d frames, CPU user+sys, median of 5 interleaved rounds\n", n
    printf "  qorva decode (plain)     %.3f s  %6.0f frames/s\n", qp, n / qp
    printf "  qorva decode (defaults)  %.3f s  %6.0f frames/s\n", qd, n / qd
    printf "  qorva decode (video)     %.3f s  %6.0f frames/s (video only, to /dev/null)\n", qv, n / qv
    printf "  ffmpeg -threads 1        %.3f s  %6.0f frames/s (video + audio)\n", f, n / f
    if (m > 0) printf "  mpeg2dec -s              %.3f s  %6.0f frames/s (video only, %d frames)\n", m, m2n / m, m2n
    printf "  ffmpeg, pp=li + 44.1 kHz %.3f s  (the work of the defaults)\n", fli
    printf "  ffmpeg, yadif + 44.1 kHz %.3f s\n", fya
    printf "  ratio ffmpeg/qorva: plain %.2f, defaults %.2f against pp=li, %.2f against yadif (above 1: qorva is faster)\n", f / qp, fli / qd, fya / qd
    printf "  wall time, plain: qorva %.3f s, ffmpeg with its default threads %.3f s, ratio %.2f\n", qpw, ffw, ffw / qpw
    if (m > 0) printf "  ratio mpeg2dec/qorva: video only %.2f (plain %.2f, defaults %.2f)\n", m / qv, m / qp, m / qd
}'

#!/bin/sh
# Side by side on the same 300 s elementary-stream pairs: our multiplexer
# against ffmpeg's (-c copy -f vcd / -f svcd, one thread) and mjpegtools'
# mplex (-f 1 VCD / -f 4 SVCD). CPU time (user + sys), median of 3 runs;
# ratio = the peer's CPU time / ours (above 1: we are faster). Ours is given
# twice: the whole tool, which also reads and splits the elementary streams
# into units (work a conversion does not do: the encoders announce their
# units), and the multiplexing alone as the tool measures it.
# Usage: compare.sh BUILD_DIR
set -e
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
build=$(bench_build "${1:-}")
tool="$build/bench/mux/qorva_mux_tool"
work="$build/bench-mux"
mkdir -p "$work"
cd "$work"
seconds=300

[ -f vcd.m1v ] || ffmpeg -nostdin -v error -f lavfi -i "testsrc=size=352x288:rate=25:duration=$seconds" \
  -c:v mpeg1video -b:v 1150k -minrate 1150k -maxrate 1150k -bufsize 327680 -g 15 -bf 2 -f mpeg1video -y vcd.m1v
[ -f svcd.m2v ] || ffmpeg -nostdin -v error -f lavfi -i "testsrc=size=480x576:rate=25:duration=$seconds" \
  -c:v mpeg2video -b:v 2200k -minrate 2200k -maxrate 2200k -bufsize 1835008 -g 15 -bf 2 -scan_offset 1 \
  -aspect 4:3 -f mpeg2video -y svcd.m2v
[ -f audio.mp2 ] || ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$seconds" \
  -ac 2 -c:a mp2 -b:a 224k -f mp2 -y audio.mp2

# mux_only KIND VIDEO: the median of 3 of the tool's own figure.
mux_only() {
  a=$("$tool" $1 $2 audio.mp2 ours.mpg); b=$("$tool" $1 $2 audio.mp2 ours.mpg); c=$("$tool" $1 $2 audio.mp2 ours.mpg)
  median_of "$a" "$b" "$c"
}

report() {  # LABEL OURS PEER_NAME PEER
  awk -v l="$1" -v q="$2" -v n="$3" -v f="$4" -v s="$seconds" 'BEGIN {
    qq = (q > 0.0005 ? q : 0.0005); ff = (f > 0.0005 ? f : 0.0005)
    printf "%-14s qorva %7.3f s (%6.0fx real time)  %-7s %7.3f s (%6.0fx real time)  ratio %.2f\n", l, q, s / qq, n, f, s / ff, f / qq
  }'
}

for kind in vcd svcd; do
  if [ $kind = vcd ]; then video=vcd.m1v; mplexf=1; else video=svcd.m2v; mplexf=4; fi
  q=$(median 3 "$tool" $kind $video audio.mp2 ours.mpg)
  o=$(mux_only $kind $video)
  f=$(median 3 ffmpeg -nostdin -v error -threads 1 -i $video -i audio.mp2 -c copy -f $kind -y peer.mpg)
  report "$kind tool" "$q" ffmpeg "$f"
  report "$kind mux only" "$o" ffmpeg "$f"
  if command -v mplex >/dev/null; then
    m=$(median 3 mplex -v 0 -f $mplexf -o peer.mpg $video audio.mp2)
    report "$kind tool" "$q" mplex "$m"
    report "$kind mux only" "$o" mplex "$m"
  fi
done
rm -f ours.mpg peer.mpg

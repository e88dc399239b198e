#!/bin/sh
# Side-by-side: a 5.1 448 kbit/s AC3 stream of 300 s decoded to stereo by our
# decoder (ac3_decode_file, Dolby downmix on) and by ffmpeg -threads 1 -ac 2.
# CPU time (user + sys), median of 3 runs each; prints times real time and
# the ratio ffmpeg / ours (above 1: ours is faster).
# Usage: bench/ac3/compare.sh BUILD_DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
build=$(bench_build "${1:-}")
tool="$build/bench/ac3/ac3_decode_file"
[ -x "$tool" ] || { echo "ac3 compare: $tool not built"; exit 0; }
work="$build/bench/ac3/work"
mkdir -p "$work"
src="$work/x.ac3"
seconds=300
if [ ! -f "$src" ]; then
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i \
        "aevalsrc=0.3*sin(2*PI*440*t)+0.1*sin(2*PI*5000*t)|0.3*sin(2*PI*660*t)|0.3*sin(2*PI*330*t)|0.2*sin(2*PI*60*t)|0.2*random(0)|0.2*random(1):s=48000:d=$seconds:c=5.1" \
        -c:a ac3 -b:a 448k "$src"
fi

# Interleaved, so that a change in the machine's load touches both sides.
ff() { cpu ffmpeg -nostdin -threads 1 -i "$src" -ac 2 -f s16le -y /dev/null; }
o1=$(cpu "$tool" "$src" /dev/null); f1=$(ff)
o2=$(cpu "$tool" "$src" /dev/null); f2=$(ff)
o3=$(cpu "$tool" "$src" /dev/null); f3=$(ff)
ours=$(median_of "$o1" "$o2" "$o3")
ff=$(median_of "$f1" "$f2" "$f3")
awk -v o="$ours" -v f="$ff" -v s="$seconds" 'BEGIN {
    if (o < 0.001) o = 0.001
    if (f < 0.001) f = 0.001
    printf "AC3 5.1 448 kbit/s -> stereo, %d s of audio, CPU user+sys, median of 3\n", s
    printf "  qorva   %.3f s  (%.0f x real time)\n", o, s / o
    printf "  ffmpeg  %.3f s  (%.0f x real time)\n", f, s / f
    printf "  ratio ffmpeg/qorva %.2f (above 1: qorva is faster)\n", f / o
}'

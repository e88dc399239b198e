#!/bin/sh
# Side-by-side: a 5.1 448 kbit/s AC3 stream of 60 s decoded to stereo by our
# decoder (ac3_decode_file, Dolby downmix on) and by ffmpeg -threads 1 -ac 2.
# CPU time (user + sys), median of 3 runs each; prints times real time and
# the ratio ffmpeg / ours (above 1: ours is faster).
# Usage: bench/ac3/compare.sh BUILD_DIR
set -eu
build=$(cd "${1:-build}" && pwd)
tool="$build/bench/ac3/ac3_decode_file"
[ -x "$tool" ] || { echo "ac3 compare: $tool not built"; exit 0; }
work="$build/bench/ac3/work"
mkdir -p "$work"
src="$work/x.ac3"
seconds=60
if [ ! -f "$src" ]; then
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i \
        "aevalsrc=0.3*sin(2*PI*440*t)+0.1*sin(2*PI*5000*t)|0.3*sin(2*PI*660*t)|0.3*sin(2*PI*330*t)|0.2*sin(2*PI*60*t)|0.2*random(0)|0.2*random(1):s=48000:d=$seconds:c=5.1" \
        -c:a ac3 -b:a 448k "$src"
fi

# CPU seconds (user + sys) of one run of the command.
cpu() {
    /usr/bin/time -f "%U %S" -o "$work/time" "$@" >/dev/null 2>&1
    awk '{ printf "%.3f\n", $1 + $2 }' "$work/time"
}
median3() { printf '%s\n%s\n%s\n' "$1" "$2" "$3" | sort -n | sed -n 2p; }

o1=$(cpu "$tool" "$src" /dev/null); o2=$(cpu "$tool" "$src" /dev/null); o3=$(cpu "$tool" "$src" /dev/null)
f1=$(cpu ffmpeg -nostdin -threads 1 -i "$src" -ac 2 -f s16le -y /dev/null)
f2=$(cpu ffmpeg -nostdin -threads 1 -i "$src" -ac 2 -f s16le -y /dev/null)
f3=$(cpu ffmpeg -nostdin -threads 1 -i "$src" -ac 2 -f s16le -y /dev/null)
ours=$(median3 "$o1" "$o2" "$o3")
ff=$(median3 "$f1" "$f2" "$f3")
awk -v o="$ours" -v f="$ff" -v s="$seconds" 'BEGIN {
    if (o < 0.001) o = 0.001
    if (f < 0.001) f = 0.001
    printf "AC3 5.1 448 kbit/s -> stereo, %d s of audio, CPU user+sys, median of 3\n", s
    printf "  qorva   %.3f s  (%.0f x real time)\n", o, s / o
    printf "  ffmpeg  %.3f s  (%.0f x real time)\n", f, s / f
    printf "  ratio ffmpeg/qorva %.2f (above 1: qorva is faster)\n", f / o
}'

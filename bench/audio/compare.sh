#!/bin/sh
# Side by side with ffmpeg (one thread) on the same files: Layer II 224 kbit/s
# 48 kHz stereo decoding, and 48 to 44.1 kHz conversion in mode 0, against
# ffmpeg's default resampler (32 taps per phase in 16-bit arithmetic) and
# against ffmpeg set to our mode-0 filter (56 taps per phase, cutoff
# 19400 Hz, Kaiser beta 10, double precision). CPU time (user + sys),
# median of 3 runs; ratio = ffmpeg's CPU time / ours (above 1: we are faster).
# Usage: compare.sh BUILD_DIR
set -e
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
build=$(bench_build "${1:-}")
tool="$build/bench/audio/qorva_audio_tool"
work="$build/bench-audio"
mkdir -p "$work"
cd "$work"
seconds=300

tones_wav src.wav 48000 "$seconds"
[ -f l2_224.mp2 ] || ffmpeg -v error -i src.wav -c:a mp2 -b:a 224k -f mp2 -y l2_224.mp2
[ -f src48.raw ] || ffmpeg -v error -i src.wav -f s16le -y src48.raw

report() {  # LABEL OURS FFMPEG
  awk -v l="$1" -v q="$2" -v f="$3" -v s="$seconds" 'BEGIN {
    qq = (q > 0.0005 ? q : 0.0005); ff = (f > 0.0005 ? f : 0.0005)
    printf "%-38s qorva %7.3f s (%6.0fx real time)  ffmpeg %7.3f s (%6.0fx real time)  ratio %.2f\n", l, q, s / qq, f, s / ff, f / qq
  }'
}

q=$(median 3 "$tool" decode l2_224.mp2 /dev/null)
f=$(median 3 ffmpeg -nostdin -v error -threads 1 -i l2_224.mp2 -f s16le -y /dev/null)
report "Layer II 224k stereo decode" "$q" "$f"

q=$(median 3 "$tool" resample src48.raw /dev/null 0)
f=$(median 3 ffmpeg -nostdin -v error -threads 1 -f s16le -ar 48000 -ac 2 -i src48.raw -af aresample=44100 -f s16le -y /dev/null)
report "48 -> 44.1 kHz mode 0 / default" "$q" "$f"
f=$(median 3 ffmpeg -nostdin -v error -threads 1 -f s16le -ar 48000 -ac 2 -i src48.raw \
  -af aresample=44100:filter_size=56:cutoff=0.8798:filter_type=kaiser:kaiser_beta=10:internal_sample_fmt=dblp \
  -f s16le -y /dev/null)
report "48 -> 44.1 kHz mode 0 / same filter" "$q" "$f"

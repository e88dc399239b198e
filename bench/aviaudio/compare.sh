#!/bin/sh
# Side by side on the same file: 300 s of stereo 44.1 kHz encoded the way an
# AVI conversion does it (frames of 1764 pairs through qorva_aviaudio_tool)
# and by the peers at the same settings:
# - MP3 at 192 kbit/s, quality 3, stereo, low-pass 19.5 kHz through our
#   binding of libmp3lame, against the lame command (the same library: the
#   ratio shows our overhead);
# - AC-3 at 192 kbit/s and MP2 at 224 kbit/s through the audio-format layer,
#   against ffmpeg's own encoders (one thread).
# CPU time (user + sys), median of 3 runs; ratio = the peer's CPU time / ours
# (1 means no overhead; above 1 we are faster).
# Usage: compare.sh BUILD_DIR
set -e
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
build=$(bench_build "${1:-}")
tool="$build/bench/aviaudio/qorva_aviaudio_tool"
work="$build/bench-aviaudio"
mkdir -p "$work"
cd "$work"
seconds=300

tones_wav src.wav 44100 "$seconds"

if command -v lame >/dev/null; then
  qm=$(median 3 "$tool" mp3:192 src.wav ours.mp3)
  lm=$(median 3 lame --quiet -t -b 192 -q 3 -m s --lowpass 19.5 src.wav lame.mp3)
else
  qm=0; lm=0
  echo "lame not installed (make deps): MP3 comparison skipped"
fi
qa=$(median 3 "$tool" ac3:192 src.wav ours.ac3)
fa=$(median 3 ffmpeg -nostdin -v error -threads 1 -i src.wav -c:a ac3 -b:a 192k -f ac3 -y ffmpeg.ac3)
qp=$(median 3 "$tool" mp2:224 src.wav ours.mp2)
fp=$(median 3 ffmpeg -nostdin -v error -threads 1 -i src.wav -c:a mp2 -b:a 224k -f mp2 -y ffmpeg.mp2)
awk -v qm="$qm" -v lm="$lm" -v qa="$qa" -v fa="$fa" -v qp="$qp" -v fp="$fp" -v s="$seconds" '
function r(peer, ours) { return peer / (ours > 0.0005 ? ours : 0.0005) }
BEGIN {
  printf "AVI audio encode, %d s of stereo 44.1 kHz in 25 fps frames:\n", s
  printf "  MP3 192k  qorva %7.3f s   lame   %7.3f s  ratio %.2f (goal: about 1)\n", qm, lm, r(lm, qm)
  printf "  AC-3 192k qorva %7.3f s   ffmpeg %7.3f s  ratio %.2f (goal: about 1)\n", qa, fa, r(fa, qa)
  printf "  MP2 224k  qorva %7.3f s   ffmpeg %7.3f s  ratio %.2f (goal: about 1)\n", qp, fp, r(fp, qp)
}'

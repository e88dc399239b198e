#!/bin/sh
# Side by side on the same file: Layer II encoding of 300 s of stereo
# 44.1 kHz at 224 kbit/s (the VCD setting) by our encoder (psychoacoustic
# model 2, through qorva_layer2_tool), by twolame with model 2 (-P 2) and by
# ffmpeg's mp2 encoder (one thread). CPU time (user + sys), median of 3
# runs; ratio = the peer's CPU time / ours (above 1: we are faster).
# Usage: compare.sh BUILD_DIR
set -e
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
build=$(bench_build "${1:-}")
tool="$build/bench/layer2/qorva_layer2_tool"
work="$build/bench-layer2"
mkdir -p "$work"
cd "$work"
seconds=300

tones_wav src.wav 44100 "$seconds"

q=$(median 3 "$tool" -b 224 src.wav ours.mp2)
t=$(median 3 twolame --quiet -P 2 -b 224 src.wav twolame.mp2)
f=$(median 3 ffmpeg -nostdin -v error -threads 1 -i src.wav -c:a mp2 -b:a 224k -f mp2 -y ffmpeg.mp2)
awk -v q="$q" -v t="$t" -v f="$f" -v s="$seconds" 'BEGIN {
  qq = (q > 0.0005 ? q : 0.0005)
  printf "Layer II 224k stereo encode, %d s of 44.1 kHz:\n", s
  printf "  qorva        %7.3f s (%5.0fx real time)\n", q, s / qq
  printf "  twolame -P 2 %7.3f s  ratio %.2f (goal: at least 2)\n", t, t / qq
  printf "  ffmpeg mp2   %7.3f s  ratio %.2f\n", f, f / qq
}'

#!/bin/sh
# Side-by-side: the 30 s PAL DVD title with AC3 5.1 (bench/session/make_title.sh)
# converted to AVI at 352x288 with MPEG-4 part 2 at 1200 kbit/s (key frame
# every 15, no B-frames) and MP3 at 192 kbit/s, by `qorva convert --avi`
# (defaults otherwise: interpolating deinterlace, picture fit, 44.1 kHz
# conversion; the MP3 library at its stored 192 kbit/s; pictures given to
# the codec as YUY2) and by ffmpeg -threads 1
# doing the same on the VOB file (decode, scale, MPEG-4, MP3). CPU time
# (user + sys) and wall time, median of 3 runs; the ratio peer / ours (above
# 1: ours is faster). Quality: the PSNR (Y) of each output against the source
# scaled to 352x288 by ffmpeg, both runs keeping both fields (Deinterlace 0)
# and the whole picture (Ratio 3, no bars), as ffmpeg does; and the coding
# loss alone, ours against the picture fit's output (qorva decode --size).
# Usage: bench/aviconvert/compare.sh BUILD_DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
build=$(bench_build "${1:-}")
conversion_setup aviconvert "$build" || exit 0

q="$work/q.avi"; f="$work/f.avi"
set -- --registry "$reg" --quiet --yes convert "$dvd" -o "$q" --avi --codec FMP4 --bitrate 1200 --audio mp3 \
  --set Width=352 --set Height=288 --set ExportYUV=3 --set Ratio=3
qargs="$*"
set -- $(timed 3 "$qorva" $qargs)
qc=$1 qw=$2
set -- $(timed 3 ffmpeg -nostdin -y -threads 1 -i "$vob" -map 0:v:0 -map 0:a:0 -vf scale=352:288 \
  -c:v mpeg4 -b:v 1200k -g 15 -bf 0 -vtag FMP4 -threads 1 -c:a libmp3lame -b:a 192k -ar 44100 "$f")
fc=$1 fw=$2
"$qorva" $qargs --set Deinterlace=0
"$qorva" --registry "$reg" --quiet --yes decode "$dvd" --size 352x288 --y4m "$work/fit.y4m" --set Deinterlace=0 --set Ratio=3
qp=$(psnr_scaled "$q" "$vob" 352 288 "$work"); fp=$(psnr_scaled "$f" "$vob" 352 288 "$work")
qc2=$(psnr_scaled "$q" "$work/fit.y4m" 352 288 "$work")
rm -f "$work/fit.y4m"
awk -v qc=$qc -v qw=$qw -v fc=$fc -v fw=$fw -v qp=$qp -v fp=$fp -v qc2=$qc2 'BEGIN {
  printf "30 s PAL DVD title (720x576 MPEG-2 + AC3 5.1) to AVI, MPEG-4 1200 kbit/s + MP3 192 kbit/s, median of 3\n"
  printf "  qorva convert --avi    CPU %6.2f s  wall %6.2f s  PSNR %s dB vs source, %s dB coding loss\n", qc, qw, qp, qc2
  printf "  ffmpeg -threads 1      CPU %6.2f s  wall %6.2f s  PSNR %s dB vs source (= coding loss)\n", fc, fw, fp
  printf "  ratio ffmpeg -threads 1 / qorva: CPU %.2f, wall %.2f (above 1: qorva is faster)\n", fc / qc, fw / qw
}'

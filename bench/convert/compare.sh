#!/bin/sh
# Side-by-side: the 30 s PAL DVD title with AC3 5.1 (bench/session/make_title.sh),
# the 120 s photographic one (panned and zoomed detail with grain, 4:3
# interlaced) and the same as a 16:9 progressive film, converted to VCD and
# to SVCD by `qorva convert` (defaults: interpolating deinterlace, picture
# fit, 44.1 kHz conversion, motion search, Layer II, multiplexing) and by
# ffmpeg -target pal-vcd / pal-svcd on the same VOB file (decode, scale,
# encode, multiplex), once with -threads 1 and once with all cores. CPU time
# (user + sys), wall time and peak memory, median of 3 interleaved rounds;
# ratios peer / ours (above 1: ours is faster). Quality: the PSNR of each
# output against the decoded source scaled to the output size by ffmpeg
# (which favours ffmpeg: its own scaler made both), and the coding loss
# alone, each against the pictures its encoder was given (ours: the picture
# fit's output, written by qorva decode --size). The PSNR runs keep both
# fields (Deinterlace 0), as ffmpeg does. The film is converted to the full
# picture (Ratio 3), as ffmpeg's targets scale it, rather than letterboxed.
# Usage: bench/convert/compare.sh BUILD_DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
build=$(bench_build "${1:-}")
conversion_setup convert "$build" || exit 0

test_dvd=$dvd
for title in test photo film; do
for kind in vcd svcd; do
  ratio=""
  case $title in
    test) dvd=$test_dvd what="30 s" ;;
    photo) dvd=$photo_dvd what="120 s photographic 4:3 interlaced" ;;
    film) dvd=$film_dvd what="120 s photographic 16:9 progressive" ratio="--set Ratio=3" ;;
  esac
  vob="$dvd/VTS_01_1.VOB"
  if [ $kind = vcd ]; then w=352; h=288; else w=480; h=576; fi
  q="$work/q-$kind.mpg"; f1="$work/f1-$kind.mpg"; fn="$work/fn-$kind.mpg"
  set -- $(timed_interleaved 3 "$qorva" --registry "$reg" --quiet --yes convert "$dvd" -o "$q" --$kind --split none $ratio \
      :: ffmpeg -nostdin -y -threads 1 -i "$vob" -map 0:v:0 -map 0:a:0 -target pal-$kind -threads 1 "$f1" \
      :: ffmpeg -nostdin -y -i "$vob" -map 0:v:0 -map 0:a:0 -target pal-$kind "$fn")
  qc=$1 qw=$2 qm=$3 fc=$4 fw=$5 fm=$6 nc=$7 nw=$8 nm=$9
  "$qorva" --registry "$reg" --quiet --yes convert "$dvd" -o "$q" --$kind --split none --set Deinterlace=0 $ratio
  "$qorva" --registry "$reg" --quiet --yes decode "$dvd" --size ${w}x$h --y4m "$work/fit.y4m" --set Deinterlace=0 --set Ratio=3
  qp=$(psnr_scaled "$q" "$vob" $w $h "$work"); fp=$(psnr_scaled "$f1" "$vob" $w $h "$work")
  qc2=$(psnr_scaled "$q" "$work/fit.y4m" $w $h "$work")
  rm -f "$work/fit.y4m"
  awk -v what="$what" -v qm=$qm -v fm=$fm -v nm=$nm -v k=$kind -v qc=$qc -v qw=$qw -v fc=$fc -v fw=$fw -v nc=$nc -v nw=$nw -v qp=$qp -v fp=$fp -v qc2=$qc2 'BEGIN {
    printf "%s PAL DVD title (720x576 MPEG-2 + AC3 5.1) to %s, median of 3\n", what, toupper(k)
    printf "  qorva convert          CPU %6.2f s  wall %6.2f s  peak %5.1f MiB  PSNR %s dB vs source, %s dB coding loss\n", qc, qw, qm, qp, qc2
    printf "  ffmpeg -threads 1      CPU %6.2f s  wall %6.2f s  peak %5.1f MiB  PSNR %s dB vs source (= coding loss)\n", fc, fw, fm, fp
    printf "  ffmpeg, all cores      CPU %6.2f s  wall %6.2f s  peak %5.1f MiB\n", nc, nw, nm
    printf "  ratio ffmpeg -threads 1 / qorva: CPU %.2f, wall %.2f; ffmpeg all cores / qorva: wall %.2f (above 1: qorva is faster)\n", fc / qc, fw / qw, nw / qw
  }'
done
done

#!/bin/sh
# The picture fit beside ffmpeg's scale filter on the same raw frames:
# 720x576 yuv420p to 352x288 and to 480x576, ffmpeg bilinear against our
# filters 1 and 2, ffmpeg bicubic against our filter 5 (and 6). Both read the
# same file and throw the result away. CPU time (user + sys), median of 3
# runs, printed with the ratio ours / ffmpeg (below 1: we are faster).
# Usage: bench/fit/compare.sh BUILD_DIR [FRAMES]
set -e
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
build=$(bench_build "${1:-}")
frames=${2:-300}
driver="$build/bench/fit/fit_raw"
[ -x "$driver" ] || { echo "compare.sh: build fit_raw first (ninja -C $build fit_raw)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "compare.sh: ffmpeg is not installed" >&2; exit 1; }

work="$build/bench/fit/work"
mkdir -p "$work"
input="$work/in_720x576_$frames.yuv"
if [ ! -s "$input" ]; then
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=720x576:rate=25" -frames:v "$frames" \
    -pix_fmt yuv420p -f rawvideo "$input"
fi

ffscale() {  # SIZE FLAGS
  median 3 ffmpeg -hide_banner -nostdin -loglevel error -threads 1 -filter_threads 1 \
    -f rawvideo -pix_fmt yuv420p -s 720x576 -i "$input" -vf "scale=$1:flags=$2" -f null -
}
ours() {  # SIZE FILTER
  median 3 "$driver" "$input" 720x576 "$1" "$2" 3
}

echo "picture fit against ffmpeg scale, $frames frames of 720x576, CPU seconds (median of 3)"
printf '%-10s %-10s %9s  %-10s %9s %8s %10s\n' size peer peer_s ours ours_s ratio ours_fps
for size in 352x288 480x576; do
  w=${size%x*}; h=${size#*x}
  ff_bilinear=$(ffscale "$w:$h" bilinear)
  ff_bicubic=$(ffscale "$w:$h" bicubic)
  for pair in "bilinear 1" "bilinear 2" "bicubic 5" "bicubic 6"; do
    set -- $pair
    peer=$1; filter=$2
    if [ "$peer" = bilinear ]; then peer_s=$ff_bilinear; else peer_s=$ff_bicubic; fi
    ours_s=$(ours "$size" "$filter")
    python3 -c "import sys; p,o,n=float(sys.argv[1]),float(sys.argv[2]),int(sys.argv[3]); print('%-10s %-10s %9.3f  %-10s %9.3f %8.2f %10.0f' % (sys.argv[4], sys.argv[5], p, 'filter '+sys.argv[6], o, o/p if p else 0, n/o if o else 0))" \
      "$peer_s" "$ours_s" "$frames" "$size" "$peer" "$filter"
  done
done

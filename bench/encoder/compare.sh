#!/bin/sh
# Side-by-side: 300 frames of 352x288 VCD at 1150 kbit/s and of 480x576 SVCD
# at 2376 kbit/s (a pan over a moving test picture with noise, a fade and a
# scene cut), coded by mpegenc (our encoder; MotionSearch 0 and 3, one thread
# and all cores), by ffmpeg -threads 1 -target pal-vcd / pal-svcd at the same
# bit rate and by mpeg2enc -f 1 / -f 4. CPU time (user + sys), median of 3
# runs (mpeg2enc: 1), wall time of ours on one thread and on all cores, PSNR (Y, U, V) of each
# output against the source, and the CPU-time ratios peer / ours (above 1:
# ours is faster).
# Usage: bench/encoder/compare.sh BUILD_DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
build=$(bench_build "${1:-}")
tool="$build/bench/encoder/mpegenc"
[ -x "$tool" ] || { echo "encoder compare: $tool not built"; exit 0; }
work="$build/bench/encoder/work"
mkdir -p "$work"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

source() {  # source NAME WIDTH HEIGHT: 300 frames, pan, fade at 120..150, cut at 200
  [ -s "$work/$1.y4m" ] && return
  ff -f lavfi -i "testsrc2=size=$(($2 * 2))x$(($3 * 2)):rate=25" \
    -vf "crop=$2:$3:x='n*2.5':y='n*1.5',fade=out:120:30,fade=in:150:10,hue=H=2*PI*gte(n\,200)/3,noise=alls=6:allf=t,format=yuv420p" \
    -frames:v 300 "$work/$1.y4m"
}
# psnr FILE SOURCE: "y u v" in dB, pictures paired by number
psnr() {
  ffmpeg -hide_banner -nostdin -i "$1" -i "$2" \
    -lavfi "[0:v]setpts=N[a];[1:v]setpts=N[b];[a][b]psnr=shortest=1" -f null - 2>&1 |
    sed -n 's/.*PSNR y:\([0-9.inf]*\) u:\([0-9.inf]*\) v:\([0-9.inf]*\).*/\1 \2 \3/p' | tail -1
}
wall() {  # wall COMMAND...: seconds of one run
  python3 -c '
import subprocess, sys, time
t = time.monotonic()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
print("%.4f" % (time.monotonic() - t))' "$@"
}

compare() {  # compare NAME WIDTH HEIGHT KBIT OURS-OPTION FFMPEG-TARGET MPEG2ENC-FORMAT EXT
  name=$1; kbit=$4; opt=$5; target=$6; fmt=$7; ext=$8
  source "$name" "$2" "$3"
  src="$work/$name.y4m"
  echo "$name ${2}x$3 at $kbit kbit/s, 300 frames: CPU s (median of 3), PSNR y u v against the source"
  base=""
  for s in 0 3; do
    out="$work/${name}_q$s.$ext"
    t1=$(median 3 "$tool" $opt --search "$s" --threads 1 "$src" "$out")
    w1=$(wall "$tool" $opt --search "$s" --threads 1 "$src" "$out")
    wn=$(wall "$tool" $opt --search "$s" --threads 0 "$src" "$out")
    p=$(psnr "$out" "$src")
    printf '  qorva MotionSearch %s: 1 thread %.3f s CPU, %.3f s wall; all cores %.3f s wall; PSNR %s\n' "$s" "$t1" "$w1" "$wn" "$p"
    [ -n "$base" ] || base=$t1
  done
  out="$work/${name}_ffmpeg.$ext"
  [ "$ext" = m1v ] && tf=$(median 3 ffmpeg -nostdin -y -threads 1 -i "$src" -target "$target" -an -b:v "${kbit}k" -f mpeg1video "$out")
  [ "$ext" = m2v ] && tf=$(median 3 ffmpeg -nostdin -y -threads 1 -i "$src" -target "$target" -an -b:v "${kbit}k" -f mpeg2video "$out")
  printf '  ffmpeg -threads 1 -target %s: %.3f s; PSNR %s; ratio ffmpeg/qorva (MotionSearch 0, 1 thread) %.2f\n' \
    "$target" "$tf" "$(psnr "$out" "$src")" "$(awk -v a="$tf" -v b="$base" 'BEGIN { print a / (b > 0.001 ? b : 0.001) }')"
  if command -v mpeg2enc >/dev/null 2>&1; then
    out="$work/${name}_mpeg2enc.$ext"
    tm=$(cpu sh -c "mpeg2enc -f $fmt -b $kbit -o '$out' < '$src'")
    printf '  mpeg2enc -f %s (one run): %.3f s; PSNR %s; ratio mpeg2enc/qorva %.2f\n' "$fmt" "$tm" "$(psnr "$out" "$src")" \
      "$(awk -v a="$tm" -v b="$base" 'BEGIN { print a / (b > 0.001 ? b : 0.001) }')"
  fi
}
compare vcd 352 288 1150 "" pal-vcd 1 m1v
compare svcd 480 576 2376 "--svcd" pal-svcd "4 -a 2" m2v

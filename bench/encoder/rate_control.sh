#!/bin/sh
# RateControl 0 and 1 beside ffmpeg (-target pal-vcd / pal-svcd at the same
# -b:v) and mpeg2enc (-f 1 / -f 4) at the VCD rate (352x288, 1150 kbit/s) and
# the SVCD rate (480x576, 2376 kbit/s): PSNR and SSIM of the luminance of each
# decoded stream against the pictures every encoder was given. Materials,
# 150 frames at 25 fps: graphics with text (SMPTE bars, a moving test pattern,
# a title, rolling credits), grainy film (moving gradients under a soft test
# pattern, grain that changes every frame) and, when PHOTO.y4m is given, a
# panned photograph (bench/session/make_title.sh makes such titles).
# Usage: bench/encoder/rate_control.sh BUILD_DIR [PHOTO.y4m]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
build=$(bench_build "${1:-}")
photo=${2:-}
tool="$build/bench/encoder/mpegenc"
[ -x "$tool" ] || { echo "rate control: $tool not built"; exit 0; }
work="$build/bench/encoder/rate_control"
mkdir -p "$work"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
font=$(fc-match -f '%{file}' sans:bold 2>/dev/null || true)

make_sources() {  # make_sources FORMAT WIDTH HEIGHT
  f=$1 W=$2 H=$3
  [ -s "$work/gfx_$f.y4m" ] || ff -f lavfi -i "smptehdbars=size=${W}x$H:rate=25" \
    -f lavfi -i "testsrc2=size=$((W / 2))x$((H / 3)):rate=25" -filter_complex \
    "[0][1]overlay=x='W/4+20*sin(n/15)':y=H/2,drawtext=fontfile=$font:text='TITLE %{n}':fontsize=$((H / 12)):fontcolor=white:x=(w-tw)/2:y=h/6,drawtext=fontfile=$font:text='Credits roll upward slowly':fontsize=$((H / 20)):fontcolor=yellow:box=1:boxcolor=black:x=20:y=h-n*2,format=yuv420p" \
    -frames:v 150 "$work/gfx_$f.y4m"
  [ -s "$work/grain_$f.y4m" ] || ff -f lavfi -i "gradients=size=${W}x$H:rate=25:speed=0.02:n=5" \
    -f lavfi -i "testsrc2=size=$((W * 2))x$((H * 2)):rate=25" -filter_complex \
    "[1]crop=$W:$H:x=n*1.5:y=n,gblur=sigma=1.5[t];[0][t]blend=all_mode=overlay,noise=alls=14:allf=t+u,format=yuv420p" \
    -frames:v 150 "$work/grain_$f.y4m"
  if [ -n "$photo" ] && [ ! -s "$work/photo_$f.y4m" ]; then
    ff -i "$photo" -frames:v 150 -vf "scale=$W:$H,format=yuv420p" "$work/photo_$f.y4m"
  fi
}

# quality STREAM SOURCE: "PSNR-Y SSIM-Y", pictures paired by number
quality() {
  r=$(ffmpeg -hide_banner -nostdin -i "$1" -i "$2" -lavfi \
    "[0:v]settb=1/25,setpts=N[a];[1:v]settb=1/25,setpts=N[b];[a]split[a1][a2];[b]split[b1][b2];[a1][b1]psnr=shortest=1;[a2][b2]ssim=shortest=1" \
    -f null - 2>&1)
  printf '%s / %s' "$(echo "$r" | sed -n 's/.*PSNR y:\([0-9.inf]*\).*/\1/p' | tail -1)" \
    "$(echo "$r" | sed -n 's/.*SSIM Y:\([0-9.]*\).*/\1/p' | tail -1)"
}

make_sources vcd 352 288
make_sources svcd 480 576
printf '%-6s %-5s | %-20s | %-20s | %-20s | %s\n' material rate "RateControl 0" "RateControl 1" ffmpeg mpeg2enc
for m in photo gfx grain; do
  for f in vcd svcd; do
    src="$work/${m}_$f.y4m"
    [ -s "$src" ] || continue
    if [ $f = vcd ]; then kb=1150 opt="" target=pal-vcd fmt=mpeg1video m2e=1; else kb=2376 opt=--svcd target=pal-svcd fmt=mpeg2video m2e="4 -a 2"; fi
    out="$work/out"
    "$tool" $opt --threads 1 --rc 0 "$src" "$out.0" > /dev/null
    "$tool" $opt --threads 1 --rc 1 "$src" "$out.1" > /dev/null
    ff -threads 1 -i "$src" -target $target -an -b:v ${kb}k -f $fmt "$out.ff"
    mpeg2enc -v 0 -f $m2e -b $kb -o "$out.m2e" < "$src" 2> /dev/null
    printf '%-6s %-5s | %-20s | %-20s | %-20s | %s\n' $m $f "$(quality "$out.0" "$src")" "$(quality "$out.1" "$src")" \
      "$(quality "$out.ff" "$src")" "$(quality "$out.m2e" "$src")"
  done
done

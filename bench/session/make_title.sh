#!/bin/sh
# The benchmark title: a PAL DVD title set (dvdauthor) of 30 s, 720x576
# interlaced MPEG-2 at about 6 Mbit/s with AC3 5.1 at 448 kbit/s.
# With "photo": 120 s of material like a film's: a detailed still
# (a rendered fractal, 4x the picture size) panned and zoomed, with film
# grain, at the same rates; its coefficients cost what a real title's do,
# which the test pattern's flat areas do not. With "film": the same material
# as a 16:9 film is on a PAL disc: progressive frames, flagged 16:9.
# Usage: make_title.sh OUTDIR [photo|film]   (kept when it exists)
set -eu
out=${1:?usage: make_title.sh OUTDIR [photo]}
[ -f "$out/VIDEO_TS/VTS_01_1.VOB" ] && exit 0
mkdir -p "$out"
seconds=30
video="testsrc2=size=720x576:rate=25:duration=30"
pictures=""
map="0:v"
aspect=4:3
fields="-flags +ilme+ildct"
if [ "${2:-}" = film ]; then aspect=16:9 fields=""; fi
if [ "${2:-}" = photo ] || [ "${2:-}" = film ]; then
  seconds=120
  ffmpeg -hide_banner -loglevel error -nostdin -y \
      -f lavfi -i "mandelbrot=s=2880x2304:end_pts=0.04:start_scale=1.5:start_x=-0.75" -frames:v 1 "$out/still.png"
  video="movie=$out/still.png:loop=0,setpts=N/25/TB"
  pictures="[0:v]zoompan=z='1.6+0.5*sin(on/170)':x='(iw-iw/zoom)/2*(1+sin(on/230))':y='(ih-ih/zoom)/2*(1+cos(on/290))':d=1:s=720x576:fps=25,noise=alls=10:allf=t+u,format=yuv420p[v];"
  map="[v]"
fi
ffmpeg -hide_banner -loglevel error -nostdin -y \
    -f lavfi -i "$video" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
    -filter_complex "${pictures}[1:a]pan=5.1|FL=c0|FR=c0|FC=c0|LFE=c0|BL=c0|BR=c0[a]" -map "$map" -map "[a]" -t $seconds \
    -c:v mpeg2video -b:v 6000k -maxrate 8000k -bufsize 1835k -g 12 -bf 2 $fields -pix_fmt yuv420p \
    -aspect $aspect -c:a ac3 -b:a 448k -f dvd "$out/title.mpg"
cat > "$out/dvd.xml" <<XML
<dvdauthor dest="$out">
  <vmgm/>
  <titleset><titles>
    <video format="pal" aspect="$aspect"/>
    <audio format="ac3"/>
    <pgc><vob file="$out/title.mpg"/></pgc>
  </titles></titleset>
</dvdauthor>
XML
VIDEO_FORMAT=PAL dvdauthor -x "$out/dvd.xml" >"$out/dvdauthor.log" 2>&1
rm -f "$out/title.mpg"

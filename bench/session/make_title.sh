#!/bin/sh
# The benchmark title: a PAL DVD title set (dvdauthor) of 30 s, 720x576
# interlaced MPEG-2 at about 6 Mbit/s with AC3 5.1 at 448 kbit/s.
# Usage: make_title.sh OUTDIR   (kept when it exists)
set -eu
out=${1:?usage: make_title.sh OUTDIR}
[ -f "$out/VIDEO_TS/VTS_01_1.VOB" ] && exit 0
mkdir -p "$out"
ffmpeg -hide_banner -loglevel error -nostdin -y \
    -f lavfi -i "testsrc2=size=720x576:rate=25:duration=30" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=30" \
    -filter_complex "[1:a]pan=5.1|FL=c0|FR=c0|FC=c0|LFE=c0|BL=c0|BR=c0[a]" -map 0:v -map "[a]" \
    -c:v mpeg2video -b:v 6000k -maxrate 8000k -bufsize 1835k -g 12 -bf 2 -flags +ilme+ildct -pix_fmt yuv420p \
    -aspect 4:3 -c:a ac3 -b:a 448k -f dvd "$out/title.mpg"
cat > "$out/dvd.xml" <<XML
<dvdauthor dest="$out">
  <vmgm/>
  <titleset><titles>
    <video format="pal" aspect="4:3"/>
    <audio format="ac3"/>
    <pgc><vob file="$out/title.mpg"/></pgc>
  </titles></titleset>
</dvdauthor>
XML
VIDEO_FORMAT=PAL dvdauthor -x "$out/dvd.xml" >"$out/dvdauthor.log" 2>&1
rm -f "$out/title.mpg"

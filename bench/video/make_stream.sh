#!/bin/sh
# The benchmark stream: 720x576 interlaced MPEG-2 at DVD rates (6 Mbit/s,
# GOP 12 with two B pictures), 400 pictures of moving, lightly noisy content.
# Usage: make_stream.sh FILE (kept when it exists)
set -eu
[ -s "$1" ] && exit 0
mkdir -p "$(dirname "$1")"
ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=size=720x576:rate=25,noise=alls=6:allf=t" -frames:v 400 \
  -c:v mpeg2video -b:v 6M -maxrate 9M -bufsize 1835k -g 12 -bf 2 \
  -flags +ildct+ilme -top 1 -f mpeg2video "$1"

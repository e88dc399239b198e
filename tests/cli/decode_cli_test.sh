#!/bin/sh
# `qorva decode` on the sample DVD: the outputs, the ISO image decoding as
# its folder, --frames/--size/--start, usage errors (2), a bad source (1),
# Ctrl-C, SIGTERM and SIGHUP: status 130 with complete files; outputs that
# would destroy an input, overwrite questions, and a reader that goes away.
# Usage: decode_cli_test.sh QORVA DVD_FIXTURE_DIR
set -u
q=$1
dvd=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
reg="$tmp/none.reg"
fail=0
no() { echo "FAIL $*"; fail=1; }
size() { stat -c %s "$1"; }
# le32 FILE OFFSET: the little-endian 32-bit value at OFFSET.
le32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }

"$q" --registry "$reg" --quiet decode "$dvd/VIDEO_TS" --y4m "$tmp/a.y4m" --wav "$tmp/a.wav" >"$tmp/out" 2>"$tmp/err" || { no "decode folder"; cat "$tmp/err"; }
head -1 "$tmp/a.y4m" | grep -q '^YUV4MPEG2 W720 H576 F25:1 ' || no "y4m header: $(head -1 "$tmp/a.y4m")"
header=$(head -1 "$tmp/a.y4m" | wc -c)
[ $(( ($(size "$tmp/a.y4m") - header) / (6 + 720 * 576 * 3 / 2) )) -eq 150 ] || no "150 frames"
[ "$(size "$tmp/a.wav")" -eq $((44 + 150 * 1764 * 4)) ] || no "wav size $(size "$tmp/a.wav")"
grep -q '^Decoded 150 frames' "$tmp/out" || { no "summary"; cat "$tmp/out"; }
grep -q '^A/V sync: ' "$tmp/out" || no "sync line"

"$q" --registry "$reg" --quiet decode "$dvd/dvd.iso" --vts 1 --y4m "$tmp/b.y4m" --wav "$tmp/b.wav" >/dev/null 2>&1 || no "decode iso"
cmp -s "$tmp/a.y4m" "$tmp/b.y4m" || no "ISO pictures differ from the folder's"
cmp -s "$tmp/a.wav" "$tmp/b.wav" || no "ISO sound differs from the folder's"

"$q" --registry "$reg" --quiet decode "$dvd/VIDEO_TS" --frames 10 --size 352x288 --y4m "$tmp/c.y4m" >/dev/null 2>&1 || no "--size"
head -1 "$tmp/c.y4m" | grep -q '^YUV4MPEG2 W352 H288 ' || no "--size header"
[ "$(grep -c FRAME "$tmp/c.y4m")" -ge 10 ] || no "--frames 10"
[ $(( $(size "$tmp/c.y4m") - $(head -1 "$tmp/c.y4m" | wc -c) )) -eq $((10 * (6 + 352 * 288 * 3 / 2))) ] || no "--frames 10 size"

"$q" --registry "$reg" --quiet decode "$dvd/VIDEO_TS" --start 3 --wav "$tmp/d.wav" >"$tmp/out" 2>&1 || no "--start"
frames=$(awk '/^Decoded/ { print $2 }' "$tmp/out")
[ "${frames:-0}" -gt 50 ] && [ "${frames:-0}" -lt 100 ] || no "--start 3 gave ${frames:-none} frames"

for bad in "--size 351x288 --y4m $tmp/x.y4m" "--frames ten" "--start -1" "--size 0x0" "--frobnicate"; do
    # shellcheck disable=SC2086
    "$q" --registry "$reg" decode "$dvd/VIDEO_TS" $bad >/dev/null 2>&1
    [ $? -eq 2 ] || no "usage error for $bad"
done
"$q" --registry "$reg" decode >/dev/null 2>&1; [ $? -eq 2 ] || no "missing SOURCE"
"$q" --registry "$reg" decode "$tmp/nothing.vob" >/dev/null 2>"$tmp/err"; [ $? -eq 1 ] || no "bad source status"
[ -s "$tmp/err" ] || no "bad source message"
"$q" --registry "$reg" --quiet decode "$dvd/VIDEO_TS" --start 9 >/dev/null 2>"$tmp/err"; [ $? -eq 1 ] || no "--start past the title"
grep -q "beyond the title" "$tmp/err" || no "--start past the title message"
"$q" --registry "$reg" decode --help | grep -q -- '--y4m FILE' || no "--help"

# Ctrl-C (and SIGTERM, SIGHUP, which stop the same way) while the pictures
# go through a pipe that is read slowly: status 130 with complete files.
for sig in INT TERM HUP; do
    rm -f "$tmp/fifo" "$tmp/e.wav"
    mkfifo "$tmp/fifo"
    "$q" --registry "$reg" --quiet decode "$dvd/VIDEO_TS" --y4m "$tmp/fifo" --wav "$tmp/e.wav" >/dev/null 2>&1 &
    pid=$!
    exec 3<"$tmp/fifo"  # the reader stays open until the decode has ended
    dd of=/dev/null bs=622080 count=5 iflag=fullblock status=none <&3
    kill -$sig "$pid"
    cat <&3 >/dev/null
    exec 3<&-
    wait "$pid"
    status=$?
    [ "$status" -eq 130 ] || no "SIG$sig status $status"
    n=$(size "$tmp/e.wav")
    [ "$(le32 "$tmp/e.wav" 4)" -eq $((n - 8)) ] || no "RIFF size after SIG$sig"
    [ "$(le32 "$tmp/e.wav" 40)" -eq $((n - 44)) ] || no "data size after SIG$sig"
    [ "$n" -lt $((44 + 150 * 1764 * 4)) ] || no "SIG$sig did not stop the decode"
done

# The README's examples as written, ffmpeg standing in for the players
# (aplay, ffplay): each output must be accepted by a reader.
if command -v ffmpeg >/dev/null 2>&1; then
    ff() { ffmpeg -hide_banner -loglevel error -nostdin "$@"; }
    root=$(cd "$dvd" && pwd)
    (cd "$tmp" && "$q" --registry "$reg" --quiet decode "$root" --y4m film.y4m --wav film.wav --set AudioTrack=1 --set Subtitle=1 >/dev/null 2>&1) ||
        no "README example 1"
    ff -i "$tmp/film.y4m" -i "$tmp/film.wav" -f null - || no "README example 1: ffmpeg refuses the files"
    "$q" --registry "$reg" --quiet decode "$dvd/VIDEO_TS/VTS_01_1.VOB" --wav - --set _48To44KHz=4 2>/dev/null | ff -f wav -i - -f null - ||
        no "README example 2"
    "$q" --registry "$reg" --quiet decode "$dvd/dvd.iso" --set FrameRate=3 --set Deinterlace=0 --frames 500 --y4m - 2>/dev/null |
        ff -i - -f null - || no "README example 3: ffmpeg refuses the interlaced YUV4MPEG2"
    # The header carries the picture's sample aspect: 4:3 and 16:9 PAL.
    "$q" --registry "$reg" --quiet decode "$dvd/VIDEO_TS" --frames 1 --y4m - 2>/dev/null | head -1 | grep -q ' A16:15 ' ||
        no "4:3 sample aspect"
    ff -f lavfi -i testsrc=size=720x576:rate=25:duration=1 -c:v mpeg2video -aspect 16:9 -f vob "$tmp/wide.vob"
    "$q" --registry "$reg" --quiet decode "$tmp/wide.vob" --frames 1 --y4m - 2>/dev/null | head -1 | grep -q ' A64:45 ' ||
        no "16:9 sample aspect"
fi

# Audio only hands out as much sound as audio with pictures, at every
# output frame rate (the last frames carry silence where the sound ends).
for rate in 0 1 2 3 4; do
    for src in "$dvd/VIDEO_TS" "$dvd/VIDEO_TS/VTS_01_1.VOB $dvd/VIDEO_TS/VTS_01_2.VOB"; do
        # shellcheck disable=SC2086
        "$q" --registry "$reg" --quiet --set FrameRate=$rate decode $src --wav "$tmp/alone$rate.wav" >/dev/null 2>&1
        # shellcheck disable=SC2086
        "$q" --registry "$reg" --quiet --set FrameRate=$rate decode $src --wav "$tmp/both$rate.wav" --y4m "$tmp/both$rate.y4m" >/dev/null 2>&1
        [ "$(size "$tmp/alone$rate.wav")" -eq "$(size "$tmp/both$rate.wav")" ] ||
            no "FrameRate $rate, $src: --wav alone $(size "$tmp/alone$rate.wav") bytes, with --y4m $(size "$tmp/both$rate.wav")"
        rm -f "$tmp/alone$rate.wav" "$tmp/both$rate.wav" "$tmp/both$rate.y4m"
    done
done

# An empty source file, alone or after a good one: status 1 with a message.
: >"$tmp/empty.vob"
for src in "$tmp/empty.vob" "$dvd/VIDEO_TS/VTS_01_1.VOB $tmp/empty.vob"; do
    # shellcheck disable=SC2086
    "$q" --registry "$reg" --quiet decode $src >/dev/null 2>"$tmp/err"
    [ $? -eq 1 ] || no "empty source status ($src)"
    grep -q "empty" "$tmp/err" || no "empty source message ($src): $(cat "$tmp/err")"
done

# A title whose last VOB is cut short decodes what is there and warns about
# the missing part, with its playing time.
mkdir "$tmp/short" && cp "$dvd"/VIDEO_TS/VTS_01_* "$tmp/short/"
truncate -s 100000 "$tmp/short/VTS_01_2.VOB"
"$q" --registry "$reg" --quiet decode "$tmp/short" --wav "$tmp/short.wav" >/dev/null 2>"$tmp/err" || no "short title status"
grep -q "warning: the VOB files end before" "$tmp/err" && grep -q "missing range.*s of playing time" "$tmp/err" ||
    no "short title warning: $(cat "$tmp/err")"

# An AudioTrack the title does not have: stream 0, with a warning.
"$q" --registry "$reg" --quiet --set AudioTrack=5 decode "$dvd/VIDEO_TS" --frames 25 --wav "$tmp/t5.wav" >"$tmp/out" 2>"$tmp/err" ||
    no "AudioTrack 5 status"
grep -q "warning: AudioTrack 5 does not exist" "$tmp/err" || no "AudioTrack 5 warning"
grep -q "^Audio: English AC3 6ch (0x80), 44100 sample pairs" "$tmp/out" || no "AudioTrack 5 is not stream 0: $(cat "$tmp/out")"

# Outputs never destroy an input: the VOB, the IFO, the ISO or a link to one
# is refused (status 1) before anything is written, and the input is intact.
cp -r "$dvd/VIDEO_TS" "$tmp/v"
cp "$dvd/dvd.iso" "$tmp/v.iso"
ln -s v/VTS_01_1.VOB "$tmp/link.vob"
for case in "$tmp/v --wav $tmp/v/VTS_01_1.VOB" "$tmp/v --y4m $tmp/v/VTS_01_0.IFO" "$tmp/v --y4m $tmp/link.vob" \
            "$tmp/v/VTS_01_2.VOB --wav $tmp/v/VTS_01_2.VOB" "$tmp/v.iso --vts 1 --y4m $tmp/v.iso" \
            "$tmp/v --y4m $tmp/same --wav $tmp/same"; do
    : > "$tmp/same"
    # shellcheck disable=SC2086
    "$q" --registry "$reg" --quiet --yes decode $case >/dev/null 2>"$tmp/err"
    [ $? -eq 1 ] || no "output over an input: $case"
    [ -s "$tmp/err" ] || no "output over an input, message: $case"
done
for f in VTS_01_0.IFO VTS_01_1.VOB VTS_01_2.VOB; do cmp -s "$dvd/VIDEO_TS/$f" "$tmp/v/$f" || no "$f was written over"; done
cmp -s "$dvd/dvd.iso" "$tmp/v.iso" || no "the ISO was written over"

# Every output is opened before any existing one is truncated.
printf 'keep me' > "$tmp/keep.y4m"
"$q" --registry "$reg" --quiet --yes decode "$dvd/VIDEO_TS" --y4m "$tmp/keep.y4m" --wav "$tmp/no/such/dir.wav" >/dev/null 2>"$tmp/err"
[ $? -eq 1 ] || no "unopenable output status"
[ "$(cat "$tmp/keep.y4m")" = "keep me" ] || no "the other output was truncated"
grep -q "No such file or directory" "$tmp/err" || no "unopenable output: no reason given: $(cat "$tmp/err")"

# An existing output is replaced only when the user agrees: --no, or no
# terminal to ask, keep it (status 1); --yes replaces it.
for answer in --no ""; do
    # shellcheck disable=SC2086
    "$q" --registry "$reg" --quiet $answer decode "$dvd/VIDEO_TS" --frames 2 --wav "$tmp/keep.y4m" >/dev/null 2>"$tmp/err" </dev/null
    [ $? -eq 1 ] || no "overwrite refused ($answer) status"
    [ "$(cat "$tmp/keep.y4m")" = "keep me" ] || no "overwrite refused ($answer) but the file changed"
    grep -q "keep.y4m already exists. Overwrite it?" "$tmp/err" || no "no overwrite question ($answer)"
done
"$q" --registry "$reg" --quiet --yes decode "$dvd/VIDEO_TS" --frames 2 --wav "$tmp/keep.y4m" >/dev/null 2>&1 || no "--yes overwrite"
[ "$(head -c 4 "$tmp/keep.y4m")" = RIFF ] || no "--yes did not overwrite"

# A reader that goes away is a stop: a message, status 130, and the other
# output closed complete.
sh -c '"$1" --registry "$2" --quiet decode "$3" --y4m - --wav "$4" 2>"$5"; echo $? > "$6"' _ \
    "$q" "$reg" "$dvd/VIDEO_TS" "$tmp/p.wav" "$tmp/err" "$tmp/status" | head -c 3000000 >/dev/null
[ "$(cat "$tmp/status")" -eq 130 ] || no "closed pipe status $(cat "$tmp/status")"
grep -q "went away" "$tmp/err" || no "closed pipe message: $(cat "$tmp/err")"
n=$(size "$tmp/p.wav")
[ "$n" -gt 44 ] && [ "$(le32 "$tmp/p.wav" 40)" -eq $((n - 44)) ] || no "WAV after a closed pipe: $n bytes, header $(le32 "$tmp/p.wav" 40)"
sh -c '"$1" --registry "$2" --quiet decode "$3" --wav - --y4m "$4" 2>/dev/null; echo $? > "$5"' _ \
    "$q" "$reg" "$dvd/VIDEO_TS" "$tmp/p.y4m" "$tmp/status" | head -c 100000 >/dev/null
[ "$(cat "$tmp/status")" -eq 130 ] || no "closed WAV pipe status $(cat "$tmp/status")"
[ $(( ($(size "$tmp/p.y4m") - header) % (6 + 720 * 576 * 3 / 2) )) -eq 0 ] || no "Y4M ends mid-frame after a closed pipe"

# Progress off a terminal: plain lines (the first step, or the end),
# or one JSON object a line for scripts; an unknown form is a usage error.
"$q" --registry "$reg" decode "$dvd/VIDEO_TS" --y4m /dev/null >/dev/null 2>"$tmp/lines" || no "decode with lines"
grep -q '^Decoding: frame 150, .* 100%$' "$tmp/lines" || { no "progress lines"; cat "$tmp/lines"; }
"$q" --registry "$reg" --progress json decode "$dvd/VIDEO_TS" --y4m /dev/null >/dev/null 2>"$tmp/json" || no "decode with json"
python3 - "$tmp/json" <<'PY' || no "progress json: $(cat "$tmp/json")"
import json, sys
events = [json.loads(l) for l in open(sys.argv[1]) if l.startswith("{")]
kinds = [e["event"] for e in events if e["task"] == "Decoding"]
assert kinds[0] == "begin" and kinds[-1] == "end" and "progress" in kinds, kinds
assert all(0 <= e["percent"] <= 100 for e in events)
PY
"$q" --registry "$reg" --progress fancy decode "$dvd/VIDEO_TS" --y4m /dev/null >/dev/null 2>&1
[ $? -eq 2 ] || no "--progress fancy is a usage error"

[ $fail -eq 0 ] && echo "decode CLI: all checks passed"
exit $fail

#!/bin/sh
# `qorva info` on the sample DVD: the VIDEO_TS folder, the ISO image made from
# it and its IFO file print the same titles; bad input ends with status 1 and
# a message, bad usage with status 2.
# Usage: info_cli_test.sh QORVA FIXTURE_DIR
set -u
q=$1
dvd=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
titles() { sed -n '/^Title set /,$p' "$1" | tail -n +2; }

for name in folder:$dvd/VIDEO_TS iso:$dvd/dvd.iso ifo:$dvd/VIDEO_TS/VTS_01_0.IFO; do
    "$q" --registry "$tmp/none.reg" info "${name#*:}" >"$tmp/${name%%:*}.txt" 2>"$tmp/err" || { echo "FAIL info ${name#*:}"; cat "$tmp/err"; fail=1; }
    titles "$tmp/${name%%:*}.txt" >"$tmp/${name%%:*}.titles"
done
grep -q '^Title 0: \[00\] Length:00:00:06 (main title: the longest title)$' "$tmp/folder.titles" || { echo "FAIL title text"; fail=1; }
grep -q 'English AC3 6ch (0x80)' "$tmp/folder.titles" || { echo "FAIL audio name"; fail=1; }
# The pictures, from the first sequence header.
grep -q '^Video: 720x576 MPEG-2, 4:3, 25 fps, progressive$' "$tmp/folder.txt" || { echo "FAIL video attributes"; fail=1; }
# A VOB file alone is scanned: the streams found, not a slot list.
"$q" --registry "$tmp/none.reg" info "$dvd/VIDEO_TS/VTS_01_1.VOB" >"$tmp/vob" 2>/dev/null || { echo "FAIL info of a VOB"; fail=1; }
grep -q '^  Audio streams: 2$' "$tmp/vob" && grep -q '^  Subtitle streams: 1$' "$tmp/vob" && ! grep -q 'Free channel' "$tmp/vob" ||
    { echo "FAIL streams of a scanned VOB"; cat "$tmp/vob"; fail=1; }
grep -q '^Video: 720x576 MPEG-2' "$tmp/vob" || { echo "FAIL video of a scanned VOB"; fail=1; }
"$q" --registry "$tmp/none.reg" info --json "$dvd/VIDEO_TS/VTS_01_1.VOB" >"$tmp/vob.json" 2>/dev/null
[ "$(grep -o '"track": ' "$tmp/vob.json" | wc -l)" = 2 ] && [ "$(grep -o '"name": "\[[0-9]*\] subtitle"' "$tmp/vob.json" | wc -l)" = 1 ] &&
    ! grep -q 'Free channel' "$tmp/vob.json" || { echo "FAIL streams of a scanned VOB in JSON"; cat "$tmp/vob.json"; fail=1; }
cmp -s "$tmp/folder.titles" "$tmp/iso.titles" || { echo "FAIL folder and ISO differ"; diff "$tmp/folder.titles" "$tmp/iso.titles"; fail=1; }
cmp -s "$tmp/folder.titles" "$tmp/ifo.titles" || { echo "FAIL folder and IFO differ"; diff "$tmp/folder.titles" "$tmp/ifo.titles"; fail=1; }

"$q" --registry "$tmp/none.reg" info "$dvd/dvd.iso" --vts 2 --json >"$tmp/j" || { echo "FAIL --json"; fail=1; }
grep -q '"vts": 2,' "$tmp/j" || { echo "FAIL --vts 2"; fail=1; }
python3 -c 'import json,sys; v=json.load(open(sys.argv[1]))["video"]; assert v["width"]==720 and v["height"]==576 and v["aspect"]=="4:3"' "$tmp/j" ||
    { echo "FAIL --json video"; fail=1; }

# --check on the undamaged image: the report, then a clean sector check; valid JSON.
"$q" --registry "$tmp/none.reg" info "$dvd/dvd.iso" --check >"$tmp/c" || { echo "FAIL --check status"; fail=1; }
head -n "$(wc -l <"$tmp/iso.txt")" "$tmp/c" | cmp -s - "$tmp/iso.txt" || { echo "FAIL --check changed the report"; fail=1; }
grep -q '^Sector check of title set 1: 694 sectors read$' "$tmp/c" || { echo "FAIL --check sectors"; cat "$tmp/c"; fail=1; }
grep -q '^No unreadable sectors\.$' "$tmp/c" || { echo "FAIL --check result"; fail=1; }
"$q" --registry "$tmp/none.reg" info "$dvd/dvd.iso" --check --json >"$tmp/cj" || { echo "FAIL --check --json"; fail=1; }
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d["check"]["sectors"]==694 and d["check"]["unreadable"]==[]' "$tmp/cj" ||
    { echo "FAIL --check --json content"; fail=1; }

# A broken IFO: status 1 and the parser's message on stderr.
head -c 3000 "$dvd/VIDEO_TS/VTS_01_0.IFO" >"$tmp/VTS_01_0.IFO"
"$q" --registry "$tmp/none.reg" info "$tmp/VTS_01_0.IFO" >/dev/null 2>"$tmp/err"
[ $? -eq 1 ] || { echo "FAIL broken IFO status"; fail=1; }
grep -q 'Unable to parse as an IFO-File' "$tmp/err" || { echo "FAIL broken IFO message"; cat "$tmp/err"; fail=1; }

# VOB files shorter than the IFO's cells (a truncated or a missing last VOB):
# --check reports the missing sectors with their playing time, status 3.
for cut in truncate remove; do
    rm -rf "$tmp/short"
    cp -r "$dvd/VIDEO_TS" "$tmp/short"
    if [ $cut = truncate ]; then truncate -s 100000 "$tmp/short/VTS_01_2.VOB"; else rm "$tmp/short/VTS_01_2.VOB"; fi
    "$q" --registry "$tmp/none.reg" info "$tmp/short" --check >"$tmp/c" 2>/dev/null
    [ $? -eq 3 ] || { echo "FAIL --check of a short title set ($cut): status"; fail=1; }
    grep -q 'missing range.*s of playing time' "$tmp/c" || { echo "FAIL --check of a short title set ($cut)"; cat "$tmp/c"; fail=1; }
    "$q" --registry "$tmp/none.reg" info "$tmp/short" --check --json >"$tmp/cj" 2>/dev/null
    python3 -c 'import json,sys; m=json.load(open(sys.argv[1]))["check"]["missing"]; assert m and m[0]["titles"][0]["seconds"] > 0' "$tmp/cj" ||
        { echo "FAIL --check --json of a short title set ($cut)"; fail=1; }
done

# Files that are no MPEG (or empty) fail the check with a message, status 1.
head -c 100000 "$q" >"$tmp/junk.iso"
: >"$tmp/empty.vob"
for f in junk.iso empty.vob; do
    "$q" --registry "$tmp/none.reg" info "$tmp/$f" --check >/dev/null 2>"$tmp/err"
    [ $? -eq 1 ] || { echo "FAIL --check of $f: status"; fail=1; }
    [ -s "$tmp/err" ] || { echo "FAIL --check of $f: no message"; fail=1; }
done

# A text file named .VOB: the reason at the default verbosity.
printf 'not a video\n%.0s' $(seq 400) >"$tmp/text.VOB"
"$q" --registry "$tmp/none.reg" info "$tmp/text.VOB" >/dev/null 2>"$tmp/err"
[ $? -eq 1 ] || { echo "FAIL info of a text file: status"; fail=1; }
grep -q "not an MPEG program stream or a DVD title" "$tmp/err" || { echo "FAIL info of a text file:"; cat "$tmp/err"; fail=1; }

for args in "" "--vts" "--vts 0 x" "--bogus x"; do
    # shellcheck disable=SC2086
    "$q" --registry "$tmp/none.reg" info $args >/dev/null 2>&1
    [ $? -eq 2 ] || { echo "FAIL usage error for '$args'"; fail=1; }
done
exit $fail

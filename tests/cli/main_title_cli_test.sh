#!/bin/sh
# The main title on the decoy discs (tests/fixtures/decoy_dvd.sh): without Pgc
# a run takes the 8 s film, not the shorter title before it nor a decoy, and
# a close choice is a warning; Pgc and --vts, given or stored, are kept.
# Usage: main_title_cli_test.sh QORVA DECOY_FIXTURE_DIR
set -u
q=$1
d=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
reg="$tmp/none.reg"
fail=0
no() { echo "FAIL $*"; fail=1; }
# frames ARGS...: the frames `qorva decode` hands out; its stderr in $tmp/err.
frames() { "$q" --registry "$reg" --quiet decode "$@" 2>"$tmp/err" | awk '/^Decoded/ { print $2 }'; }

# The film, decoded from its own title as the reference for the decoys' discs.
"$q" --registry "$reg" --quiet decode "$d/plain" --set Pgc=1 --y4m "$tmp/film.y4m" >/dev/null 2>&1 || no "film"
for disc in plain scrambled many overlong; do
    "$q" --registry "$reg" --quiet decode "$d/$disc" --y4m "$tmp/$disc.y4m" >"$tmp/out" 2>"$tmp/err" || no "$disc: decode"
    grep -q '^Decoded 200 frames' "$tmp/out" || no "$disc: $(head -1 "$tmp/out")"
    cmp -s "$tmp/film.y4m" "$tmp/$disc.y4m" || no "$disc: not the film's pictures"
    cp "$tmp/err" "$tmp/$disc.err"
done
[ -s "$tmp/plain.err" ] && no "plain: $(cat "$tmp/plain.err")"
grep -qxF 'qorva: warning: 3 titles of 0:00:08; chose title set 2 title 3 (its cells play in order); see `qorva info`; --vts N --set Pgc=M takes another' \
    "$tmp/scrambled.err" || no "scrambled warning: $(cat "$tmp/scrambled.err")"
grep -qF 'warning: 98 titles of 0:00:07 to 0:00:08; chose title set 2 title 57 (' "$tmp/many.err" || no "many warning"
grep -qF 'not the longer title set 1 title 1 (its playing time of 1:52:10 does not fit its 41 sectors)' \
    "$tmp/overlong.err" || no "overlong warning: $(cat "$tmp/overlong.err")"

# A title or title set the user chose is kept: given, or stored in the settings file.
[ "$(frames "$d/plain" --set Pgc=0)" = 25 ] || no "--set Pgc=0"
# A decoy asked for is what is decoded, without a word about the main title.
[ -n "$(frames "$d/scrambled" --set Pgc=1 --y4m "$tmp/decoy.y4m")" ] && [ ! -s "$tmp/err" ] || no "--set Pgc=1: $(cat "$tmp/err")"
cmp -s "$tmp/film.y4m" "$tmp/decoy.y4m" && no "--set Pgc=1 decoded the film"
[ "$(frames "$d/plain" --vts 1)" = 50 ] || no "--vts 1"
"$q" --registry "$tmp/pgc.reg" settings set Pgc 0 >/dev/null 2>&1 || no "settings set"
[ "$("$q" --registry "$tmp/pgc.reg" --quiet decode "$d/plain" 2>/dev/null | awk '/^Decoded/ { print $2 }')" = 25 ] ||
    no "a stored Pgc"

# The conversion takes it too, and says so with --verbose.
"$q" --registry "$reg" --verbose convert "$d/overlong" --vcd --estimate -o "$tmp/x.mpg" >"$tmp/out" 2>"$tmp/err" ||
    no "convert --estimate"
grep -q 'for 0:00:08 of VCD' "$tmp/out" || no "convert estimate: $(cat "$tmp/out")"
grep -qF 'chosen: Pgc 1: the main title (its cells play in order)' "$tmp/err" || no "convert --verbose choice"

"$q" --registry "$reg" info "$d/many" --json >"$tmp/j" || no "info --json"
grep -qF '"mainTitle": {"vts": 2, "title": 57, "why": "its cells play in order"' "$tmp/j" || no "info mainTitle"
[ "$(grep -c '"main": true' "$tmp/j")" -eq 1 ] || no "one main title in the JSON"
"$q" --registry "$reg" info "$d/plain" | grep -qxF 'Main title: title set 2 title 1, 0:00:08 (the longest title)' ||
    no "info main title line"
exit $fail

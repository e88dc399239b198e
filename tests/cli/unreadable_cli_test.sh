#!/bin/sh
# QORVA_UNREADABLE on the sample DVD: `info --check` lists exactly the named
# sectors (exit status 3), `qorva decode` passes them and reports them, the
# ISO image of the disc behaves the same, a random share decodes to the end,
# and a malformed value is a usage error.
# Usage: unreadable_cli_test.sh QORVA DVD_FIXTURE_DIR
set -u
q=$1
dvd=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
reg="$tmp/none.reg"
fail=0
no() { echo "FAIL $*"; fail=1; }

QORVA_UNREADABLE=300-319,400 "$q" --registry "$reg" --quiet info "$dvd/VIDEO_TS" --check >"$tmp/c" 2>"$tmp/err"
[ $? -eq 3 ] || { no "--check status"; cat "$tmp/err"; }
grep -q '^2 unreadable ranges: 21 sectors, 43008 bytes' "$tmp/c" || { no "--check summary"; cat "$tmp/c"; }
grep -q '^  sectors 300-319 (20 sectors, 40960 bytes)' "$tmp/c" || no "--check range 300-319"
grep -q '^  sectors 400-400 (1 sectors, 2048 bytes)' "$tmp/c" || no "--check range 400"

QORVA_UNREADABLE=300-319,400 "$q" --registry "$reg" --quiet decode "$dvd/VIDEO_TS" --y4m "$tmp/a.y4m" --wav "$tmp/a.wav" \
    >"$tmp/out" 2>"$tmp/err" || { no "damaged decode status"; cat "$tmp/err"; }
frames=$(awk '/^Decoded/ { print $2 }' "$tmp/out")
[ "${frames:-0}" -ge 130 ] || { no "damaged decode gave ${frames:-none} of 150 frames"; cat "$tmp/out"; }
grep -q '^2 skipped ranges: 21 sectors, 43008 bytes' "$tmp/out" || { no "decode report"; cat "$tmp/out"; }
grep -q '^  sectors 300-319 (20 sectors' "$tmp/out" || no "decode range 300-319"

# The ISO image of the same disc, read through its file system: the same
# sectors are unreadable, with the same report and the same pictures.
QORVA_UNREADABLE=300-319,400 "$q" --registry "$reg" --quiet info "$dvd/dvd.iso" --check >"$tmp/ci" 2>/dev/null
[ $? -eq 3 ] || no "--check status on the image"
[ "$(grep '^  sectors' "$tmp/c")" = "$(grep '^  sectors' "$tmp/ci")" ] || { no "--check ranges on the image"; cat "$tmp/ci"; }
QORVA_UNREADABLE=300-319,400 "$q" --registry "$reg" --quiet decode "$dvd/dvd.iso" --y4m "$tmp/i.y4m" --wav "$tmp/i.wav" >"$tmp/outi" 2>/dev/null ||
    no "damaged decode status on the image"
{ cmp -s "$tmp/a.y4m" "$tmp/i.y4m" && cmp -s "$tmp/a.wav" "$tmp/i.wav"; } || no "damaged decode of the image differs from the folder's"
grep -q '^2 skipped ranges: 21 sectors, 43008 bytes' "$tmp/outi" || { no "decode report on the image"; cat "$tmp/outi"; }

QORVA_UNREADABLE=random:5:7 "$q" --registry "$reg" --quiet decode "$dvd/VIDEO_TS" --y4m "$tmp/r.y4m" --wav "$tmp/r.wav" \
    >"$tmp/out" 2>"$tmp/err" || { no "random decode status"; cat "$tmp/err"; }
grep -q 'skipped range' "$tmp/out" || { no "random decode report"; cat "$tmp/out"; }

# Without the variable nothing is unreadable.
"$q" --registry "$reg" --quiet info "$dvd/VIDEO_TS" --check >"$tmp/c" 2>&1 || no "clean --check"
grep -q '^No unreadable sectors\.$' "$tmp/c" || no "clean --check result"

for bad in "12-3" "x" "random:200:1" "random:5" "1,,2"; do
    QORVA_UNREADABLE=$bad "$q" --registry "$reg" info "$dvd/VIDEO_TS" >/dev/null 2>"$tmp/err"
    [ $? -eq 2 ] || no "usage error for '$bad'"
    grep -q 'QORVA_UNREADABLE' "$tmp/err" || no "message for '$bad'"
done
exit $fail

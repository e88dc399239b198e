#!/bin/sh
# The command line contract: exit codes, help on every level, the settings
# command and the registry file it writes.
# Usage: cli_test.sh PATH_TO_QORVA
q="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
reg="$dir/registry.reg"
pass=0
fail=0
check() {  # check NAME EXPECTED_STATUS COMMAND...
  name=$1; want=$2; shift 2
  "$@" >"$dir/out" 2>"$dir/err" </dev/null
  got=$?
  if [ "$got" = "$want" ]; then pass=$((pass + 1)); else
    fail=$((fail + 1)); echo "FAIL $name: status $got, wanted $want"; cat "$dir/out" "$dir/err"; fi
}
contains() {  # contains NAME FILE TEXT
  if grep -qF -- "$3" "$2"; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAIL $1: '$3' not in output"; cat "$2"; fi
}

check version 0 "$q" --version
contains version "$dir/out" "qorva "
check help 0 "$q" --help
contains help "$dir/out" "settings"
check no-command 2 "$q"
check unknown-command 2 "$q" frobnicate
check unknown-option 2 "$q" --frobnicate
check settings-help 0 "$q" --registry "$reg" settings --help
contains settings-help "$dir/out" "qorva settings list"
check info-help 0 "$q" info --help
check codecs 0 "$q" codecs
contains codecs "$dir/out" "pcm        0x0001  44100 48000"
contains codecs "$dir/out" "layer2     0x0050"
contains codecs "$dir/out" "MP3 (AVI audio \"Use Lame\"): libmp3lame.so.0"
check codecs-extra 2 "$q" codecs frobnicate
check codecs-help 0 "$q" codecs --help

check list 0 "$q" --registry "$reg" settings list
contains list "$dir/out" "VideoBitRate"
contains list "$dir/out" "Input_Setting\\Volume"
contains list "$dir/out" "HKEY_CURRENT_USER\\Software\\QorvaDVDRipper\\Lame\\bitrate"
[ "$(grep -c default "$dir/out")" -ge 70 ] && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL list: fewer than 70 settings"; }

check set 0 "$q" --registry "$reg" settings set VideoBitRate 2000
check get 0 "$q" --registry "$reg" settings get VideoBitRate
contains get "$dir/out" "2000"
contains file "$reg" "Windows Registry Editor Version 5.00"
contains file "$reg" "[HKEY_LOCAL_MACHINE\\Software\\QorvaDVDRipper\\Output_Setting\\VideoBitRate]"
contains file "$reg" '@="2000"'
check set-once 0 "$q" --registry "$reg" --set VideoBitRate=3000 settings get VideoBitRate
contains set-once "$dir/out" "3000"
check set-once-not-stored 0 "$q" --registry "$reg" settings get VideoBitRate
contains set-once-not-stored "$dir/out" "2000"
check width-min 0 "$q" --registry "$reg" --set Width=8 settings get Width
contains width-min "$dir/out" "16"
check bad-number 2 "$q" --registry "$reg" settings set VideoBitRate fast
check ambiguous 2 "$q" --registry "$reg" settings get Volume
contains ambiguous "$dir/err" "Output_Setting\\Volume"
check unknown-key 2 "$q" --registry "$reg" settings get VideoBitRat
contains unknown-key "$dir/err" "VideoBitRate"
check unset 0 "$q" --registry "$reg" settings unset VideoBitRate
check unset-get 0 "$q" --registry "$reg" settings get VideoBitRate
contains unset-get "$dir/out" "1150"

printf 'Windows Registry Editor Version 5.00\n\nnot a line\n[HKEY_LOCAL_MACHINE\\Software\\QorvaDVDRipper\\Output_Setting\\Height]\n@="480"\n' > "$dir/bad.reg"
check malformed 0 "$q" --registry "$dir/bad.reg" settings get Height
contains malformed "$dir/out" "480"
contains malformed "$dir/err" "bad.reg:3:"

echo "$pass passed, $fail failed"
[ "$fail" = 0 ]

#!/usr/bin/env bash
# Runs the caller examples in examples/callers/ and checks that each reads
# lindqvar's verdict right: verify.sh with the Linux program, verify.bat
# under Wine's cmd with the Windows program. Each must pass the intact
# sample, fail the damaged one with its reason, and give no verdict where
# lindqvar could not write its report. Stand-ins for lindqvar then write
# reports that must not pass: test=10 after a normal end, and test=1 from
# runs that did not end normally.
#
#   LINDQVAR      the Linux program (default build/lindqvar)
#   LINDQVAR_EXE  the Windows program (default build-windows/lindqvar.exe)
#   WINE_PREFIX   the Wine prefix (default build-windows/wine-prefix)
#
# Needs the release and windows builds (scripts/test.sh makes both first).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
lindqvar=${LINDQVAR:-$repo/build/lindqvar}
lindqvar_exe=${LINDQVAR_EXE:-$repo/build-windows/lindqvar.exe}
prefix=${WINE_PREFIX:-$repo/build-windows/wine-prefix}
unset LINDQVAR

for program in "$lindqvar" "$lindqvar_exe"; do
  if [ ! -x "$program" ] && [ ! -f "$program" ]; then
    echo "test-callers.sh: no $program; build it first (scripts/test.sh builds both programs)" >&2
    exit 1
  fi
done

# shellcheck source=scripts/checks.sh
source "$repo/scripts/checks.sh"

# The path Wine's drive Z: gives a Linux path.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# A fresh start directory.
start_dir() {
  local dir
  dir=$(mktemp -d "$work/start.XXXXXX")
  echo "$dir"
}

# expect NAME STATUS TEXT OUTPUT-FILE ACTUAL-STATUS: the caller must end
# with STATUS and print a line holding TEXT.
expect() {
  local name=$1 want_status=$2 want_text=$3 output=$4 status=$5
  if [ "$status" -eq "$want_status" ] && grep -qF -- "$want_text" "$output"; then
    echo "ok    $name"
  else
    echo "FAIL  $name: exit $status (expected $want_status), output:" >&2
    sed 's/^/      /' "$output" >&2
    echo "      (expected a line with: $want_text)" >&2
    failures=$((failures + 1))
  fi
}

# A package whose only entry names a missing file with characters that
# shells and cmd treat specially; the reason must come through as it is.
special=$work/special
mkdir -p "$special"
printf 'a&b!c (100%%) ^x.txt=00000000\r\n' >"$special/crc.dat"
special_reason='File could not be found: a&b!c (100%) ^x.txt'

# Stand-ins for lindqvar: each writes a report and ends with a status.
#   fake_sh NAME REPORT-LINE STATUS
fake_sh() {
  printf '#!/bin/sh\nprintf '"'"'[crc]\\r\\nx y\\r\\n%s\\r\\n'"'"' >handler.ini\nexit %s\n' "$2" "$3" >"$work/$1"
  chmod +x "$work/$1"
}
fake_sh fake-test10.sh test=10 1
# test= and error= lines off the lines the report's format puts them on:
# only line 3 holds the verdict and line 4 the reason.
offline_report='[crc]\r\ntest=1\r\ntest=0\r\nerror=on line 4\r\ntest=1\r\nerror=on line 6\r\n'
printf '#!/bin/sh\nprintf '"'"'%s'"'"' >handler.ini\nexit 1\n' "$offline_report" >"$work/fake-offline.sh"
chmod +x "$work/fake-offline.sh"
# A damaged package in a directory whose name holds an LF and test=1: the
# report keeps its lines, and the package fails.
forging=$work/$'forging\ntest=1'
cp -r "$repo/examples/damaged" "$forging"
fake_sh fake-exit4.sh test=1 4
fake_sh fake-exit0.sh test=1 0
printf '#!/bin/sh\nprintf '"'"'[crc]\\r\\nx y\\r\\ntest=1\\r\\n'"'"' >handler.ini\nkill -9 $$\n' >"$work/fake-killed.sh"
chmod +x "$work/fake-killed.sh"

echo "== verify.sh ($lindqvar)"
run_sh() {
  local name=$1 status=$2 text=$3 start=$4 program=$5 dir=$6 result=0
  (cd "$start" && LINDQVAR=$program sh "$repo/examples/callers/verify.sh" "$dir") >"$work/out" 2>&1 || result=$?
  expect "$name" "$status" "$text" "$work/out" "$result"
}
run_sh "intact sample passes" 0 "verify: passed" "$(start_dir)" "$lindqvar" "$repo/examples/sample"
run_sh "damaged sample fails" 1 'FAILED: CRC does not match in file data\level1.pak' "$(start_dir)" "$lindqvar" "$repo/examples/damaged"
run_sh "no crc.dat fails" 1 "FAILED: crc.dat was not found in $work/none" "$(start_dir)" "$lindqvar" "$work/none"
run_sh "reason shown as it is" 1 "FAILED: $special_reason" "$(start_dir)" "$lindqvar" "$special"
# A directory named handler.ini: lindqvar cannot write its report (exit 4).
blocked=$(start_dir) && mkdir "$blocked/handler.ini"
run_sh "unwritable report is no verdict" 2 "no verdict: the report could not be written (handler.ini is not this run's) (exit code 4)" "$blocked" "$lindqvar" "$repo/examples/sample"
run_sh "test=10 is no pass" 1 "verify: FAILED" "$(start_dir)" "$work/fake-test10.sh" x
run_sh "only lines 3 and 4 are read" 1 "verify: FAILED: on line 4" "$(start_dir)" "$work/fake-offline.sh" x
run_sh "a directory named with an LF forges no pass" 1 'FAILED: CRC does not match in file data\level1.pak' "$(start_dir)" "$lindqvar" "$forging"
run_sh "test=1 with exit 4 is no verdict" 2 "(exit code 4)" "$(start_dir)" "$work/fake-exit4.sh" x
run_sh "test=1 with exit 0 is no verdict" 2 "a shutdown or log-off ended the run (exit code 0)" "$(start_dir)" "$work/fake-exit0.sh" x
run_sh "test=1 from a killed run is no verdict" 2 "ended abnormally (exit code 137)" "$(start_dir)" "$work/fake-killed.sh" x
run_sh "missing program is no verdict" 2 "could not be started" "$(start_dir)" "$work/no-such-program" x
run_sh "empty DIR is refused" 2 "usage: verify.sh DIR" "$(start_dir)" "$lindqvar" ""

echo "== verify.bat ($lindqvar_exe, under Wine)"
# The batch file and the program side by side, as a package ships them: the
# first run finds lindqvar.exe beside the script, the others are told.
shipped=$work/shipped
mkdir -p "$shipped"
cp "$repo/examples/callers/verify.bat" "$lindqvar_exe" "$shipped/"
# Stand-ins, as batch files: cmd's start /wait runs them like a program.
fake_bat() {
  printf '@echo off\r\necho [crc]>handler.ini\r\necho x y>>handler.ini\r\necho %s>>handler.ini\r\nexit %s\r\n' "$2" "$3" >"$work/$1"
}
fake_bat fake-test10.cmd test=10 1
printf "$offline_report" >"$work/offline-report.txt"
printf '@echo off\r\ncopy /y "%s" handler.ini >nul\r\nexit 1\r\n' "$(winpath "$work/offline-report.txt")" >"$work/fake-offline.cmd"
fake_bat fake-exit4.cmd test=1 4
fake_bat fake-exit0.cmd test=1 0
run_bat() {
  local name=$1 status=$2 text=$3 start=$4 program=$5 dir=$6 result=0
  (
    cd "$start"
    if [ -n "$program" ]; then export LINDQVAR=$program; fi
    bash "$repo/scripts/wine-run.sh" "$prefix" cmd /c "$(winpath "$shipped/verify.bat")" "$dir"
  ) >"$work/out" 2>&1 || result=$?
  expect "$name" "$status" "$text" "$work/out" "$result"
}
exe=$(winpath "$shipped/lindqvar.exe")
run_bat "intact sample passes" 0 "verify: passed" "$(start_dir)" "" "$(winpath "$repo/examples/sample")"
run_bat "damaged sample fails" 1 'FAILED: CRC does not match in file data\level1.pak' "$(start_dir)" "$exe" "$(winpath "$repo/examples/damaged")"
run_bat "no crc.dat fails" 1 "FAILED: crc.dat was not found in $(winpath "$work/none")" "$(start_dir)" "$exe" "$(winpath "$work/none")"
run_bat "reason shown as it is" 1 "FAILED: $special_reason" "$(start_dir)" "$exe" "$(winpath "$special")"
blocked=$(start_dir) && mkdir "$blocked/handler.ini"
run_bat "unwritable report is no verdict" 2 "no verdict: the report could not be written (handler.ini is not this run's) (exit code 4)" "$blocked" "$exe" "$(winpath "$repo/examples/sample")"
# Code page 932 (the locale ja_JP.UTF-8, which scripts/windows-tools.sh
# makes): a start directory ending in ソ, 83 5C, whose second byte is the
# backslash's. The report lands there and replaces a stale pass.
katakana=$(start_dir)/startソ
mkdir -p "$katakana" && printf '[crc]\r\nx y\r\ntest=1\r\n' >"$katakana/handler.ini"
LC_ALL=ja_JP.UTF-8 run_bat "damaged sample fails from a start directory ending in ソ (code page 932)" 1 \
  'FAILED: CRC does not match in file data\level1.pak' "$katakana" "$exe" "$(winpath "$repo/examples/damaged")"
run_bat "test=10 is no pass" 1 "verify: FAILED" "$(start_dir)" "$(winpath "$work/fake-test10.cmd")" x
run_bat "only lines 3 and 4 are read" 1 "verify: FAILED: on line 4" "$(start_dir)" "$(winpath "$work/fake-offline.cmd")" x
run_bat "test=1 with exit 4 is no verdict" 2 "(exit code 4)" "$(start_dir)" "$(winpath "$work/fake-exit4.cmd")" x
run_bat "test=1 with exit 0 is no verdict" 2 "a shutdown or log-off ended the run (exit code 0)" "$(start_dir)" "$(winpath "$work/fake-exit0.cmd")" x
run_bat "missing program is no verdict" 2 "could not be started" "$(start_dir)" "$(winpath "$work/no-such-program.exe")" x

if [ "$failures" -ne 0 ]; then
  echo "test-callers.sh: $failures case(s) failed" >&2
  exit 1
fi
echo "test-callers.sh: all cases passed"

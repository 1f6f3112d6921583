#!/usr/bin/env bash
# A manifest for Windows made on Linux: crcdat create --codepage 1252 of a
# tree whose names hold letters beyond ASCII, verified by lindqvar.exe
# under Wine (whose ANSI code page is 1252 in its default locale). The same
# tree listed without the option fails there, which is why the option is
# needed. Then --codepage 932 of names whose characters end in the byte of
# '\' (表 is 95 5C), verified under Wine in the locale ja_JP.UTF-8, whose
# ANSI code page is 932, from a start directory whose name ends so too.
# Takes the release and the Windows builds as the test command leaves them
# (scripts/windows-tools.sh makes the locale).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
crcdat=$repo/build/crcdat
lindqvar=$repo/build-windows/lindqvar.exe
prefix=$repo/build-windows/wine-prefix
# shellcheck source=scripts/checks.sh
source "$repo/scripts/checks.sh"

pkg=$work/pkg
mkdir -p "$pkg/Données"
printf 'résumé\n' >"$pkg/Données/résumé.txt"
printf 'plain\n' >"$pkg/plain.txt"

# The verdict lindqvar.exe leaves for the manifest `crcdat create` writes
# with the options given; $pkg is the package, $start the start directory
# and $locale Wine's locale.
start=$work
locale=${LC_ALL:-${LANG:-C.UTF-8}}
verdict() {
  rm -f "$pkg/crc.dat" "$start/handler.ini"
  "$crcdat" create --progress never "$@" "$pkg" >/dev/null 2>"$work/create.err" || { cat "$work/create.err" >&2; return 1; }
  lindqvar_verdict
}
lindqvar_verdict() {
  # Through cmd, which prints the exit code: a program that prints nothing
  # and ends at once would look to wine-run.sh like one that never started.
  local code
  code=$(cd "$start" && LC_ALL=$locale bash "$repo/scripts/wine-run.sh" "$prefix" cmd /v:on /c \
           "Z:${lindqvar//\//\\} Z:${pkg//\//\\} & echo exit=!ERRORLEVEL!" | tr -d '\r' | sed -n 's/^exit=//p')
  if [ "$code" != 1 ]; then
    echo "lindqvar.exe ended with $code, not 1" >&2
    return 1
  fi
  # Only the start directory's report counts: one written beside it
  # (as "ソhandler.ini" in its parent) leaves none there.
  [ -f "$start/handler.ini" ] || { echo "no handler.ini in $start" >&2; return 1; }
  tr -d '\r' <"$start/handler.ini" | LC_ALL=C sed -n 's/^\(test=.*\|error=.*\)$/\1/p' | paste -sd ' '
}

expect() {
  local got=$1 want=$2 what=$3
  if [ "$got" = "$want" ]; then
    echo "ok    $what: $got"
  else
    echo "FAIL  $what: $got (expected: $want)" >&2
    failures=$((failures + 1))
  fi
}

expect "$(verdict --codepage 1252)" "test=1" "created with --codepage 1252"
# Written as the file system's UTF-8, the name is "DonnÃ©es\rÃ©sumÃ©.txt"
# to lindqvar.exe, which finds no such file; its report holds the bytes.
expect "$(verdict)" "test=0 error=File could not be found: Données\\résumé.txt" "created without it"

# Code page 932: 表 is 95 5C, ソ 83 5C; the package and the start directory
# end in such a character, and so do a directory and a file of the package.
rm -f "$work/handler.ini"
pkg=$work/pkg表
start=$work/startソ
locale=ja_JP.UTF-8
mkdir -p "$pkg/ソ" "$start"
printf 'hyo\n' >"$pkg/ソ/表.txt"
printf 'a\n' >"$pkg/ア.txt"
expect "$(verdict --codepage 932)" "test=1" "created with --codepage 932, verified in code page 932"
# Damaged, with a stale pass in the start directory: the new report replaces it.
printf 'changed\n' >"$pkg/ソ/表.txt"
printf '[crc]\r\nx y\r\ntest=1\r\n' >"$start/handler.ini"
expect "$(lindqvar_verdict)" "test=0 error=CRC does not match in file $(printf 'ソ\\表.txt' | iconv -f UTF-8 -t CP932)" \
  "damaged, verified in code page 932"
[ -z "$(find "$work" -maxdepth 1 -name '*handler.ini')" ] || fail "a report outside the start directory"
[ "$failures" -eq 0 ] || { echo "test-codepage.sh: $failures failed" >&2; exit 1; }

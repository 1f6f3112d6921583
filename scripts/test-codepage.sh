#!/usr/bin/env bash
# A manifest for Windows made on Linux: crcdat create --codepage 1252 of a
# tree whose names hold letters beyond ASCII, verified by lindqvar.exe
# under Wine (whose ANSI code page is 1252 in its default locale). The same
# tree listed without the option fails there, which is why the option is
# needed. Takes the release and the Windows builds as the test command
# leaves them.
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
# with the options given.
verdict() {
  rm -f "$pkg/crc.dat" "$work/handler.ini"
  "$crcdat" create --progress never "$@" "$pkg" >/dev/null 2>"$work/create.err" || { cat "$work/create.err" >&2; return 1; }
  # Through cmd, which prints the exit code: a program that prints nothing
  # and ends at once would look to wine-run.sh like one that never started.
  local code
  code=$(cd "$work" && bash "$repo/scripts/wine-run.sh" "$prefix" cmd /v:on /c \
           "Z:${lindqvar//\//\\} Z:${pkg//\//\\} & echo exit=!ERRORLEVEL!" | tr -d '\r' | sed -n 's/^exit=//p')
  if [ "$code" != 1 ]; then
    echo "lindqvar.exe ended with $code, not 1" >&2
    return 1
  fi
  tr -d '\r' <"$work/handler.ini" | sed -n 's/^\(test=.*\|error=.*\)$/\1/p' | paste -sd ' '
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
[ "$failures" -eq 0 ] || { echo "test-codepage.sh: $failures failed" >&2; exit 1; }

#!/usr/bin/env bash
# Makes sure the tools of the Windows build are here: the mingw-w64 cross
# compiler (its -posix variant, which can build GoogleTest), Wine to run
# the tests, GoogleTest's sources, and the locales that make Wine's ANSI
# code page a double-byte one (932, 936) for the tests of those.
set -euo pipefail
cd "$(dirname "$0")/.."
bash packaging/ensure-packages.sh "the Windows build" g++-mingw-w64-x86-64 wine wine64 googletest
exec bash packaging/ensure-locales.sh "the Windows tests" ja_JP.UTF-8 zh_CN.UTF-8

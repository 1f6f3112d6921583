#!/usr/bin/env bash
# Makes sure the tools of the Windows build are here: the mingw-w64 cross
# compiler (its -posix variant, which can build GoogleTest), Wine to run
# the tests, and GoogleTest's sources.
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash packaging/ensure-packages.sh "the Windows build" g++-mingw-w64-x86-64 wine wine64 googletest

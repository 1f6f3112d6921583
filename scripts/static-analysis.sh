#!/usr/bin/env bash
# clang-tidy (checks in .clang-tidy) and cppcheck over the program's own
# sources, as the release build compiles them. Any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."

[ -f build/compile_commands.json ] || cmake --preset release >/dev/null
echo "== clang-tidy"
run-clang-tidy -quiet -p build -j "$(nproc 2>/dev/null || echo 2)" "$PWD/src/" >build/clang-tidy.log 2>&1 || {
  grep -E 'error:|warning:' -A3 build/clang-tidy.log || cat build/clang-tidy.log
  echo "clang-tidy found problems" >&2
  exit 1
}
echo "clang-tidy: clean"

echo "== cppcheck"
mapfile -t sources < <(git ls-files 'src/*.cpp' | grep -v Win32)
cppcheck --quiet --enable=warning,performance,portability --error-exitcode=1 --inline-suppr \
    --std=c++17 -I src -U_WIN32 "${sources[@]}"
echo "cppcheck: clean"

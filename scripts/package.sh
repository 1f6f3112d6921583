#!/usr/bin/env bash
# Builds the release packages into dist/:
#
#   dist/lindqvar_<version>_amd64.deb   lindqvar and crcdat with their manual
#                                       pages, for Debian and Ubuntu
#   dist/lindqvar-<version>-win64.zip   lindqvar.exe, crcdat.exe, README.md
#                                       and LICENSE
#
# usage: bash scripts/package.sh
#
# <version> is the CMake project's VERSION. Each package is built without
# tests in a build directory of its own, build-package/linux and
# build-package/windows (PACKAGE_BUILD_DIR moves both, DIST_DIR moves
# dist/, JOBS sets the parallel jobs, one per CPU by default). Installs
# the Debian packages it needs when they are missing (as root).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${PACKAGE_BUILD_DIR:-$repo/build-package}
dist=${DIST_DIR:-$repo/dist}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# dpkg-dev for dpkg-shlibdeps (the .deb's Depends), the mingw-w64 compiler
# and windres for the Windows build, CLI11 and nlohmann-json for crcdat.
bash "$repo/packaging/ensure-packages.sh" "packaging" \
  cmake g++ dpkg-dev g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libcli11-dev nlohmann-json3-dev

# package NAME CMAKE-ARGUMENTS...: configures and builds build/NAME and
# leaves its package in build/NAME/packages.
package() {
  local name=$1
  shift
  echo "== package: $name"
  cmake -S "$repo" -B "$build/$name" -DCMAKE_BUILD_TYPE=Release -DLINDQVAR_TESTS=OFF "$@" >/dev/null
  cmake --build "$build/$name" -j "$jobs"
  rm -rf "$build/$name/packages"
  (cd "$build/$name" && cpack -B "$build/$name/packages")
}
package linux
package windows --toolchain "$repo/cmake/mingw-w64-x86_64.cmake"

mkdir -p "$dist"
rm -f "$dist"/lindqvar_*.deb "$dist"/lindqvar-*.zip
cp "$build"/linux/packages/*.deb "$build"/windows/packages/*.zip "$dist/"
echo "== packages in $dist:"
ls -l "$dist"

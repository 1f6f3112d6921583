#!/usr/bin/env bash
# Checks lindqvar_add_manifest() (cmake/LindqvarManifest.cmake) as a
# project that packages with CPack uses it: installs the release build
# (build/) to a temporary prefix, configures examples/cpack against that
# copy (never the build tree, nor another install), packages it with cpack -G ZIP and -G TGZ,
# unpacks both and requires of each:
#   - crc.dat at the top, exactly the lines worked out here with Python's
#     zlib: every file but the excluded build.log, the one in docs/ named
#     with \, sorted, CR LF;
#   - crcdat check passes on it, and the installed lindqvar, started from
#     a directory of its own, exits 1 with test=1 in handler.ini (and
#     test=0 once a file in it is changed);
# and of variants of the example:
#   - SEPARATOR / and CRCDAT (a wrapper around the installed crcdat that
#     records how it was run) reach crcdat, and the package passes;
#   - CODEPAGE 1252 writes a name beyond ASCII in that code page;
#   - an empty EXCLUDE value among others takes no option's place;
#   - a project of LANGUAGES NONE (data only) finds the package;
#   - a staged file or directory named with = (which lindqvar could not
#     read back) makes cpack fail, with crcdat's reason and no archive;
#   - packages made of components, whose archives a crc.dat written before
#     packing would not reach, make cpack fail;
#   - a call after include(CPack), and a CPACK_PRE_BUILD_SCRIPTS set again
#     after the call, fail the configure run.
#
#   test-cpack.sh [PREFIX]
#
# Needs the release build (scripts/test.sh runs this after it). Given a
# PREFIX, uses what is installed there instead (scripts/test-package.sh
# gives the .debs unpacked together: the CMake package of liblindqvar-dev
# with the crcdat of the lindqvar package).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build
if [ $# -eq 0 ] && { [ ! -x "$build/crcdat" ] || [ ! -x "$build/lindqvar" ]; }; then
  echo "test-cpack.sh: no $build/crcdat or $build/lindqvar; run the release build first" >&2
  exit 1
fi
bash "$repo/packaging/ensure-packages.sh" "the CPack manifests" cmake gcc unzip tar gzip python3

# shellcheck source=scripts/checks.sh
source "$repo/scripts/checks.sh"
# indent FILE: a log under a failure.
indent() { sed 's/^/      /' "$1" >&2 || true; }

if [ $# -eq 0 ]; then
  echo "== cpack: install build/ to a temporary prefix"
  prefix=$work/prefix
  cmake --install "$build" --prefix "$prefix" >"$work/install.log"
else
  prefix=$(cd "$1" && pwd)
  echo "== cpack: the install at $prefix"
fi
crcdat=$prefix/bin/crcdat
lindqvar=$prefix/bin/lindqvar
package_dir=$(find "$prefix" -name lindqvarConfig.cmake -printf '%h\n' -quit)
for file in "$crcdat" "$lindqvar" "$package_dir/LindqvarManifest.cmake" "$package_dir/LindqvarManifestPreBuild.cmake"; do
  if [ ! -f "$file" ]; then
    echo "test-cpack.sh: the install holds no $file" >&2
    exit 1
  fi
done

# project NAME [SED-SCRIPT]: a copy of examples/cpack in $work/NAME,
# changed by the sed script.
project() {
  rm -rf "$work/$1"
  cp -r "$repo/examples/cpack" "$work/$1"
  if [ -n "${2:-}" ]; then
    sed -i -e "$2" "$work/$1/CMakeLists.txt"
  fi
}
# configure NAME: configures $work/NAME in $work/NAME-build against the
# prefix only (no package registry), into $work/NAME.log.
configure() {
  cmake -S "$work/$1" -B "$work/$1-build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
    >"$work/$1.log" 2>&1
}
# package NAME GENERATOR: builds and packs $work/NAME-build; its output
# goes to $work/NAME-GENERATOR.log.
package() {
  local log=$work/$1-$2.log
  cmake --build "$work/$1-build" >"$log" 2>&1 && (cd "$work/$1-build" && cpack -G "$2") >>"$log" 2>&1
}
# unpack ARCHIVE DIR: the archive's one top directory, unpacked into DIR.
unpack() {
  mkdir -p "$2"
  case $1 in
  *.zip) unzip -q "$1" -d "$2" ;;
  *.tar.gz) tar -xzf "$1" -C "$2" ;;
  esac
  find "$2" -mindepth 1 -maxdepth 1 -type d -print -quit
}

# expected_manifest DIR SEPARATOR FILE...: the manifest of those files
# (paths with /) as crcdat should write it, from Python's zlib.
expected_manifest() {
  python3 - "$@" <<'PY'
import sys, zlib
top, sep, names = sys.argv[1], sys.argv[2], sys.argv[3:]
lines = []
for name in names:
    with open(f'{top}/{name}', 'rb') as f:
        crc = zlib.crc32(f.read())
    lines.append(name.replace('/', sep).encode() + b'=%08X\r\n' % crc)
sys.stdout.buffer.write(b''.join(sorted(lines)))
PY
}

# verdict NAME DIR: lindqvar, started from a directory of its own, must
# exit 1 with test=1; crcdat check must pass.
verdict() {
  local name=$1 dir=$2 start status=0
  if "$crcdat" check "$dir" >"$work/check.log" 2>&1; then
    ok "$name: crcdat check passes"
  else
    fail "$name: crcdat check fails:"; indent "$work/check.log"
  fi
  start=$(mktemp -d "$work/start.XXXXXX")
  (cd "$start" && "$lindqvar" "$dir") || status=$?
  if [ "$status" -ne 1 ]; then
    fail "$name: lindqvar exits $status, expected 1"
  elif printf 'test=1\r\n' | cmp -s - <(tail -c 8 "$start/handler.ini" 2>/dev/null); then
    ok "$name: lindqvar writes test=1"
  else
    fail "$name: lindqvar's handler.ini does not end with test=1:"; { od -c "$start/handler.ini" || true; } | indent /dev/stdin
  fi
}

# The example as it is: ZIP and TGZ.
echo "== cpack: examples/cpack"
project example
if ! configure example; then
  fail "examples/cpack does not configure:"; indent "$work/example.log"
else
  found=$(sed -n 's/^lindqvar_DIR:PATH=//p' "$work/example-build/CMakeCache.txt")
  [[ $found == "$prefix"/* ]] || fail "find_package found lindqvar at '$found', not under $prefix"
  # The crcdat the scripts run is the installed one.
  if grep -qF "[==[$crcdat]==]" "$work/example-build/lindqvar-manifest/crcdat-1.cmake" 2>/dev/null; then
    ok "lindqvar::crcdat is the installed $crcdat"
  else
    fail "lindqvar_add_manifest does not run the installed crcdat:"
    indent "$work/example-build/lindqvar-manifest/crcdat-1.cmake" 2>/dev/null || true
  fi
  for generator in ZIP TGZ; do
    case $generator in ZIP) archive=hello-1.0-Linux.zip ;; TGZ) archive=hello-1.0-Linux.tar.gz ;; esac
    if ! package example "$generator"; then
      fail "cpack -G $generator fails:"; indent "$work/example-$generator.log"
      continue
    fi
    top=$(unpack "$work/example-build/$archive" "$work/unpacked-$generator") || true
    if [ -z "$top" ] || [ ! -f "$top/crc.dat" ]; then
      fail "$archive: no crc.dat at the top"
      continue
    fi
    [ -f "$top/build.log" ] || fail "$archive: build.log, excluded from crc.dat, is not in the package"
    expected_manifest "$top" '\' bin/hello docs/guide.txt readme.txt settings.cfg >"$work/expected" || true
    if cmp -s "$work/expected" "$top/crc.dat"; then
      ok "$archive: crc.dat lists the four files, docs\\guide.txt with \\, not build.log"
    else
      fail "$archive: crc.dat is not the expected manifest:"
      { diff -u --label expected --label crc.dat <(od -c "$work/expected") <(od -c "$top/crc.dat") || true; } | indent /dev/stdin
    fi
    verdict "$archive" "$top"
    # A changed file: the same verifier says so, from the same manifest.
    printf 'changed' >>"$top/docs/guide.txt"
    start=$(mktemp -d "$work/start.XXXXXX")
    (cd "$start" && "$lindqvar" "$top") || true
    if grep -q '^test=0' "$start/handler.ini" 2>/dev/null; then
      ok "$archive: a changed file gives test=0"
    else
      fail "$archive: a changed docs/guide.txt does not give test=0"
    fi
  done
fi

# SEPARATOR and CRCDAT reach crcdat.
echo "== cpack: SEPARATOR / and CRCDAT"
cat >"$work/crcdat-wrapper" <<SH
#!/bin/sh
printf '%s\n' "\$@" >"$work/wrapper-arguments"
exec "$crcdat" "\$@"
SH
chmod +x "$work/crcdat-wrapper"
project slash "s|^lindqvar_add_manifest(EXCLUDE \"\\*.log\"|& SEPARATOR / CRCDAT \"$work/crcdat-wrapper\"|"
grep -q 'SEPARATOR / CRCDAT' "$work/slash/CMakeLists.txt" || fail "the SEPARATOR variant was not made"
if configure slash && package slash TGZ; then
  top=$(unpack "$work/slash-build/hello-1.0-Linux.tar.gz" "$work/unpacked-slash") || true
  if [ ! -f "$work/wrapper-arguments" ] || ! grep -qx create "$work/wrapper-arguments"; then
    fail "CRCDAT: the given crcdat was not run"
  else
    ok "CRCDAT: the given crcdat made the manifest"
  fi
  expected_manifest "$top" / bin/hello docs/guide.txt readme.txt settings.cfg >"$work/expected" || true
  if cmp -s "$work/expected" "$top/crc.dat"; then
    ok "SEPARATOR /: crc.dat names docs/guide.txt with /"
  else
    fail "SEPARATOR /: crc.dat is not the expected manifest:"; indent "$top/crc.dat"
  fi
  verdict "SEPARATOR /" "$top"
else
  fail "the SEPARATOR / variant does not package:"; indent "$work/slash.log"; indent "$work/slash-TGZ.log"
fi

# CODEPAGE: a name beyond ASCII written in Windows-1252.
echo "== cpack: CODEPAGE 1252"
project codepage "s|^lindqvar_add_manifest(EXCLUDE \"\\*.log\"|& CODEPAGE 1252|"
printf 'caf\xc3\xa9\r\n' >"$work/codepage/café.txt"
echo 'install(FILES café.txt DESTINATION docs)' >>"$work/codepage/CMakeLists.txt"
if configure codepage && package codepage TGZ; then
  top=$(unpack "$work/codepage-build/hello-1.0-Linux.tar.gz" "$work/unpacked-codepage") || true
  crc=$(python3 -c 'import sys, zlib; print("%08X" % zlib.crc32(open(sys.argv[1], "rb").read()))' "$top/docs/café.txt") || true
  if grep -qaF "$(printf 'docs\\caf\xe9.txt=%s\r' "$crc")" "$top/crc.dat"; then
    ok "CODEPAGE 1252: café.txt is listed as caf\\xe9.txt"
    if "$crcdat" check --codepage 1252 "$top" >"$work/check.log" 2>&1; then
      ok "CODEPAGE 1252: crcdat check --codepage 1252 passes"
    else
      fail "CODEPAGE 1252: crcdat check --codepage 1252 fails:"; indent "$work/check.log"
    fi
  else
    fail "CODEPAGE 1252: café.txt is not listed in Windows-1252:"; { od -c "$top/crc.dat" || true; } | indent /dev/stdin
  fi
else
  fail "the CODEPAGE variant does not package:"; indent "$work/codepage.log"; indent "$work/codepage-TGZ.log"
fi

# An empty EXCLUDE value among others reaches crcdat as one: an empty
# glob, which leaves nothing out.
echo "== cpack: an empty EXCLUDE value"
project emptyglob 's|^lindqvar_add_manifest(EXCLUDE "\*.log"|lindqvar_add_manifest(EXCLUDE "" "*.log"|'
grep -qF 'EXCLUDE "" "*.log"' "$work/emptyglob/CMakeLists.txt" || fail "the empty EXCLUDE variant was not made"
if configure emptyglob && package emptyglob TGZ; then
  top=$(unpack "$work/emptyglob-build/hello-1.0-Linux.tar.gz" "$work/unpacked-emptyglob") || true
  expected_manifest "$top" '\' bin/hello docs/guide.txt readme.txt settings.cfg >"$work/expected" || true
  if cmp -s "$work/expected" "$top/crc.dat"; then
    ok "EXCLUDE \"\" \"*.log\": crc.dat lists the four files, not build.log"
  else
    fail "EXCLUDE \"\" \"*.log\": crc.dat is not the expected manifest:"; indent "$top/crc.dat" 2>/dev/null || true
  fi
else
  fail "the empty EXCLUDE variant does not package:"; indent "$work/emptyglob.log"; indent "$work/emptyglob-TGZ.log"
fi

# A package of data only, whose project enables no language: the CMake
# package is found all the same.
echo "== cpack: a project of LANGUAGES NONE"
rm -rf "$work/data"
mkdir -p "$work/data"
cp "$repo/examples/cpack/readme.txt" "$repo/examples/cpack/settings.cfg" "$work/data/"
cat >"$work/data/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.19)
project(data VERSION 1.0 LANGUAGES NONE)
find_package(lindqvar 1 REQUIRED COMPONENTS crcdat)
install(FILES readme.txt settings.cfg DESTINATION .)
lindqvar_add_manifest(GENERATORS TGZ)
set(CPACK_PACKAGE_NAME data)
include(CPack)
CMAKE
if configure data && package data TGZ; then
  archive=$(compgen -G "$work/data-build/data-1.0-*.tar.gz" | head -n 1) || true
  top=$(unpack "$archive" "$work/unpacked-data") || true
  expected_manifest "$top" '\' readme.txt settings.cfg >"$work/expected" || true
  if cmp -s "$work/expected" "$top/crc.dat"; then
    ok "LANGUAGES NONE: find_package finds lindqvar, and crc.dat lists the two files"
    verdict "LANGUAGES NONE" "$top"
  else
    fail "LANGUAGES NONE: crc.dat is not the expected manifest:"; indent "$top/crc.dat" 2>/dev/null || true
  fi
else
  fail "a project of LANGUAGES NONE does not package:"; indent "$work/data.log"; indent "$work/data-TGZ.log" 2>/dev/null || true
fi

# refused NAME WHAT: cpack of $work/NAME must fail, say why, and leave no
# archive.
refused() {
  local name=$1 what=$2 generator
  if ! configure "$name"; then
    fail "$what: the configure run fails:"; indent "$work/$name.log"
    return
  fi
  for generator in ZIP TGZ; do
    if package "$name" "$generator"; then
      fail "$what: cpack -G $generator succeeds"
    elif compgen -G "$work/$name-build/hello-1.0-Linux*.zip" >/dev/null ||
         compgen -G "$work/$name-build/hello-1.0-Linux*.tar.gz" >/dev/null; then
      fail "$what: cpack -G $generator fails but leaves an archive"
    elif ! grep -q "^CMake Error" "$work/$name-$generator.log" || ! grep -q "lindqvar: " "$work/$name-$generator.log"; then
      fail "$what: cpack -G $generator fails without lindqvar's reason:"; indent "$work/$name-$generator.log"
    elif [ -n "${3:-}" ] && ! grep -qF -- "$3" "$work/$name-$generator.log"; then
      fail "$what: cpack -G $generator does not name '$3':"; indent "$work/$name-$generator.log"
    else
      ok "$what: cpack -G $generator fails, no archive"
    fi
  done
}

echo "== cpack: what makes cpack fail"
project equals
echo 'install(FILES readme.txt DESTINATION docs RENAME "a=b.txt")' >>"$work/equals/CMakeLists.txt"
refused equals "a staged file named a=b.txt" 'a=b.txt'
# (A name with \ cannot be tried here: CPack itself cannot pack one on
# Linux, whatever the pre-build scripts do.)
project directory
echo 'install(FILES readme.txt DESTINATION "lang=en")' >>"$work/directory/CMakeLists.txt"
refused directory "a staged directory named lang=en" 'lang=en'
project components 's|^include(CPack)|set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)\n&|'
sed -i 's|DESTINATION docs)|DESTINATION docs COMPONENT docs)|' "$work/components/CMakeLists.txt"
refused components "packages made of components" "made of components"

# configure_fails NAME WHAT TEXT: the configure run of $work/NAME must fail
# and say TEXT.
configure_fails() {
  if configure "$1"; then
    fail "$2: the configure run succeeds"
  elif grep -qF -- "$3" "$work/$1.log"; then
    ok "$2: the configure run fails"
  else
    fail "$2: the configure run fails without saying '$3':"; indent "$work/$1.log"
  fi
}
project late '/^lindqvar_add_manifest(/d; s|^include(CPack)|&\nlindqvar_add_manifest()|'
configure_fails late "a call after include(CPack)" "must be called before include(CPack)"
project reset 's|^include(CPack)|set(CPACK_PRE_BUILD_SCRIPTS "")\n&|'
configure_fails reset "CPACK_PRE_BUILD_SCRIPTS set again after the call" "does not run"

if [ "$failures" -ne 0 ]; then
  echo "test-cpack.sh: $failures check(s) failed" >&2
  exit 1
fi
echo "test-cpack.sh: all checks passed"

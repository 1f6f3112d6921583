#!/usr/bin/env bash
# Compares the ABI of the built liblindqvar.so with the one stored for its
# soname in abi/ (abi/liblindqvar.so.1.abi), with libabigail's abidiff,
# and fails on a change that breaks programs built against the stored one:
# a function or a variable gone, a changed parameter or return type, a
# changed type of the header (a struct member moved, removed or changed,
# an enumerator changed). New functions pass. A member added at the end of
# lq_entry or lq_progress breaks no caller (they begin with struct_size),
# but it is a change of type like any other here: read the report and
# store the new baseline. (A type suppression of libabigail 2.2 for
# members added at the end also hid changed and inserted members, so there
# is none.)
#
# usage: bash scripts/check-abi.sh [--update] [BUILD_DIR]
#
#   BUILD_DIR  a build tree of the library, build/ by default
#   --update   store the built library's ABI as the new baseline instead;
#              deliberately, for a release or a new soname:
#                  bash scripts/check-abi.sh --update && git add abi/
#
# The types come from the library's debug information (cmake/AbiCheck.cmake
# compiles it with -g; the packages strip it). Installs abigail-tools when
# it is missing (as root).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
update=no
if [ "${1:-}" = --update ]; then
  update=yes
  shift
fi
build=${1:-$repo/build}
abi_dir=$repo/abi

bash "$repo/packaging/ensure-packages.sh" "the ABI check" abigail-tools binutils

# The library itself, not a link to it.
library=$(find "$build/src/capi" -maxdepth 1 -type f -name 'liblindqvar.so.*' | sort | tail -n 1)
if [ -z "$library" ]; then
  echo "check-abi.sh: no liblindqvar.so.* in $build/src/capi; build the target lindqvar_shared first" >&2
  exit 1
fi
soname=$(objdump -p "$library" | awk '$1 == "SONAME" { print $2 }')
if [ -z "$soname" ]; then
  echo "check-abi.sh: $library has no soname" >&2
  exit 1
fi
if ! readelf -S "$library" | grep -q '\.debug_info'; then
  echo "check-abi.sh: $library has no debug information, so its types cannot be compared" >&2
  exit 1
fi
baseline=$abi_dir/$soname.abi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The ABI of the lq_ functions and the types of include/: nothing of the
# engine's C++ inside, no paths of this machine. The translation unit's
# path is made relative to the repository, so the file is the same
# wherever it is made.
abidw --headers-dir "$repo/include" --drop-private-types --exported-interfaces-only \
  --no-show-locs --no-comp-dir-path --no-corpus-path "$library" >"$work/built.abi"
sed -i "s|path='$repo/|path='|" "$work/built.abi"

if [ "$update" = yes ]; then
  mkdir -p "$abi_dir"
  cp "$work/built.abi" "$baseline"
  echo "check-abi.sh: stored the ABI of $soname in ${baseline#"$repo"/}"
  exit 0
fi

if [ ! -f "$baseline" ]; then
  echo "check-abi.sh: no stored ABI for $soname (${baseline#"$repo"/})." >&2
  echo "check-abi.sh: a new soname needs its baseline: bash scripts/check-abi.sh --update" >&2
  exit 1
fi

# abidiff's status is a bit mask: 1 an error, 2 a usage error, 4 an ABI
# change, 8 an incompatible one. Added functions and variables are left
# out of the report, so that only changes to what was there count.
status=0
abidiff --no-added-syms "$baseline" "$work/built.abi" >"$work/report" 2>&1 || status=$?
if [ "$status" -eq 0 ]; then
  echo "ok    ABI of $soname: compatible with ${baseline#"$repo"/}"
  exit 0
fi
sed 's/^/      /' "$work/report" >&2
if [ $((status & 3)) -ne 0 ]; then
  echo "check-abi.sh: abidiff failed (status $status)" >&2
elif [ $((status & 8)) -ne 0 ]; then
  echo "FAIL  ABI of $soname: incompatible with ${baseline#"$repo"/} (above)" >&2
else
  echo "FAIL  ABI of $soname: changed from ${baseline#"$repo"/} (above)" >&2
fi
echo "check-abi.sh: if the change is meant: one that breaks callers needs a new soname" \
     "(src/capi/CMakeLists.txt) and then a new baseline (bash scripts/check-abi.sh --update);" \
     "a compatible one, such as a member added at the end of lq_entry, only the new baseline" >&2
exit 1

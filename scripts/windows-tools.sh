#!/usr/bin/env bash
# Makes sure the tools of the Windows build are here: the mingw-w64 cross
# compiler (its -posix variant, which can build GoogleTest), Wine to run
# the tests, and GoogleTest's sources. Installs what is missing with
# apt-get when it can, and otherwise says what to install.
set -euo pipefail

missing=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || missing+=(g++-mingw-w64-x86-64)
if ! command -v wine64 >/dev/null 2>&1 && [ ! -x /usr/lib/wine/wine64 ]; then
  missing+=(wine wine64)
fi
[ -f /usr/src/googletest/CMakeLists.txt ] || missing+=(googletest)
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

cannot() {
  echo "error: the Windows build needs the Debian packages: ${missing[*]}" >&2
  echo "error: $1; install them (apt-get install ${missing[*]}) and run again" >&2
  exit 1
}
if [ "$(id -u)" -ne 0 ]; then
  cannot "installing them needs root"
fi
if ! command -v apt-get >/dev/null 2>&1; then
  cannot "there is no apt-get here"
fi

echo "Installing the Windows build's tools: ${missing[*]}"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
export DEBIAN_FRONTEND=noninteractive
install() { apt-get install -y -q --no-install-recommends "${missing[@]}" >>"$log" 2>&1; }
# The package lists may be missing or stale on a fresh machine.
if ! install && ! { apt-get update -q >>"$log" 2>&1 && install; }; then
  tail -n 20 "$log" >&2
  cannot "apt-get could not install them"
fi

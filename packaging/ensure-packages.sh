#!/usr/bin/env bash
# Makes sure the Debian packages named on the command line are installed:
#   ensure-packages.sh WHAT-FOR PACKAGE...
# Installs the missing ones with apt-get when it can (as root), updating
# the package lists only when the install fails, and otherwise says what to
# install and fails.
set -euo pipefail

what=$1
shift
missing=()
for package in "$@"; do
  if [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" != installed ]; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

cannot() {
  echo "error: $what needs the Debian packages: ${missing[*]}" >&2
  echo "error: $1; install them (apt-get install ${missing[*]}) and run again" >&2
  exit 1
}
if [ "$(id -u)" -ne 0 ]; then
  cannot "installing them needs root"
fi
if ! command -v apt-get >/dev/null 2>&1; then
  cannot "there is no apt-get here"
fi

echo "Installing for $what: ${missing[*]}"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
export DEBIAN_FRONTEND=noninteractive
install() { apt-get install -y -q --no-install-recommends "${missing[@]}" >>"$log" 2>&1; }
# The package lists may be missing or stale on a fresh machine.
if ! install && ! { apt-get update -q >>"$log" 2>&1 && install; }; then
  tail -n 20 "$log" >&2
  cannot "apt-get could not install them"
fi

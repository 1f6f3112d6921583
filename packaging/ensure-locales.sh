#!/usr/bin/env bash
# Makes sure the glibc locales named on the command line exist, generating
# the missing ones from Debian's `locales` package (as root):
#   ensure-locales.sh WHAT-FOR LOCALE...     e.g. ja_JP.UTF-8
# Wine takes a process's ANSI code page from its locale, so the Windows
# tests of the double-byte code pages need ja_JP.UTF-8 (932) and
# zh_CN.UTF-8 (936).
set -euo pipefail
cd "$(dirname "$0")/.."

what=$1
shift
have() { locale -a 2>/dev/null | grep -qix "$(printf '%s' "$1" | sed 's/\.UTF-8$/.utf8/I')"; }
missing=()
for name in "$@"; do
  have "$name" || missing+=("$name")
done
[ ${#missing[@]} -eq 0 ] && exit 0

bash packaging/ensure-packages.sh "$what" locales
if [ "$(id -u)" -ne 0 ]; then
  echo "error: $what needs the locales ${missing[*]}; generating them needs root (locale-gen)" >&2
  exit 1
fi
for name in "${missing[@]}"; do
  # "# ja_JP.UTF-8 UTF-8" in /etc/locale.gen, commented out by default.
  if grep -qE "^[# ]*${name//./\\.} " /etc/locale.gen; then
    sed -i -E "s/^[# ]*(${name//./\\.} )/\1/" /etc/locale.gen
  else
    echo "$name ${name##*.}" >>/etc/locale.gen
  fi
done
locale-gen >/dev/null
for name in "${missing[@]}"; do
  have "$name" || { echo "error: $what needs the locale $name, which locale-gen did not make" >&2; exit 1; }
done

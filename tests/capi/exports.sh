#!/usr/bin/env bash
# Lists what the built library exports and fails on any name without the
# lq_ prefix, or when lq_run_verify is not among them (so that an empty
# list cannot pass). ELF: the dynamic symbols it defines; PE: its export
# table.
#   exports.sh LIBRARY NM OBJDUMP
set -euo pipefail
library=$1 nm=$2 objdump=$3
if [ "$(head -c 2 "$library")" = MZ ]; then
  # The rows of the export table: "[ordinal] name".
  names=$("$objdump" -p "$library" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
          sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p')
else
  # Defined dynamic symbols, without their version; the version node
  # itself is an absolute symbol named after it.
  names=$("$nm" -D --defined-only "$library" | awk '$2 != "A" { sub(/@.*/, "", $3); print $3 }')
fi
echo "$names"
others=$(grep -v '^lq_' <<<"$names" || true)
if [ -n "$others" ]; then
  echo "exported besides the lq_ interface:" >&2
  echo "$others" >&2
  exit 1
fi
grep -qx lq_run_verify <<<"$names" || { echo "lq_run_verify is not exported" >&2; exit 1; }

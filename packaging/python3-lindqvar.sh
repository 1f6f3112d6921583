#!/usr/bin/env bash
# Makes the Debian package python3-lindqvar, architecture all, from the
# wheel of bindings/python:
#
#   python3-lindqvar.sh BUILD-DIR OUT-DIR [WHEEL]
#
# BUILD-DIR is a configured release build (the copyright file, the
# changelog and the maintainer of the other packages come from it); WHEEL
# is built from bindings/python when not given. The package holds the
# module in /usr/lib/python3/dist-packages with its dist-info, and depends
# on python3 and on liblindqvar1 of the same version, whose
# liblindqvar.so.1 the module loads. Prints the package's path.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
out=$2
wheel=${3:-}
python=/usr/bin/python3

version=$(sed -n 's/^project(lindqvar VERSION \([0-9.]*\)[ )].*/\1/p' "$repo/CMakeLists.txt")
maintainer=$(sed -n 's/^LINDQVAR_PACKAGE_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")
for file in "$build/packaging/copyright" "$build/packaging/changelog.gz"; do
  [ -f "$file" ] || { echo "python3-lindqvar.sh: no $file; build $build first" >&2; exit 1; }
done
[ -n "$maintainer" ] || { echo "python3-lindqvar.sh: no maintainer in $build/CMakeCache.txt" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ -z "$wheel" ]; then
  cp -rL "$repo/bindings/python" "$scratch/source"
  rm -rf "$scratch/source/tests"
  (cd "$scratch/source" && "$python" -m build --no-isolation --wheel --outdir "$scratch/wheel" . >"$scratch/build.log" 2>&1) ||
    { cat "$scratch/build.log" >&2; exit 1; }
  wheel=$scratch/wheel/lindqvar-$version-py3-none-any.whl
fi

root=$scratch/root
site=$root/usr/lib/python3/dist-packages
mkdir -p "$site" "$root/DEBIAN" "$root/usr/share/doc/python3-lindqvar"
"$python" -m zipfile -e "$wheel" "$site"
# Debian keeps METADATA and top_level.txt of a module's dist-info: RECORD
# lists paths and hashes of a pip install, and the licence is in
# copyright.
dist_info=$site/lindqvar-$version.dist-info
rm -f "$dist_info/RECORD" "$dist_info/LICENSE" "$dist_info/WHEEL"
printf 'debian\n' >"$dist_info/INSTALLER"
install -m 0644 "$build/packaging/copyright" "$build/packaging/changelog.gz" "$root/usr/share/doc/python3-lindqvar/"
find "$root" -type d -exec chmod 0755 {} +
find "$root/usr" -type f -exec chmod 0644 {} +

size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
cat >"$root/DEBIAN/control" <<EOF
Package: python3-lindqvar
Source: lindqvar
Version: $version
Architecture: all
Maintainer: $maintainer
Installed-Size: $size
Depends: python3:any, liblindqvar1 (>= $version)
Section: python
Priority: optional
Description: Python module verifying files against a crc.dat manifest
 The lindqvar module checks a directory against its crc.dat manifest inside
 a Python program and gives the verdict the lindqvar verifier would write:
 pass, or the first failure with its reason. It can judge every entry,
 report the progress, and be cancelled from any thread or with Ctrl-C.
 .
 It calls the shared library liblindqvar through ctypes.
EOF
# Byte-compiled on install and cleaned on removal, as dh_python3 does, so
# that no __pycache__ dpkg does not know of is left behind.
cat >"$root/DEBIAN/postinst" <<'EOF'
#!/bin/sh
set -e
if [ "$1" = configure ] && command -v py3compile >/dev/null 2>&1; then
	py3compile -p python3-lindqvar
fi
EOF
cat >"$root/DEBIAN/prerm" <<'EOF'
#!/bin/sh
set -e
if command -v py3clean >/dev/null 2>&1; then
	py3clean -p python3-lindqvar
else
	rm -rf /usr/lib/python3/dist-packages/lindqvar/__pycache__
fi
EOF
chmod 0755 "$root/DEBIAN/postinst" "$root/DEBIAN/prerm"
(cd "$root" && find usr -type f -printf '%P\n' | sort | sed 's|^|usr/|' | xargs md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
mkdir -p "$out"
deb=$out/python3-lindqvar_${version}_all.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"

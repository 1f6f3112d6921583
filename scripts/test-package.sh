#!/usr/bin/env bash
# Builds the packages (scripts/package.sh) and checks what would ship:
#   - lintian finds no errors in the .deb; its control fields and file
#     list are what they should be;
#   - the programs unpacked from the .deb (never installed) verify the
#     intact and the damaged sample, and crcdat reports the project version;
#   - the man pages in it are compressed reproducibly and render cleanly;
#   - the .zip holds lindqvar.exe, crcdat.exe, README.md and LICENSE, and
#     each .exe carries one manifest (asInvoker) and a version resource
#     with the project version, read back from the file with pefile.
# Installs lintian, python3-pefile and unzip when they are missing (as
# root). Takes package.sh's PACKAGE_BUILD_DIR, DIST_DIR and JOBS.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
dist=${DIST_DIR:-$repo/dist}
build=${PACKAGE_BUILD_DIR:-$repo/build-package}

bash "$repo/scripts/package.sh"
bash "$repo/packaging/ensure-packages.sh" "the package tests" lintian python3-pefile unzip groff-base gzip

# Debian's python3, where python3-pefile is, whatever python3 is on PATH.
python=/usr/bin/python3

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/linux/CMakeCache.txt")
if [ -z "$version" ]; then
  echo "test-package.sh: no project version in $build/linux/CMakeCache.txt" >&2
  exit 1
fi
deb=$dist/lindqvar_${version}_amd64.deb
zip=$dist/lindqvar-${version}-win64.zip
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL  $*" >&2
  failures=$((failures + 1))
}
ok() { echo "ok    $*"; }

for file in "$deb" "$zip"; do
  if [ ! -f "$file" ]; then
    echo "test-package.sh: package.sh made no $file (version $version)" >&2
    ls -l "$dist" >&2
    exit 1
  fi
done

echo "== $deb"
if lintian --fail-on error --display-info "$deb" >"$work/lintian" 2>&1; then
  ok "lintian: no errors ($(grep -c '^W:' "$work/lintian" || true) warnings)"
else
  fail "lintian reports errors"
fi
grep -E '^[EWI]:' "$work/lintian" | sed 's/^/      /' || true

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = lindqvar ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the project's is $version"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
[ "$(field Priority)" = optional ] || fail "Priority is '$(field Priority)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
# dpkg-shlibdeps ran: the C++ programs depend on libc6 and libstdc++6.
case $(field Depends) in
  *libc6*libstdc++6*) ok "control fields; Depends: $(field Depends)" ;;
  *) fail "Depends does not come from dpkg-shlibdeps: '$(field Depends)'" ;;
esac

# The file list, exactly.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort >"$work/files"
sort >"$work/expected" <<'LIST'
usr/bin/crcdat
usr/bin/lindqvar
usr/share/doc/lindqvar/LICENSE
usr/share/doc/lindqvar/README.md
usr/share/doc/lindqvar/changelog.gz
usr/share/doc/lindqvar/copyright
usr/share/man/man1/crcdat.1.gz
usr/share/man/man1/lindqvar.1.gz
LIST
if diff -u "$work/expected" "$work/files" >"$work/diff"; then
  ok "file list"
else
  fail "file list differs from the expected one:"
  sed 's/^/      /' "$work/diff" >&2
fi

root=$work/deb
dpkg-deb -x "$deb" "$root"

# The verifier from the package, from a start directory of its own.
run_sample() {
  local sample=$1 want=$2 start status=0
  start=$(mktemp -d "$work/start.XXXXXX")
  (cd "$start" && "$root/usr/bin/lindqvar" "$repo/examples/$sample") || status=$?
  if [ "$status" -ne 1 ]; then
    fail "lindqvar on examples/$sample: exit code $status, expected 1"
    return
  fi
  local report
  report=$(od -An -c "$start/handler.ini" | tr -s ' ')
  if printf '%s' "$want" | cmp -s - <(tail -c "${#want}" "$start/handler.ini"); then
    ok "lindqvar from the .deb on examples/$sample: exit 1, report ends with $(printf '%q' "$want")"
  else
    fail "lindqvar on examples/$sample: the report does not end with $(printf '%q' "$want"):$report"
  fi
}
run_sample sample $'test=1\r\n'
run_sample damaged $'test=0\r\nerror=CRC does not match in file data\\level1.pak\r\n'

# crcdat from the package reports the project's version.
if crcdat_version=$("$root/usr/bin/crcdat" --version) && [ "$crcdat_version" = "crcdat $version" ]; then
  ok "crcdat --version: $crcdat_version"
else
  fail "crcdat --version printed '${crcdat_version:-}', expected 'crcdat $version'"
fi

# Manual pages: gzip -n (no name, no time: the same bytes every build),
# and groff has nothing to warn about.
for page in lindqvar crcdat; do
  gz=$root/usr/share/man/man1/$page.1.gz
  # Byte 3 holds the flags (8: a file name follows), bytes 4-7 the time.
  header=$(od -An -tu1 -j3 -N5 "$gz" | tr -s ' ')
  if [ "$header" != " 0 0 0 0 0" ]; then
    fail "$page.1.gz has a name or a time in its gzip header:$header"
  elif ! zcat "$gz" | cmp -s - "$repo/doc/$page.1"; then
    fail "$page.1.gz is not doc/$page.1"
  elif warnings=$(zcat "$gz" | groff -ww -man -z 2>&1) && [ -z "$warnings" ]; then
    ok "man page $page.1.gz"
  else
    fail "groff warns about $page.1: $warnings"
  fi
done
if [ "$(head -n 1 "$root/usr/share/doc/lindqvar/copyright")" != "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
   ! grep -q '^License: Expat$' "$root/usr/share/doc/lindqvar/copyright"; then
  fail "copyright is not in Debian's machine-readable format"
fi

echo "== $zip"
unzip -Z1 "$zip" | grep -v '/$' | sort >"$work/zip-files"
top=lindqvar-$version-win64
printf '%s\n' "$top/LICENSE" "$top/README.md" "$top/crcdat.exe" "$top/lindqvar.exe" | sort >"$work/zip-expected"
if diff -u "$work/zip-expected" "$work/zip-files" >"$work/diff"; then
  ok "zip file list"
else
  fail "zip file list differs from the expected one:"
  sed 's/^/      /' "$work/diff" >&2
fi
unzip -q "$zip" -d "$work/zip"
cmp -s "$work/zip/$top/LICENSE" "$repo/LICENSE" || fail "LICENSE in the zip is not the project's"
cmp -s "$work/zip/$top/README.md" "$repo/README.md" || fail "README.md in the zip is not the project's"

# The resources of each program, read back from the file.
if ! "$python" - "$version" "$work/zip/$top/lindqvar.exe" "$work/zip/$top/crcdat.exe" <<'PY'; then
import os
import sys
import xml.etree.ElementTree as ET

import pefile

version = sys.argv[1]
numbers = [int(n) for n in version.split('.')] + [0, 0, 0]
fixed = ((numbers[0] << 16) | numbers[1], (numbers[2] << 16) | numbers[3])
RT_VERSION, RT_MANIFEST = 16, 24
SUPPORTED_OS = {
    '{e2011457-1546-43c5-a5fe-008deee3d3f0}',  # Vista
    '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}',  # 7
    '{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}',  # 8
    '{1f676c76-80e1-4239-95bb-83d0f6d0da78}',  # 8.1
    '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}',  # 10 and 11
}
# DLLs of the mingw-w64 runtime: the programs must link them in.
RUNTIME_DLLS = ('libstdc++', 'libgcc', 'libwinpthread')
failures = 0


def fail(path, message):
    global failures
    failures += 1
    print(f'FAIL  {os.path.basename(path)}: {message}', file=sys.stderr)


def resources(pe, type_id):
    """(id, language, bytes) of every resource of one type."""
    found = []
    directory = getattr(pe, 'DIRECTORY_ENTRY_RESOURCE', None)
    for kind in directory.entries if directory else []:
        if kind.id != type_id:
            continue
        for entry in kind.directory.entries:
            for language in entry.directory.entries:
                data = language.data.struct
                found.append((entry.id, language.id, pe.get_data(data.OffsetToData, data.Size)))
    return found


for path in sys.argv[2:]:
    failures_before = failures
    name = os.path.basename(path)
    stem = name[:-len('.exe')]
    pe = pefile.PE(path)

    manifests = resources(pe, RT_MANIFEST)
    if len(manifests) != 1 or manifests[0][0] != 1:
        fail(path, f'expected one manifest with id 1, found {[(m[0], m[1]) for m in manifests]}')
    else:
        text = manifests[0][2]
        try:
            root = ET.fromstring(text)
        except ET.ParseError as error:
            fail(path, f'the manifest is no XML: {error}')
            root = None
        if root is not None:
            v1, v3 = '{urn:schemas-microsoft-com:asm.v1}', '{urn:schemas-microsoft-com:asm.v3}'
            compat = '{urn:schemas-microsoft-com:compatibility.v1}'
            levels = root.findall(f'.//{v3}requestedExecutionLevel')
            if [(e.get('level'), e.get('uiAccess')) for e in levels] != [('asInvoker', 'false')]:
                fail(path, f'requestedExecutionLevel is not asInvoker without uiAccess: {[e.attrib for e in levels]}')
            oses = {e.get('Id') for e in root.findall(f'.//{compat}supportedOS')}
            if oses != SUPPORTED_OS:
                fail(path, f'supportedOS differs: {sorted(oses)}')
            identity = root.find(f'{v1}assemblyIdentity')
            # Windows refuses to start a program whose assembly version
            # does not have four numeric parts.
            if identity is not None:
                parts = identity.get('version', '').split('.')
                if len(parts) != 4 or not all(p.isdigit() for p in parts):
                    fail(path, f'assemblyIdentity version {identity.get("version")!r} is not four numbers')
            for element in root.iter():
                if element.tag.rsplit('}', 1)[-1] in ('longPathAware', 'activeCodePage'):
                    fail(path, f'the manifest declares {element.tag}')

    if len(resources(pe, RT_VERSION)) != 1:
        fail(path, 'expected one version resource')
    strings = {}
    for info in pe.FileInfo[0] if getattr(pe, 'FileInfo', None) else []:
        if info.Key == b'StringFileInfo':
            for table in info.StringTable:
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    want = {
        'FileVersion': version, 'ProductVersion': version, 'ProductName': 'lindqvar',
        'OriginalFilename': name, 'InternalName': stem,
    }
    for key, value in want.items():
        if strings.get(key) != value:
            fail(path, f'version resource {key} is {strings.get(key)!r}, expected {value!r}')
    for key in ('FileDescription', 'LegalCopyright'):
        if not strings.get(key):
            fail(path, f'version resource has no {key}')
    info = pe.VS_FIXEDFILEINFO[0] if getattr(pe, 'VS_FIXEDFILEINFO', None) else None
    if info is None or (info.FileVersionMS, info.FileVersionLS) != fixed or (info.ProductVersionMS, info.ProductVersionLS) != fixed:
        fail(path, f'the binary file or product version is not {version}')

    dlls = [entry.dll.decode().lower() for entry in getattr(pe, 'DIRECTORY_ENTRY_IMPORT', [])]
    runtime = [dll for dll in dlls if dll.startswith(RUNTIME_DLLS)]
    if runtime:
        fail(path, f'imports runtime DLLs that are not shipped: {runtime}')
    if stem == 'lindqvar':
        # No console window: the GUI subsystem.
        if pe.OPTIONAL_HEADER.Subsystem != pefile.SUBSYSTEM_TYPE['IMAGE_SUBSYSTEM_WINDOWS_GUI']:
            fail(path, f'subsystem {pe.OPTIONAL_HEADER.Subsystem} is not the GUI subsystem')
    if failures == failures_before:
        print(f'ok    {name}: one manifest (asInvoker, Vista to 11), version {strings["FileVersion"]}, imports {", ".join(dlls)}')
sys.exit(1 if failures else 0)
PY
  failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "test-package.sh: $failures check(s) failed" >&2
  exit 1
fi
echo "test-package.sh: all checks passed"

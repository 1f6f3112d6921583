"""The agreement table of the bindings' tests: trees, and what the real
`lindqvar` program says of each.

    make_cases.py LINDQVAR-PROGRAM REPO WORK-DIR  >  cases.json

Builds each case's tree under WORK-DIR, runs the program in the case's
start directory as a caller would, reads the handler.ini it wrote (and
removes it), and prints one JSON list: name, list_dir, start_dir (paths as
hex of their bytes), and the program's verdict: "pass" (test=1), "fail"
(test=0, with the error= text as reason_hex) or "no-verdict" (exit code
4). The Python and Node tests give each case to their binding and hold it
to this. Nothing here uses liblindqvar.
"""

import json
import os
import shutil
import subprocess
import sys
import zlib


def crc(data):
    return b"%08X" % zlib.crc32(data)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def manifest(directory, lines, end=b"\r\n"):
    write(os.path.join(directory, b"crc.dat"), b"".join(line + end for line in lines))


def main():
    program, repo, work = (os.path.abspath(os.fsencode(a)) for a in sys.argv[1:4])
    sample = os.path.join(repo, b"examples", b"sample")
    cases = []

    def case(name, list_dir, start_dir):
        cases.append((name, list_dir, start_dir))

    def start(name):
        path = os.path.join(work, b"start-" + name.encode())
        os.makedirs(path, exist_ok=True)
        return path

    def tree(name):
        path = os.path.join(work, b"tree-" + name.encode())
        os.makedirs(path, exist_ok=True)
        return path

    case("intact sample", sample, start("intact"))
    case("damaged sample", os.path.join(repo, b"examples", b"damaged"), start("damaged"))

    t = tree("missing")
    shutil.copytree(sample, t, dirs_exist_ok=True)
    os.remove(os.path.join(t, b"readme.txt"))
    case("a listed file missing", t, start("missing"))

    case("no crc.dat", tree("empty-dir"), start("empty-dir"))

    t = tree("blank")
    write(os.path.join(t, b"a.txt"), b"a")
    manifest(t, [b"a.txt=" + crc(b"a"), b""])
    case("a blank line", t, start("blank"))

    t = tree("lower")
    write(os.path.join(t, b"a.txt"), b"hello")
    manifest(t, [b"a.txt=" + crc(b"hello").lower()])
    case("a lower-case CRC", t, start("lower"))

    t = tree("lf")
    write(os.path.join(t, b"a.txt"), b"a")
    write(os.path.join(t, b"b.txt"), b"b")
    manifest(t, [b"a.txt=" + crc(b"a"), b"b.txt=" + crc(b"b")], end=b"\n")
    case("LF-only line ends", t, start("lf"))

    # Files found in the start directory, not in the manifest's.
    t = tree("in-start")
    shutil.copy(os.path.join(sample, b"crc.dat"), t)
    s = start("in-start")
    shutil.copytree(sample, s, dirs_exist_ok=True)
    os.remove(os.path.join(s, b"crc.dat"))
    case("files found in the start directory", t, s)

    # A relative manifest directory, taken from the start directory.
    s = start("relative")
    shutil.copytree(sample, os.path.join(s, b"pkg"))
    case("a relative manifest directory", b"pkg", s)

    # The verifier cannot create its report: no verdict.
    s = start("blocked")
    os.makedirs(os.path.join(s, b"handler.ini"))
    case("report blocked", sample, s)

    t = tree("directory")
    os.makedirs(os.path.join(t, b"sub"))
    manifest(t, [b"sub=00000000"])
    case("a name naming a directory", t, start("directory"))

    # Names that are not UTF-8: one there and right, one missing.
    t = tree("latin1")
    write(os.path.join(t, b"caf\xe9.txt"), b"cafe")
    manifest(t, [b"caf\xe9.txt=" + crc(b"cafe")])
    case("a name not UTF-8, intact", t, start("latin1"))
    t = tree("latin1-missing")
    write(os.path.join(t, b"a.txt"), b"a")
    manifest(t, [b"a.txt=" + crc(b"a"), b"d\xe9j\xe0 vu.txt=" + crc(b"x")])
    case("a name not UTF-8, missing", t, start("latin1-missing"))

    t = tree("mismatch-later")
    for i in range(20):
        write(os.path.join(t, b"f%02d" % i), b"%d" % i)
    manifest(t, [b"f%02d=%s" % (i, crc(b"%d" % i) if i != 13 else b"00000000") for i in range(20)])
    case("a mismatch at line 14 of 20", t, start("mismatch-later"))

    out = []
    for name, list_dir, start_dir in cases:
        status = subprocess.run([program, list_dir], cwd=start_dir).returncode
        report = os.path.join(start_dir, b"handler.ini")
        reason = b""
        if status == 4:
            result = "no-verdict"
        elif status == 1:
            with open(report, "rb") as f:
                lines = f.read().split(b"\r\n")
            os.remove(report)
            if b"test=1" in lines:
                result = "pass"
            else:
                result = "fail"
                reason = next(line[len(b"error="):] for line in lines if line.startswith(b"error="))
        else:
            sys.exit("make_cases.py: %s: lindqvar ended with exit code %d" % (name, status))
        out.append({"name": name, "list_dir": list_dir.hex(), "start_dir": start_dir.hex(),
                    "result": result, "reason_hex": reason.hex()})
    json.dump(out, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()

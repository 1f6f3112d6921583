#!/usr/bin/env python3
"""verify.py: checks a package with liblindqvar from Python, through ctypes.

    verify.py [--library PATH] DIR [START-DIR]

The same program as verify.c, with nothing to compile: judges DIR/crc.dat
as `lindqvar DIR` would when started in START-DIR (by default the current
directory), judges every entry, and lists each bad file on standard output
in manifest order as STATUS, NAME and REASON separated by tabs, then one
line with the verdict. A progress bar goes to standard error while it is a
terminal; Ctrl-C cancels.

Exit codes: 0 passed, 1 failed, 2 no verdict / the run could not be made /
bad usage, 130 cancelled by Ctrl-C.

The library is the one named by --library, else by the environment
variable LINDQVAR_LIBRARY, else the one ctypes.util.find_library finds
("lindqvar": liblindqvar.so.1 where the system's linker knows it,
lindqvar.dll on the PATH).
"""

import ctypes
import ctypes.util
import os
import signal
import sys
import threading

# lq_result
LQ_PASS, LQ_FAIL, LQ_NO_VERDICT, LQ_CANCELLED, LQ_ERROR = range(5)
# lq_status
LQ_STATUS_OK, LQ_STATUS_MISMATCH, LQ_STATUS_MISSING, LQ_STATUS_UNREADABLE = range(4)
STATUS_WORDS = {
    LQ_STATUS_OK: "ok",
    LQ_STATUS_MISMATCH: "mismatch",
    LQ_STATUS_MISSING: "missing",
    LQ_STATUS_UNREADABLE: "unreadable",
}
LQ_VERSION_MAJOR = 1

EXIT_PASS, EXIT_FAIL, EXIT_NO_VERDICT, EXIT_CANCELLED = 0, 1, 2, 130

# The C enums are ints; size_t, uint64_t and int64_t as ctypes has them.
# Field for field as include/lindqvar.h lays them out. The library sets
# struct_size to the size of the structure it fills: fields are only ever
# added at the end, so a field is there when struct_size reaches past it.


class LqEntry(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_size_t),
        ("line", ctypes.c_uint64),
        # The manifest's bytes, which may hold NUL: read name_length of them.
        ("name", ctypes.c_void_p),
        ("name_length", ctypes.c_size_t),
        ("name_utf8", ctypes.c_char_p),
        ("status", ctypes.c_int),
        ("listed_crc", ctypes.c_char_p),
        ("actual_crc", ctypes.c_char_p),
        ("found_in", ctypes.c_int),
        ("found_path", ctypes.c_char_p),
        ("size", ctypes.c_int64),
        ("system_reason", ctypes.c_char_p),
        ("hint", ctypes.c_char_p),
    ]


class LqProgress(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_size_t),
        ("entries_done", ctypes.c_uint64),
        ("entries_total", ctypes.c_uint64),
        ("bytes_done", ctypes.c_uint64),
        ("bytes_known", ctypes.c_uint64),
        ("bytes_total_known", ctypes.c_int),
    ]


def covers(record, field):
    """Whether the library's structure holds `field`."""
    spot = getattr(type(record), field)
    return record.struct_size >= spot.offset + spot.size


def field(record, field_name, default=None):
    return getattr(record, field_name) if covers(record, field_name) else default


# The callbacks take the pointer and return int: 0 goes on, nonzero cancels.
# CFUNCTYPE: the C default calling convention (cdecl; on x86-64 the only one).
ENTRY_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(LqEntry))
PROGRESS_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(LqProgress))


def load_library(path=None):
    """The library, with the prototypes of the functions used here."""
    path = path or os.environ.get("LINDQVAR_LIBRARY") or ctypes.util.find_library("lindqvar")
    if not path:
        raise OSError("liblindqvar not found: give --library PATH or set LINDQVAR_LIBRARY")
    lib = ctypes.CDLL(path)
    run_p = ctypes.c_void_p  # lq_run *, opaque
    prototypes = {
        "lq_version_number": (ctypes.c_uint, []),
        "lq_version": (ctypes.c_char_p, []),
        "lq_result_name": (ctypes.c_char_p, [ctypes.c_int]),
        "lq_run_new": (run_p, []),
        "lq_run_free": (None, [run_p]),
        "lq_run_set_start_dir": (ctypes.c_int, [run_p, ctypes.c_char_p]),
        "lq_run_set_judge_all": (None, [run_p, ctypes.c_int]),
        "lq_run_set_threads": (None, [run_p, ctypes.c_uint]),
        "lq_run_set_entry_callback": (None, [run_p, ENTRY_CALLBACK, ctypes.c_void_p]),
        "lq_run_set_progress_callback": (None, [run_p, PROGRESS_CALLBACK, ctypes.c_void_p, ctypes.c_uint]),
        "lq_run_verify": (ctypes.c_int, [run_p, ctypes.c_char_p]),
        "lq_run_cancel": (None, [run_p]),
        "lq_run_result": (ctypes.c_int, [run_p]),
        "lq_run_reason": (ctypes.c_char_p, [run_p]),
        "lq_run_failed_line": (ctypes.c_uint64, [run_p]),
        "lq_run_count": (ctypes.c_uint64, [run_p, ctypes.c_int]),
    }
    for name, (restype, argtypes) in prototypes.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


def directory_argument(text):
    """A directory name as the library takes it: the bytes the system uses
    on POSIX (os.fsencode gives back what the command line held), UTF-8 on
    Windows."""
    return text.encode("utf-8") if os.name == "nt" else os.fsencode(text)


def printable(data):
    """Bytes with control characters as \\xHH, so one bad file is one line."""
    return b"".join(b"\\x%02X" % c if c < 0x20 or c == 0x7F else bytes([c]) for c in data)


def format_bytes(count):
    value, unit = float(count), 0
    units = ["B", "KiB", "MiB", "GiB", "TiB", "PiB"]
    while value >= 1024.0 and unit + 1 < len(units):
        value /= 1024.0
        unit += 1
    return "%d B" % count if unit == 0 else "%.1f %s" % (value, units[unit])


class Verifier:
    def __init__(self, lib):
        self.lib = lib
        self.draw_progress = sys.stderr.isatty()
        self.bar_shown = False
        self.bad = 0
        self.failure = None  # what a callback raised
        self.out = sys.stdout.buffer
        # Kept as attributes: the library holds the pointers for as long
        # as the run lives, and a collected callback object would crash it.
        self.on_entry_c = ENTRY_CALLBACK(self.on_entry)
        self.on_progress_c = PROGRESS_CALLBACK(self.on_progress)

    def clear_bar(self):
        if self.bar_shown:
            sys.stderr.write("\r%79s\r" % "")
            sys.stderr.flush()
            self.bar_shown = False

    # No exception may leave a callback: ctypes would print it and go on as
    # if it had returned 0. One that fails cancels the run instead.
    def on_entry(self, _user, entry_p):
        try:
            entry = entry_p.contents
            if entry.status == LQ_STATUS_OK:
                return 0
            self.clear_bar()
            self.bad += 1
            if os.name == "nt":
                name = entry.name_utf8  # the manifest's bytes are ANSI
            else:
                name = ctypes.string_at(entry.name, entry.name_length)
            if entry.status == LQ_STATUS_MISMATCH:
                listed = entry.listed_crc
                reason = b"CRC is %s, listed as %s" % (entry.actual_crc, printable(listed) if listed else b"nothing")
            elif entry.status == LQ_STATUS_MISSING:
                reason = b"found in neither the start directory nor the manifest's"
            else:
                reason = b"%s could not be read whole: %s" % (entry.found_path, entry.system_reason)
            if entry.hint:
                reason += b" (%s)" % entry.hint
            word = STATUS_WORDS.get(entry.status, "unknown").encode()
            self.out.write(b"%s\t%s\t%s [line %d]\n" % (word, printable(name), reason, entry.line))
            self.out.flush()
            return 0
        except BaseException as error:  # noqa: BLE001 - nothing may cross into C
            self.failure = error
            return 1

    def on_progress(self, _user, progress_p):
        try:
            p = progress_p.contents
            total_known = field(p, "bytes_total_known", 0)
            if total_known and p.bytes_known > 0:
                fraction = min(1.0, p.bytes_done / p.bytes_known)
            elif p.entries_total > 0:
                fraction = min(1.0, p.entries_done / p.entries_total)
            else:
                fraction = None
            line = ""
            if fraction is not None:
                filled = int(fraction * 30)
                line = "[%s%s] %3d%% " % ("#" * filled, "-" * (30 - filled), int(fraction * 100))
            if p.entries_total > 0:
                line += "%d/%d files" % (p.entries_done, p.entries_total)
            else:
                line += "%d files" % p.entries_done
            line += ", %s of %s%s" % (format_bytes(p.bytes_done), "" if total_known else "at least ",
                                      format_bytes(p.bytes_known))
            sys.stderr.write("\r%-79.79s" % line)
            sys.stderr.flush()
            self.bar_shown = True
            return 0
        except BaseException as error:  # noqa: BLE001
            self.failure = error
            return 1

    def run(self, list_dir, start_dir=None):
        lib = self.lib
        run = lib.lq_run_new()
        if not run:
            raise MemoryError("lq_run_new")
        try:
            if start_dir is not None and lib.lq_run_set_start_dir(run, directory_argument(start_dir)) != LQ_PASS:
                raise MemoryError("lq_run_set_start_dir")
            lib.lq_run_set_judge_all(run, 1)
            lib.lq_run_set_entry_callback(run, self.on_entry_c, None)
            if self.draw_progress:
                lib.lq_run_set_progress_callback(run, self.on_progress_c, None, 100)

            # Python runs signal handlers on the main thread only, between
            # its own bytecodes, so none would run while the main thread is
            # inside lq_run_verify. The run goes on a thread of its own (the
            # callbacks are called there) and the main thread waits, where
            # the handler can run and ask the run to end.
            def interrupted(_signo, _frame):
                lib.lq_run_cancel(run)

            previous = signal.signal(signal.SIGINT, interrupted)
            outcome = []
            worker = threading.Thread(target=lambda: outcome.append(lib.lq_run_verify(run, directory_argument(list_dir))))
            try:
                worker.start()
                while worker.is_alive():
                    worker.join(0.1)
            finally:
                signal.signal(signal.SIGINT, previous)
            self.clear_bar()
            result = outcome[0]
            if self.failure is not None:
                raise self.failure
            return self.report(run, result)
        finally:
            lib.lq_run_free(run)

    def report(self, run, result):
        lib = self.lib
        reason = lib.lq_run_reason(run) or b""
        if result == LQ_PASS:
            files = lib.lq_run_count(run, LQ_STATUS_OK)
            self.out.write(b"verify: passed (%d file%s)\n" % (files, b"" if files == 1 else b"s"))
            code = EXIT_PASS
        elif result == LQ_FAIL:
            # The reason lindqvar would write into handler.ini.
            self.out.write(b"verify: FAILED: %s\n" % reason)
            if self.bad:
                self.out.write(b"verify: %d bad file%s\n" % (self.bad, b"" if self.bad == 1 else b"s"))
            code = EXIT_FAIL
        elif result == LQ_CANCELLED:
            self.out.write(b"verify: cancelled\n")
            code = EXIT_CANCELLED
        elif result == LQ_NO_VERDICT:
            self.out.write(b"verify: no verdict: %s\n" % reason)
            code = EXIT_NO_VERDICT
        else:
            self.out.write(b"verify: error: %s\n" % reason)
            code = EXIT_NO_VERDICT
        self.out.flush()
        return code


def main(argv):
    args = argv[1:]
    library = None
    if args[:1] == ["--library"] and len(args) >= 2:
        library, args = args[1], args[2:]
    if not 1 <= len(args) <= 2 or not args[0]:
        sys.stderr.write("usage: verify.py [--library PATH] DIR [START-DIR]\n")
        return EXIT_NO_VERDICT
    try:
        lib = load_library(library)
    except (OSError, AttributeError) as error:
        sys.stderr.write("verify: %s\n" % error)
        return EXIT_NO_VERDICT
    if lib.lq_version_number() // 10000 != LQ_VERSION_MAJOR:
        sys.stderr.write("verify: liblindqvar %s is not version %d\n" % (lib.lq_version().decode(), LQ_VERSION_MAJOR))
        return EXIT_NO_VERDICT
    return Verifier(lib).run(args[0], args[1] if len(args) > 1 else None)


if __name__ == "__main__":
    try:
        status = main(sys.argv)
    except KeyboardInterrupt:
        status = EXIT_CANCELLED
    except Exception:  # noqa: BLE001 - a program error is no verdict, never "failed"
        import traceback

        traceback.print_exc()
        status = EXIT_NO_VERDICT
    sys.exit(status)

"""lindqvar: the lindqvar verifier's judgement of a package, in Python.

    >>> import lindqvar
    >>> verdict = lindqvar.verify("/opt/game/patch")
    >>> verdict.result, verdict.reason
    (<Result.FAIL: 1>, 'CRC does not match in file data\\\\level1.pak')

A thin layer over liblindqvar (through ctypes): a run judges the manifest
crc.dat of a directory as `lindqvar DIR` would when started in a start
directory, and gives the same verdict and the same reason. It can judge
every entry and tell each one, report its progress, and be cancelled from
any thread, by a `threading.Event`, or with Ctrl-C.

The library is the one named by the environment variable LINDQVAR_LIBRARY,
else one bundled beside this package, else the system's liblindqvar.so.1
(lindqvar.dll on Windows). Importing this module raises
LibraryNotFoundError, an ImportError, when none can be loaded.
"""

from __future__ import annotations

import ctypes
import enum
import os
import signal
import threading
from dataclasses import dataclass, field
from types import MappingProxyType
from typing import TYPE_CHECKING, Any, Callable, Mapping, Optional, Union

from . import _native
from ._native import LibraryNotFoundError

if TYPE_CHECKING:  # pragma: no cover
    PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
else:
    PathArg = Union[str, bytes, os.PathLike]

__all__ = [
    "Entry",
    "Error",
    "FoundIn",
    "LibraryNotFoundError",
    "Progress",
    "Result",
    "Run",
    "Status",
    "Verdict",
    "library_version",
    "verify",
]
__version__ = "1.0"

_lib = _native.load()

# The handles of the runs going on. At the interpreter's exit they are
# cancelled before threading waits for the runs' threads, so that an exit
# during a run waits one block read, not the whole run. (A daemon thread
# would not be waited for, but one stopped at exit inside the library,
# about to call back into Python, takes the process down.)
_active_lock = threading.Lock()
_active: "set[int]" = set()


def _cancel_active() -> None:
    with _active_lock:
        for handle in _active:
            _lib.lq_run_cancel(handle)


getattr(threading, "_register_atexit", lambda function: None)(_cancel_active)


class Result(enum.IntEnum):
    """How a run ended (lq_result)."""

    PASS = 0  #: every entry passed: the verifier would write test=1
    FAIL = 1  #: an entry failed: test=0, with the reason and its line
    NO_VERDICT = 2  #: the verifier would end without a verdict (it could not create its report)
    CANCELLED = 3  #: cancel() or the cancel event ended the run


class Status(enum.IntEnum):
    """How one entry was judged (lq_status)."""

    OK = 0
    MISMATCH = 1
    MISSING = 2
    UNREADABLE = 3


class FoundIn(enum.IntEnum):
    """Where an entry's file was found (lq_found_in)."""

    NOWHERE = 0
    START = 1  #: the start directory
    LIST = 2  #: the manifest's directory


class Error(Exception):
    """A run that could not be made (LQ_ERROR): a start directory that
    cannot be opened, no memory, no thread. `reason` is the library's."""

    def __init__(self, reason: str) -> None:
        super().__init__(reason)
        self.reason = reason


def _text(data: Optional[bytes]) -> str:
    """Text of the library for people: UTF-8, undecodable bytes as U+FFFD."""
    return (data or b"").decode("utf-8", "replace")


@dataclass(frozen=True)
class Entry:
    """One judged entry, as the library told it."""

    line: int  #: 1-based line of the manifest
    name_bytes: bytes  #: the name as the manifest's bytes (the ANSI code page on Windows)
    name: str  #: the name decoded for display; bytes that are not UTF-8 become U+FFFD
    status: Status
    listed_crc: bytes  #: the CRC text as listed, possibly empty
    actual_crc: str  #: eight upper-case hex digits, or "" when the file was not read whole
    found_in: FoundIn
    found_path: str  #: the file's name as it was opened (os.fsdecode of found_path_bytes), or ""
    found_path_bytes: bytes
    size: Optional[int]  #: its size when found
    system_reason: str  #: why it could not be read, or ""
    hint: str  #: a hint for a person, or ""


@dataclass(frozen=True)
class Progress:
    """How far a run has come."""

    entries_done: int
    entries_total: Optional[int]  #: None until the whole manifest has been read
    bytes_done: int
    bytes_known: int  #: the sizes of the files found so far
    bytes_total_known: bool  #: True once every entry has been looked up: bytes_known is the total

    @property
    def fraction(self) -> Optional[float]:
        """Done, from 0.0 to 1.0: by bytes once their total is known, else
        by entries once theirs is; None before either."""
        if self.bytes_total_known and self.bytes_known > 0:
            return min(1.0, self.bytes_done / self.bytes_known)
        if self.entries_total:
            return min(1.0, self.entries_done / self.entries_total)
        return None


@dataclass(frozen=True)
class Verdict:
    """How a run ended. A failure and no verdict are verdicts, not errors."""

    result: Result
    reason_bytes: bytes  #: FAIL: the error= text of handler.ini; NO_VERDICT: why; else b""
    reason: str  #: reason_bytes decoded for display
    failed_line: int  #: FAIL: the manifest line of the failing entry (0: no manifest); else 0
    counts: Mapping[Status, int] = field(default_factory=dict)  #: entries judged, per status

    @property
    def passed(self) -> bool:
        """Whether the verifier would write test=1."""
        return self.result is Result.PASS


EntryCallback = Callable[[Entry], Any]
ProgressCallback = Callable[[Progress], Any]


def _argument(path: PathArg, what: str) -> bytes:
    """A directory name as the library takes it: the system's bytes on
    POSIX, UTF-8 on Windows (where bytes paths are UTF-8 already)."""
    path = os.fspath(path)
    if isinstance(path, str):
        data = path.encode("utf-8") if os.name == "nt" else os.fsencode(path)
    elif isinstance(path, bytes):
        data = path
    else:  # pragma: no cover - os.fspath gives str or bytes
        raise TypeError("%s: expected str, bytes or os.PathLike" % what)
    if b"\0" in data:
        raise ValueError("%s: embedded null byte" % what)
    return data


def _entry(raw: _native.LqEntry) -> Entry:
    name = ctypes.string_at(raw.name, raw.name_length) if raw.name_length else b""
    # On POSIX name_utf8 holds the same bytes up to a NUL; name holds them all.
    shown = _text(raw.name_utf8) if os.name == "nt" else _text(name)
    found_path = raw.found_path or b""
    return Entry(
        line=raw.line,
        name_bytes=name,
        name=shown,
        status=Status(raw.status),
        listed_crc=raw.listed_crc or b"",
        actual_crc=_text(raw.actual_crc),
        found_in=FoundIn(raw.found_in),
        found_path=found_path.decode("utf-8", "replace") if os.name == "nt" else os.fsdecode(found_path),
        found_path_bytes=found_path,
        size=raw.size if raw.size >= 0 else None,
        system_reason=_text(raw.system_reason),
        hint=_text(raw.hint),
    )


def _progress(raw: _native.LqProgress) -> Progress:
    total_known = bool(raw.bytes_total_known) if _native.covers(raw, "bytes_total_known") else False
    return Progress(
        entries_done=raw.entries_done,
        entries_total=raw.entries_total or None,
        bytes_done=raw.bytes_done,
        bytes_known=raw.bytes_known,
        bytes_total_known=total_known,
    )


class Run:
    """A verification that can be run again and cancelled from any thread.

    The options are those of verify(). One verify() at a time per Run;
    separate Runs may verify at once in separate threads. close() (or the
    end of a `with` block) frees the library's handle.
    """

    def __init__(
        self,
        *,
        start_dir: Optional[PathArg] = None,
        judge_all: bool = False,
        threads: int = 0,
        on_entry: Optional[EntryCallback] = None,
        on_progress: Optional[ProgressCallback] = None,
        progress_interval: float = 0.1,
    ) -> None:
        start = None if start_dir is None else _argument(start_dir, "start_dir")
        if not isinstance(threads, int) or threads < 0:
            raise ValueError("threads: expected an int of 0 or more, got %r" % (threads,))
        if progress_interval < 0:
            raise ValueError("progress_interval: expected seconds of 0 or more, got %r" % (progress_interval,))
        self._busy = threading.Lock()
        self._failure: Optional[BaseException] = None
        self._start = start
        self._judge_all = bool(judge_all)
        self._threads = min(threads, 1024)
        self._on_entry = on_entry
        self._on_progress = on_progress
        # 0 would mean the library's default; the shortest is 1 ms.
        self._interval_ms = max(1, min(int(round(progress_interval * 1000)), 0xFFFFFFFF))
        # Held by the Run: the library calls them for as long as the handle
        # lives, and a collected ctypes callback would be a dangling pointer.
        self._entry_c = _native.ENTRY_CALLBACK(self._entry_trampoline)
        self._progress_c = _native.PROGRESS_CALLBACK(self._progress_trampoline)
        self._handle: Optional[int] = None
        self._handle = self._new_handle()

    def _new_handle(self) -> int:
        handle = _lib.lq_run_new()
        if not handle:
            raise MemoryError("lq_run_new")
        if self._start is not None and _lib.lq_run_set_start_dir(handle, self._start) != _native.LQ_PASS:
            _lib.lq_run_free(handle)
            raise MemoryError("lq_run_set_start_dir")
        _lib.lq_run_set_judge_all(handle, 1 if self._judge_all else 0)
        _lib.lq_run_set_threads(handle, self._threads)
        if self._on_entry is not None:
            _lib.lq_run_set_entry_callback(handle, self._entry_c, None)
        if self._on_progress is not None:
            _lib.lq_run_set_progress_callback(handle, self._progress_c, None, self._interval_ms)
        return handle

    # ctypes prints an exception that leaves a callback and goes on as if it
    # had returned 0, so none may: the first one is kept, returned as the
    # library's stop code, and raised by verify() once the run has ended.
    def _entry_trampoline(self, _user: Any, raw: Any) -> int:
        if self._failure is not None:
            return 1
        try:
            self._on_entry(_entry(raw.contents))  # type: ignore[misc]
            return 0
        except BaseException as error:  # noqa: BLE001 - nothing may cross into C
            self._failure = error
            return 1

    def _progress_trampoline(self, _user: Any, raw: Any) -> int:
        if self._failure is not None:
            return 1
        try:
            self._on_progress(_progress(raw.contents))  # type: ignore[misc]
            return 0
        except BaseException as error:  # noqa: BLE001
            self._failure = error
            return 1

    def verify(self, list_dir: PathArg, *, cancel: Optional[threading.Event] = None) -> Verdict:
        """Judges `list_dir`/crc.dat, `list_dir` taken from the start
        directory as the verifier takes its argument. See lindqvar.verify."""
        directory = _argument(list_dir, "list_dir")
        if self._handle is None:
            raise ValueError("verify() on a closed Run")
        if not self._busy.acquire(blocking=False):
            raise RuntimeError("this Run is verifying already: one verify() at a time per Run")
        try:
            self._failure = None
            return self._verify(directory, cancel)
        finally:
            self._busy.release()

    def _verify(self, directory: bytes, cancel: Optional[threading.Event]) -> Verdict:
        handle = self._handle
        outcome = []
        done = threading.Event()
        asked = []  # whether this run was asked to end through lq_run_cancel

        def work() -> None:
            try:
                outcome.append(_lib.lq_run_verify(handle, directory))
            finally:
                with _active_lock:
                    _active.discard(handle)
                done.set()

        def stop() -> None:
            if not asked and not done.is_set():
                asked.append(True)
                _lib.lq_run_cancel(handle)

        # Python runs signal handlers on the main thread only, and only
        # between bytecodes: a Ctrl-C would wait for the whole run if the
        # main thread were inside lq_run_verify. So the run goes on a
        # thread of its own (the callbacks are called there) while the
        # calling thread waits in short waits, where the cancel event is
        # looked at and the SIGINT handler can run. Where that handler is
        # Python's own, one that cancels takes its place for the run, so
        # that no KeyboardInterrupt can come between two lines of this
        # function and leave the run going on a handle about to be freed.
        interrupted = []

        def on_sigint(_signo: int, _frame: Any) -> None:
            interrupted.append(True)
            stop()

        previous = None
        if (threading.current_thread() is threading.main_thread()
                and signal.getsignal(signal.SIGINT) is signal.default_int_handler):
            previous = signal.signal(signal.SIGINT, on_sigint)
        pending: Optional[BaseException] = None
        try:
            worker = threading.Thread(target=work, name="lindqvar-verify", daemon=False)
            with _active_lock:
                _active.add(handle)
            try:
                worker.start()
            except RuntimeError:
                with _active_lock:
                    _active.discard(handle)
                raise  # no thread: the run never started
            except BaseException as error:  # from another SIGINT handler: the thread is started
                stop()
                pending = error
            while not done.is_set():
                try:
                    done.wait(0.05)
                    if cancel is not None and cancel.is_set():
                        stop()
                except BaseException as error:  # from another SIGINT handler, or another async exception
                    # The handle must outlive the run: cancel, then keep
                    # waiting, whatever else arrives.
                    stop()
                    if pending is None:
                        pending = error
        finally:
            if previous is not None:
                signal.signal(signal.SIGINT, previous)
        result = outcome[0] if outcome else _native.LQ_ERROR
        reason = _lib.lq_run_reason(handle) or b""
        counts = MappingProxyType({status: int(_lib.lq_run_count(handle, status)) for status in Status})
        failed_line = int(_lib.lq_run_failed_line(handle))
        if asked and result != _native.LQ_CANCELLED:
            # The request may have come after the run had ended, and would
            # then be kept for the next verify(): this handle is retired.
            self._handle = self._new_handle()
            _lib.lq_run_free(handle)
        failure, self._failure = self._failure, None
        if pending is not None:
            raise pending
        if interrupted:
            interrupt = KeyboardInterrupt()
            interrupt.__context__ = failure  # a callback's exception, if any, is shown with it
            raise interrupt
        if failure is not None:
            raise failure
        if result == _native.LQ_ERROR:
            raise Error(_text(reason))
        told = result in (_native.LQ_FAIL, _native.LQ_NO_VERDICT)
        return Verdict(
            result=Result(result),
            reason_bytes=reason if told else b"",
            reason=_text(reason) if told else "",
            failed_line=failed_line,
            counts=counts,
        )

    def cancel(self) -> None:
        """Asks the run in progress to end with Result.CANCELLED, within one
        block read of each file being read. Safe from any thread. Made while
        no run is in progress, the request holds for the next verify()."""
        handle = self._handle
        if handle is not None:
            _lib.lq_run_cancel(handle)

    def close(self) -> None:
        """Frees the library's handle; the Run cannot verify after."""
        handle, self._handle = self._handle, None
        if handle is not None:
            _lib.lq_run_free(handle)

    def __enter__(self) -> "Run":
        return self

    def __exit__(self, *_exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        # A Run being verified is referenced by its verify(): never here.
        if getattr(self, "_handle", None) is not None:
            self.close()


def verify(
    list_dir: PathArg,
    *,
    start_dir: Optional[PathArg] = None,
    judge_all: bool = False,
    threads: int = 0,
    on_entry: Optional[EntryCallback] = None,
    on_progress: Optional[ProgressCallback] = None,
    progress_interval: float = 0.1,
    cancel: Optional[threading.Event] = None,
) -> Verdict:
    """Judges the manifest `list_dir`/crc.dat as `lindqvar list_dir` would
    when started in `start_dir`, and returns its Verdict.

    list_dir, start_dir -- str, bytes or os.PathLike. `start_dir` is where
        the verifier would be started (None: the current directory); entries
        are looked up there first, then in `list_dir`, which is taken from
        the start directory when relative.
    judge_all -- False (the verifier's way): stop at the first failure;
        True: judge and tell every entry. The verdict is the same either way.
    threads -- how many files are read at once (0: one per CPU, at most 1024).
    on_entry -- called with an Entry for each judged entry, in manifest
        order (the failing one last when judge_all is False).
    on_progress -- called with a Progress at most every `progress_interval`
        seconds and once at the end.
    cancel -- a threading.Event: once it is set the run ends with
        Result.CANCELLED.

    The callbacks are called one at a time on a worker thread, never at
    once. An exception raised in one cancels the run and is raised here,
    traceback and all; so is a KeyboardInterrupt (Ctrl-C), once the run
    has ended, within one block read of each file being read.

    Returns a Verdict: Result.PASS (test=1), FAIL (with the reason and its
    line), NO_VERDICT (the verifier could not have written its report) or
    CANCELLED. Raises Error when the run could not be made (LQ_ERROR: a
    start directory that cannot be opened, no memory).
    """
    with Run(start_dir=start_dir, judge_all=judge_all, threads=threads, on_entry=on_entry,
             on_progress=on_progress, progress_interval=progress_interval) as run:
        return run.verify(list_dir, cancel=cancel)


def library_version() -> str:
    """The version of the liblindqvar in use, such as "1.0.0"."""
    return _text(_lib.lq_version())


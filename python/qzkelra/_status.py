"""The status record and the text reallocator the package gives the library.

Both reallocators are ctypes callbacks on the C heap (malloc/calloc/realloc/
free of the C library), so that what the library hands back is freed the
way it was allocated. Each call gets a record of its own (no record is
shared between threads); its buffer is given back through the record's own
function when the call's outcome has been read.

Python code run from inside a library call (these callbacks and the
demotion callback) must not call back into the library: a finaliser that
the garbage collector runs there would do just that. ``in_callback()``
tells the finalisers to leave their work for later (``defer``).
"""

from __future__ import annotations

import ctypes
import sys
import threading
from typing import Any, Callable, Optional

from ._library import STATUS_REALLOCATE, TEXT_REALLOCATE, StatusRecord, libc
from .errors import Error, error_for, warn

#: The largest buffer the record's function hands out (the library never needs more).
STATUS_CAPACITY_MAX = 2147483647
SENTINEL = 0x4A

_local = threading.local()

# Buffers handed to the library and not given back yet (status texts and
# answers): the tests check that every call gives back what it got.
_buffers_lock = threading.Lock()
_buffers = 0


def _count(delta: int) -> None:
    global _buffers
    with _buffers_lock:
        _buffers += delta


def live_buffers() -> int:
    """The buffers of the package's reallocators not freed yet (for the tests)."""
    with _buffers_lock:
        return _buffers


def free_text(buffer: int) -> None:
    """Frees an answer buffer of the text reallocator."""
    libc.free(buffer)
    _count(-1)


def in_callback() -> bool:
    """True while this thread runs Python code inside a library call."""
    return getattr(_local, "depth", 0) > 0


class callback_scope:
    """Marks the code of a callback the library runs (see ``in_callback``)."""

    def __enter__(self) -> None:
        _local.depth = getattr(_local, "depth", 0) + 1

    def __exit__(self, *exc: object) -> None:
        _local.depth -= 1


def _status_reallocate(record: Any, capacity: int) -> int:
    # The contract of qzStatusReallocate (qzkelra.h): 0 gives the buffer back;
    # otherwise the old text ("{}" when there was none), zero bytes and the
    # sentinel last; a refusal leaves the record as it was.
    with callback_scope():
        try:
            status = record.contents
            if capacity == 0:
                if status.text:
                    libc.free(status.text)
                    _count(-1)
                status.text = None
                status.capacity = 0
                return 1
            if status.text and capacity <= status.capacity:
                return 1
            if capacity > STATUS_CAPACITY_MAX:
                return 0
            if status.text:
                # The scan stays inside the old buffer even without its NUL.
                raw = ctypes.string_at(status.text, max(status.capacity - 1, 0))
                end = raw.find(b"\0")
                old = raw if end < 0 else raw[:end]
            else:
                old = b"{}"
            size = max(capacity, len(old) + 2)
            if size > STATUS_CAPACITY_MAX:
                return 0
            buffer = libc.calloc(size, 1)
            if not buffer:
                return 0
            ctypes.memmove(buffer, old, len(old))
            ctypes.memset(buffer + size - 1, SENTINEL, 1)
            if status.text:
                libc.free(status.text)
            else:
                _count(1)
            status.text = buffer
            status.capacity = size
            return 1
        except BaseException:  # a refusal is the only answer the library understands
            return 0


def _text_reallocate(buffer: Optional[int], size: int) -> Optional[int]:
    # qzTextReallocate: at least `size` bytes keeping the old ones, or null
    # leaving the old buffer; never null for a granted size of 0.
    with callback_scope():
        try:
            if size > sys.maxsize:
                return None
            result: Optional[int] = libc.realloc(buffer, max(size, 1))
            if result and not buffer:
                _count(1)
            return result
        except BaseException:
            return None


#: The callbacks, alive as long as the module (the library may call them on any thread).
STATUS_REALLOCATE_FN = STATUS_REALLOCATE(_status_reallocate)
TEXT_REALLOCATE_FN = TEXT_REALLOCATE(_text_reallocate)


class Status:
    """One call's status record; ``check()`` turns its code into an exception or a warning."""

    __slots__ = ("record",)

    def __init__(self) -> None:
        self.record = StatusRecord(0, 0, STATUS_REALLOCATE_FN, None)

    @property
    def ref(self) -> Any:
        return ctypes.byref(self.record)

    @property
    def code(self) -> int:
        return int(self.record.code)

    def text(self) -> Optional[str]:
        if not self.record.text:
            return None
        # Within the buffer even if the text lost its NUL.
        raw = ctypes.string_at(self.record.text, self.record.capacity)
        return raw.split(b"\0", 1)[0].decode("utf-8", "surrogateescape")

    def free(self) -> None:
        """Gives the buffer back through the record's own function."""
        if self.record.text:
            _status_reallocate(ctypes.pointer(self.record), 0)

    def check(self, what: str) -> None:
        """Raises the error of a negative code, warns for a positive one; frees the buffer."""
        code = self.code
        try:
            if code < 0:
                raise error_for(what, code, self.text())
            if code > 0:
                warn(what, code, self.text())
        finally:
            self.free()


def call(what: str, fn: Callable[..., Any], *args: Any) -> Any:
    """Calls ``fn(*args, status)`` and checks the status."""
    status = Status()
    try:
        result = fn(*args, status.ref)
    except BaseException:
        status.free()
        raise
    status.check(what)
    return result


def call_text(what: str, fn: Callable[..., Any], *args: Any) -> str:
    """Calls ``fn(*args, &text, status)`` and gives the answer text, freeing its buffer."""
    answer = ctypes.c_void_p(None)
    status = Status()
    try:
        fn(*args, ctypes.byref(answer), status.ref)
        code = status.code
        text = ctypes.string_at(answer.value).decode("utf-8", "surrogateescape") if (
            code >= 0 and answer.value
        ) else None
    finally:
        if answer.value:
            free_text(answer.value)
    status.check(what)
    if text is None:
        raise Error(f"{what}: the library gave no answer", -50004)
    return text


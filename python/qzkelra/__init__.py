"""qzkelra: the routing adaptor and its simulated interconnect system, from Python.

A thin, pure-Python binding over the library's C exports (ctypes)::

    import qzkelra

    with qzkelra.Session("PXIChassis1") as session:
        triggers = session.terminals(bus_type="PXI_Trig")
        [route] = session.calculate(
            [{"terminal": "PXIChassis1TriggerBus1/PXI_Trig5", "cost": 10, "constraints": {}}],
            ["PXIChassis1TriggerBus3/PXI_Trig5"],
        )
        with route.held():
            ...  # the trigger line is switched through here

The library is found on first use (see :func:`load_library`). Failures raise
:class:`Error` and its kinds; warnings go through :mod:`warnings`. The
simulator is :mod:`qzkelra.sim`. docs/python.md has a longer tour.
"""

from __future__ import annotations

import ctypes
from dataclasses import dataclass
from typing import Any, Union

from . import sim
from ._codes import code_name
from ._library import LibraryInfo, LibraryNotFoundError, library_info, load_library
from . import _library
from .errors import (
    Error,
    InternalError,
    ManagerError,
    NoServiceError,
    NotFoundError,
    OutOfMemoryError,
    QzkelraWarning,
    RequestError,
    ThreadStartError,
    UnknownTerminalError,
    UnknownTicketError,
    VersionError,
    WiredOrConflictError,
    WrongStateError,
    error_for,
)
from .session import Demotion, Route, Session, Terminal

__all__ = [
    "__version__",
    "Session",
    "Terminal",
    "Route",
    "Demotion",
    "Version",
    "api_version",
    "library_version",
    "oldest_compatible_version",
    "check_version",
    "code_name",
    "load_library",
    "library_info",
    "LibraryInfo",
    "LibraryNotFoundError",
    "Error",
    "WrongStateError",
    "RequestError",
    "NotFoundError",
    "UnknownTicketError",
    "UnknownTerminalError",
    "OutOfMemoryError",
    "VersionError",
    "WiredOrConflictError",
    "ThreadStartError",
    "InternalError",
    "ManagerError",
    "NoServiceError",
    "QzkelraWarning",
    "sim",
]

#: The version of this package (that of the library it is made for).
__version__ = "14.2.0"

_PHASES = {"d": 0x4, "a": 0x8, "b": 0xA, "f": 0xC}
_PHASE_LETTERS = {v: k for k, v in _PHASES.items()}


@dataclass(frozen=True, order=True)
class Version:
    """A library version as the library packs it (major 8 bits, minor 4, patch 4, phase 4, build 12).

    ``str(Version.parse("14.2.0"))`` is "14.2.0f0"; versions compare as the
    library compares them.
    """

    #: The packed 32-bit value.
    packed: int

    @classmethod
    def parse(cls, text: str) -> Version:
        """Reads "MAJOR.MINOR.PATCH" with an optional phase and build ("14.2.0", "3.2.0d0")."""
        head, sep, tail = text.partition(".")
        minor, _, rest = tail.partition(".")
        patch = ""
        while rest and rest[0].isdigit():
            patch, rest = patch + rest[0], rest[1:]
        phase = _PHASES["f"]
        build = 0
        if rest:
            if rest[0] not in _PHASES or not rest[1:].isdigit():
                raise ValueError(f"not a version: {text!r}")
            phase, build = _PHASES[rest[0]], int(rest[1:])
        try:
            major_n, minor_n, patch_n = int(head), int(minor), int(patch)
        except ValueError:
            raise ValueError(f"not a version: {text!r}") from None
        if not sep or major_n > 0xFF or minor_n > 0xF or patch_n > 0xF or build > 0xFFF:
            raise ValueError(f"not a version: {text!r}")
        return cls(major_n << 24 | minor_n << 20 | patch_n << 16 | phase << 12 | build)

    @property
    def major(self) -> int:
        """The major version (the SONAME's number)."""
        return self.packed >> 24

    @property
    def minor(self) -> int:
        """The minor version."""
        return (self.packed >> 20) & 0xF

    @property
    def patch(self) -> int:
        """The patch version."""
        return (self.packed >> 16) & 0xF

    def __str__(self) -> str:
        phase = _PHASE_LETTERS.get((self.packed >> 12) & 0xF, "?")
        return f"{self.major}.{self.minor}.{self.patch}{phase}{self.packed & 0xFFF}"


def api_version() -> int:
    """The terminal-iterator interface version of the loaded library (2)."""
    return int(_library.get().fn["getAPIVersion"]())


def _version_fn(name: str) -> Any:
    fn = _library.get().versions.get(name)
    if fn is None:
        raise NotImplementedError("the library's version functions are not reachable on this platform")
    return fn


def library_version() -> Version:
    """The version of the loaded library (14.2.0f0)."""
    unused = ctypes.c_int(0)
    return Version(int(_version_fn("current")(ctypes.byref(unused))))


def oldest_compatible_version() -> Version:
    """The oldest version the loaded library is compatible with (3.2.0d0)."""
    unused = ctypes.c_int(0)
    return Version(int(_version_fn("oldest")(ctypes.byref(unused))))


def check_version(
    newest: Union[str, Version], oldest: Union[str, Version], component: str = "python"
) -> None:
    """Checks that the loaded library serves the wanted range [oldest, newest].

    Raises :class:`VersionError` when the library is too old for ``oldest``
    or too new for ``newest``, :class:`WrongStateError` for an empty range.
    The library logs a failure on its debug output, naming ``component``.
    """
    new = newest if isinstance(newest, Version) else Version.parse(newest)
    old = oldest if isinstance(oldest, Version) else Version.parse(oldest)
    status = ctypes.c_int(0)
    a = ctypes.c_uint32(new.packed)
    b = ctypes.c_uint32(old.packed)
    _version_fn("compare")(ctypes.byref(a), ctypes.byref(b), ctypes.byref(status), component.encode())
    if status.value < 0:
        raise error_for(f"compareVersion({new}, {old})", status.value)

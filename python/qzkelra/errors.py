"""One exception hierarchy for every failure the library reports, and its warnings.

Every error carries the library's code (``.code``), the code's macro name
(``.name``: "QZKELRA_ERROR_UNKNOWN_TICKET", "unknown code" for a code that no
header names) and the error details the library wrote (``.details``, the
JSON object as a dict; empty when the library gave none). The class says the
kind; match on the class, or on ``.code`` for the finer cases::

    try:
        route.program()
    except qzkelra.WrongStateError:
        route.reserve()

A positive code is a warning: the call succeeded, and the package reports it
through Python's :mod:`warnings` as a :class:`QzkelraWarning`.
"""

from __future__ import annotations

import json
import warnings
from typing import Any, Optional

from ._codes import code_name

__all__ = [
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
    "error_for",
]


def _details(text: Optional[str]) -> dict[str, Any]:
    if not text:
        return {}
    try:
        value = json.loads(text)
    except ValueError:
        return {"text": text}
    return value if isinstance(value, dict) else {"value": value}


class Error(Exception):
    """A failure reported by the library (a negative status code)."""

    #: The status code (negative).
    code: int
    #: The code's macro name, or "unknown code".
    name: str
    #: The error details as the library wrote them (JSON object).
    details: dict[str, Any]

    def __init__(
        self, message: str, code: int, details: Optional[dict[str, Any]] = None
    ) -> None:
        super().__init__(message)
        self.code = code
        self.name = code_name(code)
        self.details = details if details is not None else {}

    def __str__(self) -> str:
        text = f"{self.args[0]}: {self.code} ({self.name})"
        if self.details:
            text += " " + json.dumps(self.details, separators=(",", ":"))
        return text


class WrongStateError(Error):
    """A route operation in the wrong state (-50000), or a session whose tickets ran out."""


class RequestError(Error, ValueError):
    """A request the library cannot take: a bad value (-50003) or a missing or mistyped member (-52005)."""


class NotFoundError(Error):
    """Something that is not there (-50004): a closed session, an unlisted bus."""


class UnknownTicketError(NotFoundError):
    """A ticket that names no route of the session (-50020)."""


class UnknownTerminalError(NotFoundError):
    """A terminal the session does not know, or a chassis without terminals (-50101)."""


class OutOfMemoryError(Error):
    """Memory ran out (-50352, the platform's -52000, the manager's -54107)."""


class VersionError(Error):
    """A wanted version range this library does not serve (-50252, -50253)."""


class WiredOrConflictError(Error):
    """A reservation would share a line with a route of another wired-OR group (-54010)."""


class ThreadStartError(Error):
    """The session's demotion worker could not be started (-52008, -52010, -52016)."""


class InternalError(Error):
    """The library failed inside (-50150, a standard exception) or lacks the operation (-1)."""


class ManagerError(Error):
    """A failure of the interconnect manager, passed through (its codes, -54100 to -54109)."""


class NoServiceError(ManagerError):
    """The manager service cannot be reached or was lost (-54109)."""


_KINDS: dict[int, type[Error]] = {
    -1: InternalError,
    -50000: WrongStateError,
    -50003: RequestError,
    -50004: NotFoundError,
    -50020: UnknownTicketError,
    -50101: UnknownTerminalError,
    -50150: InternalError,
    -50252: VersionError,
    -50253: VersionError,
    -50352: OutOfMemoryError,
    -52000: OutOfMemoryError,
    -52005: RequestError,
    -52008: ThreadStartError,
    -52010: ThreadStartError,
    -52016: ThreadStartError,
    -54010: WiredOrConflictError,
    -54107: OutOfMemoryError,
    -54109: NoServiceError,
}


def error_for(message: str, code: int, details_text: Optional[str] = None) -> Error:
    """The exception of the right kind for a negative ``code``."""
    kind = _KINDS.get(code, ManagerError)
    return kind(message, code, _details(details_text))


class QzkelraWarning(UserWarning):
    """A warning of the library (a positive status code): the call succeeded."""

    #: The status code (positive).
    code: int
    #: The code's macro name, or "unknown code".
    name: str
    #: The details the library wrote with it.
    details: dict[str, Any]

    def __init__(self, message: str, code: int, details: Optional[dict[str, Any]] = None) -> None:
        super().__init__(f"{message}: warning {code} ({code_name(code)})")
        self.code = code
        self.name = code_name(code)
        self.details = details if details is not None else {}


def warn(message: str, code: int, details_text: Optional[str], stacklevel: int = 4) -> None:
    """Reports a positive code through :mod:`warnings`."""
    warnings.warn(QzkelraWarning(message, code, _details(details_text)), stacklevel=stacklevel)

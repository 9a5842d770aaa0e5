"""The simulated interconnect system behind the adaptor (libqzkelu's ``qzkelu_sim_*``).

One simulated system exists per process, shared by every session; or, after
:func:`connect` (or with ``QZKELU_SERVER`` set when the process starts using
the manager), the system of a manager service (qzkelud) shared by every
process of the user. Every function may be called from any thread.

Failures raise the package's errors with the simulator's codes
(:class:`ManagerError`; ``.name`` is the ``QZKELU_STATUS_…`` macro) and, where
the simulator explains itself, its message in ``.details["message"]``.
"""

from __future__ import annotations

import ctypes
import json
import os
from dataclasses import dataclass
from types import TracebackType
from typing import Any, Optional, Union

from . import _library
from .errors import ManagerError, NoServiceError, error_for

__all__ = [
    "load",
    "reset",
    "snapshot",
    "inject_fault",
    "inject_answer",
    "clear_faults",
    "demote",
    "post_event",
    "fail_observers",
    "connect",
    "service",
    "reconnect",
    "Fault",
    "ServiceState",
]

#: The event kind of a demotion (what :func:`demote` posts).
EVENT_DEMOTION = 2

_MESSAGE_CAPACITY = 1024


def _fn(name: str) -> Any:
    return _library.get().fn[name]


def _raise(what: str, code: int, message: str = "") -> None:
    if code < 0:
        details = json.dumps({"message": message}) if message else None
        raise error_for(what, code, details)


def _decode(raw: bytes) -> str:
    return raw.decode("utf-8", "surrogateescape")


def load(description: Union[str, "os.PathLike[str]", dict[str, Any]]) -> None:
    """Replaces the system by the one described: a dict, or the path of a JSON file.

    Loading drops every route, made bus, queued event and fault: call it
    while no session holds routes. A refused description raises
    :class:`ManagerError` (QZKELU_STATUS_BAD_DESCRIPTION) with the place in
    ``.details["message"]``; the system in use stays.
    """
    error = ctypes.create_string_buffer(_MESSAGE_CAPACITY)
    if isinstance(description, dict):
        text = json.dumps(description).encode("utf-8")
        code = _fn("qzkelu_sim_load")(text, error, _MESSAGE_CAPACITY)
        what = "qzkelu_sim_load"
    else:
        path = os.fsencode(os.fspath(description))
        code = _fn("qzkelu_sim_loadFile")(path, error, _MESSAGE_CAPACITY)
        what = f"qzkelu_sim_loadFile({os.fspath(description)!r})"
    _raise(what, code, _decode(error.value))


def reset() -> None:
    """Back to the embedded default system, dropping what :func:`load` drops.

    A service refuses while another process holds manager objects
    (QZKELU_STATUS_BUSY).
    """
    _raise("qzkelu_sim_reset", _fn("qzkelu_sim_reset")())


def snapshot() -> dict[str, Any]:
    """The system's state (buses, routes, call counts, ...) as a dict."""
    fn = _fn("qzkelu_sim_snapshot")
    capacity = 64 * 1024
    while True:
        buffer = ctypes.create_string_buffer(capacity)
        length = int(fn(buffer, capacity))
        if length == 0:
            raise NoServiceError(
                "qzkelu_sim_snapshot: no snapshot (the service is lost, or memory ran out)", -54109
            )
        if length < capacity:
            value = json.loads(_decode(buffer.value))
            if not isinstance(value, dict):
                raise ManagerError("qzkelu_sim_snapshot: not an object", -54105)
            return value
        capacity = length + 1


class Fault:
    """An injected fault (or wrong answer); a context manager that clears the faults on exit."""

    def __init__(self, operation: str, status: int, skip: int, times: int) -> None:
        #: The operation (or the answer kind) faulted.
        self.operation = operation
        #: The status its calls report (0 for a wrong answer).
        self.status = status
        #: The calls let through first.
        self.skip = skip
        #: The calls faulted (0: every call from then on).
        self.times = times

    def clear(self) -> None:
        """Clears every fault and wrong answer of the process."""
        clear_faults()

    def __enter__(self) -> Fault:
        return self

    def __exit__(
        self,
        kind: Optional[type[BaseException]],
        value: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        self.clear()

    def __repr__(self) -> str:
        return (
            f"Fault({self.operation!r}, status={self.status}, skip={self.skip}, times={self.times})"
        )


def inject_fault(operation: str, status: int, skip: int = 0, times: int = 1) -> Fault:
    """Makes the manager's ``operation`` report ``status`` on its calls skip + 1 to skip + times.

    ``times`` 0 faults every call from then on. Operations are the manager's
    ("createRoute", "reserve", "program", "attachToInterconnectBus", ...). It
    takes effect at once; use the result as a context manager to clear it::

        with qzkelra.sim.inject_fault("reserve", -54100):
            ...

    Raises :class:`ManagerError` for an unknown operation.
    """
    code = _fn("qzkelu_sim_injectFault")(operation.encode("utf-8"), status, skip, times)
    _raise(f"qzkelu_sim_injectFault({operation!r})", code, f"unknown operation {operation!r}")
    return Fault(operation, status, skip, times)


def inject_answer(kind: str, skip: int = 0, times: int = 1) -> Fault:
    """Makes the manager answer wrongly with success ("oddName", "oddLinePool",
    "vanishingBus", "staleHandle") on the calls skip + 1 to skip + times; a
    context manager like :func:`inject_fault`.
    """
    code = _fn("qzkelu_sim_injectAnswer")(kind.encode("utf-8"), skip, times)
    _raise(f"qzkelu_sim_injectAnswer({kind!r})", code, f"unknown answer kind {kind!r}")
    return Fault(kind, 0, skip, times)


def clear_faults() -> None:
    """Clears every injected fault and wrong answer."""
    _fn("qzkelu_sim_clearFaults")()


def demote(bus: str) -> None:
    """Marks every reserved or programmed route on ``bus`` as demoted and posts the demotion.

    Sessions on the bus get their ``on_demotion`` called. Raises
    :class:`ManagerError` (QZKELU_STATUS_UNKNOWN_BUS) for an unknown bus.
    """
    _raise(f"qzkelu_sim_demote({bus!r})", _fn("qzkelu_sim_demote")(bus.encode("utf-8")))


def post_event(kind: int, bus: str) -> None:
    """Delivers the event (kind, bus) to every observer (the event is posted whatever the name).

    Raises :class:`ManagerError` when no bus of that name is listed (the
    event went out all the same).
    """
    code = _fn("qzkelu_sim_postEvent")(kind, bus.encode("utf-8"))
    _raise(f"qzkelu_sim_postEvent({kind}, {bus!r})", code)


def fail_observers() -> None:
    """Makes the next wait of every observer fail."""
    _fn("qzkelu_sim_failObservers")()


@dataclass(frozen=True)
class ServiceState:
    """Where the process's manager is."""

    #: True when connected to a manager service.
    connected: bool
    #: "" for the process's own system; the endpoint when connected; else why not.
    message: str


def connect(endpoint: str = "default") -> None:
    """Uses the manager service at ``endpoint`` (a socket path; "default" for the user's).

    Call it before the first session (before any use of the manager).
    Raises :class:`NoServiceError` when no service answers there (the
    process may then still use its own system), :class:`ManagerError`
    (QZKELU_STATUS_WRONG_STATE) once the manager is in use.
    """
    code = _fn("qzkelu_sim_connect")(endpoint.encode("utf-8"))
    _raise(f"qzkelu_sim_connect({endpoint!r})", code)


def service() -> ServiceState:
    """Where the manager is: the process's own system, or a service (see :class:`ServiceState`).

    Raises :class:`NoServiceError` for a service that could not be reached
    or was lost. A program that asks says a missing service itself: the
    simulator then writes no lines of its own about it.
    """
    message = ctypes.create_string_buffer(_MESSAGE_CAPACITY)
    code = _fn("qzkelu_sim_service")(message, _MESSAGE_CAPACITY)
    _raise("qzkelu_sim_service", code, _decode(message.value))
    return ServiceState(connected=code == 1, message=_decode(message.value))


def reconnect() -> ServiceState:
    """Connects again to the same service after it was lost (nothing of the old connection may be held)."""
    message = ctypes.create_string_buffer(_MESSAGE_CAPACITY)
    code = _fn("qzkelu_sim_reconnect")(message, _MESSAGE_CAPACITY)
    _raise("qzkelu_sim_reconnect", code, _decode(message.value))
    return ServiceState(connected=True, message=_decode(message.value))


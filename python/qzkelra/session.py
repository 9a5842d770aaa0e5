"""Sessions, terminals and routes.

Ownership: a :class:`Session` owns its library session and every route it
calculated that is not destroyed yet; a :class:`Route` keeps its session
alive. ``Session.close()`` (or leaving its ``with`` block) destroys the
session's routes, then the session. A session or route the program drops
without closing is cleaned up by a finaliser, and whatever is still open
when the interpreter exits is closed before the interpreter goes away, so
the library is never called after Python has started to shut down.

Threads: a session may be shared between threads; its calls are serialised
(by the library's session lock and by the session's own lock here, which
also keeps ``close()`` from running while another call on the session
runs). Calls on different sessions run in parallel: the GIL is released
for the duration of every library call. A route belongs to its session and
may be used from any thread that could use the session. Terminals and the
answers are plain immutable values.

Demotions: ``on_demotion`` runs on the library's own worker thread, with the
GIL held, when the interconnect manager demotes reservations on a bus that
carries one of the session's terminals; it gets a :class:`Demotion`. Each
session is told once: the first demotion that reaches it is the last (open
a new session to hear of later ones). It must be quick and must not call the library: hand the
event to your own thread (a :class:`queue.Queue`, a :class:`threading.Event`).
Calls on a session from inside its callback raise :class:`RuntimeError`
instead of deadlocking. The library holds the callback until the session is
closed: a callback that refers to its own session keeps it alive until
``close()`` (or the interpreter's exit). An exception raised by the callback is logged as a
warning on the "qzkelra" logger and goes no further.
"""

from __future__ import annotations

import atexit
import contextlib
import ctypes
import json
import logging
import threading
import weakref
from dataclasses import dataclass, field
from typing import Any, Callable, Iterator, Mapping, Optional, Sequence, Union

from . import _library, _status
from ._status import call, call_text, callback_scope, in_callback
from .errors import Error, NotFoundError

__all__ = ["Session", "Terminal", "Route", "Demotion", "Json"]

logger = logging.getLogger("qzkelra")

#: A JSON value as Python gives it.
Json = Any

#: The demotion reason the library passes (a bus of the session was demoted).
DEMOTION_REASON = 101


@dataclass(frozen=True)
class Terminal:
    """One terminal of a session, with the iterator's attributes."""

    #: "BUS/LINE", e.g. "PXIChassis1TriggerBus1/PXI_Trig5".
    name: str
    #: The bus type ("PXI_Trig", "PXI_Star", ...).
    bus_type: str
    #: The bus the terminal is a line of.
    bus_name: str
    #: The line's number on its bus.
    bus_line: int
    #: Always "private".
    visibility: str
    #: Always true.
    is_external: bool
    #: Always true.
    is_owned: bool


@dataclass(frozen=True)
class Demotion:
    """A demotion event the library reported to a session."""

    #: The name the session was created with.
    session: str
    #: The reason the library gives (101: a bus of the session was demoted).
    reason: int


class _Core:
    """The library session and what it owns; shared by the Session and its finalisers.

    ``lock`` guards ``handle``, ``tickets`` and ``closed``. It holds no
    reference to the Session, so a forgotten Session can be collected.
    """

    def __init__(self, name: str) -> None:
        self.name = name
        self.lock = threading.RLock()
        self.handle: Optional[int] = None
        self.tickets: set[int] = set()
        self.closed = False
        self.demotion: Any = None  # the ctypes trampoline, alive until destroySession

    @contextlib.contextmanager
    def use(self, what: str) -> Iterator[_library.Library]:
        """Holds the lock for one use of the open session."""
        _refuse_in_demotion(what)
        with self.lock:
            if self.closed or self.handle is None:
                raise NotFoundError(f"{what}: the session {self.name!r} is closed", -50004)
            yield _library.get()

    def destroy_route(self, ticket: int) -> None:
        """Destroys one route (any state) unless it went already; deferred inside callbacks."""
        if in_callback():
            _defer(lambda: self.destroy_route(ticket))
            return
        with self.lock:
            if self.closed or self.handle is None or ticket not in self.tickets:
                return
            self.tickets.discard(ticket)
            if not _library_usable:
                return
            _library.get().fn["destroyRoute"](self.handle, ticket)

    def close(self) -> None:
        """Destroys the routes, then the session; idempotent; deferred inside callbacks."""
        if in_callback():
            _defer(self.close)
            return
        with self.lock:
            if self.closed:
                return
            self.closed = True
            _live.discard(self)
            if self.handle is None or not _library_usable:
                return
            fn = _library.get().fn
            for ticket in sorted(self.tickets):
                fn["destroyRoute"](self.handle, ticket)
            self.tickets.clear()
            fn["destroySession"](self.handle)
            self.handle = None
            self.demotion = None


# Every core not closed yet (closed at exit), and the work finalisers left
# because they ran inside a callback.
_live: set[_Core] = set()
_deferred: list[Callable[[], None]] = []
_deferred_lock = threading.Lock()
_library_usable = True
# Threads (by ident) that run a demotion callback right now.
_callback_thread: dict[int, bool] = {}


def _refuse_in_demotion(what: str) -> None:
    # The library runs demotion callbacks under its table lock, which closing
    # a session waits for: a call from there could deadlock.
    if _callback_thread.get(threading.get_ident()):
        raise RuntimeError(f"{what}: not from a demotion callback (it runs under the library's lock)")


def _defer(work: Callable[[], None]) -> None:
    with _deferred_lock:
        _deferred.append(work)


def _run_deferred() -> None:
    if in_callback():
        return
    with _deferred_lock:
        work = list(_deferred)
        _deferred.clear()
    for w in work:
        w()


@atexit.register
def _close_everything() -> None:
    # Before the interpreter tears down: no library thread may run Python
    # code after this, and no finaliser may call the library.
    global _library_usable
    _run_deferred()
    for core in list(_live):
        core.close()
    _library_usable = False


def _json_text(value: Union[str, Json]) -> str:
    return value if isinstance(value, str) else json.dumps(value, separators=(",", ":"))


def _seeds_text(seeds: Union[str, Sequence[Union[str, Mapping[str, Json]]]]) -> str:
    if isinstance(seeds, str):
        return seeds
    out: list[Json] = []
    for seed in seeds:
        if isinstance(seed, str):
            out.append({"terminal": seed, "cost": 0, "constraints": {}})
        else:
            out.append(dict(seed))
    return json.dumps(out, separators=(",", ":"))


def _encode(text: str) -> bytes:
    return text.encode("utf-8", "surrogateescape")


class Session:
    """A session of the adaptor on one chassis; a context manager.

    ``name`` is the chassis: "PXIChassis1", a KRIX bus in braces ("{B1}") or a
    DRUX bus ("DRUX1"). ``on_demotion``, when given, is called with a
    :class:`Demotion` on the library's worker thread at the first demotion on
    a bus of the session, once (see the module's notes on threads).

    Raises :class:`UnknownTerminalError` for a chassis without terminals, and
    the manager's errors (:class:`NoServiceError` ...) as they come.
    """

    def __init__(
        self, name: str, on_demotion: Optional[Callable[[Demotion], None]] = None
    ) -> None:
        _refuse_in_demotion("Session")
        _run_deferred()
        lib = _library.get()
        self._core = _Core(name)
        self.name = name
        self.on_demotion = on_demotion
        core = self._core
        if on_demotion is None:
            handle = call(
                f"createSession({name!r})",
                lib.fn["createSession"],
                _encode(name),
                _status.TEXT_REALLOCATE_FN,
            )
        else:
            core.demotion = _library.DEMOTION_FUNCTION(_trampoline(name, on_demotion))
            handle = call(
                f"createSessionWithDemotionFunc({name!r})",
                lib.fn["createSessionWithDemotionFunc"],
                _encode(name),
                _status.TEXT_REALLOCATE_FN,
                core.demotion,
                None,
            )
        if not handle:
            raise Error(f"createSession({name!r}): no session", -50004)
        core.handle = handle
        _live.add(core)
        self._finalizer = weakref.finalize(self, core.close)
        self._finalizer.atexit = False  # _close_everything does it, in order

    # -- lifetime ------------------------------------------------------------

    def close(self) -> None:
        """Destroys the session's routes, then the session. Closing twice does nothing."""
        _refuse_in_demotion("close")
        self._finalizer()  # closes once; the finaliser is then spent

    @property
    def closed(self) -> bool:
        """True once the session is closed."""
        return self._core.closed

    def __enter__(self) -> Session:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<qzkelra.Session {self.name!r} {state}>"

    # -- queries ---------------------------------------------------------------

    def terminals(self, bus_type: Optional[str] = None) -> list[Terminal]:
        """The session's terminals in byte order of their names, only those of ``bus_type`` if given."""
        core = self._core
        with core.use("terminals") as lib:
            fn = lib.fn
            status = _status.Status()
            result: list[Terminal] = []
            iterator = fn["getAllTerminals"](core.handle, status.ref)
            try:
                status.check("getAllTerminals")
                while not fn["TerminalIterator_isEnd"](iterator):
                    ref = status.ref

                    def text(attribute: bytes) -> str:
                        p = fn["TerminalIterator_getStringAttribute"](iterator, attribute, ref)
                        return ctypes.string_at(p).decode("utf-8", "surrogateescape") if p else ""

                    terminal = Terminal(
                        name=text(b"name"),
                        bus_type=text(b"busType"),
                        bus_name=text(b"busName"),
                        bus_line=int(fn["TerminalIterator_getU32Attribute"](iterator, b"busLine", ref)),
                        visibility=text(b"visibility"),
                        is_external=bool(
                            fn["TerminalIterator_getBoolAttribute"](iterator, b"isExternal", ref)
                        ),
                        is_owned=bool(fn["TerminalIterator_getBoolAttribute"](iterator, b"isOwned", ref)),
                    )
                    if status.code < 0:
                        break
                    fn["TerminalIterator_next"](iterator, ref)
                    if bus_type is None or terminal.bus_type == bus_type:
                        result.append(terminal)
                status.check("walking the terminals")
            finally:
                status.free()
                fn["TerminalIterator_destroy"](iterator)
            return result

    def handled_constraints(self) -> list[str]:
        """The seed constraints the library understands (["qzkelUseIDevice"])."""
        core = self._core
        with core.use("handled_constraints") as lib:
            text = call_text("getHandledConstraints", lib.fn["getHandledConstraints"], core.handle)
        value = json.loads(text)
        return [str(v) for v in value]

    # -- routes --------------------------------------------------------------

    def calculate(
        self,
        seeds: Union[str, Sequence[Union[str, Mapping[str, Json]]]],
        destinations: Union[str, Sequence[str]],
        modifiers: Union[None, str, Mapping[str, Json]] = None,
    ) -> list[Route]:
        """Calculates the cheapest route to each destination.

        ``seeds`` are where a route may start: dicts ``{"terminal", "cost",
        "constraints", "srcDeviceToken"?}`` as the library takes them, or a
        terminal name for a seed of cost 0 without constraints.
        ``destinations`` are terminal names; ``modifiers`` is
        ``{"required": {...}, "optional": {...}}``. Each argument may also be
        the JSON text itself. Gives one :class:`Route` per destination that
        got one, in destination order (a destination without a route is left
        out). On an error no route of the call is kept.
        """
        seeds_text = _seeds_text(seeds)
        destinations_text = _json_text(destinations)
        modifiers_text = "{}" if modifiers is None else _json_text(modifiers)
        core = self._core
        _run_deferred()
        with core.use("calculate") as lib:
            fn = lib.fn
            text = call_text(
                "calculateRoute",
                fn["calculateRoute"],
                core.handle,
                _encode(seeds_text),
                _encode(destinations_text),
                _encode(modifiers_text),
            )
            answers = json.loads(text)
            for answer in answers:
                core.tickets.add(int(answer["ticket"]))
            routes: list[Route] = []
            try:
                for answer in answers:
                    ticket = int(answer["ticket"])
                    path_text = call_text(
                        f"getRouteTerminalPath(ticket {ticket})",
                        fn["getRouteTerminalPath"],
                        core.handle,
                        ticket,
                    )
                    routes.append(
                        Route(
                            self,
                            ticket=ticket,
                            destination=str(answer["destination"]),
                            cost=int(answer["cost"]),
                            starting_seed=int(answer["indexOfStartingSeed"]),
                            constraints=dict(answer.get("constraints", {})),
                            path=tuple(str(t) for t in json.loads(path_text)),
                        )
                    )
            except BaseException:
                # All of the call's routes or none.
                for answer in answers:
                    core.destroy_route(int(answer["ticket"]))
                raise
            return routes

    def _route_call(self, what: str, member: str, ticket: int, *extra: Any) -> None:
        core = self._core
        _run_deferred()
        with core.use(what) as lib:
            if extra:
                call(what, lib.fn[member], core.handle, ticket, *extra)
            else:
                call(what, lib.fn[member], core.handle, ticket)

    def _route_quiet(self, what: str, member: str, ticket: int) -> None:
        core = self._core
        with core.use(what) as lib:
            lib.fn[member](core.handle, ticket)


def _trampoline(name: str, on_demotion: Callable[[Demotion], None]) -> Callable[..., None]:
    def demoted(context: Optional[int], reason: int, status: Any) -> None:
        ident = threading.get_ident()
        with callback_scope():
            _callback_thread[ident] = True
            try:
                on_demotion(Demotion(session=name, reason=int(reason)))
            except BaseException:
                logger.warning("the demotion callback of session %r raised", name, exc_info=True)
            finally:
                _callback_thread.pop(ident, None)

    return demoted


@dataclass(frozen=True, eq=False)
class Route:
    """A route the library calculated, under its ticket; owned by its session.

    Drive it through :meth:`reserve`, :meth:`program`, :meth:`unprogram`,
    :meth:`unreserve` and :meth:`destroy`, or hold it for a block with
    :meth:`held`. A route that is dropped without :meth:`destroy` is
    destroyed by a finaliser or with its session.
    """

    session: Session = field(repr=False)
    #: The ticket that names the route in its session (counts up from 1).
    ticket: int
    #: The destination terminal.
    destination: str
    #: The route's cost (the starting seed's cost included).
    cost: int
    #: The index in the seeds of the seed the route starts from.
    starting_seed: int
    #: The constraints of the starting seed the route honours.
    constraints: dict[str, Json]
    #: (source, destination), or (terminal,) when they are one.
    path: tuple[str, ...]

    def __post_init__(self) -> None:
        finalizer = weakref.finalize(self, self.session._core.destroy_route, self.ticket)
        finalizer.atexit = False
        object.__setattr__(self, "_finalizer", finalizer)

    @property
    def source(self) -> str:
        """The terminal the route starts from."""
        return self.path[0]

    @property
    def destroyed(self) -> bool:
        """True once the route is destroyed (by :meth:`destroy` or its session's close)."""
        core = self.session._core
        return core.closed or self.ticket not in core.tickets

    def reserve(self) -> None:
        """Holds the route's lines at the interconnect manager.

        Raises :class:`WrongStateError` when the route is not calculated-only,
        :class:`WiredOrConflictError` for a line of another wired-OR group,
        :class:`UnknownTicketError` for a destroyed route.
        """
        self.session._route_call(f"reserveRoute(ticket {self.ticket})", "reserveRoute", self.ticket, None)

    def program(self) -> None:
        """Switches a reserved route's lines; :class:`WrongStateError` when it is not reserved."""
        self.session._route_call(f"programRoute(ticket {self.ticket})", "programRoute", self.ticket)

    def unprogram(self) -> None:
        """Undoes :meth:`program`; in another state it does nothing (the library reports nothing)."""
        self.session._route_quiet("unprogramRoute", "unprogramRoute", self.ticket)

    def unreserve(self) -> None:
        """Undoes :meth:`reserve`; in another state it does nothing (the library reports nothing)."""
        self.session._route_quiet("unreserveRoute", "unreserveRoute", self.ticket)

    def destroy(self) -> None:
        """Frees the route and its ticket, in any state; again does nothing."""
        _refuse_in_demotion("destroy")
        self._finalizer()  # type: ignore[attr-defined]  # destroys once; then spent

    @contextlib.contextmanager
    def held(self) -> Iterator[Route]:
        """Reserves and programs the route for a ``with`` block, then undoes both in reverse.

        The undoing runs also when the block raises; a step that failed is
        not undone.
        """
        self.reserve()
        try:
            self.program()
            try:
                yield self
            finally:
                self.unprogram()
        finally:
            self.unreserve()

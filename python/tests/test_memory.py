"""Memory: the status record's reallocate contract, answers freed, objects the host forgets."""

from __future__ import annotations

import ctypes
import gc
import json
import unittest

import qzkelra
from qzkelra import _status, sim
from qzkelra._library import StatusRecord
from support import BUS1, BUS3, CHASSIS, TestCase, routes, run_python, trig


def record(text: bytes | None = None, capacity: int = 0) -> StatusRecord:
    r = StatusRecord(0, 0, _status.STATUS_REALLOCATE_FN, None)
    if text is not None:
        assert _status.STATUS_REALLOCATE_FN(ctypes.pointer(r), capacity)
        ctypes.memmove(r.text, text + b"\0", len(text) + 1)
    return r


def contents(r: StatusRecord) -> bytes:
    return ctypes.string_at(r.text, r.capacity)


class StatusReallocateTest(unittest.TestCase):
    def grow(self, r: StatusRecord, n: int) -> int:
        return int(_status.STATUS_REALLOCATE_FN(ctypes.pointer(r), n))

    def test_first_buffer_holds_braces_zeros_and_the_sentinel(self) -> None:
        r = record()
        self.assertEqual(self.grow(r, 8), 1)
        self.assertEqual(r.capacity, 8)
        self.assertEqual(contents(r), b"{}\0\0\0\0\0\x4a")
        self.assertEqual(self.grow(r, 0), 1)
        self.assertEqual((r.capacity, r.text), (0, None))

    def test_growing_keeps_the_text_and_a_smaller_request_changes_nothing(self) -> None:
        r = record(b'{"a":1}', 16)
        before = r.text
        self.assertEqual(self.grow(r, 12), 1)
        self.assertEqual((r.text, r.capacity), (before, 16))
        self.assertEqual(self.grow(r, 40), 1)
        self.assertEqual(r.capacity, 40)
        self.assertEqual(contents(r), b'{"a":1}' + b"\0" * 32 + b"\x4a")
        self.grow(r, 0)

    def test_never_too_small_for_the_text_it_keeps(self) -> None:
        # A record given a buffer of 2 bytes without a NUL in reach: the scan stops inside it.
        r = record(b"{", 2)
        ctypes.memset(r.text, ord("x"), 2)
        self.assertEqual(self.grow(r, 3), 1)
        self.assertEqual(contents(r)[-1:], b"\x4a")
        self.assertEqual(contents(r)[:1], b"x")
        self.grow(r, 0)

    def test_refusal_leaves_the_record(self) -> None:
        r = record(b"{}", 4)
        before = (r.text, r.capacity, contents(r))
        self.assertEqual(self.grow(r, _status.STATUS_CAPACITY_MAX + 1), 0)
        self.assertEqual((r.text, r.capacity, contents(r)), before)
        self.grow(r, 0)


class AnswerMemoryTest(TestCase):
    def test_every_call_gives_its_buffers_back(self) -> None:
        # tearDown checks the count of live buffers; here many calls, most failing.
        s = self.session()
        for _ in range(50):
            s.handled_constraints()
            [r] = s.calculate([trig(BUS1, 2)], [trig(BUS3, 2)])
            with self.assertRaises(qzkelra.WrongStateError):
                r.program()
            with self.assertRaises(qzkelra.RequestError):
                s.calculate("[{}]", "[]")
            r.destroy()
        self.assertEqual(_status.live_buffers(), self.buffers)

    def test_long_details_come_whole(self) -> None:
        # The record grows through the package's function: nothing cut.
        value = "W" * 5000
        s = self.session()
        with self.assertRaises(qzkelra.RequestError) as caught:
            s.calculate([trig(BUS1, 1)], [trig(BUS3, 1)], {"required": {"wiredOrType": value}})
        self.assertEqual(caught.exception.details["qzkelra_debug"]["requestedValue"], value)

    def test_a_refusing_text_reallocator_is_out_of_memory(self) -> None:
        s = self.session()
        refuse = qzkelra._library.TEXT_REALLOCATE(lambda buffer, size: None)
        fn = qzkelra._library.get().fn
        answer = ctypes.c_void_p(None)
        # The session's reallocator is the package's; a session of a refusing one:
        handle = _status.call("createSession", fn["createSession"], CHASSIS.encode(), refuse)
        try:
            with self.assertRaises(qzkelra.OutOfMemoryError) as caught:
                _status.call("getHandledConstraints", fn["getHandledConstraints"], handle,
                             ctypes.byref(answer))
            self.assertIn(caught.exception.code, (-50352, -52000))
            self.assertIsNone(answer.value)
        finally:
            fn["destroySession"](handle)
        del s


class ForgottenObjectsTest(TestCase):
    def held(self) -> tuple[int, list[str]]:
        """The observers and the buses the sessions made."""
        snap = sim.snapshot()
        made = sorted(str(b["name"]) for b in snap["buses"] if b["createdByClient"])
        return int(snap["observers"]), made

    def test_a_forgotten_session_is_cleaned_up(self) -> None:
        baseline = self.held()
        s = qzkelra.Session(CHASSIS, on_demotion=lambda d: None)
        [r] = s.calculate([trig(BUS1, 5)], [trig(BUS3, 5)])
        r.reserve()
        r.program()
        self.assertEqual(len(routes()), 1)
        self.assertEqual(self.held(), (baseline[0] + 1, ["PXIChassis1Clk10In1_Vesk"]))
        del s, r
        gc.collect()
        self.assertEqual(routes(), [])
        self.assertEqual(self.held(), baseline)

    def test_a_forgotten_route_is_destroyed_and_its_session_stays(self) -> None:
        s = self.session()
        [r] = s.calculate([trig(BUS1, 5)], [trig(BUS3, 5)])
        r.reserve()
        ticket = r.ticket
        del r
        gc.collect()
        self.assertEqual(routes(), [])
        self.assertNotIn(ticket, s._core.tickets)
        [again] = s.calculate([trig(BUS1, 5)], [trig(BUS3, 5)])
        again.reserve()  # the line is free again

    def test_inside_a_library_callback_cleanup_waits(self) -> None:
        s = qzkelra.Session(CHASSIS)
        [r] = s.calculate([trig(BUS1, 5)], [trig(BUS3, 5)])
        r.reserve()
        core = s._core
        with _status.callback_scope():
            core.close()  # as a finaliser run by the collector inside a callback
            self.assertFalse(core.closed)
        self.assertEqual(len(routes()), 1)
        with qzkelra.Session(CHASSIS):  # the next session runs what was left
            self.assertTrue(core.closed)
            self.assertEqual(routes(), [])

    def test_left_open_at_exit_is_closed_before_the_interpreter_goes(self) -> None:
        # Checked from an exit handler that runs after the package's own.
        code = """
import atexit, json
def after():
    from qzkelra import sim
    print("routes", json.dumps(sim.snapshot()["routes"]))
atexit.register(after)
import qzkelra
from qzkelra import sim
kept = qzkelra.Session("PXIChassis1", on_demotion=lambda d: print("demoted", flush=True))
[route] = kept.calculate(["PXIChassis1TriggerBus1/PXI_Trig5"], ["PXIChassis1TriggerBus3/PXI_Trig5"])
route.reserve()
print("before", len(sim.snapshot()["routes"]))
sim.demote("PXIChassis1TriggerBus1")
"""
        done = run_python(code)
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stdout.splitlines()
        self.assertIn("before 1", lines)
        self.assertEqual(lines[-1], "routes []")


if __name__ == "__main__":
    unittest.main()

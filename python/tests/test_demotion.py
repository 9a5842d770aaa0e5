"""Demotions from the simulator reaching a session's callback on the library's thread."""

from __future__ import annotations

import queue
import threading
import unittest

import qzkelra
from qzkelra import sim
from support import BUS1, BUS3, CHASSIS, TestCase, trig

WAIT = 10.0


class DemotionTest(TestCase):
    def test_a_demotion_reaches_the_callback_on_the_librarys_thread(self) -> None:
        events: queue.Queue[tuple[qzkelra.Demotion, int]] = queue.Queue()
        s = self.session(on_demotion=lambda d: events.put((d, threading.get_ident())))
        [r] = s.calculate([trig(BUS1, 5)], [trig(BUS3, 5)])
        with r.held():
            sim.demote(BUS1)
            demotion, thread = events.get(timeout=WAIT)
            self.assertTrue(sim.snapshot()["routes"][0]["demoted"])
        self.assertEqual(demotion, qzkelra.Demotion(session=CHASSIS, reason=101))
        self.assertNotEqual(thread, threading.get_ident())

    def test_each_session_is_told_once(self) -> None:
        events: queue.Queue[str] = queue.Queue()
        self.session(on_demotion=lambda d: events.put("a"))
        self.session(on_demotion=lambda d: events.put("b"))
        sim.demote(BUS1)
        self.assertEqual(sorted([events.get(timeout=WAIT), events.get(timeout=WAIT)]), ["a", "b"])
        sim.demote(BUS3)
        later: queue.Queue[str] = queue.Queue()
        self.session(on_demotion=lambda d: later.put("c"))
        sim.demote(BUS3)
        self.assertEqual(later.get(timeout=WAIT), "c")  # events are delivered in order
        self.assertTrue(events.empty())

    def test_a_raising_callback_is_logged_and_the_others_still_come(self) -> None:
        calls: queue.Queue[str] = queue.Queue()

        def raising(d: qzkelra.Demotion) -> None:
            calls.put("raising")
            raise ValueError("the stand's handler failed")

        s = self.session(on_demotion=raising)
        with self.assertLogs("qzkelra", level="WARNING") as logs:
            sim.demote(BUS1)
            self.assertEqual(calls.get(timeout=WAIT), "raising")
            self.session(on_demotion=lambda d: calls.put("next"))
            sim.demote(BUS3)
            self.assertEqual(calls.get(timeout=WAIT), "next")
        self.assertIn("ValueError: the stand's handler failed", "\n".join(logs.output))
        self.assertIn("demotion callback of session 'PXIChassis1' raised", logs.output[0])
        self.assertEqual(len(s.terminals()), 157)  # the session goes on

    def test_calls_from_the_callback_are_refused_not_deadlocked(self) -> None:
        outcome: queue.Queue[BaseException | None] = queue.Queue()
        holder: list[qzkelra.Session] = []

        def callback(d: qzkelra.Demotion) -> None:
            try:
                holder[0].close()
                outcome.put(None)
            except BaseException as e:
                outcome.put(e)

        holder.append(self.session(on_demotion=callback))
        sim.demote(BUS1)
        e = outcome.get(timeout=WAIT)
        self.assertIsInstance(e, RuntimeError)
        self.assertFalse(holder[0].closed)

    def test_no_callback_after_close(self) -> None:
        events: queue.Queue[qzkelra.Demotion] = queue.Queue()
        s = qzkelra.Session(CHASSIS, on_demotion=events.put)
        s.close()
        sim.demote(BUS1)
        # A session that is open still gets its event: the one before is gone for good.
        other: queue.Queue[qzkelra.Demotion] = queue.Queue()
        self.session(on_demotion=other.put)
        sim.demote(BUS1)
        other.get(timeout=WAIT)
        self.assertTrue(events.empty())


if __name__ == "__main__":
    unittest.main()

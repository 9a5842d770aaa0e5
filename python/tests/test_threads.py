"""Python threads on sessions of their own, and one session shared."""

from __future__ import annotations

import threading
import unittest
from typing import Callable

import qzkelra
from support import BUS1, BUS3, CHASSIS, TestCase, routes, trig

THREADS = 8
ROUNDS = 25


class ThreadTest(TestCase):
    def run_threads(self, work: Callable[[int], None]) -> None:
        errors: list[BaseException] = []
        start = threading.Barrier(THREADS)

        def body(n: int) -> None:
            try:
                start.wait()
                work(n)
            except BaseException as e:
                errors.append(e)

        threads = [threading.Thread(target=body, args=(n,)) for n in range(THREADS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertFalse(any(t.is_alive() for t in threads), "a thread hangs")
        self.assertEqual(errors, [])
        self.assertEqual(routes(), [])

    def test_eight_threads_on_their_own_sessions(self) -> None:
        def work(n: int) -> None:
            # Line n of the trigger buses is this thread's alone.
            with qzkelra.Session(CHASSIS) as s:
                for _ in range(ROUNDS):
                    self.assertEqual(len(s.terminals(bus_type="PXI_Trig")), 24)
                    [r] = s.calculate([trig(BUS1, n)], [trig(BUS3, n)])
                    with r.held():
                        self.assertEqual(r.path, (trig(BUS1, n), trig(BUS3, n)))
                    r.destroy()
                    with self.assertRaises(qzkelra.UnknownTicketError):
                        r.reserve()

        self.run_threads(work)

    def test_one_session_shared_and_closed_while_used(self) -> None:
        s = qzkelra.Session(CHASSIS)
        closed = threading.Event()

        def work(n: int) -> None:
            for i in range(ROUNDS):
                if n == 0 and i == ROUNDS // 2:
                    s.close()
                    closed.set()
                try:
                    [r] = s.calculate([trig(BUS1, n)], [trig(BUS3, n)])
                    r.reserve()
                    r.destroy()
                except qzkelra.NotFoundError:
                    self.assertTrue(closed.is_set() or s.closed)

        self.run_threads(work)
        self.assertTrue(s.closed)


if __name__ == "__main__":
    unittest.main()

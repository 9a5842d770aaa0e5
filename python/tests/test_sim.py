"""The simulator's control functions (qzkelra.sim)."""

from __future__ import annotations

import json
import os
import queue
import tempfile
import unittest
from pathlib import Path

import qzkelra
from qzkelra import sim
from support import BUS1, BUS3, CHASSIS, WITH_SERVICE, TestCase, routes, trig

SMALL = {"buses": [{"name": "PXIChassis1TriggerBus1", "class": "trig", "type": "tpxi",
                    "lines": [0, 1], "chassis": 1, "segment": 1}]}


class LoadTest(TestCase):
    def tearDown(self) -> None:
        sim.reset()
        super().tearDown()

    def test_load_a_dict_a_path_and_reset(self) -> None:
        sim.load(SMALL)
        with qzkelra.Session(CHASSIS) as s:
            self.assertEqual({t.bus_name for t in s.terminals()}, {BUS1})
        with tempfile.TemporaryDirectory() as d:
            path = Path(d) / "system.json"
            path.write_text(json.dumps({"buses": SMALL["buses"] * 1 + [
                {"name": "PXIChassis1TriggerBus2", "class": "trig", "type": "tpxi",
                 "lines": [3], "chassis": 1, "segment": 2}]}))
            sim.load(path)
            sim.load(str(path))
        with qzkelra.Session(CHASSIS) as s:
            self.assertEqual({t.bus_name for t in s.terminals()}, {BUS1, "PXIChassis1TriggerBus2"})
        sim.reset()
        with qzkelra.Session(CHASSIS) as s:
            self.assertEqual(len(s.terminals()), 157)

    def test_a_refused_description_says_where_and_keeps_the_system(self) -> None:
        cases = [({"buses": 5}, "buses"), ({"buses": [{"name": 1}]}, "name")]
        for description, member in cases:
            with self.subTest(description=description):
                with self.assertRaises(qzkelra.ManagerError) as caught:
                    sim.load(description)
                e = caught.exception
                self.assertEqual((e.code, e.name), (-54104, "QZKELU_STATUS_BAD_DESCRIPTION"))
                self.assertIn(member, e.details["message"])
        with self.assertRaises(qzkelra.ManagerError) as caught:
            sim.load(Path(tempfile.gettempdir()) / "no-such-system.json")
        self.assertTrue(caught.exception.details["message"])
        with qzkelra.Session(CHASSIS) as s:
            self.assertEqual(len(s.terminals()), 157)


class FaultTest(TestCase):
    def test_inject_fault_counts_its_calls_and_clears_on_exit(self) -> None:
        s = self.session()
        rs = s.calculate([trig(BUS1, n) for n in (1, 2, 3)], [trig(BUS3, n) for n in (1, 2, 3)])
        with sim.inject_fault("reserve", -54100, skip=1, times=1) as fault:
            self.assertEqual((fault.operation, fault.status, fault.skip, fault.times),
                             ("reserve", -54100, 1, 1))
            rs[0].reserve()
            with self.assertRaises(qzkelra.ManagerError):
                rs[1].reserve()
            rs[1].destroy()
        with sim.inject_fault("reserve", -54107, times=0):
            with self.assertRaises(qzkelra.OutOfMemoryError):
                rs[2].reserve()
        rs[2].reserve()  # cleared

    def test_unknown_names_are_refused(self) -> None:
        for call in (lambda: sim.inject_fault("noSuchOperation", -54100),
                     lambda: sim.inject_answer("noSuchAnswer")):
            with self.subTest(call=call), self.assertRaises(qzkelra.ManagerError) as caught:
                call()
            self.assertEqual(caught.exception.name, "QZKELU_STATUS_BAD_ARGUMENT")

    def test_a_wrong_answer_and_its_clearing(self) -> None:
        s = self.session()
        [r] = s.calculate([trig(BUS1, 1)], [trig(BUS3, 1)])
        with sim.inject_answer("staleHandle"):
            [stale] = s.calculate([trig(BUS1, 2)], [trig(BUS3, 2)])
            with self.assertRaises(qzkelra.ManagerError) as caught:
                stale.reserve()
            self.assertEqual(caught.exception.name, "QZKELU_STATUS_UNKNOWN_HANDLE")
        r.reserve()


class EventTest(TestCase):
    def test_demote_post_event_and_fail_observers_reach_sessions(self) -> None:
        for trigger in (lambda: sim.demote(BUS1), lambda: sim.post_event(sim.EVENT_DEMOTION, BUS3),
                        sim.fail_observers):
            with self.subTest(trigger=trigger):
                events: queue.Queue[qzkelra.Demotion] = queue.Queue()
                with qzkelra.Session(CHASSIS, on_demotion=events.put):
                    trigger()
                    self.assertEqual(events.get(timeout=10).reason, 101)

    def test_unknown_buses(self) -> None:
        with self.assertRaises(qzkelra.ManagerError) as caught:
            sim.demote("NoSuchBus")
        self.assertEqual(caught.exception.name, "QZKELU_STATUS_UNKNOWN_BUS")
        with self.assertRaises(qzkelra.ManagerError):
            sim.post_event(sim.EVENT_DEMOTION, "NoSuchBus")

    def test_snapshot(self) -> None:
        snap = sim.snapshot()
        self.assertEqual([b["name"] for b in snap["buses"]][:3], [BUS1, "PXIChassis1TriggerBus2", BUS3])
        self.assertIn("reserve", snap["calls"])
        s = self.session()
        [r] = s.calculate([trig(BUS1, 6)], [trig(BUS3, 6)])
        r.reserve()
        [route] = routes()
        self.assertEqual((route["sourceBus"], route["sourceLine"], route["state"]), (BUS1, 6, "reserved"))


class ServiceStateTest(TestCase):
    def test_where_the_manager_is(self) -> None:
        state = sim.service()
        if WITH_SERVICE:
            self.assertEqual(state, sim.ServiceState(True, os.environ["QZKELU_SERVER"]))
        else:
            self.assertEqual(state, sim.ServiceState(False, ""))

    def test_reconnect(self) -> None:
        if WITH_SERVICE:
            # Already connected, holding nothing: nothing to do.
            self.assertEqual(sim.reconnect(), sim.ServiceState(True, os.environ["QZKELU_SERVER"]))
        else:
            with self.assertRaises(qzkelra.ManagerError) as caught:
                sim.reconnect()  # a process on its own system
            self.assertEqual(caught.exception.name, "QZKELU_STATUS_WRONG_STATE")

    def test_connect_refusals(self) -> None:
        with self.assertRaises(qzkelra.ManagerError) as caught:
            sim.connect("")
        self.assertEqual(caught.exception.name, "QZKELU_STATUS_BAD_ARGUMENT")
        with self.assertRaises(qzkelra.ManagerError) as caught:
            sim.connect("default")  # the manager is in use already
        self.assertEqual(caught.exception.name, "QZKELU_STATUS_WRONG_STATE")


if __name__ == "__main__":
    unittest.main()

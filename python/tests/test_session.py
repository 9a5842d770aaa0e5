"""Sessions, terminals, route calculation and the route lifecycle."""

from __future__ import annotations

import dataclasses
import json
import unittest
import warnings

import qzkelra
from qzkelra import _library, _status, sim
from support import BUS1, BUS2, BUS3, CHASSIS, TestCase, routes, trig


class TerminalTest(TestCase):
    def test_terminals_are_the_iterators_attributes_in_name_order(self) -> None:
        s = self.session()
        terminals = s.terminals()
        self.assertEqual(len(terminals), 157)
        self.assertEqual(
            terminals[0],
            qzkelra.Terminal(
                name="PXIChassis1Clk10In/PXI_Clk10_In", bus_type="PXI_Clk10_In",
                bus_name="PXIChassis1Clk10In", bus_line=0, visibility="private",
                is_external=True, is_owned=True,
            ),
        )
        names = [t.name for t in terminals]
        self.assertEqual(names, sorted(names, key=lambda n: n.encode()))
        self.assertEqual(len(set(names)), len(names))
        with self.assertRaises(dataclasses.FrozenInstanceError):
            terminals[0].name = "x"  # type: ignore[misc]

    def test_bus_type_filters(self) -> None:
        s = self.session()
        trigs = s.terminals(bus_type="PXI_Trig")
        self.assertEqual(len(trigs), 24)
        self.assertTrue(all(t.bus_type == "PXI_Trig" for t in trigs))
        self.assertIn(qzkelra.Terminal(trig(BUS2, 7), "PXI_Trig", BUS2, 7, "private", True, True), trigs)
        self.assertEqual(s.terminals(bus_type="no such type"), [])

    def test_other_chassis_names(self) -> None:
        for name, count in (("{B1}", 8), ("DRUX1", 2)):
            with self.subTest(name=name), qzkelra.Session(name) as s:
                self.assertEqual(len(s.terminals()), count)

    def test_handled_constraints(self) -> None:
        self.assertEqual(self.session().handled_constraints(), ["qzkelUseIDevice"])


class CalculateTest(TestCase):
    SEEDS = [
        {"terminal": trig(BUS1, 5), "cost": 10, "constraints": {}},
        {"terminal": trig(BUS2, 5), "cost": 40, "constraints": {"qzkelUseIDevice": 3}},
    ]

    def test_cheapest_route_with_its_answer_members(self) -> None:
        s = self.session()
        [route] = s.calculate(
            self.SEEDS, [trig(BUS3, 5), trig(BUS3, 6)], {"required": {"useTriggerBusType": "PXI_Trig"}}
        )
        self.assertEqual(route.ticket, 1)
        self.assertEqual(route.destination, trig(BUS3, 5))
        self.assertEqual(route.cost, 240)
        self.assertEqual(route.starting_seed, 1)
        self.assertEqual(route.constraints, {})
        self.assertEqual(route.path, (trig(BUS2, 5), trig(BUS3, 5)))
        self.assertEqual(route.source, trig(BUS2, 5))
        self.assertIs(route.session, s)

    def test_json_texts_and_terminal_names_as_seeds(self) -> None:
        s = self.session()
        [a] = s.calculate(json.dumps(self.SEEDS), json.dumps([trig(BUS3, 5)]), "{}")
        [b] = s.calculate([trig(BUS1, 4)], [trig(BUS1, 4)])
        self.assertEqual((a.ticket, a.cost), (1, 240))
        self.assertEqual((b.ticket, b.path), (2, (trig(BUS1, 4),)))

    def test_tickets_count_up_and_each_route_is_kept(self) -> None:
        s = self.session()
        got = s.calculate([trig(BUS1, 1)], [trig(BUS3, 1), trig(BUS2, 1)])
        self.assertEqual([r.ticket for r in got], [1, 2])
        self.assertEqual([r.destination for r in got], [trig(BUS3, 1), trig(BUS2, 1)])
        [r3] = s.calculate([trig(BUS1, 2)], [trig(BUS3, 2)])
        self.assertEqual(r3.ticket, 3)

    def test_request_errors(self) -> None:
        cases = [
            # (seeds, destinations, modifiers, error, code, a detail member)
            ('[{"cost":1,"constraints":{}}]', "[]", None, qzkelra.RequestError, -52005,
             ("qzvesk_debug_missing_field_name", "terminal")),
            ([{"terminal": trig(BUS1, 1), "cost": "x", "constraints": {}}], [trig(BUS3, 1)], None,
             qzkelra.RequestError, -52005, ("qzvesk_debug_field_name", "cost")),
            ([trig(BUS1, 1)], [trig(BUS3, 1)], {"required": {"wiredOrType": "X"}},
             qzkelra.RequestError, -50003,
             ("qzkelra_debug", {"requestedModifier": "wiredOrType", "requestedValue": "X"})),
            ([trig(BUS1, 1)], ["PXIChassis1TriggerBus9/PXI_Trig1"], None,
             qzkelra.UnknownTerminalError, -50101, ("component", "qzkelra")),
        ]
        s = self.session()
        for seeds, destinations, modifiers, kind, code, member in cases:
            with self.subTest(seeds=seeds, modifiers=modifiers):
                with self.assertRaises(kind) as caught:
                    s.calculate(seeds, destinations, modifiers)
                e = caught.exception
                self.assertIsInstance(e, qzkelra.Error)
                if code is not None:
                    self.assertEqual(e.code, code)
                self.assertEqual(e.name, qzkelra.code_name(e.code))
                if member is not None:
                    self.assertEqual(e.details[member[0]], member[1])
        # No route of a failed call is kept: the next ticket is the first.
        [r] = s.calculate([trig(BUS1, 1)], [trig(BUS3, 1)])
        self.assertEqual(r.ticket, 1)

    def test_unknown_chassis(self) -> None:
        with self.assertRaises(qzkelra.UnknownTerminalError) as caught:
            qzkelra.Session("PXIChassis7")
        self.assertEqual(caught.exception.name, "QZKELRA_ERROR_UNKNOWN_TERMINAL")
        self.assertEqual(caught.exception.details["component"], "qzkelra")


class LifecycleTest(TestCase):
    def state(self) -> list[str]:
        return [str(r["state"]) for r in routes()]

    def test_each_step_reaches_the_manager(self) -> None:
        s = self.session()
        [r] = s.calculate([trig(BUS1, 5)], [trig(BUS3, 5)])
        self.assertEqual(self.state(), ["created"])
        r.reserve()
        self.assertEqual(self.state(), ["reserved"])
        r.program()
        self.assertEqual(self.state(), ["programmed"])
        r.unprogram()
        self.assertEqual(self.state(), ["reserved"])
        r.unreserve()
        self.assertEqual(self.state(), ["created"])
        self.assertFalse(r.destroyed)
        r.destroy()
        self.assertTrue(r.destroyed)
        self.assertEqual(self.state(), [])
        r.destroy()  # again: nothing
        with self.assertRaises(qzkelra.UnknownTicketError) as caught:
            r.reserve()
        self.assertEqual(caught.exception.code, -50020)
        r.unprogram()  # the library reports nothing for these
        r.unreserve()

    def test_state_errors(self) -> None:
        s = self.session()
        [r] = s.calculate([trig(BUS1, 5)], [trig(BUS3, 5)])
        with self.assertRaises(qzkelra.WrongStateError) as caught:
            r.program()
        self.assertEqual(caught.exception.details["error_constant"], "(0 + -50000)")
        r.reserve()
        with self.assertRaises(qzkelra.WrongStateError):
            r.reserve()
        r.destroy()
        self.assertEqual(routes(), [])

    def test_held_undoes_in_reverse_also_on_an_exception(self) -> None:
        s = self.session()
        [r] = s.calculate([trig(BUS1, 5)], [trig(BUS3, 5)])
        with r.held() as held:
            self.assertIs(held, r)
            self.assertEqual(self.state(), ["programmed"])
        self.assertEqual(self.state(), ["created"])
        with self.assertRaises(KeyError):
            with r.held():
                self.assertEqual(self.state(), ["programmed"])
                raise KeyError("measurement failed")
        self.assertEqual(self.state(), ["created"])
        # A failed program leaves nothing reserved either.
        with sim.inject_fault("program", -54103):
            with self.assertRaises(qzkelra.ManagerError):
                with r.held():
                    self.fail("the block ran without a programmed route")
        self.assertEqual(self.state(), ["created"])
        r.reserve()
        r.program()  # the route is usable again

    def test_wired_or_groups_conflict(self) -> None:
        s = self.session()
        group = lambda name: {"required": {"wiredOrType": "MRUCompatibleWiredOr", "wiredOrGroupName": name}}  # noqa: E731
        [a] = s.calculate([trig(BUS1, 5)], [trig(BUS3, 5)], group("A"))
        [b] = s.calculate([trig(BUS1, 5)], [trig(BUS3, 5)], group("B"))
        a.reserve()
        with self.assertRaises(qzkelra.WiredOrConflictError) as caught:
            b.reserve()
        self.assertEqual(caught.exception.name, "QZKELRA_ERROR_WIRED_OR_CONFLICT")

    def test_manager_errors_pass_through(self) -> None:
        s = self.session()
        [r] = s.calculate([trig(BUS1, 5)], [trig(BUS3, 5)])
        with sim.inject_fault("reserve", -54100):
            with self.assertRaises(qzkelra.ManagerError) as caught:
                r.reserve()
        self.assertEqual((caught.exception.code, caught.exception.name), (-54100, "QZKELU_STATUS_CONFLICT"))
        self.assertIn("-54100 (QZKELU_STATUS_CONFLICT)", str(caught.exception))
        r.reserve()  # the fault is cleared

    def test_a_closed_session_refuses(self) -> None:
        s = qzkelra.Session(CHASSIS)
        [r] = s.calculate([trig(BUS1, 5)], [trig(BUS3, 5)])
        with s:
            r.reserve()
        self.assertTrue(s.closed)
        self.assertTrue(r.destroyed)
        self.assertEqual(routes(), [])
        for call in (s.terminals, s.handled_constraints, r.reserve, r.program, r.unprogram,
                     lambda: s.calculate([trig(BUS1, 1)], [trig(BUS3, 1)])):
            with self.subTest(call=call), self.assertRaises(qzkelra.NotFoundError) as caught:
                call()
            self.assertEqual(caught.exception.code, -50004)
        r.destroy()
        s.close()


class WarningTest(TestCase):
    def test_a_positive_code_is_a_warning(self) -> None:
        # The getters leave a record's warning as it is: a real call that
        # ends with a positive code.
        with qzkelra.Session(CHASSIS) as s:
            fn = _library.get().fn
            status = _status.Status()
            iterator = fn["getAllTerminals"](s._core.handle, status.ref)
            status.record.code = 7
            name = fn["TerminalIterator_getStringAttribute"](iterator, b"name", status.ref)
            fn["TerminalIterator_destroy"](iterator)
            self.assertTrue(name)
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                status.check("getStringAttribute")
        [w] = caught
        self.assertIsInstance(w.message, qzkelra.QzkelraWarning)
        assert isinstance(w.message, qzkelra.QzkelraWarning)
        self.assertEqual((w.message.code, w.message.name), (7, "unknown code"))
        with self.assertRaises(qzkelra.QzkelraWarning):
            with warnings.catch_warnings():
                warnings.simplefilter("error")
                status.record.code = 50
                status.check("again")


class VersionTest(unittest.TestCase):
    def test_versions(self) -> None:
        self.assertEqual(qzkelra.api_version(), 2)
        self.assertEqual(str(qzkelra.library_version()), "14.2.0f0")
        self.assertEqual(qzkelra.library_version().packed, 0x0E20C000)
        self.assertEqual(str(qzkelra.oldest_compatible_version()), "3.2.0d0")
        self.assertEqual(qzkelra.__version__, "14.2.0")
        self.assertEqual(qzkelra.Version.parse("3.2.0d0"), qzkelra.oldest_compatible_version())
        self.assertLess(qzkelra.Version.parse("3.2.0d0"), qzkelra.Version.parse("3.2.0"))
        for bad in ("14", "14.2", "x.1.0", "14.2.0q1", "14.16.0"):
            with self.subTest(bad=bad), self.assertRaises(ValueError):
                qzkelra.Version.parse(bad)

    def test_check_version(self) -> None:
        qzkelra.check_version("15.0.0", "14.0.0")
        qzkelra.check_version("14.2.0", "3.2.0d0")
        cases = [(("16.0.0", "15.0.0"), qzkelra.VersionError, -50252),
                 (("2.0.0", "1.0.0"), qzkelra.VersionError, -50253),
                 (("13.0.0", "14.0.0"), qzkelra.WrongStateError, -50000)]
        for (newest, oldest), kind, code in cases:
            with self.subTest(newest=newest, oldest=oldest), self.assertRaises(kind) as caught:
                qzkelra.check_version(newest, oldest)
            self.assertEqual(caught.exception.code, code)


if __name__ == "__main__":
    unittest.main()

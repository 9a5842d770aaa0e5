"""A measurement at a test stand: a scope triggers a digitiser over the chassis' trigger lines.

The scope sits in segment 1 of PXIChassis1 and drives PXI_Trig3; the
digitiser sits in segment 3 and listens on PXI_Trig3. The script explores
the chassis, routes the trigger, holds the route during the measurement and
sees the manager demote it.

Run it against the simulated system (its own, or a manager service named by
QZKELU_SERVER)::

    PYTHONPATH=<prefix>/lib/python3.11/site-packages python3 test_stand.py
"""

from __future__ import annotations

import collections
import queue

import qzkelra
from qzkelra import sim

CHASSIS = "PXIChassis1"
SCOPE_TRIGGER = "PXIChassis1TriggerBus1/PXI_Trig3"
DIGITISER_TRIGGER = "PXIChassis1TriggerBus3/PXI_Trig3"


def main() -> None:
    info = qzkelra.load_library()
    print(f"qzkelra {qzkelra.library_version()} (API {qzkelra.api_version()}), found by {info.found_by}")

    demotions: queue.Queue[qzkelra.Demotion] = queue.Queue()
    # Runs on the library's thread: hand the event over, do nothing else there.
    with qzkelra.Session(CHASSIS, on_demotion=demotions.put) as session:
        terminals = session.terminals()
        by_type = collections.Counter(t.bus_type for t in terminals)
        print(f"{CHASSIS}: {len(terminals)} terminals")
        for bus_type, count in sorted(by_type.items()):
            print(f"  {bus_type:<22} {count:>3}")
        buses = sorted({t.bus_name for t in session.terminals(bus_type="PXI_Trig")})
        print("trigger buses:", ", ".join(buses))

        [route] = session.calculate(
            [{"terminal": SCOPE_TRIGGER, "cost": 0, "constraints": {}}],
            [DIGITISER_TRIGGER],
            {"required": {"useTriggerBusType": "PXI_Trig"}},
        )
        print(f"route {route.ticket}: {' -> '.join(route.path)}, cost {route.cost}")

        try:
            route.program()
        except qzkelra.WrongStateError as e:
            print(f"programming before reserving: {e.name}")

        with route.held():
            [held] = sim.snapshot()["routes"]
            print(f"measuring: the route is {held['state']} "
                  f"(line {held['sourceLine']} of {held['sourceBus']} to {held['destinationBus']})")
            # Another user's priority job takes the bus: the manager demotes it.
            sim.demote("PXIChassis1TriggerBus1")
            demotion = demotions.get(timeout=10)
            print(f"demotion of {demotion.session} (reason {demotion.reason}): repeat the measurement")
        print(f"after the measurement: {sim.snapshot()['routes'][0]['state']}")
    print("session closed:", session.closed, "- routes left:", len(sim.snapshot()["routes"]))


if __name__ == "__main__":
    main()

"""Several Python processes on one manager service (qzkelud), connected with sim.connect."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from support import PYTHON_DIR, QZKELUD

HOLDER = """
import sys, qzkelra
from qzkelra import sim
sim.connect(sys.argv[1])
print(sim.service().connected, flush=True)
session = qzkelra.Session("PXIChassis1")
[route] = session.calculate(["PXIChassis1TriggerBus1/PXI_Trig5"], ["PXIChassis1TriggerBus3/PXI_Trig5"])
route.reserve()
route.program()
print("held", flush=True)
sys.stdin.readline()
"""

OBSERVER = """
import json, sys, qzkelra
from qzkelra import sim
sim.connect(sys.argv[1])
routes = [{k: r[k] for k in ("sourceLine", "state")} for r in sim.snapshot()["routes"]]
with qzkelra.Session("PXIChassis1") as s:
    got = s.calculate(["PXIChassis1TriggerBus1/PXI_Trig5"], ["PXIChassis1TriggerBus3/PXI_Trig5"])
    print(json.dumps({"routes": routes, "got": len(got)}))
"""


@unittest.skipUnless(QZKELUD, "QZKELUD names the built service")
class ServiceTest(unittest.TestCase):
    def setUp(self) -> None:
        self.dir = Path(tempfile.mkdtemp(prefix="qzkelra-py-"))
        self.addCleanup(shutil.rmtree, self.dir)
        self.endpoint = str(self.dir / "s.sock")
        self.start()
        self.addCleanup(self.stop)
        self.env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR))
        self.env.pop("QZKELU_SERVER", None)

    def start(self) -> None:
        log_path = self.dir / "log"
        log = open(log_path, "w+")
        self.addCleanup(log.close)
        self.service = subprocess.Popen([QZKELUD, "--endpoint", self.endpoint], stderr=log)
        deadline = time.monotonic() + 10
        while "serving on" not in log_path.read_text():
            self.assertIsNone(self.service.poll(), "qzkelud ended")
            self.assertLess(time.monotonic(), deadline, "qzkelud did not start")
            time.sleep(0.01)

    def stop(self) -> None:
        if self.service.poll() is None:
            self.service.terminate()
        self.assertEqual(self.service.wait(30), 0)

    def python(self, code: str) -> subprocess.Popen[str]:
        p = subprocess.Popen([sys.executable, "-c", code, self.endpoint], env=self.env,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(p.__exit__, None, None, None)
        return p

    def observe(self) -> dict[str, object]:
        p = self.python(OBSERVER)
        out, _ = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 0)
        value = json.loads(out)
        assert isinstance(value, dict)
        return value

    def test_a_route_held_by_one_process_is_seen_and_kept_by_another(self) -> None:
        holder = self.python(HOLDER)
        assert holder.stdout is not None and holder.stdin is not None
        self.assertEqual(holder.stdout.readline().strip(), "True")
        self.assertEqual(holder.stdout.readline().strip(), "held")
        # The other process sees it, and gets no route over the held line.
        self.assertEqual(self.observe(), {"routes": [{"sourceLine": 5, "state": "programmed"}], "got": 0})
        holder.stdin.write("\n")
        holder.stdin.flush()
        self.assertEqual(holder.wait(60), 0)
        # The holder closed on its way out: the line is free.
        self.assertEqual(self.observe(), {"routes": [], "got": 1})

    def test_a_killed_holder_leaves_nothing(self) -> None:
        holder = self.python(HOLDER)
        assert holder.stdout is not None
        holder.stdout.readline()
        self.assertEqual(holder.stdout.readline().strip(), "held")
        holder.kill()
        holder.wait(60)
        deadline = time.monotonic() + 10
        while self.observe()["got"] != 1:
            self.assertLess(time.monotonic(), deadline, "the killed holder's route stayed")
            time.sleep(0.05)

    def test_a_lost_service_and_the_reconnection(self) -> None:
        child = self.python(RECONNECTING)
        assert child.stdout is not None and child.stdin is not None
        self.assertEqual(child.stdout.readline().strip(), f"connected {self.endpoint}")
        self.stop()
        child.stdin.write("stopped\n")
        child.stdin.flush()
        self.assertEqual(child.stdout.readline().strip(), "lost QZKELU_STATUS_NO_SERVICE")
        self.start()
        child.stdin.write("started\n")
        child.stdin.flush()
        self.assertEqual(child.stdout.readline().strip(), f"reconnected {self.endpoint} 157")
        self.assertEqual(child.wait(60), 0)


RECONNECTING = """
import sys, qzkelra
from qzkelra import sim
sim.connect(sys.argv[1])
print("connected", sim.service().message, flush=True)
sys.stdin.readline()
try:
    qzkelra.Session("PXIChassis1")
except qzkelra.NoServiceError as e:
    print("lost", e.name, flush=True)
sys.stdin.readline()
state = sim.reconnect()
with qzkelra.Session("PXIChassis1") as s:
    print("reconnected", state.message, len(s.terminals()), flush=True)
"""


if __name__ == "__main__":
    unittest.main()

"""What the tests share: where things are, a fresh interpreter, a clean system."""

from __future__ import annotations

import gc
import os
import subprocess
import sys
import unittest
from pathlib import Path
from typing import Optional

import qzkelra
from qzkelra import _status, sim

PYTHON_DIR = Path(__file__).resolve().parents[1]
SOURCE_DIR = Path(os.environ.get("QZKELRA_SOURCE_DIR", PYTHON_DIR.parent))
LIBRARY = os.environ.get("QZKELRA_LIBRARY", "")
QZKELUD = os.environ.get("QZKELUD", "")
#: True when the suite runs against a manager service (with-service).
WITH_SERVICE = bool(os.environ.get("QZKELU_SERVER"))

CHASSIS = "PXIChassis1"
BUS1 = "PXIChassis1TriggerBus1"
BUS2 = "PXIChassis1TriggerBus2"
BUS3 = "PXIChassis1TriggerBus3"


def trig(bus: str, line: int) -> str:
    return f"{bus}/PXI_Trig{line}"


def run_python(
    code: str, env: Optional[dict[str, str]] = None, cwd: Optional[str] = None,
    timeout: float = 60, stdin: Optional[str] = None,
) -> subprocess.CompletedProcess[str]:
    """Runs ``code`` in a fresh interpreter (the package from PYTHONPATH unless ``env`` says)."""
    full = dict(os.environ)
    full.setdefault("PYTHONPATH", str(PYTHON_DIR))
    if env:
        full.update(env)
    for k, v in list(full.items()):
        if v is None:
            del full[k]
    return subprocess.run(
        [sys.executable, "-c", code], env=full, cwd=cwd, capture_output=True, text=True,
        timeout=timeout, input=stdin,
    )


def routes() -> list[dict[str, object]]:
    """The routes of the system (this process's when on a service)."""
    value = sim.snapshot()["routes"]
    assert isinstance(value, list)
    return value


class TestCase(unittest.TestCase):
    """Starts every test on the default system, and checks it leaves nothing behind."""

    def setUp(self) -> None:
        gc.collect()
        sim.clear_faults()
        sim.reset()
        self.buffers = _status.live_buffers()

    def tearDown(self) -> None:
        gc.collect()
        sim.clear_faults()
        self.assertEqual(_status.live_buffers(), self.buffers, "a buffer of the library was not freed")

    def session(self, name: str = CHASSIS, **kwargs: object) -> qzkelra.Session:
        s = qzkelra.Session(name, **kwargs)  # type: ignore[arg-type]
        self.addCleanup(s.close)
        return s

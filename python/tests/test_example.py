"""The example of docs/python.md runs and says what the page shows."""

from __future__ import annotations

import sys
import unittest

from support import PYTHON_DIR, SOURCE_DIR, run_python

EXAMPLE = PYTHON_DIR / "examples" / "test_stand.py"

EXPECTED = [
    "PXIChassis1: 157 terminals",
    "  PXI_Trig                24",
    "trigger buses: PXIChassis1TriggerBus1, PXIChassis1TriggerBus2, PXIChassis1TriggerBus3",
    "route 1: PXIChassis1TriggerBus1/PXI_Trig3 -> PXIChassis1TriggerBus3/PXI_Trig3, cost 300",
    "programming before reserving: QZKELRA_ERROR_WRONG_STATE",
    "measuring: the route is programmed (line 3 of PXIChassis1TriggerBus1 to PXIChassis1TriggerBus3)",
    "demotion of PXIChassis1 (reason 101): repeat the measurement",
    "after the measurement: created",
    "session closed: True - routes left: 0",
]


class ExampleTest(unittest.TestCase):
    def test_the_test_stand_example(self) -> None:
        done = run_python(f"import runpy; runpy.run_path({str(EXAMPLE)!r}, run_name='__main__')")
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stdout.splitlines()
        self.assertRegex(lines[0], r"^qzkelra 14\.2\.0f0 \(API 2\), found by ")
        for line in EXPECTED:
            self.assertIn(line, lines)
        self.assertEqual(lines[-1], EXPECTED[-1])

    def test_the_page_shows_the_examples_output(self) -> None:
        page = (SOURCE_DIR / "docs" / "python.md").read_text()
        for line in EXPECTED:
            self.assertIn(line, page)


if __name__ == "__main__":
    unittest.main(argv=sys.argv)

"""The package's tables against the C headers, so that the two cannot drift."""

from __future__ import annotations

import re
import unittest

import qzkelra
from qzkelra import _codes, _library
from support import PYTHON_DIR, SOURCE_DIR

ADAPTOR_HEADER = SOURCE_DIR / "include" / "qzkelra" / "qzkelra.h"
SIMULATOR_HEADER = SOURCE_DIR / "include" / "qzkelu" / "qzkelu_sim.h"


def defines(text: str, pattern: str) -> dict[int, str]:
    """Macros of the header defined by a number (aliases left out), by value."""
    found: dict[int, str] = {}
    for name, value in re.findall(rf"^#define ({pattern})\s+\(?(-?\d+)\)?", text, re.M):
        found[int(value)] = name
    return found


class HeaderTest(unittest.TestCase):
    def test_code_names_are_the_headers_macros(self) -> None:
        adaptor = defines(ADAPTOR_HEADER.read_text(), r"QZKELRA_(?:SUCCESS|ERROR_\w+)")
        simulator = defines(SIMULATOR_HEADER.read_text(), r"QZKELU_STATUS_\w+")
        self.assertEqual(_codes.ADAPTOR_CODES, adaptor)
        self.assertEqual(_codes.SIMULATOR_CODES, simulator)
        for code, name in {**adaptor, **simulator}.items():
            self.assertEqual(qzkelra.code_name(code), name)
        self.assertEqual(qzkelra.code_name(-99), "unknown code")

    def test_every_code_has_an_error_kind(self) -> None:
        for code in list(_codes.ADAPTOR_CODES) + list(_codes.SIMULATOR_CODES):
            if code >= 0:
                continue
            with self.subTest(code=code):
                e = qzkelra.error_for("call", code)
                self.assertIsInstance(e, qzkelra.Error)
                self.assertEqual((e.code, e.name, e.details), (code, _codes.code_name(code), {}))

    def test_prototypes_cover_the_export_list_in_its_order(self) -> None:
        text = ADAPTOR_HEADER.read_text()
        body = text[text.index("#define QZKELRA_EXPORT_LIST(X)"):]
        body = body[: body.index("\n\n")]
        members = re.findall(r"X\((\w+),\s*qzvesk_ra_qzkelra_(\w+),", body)
        self.assertTrue(members)
        for member, name in members:
            self.assertEqual(member, name)
        self.assertEqual(list(_library.ADAPTOR_EXPORTS), [m for m, _ in members])

    def test_simulator_prototypes_are_declared(self) -> None:
        text = SIMULATOR_HEADER.read_text()
        declared = set(re.findall(r"QZKELU_EXPORT \w+ (qzkelu_sim_\w+)\(", text))
        self.assertEqual(set(_library.SIMULATOR_EXPORTS), declared)

    def test_versions_agree(self) -> None:
        text = ADAPTOR_HEADER.read_text()
        [header] = re.findall(r'#define QZKELRA_VERSION_STRING "([^"]+)"', text)
        self.assertEqual(qzkelra.__version__, header)
        pyproject = (PYTHON_DIR / "pyproject.toml").read_text()
        self.assertIn(f'version = "{header}"', pyproject)
        [major] = re.findall(r"#define QZKELRA_VERSION_MAJOR (\d+)", text)
        self.assertEqual(_library.MAJOR, int(major))


if __name__ == "__main__":
    unittest.main()

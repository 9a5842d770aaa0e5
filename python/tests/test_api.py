"""Every public name of the package says what it is (the type hints are mypy --strict's)."""

from __future__ import annotations

import inspect
import unittest
from types import ModuleType

import qzkelra
from qzkelra import errors, sim


def public(module: ModuleType) -> list[tuple[str, object]]:
    names = getattr(module, "__all__", [n for n in vars(module) if not n.startswith("_")])
    return [(n, getattr(module, n)) for n in names if not n.startswith("__")]


class ApiTest(unittest.TestCase):
    def test_every_public_name_has_a_docstring(self) -> None:
        missing: list[str] = []
        for module in (qzkelra, sim, errors):
            if not module.__doc__:
                missing.append(module.__name__)
            for name, value in public(module):
                if inspect.ismodule(value):
                    continue
                if (inspect.isclass(value) or callable(value)) and not inspect.getdoc(value):
                    missing.append(f"{module.__name__}.{name}")
                if inspect.isclass(value):
                    for member, attribute in vars(value).items():
                        if member.startswith("_"):
                            continue
                        if (callable(attribute) or isinstance(attribute, (property, classmethod))) \
                                and not inspect.getdoc(getattr(value, member)):
                            missing.append(f"{module.__name__}.{name}.{member}")
        self.assertEqual(missing, [])

    def test_all_names_exist(self) -> None:
        for module in (qzkelra, sim, errors):
            for name in module.__all__:
                with self.subTest(name=f"{module.__name__}.{name}"):
                    self.assertTrue(hasattr(module, name))


if __name__ == "__main__":
    unittest.main()

"""Finding the library: each place in its order, and the error that names them all."""

from __future__ import annotations

import json
import os
import shutil
import tempfile
import unittest
from pathlib import Path

from qzkelra import _library
from support import LIBRARY, PYTHON_DIR, run_python

PROBE = """
import json, qzkelra
try:
    info = qzkelra.load_library(%s)
except qzkelra.LibraryNotFoundError as e:
    print(json.dumps({"error": str(e), "tried": e.tried}))
else:
    with qzkelra.Session("PXIChassis1") as s:
        n = len(s.terminals())
    print(json.dumps({"found_by": info.found_by, "adaptor": info.adaptor, "terminals": n}))
"""


@unittest.skipUnless(LIBRARY, "QZKELRA_LIBRARY names the built library")
class FindingTest(unittest.TestCase):
    def setUp(self) -> None:
        self.dir = Path(tempfile.mkdtemp(prefix="qzkelra-find-"))
        self.addCleanup(shutil.rmtree, self.dir)
        # pkg-config sees only this folder, so an installed qzkelra elsewhere plays no part.
        self.pc_dir = self.dir / "pkgconfig"
        self.pc_dir.mkdir()
        self.env = {"QZKELRA_LIBRARY": "", "PKG_CONFIG_LIBDIR": str(self.pc_dir),
                    "PKG_CONFIG_PATH": ""}

    def copy_package(self, into: Path) -> Path:
        into.mkdir(parents=True, exist_ok=True)
        shutil.copytree(PYTHON_DIR / "qzkelra", into / "qzkelra",
                        ignore=shutil.ignore_patterns("__pycache__", "_installed.py"))
        return into

    def link_libraries(self, folder: Path) -> None:
        folder.mkdir(parents=True, exist_ok=True)
        built = Path(LIBRARY).parent
        for name in (_library.ADAPTOR_FILE, _library.SIMULATOR_FILE, _library.PLATFORM_FILE):
            (folder / name).symlink_to((built / name).resolve())

    def probe(self, site: Path, argument: str = "", **env: str) -> dict[str, object]:
        done = run_python(PROBE % argument, env={**self.env, "PYTHONPATH": str(site), **env},
                          cwd=str(self.dir))
        self.assertEqual(done.returncode, 0, done.stderr)
        result = json.loads(done.stdout.splitlines()[-1])
        assert isinstance(result, dict)
        return result

    def test_explicit_path_wins(self) -> None:
        site = self.copy_package(self.dir / "site")
        got = self.probe(site, repr(LIBRARY), QZKELRA_LIBRARY="/nowhere/libqzkelra.so.14")
        self.assertEqual((got["found_by"], got["adaptor"], got["terminals"]),
                         ("explicit path", LIBRARY, 157))

    def test_environment(self) -> None:
        site = self.copy_package(self.dir / "site")
        got = self.probe(site, QZKELRA_LIBRARY=LIBRARY)
        self.assertEqual((got["found_by"], got["adaptor"]), ("QZKELRA_LIBRARY", LIBRARY))

    def test_install_layout(self) -> None:
        prefix = self.dir / "prefix"
        site = self.copy_package(prefix / "lib" / "python3.11" / "site-packages")
        self.link_libraries(prefix / "lib")
        got = self.probe(site)
        self.assertEqual((got["found_by"], got["adaptor"], got["terminals"]),
                         ("install layout", str(prefix / "lib" / _library.ADAPTOR_FILE), 157))

    def test_pkg_config(self) -> None:
        if shutil.which("pkg-config") is None:
            self.skipTest("no pkg-config")
        lib = self.dir / "elsewhere"
        self.link_libraries(lib)
        (self.pc_dir / "qzkelra.pc").write_text(
            f"library={lib / _library.ADAPTOR_FILE}\n\nName: qzkelra\nDescription: x\nVersion: 14.2.0\n")
        site = self.copy_package(self.dir / "site")
        got = self.probe(site)
        self.assertEqual((got["found_by"], got["adaptor"]),
                         ("pkg-config --variable=library qzkelra", str(lib / _library.ADAPTOR_FILE)))

    def test_beside_the_package(self) -> None:
        site = self.copy_package(self.dir / "site")
        self.link_libraries(site / "qzkelra")
        got = self.probe(site)
        self.assertEqual((got["found_by"], got["adaptor"]),
                         ("beside the package", str(site / "qzkelra" / _library.ADAPTOR_FILE)))

    def test_the_error_names_every_place_tried(self) -> None:
        site = self.copy_package(self.dir / "site")
        got = self.probe(site)
        error = str(got["error"])
        self.assertTrue(error.startswith("cannot load the qzkelra library; tried:\n"), error)
        places = [t[0] for t in got["tried"]]  # type: ignore[union-attr,index]
        self.assertEqual(places, ["install layout", "pkg-config --variable=library qzkelra",
                                  "beside the package", "beside the package"])
        self.assertIn(str(site / "qzkelra" / _library.ADAPTOR_FILE) + ": no such file", error)
        # A path given is the only place tried, and its loader's reason is said.
        bad = self.dir / _library.ADAPTOR_FILE
        bad.write_text("not a library")
        got = self.probe(site, repr(str(bad)))
        self.assertEqual([t[0] for t in got["tried"]], ["explicit path"])  # type: ignore[union-attr,index]
        self.assertIn(str(bad), str(got["error"]))

    def test_a_library_without_the_exports(self) -> None:
        site = self.copy_package(self.dir / "site")
        simulator = str(Path(LIBRARY).parent / _library.SIMULATOR_FILE)
        got = self.probe(site, QZKELRA_LIBRARY=simulator)
        self.assertIn("missing export qzvesk_ra_qzkelra_createSession", str(got["error"]))

    def test_a_second_library_is_refused(self) -> None:
        code = f"""
import qzkelra
qzkelra.load_library({LIBRARY!r})
qzkelra.load_library({LIBRARY!r})
try:
    qzkelra.load_library("/elsewhere/libqzkelra.so.14")
except RuntimeError as e:
    print(e)
"""
        done = run_python(code, env={"PYTHONPATH": str(PYTHON_DIR)})
        self.assertEqual(done.stdout.strip(), f"the qzkelra library is already loaded from {LIBRARY}")


if __name__ == "__main__":
    unittest.main()

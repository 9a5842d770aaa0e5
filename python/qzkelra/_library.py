"""Finding and loading the C libraries, and the ctypes prototypes of their exports.

The adaptor (libqzkelra) is loaded once per process, on first use or by
:func:`load_library`; the simulator (libqzkelu) and the platform library
(libqzhuxu) are taken from the adaptor's own folder, where the adaptor itself
finds them, so that all three are the objects the adaptor already uses.

ctypes never unloads a library, so the function pointers held here stay valid
until the process ends.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import shutil
import subprocess
import sys
import threading
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Optional, Union

__all__ = ["LibraryNotFoundError", "LibraryInfo", "load_library", "library_info"]

#: The major version of the C interface this package speaks.
MAJOR = 14

if sys.platform == "win32":
    ADAPTOR_FILE = "qzkelra.dll"
    SIMULATOR_FILE = "qzkelu.dll"
    PLATFORM_FILE = "qzhuxu.dll"
    LIBRARY_FOLDERS = ("bin",)
elif sys.platform == "darwin":
    ADAPTOR_FILE = f"libqzkelra.{MAJOR}.dylib"
    SIMULATOR_FILE = f"libqzkelu.{MAJOR}.dylib"
    PLATFORM_FILE = f"libqzhuxu.{MAJOR}.dylib"
    LIBRARY_FOLDERS = ("lib",)
else:
    ADAPTOR_FILE = f"libqzkelra.so.{MAJOR}"
    SIMULATOR_FILE = f"libqzkelu.so.{MAJOR}"
    PLATFORM_FILE = f"libqzhuxu.so.{MAJOR}"
    LIBRARY_FOLDERS = ("lib", "lib64")

PathLike = Union[str, "os.PathLike[str]"]


class LibraryNotFoundError(OSError):
    """No qzkelra library could be loaded.

    ``tried`` lists every place looked at, each as ``(where, path, reason)``;
    the message names them all.
    """

    def __init__(self, tried: list[tuple[str, str, str]]) -> None:
        self.tried = tried
        lines = ["cannot load the qzkelra library; tried:"]
        lines += [f"  {where}: {path}: {reason}" for where, path, reason in tried]
        if not tried:
            lines.append("  (nowhere)")
        super().__init__("\n".join(lines))


@dataclass(frozen=True)
class LibraryInfo:
    """The libraries in use: where the adaptor was found and the files loaded."""

    #: How the adaptor was found ("explicit path", "QZKELRA_LIBRARY", ...).
    found_by: str
    #: The adaptor's file.
    adaptor: str
    #: The simulator's file (the adaptor's interconnect manager).
    simulator: str


# ---- ctypes types of the C interface ---------------------------------------


class StatusRecord(ctypes.Structure):
    """qzStatus: {int32 code; uint32 capacity; reallocate; char* text} (24 bytes)."""


STATUS_REALLOCATE = ctypes.CFUNCTYPE(ctypes.c_uint8, ctypes.POINTER(StatusRecord), ctypes.c_uint32)
StatusRecord._fields_ = [
    ("code", ctypes.c_int32),
    ("capacity", ctypes.c_uint32),
    ("reallocate", STATUS_REALLOCATE),
    ("text", ctypes.c_void_p),
]
TEXT_REALLOCATE = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint64)
DEMOTION_FUNCTION = ctypes.CFUNCTYPE(
    None, ctypes.c_void_p, ctypes.c_uint32, ctypes.POINTER(StatusRecord)
)

_status_p = ctypes.POINTER(StatusRecord)
_handle = ctypes.c_void_p
_text_p = ctypes.POINTER(ctypes.c_void_p)
_c = ctypes.c_char_p
_u32 = ctypes.c_uint32

#: Every export of the adaptor, by its member name in QZKELRA_EXPORT_LIST
#: (qzkelra.h), in the list's order: (result type, argument types). The tests
#: check this table against the header's list.
ADAPTOR_EXPORTS: dict[str, tuple[Any, list[Any]]] = {
    "createSession": (_handle, [_c, TEXT_REALLOCATE, _status_p]),
    "createSessionWithDemotionFunc": (
        _handle,
        [_c, TEXT_REALLOCATE, DEMOTION_FUNCTION, ctypes.c_void_p, _status_p],
    ),
    "destroySession": (None, [_handle]),
    "getHandledConstraints": (None, [_handle, _text_p, _status_p]),
    "calculateRoute": (ctypes.c_ssize_t, [_handle, _c, _c, _c, _text_p, _status_p]),
    "reserveRoute": (None, [_handle, _u32, ctypes.c_void_p, _status_p]),
    "programRoute": (None, [_handle, _u32, _status_p]),
    "unprogramRoute": (None, [_handle, _u32]),
    "unreserveRoute": (None, [_handle, _u32]),
    "destroyRoute": (None, [_handle, _u32]),
    "getRouteTerminalPath": (None, [_handle, _u32, _text_p, _status_p]),
    "beginExceptionalRouteDestruction": (None, []),
    "getAPIVersion": (_u32, []),
    "getAllTerminals": (_handle, [_handle, _status_p]),
    "TerminalIterator_isEnd": (ctypes.c_bool, [_handle]),
    "TerminalIterator_next": (None, [_handle, _status_p]),
    "TerminalIterator_resetTerminal": (None, [_handle, ctypes.c_void_p, _status_p]),
    "TerminalIterator_getStringAttribute": (ctypes.c_void_p, [_handle, _c, _status_p]),
    "TerminalIterator_getBoolAttribute": (ctypes.c_bool, [_handle, _c, _status_p]),
    "TerminalIterator_getU32Attribute": (_u32, [_handle, _c, _status_p]),
    "TerminalIterator_destroy": (None, [_handle]),
}

ADAPTOR_PREFIX = "qzvesk_ra_qzkelra_"

#: The simulator's control functions (qzkelu_sim.h) the package uses.
SIMULATOR_EXPORTS: dict[str, tuple[Any, list[Any]]] = {
    "qzkelu_sim_load": (ctypes.c_int32, [_c, ctypes.c_char_p, ctypes.c_size_t]),
    "qzkelu_sim_loadFile": (ctypes.c_int32, [_c, ctypes.c_char_p, ctypes.c_size_t]),
    "qzkelu_sim_reset": (ctypes.c_int32, []),
    "qzkelu_sim_injectFault": (ctypes.c_int32, [_c, ctypes.c_int32, _u32, _u32]),
    "qzkelu_sim_clearFaults": (None, []),
    "qzkelu_sim_injectAnswer": (ctypes.c_int32, [_c, _u32, _u32]),
    "qzkelu_sim_postEvent": (ctypes.c_int32, [_u32, _c]),
    "qzkelu_sim_demote": (ctypes.c_int32, [_c]),
    "qzkelu_sim_failObservers": (None, []),
    "qzkelu_sim_connect": (ctypes.c_int32, [_c]),
    "qzkelu_sim_service": (ctypes.c_int32, [ctypes.c_char_p, ctypes.c_size_t]),
    "qzkelu_sim_reconnect": (ctypes.c_int32, [ctypes.c_char_p, ctypes.c_size_t]),
    "qzkelu_sim_snapshot": (ctypes.c_size_t, [ctypes.c_char_p, ctypes.c_size_t]),
}

# The C++ version functions of the adaptor (nQZKEL_1_8). tSSVersion is a
# trivially copyable 32-bit value, returned and passed like a uint32_t on the
# Itanium C++ ABI; the status (tPlainStatus&) is a pointer to an int.
_VERSION_SYMBOLS = {
    "getCurrentVersion": "_ZN10nQZKEL_1_817getCurrentVersionERi",
    "getOldestCompatibleVersion": "_ZN10nQZKEL_1_826getOldestCompatibleVersionERi",
    "compareVersion": "_ZN10nQZKEL_1_814compareVersionERK10tSSVersionS2_RiPKc",
}


class Library:
    """The loaded adaptor and simulator with their prototypes set."""

    def __init__(self, info: LibraryInfo, adaptor: ctypes.CDLL, simulator: ctypes.CDLL) -> None:
        self.info = info
        self.adaptor = adaptor
        self.simulator = simulator
        self.fn: dict[str, Any] = {}
        for member, (restype, argtypes) in ADAPTOR_EXPORTS.items():
            f = getattr(adaptor, ADAPTOR_PREFIX + member)
            f.restype = restype
            f.argtypes = argtypes
            self.fn[member] = f
        for name, (restype, argtypes) in SIMULATOR_EXPORTS.items():
            f = getattr(simulator, name)
            f.restype = restype
            f.argtypes = argtypes
            self.fn[name] = f
        self.versions: dict[str, Any] = {}
        if sys.platform != "win32":
            # Only where the C++ ABI is known to return the value in a register.
            try:
                cur = getattr(adaptor, _VERSION_SYMBOLS["getCurrentVersion"])
                old = getattr(adaptor, _VERSION_SYMBOLS["getOldestCompatibleVersion"])
                cmp = getattr(adaptor, _VERSION_SYMBOLS["compareVersion"])
            except AttributeError:
                pass
            else:
                for f in (cur, old):
                    f.restype = ctypes.c_uint32
                    f.argtypes = [ctypes.POINTER(ctypes.c_int)]
                cmp.restype = None
                cmp.argtypes = [
                    ctypes.POINTER(ctypes.c_uint32),
                    ctypes.POINTER(ctypes.c_uint32),
                    ctypes.POINTER(ctypes.c_int),
                    ctypes.c_char_p,
                ]
                self.versions = {"current": cur, "oldest": old, "compare": cmp}


_lock = threading.Lock()
_library: Optional[Library] = None


def _package_dir() -> Path:
    return Path(__file__).resolve().parent


def _installed_relative() -> Optional[str]:
    """The adaptor's path relative to the package, as the install wrote it."""
    try:
        from . import _installed  # type: ignore[attr-defined]
    except ImportError:
        return None
    value = getattr(_installed, "ADAPTOR_RELATIVE", None)
    return value if isinstance(value, str) else None


def _pkg_config() -> tuple[Optional[str], str]:
    """The library pkg-config names, or None with the reason."""
    tool = shutil.which("pkg-config")
    if tool is None:
        return None, "pkg-config is not installed"
    try:
        done = subprocess.run(
            [tool, "--variable=library", "qzkelra"],
            capture_output=True,
            text=True,
            timeout=30,
            check=False,
        )
    except (OSError, subprocess.SubprocessError) as e:
        return None, f"pkg-config failed: {e}"
    value = done.stdout.strip()
    if done.returncode != 0 or not value:
        return None, "pkg-config knows no qzkelra package"
    return value, ""


def candidates(path: Optional[PathLike] = None) -> list[tuple[str, Optional[str], str]]:
    """The places to load the adaptor from, in order: (where, path or None, reason).

    An explicit path, else ``QZKELRA_LIBRARY``, else the library installed with
    this package (the install layout, then pkg-config), else the library
    beside the package. A place without a path says why in ``reason``.
    """
    if path is not None:
        return [("explicit path", os.fspath(path), "")]
    env = os.environ.get("QZKELRA_LIBRARY")
    if env:
        return [("QZKELRA_LIBRARY", env, "")]
    found: list[tuple[str, Optional[str], str]] = []
    package = _package_dir()
    relative = _installed_relative()
    if relative is not None:
        found.append(("installed with the package", os.path.normpath(package / relative), ""))
    else:
        # A package under <prefix>/lib/pythonX.Y/site-packages: the prefix's
        # library folders as the CMake install lays them out.
        for prefix in list(package.parents)[:5]:
            for folder in LIBRARY_FOLDERS:
                candidate = prefix / folder / ADAPTOR_FILE
                if candidate.exists():
                    found.append(("install layout", str(candidate), ""))
        if not any(where == "install layout" for where, _, _ in found):
            found.append(("install layout", None, f"no {ADAPTOR_FILE} in a prefix above {package}"))
    pc, reason = _pkg_config()
    found.append(("pkg-config --variable=library qzkelra", pc, reason))
    found.append(("beside the package", str(package / ADAPTOR_FILE), ""))
    found.append(("beside the package", str(package.parent / ADAPTOR_FILE), ""))
    return found


def _open(path: str) -> ctypes.CDLL:
    mode = getattr(os, "RTLD_LOCAL", 0) | getattr(os, "RTLD_NOW", 0)
    return ctypes.CDLL(path, mode=mode)


def _load(path: Optional[PathLike]) -> Library:
    tried: list[tuple[str, str, str]] = []
    for where, candidate, reason in candidates(path):
        if candidate is None:
            tried.append((where, "-", reason))
            continue
        if not os.path.exists(candidate):
            tried.append((where, candidate, "no such file"))
            continue
        try:
            adaptor = _open(candidate)
        except OSError as e:
            tried.append((where, candidate, str(e)))
            continue
        missing = [m for m in ADAPTOR_EXPORTS if not hasattr(adaptor, ADAPTOR_PREFIX + m)]
        if missing:
            tried.append((where, candidate, "missing export " + ADAPTOR_PREFIX + missing[0]))
            continue
        folder = os.path.dirname(os.path.abspath(candidate))
        simulator_path = os.path.join(folder, SIMULATOR_FILE)
        try:
            simulator = _open(simulator_path)
        except OSError as e:
            tried.append((where, candidate, f"no simulator beside it: {e}"))
            continue
        info = LibraryInfo(found_by=where, adaptor=candidate, simulator=simulator_path)
        return Library(info, adaptor, simulator)
    raise LibraryNotFoundError(tried)


def load_library(path: Optional[PathLike] = None) -> LibraryInfo:
    """Loads the adaptor (once per process) and says which files are in use.

    ``path`` names the adaptor's file; without it the package looks in
    ``QZKELRA_LIBRARY``, then at the library installed with the package (the
    install layout, ``pkg-config --variable=library qzkelra``), then beside
    the package. Raises :class:`LibraryNotFoundError` naming every place
    tried, or :class:`RuntimeError` when another file is already loaded.
    """
    global _library
    with _lock:
        if _library is not None:
            if path is not None and os.path.abspath(os.fspath(path)) != os.path.abspath(
                _library.info.adaptor
            ):
                raise RuntimeError(
                    f"the qzkelra library is already loaded from {_library.info.adaptor}"
                )
            return _library.info
        _library = _load(path)
        return _library.info


def library_info() -> LibraryInfo:
    """The files in use, loading the library first when nothing is loaded yet."""
    return load_library()


def get() -> Library:
    """The loaded library (loading it on first use)."""
    lib = _library
    if lib is None:
        load_library()
        lib = _library
        assert lib is not None
    return lib


# ---- the C heap, for the status record and the answers ---------------------


def _libc() -> ctypes.CDLL:
    if sys.platform == "win32":
        return ctypes.CDLL("msvcrt")
    name = ctypes.util.find_library("c")
    return ctypes.CDLL(name) if name else ctypes.CDLL(None)


libc = _libc()
libc.malloc.restype = ctypes.c_void_p
libc.malloc.argtypes = [ctypes.c_size_t]
libc.calloc.restype = ctypes.c_void_p
libc.calloc.argtypes = [ctypes.c_size_t, ctypes.c_size_t]
libc.realloc.restype = ctypes.c_void_p
libc.realloc.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
libc.free.restype = None
libc.free.argtypes = [ctypes.c_void_p]

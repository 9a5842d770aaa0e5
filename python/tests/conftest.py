"""For pytest: the package from this source tree (unittest gets it from PYTHONPATH)."""

import sys
from pathlib import Path

_python_dir = str(Path(__file__).resolve().parents[1])
if _python_dir not in sys.path:
    sys.path.insert(0, _python_dir)

"""Lets the examples run straight from a source checkout: the package from
the folder beside this one when none is installed, and the library of the
default build unless PQ640_LIBRARY names another."""
from __future__ import annotations

import os
import sys
from pathlib import Path

_HERE = Path(__file__).resolve()

try:
    import pq640  # noqa: F401 - an installed package wins
except ImportError:
    sys.path.insert(0, str(_HERE.parents[1]))

_BUILT = _HERE.parents[2] / "build/default/src/libpq640.so"
if "PQ640_LIBRARY" not in os.environ and _BUILT.exists():
    os.environ["PQ640_LIBRARY"] = str(_BUILT)

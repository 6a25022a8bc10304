"""Which terminals are open in this process.

A terminal serves one connection at a time: two sessions on it would only
take turns, and two on one serial port cannot both open it. So a second open
:class:`~pq640.Terminal` for the same address or serial port is refused,
naming the first. The table holds its terminals weakly: a Terminal collected
while open closes its session (see ``Terminal.open``) and frees its place.
"""
from __future__ import annotations

import threading
import weakref
from typing import Any, Tuple

from .errors import StateError

Key = Tuple[str, Tuple[int, ...]]

_LOCK = threading.Lock()
_open: "weakref.WeakValueDictionary[Key, Any]" = weakref.WeakValueDictionary()


def tcp_key(address: str) -> Key:
    # Fields are decimal with leading zeros allowed: 127.066.0.1 is 127.66.0.1.
    return ("tcp", tuple(int(field) for field in address.split(".")))


def serial_key(port: int) -> Key:
    return ("serial", (port,))


def claim(key: Key, terminal: Any) -> None:
    """Marks the terminal of ``key`` as opened by ``terminal``; StateError
    when another Terminal has it open."""
    with _LOCK:
        holder = _open.get(key)
        if holder is not None and holder is not terminal:
            raise StateError(None, "a terminal serves one connection at a time: use the open "
                             "Terminal, or close it first", f"{holder!r} is already open", "open")
        _open[key] = terminal


def release(key: Key, terminal: Any) -> None:
    with _LOCK:
        if _open.get(key) is terminal:
            del _open[key]


def terminals() -> list:
    """The Terminals open now (for tests that must close what a failure left)."""
    with _LOCK:
        return list(_open.values())

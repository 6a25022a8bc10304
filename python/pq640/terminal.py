"""One terminal, over TCP or a serial line, as a Python object.

Each :class:`Terminal` owns a library session (one terminal's whole
connection state) and a lock of its own, so any number of terminals may be
open at once and calls on different terminals run in parallel from
different threads. Every call on one terminal, and every operation made of
several calls (count, then read), holds that terminal's lock, so threads
sharing a terminal cannot interleave their transactions.

A terminal serves one connection at a time, so a second open Terminal for
the same address (or the same serial port) is refused, naming the first.
"""
from __future__ import annotations

import ctypes
import datetime as _dt
import threading
import weakref
from typing import Any, Optional, Sequence, Type, Union

from . import _library, _opened
from ._support import Callback, Progress, check_address, check_serial_port
from .enrolments import Enrolments
from .logs import EventLogs
from .errors import (BUFFER_TOO_SMALL, INVALID_ARGUMENT, OUT_OF_RANGE, PORT_REFUSED,
                     SESSION_BUSY, CapacityError, Error, ProtocolError, StateError,
                     argument_error, error_for, result_text)
from .records import Admin, User
from .values import (SYSTEM_DATA_SIZE, broken_system_data_rule, check_bytes, check_int,
                     date_time_bytes, date_time_from_bytes)

__all__ = ["Enrolments", "LINK_SERIAL", "LINK_TCP", "MAX_ENROLMENTS", "MAX_LOG_RECORDS",
           "MAX_REREADS", "Progress", "TCP_PORT", "Terminal"]

LINK_SERIAL = 0
LINK_TCP = 1
TCP_PORT = 7413


MAX_LOG_RECORDS = 1_000_000
"""Default ceiling on the log records one read allocates for
(:attr:`Terminal.max_log_records`)."""
MAX_ENROLMENTS = 100_000
"""Default ceiling on the users or administrators one listing allocates for
(:attr:`Terminal.max_enrolments`)."""
MAX_REREADS = 3
"""Reads asked again when the terminal announces more entries than it just
counted (a punch between the count and the read) before giving up."""


def _close_session(session: _library.Session) -> int:
    """Ends what a session holds; also run for a terminal collected while
    open, and at exit, so no socket or serial port outlives its Terminal."""
    return _library.session_function("ClosePort")(session)


class Terminal(EventLogs):
    """A terminal reached over TCP or a serial line.

    Create it with :meth:`tcp` or :meth:`serial` and use it as a context
    manager: the port opens on entry and closes on exit. Every method raises
    a subclass of :class:`~pq640.Error` on failure and returns only on
    success.

    >>> with pq640.Terminal.tcp("127.0.0.1") as terminal:
    ...     terminal.check_link()
    ...     print(terminal.clock)
    """

    def __init__(self, link: int, *, address: Optional[str] = None, port: int = 0,
                 comm_state: int = 0, terminal_id: int = 0) -> None:
        """Use :meth:`tcp` or :meth:`serial`."""
        self._link = link
        self._address = address
        self._port = port
        self._comm_state = comm_state
        self._terminal_id = check_int("terminal ID", terminal_id, 0, 255)
        self._lock = threading.RLock()
        self._session = _library.new_session()
        self._initialised = False
        self._closer: Optional[weakref.finalize] = None
        self.max_log_records = MAX_LOG_RECORDS
        """The most log records one read allocates for; a terminal announcing
        more is refused (ProtocolError, code -105). Raise it for a bigger log."""
        self.max_enrolments = MAX_ENROLMENTS
        """The most users or administrators one listing allocates for."""
        self.users = Enrolments(self, User)
        """The user table: see :class:`Enrolments`."""
        self.admins = Enrolments(self, Admin)
        """The administrator table: see :class:`Enrolments`."""

    @classmethod
    def tcp(cls, address: str, terminal_id: int = 0) -> "Terminal":
        """A terminal at an IPv4 ``address`` (dotted decimal; there is no
        default), port 7413. ``terminal_id`` 0..255 must match the
        terminal's own ID."""
        return cls(LINK_TCP, address=check_address(address), terminal_id=terminal_id)

    @classmethod
    def serial(cls, port: Union[int, str], baud_code: int = 2, terminal_id: int = 0) -> "Terminal":
        """A terminal on serial port ``port`` (1..10 or "COM1".."COM10"; on
        Linux "/dev/COMn" when it exists, else "/dev/ttyS<n-1>"), at
        ``baud_code`` 0..6 (2400, 4800, 9600, 19200, 38400, 57600, 115200
        baud; default 9600)."""
        return cls(LINK_SERIAL, port=check_serial_port(port),
                   comm_state=check_int("baud code", baud_code, 0, 6, PORT_REFUSED),
                   terminal_id=terminal_id)

    # ---- Port lifecycle ----------------------------------------------------

    @property
    def is_open(self) -> bool:
        return self._closer is not None

    @property
    def terminal_id(self) -> int:
        """The ID requests are addressed to (follows :meth:`change_terminal_id`)."""
        return self._terminal_id

    @property
    def comm_state(self) -> int:
        """The line-setting word of the serial port (follows :meth:`update_comm_state`)."""
        return self._comm_state

    def _key(self) -> _opened.Key:
        if self._link == LINK_TCP:
            assert self._address is not None
            return _opened.tcp_key(self._address)
        return _opened.serial_key(self._port)

    def open(self) -> "Terminal":
        """Selects the link and opens the port on this terminal's own
        session. Raises StateError when this Terminal, or another Terminal
        for the same address or serial port, is already open; LinkError when
        the port cannot be opened (nothing stays open then)."""
        with self._lock:
            if self.is_open:
                raise StateError(None, "close it before opening it again",
                                 "this terminal is already open", "open")
            _opened.claim(self._key(), self)
            try:
                if not self._initialised:
                    self._setup("Init", ctypes.sizeof(self._session))
                    self._initialised = True
                self._setup("SetPortAndCommState", self._link, self._port, self._comm_state)
                self._setup("SetTerminalID", self._terminal_id)
                if self._link == LINK_TCP:
                    # Always set: the library's own default address must never be used.
                    assert self._address is not None
                    self._setup("SetTerminalIPAddr", self._address.encode("ascii"))
                self._setup("OpenPort")
            except BaseException:
                _opened.release(self._key(), self)
                raise
            # Closes the session if this Terminal is collected while open.
            self._closer = weakref.finalize(self, _close_session, self._session)
        return self

    def close(self) -> None:
        """Closes the port. The terminal may be opened again later. From
        inside one of this terminal's own progress callbacks the library
        refuses (StateError, code -106) and the terminal stays open."""
        with self._lock:
            if self._closer is None:
                return
            code = _close_session(self._session)
            if code == SESSION_BUSY:
                raise error_for(code, "ClosePort", "closing from inside its own transfer")
            self._closer.detach()
            self._closer = None
            _opened.release(self._key(), self)
        if code != 0:
            raise error_for(code, "ClosePort")

    def __enter__(self) -> "Terminal":
        return self.open()

    def __exit__(self, kind: Optional[Type[BaseException]], *rest: Any) -> None:
        try:
            self.close()
        except Error:
            if kind is None:
                raise

    def __repr__(self) -> str:
        where = self._address if self._link == LINK_TCP else f"COM{self._port}"
        state = "open" if self.is_open else "closed"
        return f"<pq640.Terminal {where} id {self._terminal_id} {state}>"

    # ---- Calling the library ----------------------------------------------
    # Operations are named by the export without its prefix ("CheckLink");
    # the call goes to its session form (PQ640_SessionCheckLink) on this
    # terminal's session.

    def _setup(self, operation: str, *args: Any) -> None:
        """A call made before the port is open (the session's settings)."""
        code = _library.session_function(operation)(self._session, *args)
        if code != 0:
            raise error_for(code, operation)

    def _native(self, operation: str, *args: Any) -> int:
        """The result code of one call on this open terminal."""
        with self._lock:
            self._require_open(operation)
            return _library.session_function(operation)(self._session, *args)

    def _call(self, operation: str, *args: Any, detail: str = "") -> None:
        """One library call on this open terminal; ``detail`` names what it
        was about (an ID, a query) in the error."""
        code = self._native(operation, *args)
        if code != 0:
            raise error_for(code, operation, detail)

    def _require_open(self, operation: str) -> None:
        if self._closer is None:
            raise StateError(None, "open it first (use it in a with block)",
                             "the terminal is not open", operation)

    def _counted(self, operation: str, *args: Any, detail: str = "") -> int:
        count = ctypes.c_uint32(0)
        self._call(operation, *args, ctypes.byref(count), detail=detail)
        return count.value

    def _where(self) -> str:
        where = self._address if self._link == LINK_TCP else f"COM{self._port}"
        return f"the terminal at {where}, terminal ID {self._terminal_id}"

    def _read_bounded(self, operation: str, leading: Sequence[Any], trailing: Sequence[Any],
                      counted: int, entry_size: int, what: str, ceiling_name: str,
                      progress: Optional[Progress]) -> "tuple[bytearray, int]":
        """One Bounded read into an array sized from ``counted``: the bytes and
        the number of entries read. The call is ``operation(*leading, capacity,
        count, array, *trailing, callback)``. When the terminal announces more
        than the array holds, the array is resized to the announced count
        (within the ceiling) and the read asked again, at most MAX_REREADS
        times. The array is handed back as is: records are decoded from it
        without copying it whole."""
        ceiling = getattr(self, ceiling_name)
        wanted = counted
        for _ in range(MAX_REREADS + 1):
            if wanted > ceiling:
                raise ProtocolError(
                    BUFFER_TOO_SMALL, result_text(BUFFER_TOO_SMALL),
                    f"{self._where()} announces {wanted} {what}, more than the ceiling of "
                    f"{ceiling} (raise Terminal.{ceiling_name} if that many are real)", operation)
            try:
                buffer = bytearray(max(wanted, 1) * entry_size)
            except MemoryError:
                raise CapacityError(None, "not enough memory",
                                    f"no room for the {wanted} {what} {self._where()} announces",
                                    operation) from None
            array = (ctypes.c_uint8 * len(buffer)).from_buffer(buffer)
            count = ctypes.c_uint32(0)
            callback = Callback(None if progress is None else
                                 (lambda total, index: progress(index, total)))
            code = self._native(operation, *leading, wanted, ctypes.byref(count), array,
                                *trailing, callback.function)
            del array  # releases the bytearray's export
            callback.reraise()
            if code == BUFFER_TOO_SMALL:
                wanted = count.value
                continue
            if code != 0:
                raise error_for(code, operation, f"reading {what} from {self._where()}")
            return buffer, min(count.value, wanted)
        raise ProtocolError(BUFFER_TOO_SMALL, result_text(BUFFER_TOO_SMALL),
                            f"{self._where()} announced more {what} than it counted "
                            f"{MAX_REREADS + 1} times in a row (last {wanted})", operation)

    # ---- Link and terminal control ---------------------------------------

    def check_link(self) -> None:
        """Runs a bare transaction: returns when the terminal answers."""
        self._call("CheckLink")

    def wake_up(self) -> None:
        """Wakes a sleeping terminal on a serial line (takes about 5 s);
        returns at once over TCP."""
        self._call("WakeUp")

    @property
    def clock(self) -> _dt.datetime:
        """The terminal's clock, as a naive datetime (the terminal has no
        time zone). ProtocolError when the terminal reports an invalid one."""
        raw = (ctypes.c_uint8 * 6)()
        self._call("GetDateTime", raw)
        return date_time_from_bytes(bytes(raw))

    def set_clock(self, when: _dt.datetime) -> None:
        """Sets the terminal's clock to ``when`` (2000..2099; fractions of a
        second are dropped). For the host's time: ``set_clock(datetime.now())``."""
        raw = (ctypes.c_uint8 * 6).from_buffer_copy(date_time_bytes(when, "clock"))
        self._call("SetDateTime", raw)

    def system_data(self) -> bytes:
        """The terminal's 256-byte settings block (numbers little-endian).
        ProtocolError when the block read breaks a range rule."""
        raw = (ctypes.c_uint8 * SYSTEM_DATA_SIZE)()
        self._call("GetSystemData", raw)
        return bytes(raw)

    def set_system_data(self, block: bytes) -> None:
        """Writes the 256-byte settings block. A block that breaks a range rule
        is refused before sending (ArgumentError naming the offset)."""
        data = check_bytes("settings block", block, (SYSTEM_DATA_SIZE,))
        broken = broken_system_data_rule(data)
        if broken:
            raise argument_error(OUT_OF_RANGE, broken, "set_system_data")
        self._call("SetSystemData", (ctypes.c_uint8 * SYSTEM_DATA_SIZE).from_buffer_copy(data))

    def update_comm_state(self, comm_state: int) -> None:
        """Gives the terminal a new line-setting word: baud code 0..4 in bits
        0-3, a field 0..4 in bits 4-6 and a field 0..1 in bits 7-8. Once the
        terminal accepts it the local serial port follows."""
        check_int("line-setting word", comm_state, 0, 0x1FF, INVALID_ARGUMENT)
        if comm_state & 0xF > 4 or (comm_state >> 4) & 0x7 > 4 or comm_state >> 7 > 1:
            raise argument_error(INVALID_ARGUMENT, f"line-setting word {comm_state:#x}: baud code "
                                 "0..4, bits 4-6 0..4, bits 7-8 0..1")
        self._call("UpdateCommState", comm_state)
        self._comm_state = comm_state

    def change_terminal_id(self, new_id: int) -> None:
        """Gives the terminal a new ID 0..255; later requests use it."""
        check_int("terminal ID", new_id, 0, 255)
        self._call("ChangeTerminalID", new_id)
        self._terminal_id = new_id

    def set_comm_mode(self, mode: int) -> None:
        """The terminal's communication mode, 0..2."""
        self._call("SetTermCommMode", check_int("communication mode", mode, 0, 2))

    def set_matching(self, value: int) -> None:
        """The terminal's matching-performance value (one byte, passed on as is)."""
        self._call("SetMatchingPerform", check_int("matching value", value, 0, 255))

    def erase(self, *, confirm: bool = False) -> None:
        """Erases everything the terminal stores: users, administrators, both
        logs and its settings. Refused unless ``confirm=True``."""
        if confirm is not True:
            raise argument_error(OUT_OF_RANGE, "erase() wipes the terminal: pass confirm=True",
                                 "erase")
        self._call("DeleteAllDataRom")

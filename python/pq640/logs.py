"""A terminal's two event logs: the IO log and the administrator log.

A read counts first and then reads with the capacity that count gives
(:meth:`Terminal._read_bounded`), both under the terminal's lock, so no other
thread's command runs between them."""
from __future__ import annotations

import ctypes
import datetime as _dt
from typing import Any, Iterable, List, Optional, Sequence, Type

from ._support import Progress, check_ids, log_bytes, query_bytes
from .errors import OUT_OF_RANGE, CapacityError, argument_error
from .records import AdminRecord, IORecord, Query
from .values import (ANY_IN_OUT_STATE, LOG_RECORD_SIZE, MAX_BATCH, check_int,
                     date_time_bytes)


class EventLogs:
    """The log methods of :class:`~pq640.Terminal`, a part of that class: they
    use its ``_lock``, ``_call``, ``_counted`` and ``_read_bounded``."""

    def _read_log(self, num: str, get: str, args: Sequence[Any], record_type: Type[Any],
                  progress: Optional[Progress], what: str) -> List[Any]:
        """Counts, then reads with the Bounded call (the count call's
        arguments, then the capacity)."""
        with self._lock:
            counted = self._counted(num, *args, detail=f"counting {what}")
            if counted == 0:
                if progress is not None:
                    progress(0, 0)
                return []
            buffer, got = self._read_bounded(get, args, (), counted, LOG_RECORD_SIZE, what,
                                             "max_log_records", progress)
            view = memoryview(buffer)
            try:
                return [record_type.from_bytes(view[i * LOG_RECORD_SIZE:(i + 1) * LOG_RECORD_SIZE])
                        for i in range(got)]
            except MemoryError:
                raise CapacityError(None, "not enough memory", f"decoding {got} {what}",
                                    get) from None

    # ---- IO log -----------------------------------------------------------

    def io_record_count(self, query: Optional[Query] = None) -> int:
        """The number of IO records the query selects (default: all)."""
        return self._counted("GetIORecordNum", query_bytes(query),
                             detail=str(query or Query.all()))

    def io_records(self, query: Optional[Query] = None,
                   progress: Optional[Progress] = None) -> List[IORecord]:
        """The IO records the query selects (default: all), in the terminal's
        order. ProtocolError when a record's time stamp is no real date, or
        when the terminal sends more records than it counted just before."""
        return self._read_log("GetIORecordNum", "GetIORecordBounded",
                              [query_bytes(query)], IORecord, progress, "IO records")

    def add_io_record(self, record: IORecord) -> None:
        """Adds one IO record."""
        self._call("AddIORecord", log_bytes(record, IORecord))

    def delete_io_records(self, query: Query) -> None:
        """Deletes the IO records the query selects (``Query.all()`` for every one)."""
        self._call("DeleteIORecord", query_bytes(query, required=True), detail=str(query))

    def _users_args(self, ids: Iterable[int], start: _dt.datetime, end: _dt.datetime,
                    selector: int) -> List[Any]:
        id_list = check_ids("user IDs", ids)
        if not 1 <= len(id_list) <= MAX_BATCH:
            raise argument_error(OUT_OF_RANGE, f"give 1..{MAX_BATCH} user IDs, got {len(id_list)}")
        return [len(id_list), (ctypes.c_uint32 * len(id_list))(*id_list),
                check_int("selector", selector, 0, 255),
                (ctypes.c_uint8 * 6).from_buffer_copy(date_time_bytes(start, "start")),
                (ctypes.c_uint8 * 6).from_buffer_copy(date_time_bytes(end, "end"))]

    def users_io_record_count(self, ids: Iterable[int], start: _dt.datetime, end: _dt.datetime,
                              selector: int = ANY_IN_OUT_STATE) -> int:
        """The number of IO records :meth:`users_io_records` would read."""
        return self._counted("GetUsersIORecordNum",
                             *self._users_args(ids, start, end, selector))

    def users_io_records(self, ids: Iterable[int], start: _dt.datetime, end: _dt.datetime,
                         selector: int = ANY_IN_OUT_STATE,
                         progress: Optional[Progress] = None) -> List[IORecord]:
        """The IO records of 1..1000 users from ``start`` to ``end``. The
        terminal filters by ``selector``; in the simulator's layout 0xFF
        takes any in/out state and another value only that state."""
        args = self._users_args(ids, start, end, selector)
        return self._read_log("GetUsersIORecordNum", "GetUsersIORecordBounded",
                              args, IORecord, progress, "IO records")

    # ---- Administrator log ------------------------------------------------

    def admin_record_count(self, query: Optional[Query] = None) -> int:
        """The number of administrator log records the query selects."""
        return self._counted("GetAdminRecordNum", query_bytes(query),
                             detail=str(query or Query.all()))

    def admin_records(self, query: Optional[Query] = None,
                      progress: Optional[Progress] = None) -> List[AdminRecord]:
        """The administrator log records the query selects (default: all)."""
        return self._read_log("GetAdminRecordNum", "GetAdminRecordBounded",
                              [query_bytes(query)], AdminRecord, progress,
                              "administrator log records")

    def add_admin_record(self, record: AdminRecord) -> None:
        """Adds one administrator log record."""
        self._call("AddAdminRecord", log_bytes(record, AdminRecord))

    def delete_admin_records(self, query: Query) -> None:
        """Deletes the administrator log records the query selects."""
        self._call("DeleteAdminRecord", query_bytes(query, required=True), detail=str(query))

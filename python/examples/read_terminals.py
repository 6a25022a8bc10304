#!/usr/bin/env python3
"""Read one day's IO records from several terminals at once, one thread each.

From the repository's root:

    python3 python/examples/read_terminals.py --tcp 127.0.0.1 --tcp 127.0.0.2 --tcp 127.0.0.3
    python3 python/examples/read_terminals.py --tcp 127.0.0.1 --serial 1 --date 2026-03-14 --out-dir day

Prints one line per terminal, in the order given: its address, the number of
IO records that day and its clock. With --out-dir, each terminal's records go
to <address>.csv (COM<n>.csv for a serial port) in the CSV every pq640 tool
writes; existing files are never overwritten. A terminal that fails is
reported on stderr and does not stop the others; the exit status is then 1.
"""
from __future__ import annotations

import argparse
import datetime as dt
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import List, Tuple

import _checkout  # noqa: F401 - before pq640: finds it in a source checkout
import pq640

PROGRAM = "read_terminals"
MAX_THREADS = 32


def terminal_for(where: Tuple[str, str]) -> pq640.Terminal:
    kind, name = where
    if kind == "tcp":
        return pq640.Terminal.tcp(name)
    return pq640.Terminal.serial(int(name) if name.isdigit() else name)


def read_day(where: Tuple[str, str], day: dt.date) -> Tuple[List[pq640.IORecord], dt.datetime]:
    # Each thread opens its own Terminal: each has a session of its own, so
    # the terminals are read in parallel.
    with terminal_for(where) as terminal:
        return terminal.io_records(pq640.Query.between(day, day)), terminal.clock


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tcp", metavar="ADDRESS", action="append", default=[],
                        help="a terminal's IPv4 address (repeat for more terminals)")
    parser.add_argument("--serial", metavar="N", action="append", default=[],
                        help="a serial port 1..10 or COM1..COM10 (repeatable)")
    parser.add_argument("--date", type=dt.date.fromisoformat, default=dt.date.today(),
                        help="the day, YYYY-MM-DD (default today)")
    parser.add_argument("--out-dir", type=Path, help="write <terminal>.csv files here")
    args = parser.parse_args()
    terminals = [("tcp", a) for a in args.tcp] + [("serial", s) for s in args.serial]
    if not terminals:
        parser.error("name at least one terminal (--tcp or --serial)")

    failed = False
    with ThreadPoolExecutor(max_workers=min(len(terminals), MAX_THREADS)) as pool:
        futures = [pool.submit(read_day, where, args.date) for where in terminals]
        # Every call ends within the library's own time bounds, so result() returns.
        for (kind, name), future in zip(terminals, futures):
            label = name if kind == "tcp" else "COM" + (name[3:] if name.startswith("COM") else name)
            try:
                records, clock = future.result()
            except pq640.Error as error:
                print(f"{PROGRAM}: {label}: {error}", file=sys.stderr)
                failed = True
                continue
            print(f"{label}: {len(records)} IO records on {args.date}, clock {clock}")
            if args.out_dir is not None:
                failed |= not write(args.out_dir / f"{label}.csv", records)
    return 1 if failed else 0


def write(path: Path, records: List[pq640.IORecord]) -> bool:
    try:
        path.parent.mkdir(parents=True, exist_ok=True)
        with open(path, "x", newline="") as out:
            pq640.write_csv(out, records)
    except OSError as error:
        print(f"{PROGRAM}: cannot write {path}: {error.strerror}", file=sys.stderr)
        return False
    return True


if __name__ == "__main__":
    sys.exit(main())

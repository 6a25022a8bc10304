#!/usr/bin/env python3
"""Hand the punches pq640-collect has stored to an HR system, each exactly once.

For sites that do not use the collector's own sinks. Run it after (or
between) the collector's cycles, by hand, from cron or a systemd timer:

    python3 python/examples/punches_to_hr.py --config collect.toml \\
        --cursor hr.cursor --out-dir hr-inbox --in-out 0=in,1=out
    python3 python/examples/punches_to_hr.py --config collect.toml \\
        --cursor hr.cursor --post http://127.0.0.1:8080/punches

It asks the collector for the IO records stored after the last sequence
number it delivered (`pq640-collect export --after SEQ --extra --json`), hands
them over in batches in the order they were stored, and moves its cursor (a
file holding that number) only after a batch was accepted. A run that fails
or is killed delivers that batch again the next time, never skips one:

- --out-dir writes each batch as punches-FIRST-LAST.json (written to a
  temporary name, then renamed), so a batch delivered again replaces its own
  file with the same bytes;
- --post sends each batch as one JSON POST; a status other than 2xx stops
  the run with the cursor before that batch. Every punch carries the
  terminal and its seq, so the receiver can recognise a batch it already
  took.

--in-out maps the terminal's in/out codes to the HR system's words; which
code means what is the terminal's to say (docs/records.md). A code the map
does not name is delivered with "state": null and its number.

Exit status: 0 delivered (or nothing new), 1 a batch was refused or the
collector failed, 2 a usage error.
"""
from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request
from pathlib import Path

PROGRAM = "punches_to_hr"
# A batch the HR side takes in one request or file.
DEFAULT_BATCH = 1000
MAX_BATCH = 100_000
# How long the HR system may take to answer one POST.
POST_TIMEOUT_SECONDS = 30


class Refused(Exception):
    """The HR side did not take a batch; the cursor stays before it."""


def in_out_map(text: str) -> dict[int, str]:
    """"0=in,1=out" -> {0: "in", 1: "out"}."""
    mapping: dict[int, str] = {}
    for pair in filter(None, text.split(",")):
        code, _, word = pair.partition("=")
        if not code.strip().isdigit() or not 0 <= int(code) <= 255 or not word.strip():
            raise argparse.ArgumentTypeError(
                f"wants CODE=WORD pairs with codes 0..255, such as 0=in,1=out; got {pair!r}")
        mapping[int(code)] = word.strip()
    return mapping


def batch_size(text: str) -> int:
    if not text.isdigit() or not 1 <= int(text) <= MAX_BATCH:
        raise argparse.ArgumentTypeError(f"batches are 1..{MAX_BATCH} punches, got {text!r}")
    return int(text)


def read_cursor(path: Path) -> int:
    """The last seq delivered; 0 before the first run."""
    try:
        text = path.read_text().strip()
    except FileNotFoundError:
        return 0
    if not text.isdigit():
        raise SystemExit(f"{PROGRAM}: {path} holds {text!r}, not a sequence number; "
                         "fix or remove it (removing it delivers everything again)")
    return int(text)


def write_atomically(path: Path, data: bytes) -> None:
    """Replaces `path` whole or not at all, also across a crash."""
    handle, temporary = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.")
    try:
        with os.fdopen(handle, "wb") as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def stored_after(collect: str, config: str, after: int) -> list[dict]:
    """The IO records the collector stored after seq `after`, in seq order."""
    run = subprocess.run([collect, "export", "--after", str(after), "--extra", "--json",
                          "--config", config], capture_output=True, text=True)
    if run.returncode != 0:
        raise Refused(f"{collect} export failed (exit {run.returncode}): {run.stderr.strip()}")
    return json.loads(run.stdout)


def for_hr(record: dict, states: dict[int, str]) -> dict:
    """One punch in the HR system's terms."""
    return {
        "terminal": record["terminal"],
        "seq": record["seq"],
        "user_id": record["user_id"],
        "time": record["time"],            # the terminal's local time
        "utc_time": record["utc_time"],    # null without the terminal's time_zone
        "state": states.get(record["in_out_state"]),
        "in_out_state": record["in_out_state"],
        "verification": record["verification"],
        "work_code": record["work_code"],
    }


def deliver(batch: list[dict], args: argparse.Namespace) -> str:
    """Hands one batch over; returns where it went."""
    body = json.dumps(batch, indent=1).encode() + b"\n"
    if args.out_dir:
        name = Path(args.out_dir) / f"punches-{batch[0]['seq']}-{batch[-1]['seq']}.json"
        try:
            write_atomically(name, body)
        except OSError as error:
            raise Refused(f"{name}: cannot be written: {error.strerror}") from error
        return str(name)
    request = urllib.request.Request(args.post, data=body, method="POST",
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=POST_TIMEOUT_SECONDS) as answer:
            answer.read()
    except urllib.error.HTTPError as error:
        raise Refused(f"{args.post} answered {error.code} {error.reason}") from error
    except (urllib.error.URLError, OSError) as error:
        raise Refused(f"{args.post}: {getattr(error, 'reason', error)}") from error
    return args.post


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--config", required=True, help="the collector's config file")
    parser.add_argument("--cursor", required=True, type=Path,
                        help="file holding the last seq delivered (created on the first run)")
    target = parser.add_mutually_exclusive_group(required=True)
    target.add_argument("--out-dir", help="write each batch as a JSON file into this directory")
    target.add_argument("--post", metavar="URL", help="POST each batch as JSON to this URL")
    parser.add_argument("--in-out", type=in_out_map, default={}, metavar="CODE=WORD,...",
                        help="the HR words for the terminal's in/out codes, such as 0=in,1=out")
    parser.add_argument("--batch", type=batch_size, default=DEFAULT_BATCH,
                        help=f"punches per batch, 1..{MAX_BATCH} (default {DEFAULT_BATCH})")
    parser.add_argument("--collect", default="pq640-collect", help="the collector program")
    args = parser.parse_args()
    if args.out_dir and not os.path.isdir(args.out_dir):
        parser.error(f"--out-dir {args.out_dir} is not a directory")

    cursor = read_cursor(args.cursor)
    try:
        records = stored_after(args.collect, args.config, cursor)
        if not records:
            print(f"{PROGRAM}: nothing new after seq {cursor}")
            return 0
        for start in range(0, len(records), args.batch):
            batch = [for_hr(r, args.in_out) for r in records[start:start + args.batch]]
            where = deliver(batch, args)
            write_atomically(args.cursor, f"{batch[-1]['seq']}\n".encode())
            print(f"{PROGRAM}: {len(batch)} punches (seq {batch[0]['seq']}..{batch[-1]['seq']}) to {where}")
    except Refused as refused:
        print(f"{PROGRAM}: {refused}; the cursor stays at seq {read_cursor(args.cursor)}, "
              "the next run delivers from there", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

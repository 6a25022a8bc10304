"""Many terminals in one process: each Terminal on a session of its own, in
parallel from threads; one terminal never opened twice; a command from inside
a terminal's own transfer refused by the library (-106) with nothing sent."""
from __future__ import annotations

import gc
import os
import re
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Dict, List

import pytest

import pq640
from pq640 import _opened

from conftest import PYTHON_DIR

THREAD_SECONDS = 120          # the bound on every wait for a thread's results
BARRIER_SECONDS = 30


def test_terminals_are_open_at_once_each_on_its_own_session(simulators) -> None:
    first_sim, second_sim = simulators("tcp", "--users", "2"), simulators("tcp", "--users", "5")
    with first_sim.terminal() as first, second_sim.terminal() as second:
        assert first.is_open and second.is_open
        assert first.users.count() == 2
        assert second.users.count() == 5
        first.check_link()
        second.change_terminal_id(9)         # one session's settings leave the other's alone
        first.check_link()
        second.check_link()
    assert not first.is_open and not second.is_open
    assert _opened.terminals() == []
    assert first_sim.transactions() == ["GetAllUserData", "CheckLink", "CheckLink"]
    assert second_sim.transactions() == ["GetAllUserData", "ChangeTerminalID", "CheckLink"]


def test_one_terminal_is_never_open_twice(simulators, link: str) -> None:
    sim = simulators(link)
    first = sim.terminal()
    with first:
        with pytest.raises(pq640.StateError, match="already open"):
            first.open()
        twin = sim.terminal()
        with pytest.raises(pq640.StateError) as refused:
            twin.open()
        assert repr(first) in str(refused.value)            # names the first
        if link == "tcp":
            assert sim.address is not None
            spelled = ".".join(f"{int(f):03d}" for f in sim.address.split("."))
            with pytest.raises(pq640.StateError):
                pq640.Terminal.tcp(spelled).open()           # 127.066.0.001 is the same address
        with pytest.raises(pq640.StateError, match="not open"):
            twin.check_link()
        first.check_link()
    with pytest.raises(pq640.StateError, match="not open"):
        first.check_link()
    with twin:                                               # free once the first is closed
        twin.check_link()
    assert sim.transactions() == ["CheckLink", "CheckLink"]


def test_a_terminal_dropped_while_open_closes_its_session(simulators, link: str) -> None:
    # A serial port left open by a lost session would refuse the next one.
    sim = simulators(link)
    terminal = sim.terminal().open()
    del terminal
    gc.collect()
    assert _opened.terminals() == []
    with sim.terminal() as again:
        again.check_link()
    assert sim.transactions() == ["CheckLink"]


def _read(terminal: pq640.Terminal) -> Dict[str, Any]:
    return {"users": terminal.users.all(), "clock": terminal.clock,
            "io": terminal.io_records()}


def test_threads_read_three_terminals_in_parallel(simulators) -> None:
    """Three simulators read from three threads give what one after another
    gives, and every thread is inside its library call at once (a barrier in
    the progress callbacks), which a lock shared by the terminals would forbid."""
    sims = [simulators("tcp", "--clock", "26-03-15 12:00:00", "--users", str(3 + i),
                       "--io-records", str(500 * (i + 1))) for i in range(3)]
    terminals = [sim.terminal() for sim in sims]
    together = threading.Barrier(len(terminals), timeout=BARRIER_SECONDS)

    def read_meeting_the_others(terminal: pq640.Terminal) -> Dict[str, Any]:
        waited: List[bool] = []

        def progress(done: int, total: int) -> None:
            if not waited:
                waited.append(True)
                together.wait()          # inside the transfer: the others must be too
        met = terminal.io_records(progress=progress)
        return dict(_read(terminal), met=met)

    try:
        for terminal in terminals:
            terminal.open()
        one_after_another = [_read(t) for t in terminals]
        with ThreadPoolExecutor(max_workers=len(terminals)) as pool:
            futures = [pool.submit(read_meeting_the_others, t) for t in terminals]
            in_threads = [f.result(timeout=THREAD_SECONDS) for f in futures]
    finally:
        for terminal in terminals:
            terminal.close()
    for alone, threaded, sim in zip(one_after_another, in_threads, sims):
        assert len(alone["io"]) >= 500 and len(alone["users"]) >= 3
        assert threaded["met"] == threaded["io"] == alone["io"]
        assert threaded["users"] == alone["users"]
        assert abs((threaded["clock"] - alone["clock"]).total_seconds()) < THREAD_SECONDS
        assert sim.transactions().count("GetIORecord") == 3


def test_a_command_inside_its_own_transfer_is_refused_by_the_library(simulators) -> None:
    sim, other_sim = simulators("tcp", "--users", "3"), simulators("tcp")
    with sim.terminal() as terminal, other_sim.terminal() as other:
        with pytest.raises(pq640.StateError) as busy:
            terminal.users.all(progress=lambda done, total: terminal.check_link())
        assert busy.value.code == pq640.SESSION_BUSY == -106
        assert busy.value.text == pq640.result_text(-106)
        with pytest.raises(pq640.StateError) as closing:
            terminal.users.all(progress=lambda done, total: terminal.close())
        assert closing.value.code == -106
        assert terminal.is_open                               # still open, still usable
        # Another terminal's session is free: it may be used from the callback.
        seen: List[int] = []
        terminal.users.all(progress=lambda done, total: seen.append(other.users.count()))
        assert seen and set(seen) == {0}
        terminal.check_link()
    # Nothing of the refused calls reached the terminal.
    assert sim.transactions() == ["GetAllUserData"] * 6 + ["CheckLink"]


def test_readme_reads_terminals_from_a_thread_pool(simulators) -> None:
    readme = (PYTHON_DIR / "README.md").read_text()
    example = next(block for block in re.findall(r"```python\n(.*?)```", readme, re.S)
                   if "ThreadPoolExecutor" in block)
    sims = [simulators("tcp", "--users", "2", "--io-records", str(10 * (i + 1))) for i in range(3)]
    documented = re.findall(r'"(127\.0\.0\.\d+)"', example)
    assert len(set(documented)) == 3
    for address, sim in zip(sorted(set(documented)), sims):
        example = example.replace(f'"{address}"', f'"{sim.address}"')
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR))
    result = subprocess.run([sys.executable, "-c", example], env=env, capture_output=True,
                            text=True, timeout=THREAD_SECONDS)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [f"{sim.address}: {10 * (i + 1)} IO records"
                                          for i, sim in enumerate(sims)]


def test_example_reads_terminals_concurrently(simulators, tmp_path) -> None:
    sims = [simulators("tcp", "--clock", "26-03-15 12:00:00", "--users", "2", "--io-records",
                       "60") for _ in range(2)]
    silent = "127.66.254.252"                                 # nothing listens here
    script = PYTHON_DIR / "examples/read_terminals.py"
    arguments = [a for sim in sims for a in ("--tcp", sim.address)] + ["--tcp", silent]
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR))
    result = subprocess.run([sys.executable, str(script), *arguments, "--date", "2026-03-14",
                             "--out-dir", str(tmp_path)], env=env, capture_output=True,
                            text=True, timeout=THREAD_SECONDS)
    assert result.returncode == 1, result.stderr                # one terminal failed
    lines = result.stdout.splitlines()
    assert len(lines) == 2
    for sim, line in zip(sims, lines):
        assert re.fullmatch(rf"{re.escape(sim.address)}: 2 IO records on 2026-03-14, clock "
                            r"2026-03-15 12:0\d:\d\d", line), line
    assert silent in result.stderr and "result code -100" in result.stderr
    for sim in sims:
        csv = (tmp_path / f"{sim.address}.csv").read_text().splitlines()
        assert csv[0] == ",".join(pq640.IO_RECORD_COLUMNS) and len(csv) == 3
        assert sim.transactions() == ["GetIORecordNum", "GetIORecord", "GetDateTime"]
    assert not (tmp_path / f"{silent}.csv").exists()

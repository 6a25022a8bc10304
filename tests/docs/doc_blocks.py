#!/usr/bin/env python3
"""Runs the command blocks of the documentation as written.

Every fenced block in the documents must follow a marker comment:

  <!-- doc-test: run -->                 a shell block: lines starting with "$ "
                                        are commands (the rest is shown output);
                                        without any "$ " line every line is one
  <!-- doc-test: run allow-exit=3 -->   the same, a command may also exit 3
  <!-- doc-test: run python -->         Python, run with python3
  <!-- doc-test: file NAME -->          saved as NAME for the blocks after it
  <!-- doc-test: illustration: WHY -->  not run, for the reason given

"run" and "run python" may add "with pq640-sim ARGS" (separated by ";"): the
simulators the text has already started or assumes, started before the block
unless one serves that address already.

The runnable blocks of one document run in order in one shell, in a scratch
directory that looks like the repository's root (its top-level entries linked
in, build/default and build/tools the build under test), with the built
programs first on PATH and HOME in the scratch directory. A line that starts
pq640-sim --listen starts a simulator in the background and waits for its
ready line. Each document's loopback addresses 127.0.0.N become
127.89.D.N (D the document's number), so documents never meet each other or
another program on the usual addresses; any other IPv4 address in a runnable
block fails the run, as nothing may leave loopback.

Exit status 0 when every runnable block ran and every block is marked.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

MARKER = re.compile(r"^<!--\s*doc-test:\s*(.*?)\s*-->\s*$")
FENCE = re.compile(r"^(```+)(\S*)\s*$")
IPV4 = re.compile(r"(?<![\d.])(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})(?![\d.])")
# Each document's whole run, simulators included, ends within this.
DOCUMENT_SECONDS = 240
SIMULATOR_READY_SECONDS = 10


@dataclass
class Block:
    path: str
    line: int  # of the opening fence
    language: str
    text: str
    marker: str | None
    kind: str = ""          # run, python, file, illustration
    argument: str = ""      # the file name or the reason
    allowed_exits: set = field(default_factory=lambda: {0})
    simulators: list = field(default_factory=list)

    @property
    def where(self):
        return f"{self.path}:{self.line}"


def read_blocks(root, path):
    """The fenced blocks of one document, with the marker before each."""
    lines = open(os.path.join(root, path), encoding="utf-8").read().split("\n")
    blocks, i = [], 0
    while i < len(lines):
        opening = FENCE.match(lines[i])
        if not opening:
            i += 1
            continue
        fence, language, start = opening.group(1), opening.group(2), i
        i += 1
        body = []
        while i < len(lines) and lines[i].rstrip() != fence:
            body.append(lines[i])
            i += 1
        i += 1
        previous = lines[start - 1] if start > 0 else ""
        marker = MARKER.match(previous)
        blocks.append(Block(path, start + 1, language, "\n".join(body) + "\n",
                            marker.group(1) if marker else None))
    return blocks


def parse_marker(block):
    """Fills in the block's kind; returns a problem or None."""
    if block.marker is None:
        return "no doc-test marker before this block"
    if block.marker.startswith("illustration:"):
        block.kind, block.argument = "illustration", block.marker[len("illustration:"):].strip()
        return None if block.argument else "an illustration needs its reason"
    parts = [part.strip() for part in block.marker.split(";")]
    head = parts[0]
    for extra in parts[1:]:
        if not extra.startswith("with pq640-sim "):
            return f"unknown marker part {extra!r}"
        block.simulators.append(extra[len("with "):])
    if head.startswith("file "):
        block.kind, block.argument = "file", head[len("file "):].strip()
        return None if re.fullmatch(r"[\w.-]+", block.argument) else "file NAME: a plain file name"
    words = head.split()
    if not words or words[0] != "run":
        return f"unknown marker {head!r}"
    block.kind = "run"
    for word in words[1:]:
        if word == "python":
            block.kind = "python"
        elif word.startswith("allow-exit="):
            block.allowed_exits.add(int(word.split("=", 1)[1]))
        else:
            return f"unknown marker word {word!r}"
    return None


def commands(block):
    """The commands of a shell block, continuation lines joined."""
    lines = block.text.rstrip("\n").split("\n")
    prompted = any(line.startswith("$ ") for line in lines)
    result, pending = [], None
    for line in lines:
        if pending is not None:
            pending += "\n" + line
        elif prompted and line.startswith("$ "):
            pending = line[2:]
        elif not prompted and line.strip() and not line.lstrip().startswith("#"):
            pending = line
        else:
            continue
        if not pending.endswith("\\"):
            result.append(pending)
            pending = None
    if pending is not None:
        result.append(pending)
    return result


def on_loopback_only(text, document_number):
    """The text with 127.0.0.N moved to this document's addresses, and the
    addresses that are not loopback."""
    outside = []

    def move(match):
        fields = [int(f) for f in match.groups()]
        if fields[0] != 127:
            outside.append(match.group(0))
            return match.group(0)
        if fields[1:3] == [0, 0]:
            return f"127.89.{document_number}.{fields[3]}"
        return match.group(0)

    return IPV4.sub(move, text), outside


def quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


PRELUDE = r"""
set -u
__doc_pids=()
__doc_served=" "
__doc_cleanup() {
  for pid in "${__doc_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${__doc_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap __doc_cleanup EXIT
__doc_fail() { echo "doc-test: FAILED at $1 ($2)"; exit 1; }
# __doc_sim WHERE ARGS...: a simulator in the background, ready within a bound.
__doc_sim() {
  local where=$1 address="" log
  shift
  local args=("$@")
  for ((i = 0; i < ${#args[@]}; i++)); do
    [ "${args[$i]}" = "--listen" ] && address=${args[$((i + 1))]:-}
  done
  case "$__doc_served" in *" $address "*) return 0 ;; esac
  log=$(mktemp "$__doc_logs/sim.XXXXXX")
  pq640-sim "$@" >"$log" 2>&1 &
  __doc_pids+=($!)
  for _ in $(seq $((__DOC_SIM_SECONDS * 10))); do
    if grep -qs "listening on" "$log"; then __doc_served+="$address "; return 0; fi
    kill -0 "${__doc_pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  cat "$log"
  __doc_fail "$where" "the simulator did not start: pq640-sim $*"
}
# __doc_check WHERE STATUS ALLOWED...
__doc_check() {
  local where=$1 status=$2
  shift 2
  for allowed in "$@"; do [ "$status" -eq "$allowed" ] && return 0; done
  __doc_fail "$where" "exit status $status"
}
"""


def script_for(blocks, document_number):
    """One shell script running a document's runnable blocks in order."""
    out, problems = [PRELUDE], []
    for block in blocks:
        if block.kind == "illustration":
            continue
        text, outside = on_loopback_only(block.text, document_number)
        simulators = [on_loopback_only(s, document_number) for s in block.simulators]
        for _, more in simulators:
            outside += more
        if outside:
            problems.append(f"{block.where}: not a loopback address: {', '.join(outside)}")
            continue
        where = quote(block.where)
        for simulator, _ in simulators:
            out.append(f"__doc_sim {where} {simulator[len('pq640-sim '):]}")
        if block.kind == "file":
            out.append(f"cat > {quote(block.argument)} <<'__DOC_FILE_END__'\n{text}__DOC_FILE_END__")
        elif block.kind == "python":
            out.append(f"echo {quote('>>> ' + block.where + ' (python)')}")
            out.append(f"python3 - <<'__DOC_PY_END__'\n{text}__DOC_PY_END__")
            out.append(f"__doc_check {where} $? 0")
        else:
            allowed = " ".join(str(code) for code in sorted(block.allowed_exits))
            block.text = text
            for command in commands(block):
                simulator = re.match(r"^pq640-sim\s+(.*?--listen\s.*?)\s*&?\s*$", command, re.S)
                out.append(f"echo {quote('$ ' + command)}")
                if simulator:
                    out.append(f"__doc_sim {where} {simulator.group(1)}")
                    continue
                out.append(command)
                out.append(f"__doc_check {where} $? {allowed}")
    return "\n".join(out) + "\n", problems


def scratch_root(source, build, directory):
    """A directory that looks like the repository's root."""
    for entry in os.listdir(source):
        if entry in ("build", ".git"):
            continue
        os.symlink(os.path.join(source, entry), os.path.join(directory, entry))
    os.makedirs(os.path.join(directory, "build"))
    for name in ("default", "tools"):
        os.symlink(build, os.path.join(directory, "build", name))
    bin_dir = os.path.join(directory, ".doc-bin")
    os.makedirs(bin_dir)
    for program in ("cli/pq640-admin", "sim/pq640-sim", "collector/pq640-collect"):
        target = os.path.join(build, program)
        if os.path.exists(target):
            os.symlink(target, os.path.join(bin_dir, os.path.basename(program)))
    return bin_dir


def run_document(args, path, number, blocks):
    script, problems = script_for(blocks, number)
    if problems:
        return problems
    runnable = [b for b in blocks if b.kind != "illustration"]
    if not runnable:
        return []
    with tempfile.TemporaryDirectory(prefix="pq640-doc-") as directory:
        bin_dir = scratch_root(args.source, args.build, directory)
        logs = os.path.join(directory, ".doc-logs")
        os.makedirs(logs)
        env = dict(os.environ)
        env.update({
            "PATH": bin_dir + os.pathsep + env.get("PATH", ""),
            "HOME": directory,
            "PYTHONPATH": os.path.join(args.source, "python"),
            "PQ640_LIBRARY": args.library,
            "PYTHONDONTWRITEBYTECODE": "1",
            "__doc_logs": logs,
            "__DOC_SIM_SECONDS": str(SIMULATOR_READY_SECONDS),
        })
        started = time.monotonic()
        try:
            run = subprocess.run(["bash", "-c", script], cwd=directory, env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 text=True, timeout=DOCUMENT_SECONDS)
            output, status = run.stdout, run.returncode
        except subprocess.TimeoutExpired as expired:
            output = expired.stdout or ""
            if isinstance(output, bytes):
                output = output.decode(errors="replace")
            status = None
        seconds = time.monotonic() - started
        print(f"---- {path}: {len(runnable)} runnable blocks, {seconds:.1f} s")
        if args.verbose or status != 0:
            print(output, end="" if output.endswith("\n") else "\n")
        if status is None:
            return [f"{path}: did not finish within {DOCUMENT_SECONDS} s"]
        if status != 0:
            failed = re.findall(r"doc-test: FAILED at (\S+)", output)
            return [f"{failed[-1] if failed else path}: the block failed (exit {status})"]
    return []


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source", required=True, help="the repository's root")
    parser.add_argument("--build", required=True, help="the build folder with the programs")
    parser.add_argument("--library", required=True, help="libpq640.so for the Python blocks")
    parser.add_argument("--verbose", action="store_true", help="show every document's output")
    parser.add_argument("documents", nargs="+", help="paths below --source (folders: their *.md)")
    args = parser.parse_args()
    args.source, args.build = os.path.abspath(args.source), os.path.abspath(args.build)

    paths = []
    for document in args.documents:
        full = os.path.join(args.source, document)
        if os.path.isdir(full):
            paths += sorted(os.path.join(document, f) for f in os.listdir(full) if f.endswith(".md"))
        else:
            paths.append(document)

    problems, counts = [], {"run": 0, "python": 0, "file": 0, "illustration": 0}
    started = time.monotonic()
    for number, path in enumerate(paths, start=1):
        blocks = read_blocks(args.source, path)
        marked = []
        for block in blocks:
            problem = parse_marker(block)
            if problem:
                problems.append(f"{block.where}: {problem}")
            else:
                counts[block.kind] += 1
                marked.append(block)
        if len(marked) == len(blocks):
            problems += run_document(args, path, number, blocks)
    print(f"==== {len(paths)} documents: {counts['run']} shell and {counts['python']} Python blocks run, "
          f"{counts['file']} files, {counts['illustration']} illustrations; "
          f"{time.monotonic() - started:.1f} s")
    for problem in problems:
        print(f"FAIL: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

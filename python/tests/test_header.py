"""The package against the public header: the same exports and session forms,
the session's size and alignment, result texts and settings-block rules (the
header's helpers are compiled and run)."""
from __future__ import annotations

import ctypes
import re
import shutil
import subprocess

import pytest

import pq640
from pq640 import _library
from pq640.values import SYSTEM_DATA_RULES

from conftest import HEADER

PROGRAM = r"""
#include <stddef.h>
#include <stdio.h>
#include "pq640/pq640.h"
struct aligned { char before; PQ640_Session session; };
int main(void) {
  int code, i;
  printf("session\t%u %u %u %d\n", (unsigned)sizeof(PQ640_Session),
         (unsigned)offsetof(struct aligned, session), (unsigned)PQ640_SESSION_SIZE,
         (int)PQ640_SESSION_BUSY);
  for (code = -300; code <= 300; ++code) printf("%d\t%s\n", code, PQ640_ResultText(code));
  for (i = 0; i < PQ640_SYSTEM_DATA_RULE_COUNT; ++i) {
    const PQ640_SystemDataRule* r = &PQ640_SystemDataRules()[i];
    printf("rule\t%u %u %u %u %u\n", r->offset, r->width, r->limit_offset, r->low, r->high);
  }
  return 0;
}
"""


def test_every_export_and_session_form_is_declared_and_present() -> None:
    exported = re.findall(r"PQ640_API\s+PQ640_ResultCode\s+PQ640_CALL\s+(PQ640_\w+)\s*\(",
                          HEADER.read_text())
    originals = [name for name in exported if not name.startswith(_library.SESSION_PREFIX)]
    sessions = [name for name in exported if name.startswith(_library.SESSION_PREFIX)]
    assert len(originals) == 44 and len(sessions) == 45
    assert sorted(originals) == sorted(_library.PROTOTYPES)
    assert sorted(sessions) == sorted(_library.SESSION_PROTOTYPES)
    library = _library.load()
    for name in exported:
        assert getattr(library, name).argtypes is not None, name


@pytest.fixture(scope="module")
def header_output(tmp_path_factory: pytest.TempPathFactory) -> str:
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler to build the header's helpers with")
    work = tmp_path_factory.mktemp("header")
    (work / "texts.c").write_text(PROGRAM)
    subprocess.run([compiler, "-std=c99", "-I", str(HEADER.parents[1]), "-o",
                    str(work / "texts"), str(work / "texts.c")], check=True, timeout=60)
    return subprocess.run([str(work / "texts")], check=True, capture_output=True, text=True,
                          timeout=10).stdout


def test_result_texts_match_the_header(header_output: str) -> None:
    texts = dict(line.split("\t") for line in header_output.splitlines()
                 if not line.startswith(("rule", "session")))
    assert len(texts) == 601
    for code, text in texts.items():
        assert pq640.result_text(int(code)) == text, code


def test_settings_rules_match_the_header(header_output: str) -> None:
    rules = [tuple(int(v) for v in line.split("\t")[1].split())
             for line in header_output.splitlines() if line.startswith("rule")]
    ours = [(o, w, 0xFF if limit is None else limit, low, high)
            for o, w, limit, low, high in SYSTEM_DATA_RULES]
    assert rules == ours


def test_session_storage_matches_the_header(header_output: str) -> None:
    line = next(line for line in header_output.splitlines() if line.startswith("session"))
    size, alignment, size_macro, busy = (int(v) for v in line.split("\t")[1].split())
    assert size == size_macro == _library.SESSION_SIZE == ctypes.sizeof(_library.Session)
    assert alignment == ctypes.alignment(_library.Session)
    assert busy == pq640.SESSION_BUSY == -106
    sessions = [_library.new_session() for _ in range(8)]
    assert all(ctypes.addressof(s) % alignment == 0 for s in sessions)

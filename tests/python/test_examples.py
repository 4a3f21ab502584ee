"""The programs in examples/ run as a new user runs them, and the teleport
program gives the distribution that teleportation must give, computed here
from the prepared state, so that the examples cannot rot. So do the Python
blocks of the README and the docs/ pages: each page's blocks run in order in
one interpreter, from a copy of the pages and examples/, and print what their
comments show (the rule is page_runner.py's)."""
import json
import math
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

import HalcyonForgeLib as hfl
from page_runner import last_printed_value, matches, shown_outputs

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
DOC_PAGES = [ROOT / "README.md"] + sorted((ROOT / "docs").glob("*.md"))
PAGE_RUNNER = pathlib.Path(__file__).with_name("page_runner.py")
PYTHON_BLOCK = re.compile(r"^```python\n(.*?)^```", re.S | re.M)


def page_id(page):
    return page.relative_to(ROOT).as_posix()


def python_blocks(page):
    """The ```python blocks of a page, each with the line of its fence."""
    text = page.read_text()
    return [(text.count("\n", 0, block.start()) + 1, block.group(1)) for block in PYTHON_BLOCK.finditer(text)]


def whole_programs():
    """The code blocks of the README and the docs/ pages that are whole
    programs (they import the module; the others go on from the blocks above
    them), each named by its page and line."""
    for page in DOC_PAGES:
        for line, code in python_blocks(page):
            if code.startswith("import HalcyonForgeLib"):
                yield pytest.param(page, line, code, id=f"{page_id(page)}:{line}")


def run_blocks(page, blocks, tmp_path):
    """Runs blocks of a page in order in one new interpreter, whose working
    directory is a copy of a clone's pages and examples/ (a file that a block
    reads is there or written by a block above it): the run's failures."""
    clone = tmp_path / "clone"
    clone.mkdir()
    shutil.copy(ROOT / "README.md", clone)
    for directory in ("docs", "examples"):
        shutil.copytree(ROOT / directory, clone / directory)
    blocks_file = tmp_path / "blocks.json"
    blocks_file.write_text(json.dumps(blocks))
    done = subprocess.run([sys.executable, str(PAGE_RUNNER), page_id(page), str(blocks_file)], cwd=clone,
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr + "\n--- what the blocks printed, its end:\n" + done.stdout[-3000:]


TELEPORT = EXAMPLES / "teleport.qasm"
THETA = "const float theta = 2 * pi / 3;"
FINAL_MEASUREMENT = "received = measure q[2];"
SHOTS = 20000


def ones_are_plausible(counts, p_one):
    """Whether the counts of the received bit fit Binomial(SHOTS, p_one).
    Hoeffding: a frequency off by t or more has a chance of at most
    2 exp(-2 SHOTS t^2), which is 1e-7 for the t below (0.02 at 20000 shots),
    while a missing correction moves the frequency by 0.25 or more."""
    assert set(counts) <= {"0", "1"} and sum(counts.values()) == SHOTS, counts
    t = math.sqrt(math.log(2 / 1e-7) / (2 * SHOTS))
    return abs(counts.get("1", 0) / SHOTS - p_one) < t


def run_teleport(tmp_path, theta=None, then=""):
    """Runs the example program as it is, or with another theta and with
    `then` placed on the received qubit ahead of its measurement."""
    path = TELEPORT
    if theta is not None or then:
        text = TELEPORT.read_text()
        assert THETA in text and FINAL_MEASUREMENT in text
        if theta is not None:
            text = text.replace(THETA, f"const float theta = {theta!r};")
        text = text.replace(FINAL_MEASUREMENT, then + "\n" + FINAL_MEASUREMENT)
        path = tmp_path / "teleport.qasm"
        path.write_text(text)
    backend = hfl.HalcyonForgeProvider().get_backend()
    return backend.run(str(path), shots=SHOTS, precision="double").result().get_counts()


def test_the_example_teleports_its_prepared_state():
    # The program's theta: the received qubit reads 1 with sin^2(theta/2) = 3/4.
    theta = 2 * math.pi / 3
    assert ones_are_plausible(run_teleport(None), math.sin(theta / 2) ** 2)


@pytest.mark.parametrize("theta", [0.0, math.pi / 3, math.pi])
def test_teleporting_other_states(tmp_path, theta):
    # At 0 and pi the outcome is certain: one missing bit-flip correction shows.
    assert ones_are_plausible(run_teleport(tmp_path, theta), math.sin(theta / 2) ** 2)


@pytest.mark.parametrize("theta", [math.pi / 3, 2 * math.pi / 3])
def test_the_received_state_has_the_sent_phase(tmp_path, theta):
    # A measurement in the computational basis cannot see the phase-flip
    # correction; undoing the preparation on the received qubit can: the
    # received state is ry(theta)|0> exactly when it then reads 0 every time
    # (a missing phase flip would read 1 with sin^2(theta)).
    counts = run_teleport(tmp_path, theta, then="ry(-theta) q[2];")
    assert ones_are_plausible(counts, 0.0)


@pytest.mark.parametrize("example", sorted(p.name for p in EXAMPLES.glob("*.py")))
def test_every_example_runs_from_any_directory(example, tmp_path):
    done = subprocess.run([sys.executable, str(EXAMPLES / example)], cwd=tmp_path, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr


# The whole programs of the README and of the docs/ pages run as a new user
# copies them, each alone, from a clone's top directory: the OpenQASM 3 one
# loaded a `text` it never defined, and its from_qasm_str refused the
# program's input (E101).
@pytest.mark.parametrize("page, line, program", list(whole_programs()))
def test_every_whole_program_of_the_pages_runs_as_written(page, line, program, tmp_path):
    run_blocks(page, [(line, program)], tmp_path)


# Every block of a page runs, the page's blocks in order in one interpreter,
# and prints what its comments show: the front page's run of its tour's
# circuit raised, as that circuit's parameter was not bound and it measured
# nothing, where its comment showed the counts of a Bell pair; its OpenQASM
# 2.0 block, docs/openqasm2.md's and docs/runs.md's read files that no clone
# holds.
@pytest.mark.parametrize("page", [page for page in DOC_PAGES if python_blocks(page)], ids=page_id)
def test_every_page_runs_in_order_and_prints_what_its_comments_show(page, tmp_path):
    """A comment after code that reads as a Python literal shows what the
    line prints: the last line its statement prints, read as a literal,
    equals it, `...` standing for any one value (a count shot noise decides)
    and dicts compared in any order; words describe and are not checked."""
    run_blocks(page, python_blocks(page), tmp_path)


def test_the_front_page_shows_what_its_runs_print():
    # A rule that matched no comment would check nothing.
    shown = [shown_outputs(code) for _, code in python_blocks(ROOT / "README.md")]
    assert {"00": ..., "11": ...} in [value for block in shown for value in block.values()]


@pytest.mark.parametrize("shown, printed, match", [
    ("{'00': ..., '11': ...}", "{'11': 488, '00': 512}", True),       # counts in any order
    ("{'00': ..., '11': ...}", "{'00': 512, '11': 487, '01': 1}", False),  # an outcome the comment rules out
    ("{'00': ..., '11': ...}", "{'00': 1000}", False),
    ("(..., ...)", "Final Adjacency Matrix\n{ {  +1  },\n}\n(31, 31)", True),  # a report ahead of the value
    ("(..., ...)", "(31, 31, 2)", False),
    ("(..., ...)", "[31, 31]", False),
    ("3", "3.0", False),
    ("{'0': ...}", "", False),                                          # nothing printed
    ("{'0': ...}", "{'0': 5", False),                                   # no value
])
def test_a_printed_value_matches_the_comment_that_shows_it(shown, printed, match):
    line = f"print(counts)   # {shown}\n"
    assert list(shown_outputs(line)) == [1]
    assert matches(shown_outputs(line)[1], last_printed_value(printed)) is match


@pytest.mark.parametrize("line", [
    "print(qc)   # text drawing\n",
    "qc.mcx([0, 1, 2], 3)   # also mcp, mcrx/mcry/mcrz, ...\n",
    "# {'00': ..., '11': ...}\n",                                    # a comment line shows no line's output
    "text = \"\"\"x # {'0': 1}\"\"\"\n",                              # no comment: a string
])
def test_other_comments_describe(line):
    assert shown_outputs(line) == {}

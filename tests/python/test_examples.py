"""The programs in examples/ run as a new user runs them, and the teleport
program gives the distribution that teleportation must give, computed here
from the prepared state, so that the examples cannot rot."""
import math
import pathlib
import re
import subprocess
import sys

import pytest

import HalcyonForgeLib as hfl

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
DOC_PAGES = [ROOT / "README.md"] + sorted((ROOT / "docs").glob("*.md"))


def whole_programs():
    """The code blocks of the README and the docs/ pages that are whole
    programs (they import the module; the others are fragments of a
    paragraph), each named by its page and line."""
    for page in DOC_PAGES:
        text = page.read_text()
        for block in re.finditer(r"```python\n(.*?)```", text, re.S):
            if block.group(1).startswith("import HalcyonForgeLib"):
                line = text.count("\n", 0, block.start()) + 1
                yield pytest.param(block.group(1), id=f"{page.relative_to(ROOT).as_posix()}:{line}")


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
# copies them, from a clone's top directory: the OpenQASM 3 one loaded a
# `text` it never defined, and its from_qasm_str refused the program's input
# (E101).
@pytest.mark.parametrize("program", list(whole_programs()))
def test_every_whole_program_of_the_pages_runs_as_written(program):
    done = subprocess.run([sys.executable, "-c", program], cwd=ROOT, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr

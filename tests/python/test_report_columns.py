"""The place a report gives is the caret's column: both count the characters
of the line as the report shows it, a character of several bytes once and a
control character, which the shown line leaves out, not at all. So it is in
both dialects, on every road a program takes, for a fault found where it
stands and for a comment left open, on a line of any length; and the line
shown is the line of the fault, never joined to another."""
import contextlib
import io
import re

import pytest

import HalcyonForgeLib as hfl

HEADERS = {"qasm2": 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[1];\n',
           "qasm3": 'OPENQASM 3;\ninclude "stdgates.inc";\nqubit[1] q;\n'}

ROADS = {
    "loads": lambda dialect, text, path: (hfl.qasm2() if dialect == "qasm2" else hfl.OpenQASM()).loads(text),
    "load": lambda dialect, text, path: (hfl.qasm2() if dialect == "qasm2" else hfl.OpenQASM()).load(path),
    "from_qasm_str": lambda dialect, text, path: hfl.QuantumCircuit.from_qasm_str(text),
    "from_qasm_file": lambda dialect, text, path: hfl.QuantumCircuit.from_qasm_file(path),
    "BackendV2.run": lambda dialect, text, path: hfl.BackendV2().run(path, shots=1),
}

LONG = "é" * 300
# (dialect, the line at fault, the text the caret stands under)
CASES = [
    ("qasm3", "/* é中 */ float ff = 1e_304;", "e_304"),
    ("qasm3", "/* ab */ float ff = 1e_304;", "e_304"),
    ("qasm3", "/* \x01\x02\x7f */ float ff = 1e_304;", "e_304"),
    ("qasm3", "/* π😀 */ x q[4];", "]"),
    ("qasm3", f"/* {LONG} */ float ff = 1e_304;", "e_304"),
    # a comment left open is reported where it opens
    ("qasm3", "x q; /* é中 \x01 never closed", "/* é中"),
    ("qasm3", f"/* {LONG} */ x q; /* open", "/* open"),
    ("qasm2", "/* π😀 */ h q[4];", "4]"),
    ("qasm2", "/* \x01\x02 */ h q[4];", "4]"),
    ("qasm2", f"/* {LONG} */ h q[4];", "4]"),
]


def shown(line):
    """The line as a report shows it: control characters left out."""
    return "".join(c for c in line if c == "\t" or not (ord(c) < 32 or ord(c) == 127))


def report(road, dialect, text, tmp_path):
    path = tmp_path / "program.qasm"
    path.write_bytes(text.encode())
    out = io.StringIO()
    with contextlib.redirect_stdout(out), pytest.raises(RuntimeError):
        ROADS[road](dialect, text, str(path))
    return out.getvalue()


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("dialect, line, target", CASES)
def test_the_number_and_the_caret_count_the_characters_the_line_shows(dialect, line, target, road, tmp_path):
    text = HEADERS[dialect] + line + "\n"
    printed = report(road, dialect, text, tmp_path)
    number = int(re.search(r"at character position: (\d+)", printed).group(1))
    assert number == shown(line).index(target) + 1, printed
    lines = printed.splitlines()
    caret = next(k for k, text_line in enumerate(lines) if re.fullmatch(r" *\^", text_line))
    column = len(lines[caret])
    # The line shown may be a window of a long one: the caret stands under
    # the same character, which the number names in the whole line.
    assert lines[caret - 1][column - 1:].startswith(target), printed
    if len(shown(line)) < 200:
        assert column == number, printed


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("dialect", ["qasm2", "qasm3"])
def test_a_fault_in_the_first_line_shows_that_line_alone(dialect, road, tmp_path):
    # The program's last line has no line end: the pass that found the
    # fault reads its first line afresh.
    first = HEADERS[dialect].replace("\n", " ") + "h q[4];"
    text = first + "\nx q[0];"
    printed = report(road, dialect, text, tmp_path)
    lines = printed.splitlines()
    caret = next(k for k, text_line in enumerate(lines) if re.fullmatch(r" *\^", text_line))
    assert lines[caret - 1].startswith("OPENQASM"), printed
    at = {"qasm2": "4]", "qasm3": "];"}[dialect]  # the index, and the part's end
    assert int(re.search(r"at character position: (\d+)", printed).group(1)) == first.index(at) + 1

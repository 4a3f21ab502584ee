"""One text, one answer on every road that takes it. The roads that take a
program of either dialect (from_qasm_str, from_qasm_file, BackendV2.run with
a file) tell its dialect alike, accept or refuse it alike, and print one
report for it, the report the loader of its dialect (qasm2().load(s),
OpenQASM().load(s)) prints: the same message, place, whole line of the fault
and caret, the place naming the file on the roads that read one. What they
load is checked against a dense state worked out here from textbook
matrices."""
import contextlib
import io
import math
import re

import numpy as np
import pytest

import HalcyonForgeLib as hfl
from qasm_reference import reference_parse

X = np.array([[0, 1], [1, 0]], dtype=complex)
H = np.array([[1, 1], [1, -1]], dtype=complex) / math.sqrt(2)


def dense(n, steps):
    """The state of n qubits after steps of ("1", matrix, qubit) and
    ("cx", control, target); qubit k is bit k of a basis index."""
    psi = np.zeros(2**n, dtype=complex)
    psi[0] = 1
    for step in steps:
        out = np.zeros_like(psi)
        for index, amplitude in enumerate(psi):
            if step[0] == "1":
                _, u, k = step
                bit = (index >> k) & 1
                for new in (0, 1):
                    out[(index & ~(1 << k)) | (new << k)] += u[new, bit] * amplitude
            else:
                _, control, target = step
                out[index ^ (1 << target) if (index >> control) & 1 else index] += amplitude
        psi = out
    return psi


BELL = dense(2, [("1", H, 0), ("cx", 0, 1)])
ONES = dense(2, [("1", X, 0), ("cx", 0, 1)])
ONE = dense(1, [("1", X, 0)])

QASM3_BODY = 'include "stdgates.inc";\nqubit[2] q;\nh q[0];\ncx q[0], q[1];\n'
QASM2_BODY = "qreg q[2];\nU(pi/2, 0, pi) q[0];\nCX q[0], q[1];\n"

# (case, text, dialect, the reference state of what loads, or None where the
# text is refused). The loaders of a dialect take strict=False, except where
# a row's case says "strict": qasm2().load(s) then holds the program to its
# header as the roads of either dialect do.
TEXTS = [
    # The text: OpenQASM 2.0 without qelib1.inc.
    ("2.0 without include", "OPENQASM 2.0; qreg q[2]; creg c[2]; U(pi,0,pi) q[0]; CX q[0],q[1]; measure q -> c;",
     2, ONES),
    ("2.0 with include", 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\nh q[0];\ncx q[0], q[1];\n', 2, BELL),
    ("2.0, qelib1 gates without include", "OPENQASM 2.0;\nqreg q[2];\nh q[0];\ncx q[0], q[1];\n", 2, BELL),
    # A comment before the header that a carriage return ends.
    ("3 after a comment ended by CR", "// note\rOPENQASM 3.0;\n" + QASM3_BODY, 3, BELL),
    ("3 after a comment ended by CR LF", "// note\r\nOPENQASM 3;\n" + QASM3_BODY, 3, BELL),
    ("2.0 after a comment ended by CR", "// note\rOPENQASM 2.0;\r" + QASM2_BODY.replace("\n", "\r"), 2, BELL),
    # A comment inside the header.
    ("3 with a comment in its header", "OPENQASM /* v */ 3.0;\n" + QASM3_BODY, 3, BELL),
    ("3 after nested comments", "/* a /* b */ c */\n/* d */ OPENQASM 3;\n" + QASM3_BODY, 3, BELL),
    ("3 with its version on the next line", "OPENQASM\n3;\n" + QASM3_BODY, 3, BELL),
    ("2.0 after blanks and tabs", " \t\n\tOPENQASM 2.0;\n" + QASM2_BODY, 2, BELL),
    ("3 without a header", QASM3_BODY, 3, BELL),
    ("3 without a header, 2.0 statements", "qreg q[1];\nU(pi, 0, pi) q[0];\n", 3, ONE),
    # Refused, each by the loader of its dialect.
    ("2.0 at fault", 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[1];\nx q[0]; h q[4]; // tail ; more\n', 2, None),
    ("3 at fault", 'OPENQASM 3;\ninclude "stdgates.inc";\nqubit[1] q;\nx q[0]; h q[4]; // tail ; more\n', 3, None),
    ("2.0 at fault in its first pass", "OPENQASM 2.0;\nqreg q[1]; qreg q[1]; // again\n", 2, None),
    ("2.0 at fault, a comment before its header", "// note\rOPENQASM 2.0;\rqreg q[1];\rh q[2]; // tail\r", 2, None),
    ("3 at fault after a comment in its header", "OPENQASM /* v */ 3;\nqubit q;\nfoo q; // tail\n", 3, None),
    ("2.0 without its header (strict)", 'include "qelib1.inc";\nqreg q[1];\nx q[0];\n', 2, None),
    ("a version 2 that is not 2.0", "OPENQASM 2.1;\nqreg q[1];\n", 2, None),
    ("a version that is neither", "OPENQASM 4;\nqubit q;\n", 3, None),
    # OpenQASM 2.0 takes no comment inside a statement: this header names no
    # version 2 to it, and the program is OpenQASM 3's to refuse.
    ("2.0 with a comment in its header", "OPENQASM /* v */ 2.0;\nqreg q[1];\n", 3, None),
    # A vertical tab is no blank to either tokenizer: the header is a name.
    ("no header after a vertical tab", "\vOPENQASM 3;\nqubit q;\n", 3, None),
]


@pytest.fixture(autouse=True)
def double_precision():
    """Circuits load and run in double precision."""
    hfl.BackendV2().run(hfl.QuantumCircuit(1, 1), precision="double")
    yield


def state_of(qc):
    return np.array(hfl.BackendV2().run(qc, shots=1, precision="double").result().get_statevector())


def file_run(path):
    return np.array(hfl.BackendV2().run(path, shots=1, precision="double").result().get_statevector())


# name: (takes a file, does it), giving a state
ROADS = {
    "from_qasm_str": (False, lambda text, path: state_of(hfl.QuantumCircuit.from_qasm_str(text))),
    "from_qasm_file": (True, lambda text, path: state_of(hfl.QuantumCircuit.from_qasm_file(path))),
    "BackendV2.run": (True, lambda text, path: file_run(path)),
}
# The loader of each dialect, on a text and on a file.
def dialect_roads(dialect, strict):
    if dialect == 2:
        return {"qasm2().loads": (False, lambda text, path: state_of(hfl.qasm2().loads(text, strict=strict))),
                "qasm2().load": (True, lambda text, path: state_of(hfl.qasm2().load(path, strict=strict)))}
    return {"OpenQASM().loads": (False, lambda text, path: state_of(hfl.OpenQASM().loads(text, strict=strict))),
            "OpenQASM().load": (True, lambda text, path: state_of(hfl.OpenQASM().load(path, strict=strict)))}


def take(road, text, path):
    """(state or None, the exception's text or None, what was printed)."""
    out = io.StringIO()
    state, refusal = None, None
    with contextlib.redirect_stdout(out):
        try:
            state = road(text, path)
        except RuntimeError as e:
            refusal = str(e)
    return state, refusal, out.getvalue()


def shown(text):
    """The text as a report shows its lines: control characters left out."""
    return "".join(c for c in text if c in "\t\r\n" or not (ord(c) < 32 or ord(c) == 127))


def refusal_dialect(message):
    return 2 if "QASM2" in message else 3


def without_place(report, path):
    """The report without what names the input: the file of a file's, the
    "in the code." of an OpenQASM 3 text's, and the first pass's "in line:"
    of an OpenQASM 2.0 file's."""
    report = report.replace(" in the file " + path, "").replace(" in the code.", "")
    return report.replace(". in line: ", ". Found in line: ")


@pytest.mark.parametrize("case, text, dialect, expected", TEXTS, ids=[t[0] for t in TEXTS])
def test_every_road_tells_the_dialect_and_answers_alike(case, text, dialect, expected, tmp_path):
    path = str(tmp_path / "program.qasm")
    with open(path, "w", newline="") as f:
        f.write(text)
    answers = {name: (file_road,) + take(road, text, path)
               for name, (file_road, road) in {**ROADS, **dialect_roads(dialect, "strict" in case)}.items()}
    for name, (file_road, state, refusal, printed) in answers.items():
        if expected is not None:
            assert refusal is None, (case, name, refusal, printed)
            # One state, up to the global phase.
            overlap = abs(np.vdot(expected, state))
            assert overlap == pytest.approx(1, abs=1e-9), (case, name, state)
        else:
            assert state is None, (case, name)
            assert refusal_dialect(refusal) == dialect, (case, name, refusal)
    if expected is not None:
        return
    # One report: the same text on every road that reads the same input,
    # and the same but for the place's naming of the input on all of them.
    # (Warnings come before it where a road asks for them: an OpenQASM 3
    # program without stdgates.inc is warned of by the strict loads of
    # from_qasm_str and from_qasm_file.)
    reports = {name: "".join(line for line in answer[3].splitlines(keepends=True) if not line.startswith("Warning W"))
               for name, answer in answers.items()}
    for file_road in (False, True):
        texts = {reports[name] for name, answer in answers.items() if answer[0] == file_road}
        assert len(texts) == 1, (case, reports)
    assert len({without_place(r, path) for r in reports.values()}) == 1, (case, reports)
    report = reports["from_qasm_str"]
    if re.search(r"^ *\^$", report, re.M):
        # Message, an empty line, the whole line of the fault and its caret.
        message, empty, line, caret = report.split("\n")[:4]
        assert empty == "" and caret.strip() == "^", report
        assert line in shown(text).replace("\r\n", "\n").replace("\r", "\n").split("\n"), (case, report)


# The reference parser takes the OpenQASM 3 texts the roads load, but for
# two it reads otherwise: it ends a block comment at its first "*/", and
# reads the version statement on its own, without comments.
BEYOND_THE_REFERENCE = {"3 with a comment in its header", "3 after nested comments"}
REFERENCE_ROWS = [(t[0], t[1]) for t in TEXTS if t[2] == 3 and t[3] is not None and t[0] not in BEYOND_THE_REFERENCE]


@pytest.mark.parametrize("case, text", REFERENCE_ROWS, ids=[row[0] for row in REFERENCE_ROWS])
def test_the_reference_parser_takes_the_openqasm3_texts(case, text):
    pytest.importorskip("openqasm3")
    reference_parse(text)


# A program that the dialect's own loader of the other dialect refuses
# stays refused there: the roads above do not load one dialect's text with
# the other's loader.
@pytest.mark.parametrize("case, text, dialect, expected", [t for t in TEXTS if t[2] == 2 and t[3] is not None],
                         ids=[t[0] for t in TEXTS if t[2] == 2 and t[3] is not None])
def test_an_openqasm2_text_is_no_openqasm3_program(case, text, dialect, expected):
    with pytest.raises(RuntimeError, match="OpenQASM 3"), contextlib.redirect_stdout(io.StringIO()):
        hfl.OpenQASM().loads(text)


# A shot of a file run that fails after it read a measured bit, and a later
# shot that fails, report in the same text as a load: the message, an empty
# line, the whole line of the fault, the caret.
def test_the_reports_of_a_file_runs_shots_are_the_loads_text(tmp_path):
    lines = ['OPENQASM 3;', 'include "stdgates.inc";', "qubit q;", "bit c;", "int zero = 0;", "x q;",
             "c = measure q;", "if (c == 1) { int k = 1 / zero; } // tail ; more"]
    path = tmp_path / "shot.qasm"
    path.write_text("\n".join(lines) + "\n")
    column = lines[-1].index("zero") + 5
    state, refusal, printed = take(lambda text, p: hfl.BackendV2().run(p, shots=1), "", str(path))
    assert refusal == "Error executing the circuit"
    assert printed == (f"Error E20: Divide by zero. Found in line: 8 at character position: {column - 1} in the file "
                       f"{path}\n\n{lines[-1]}\n" + " " * (column - 2) + "^\n"), printed


# A gate body measures nothing: a `measure` in a parameter's expression is
# refused where it stands, as a `measure` statement in the body is, on every
# road and whether a call follows or not (a file run measured at each call
# and counted a bit for it: 2^15 calls made keys of 32,768 bits).
MEASURING_BODIES = [
    "measure a;",
    "rz(measure q[1]) a;",
    "rz(2 * (measure q[1])) a;",
    "U(0, pi, measure q[1]) a;",
    "x a; gphase(measure q);",
    "f(measure q[1] + 1) a;",
]


@pytest.mark.parametrize("calls", ["called twice", "never called"])
@pytest.mark.parametrize("body", MEASURING_BODIES)
def test_a_measure_in_a_gate_body_is_refused_where_it_stands_on_every_road(body, calls, tmp_path):
    definition = "gate g a { " + body + " }"
    lines = ["OPENQASM 3.0;", 'include "stdgates.inc";', "qubit[2] q;", "gate f(th) b { rz(th) b; }", definition,
             "x q[1];"] + (["g q[0];", "g q[0];"] if calls == "called twice" else [])
    text = "\n".join(lines) + "\n"
    path = str(tmp_path / "program.qasm")
    with open(path, "w") as f:
        f.write(text)
    column = definition.index("measure") + 1
    shown = f"\n\n{definition}\n" + " " * (column - 1) + "^\n"
    head = f"Error E22: Invalid instruction passed. Found in line: 5 at character position: {column}"
    for name, (file_road, road) in {**ROADS, **dialect_roads(3, False)}.items():
        state, refusal, printed = take(road, text, path)
        assert state is None and refusal is not None, (name, state)
        place = f" in the file {path}" if file_road else " in the code."
        assert printed == head + place + shown, (name, printed)

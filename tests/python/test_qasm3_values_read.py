"""A value is read one way wherever it is given, on every road a program
takes: loads of a text and of a file, `from_qasm_str`, `from_qasm_file`, and
file runs (whole and asynchronous).

- The suffix `im` belongs to a number literal: right after it or after
  blanks on its line. After anything else (a name, a constant, a
  parenthesis, a call, another suffix, a line end or a comment) it is
  refused where it stands, as `2imim` is.
- A width or a size that a type or a register writes is a constant: what a
  `const` initialiser reads (literals, constants, sizeof). A variable, a loop
  variable, a subroutine's parameter, an input or a measured bit there is
  refused with E12, for every type and in every scope.
- A gate's parameter that is no number is refused wherever it is given, by
  a statement or by a body, for a user gate too whatever its body does with
  it, in OpenQASM 2.0 as in OpenQASM 3.

Expected values come from Python's own arithmetic (complex numbers, the low
bits of an integer, the steps of an angle), never from the engine."""
import contextlib
import io
import math
import re

import numpy as np
import pytest

import HalcyonForgeLib as hfl

HEADER3 = 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[2] q;\n'
HEADER2 = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\n'
REPORT = re.compile(r"Error (E\d+): (.*?)(?: Found in line|\n|$)")


def run_file(path, **kw):
    job = hfl.BackendV2().run(path, shots=2, max_threads=1, **kw)
    job.result()  # waits for the job's end
    return job


# Each road takes the text, the path of a file that holds it, and the inputs.
ROADS3 = {
    "OpenQASM.loads": lambda text, path, inputs: hfl.OpenQASM().loads(text, inputs=inputs),
    "OpenQASM.load": lambda text, path, inputs: hfl.OpenQASM().load(path, inputs=inputs),
    "from_qasm_str": lambda text, path, inputs: hfl.QuantumCircuit.from_qasm_str(text, inputs=inputs),
    "from_qasm_file": lambda text, path, inputs: hfl.QuantumCircuit.from_qasm_file(path, inputs=inputs),
    "run": lambda text, path, inputs: run_file(path, inputs=inputs),
    "run async": lambda text, path, inputs: run_file(path, inputs=inputs, mode="async"),
}
ROADS2 = {
    "qasm2().loads": lambda text, path: hfl.qasm2().loads(text),
    "qasm2().load": lambda text, path: hfl.qasm2().load(path),
    "from_qasm_str": lambda text, path: hfl.QuantumCircuit.from_qasm_str(text),
    "from_qasm_file": lambda text, path: hfl.QuantumCircuit.from_qasm_file(path),
    "run": lambda text, path: run_file(path),
}
TEXT_ROADS = {ROADS3["OpenQASM.loads"], ROADS3["from_qasm_str"], ROADS2["qasm2().loads"], ROADS2["from_qasm_str"]}


def outcome(road, text, tmp_path, *args):
    """("printed", lines) when the road takes the text, else ("refused",
    code, message) of the report it prints."""
    path = tmp_path / "program.qasm"
    if road not in TEXT_ROADS:
        path.write_text(text)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        try:
            road(text, str(path), *args)
        except RuntimeError:
            found = REPORT.search(out.getvalue())
            assert found, out.getvalue()
            return ("refused",) + found.groups()
    return ("printed", out.getvalue().split())


# ---------------------------------------------------------------------------
# `im`: a number's suffix. Every other form is refused with the code that
# `2imim` gets in the same place: E9 in a declaration, E7 in a parameter list.

IMAGINARY = {  # the form, its value
    "2im": 2j, "2 im": 2j, "2\tim": 2j, "1.5e-3im": 1.5e-3j, "0x10im": 16j, "1_000im": 1000j,
    "1.5 + 2 im": 1.5 + 2j, "2 im * 3": 6j, "2 * 3 im": 6j, "1im ** 2": -1, "(1 + 2im) * 1im": -2 + 1j,
    # A variable may be named im: the suffix wins where it stands, the variable elsewhere.
    "im * 2 + 3 im": 0.5 * 2 + 3j,
}
NOT_IMAGINARY = [
    "2imim", "2 im im", "1.5 + 2 im im", "(2 im) im", "(2) im", "kk im", "pi im", "sin(1) im", "real(2im) im",
    "2\nim", "2 // note\nim", "2 // note\n im", "2 /* note */ im", "2/**/im",
]
# Where a value is read; {} is the form. The gate body's text is read again
# at the call, where a line end must still end the number.
IMAGINARY_PLACES = {
    "declaration": "complex[float[64]] zz = {};\nprint(zz);",
    "parameter": "rx(imag({})) q[0];",
    "gate body": "gate gg(th) a {{ rx(imag({}) + th) a; }}\ngg(0) q[0];",
}


def complex_printed(z):
    return f"({z.real:.17e},{z.imag:.17e})"


def first_rx(circuit):
    return float(re.search(r"rx\((.*?)\)", circuit.qasm3()).group(1))


@pytest.mark.parametrize("road", ROADS3)
@pytest.mark.parametrize("place", IMAGINARY_PLACES)
def test_im_is_the_suffix_of_a_number_and_nothing_else(tmp_path, road, place):
    setup = "int kk = 2;\nfloat im = 0.5;\n"
    refusal = outcome(ROADS3[road], HEADER3 + setup + IMAGINARY_PLACES[place].format("2imim"), tmp_path, [])
    assert refusal[0] == "refused" and refusal[1] in ("E7", "E9"), refusal
    for form in NOT_IMAGINARY:
        text = HEADER3 + setup + IMAGINARY_PLACES[place].format(form)
        assert outcome(ROADS3[road], text, tmp_path, [])[:2] == refusal[:2], form
    for form, value in IMAGINARY.items():
        text = HEADER3 + setup + IMAGINARY_PLACES[place].format(form)
        if place == "declaration":
            assert outcome(ROADS3[road], text, tmp_path, []) == ("printed", [complex_printed(complex(value))]), form
        elif road.startswith("run"):
            assert outcome(ROADS3[road], text, tmp_path, []) == ("printed", []), form
        else:
            (tmp_path / "program.qasm").write_text(text)
            assert first_rx(ROADS3[road](text, str(tmp_path / "program.qasm"), [])) == complex(value).imag, form


# ---------------------------------------------------------------------------
# Widths and sizes. Each place writes one, {W}, and prints what it makes of
# it; the expected line is worked out here for the width w.

def low_signed(value, w):
    value &= (1 << w) - 1
    return value - (1 << w) if value >> (w - 1) else value


def single_printed(x):
    return f"{float(np.float32(x)):.17e}"


# (statement with {W}, the width written there, what it prints, whether it
# stands at the top level only: registers are the program's, subroutines
# are defined there)
WIDTH_PLACES = {
    "int": ("int[{W}] kk = 300; print(kk);", 8, str(low_signed(300, 8)), False),
    "uint": ("uint[{W}] kk = 300; print(kk);", 8, str(300 % 256), False),
    # pi / 3 is 256 / 6 = 42.67 steps of angle[8], cut to 42.
    "angle": ("angle[{W}] aa = pi / 3; uint[8] kk = uint[8](aa); print(kk);", 8, str(256 // 6), False),
    "float": ("float[{W}] ff = 0.1; print(ff);", 32, single_printed(0.1), False),
    "complex": ("complex[float[{W}]] cc = 0.1; print(cc);", 32, f"({single_printed(0.1)},{0:.17e})", False),
    "int cast": ("int kk = int[{W}](300); print(kk);", 8, str(low_signed(300, 8)), False),
    "bit cast": ("bit[8] bb = bit[{W}](13); print(bb);", 3, "{" + f"{13 % 8:08b}" + "}", False),
    "float cast": ("float[64] ff = float[{W}](0.1); print(ff);", 32, single_printed(0.1), False),
    "bit register": ("bit[{W}] bb; print(sizeof(bb));", 8, "8", False),
    "array element": ("array[int[{W}], 2] ar = {300, 1}; print(ar[0]);", 8, str(low_signed(300, 8)), False),
    "array size": ("array[int, {W}] ar; print(sizeof(ar));", 8, "8", False),
    "loop variable": ("for int[{W}] vv in {300} { print(vv); }", 8, str(low_signed(300, 8)), False),
    "qubit register": ("qubit[{W}] qq; print(sizeof(qq));", 8, "8", True),
    "parameter type": ("def ff(int[{W}] pp) { print(pp); } ff(300);", 8, str(low_signed(300, 8)), True),
    "bit parameter": ("def ff(bit[{W}] pp) { print(sizeof(pp)); } ff(5);", 8, "8", True),
    "array parameter": ("def ff(readonly array[int, {W}] pp) { print(sizeof(pp)); } array[int, 8] a8; ff(a8);",
                        8, "8", True),
    "array dimensions": ("def ff(readonly array[int, #dim = {W}] pp) { print(sizeof(pp)); } "
                         "array[int, 3] a3; ff(a3);", 1, "3", True),
    "return type": ("def ff() -> int[{W}] { return 300; } int kk = ff(); print(kk);", 8,
                    str(low_signed(300, 8)), True),
}
# How the width is written: (declarations before the statement, the text
# for w, whether it is a constant). `sizeof` of an array the top level
# declares with a constant size is one.
WIDTH_FORMS = {
    "literal": ("", "{w}", True),
    "constant": ("const int KK = {w};", "KK", True),
    "constant expression": ("const int KK = {w};", "KK * 2 - KK", True),
    "sizeof": ("array[int, {w}] AW;", "sizeof(AW)", True),
    "variable": ("int VV = {w};", "VV", False),
    "input": ("input int II;", "II", False),
    "measured bit": ("bit mb = measure q[0];", "mb + {w}", False),
}
# Where the statement stands: (the wrapping around it, the name it offers
# for the width and whether that is a constant)
WIDTH_SCOPES = {
    "top level": ("{S}", None),
    "loop body": ("for int LV in [{w}:{w}] {{ {S} }}", "LV"),
    "subroutine body": ("def wrap(int PP) {{ {S} }}\nwrap({w});", "PP"),
}


def width_cases():
    """(id, text, inputs, the line printed or None for the refusal)."""
    for place, (statement, w, shown, top_only) in WIDTH_PLACES.items():
        for scope, (wrapping, offered) in WIDTH_SCOPES.items():
            if top_only and scope != "top level":
                continue
            forms = dict(WIDTH_FORMS)
            if offered is not None:
                forms[offered] = ("", offered, False)
            for form, (declarations, written, constant) in forms.items():
                body = wrapping.format(S=statement.replace("{W}", written.format(w=w)), w=w)
                text = HEADER3 + declarations.format(w=w) + "\n" + body + "\n"
                inputs = [{"param": "II", "values": [w]}] if form == "input" else []
                yield f"{place} / {scope} / {form}", text, inputs, shown if constant else None


WIDTH_CASES = list(width_cases())


@pytest.mark.parametrize("road", ROADS3)
def test_a_width_is_a_constant_for_every_type_in_every_scope(tmp_path, road):
    wrong = []
    for name, text, inputs, shown in WIDTH_CASES:
        got = outcome(ROADS3[road], text, tmp_path, inputs)
        want = ("printed", [shown]) if shown is not None else ("refused", "E12", "Non-negative integer expected.")
        if got != want:
            wrong.append(f"{name}: {got}, expected {want}")
    assert not wrong, "\n".join(wrong[:20])


# ---------------------------------------------------------------------------
# Parameters that are no number. The value is given by the statement, by a
# body's call of another gate, under every modifier (pow(0) applies nothing,
# yet the value was given), for a built-in gate and a user gate, used or not.

NOT_NUMBERS = {"pi / 0": math.inf, "ln(0)": -math.inf, "sqrt(-1)": math.nan}
GATES = "gate gi(th) a { x a; }\ngate gu(th) a { rz(th) a; }\ngate g2(th, ph) a { x a; }\n"


def non_number_calls(value):
    """(call, the gate the report names, the parameter's position or None)
    in both dialects, and those of OpenQASM 3 alone."""
    both = [
        (f"gi({value}) q[0];", "gi", None),
        (f"gu({value}) q[0];", "gu", None),
        (f"g2(1, {value}) q[0];", "g2", 2),
        (f"rz({value}) q[0];", "rz", None),
        (f"u3(0, {value}, 0) q[0];", "u3", 2),
        (f"gi({value}) q;", "gi", None),
        ("gate hb a { gi(" + value + ") a; }\nhb q[0];", "gi", None),
        ("gate hp(tt) a { gi(tt) a; }\nhp(" + value + ") q[0];", "hp", None),
        ("creg cc[1];\nif (cc == 0) gi(" + value + ") q[0];", "gi", None),
    ]
    only3 = [
        (f"pow(0) @ gi({value}) q[0];", "gi", None),
        (f"pow(2) @ gu({value}) q[0];", "gu", None),
        (f"inv @ gi({value}) q[0];", "gi", None),
        (f"ctrl @ rz({value}) q[0], q[1];", "rz", None),
        (f"gphase({value});", "gphase", None),
        ("for int ii in [0:1] { gi(" + value + ") q[ii]; }", "gi", None),
    ]
    return both, only3


def non_number_report(gate, position, x):
    which = f"The parameter of {gate}" if position is None else f"Parameter {position} of {gate}"
    return ("refused", "E23", which + (" is NaN." if math.isnan(x) else " is infinite."))


@pytest.mark.parametrize("road", ROADS3)
def test_openqasm3_refuses_a_parameter_that_is_no_number_wherever_it_is_given(tmp_path, road):
    for value, x in NOT_NUMBERS.items():
        both, only3 = non_number_calls(value)
        for call, gate, position in both + only3:
            text = HEADER3 + GATES + call + "\n"
            assert outcome(ROADS3[road], text, tmp_path, []) == non_number_report(gate, position, x), call


@pytest.mark.parametrize("road", ROADS2)
def test_openqasm2_refuses_a_parameter_that_is_no_number_wherever_it_is_given(tmp_path, road):
    for value, x in NOT_NUMBERS.items():
        both, _ = non_number_calls(value)
        for call, gate, position in both:
            text = HEADER2 + GATES + call + "\n"
            assert outcome(ROADS2[road], text, tmp_path) == non_number_report(gate, position, x), call


def test_a_body_that_is_not_called_is_not_checked_for_numbers():
    body = "gate hb a { gi(ln(0)) a; }\n"
    assert hfl.OpenQASM().loads(HEADER3 + GATES + body).size() == 0
    assert hfl.qasm2().loads(HEADER2 + GATES + body).size() == 0

"""Every list of an OpenQASM 3 program may end with a comma before its
closing token, as the language's grammar ends every list: a gate call's
parameters and operands (barrier, delay and nop too, and `nop` takes none),
gphase's angle, a built-in function's arguments in every evaluator that
reads them, an index part, an array type's sizes, a `for` loop's set of
values, a `case`'s values, a brace list of values (nested too, of an array
or of bits) and a `gate` or `def` header's lists. A physical qubit is
an operand wherever a qubit is: a subroutine's qubit argument and an
alias's source, as a gate call's operand. Each statement below is loaded
where it runs and where it is passed over, and the circuit is run: the
counts show that the statement acted where it runs, and nothing where it
does not, against a dense state vector computed here. A comma alone, or
two in a row, stays refused with the code the list gives where an item is
missing, and a comma left out with the code it gives where a comma or its
closing token should stand."""
import contextlib
import io
import re

import numpy as np
import pytest

import HalcyonForgeLib as hfl
from test_qasm3_passed_over_table import parses, places

SHOTS = 16
HEADER = 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[2] q;\nbit[2] c;\n'
SETUP = ("gate gg(th) a { rx(th) a; }\n"
         "gate gb(th) a, b { rx(th,) a; cx a, b,; nop; nop a,; barrier a, b,; gphase(th,); U(th, 0, th,) b; }\n"
         "def fq(qubit a) { x a; }\ndef fq2(qubit a, qubit b) { cx a, b; }\n"
         "def fr(qubit[2] rr) { x rr[1]; }\n"
         "int k = 0;\nfloat ff = pi / 2;\nbit[4] b4 = \"0010\";\nbit[4] bb;\narray[int, 2] arr = {1, 2};\n"
         "array[float[64], 2] fa;\narray[int, 2, 2] mm;\n")

# Textbook matrices of the gates the statements apply.
X = np.array([[0, 1], [1, 0]], dtype=complex)


def rx(theta):
    return np.array([[np.cos(theta / 2), -1j * np.sin(theta / 2)],
                     [-1j * np.sin(theta / 2), np.cos(theta / 2)]])


def expected_counts(gates):
    """Counts of measuring both qubits after the gates, from a dense state
    vector: ("x", q), ("rx", theta, q), ("cx", control, target)."""
    state = np.zeros(4, dtype=complex)
    state[0] = 1
    for gate in gates:
        if gate[0] == "cx":
            control, target = gate[1], gate[2]
            new = state.copy()
            for i in range(4):
                if i >> control & 1:
                    new[i ^ (1 << target)] = state[i]
            state = new
            continue
        matrix, qubit = (X, gate[1]) if gate[0] == "x" else (rx(gate[1]), gate[2])
        full = np.kron(matrix, np.eye(2)) if qubit == 1 else np.kron(np.eye(2), matrix)
        state = full @ state
    probabilities = np.abs(state) ** 2
    # Every statement here leaves a basis state: the counts are exact.
    assert np.isclose(probabilities.max(), 1)
    return {format(int(np.argmax(probabilities)), "02b"): SHOTS}


def run(program):
    """The counts of a run of the loaded program, or the code that refuses it."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        try:
            circuit = hfl.OpenQASM().loads(HEADER + SETUP + program + "c = measure q;\n")
        except RuntimeError:
            return "E" + re.search(r"Error E(\d+): ", out.getvalue()).group(1)
    counts = {}
    # c is the last register the counts write: the bit variables come before.
    for bits, n in hfl.BackendV2().run(circuit, shots=SHOTS).result().get_counts().items():
        counts[bits[-2:]] = counts.get(bits[-2:], 0) + n
    return counts


# (what stands before, statement, what follows, the gates the statement
# applies where it runs; what stands before and after runs everywhere)
STATEMENTS = [
    # a gate call's parameters
    ("", "rx(pi,) q[0];", "", [("x", 0)]),
    ("", "gg(pi,) q[0];", "", [("rx", np.pi, 0)]),
    ("", "U(pi, 0, pi,) q[1];", "", [("x", 1)]),
    ("", "gb(pi,) q[0], q[1];", "", [("rx", np.pi, 0), ("cx", 0, 1), ("x", 1)]),
    ("", "gphase(0.5,);", "", []),
    # its operands, in every statement that takes them
    ("x q[0];\n", "cx q[0], q[1],;", "", [("cx", 0, 1)]),
    ("x q[1];\n", "ctrl @ x q[1], q[0],;", "", [("cx", 1, 0)]),
    ("", "x q,;", "", [("x", 0), ("x", 1)]),
    ("", "x q[0], q[1],;", "", [("x", 0), ("x", 1)]),
    ("", "barrier q[0], q[1],;", "x q[0];\n", []),
    ("", "delay[10ns] q[0], q[1],;", "x q[0];\n", []),
    ("", "nop q[0], q[1],;", "x q[1];\n", []),
    ("", "nop;", "x q[1];\n", []),
    # a built-in function's arguments, in a real, an integer, a complex
    # and a bit-vector context
    ("", "rx(sin(ff,) * pi) q[0];", "", [("x", 0)]),
    ("", "rx(cos(0,) * pi) q[0];", "", [("x", 0)]),
    ("", "rx(sqrt(pi ** 2,)) q[0];", "", [("x", 0)]),
    ("", "rx(exp(ln(pi,),)) q[0];", "", [("x", 0)]),
    ("", "rx(2 * arcsin(1,)) q[0];", "", [("x", 0)]),
    ("", "rx(floor(3.5,) * pi / 3) q[0];", "", [("x", 0)]),
    ("", "rx(mod(7, 4,) * pi / 3) q[0];", "", [("x", 0)]),
    ("", "rx(rotr(b4, 1,) * pi) q[0];", "", [("x", 0)]),
    ("", "rx(rotl(b4, 1,) * pi / 4) q[0];", "", [("x", 0)]),
    ("", "rx(popcount(b4,) * pi) q[0];", "", [("x", 0)]),
    ("", "rx(sizeof(arr,) * pi / 2) q[0];", "", [("x", 0)]),
    ("", "rx(sizeof(arr, 0,) * pi / 2) q[0];", "", [("x", 0)]),
    ("", "rx(real(pi + 1im,)) q[0];", "", [("x", 0)]),
    ("", "rx(imag(1 + 1im * pi,)) q[0];", "", [("x", 0)]),
    ("", "k = mod(7, 4,) + popcount(b4,);", "if (k == 4) x q[1];\n", [("x", 1)]),
    ("", "bb = rotl(b4, 1,);", "if (bb == \"0100\") x q[1];\n", [("x", 1)]),
    ("", "bb = rotr(b4, 2,) ^ \"0001\";", "if (bb == \"1001\") x q[1];\n", [("x", 1)]),
    ("", "bb = popcount(b4,);", "if (bb == 1) x q[1];\n", [("x", 1)]),
    ("", "fa[1] = imag(2im,) + real(1,);", "if (fa[1] == 3) x q[1];\n", [("x", 1)]),
    ("", "array[float[64], 2] fb = {real(2 + 1im,), imag(2im,)};", "", []),
    # an index part and an array type's sizes
    ("", "x q[1,];", "", [("x", 1)]),
    ("", "x q[0:1,];", "", [("x", 0), ("x", 1)]),
    ("", "k = arr[1,];", "if (k == 2) x q[0];\n", [("x", 0)]),
    ("", "array[int, 2,] aa = {1, 2,};", "", []),
    # a loop's set, a case's values and brace lists of values, which the
    # running reader reads in a block alone (below)
    ("", "for int i in {1,} x q[i];", "", [("x", 1)]),
    ("", "for int i in {0, 1,} { x q[i]; }", "", [("x", 0), ("x", 1)]),
    ("", "switch (k) { case 1, 0, { x q[0]; } default { } }", "", [("x", 0)]),
    ("", "arr = {2, 1,};", "if (arr[0] == 2) x q[0];\n", [("x", 0)]),
    ("", "mm = {{0, 1,}, {1, 0},};", "if (mm[0][1] == 1) x q[1];\n", [("x", 1)]),
    ("", "bb = {1, 0, 0, 1,};", "if (bb == \"1001\") x q[1];\n", [("x", 1)]),
    ("", "array[int, 2, 2] am = {{0, 1,}, {1, 0},};", "", []),
    # a physical qubit as a subroutine's qubit argument and an alias's source
    ("", "fq($1);", "", [("x", 1)]),
    ("x q[1];\n", "fq2($1, $0,);", "", [("cx", 1, 0)]),
    ("x q[0];\n", "fq2($0, q[1]);", "", [("cx", 0, 1)]),
    ("", "x $1;", "", [("x", 1)]),
    ("", "let a = $1 ++ q[0];", "", []),
]


@pytest.mark.parametrize("before, statement, after, gates", STATEMENTS)
def test_a_list_ending_in_a_comma_acts_where_it_runs_and_nowhere_else(before, statement, after, gates):
    before_gates = [("x", int(q)) for q in re.findall(r"^x q\[(\d)\];", before, re.M)]
    after_gates = [("x", int(q)) for q in re.findall(r"^x q\[(\d)\];", after, re.M)]
    wrong = []
    for name, text, runs in places(statement):
        expected = expected_counts(before_gates + (gates if runs else []) + after_gates)
        got = run(before + text + "\n" + after)
        if got != expected:
            wrong.append(f"{name}: {text!r} gives {got}, not {expected}")
    assert not wrong, "\n".join(wrong)


# An alias of physical qubits names them as a gate call does, and a
# subroutine's register parameter takes them joined: each acts on its qubit.
@pytest.mark.parametrize("program, gates", [
    ("let a = $1; x a;", [("x", 1)]),
    ("let a = $1 ++ $0; x q[1]; cx a[0], a[1];", [("x", 1), ("cx", 1, 0)]),
    ("let a = q[0] ++ $1; fr(a);", [("x", 1)]),
    ("def fl() { let b = $1; x b; } fl();", [("x", 1)]),
    ("gphase(0.5,); x q[0];", [("x", 0)]),
    # a qubit the circuit does not have, where the statement runs
    ("fq($2);", "E78"),
    ("let a = $2;", "E78"),
    ("let a = q[0] ++ $1.5;", "E78"),
])
def test_a_physical_qubit_named_by_an_alias_acts_on_that_qubit(program, gates):
    assert run(program + "\n") == (gates if isinstance(gates, str) else expected_counts(gates))


# A comma alone, or two in a row, is a missing item: refused with the code
# the list gives there, where it runs and where it is passed over alike; a
# comma left out is refused where it should stand.
REFUSED = [
    ("rx(,) q[0];", "E19"),
    ("rx(pi,,) q[0];", "E19"),
    ("gphase(,);", "E19"),
    ("cx ,;", "E76"),
    ("cx q[0],, q[1];", "E76"),
    ("barrier q[0],,;", "E76"),
    ("k = sin(,);", "E32"),
    ("k = sin(ff,,);", "E7"),
    ("k = mod(7,,4);", "E32"),
    ("k = sin(ff, 1);", "E7"),
    ("k = mod(7);", "E43"),
    ("k = int(ff,);", "E7"),
    ("ctrl(1,) @ x q[0], q[1];", "E7"),
    ("fq2($0,,$1);", "E18"),
    ("x q[0,,];", "E11"),
    ("x q[,];", "E32"),
    ("k = arr[,];", "E32"),
    ("array[int, 2,,] aa;", "E12"),
    ("for int i in {,} x q[i];", "E32"),
    ("for int i in {0,, 1} x q[i];", "E32"),
    ("switch (k) { case , { } }", "E32"),
    ("switch (k) { case 0,, 1 { } }", "E32"),
    ("arr = {,};", "E32"),
    ("arr = {1,, 2};", "E32"),
    ("mm = {{0,, 1}, {1, 0}};", "E32"),
    # a value of bits, or of a declaration, that cannot be read is E44
    ("bb = {1,, 0};", "E44"),
    ("array[int, 2] ab = {,};", "E44"),
    # a missing comma, refused where it should stand with the list's code
    ("bb = {1 0 0 1};", "E51"),
    ("arr = {1 2};", "E51"),
    ("for int i in {0 1} x q[i];", "E18"),
    ("switch (k) { case 0 1 { } }", "E8"),
]


@pytest.mark.parametrize("statement, code", REFUSED)
def test_a_missing_item_is_refused_where_it_runs_and_where_it_is_passed_over(statement, code):
    got = {name: run(text + "\n") for name, text, _ in places(statement)}
    assert got.pop("alone") == code
    # In a block, which only the reader that runs it reads (a loop or a
    # switch alone is read before the program runs too), the same code.
    assert run("{ " + statement + " }\n") == code
    # In a body, run or not, the code of the statement that runs alone.
    assert set(got.values()) == {code}, got


def test_the_gate_body_reads_its_lists_as_a_statement_does():
    # gb applies rx(pi) a, cx a b, nop, barrier, gphase, U(pi, 0, pi) b: each
    # of its lists ends in a comma; called on (q[1], q[0]) too.
    assert run("gb(pi) q[1], q[0];\n") == expected_counts([("rx", np.pi, 1), ("cx", 1, 0), ("x", 0)])
    assert run("gate gz a { cx a,, a; }\n") == "E1"
    assert run("gate gz a { rx(,) a; }\n") == "E19"


# A definition's lists, at the top level where a definition stands: its
# parameters and its qubits, each ending in a comma, or missing an item or
# a comma (names one after another are no list, but for a gate's qubit
# names, which may also follow each other without one).
@pytest.mark.parametrize("program, gates", [
    ("gate gh(th,) a, b, { rx(th) a; cx a, b; }\ngh(pi) q[1], q[0];", [("rx", np.pi, 1), ("cx", 1, 0)]),
    ("gate gh a, { x a; }\ngh q[1];", [("x", 1)]),
    ("gate gh() a { x a; }\ngh q[1];", [("x", 1)]),
    ("def fd(int n, qubit a,) { if (n == 1) x a; }\nfd(1, q[1]);", [("x", 1)]),
    ("gate gh a b { x a; cx a, b; }\ngh q[1], q[0];", [("x", 1), ("cx", 1, 0)]),
    ("gate gh(th) a b, { rx(th) a; cx a, b; }\ngh(pi) q[1], q[0];", [("rx", np.pi, 1), ("cx", 1, 0)]),
    ("gate gz(,) a { }", "E5"),
    ("gate gz(th,,) a { }", "E5"),
    ("gate gz a,, b { }", "E5"),
    ("gate gz a, , { }", "E5"),
    ("gate gz a b,, { }", "E5"),
    ("gate gz , a { }", "E4"),
    ("gate gz a ( { }", "E5"),
    ("gate gz a b a { }", "E2"),
    ("gate gz(th ph) a { }", "E7"),
    ("def fz(,) { }", "E42"),
    ("def fz(int n,,) { }", "E42"),
    ("def fz(int n int m) { }", "E7"),
])
def test_a_definition_reads_its_lists_as_every_list_is_read(program, gates):
    assert run(program + "\n") == (gates if isinstance(gates, str) else expected_counts(gates))


# The qubit names of a gate's header, with commas or without, at any
# number of qubits: the same gate, whatever names it, as its calls show.
@pytest.mark.parametrize("header", ["a b d", "a b, d", "a, b d,", "a\nb\td"])
def test_a_gate_header_names_its_qubits_with_commas_or_without(header):
    def lines(names):
        text = ('OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[3] qr;\n'
                f"gate g3(th) {names} {{ rx(th) a; cx a, b; ccx a, b, d; }}\ng3(pi / 2) qr[2], qr[0], qr[1];\n")
        return hfl.OpenQASM().loads(text).qasm3().split("// Instructions\n", 1)[1]
    assert lines(header) == lines("a, b, d")


# The openqasm3 package's parser takes every statement above, and refuses
# each missing item; a built-in function's number of arguments is no
# matter of its grammar, and a brace list assigned (not declared) is the
# loader's own.
def test_the_reference_parser_agrees_on_the_commas(capfd):
    assigned = {"arr = {2, 1,};", "mm = {{0, 1,}, {1, 0},};", "bb = {1, 0, 0, 1,};"}
    assert [s for _, s, _, _ in STATEMENTS if not parses(s, HEADER + SETUP) and s not in assigned] == []
    grammatical = {"k = sin(ff, 1);", "k = mod(7);"}
    assert [s for s, _ in REFUSED if parses(s, HEADER + SETUP) != (s in grammatical)] == []

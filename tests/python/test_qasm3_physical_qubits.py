"""A physical qubit `$n` is an operand wherever a qubit is: a gate call's,
`reset`'s, `measure`'s in each of its forms (a statement with a target or
without, a declaration's and an assignment's value, `return`, an operand in
an expression), a subroutine's qubit argument and an alias's source. Each
is the circuit's qubit n, whatever names the scope it stands in gives: the
program with `$n` makes the circuit the same program makes with the
declared qubit's name, where the statement runs and where it is passed
over, and its run gives the counts worked out here by hand. A `$n` that is
not one of the circuit's qubits is E78 under its number's last digit
wherever the statement runs, and what the reading of the number refuses is
refused alike wherever the statement stands."""
import contextlib
import io
import re

import pytest

import HalcyonForgeLib as hfl
from test_qasm3_passed_over_table import places

SHOTS = 8
# $0 is a[0], $1 is q[0] and $2 is q[1]: the registers are laid out in order.
HEADER = ('OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[1] a;\nqubit[2] q;\nbit[2] c;\nbit[3] d;\n'
          "def fm() { reset $1; }\n"
          # the parameter's name is the global register's: $n is still the circuit's qubit n
          "def fs(qubit q) { x $2; reset $1; x q; }\n"
          "def fr() -> bit { return measure $1; }\n")
# a[0] and q[0] hold 1 before the statement; d takes the three qubits after it.
BEFORE = "x a[0];\nx q[0];\n"
AFTER = "\nd[0] = measure a[0];\nd[1] = measure q[0];\nd[2] = measure q[1];\n"
NAMES = {"0": "a[0]", "1": "q[0]", "2": "q[1]"}


def named(statement):
    """The statement with each `$n` written as the declared qubit it is."""
    return re.sub(r"\$(\d)", lambda m: NAMES[m.group(1)], statement)


def load(program):
    """The loaded circuit and its instruction lines, or the code and the
    column of the report that refuses the program."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        try:
            circuit = hfl.OpenQASM().loads(HEADER + program)
        except RuntimeError:
            return re.search(r"Error (E\d+): .*at character position: (\d+)", out.getvalue()).groups()
    return circuit, circuit.qasm3().split("// Instructions\n", 1)[1].strip().splitlines()


def bits(counts):
    """The one outcome of a run that leaves basis states, as (d, c):
    d2 d1 d0 and c1 c0, the last registers the outcome ends with."""
    assert len(counts) == 1 and sum(counts.values()) == SHOTS, counts
    key = next(iter(counts))
    return key[-5:-2], key[-2:]


UNTOUCHED = ("011", "00")
# (statement, (d, c) where it runs, by hand: a[0] and q[0] start at 1,
# q[1] at 0, c at 00; d2 d1 d0 is q[1] q[0] a[0])
LOADED = [
    ("reset $1;", ("001", "00")),
    ("reset $0;", ("010", "00")),
    ("measure $1 -> c[1];", ("011", "10")),
    ("measure $2 -> c[0];", ("011", "00")),
    ("c[0] = measure $0;", ("011", "01")),
    ("c[1] = measure $1;", ("011", "10")),
    ("measure $1;", UNTOUCHED),
    ("box { reset $1; }", ("001", "00")),
    ("box { c[0] = measure $1; }", ("011", "01")),
    ("fm();", ("001", "00")),
    ("fs(a[0]);", ("100", "00")),
    # a subroutine argument's "$" takes an expression, passed over too
    ("fs($0 + 0);", ("100", "00")),
    ("x $2;", ("111", "00")),
    ("barrier $1, $2;", UNTOUCHED),
    ("delay[10ns] $1, $0;", UNTOUCHED),
    ("{ let al = $1 ++ $2; reset al; }", ("001", "00")),
]


@pytest.mark.parametrize("statement, runs", LOADED)
def test_a_physical_qubit_is_the_declared_qubit_in_every_place(statement, runs):
    wrong = []
    for place, text, ran in places(statement):
        got = load(BEFORE + text + AFTER)
        if not isinstance(got[1], list):
            wrong.append(f"{place}: {text!r} is refused: {got}")
            continue
        circuit, lines = got
        outcome = bits(hfl.BackendV2().run(circuit, shots=SHOTS).result().get_counts())
        expected = runs if ran else UNTOUCHED
        if outcome != expected:
            wrong.append(f"{place}: {text!r} gives {outcome}, not {expected}")
        # fs's parameter hides the register q: only $n names the global qubit there
        if "fs(" not in text and lines != load(BEFORE + named(text) + AFTER)[1]:
            wrong.append(f"{place}: {text!r} makes {lines}, not what {named(text)!r} makes")
    assert not wrong, "\n".join(wrong)


def test_a_declaration_measures_a_physical_qubit():
    circuit, lines = load(BEFORE + "bit bm = measure $1;" + AFTER)
    assert lines == load(BEFORE + "bit bm = measure q[0];" + AFTER)[1]
    # bm, declared after d and c, stands before them in the outcome
    assert hfl.BackendV2().run(circuit, shots=SHOTS).result().get_counts() == {"1" + "011" + "00": SHOTS}


# Measurements whose outcomes the program reads run shot by shot, from the
# file: the outcome of $n is the outcome of its qubit.
READ_BACK = [
    ("if (measure $1 == 1) x q[1];", "111"),
    ("if (measure $2 == 1) x q[1];", "011"),
    ("int k = measure $1; if (k == 1) reset $0;", "010"),
    ("if (fr()) x $2;", "111"),
    ("rx(pi * measure $0) $2;", "111"),
    ("c[0] = measure $1; if (c[0] == 1) reset $1;", "001"),
]


@pytest.mark.parametrize("statement, d", READ_BACK)
def test_a_measured_physical_qubit_reads_back_its_qubit(tmp_path, statement, d):
    for text in (statement, named(statement)):
        path = tmp_path / "program.qasm"
        path.write_text(HEADER + BEFORE + text + AFTER)
        counts = hfl.BackendV2().run(str(path), shots=SHOTS).result().get_counts()
        assert {key[-5:-2] for key in counts} == {d}, (text, counts)
        assert sum(counts.values()) == SHOTS


# Where the statement runs, a qubit the circuit lacks is refused under the
# number's last digit, as a gate call's is.
# (statement with "|" before the character the caret stands under, code)
REFUSED = [
    ("x $9|9;", "E78"),
    ("reset $9|9;", "E78"),
    ("measure $9|9;", "E78"),
    ("measure $9|9 -> c[0];", "E78"),
    ("c[0] = measure $9|9;", "E78"),
    ("bit bm = measure $9|9;", "E78"),
    ("int k = measure $|9;", "E78"),
    ("if (measure $|9 == 1) x q[0];", "E78"),
    ("box { reset $|9; }", "E78"),
    ("barrier $0, $|9;", "E78"),
    ("delay[10ns] $|9;", "E78"),
    ("let al = $9|9;", "E78"),
    ("fs($9|9);", "E78"),
    # a word that is no register stays what it was
    ("reset |k;", "E29"),
    ("measure |1;", "E29"),
    ("measure $1 -> c|;", "E58"),
]


@pytest.mark.parametrize("statement, code", REFUSED)
def test_a_qubit_the_circuit_lacks_is_refused_under_its_number(statement, code):
    text = BEFORE + statement.replace("|", "")
    column = len(statement.split("|")[0]) + 1
    assert load(text) == (code, str(column))
    # in a block, and in a subroutine's body (which sees no global bit), where it runs
    assert load("{ " + statement.replace("|", "") + " }") == (code, str(column + 2))
    if "c[0]" not in statement:
        assert load("def fz() { " + statement.replace("|", "") + " }\nfz();") == (code, str(column + 11))


# The number after the "$" of `measure`, `reset` and an alias is read by
# one reader wherever the statement stands: what it refuses is refused with
# one code under one character where the statement runs and where it is
# passed over, and a file run refuses it alike. Its digits are a number's
# digits alone, so a base or an underscore is a word after the qubit,
# reported as the same word after a register's index is; a literal past 64
# bits is E23 under its first digit, and a value that is no number's digits
# E78 under its last character, as a gate call's "$" (whose operand is an
# expression) reports them.
# (statement with "|" before the character the caret stands under, code)
REFUSED_ALIKE = [
    ("reset $0|x1;", "E9"),
    ("reset $1|_0;", "E9"),
    ("measure $0|x1;", "E64"),
    ("measure $1|_0 -> c[0];", "E64"),
    ("c[0] = measure $1|_0;", "E9"),
    ("c[0] = measure q[1]|_0;", "E9"),
    ("let al = $0|x1;", "E54"),
    ("if (measure $0|x1 == 1) x q[1];", "E7"),
    ("if (measure q[0]|x1 == 1) x q[1];", "E7"),
    ("reset $|99999999999999999999;", "E23"),
    ("measure $|99999999999999999999;", "E23"),
    ("c[0] = measure $|99999999999999999999;", "E23"),
    ("let al = $|99999999999999999999;", "E23"),
    ("x $|99999999999999999999;", "E23"),
    ("reset $1.|5;", "E78"),
    ("reset $1e|5;", "E78"),
    ("let al = $2.|0;", "E78"),
    ("reset $|k;", "E78"),
    ("measure $|(1);", "E78"),
    ("reset $|;", "E78"),
    ("x $|;", "E78"),
]


@pytest.mark.parametrize("statement, code", REFUSED_ALIKE)
def test_a_physical_qubits_number_is_refused_alike_where_it_runs_and_where_it_is_passed_over(tmp_path, statement,
                                                                                           code):
    text = statement.replace("|", "")
    column = len(statement.split("|")[0]) + 1
    wrong = []
    for place, program, ran in places(text):
        got = load(BEFORE + program + AFTER)
        expected = (code, str(program.index(text) + column))
        if got != expected:
            wrong.append(f"{place}: {program!r} gives {got}, not {expected}")
    assert not wrong, "\n".join(wrong)
    # and a file run, shot by shot
    path = tmp_path / "program.qasm"
    path.write_text(HEADER + BEFORE + text + AFTER)
    out = io.StringIO()
    with contextlib.redirect_stdout(out), pytest.raises(RuntimeError):
        hfl.BackendV2().run(str(path), shots=2)
    assert re.search(r"Error (E\d+): .*at character position: (\d+)", out.getvalue()).groups() == (code, str(column))


# A "$" that ends the input is refused there, where the statement runs and
# where it is passed over, whichever reading its operand takes.
@pytest.mark.parametrize("statement", ["x $", "reset $", "measure $", "c[0] = measure $", "let al = $", "fs($"])
def test_a_physical_qubit_cut_by_the_end_of_the_input_is_refused_there(statement):
    for place, program, ran in places(statement):
        assert load(BEFORE + program)[0] == "E6", (place, program)


# What the "$" of `reset`, `measure` and an alias cannot take is reported
# under the character a gate call's "$" is reported under.
# (the statement and the gate call, "|" before the caret's character; code)
GATE_CALL_TWINS = [
    ("reset $|99999999999999999999;", "x $|99999999999999999999;", "E23"),
    ("c[0] = measure $9|9;", "x $9|9;", "E78"),
    ("reset $1.|5;", "x $1.|5;", "E78"),
    ("let al = $2.|0;", "x $2.|0;", "E78"),
    ("measure $|k;", "x $|k;", "E78"),
    ("reset $|;", "x $|;", "E78"),
]


@pytest.mark.parametrize("statement, gate_call, code", GATE_CALL_TWINS)
def test_a_physical_qubit_is_reported_where_a_gate_calls_is(statement, gate_call, code):
    for text in (statement, gate_call):
        assert load(BEFORE + text.replace("|", "")) == (code, str(text.index("|") + 1)), text


def test_a_returned_measurement_of_a_qubit_the_circuit_lacks_is_refused_under_its_number():
    statement = "def fz() -> bit { return measure $99; }"
    assert load(statement + "\nbit bz = fz();") == ("E78", str(statement.index("9;") + 1))


# Where nothing runs, a qubit's number is not checked against the circuit,
# as a gate call's is not (the operand's grammar is: see the passed-over
# table).
@pytest.mark.parametrize("statement", ["reset $99;", "c[0] = measure $99;", "measure $99 -> c[0];", "let al = $99;",
                                       "x $99;"])
def test_a_passed_over_physical_qubit_is_not_looked_for(statement):
    untouched = load(BEFORE + AFTER)[1]
    for place, text, ran in places(statement):
        if not ran:
            assert load(BEFORE + text + AFTER)[1] == untouched, place

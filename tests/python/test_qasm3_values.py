"""Values on the roads beside a declaration: measured bits read through an
argument, a loop, an alias, a slice or a list; reals that become angles;
values that a road could carry another way than the store; and what each
road refuses as its twin does (constants of measurements, quoted strings
that are no bit strings, single bits into arrays, scalars as loop sets,
sizeof of a declared array as a constant). The whole table of roads is
road_table.py (run by test_qasm3_expressions.py)."""
import contextlib
import io
import math
import re

import numpy as np
import pytest

import HalcyonForgeLib as hfl
import angle_table
import exact_angles

HEADER = 'OPENQASM 3.0;\ninclude "stdgates.inc";\n'


def printed(program):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        hfl.OpenQASM().loads(HEADER + "qubit q;\n" + program)
    return out.getvalue().splitlines()


def refused(program):
    out = io.StringIO()
    with contextlib.redirect_stdout(out), pytest.raises(RuntimeError):
        hfl.OpenQASM().loads(HEADER + "qubit q;\n" + program)
    return out.getvalue()


# Feed-forward from a measured bit read by every road a bit takes: q[0] is
# measured in |+>, and q[1] flipped when the bit read is 1, so the two bits
# always agree. A road that reads the bit as it was before the measurement
# (0) never flips q[1].
FEED_FORWARD = {
    "inline": "if (c[0]) { x q[1]; }",
    "whole register": "if (c == 1) { x q[1]; }",
    "register's truth": "bool bb = c; if (bb) { x q[1]; }",
    "argument": "flip(c[0]);",
    "register argument": "flip_all(c[0:0]);",
    "loop over a slice": "for bit bt in c[0:0] { if (bt) { x q[1]; } }",
    "loop over a register": "bit[1] m; m[0] = measure q[0]; for bit bt in m { if (bt) { x q[1]; } }",
    "loop over an alias": "let al = c[0:0]; for bit bt in al { if (bt) { x q[1]; } }",
    "argument of an alias": "let al = c[0:0]; flip(al[0]);",
    "initialiser list": "array[int[8], 2] ar = {c[0], 7}; if (ar[0] == 1) { x q[1]; }",
    # A slice of one bit fills an array, where the bit alone is refused.
    "array from a slice": "array[int[8], 1] ar = c[0:0]; if (ar[0] == 1) { x q[1]; }",
    "array argument": "ones(c);",
    "set loop": "for int v in {c[0], 0} { if (v == 1) { x q[1]; } }",
    # A bit parameter takes any expression, as the declaration of its bit does.
    "comparison argument": "flip(c[0] == 1);",
    "sum argument": "flip(c[0] + 0);",
    "qubit and comparison arguments": "flip_on(q[1], c[0] == 1);",
    "returned bit argument": "flip(same(c[0]));",
    "array index": "array[int[8], 2] tb = {0, 1}; if (tb[c[0]] == 1) { x q[1]; }",
    "pow count": "pow(int(c[0])) @ x q[1];",
}


def feed_forward_program(road):
    return (HEADER + "qubit[2] q;\nbit[2] c;\n"
            "def flip(bit b) { if (b) { x q[1]; } }\n"
            "def flip_all(bit[1] b) { if (b[0]) { x q[1]; } }\n"
            "def ones(readonly array[int[8], 2] a) { if (a[0] == 1) { x q[1]; } }\n"
            "def flip_on(qubit tq, bit b) { if (b) { x tq; } }\n"
            "def same(bit b) -> bit { return b; }\n"
            "h q[0];\nc[0] = measure q[0];\n" + FEED_FORWARD[road] + "\nc[1] = measure q[1];\n")


@pytest.mark.parametrize("road", sorted(FEED_FORWARD))
def test_a_measured_bit_fires_feed_forward_on_every_road(tmp_path, road):
    """400 shots: every bit agrees with the measured one in every shot, and
    each outcome comes half the time (within 5.3 standard deviations of 200,
    missed less than once in 10^7 runs)."""
    path = tmp_path / "feed.qasm"
    path.write_text(feed_forward_program(road))
    counts = hfl.HalcyonForgeProvider().get_backend().run(str(path), shots=400).result().get_counts()
    # The counts hold c, and m where the program declares it (m measures q[0] again).
    width = len(next(iter(counts)))
    assert set(counts) == {"0" * width, "1" * width}, counts
    assert sum(counts.values()) == 400
    assert 147 <= counts["1" * width] <= 253, counts


@pytest.mark.parametrize("road", sorted(FEED_FORWARD))
def test_a_load_refuses_a_measured_bit_read_on_every_road(road):
    out = io.StringIO()
    with contextlib.redirect_stdout(out), pytest.raises(RuntimeError):
        hfl.OpenQASM().loads(feed_forward_program(road))
    assert "Error E83:" in out.getvalue()


# A bit parameter takes an expression as the declaration of its bits takes
# it, whatever the expression's first operand is; a variable standing alone
# (whole, an element, a slice) gives its bits. kk is 1, cc is "10".
@pytest.mark.parametrize("parameter, argument, shown", [
    ("bit", "kk == 1", "1"), ("bit", "kk + 0", "1"), ("bit", "cc == 2", "1"), ("bit", "cc[0] == 1", "0"),
    ("bit", "idb(1)", "1"), ("bit", "idb(2)", "0"), ("bit[2]", "kk + 2", "{11}"), ("bit[8]", "-kk", "{11111111}"),
    ("bit[2]", "cc[0] ++ cc[1]", "{10}"), ("bit[2]", "~cc", "{01}"), ("bit[2]", "cc >> 1", "{01}"),
    ("bit", "cc[1]", "1"), ("bit[2]", "cc", "{10}"), ("bit[2]", "cc[0:1]", "{10}"), ("bit", "kk", "1"),
])
def test_a_bit_parameter_takes_what_a_declaration_of_its_bits_takes(parameter, argument, shown):
    setup = 'int kk = 1; bit[2] cc = "10"; def idb(int aa) -> bit { return aa; }\n'
    passed = printed(setup + f"def w({parameter} bb) {{ print(bb); }} w({argument});")
    assert passed == printed(setup + f"{parameter} dd = {argument}; print(dd);") == [shown]


# Wherever a load reads a measured bit, it is refused for the run it needs
# (E83), whatever the statement would have reported of a value it could not
# read: an index, a bit position, a width, a modifier's count.
@pytest.mark.parametrize("read", [
    "array[int, 2] tb = {1, 2}; int vv = tb[c[0]];",
    "array[int, 2] tb = {1, 2}; int vv = tb[c];",
    "array[int, 2] tb = {1, 2}; int vv = tb[1 - c[0]];",
    "array[int, 2] tb = {1, 2}; tb[c[0]] = 3;",
    "array[int, 2, 2] tb = {{1, 2}, {3, 4}}; array[int, 2] rr = tb[c[0]];",
    "array[int, 2] tb = {1, 2}; print(tb[c[0]]);",
    "int vv = 5; bit bb = vv[c[0]];",
    "pow(int(c[0])) @ x qr[0];",
    "ctrl(int(c[0]) + 1) @ x qr[0], qr[1];",
    "negctrl(int(c[0]) + 1) @ x qr[0], qr[1];",
    "def flip(bit b) { } flip(c[0] == 1);",
    "array[int, 2] ar = {1, c[0] / 1};",
])
def test_a_load_refuses_every_read_of_a_measured_bit_with_its_own_report(read):
    report = refused("qubit[2] qr;\nbit[2] c;\nc = measure qr;\n" + read)
    assert "Error E83:" in report, report


# A store into a measured bit reads nothing of it: the bit holds what is
# stored from there on, on every road, and no load is refused for it. The
# loaded circuit's shots keep the measurement (the state collapses) and report
# the stored value, as a file run counts them. After `qubit[2] q; output bit[2]
# o;`, the outcomes each program's counts hold.
STORES_AFTER_MEASUREMENTS = [
    ("x q[0]; o[0] = measure q[0]; o[1] = measure q[0]; o[0] = 0;", {"10"}),
    ("h q[0]; o[0] = measure q[0]; o[1] = measure q[0]; o[0] = 1;", {"01", "11"}),
    ('x q; o = measure q; o = "01";', {"01"}),
    ("x q; o = measure q; o[1] = 0;", {"01"}),
    ("let a = o; x q[0]; o[0] = measure q[0]; a[0] = 0;", {"00"}),
    # Measured again, the bit is the outcome again.
    ("x q[0]; o[0] = measure q[0]; o[0] = 0; o[0] = measure q[0];", {"01"}),
    # What was stored is read without a run: o[0] is 1, so q[1] is flipped.
    ("h q[0]; o[0] = measure q[0]; o[0] = 1; if (o[0]) { x q[1]; } o[1] = measure q[1];", {"11"}),
    # The collapse stays: the second h turns |0> or |1> into a fair coin.
    ("h q[0]; o[0] = measure q[0]; o[0] = 0; h q[0]; o[1] = measure q[0];", {"00", "10"}),
]


@pytest.mark.parametrize("statements, outcomes", STORES_AFTER_MEASUREMENTS)
def test_a_store_after_a_measurement_is_no_read_and_counts_alike_on_every_road(tmp_path, statements, outcomes):
    program = HEADER + "qubit[2] q;\noutput bit[2] o;\n" + statements + "\n"
    path = tmp_path / "stores.qasm"
    path.write_text(program)
    backend = hfl.HalcyonForgeProvider().get_backend()
    circuits = {"loads": hfl.OpenQASM().loads(program), "load": hfl.OpenQASM().load(str(path)),
                "from_qasm_str": hfl.QuantumCircuit.from_qasm_str(program),
                "from_qasm_file": hfl.QuantumCircuit.from_qasm_file(str(path))}
    counts = {road: backend.run(qc, shots=400).result().get_counts() for road, qc in circuits.items()}
    counts["BackendV2.run"] = backend.run(str(path), shots=400).result().get_counts()
    for road, got in counts.items():
        # Every outcome of a fair coin comes in 400 shots (a miss is 2^-399 likely).
        assert set(got) == outcomes and sum(got.values()) == 400, (road, got)


@pytest.mark.parametrize("read", ["o[0] |= 1;", "o[0] ^= 1;", "o <<= 1;", "o[1] = o[0];", "bit b = o[0];"])
def test_a_store_that_reads_a_measured_bit_is_still_a_read(read):
    report = refused("qubit[2] qr;\noutput bit[2] o;\nh qr[0];\no[0] = measure qr[0];\n" + read)
    assert "Error E83:" in report, report


# A subroutine that returns a measurement hands back its outcome, a value
# read at the return, as `o[1] = o[0];` reads o[0]: a call of it needs a run,
# whatever the call does with the value (a store, a declaration, nothing).
# Every load refuses the program (E83, the caret under the measurement it
# reads); a file run runs it shot by shot, where the outcome is the measured
# one: the bits of a Bell pair measured through it always agree, and
# each of the two outcomes comes in 64 shots (a miss is 2^-63 likely).
SUBROUTINE_MEASUREMENTS = {
    "store": "c[0] = m(q[0]);\nc[1] = m(q[1]);",
    "declaration": "bit b0 = m(q[0]);\nbit b1 = m(q[1]);\nc[0] = b0;\nc[1] = b1;",
    "call alone": "m(q[0]);\nc[1] = measure q[1];\nc[0] = measure q[0];",
}


@pytest.mark.parametrize("use", SUBROUTINE_MEASUREMENTS)
def test_a_subroutine_that_returns_a_measurement_is_read_at_its_return_on_every_road(tmp_path, use):
    program = (HEADER + "qubit[2] q;\nbit[2] c;\ndef m(qubit a) -> bit { return measure a; }\n"
               "h q[0];\ncx q[0], q[1];\n" + SUBROUTINE_MEASUREMENTS[use] + "\n")
    path = tmp_path / "measure_in_subroutine.qasm"
    path.write_text(program)
    loads = {"OpenQASM.loads": lambda: hfl.OpenQASM().loads(program),
             "OpenQASM.load": lambda: hfl.OpenQASM().load(str(path)),
             "from_qasm_str": lambda: hfl.QuantumCircuit.from_qasm_str(program),
             "from_qasm_file": lambda: hfl.QuantumCircuit.from_qasm_file(str(path))}
    for road, load in loads.items():
        out = io.StringIO()
        with contextlib.redirect_stdout(out), pytest.raises(RuntimeError):
            load()
        report = out.getvalue()
        assert "Error E83:" in report and "in line: 5 at character position: 40" in report, (road, report)
        assert "\ndef m(qubit a) -> bit { return measure a; }\n" + " " * 39 + "^" in report, (road, report)
    counts = hfl.HalcyonForgeProvider().get_backend().run(str(path), shots=64).result().get_counts()
    # The counts hold c, and b0 and b1 where the program declares them.
    width = len(next(iter(counts)))
    assert set(counts) == {"0" * width, "1" * width} and sum(counts.values()) == 64, counts


def test_a_real_becomes_the_angle_of_its_nearest_step_exactly_at_every_width_from_42():
    """At widths 42 to 64 every real lies within the tolerance of a step and
    takes its nearest one: 169 reals a width (3,887 in all), the expected
    steps worked out with Python's integers (pi to as many bits as each case
    needs), never with doubles. scripts/angle_table.py runs more."""
    cases = angle_table.exact_cases()
    right, wrong = angle_table.run_exact(cases)
    assert not wrong, f"{len(wrong)} of {len(cases)} wrong, among them: {wrong[:3]}"
    assert len(right) == len(cases)


@pytest.mark.parametrize("x, n, steps", [
    (1e17, 8, 147),  # past a full turn, reduced by 2 pi itself, not by its double
    (1e15, 8, 85),
    (6.283185307179585, 52, 2**52 - 1),  # a step short of a full turn, not 0
    (-1e-17, 8, 0),
    (2 * math.pi * 11 / 256, 8, 11),  # a step up to rounding keeps it
    (23 * math.pi / 256, 8, 11),  # between steps: the one below
])
def test_reals_become_the_steps_of_their_turns(x, n, steps):
    assert exact_angles.steps_of_real(x, n) == steps
    assert printed(f"angle[{n}] aa = {x!r}; bit[{n}] bb = aa; float[64] ff = aa; angle[{n}] back = ff;"
                   f" bit[{n}] cc = back; print(bb); print(cc);") == ["{" + format(steps, f"0{n}b") + "}"] * 2


def test_a_controlled_rotation_by_a_step_short_of_a_turn_is_a_z_on_the_control():
    """angle[52] of 6.283185307179585 is 2^52 - 1 steps: rz of it is -1 up to
    a step, so under a control a Z, where 0 steps would be the identity."""
    program = HEADER + "qubit[2] qq;\nangle[52] a = 6.283185307179585;\nh qq[0];\nctrl @ rz(a) qq[0], qq[1];\n"
    qc = hfl.OpenQASM().loads(program)
    state = np.array(hfl.BackendV2().run(qc, precision="double").result().get_statevector())
    theta = 2 * math.pi * (2**52 - 1) / 2**52
    rz = np.diag([np.exp(-0.5j * theta), np.exp(0.5j * theta)])
    # Qubit 0 (the control) is the low bit of the index.
    expected = np.array([1, rz[0, 0], 0, rz[1, 0]]) / math.sqrt(2)
    assert np.allclose(state, expected, atol=1e-12)
    assert np.allclose(state, [1 / math.sqrt(2), -1 / math.sqrt(2), 0, 0], atol=1e-12)


@pytest.mark.parametrize("statement, report", [
    ("angle[8] aa = 0.0 / 0.0;", "The value of an angle is NaN."),
    ("float ff = 1.0 / 0.0; angle[8] aa; aa = ff;", "The value of an angle is infinite."),
    ("array[angle[8], 1] ar = {-1.0 / 0.0};", "The value of an angle is infinite."),
    ("for angle[8] aa in {0.0 / 0.0} { }", "The value of an angle is NaN."),
])
def test_an_angle_that_is_no_number_is_named(statement, report):
    assert f"Error E23: {report}" in refused(statement)


@pytest.mark.parametrize("program, lines", [
    # -2^63 is a literal of its own: the smallest int64, not 2^63.
    ("int[64] yy = -9223372036854775808; bool b1 = yy == -9223372036854775808;"
     " bool b2 = -9223372036854775807 > -9223372036854775808; int r1 = 0;"
     " if (yy == -9223372036854775808) { r1 = 1; } int r2 = 0;"
     " switch (yy) { case -9223372036854775808 { r2 = 1; } default { r2 = 2; } } print(b1); print(b2);"
     " print(r1); print(r2);", ["True", "True", "1", "1"]),
    # A real becomes a complex with imaginary part +0: sqrt(-1) is 1im.
    ("complex c1 = -1.0; complex c2 = sqrt(c1); complex c3 = sqrt(-1.0); print(c1); print(c2); print(c3);",
     ["(-1.00000000000000000e+00,0.00000000000000000e+00)", "(0.00000000000000000e+00,1.00000000000000000e+00)",
      "(0.00000000000000000e+00,1.00000000000000000e+00)"]),
    # The truth of a complex value takes both parts on every road.
    ("array[complex, 1, 1] mm = {{1im}}; array[bool, 1] rr = mm[0]; array[bool, 1] ss = mm[0][0:0];"
     " print(rr[0]); print(ss[0]); for bool bb in {1im} { print(bb); }", ["True", "True", "True"]),
    # An int loop variable over angles takes their radians' integer part, as a store does.
    ("array[angle[2], 1] aa = {pi}; for int[32] v in aa { print(v); } int[32] ii = aa[0]; print(ii);",
     ["3", "3"]),
    # Casts between an angle and an integer type of another width move its steps.
    # (one rule both ways: an integer cast to an angle names steps, a literal too).
    ("angle[8] aa = 3 * pi / 2; uint[16] uu = uint[16](aa); bit[16] bb = bit[16](aa); int[8] ii = int[8](aa);"
     " uint[16] vv = 300; angle[4] a4 = angle[4](vv); angle[8] a8 = angle[8](3); print(uu); print(bb); print(ii);"
     " uint[4] s4 = uint[4](a4); uint[8] s8 = uint[8](a8); print(s4); print(s8);",
     ["192", "{0000000011000000}", "-64", "12", "3"]),
    # A complex with a negative real part stores its low bits, as the same float does.
    ("complex cc = -2 + 3im; float ff = -2.0; bit[4] b1 = cc; bit[4] b2 = ff; bit b3 = cc; print(b1); print(b2);"
     " print(b3);", ["{1110}", "{1110}", "0"]),
    # A number rotates as the word it is in a store into bits as in an int store.
    ("bit[8] b1 = rotl(6, 1); int i1 = rotl(6, 1); bit[8] b2 = i1; bit[8] b3 = rotr(1, 1); print(b1); print(b2);"
     " print(b3);", ["{00001100}", "{00001100}", "{00000000}"]),
    # `!` of a comparison is a truth, whatever its operands.
    ('bit[3] c = "101"; uint[4] v = 3; bit[2] b; b[0] = !(2 != (uint(c) & v) && c == "100"); print(b);',
     ["{01}"]),
])
def test_values_keep_their_type_and_value_on_every_road(program, lines):
    assert printed(program) == lines


@pytest.mark.parametrize("statement, report", [
    # Compound assignments are their plain forms: a complex operand of an
    # integer-only operator is refused as there.
    ("int xx = 3; complex cc = 1 + 1im; xx &= cc;", "Error E48:"),
    ("int xx = 3; complex cc = 1 + 1im; xx %= cc;", "Error E48:"),
    ("int xx = 3; complex cc = 1 + 1im; xx <<= cc;", "Error E23: A shift count must be an integer."),
    # Only a whole number is a switch value, a count or an integer loop's bound.
    ("int rr = 0; switch (2) { case 2.5 { rr = 1; } }", "Error E41: A switch value must be an integer."),
    ("float ff = 2.5; switch (ff) { case 2 { } }", "Error E41: A switch value must be an integer."),
    ("complex ff = 2 + 1im; switch (ff) { case 2 { } }", "Error E41: A switch value must be an integer."),
    ("int xx = 1; xx = xx << 1.5;", "Error E23: A shift count must be an integer."),
    ("uint[8] yy = 1; yy = rotl(yy, 1.5);", "Error E23: A rotation count must be an integer."),
    ("for int i in [0:0.5:2] { }", "Error E41: A range of an integer loop must have integer bounds."),
])
def test_what_no_road_takes_is_refused_as_it_is_on_the_others(statement, report):
    assert report in refused(statement)


# ---------------------------------------------------------------------------
# Each road refuses what its twin refuses, in a load and in a file run alike.
# A file run measures first and meets the statement in a branch it takes in
# every shot, so that each shot interprets it with feed-forward live.

def refusal(program):
    """The code of the report that refuses the program's load."""
    return code_of(refused(program))


def code_of(report):
    found = re.search(r"Error E(\d+): ", report)
    assert found, report
    return int(found.group(1))


def file_run(tmp_path, program, shots=4):
    """What a file run of the program prints, or the code that refuses it."""
    path = tmp_path / "roads.qasm"
    path.write_text(HEADER + program)
    out = io.StringIO()
    try:
        with contextlib.redirect_stdout(out):
            job = hfl.HalcyonForgeProvider().get_backend().run(str(path), shots=shots, max_threads=1)
            assert job.status() == hfl.JobStatus.DONE
    except RuntimeError:
        return code_of(out.getvalue())
    return out.getvalue().splitlines()


def fed_forward(statement, definitions=""):
    """The statement in a branch that a measured bit (always 0) takes, after
    the definitions and declarations that a block cannot hold."""
    return definitions + " qubit[2] qf; bit mf = measure qf[1]; if (mf == 0) { " + statement + " }"


# A constant is computed before the program runs: its initialiser reads no
# measurement, directly or through a variable, whatever its type, where it
# stands and on every road (E18 where a number is read, E42 where bits
# are, E44 in a brace list): a load does not ask for a run it cannot make
# (E83), and a file run does not take each shot's measured value.
@pytest.mark.parametrize("kind, code", [
    ("int", 18), ("uint", 18), ("float[64]", 18), ("angle[8]", 18), ("complex[float[64]]", 18), ("bool", 18),
    ("bit", 42), ("bit[2]", 42), ("array", 44),
])
def test_a_constant_reads_no_measurement_on_any_road(tmp_path, kind, code):
    operand = "qm" if kind == "bit[2]" else "qm[0]"
    bits = "bit[2]" if kind == "bit[2]" else "bit"
    if kind == "array":
        direct = "const array[int[8], 2] kk = {measure qm[0], 1};"
        twin = "bit vv = measure qm[0]; const array[int[8], 2] kk = {vv, 1};"
    else:
        direct = f"const {kind} kk = measure {operand};"
        twin = f"{bits} vv = measure {operand}; const {kind} kk = vv;"
    for statement in (direct, twin):
        program = "qubit[2] qm; h qm; " + statement
        assert refusal(program) == code, statement
        assert refusal("qubit[2] qm; h qm; if (true) { " + statement + " }") == code, statement
        assert file_run(tmp_path, program) == code, statement
        assert file_run(tmp_path, "qubit[2] qm; h qm; " + fed_forward(statement)) == code, statement


# A quoted literal is a bit string, digits 0 and 1 with single underscores
# between them, wherever a value is read: anything else is no value, never
# a decimal number nor the variable it spells. Each position refuses it with
# its own code for a value that is no number (E18; E21 for ""), no bits
# (E42), no list element (E44), no index (E21) or no width (E12). A bit
# string reads as the cast of its value to its length does.
QUOTED_POSITIONS = [
    ("int got = {L}; print(got);", 18),
    ("uint got = {L}; print(got);", 18),
    ("float[64] got = {L}; print(got);", 18),
    ("angle[8] got = {L}; print(got);", 18),
    ("bool got = {L}; print(got);", 18),
    ("complex[float[64]] got = {L}; print(got);", 18),
    ("const int got = {L}; print(got);", 18),
    ("bit[4] got = {L}; print(got);", 42),
    ("bit got = {L}; print(got);", 42),
    ("int got = 0; got = {L}; print(got);", 18),
    ("bit[4] got; got = {L}; print(got);", 42),
    ("bit[4] got; got[1] = {L}; print(got);", 42),
    ("int got = 1; got += {L}; print(got);", 18),
    ('bit[4] got = "1000"; got |= {L}; print(got);', 42),
    ("bool got = cc == {L}; print(got);", 18),
    ("if ({L} == 5) { print(1); } else { print(0); }", 18),
    ("int got = 0; switch (5) { case {L} { got = 1; } default { got = 2; } } print(got);", 18),
    ("array[int, 2] got = {{L}, 1}; print(got);", 44),
    ("def f(int pa) { print(pa); } f({L});", 18),
    ("def f(bit[4] pa) { print(pa); } f({L});", 42),
    ("int got = int({L}); print(got);", 18),
    ("bit[4] got = bit[4]({L}); print(got);", 42),
    ("for int v in {{L}, 7} { print(v); }", 18),
    ("for int v in [{L}:{L}] { print(v); }", 18),
    ("print(ar[{L}]);", 18),
    ("bit got = bb[{L}]; print(got);", 18),
    ("uint[{L}] got = 255; print(got);", 12),
    ("rz({L}) q; print(1);", 18),
]
QUOTED_SETUP = 'int ss = 1; bit[4] cc = "0101"; array[int, 8] ar = {0, 1, 2, 3, 4, 5, 6, 7}; bit[8] bb = "10100110"; '
BIT_STRINGS = [('"0101"', "bit[4](5)"), ('"1_0"', "bit[2](2)"), ('"1_1_1"', "bit[3](7)")]
NO_BIT_STRINGS = ['"12"', '"5"', '"2"', '"1__0"', '""', '"2_1"', '"1 0"', '"0x1"', '"_1"', '"1_"', '"ss"', '"cc"',
                  '"1e1"']


@pytest.mark.parametrize("position, code", QUOTED_POSITIONS)
def test_a_quoted_literal_is_a_bit_string_wherever_a_value_is_read(position, code):
    for literal, cast in BIT_STRINGS:
        assert printed(QUOTED_SETUP + position.replace("{L}", literal)) == \
            printed(QUOTED_SETUP + position.replace("{L}", cast)), literal
    for literal in NO_BIT_STRINGS:
        expected = 21 if literal == '""' and code == 18 else code
        assert refusal(QUOTED_SETUP + position.replace("{L}", literal)) == expected, literal


@pytest.mark.parametrize("position, code", [QUOTED_POSITIONS[i] for i in (0, 7, 14, 16, 22)])
def test_a_file_run_reads_quoted_literals_as_a_load_does(tmp_path, position, code):
    assert file_run(tmp_path, fed_forward(QUOTED_SETUP + position.replace("{L}", '"0101"')), shots=1) == \
        printed(QUOTED_SETUP + position.replace("{L}", "bit[4](5)"))
    assert file_run(tmp_path, fed_forward(QUOTED_SETUP + position.replace("{L}", '"12"'))) == code


# A whole array takes an array, never a scalar: one bit is a scalar as an
# int is (a register's element, a bit declared without a size, a constant
# bit, an alias of one bit, a bit parameter or loop variable), refused where
# the int is (E42; E50 for an array parameter). A register, a slice or a
# list of its bits, of one bit too, is an array of bits and fills one.
SINGLE_BITS = {
    "register element": ("", "cb[1]"),
    "index expression": ("", "cb[(2 - 1)]"),
    "bit variable": ("bit one = 1; ", "one"),
    "constant bit": ("const bit one = 1; ", "one"),
    "alias of one bit": ("let one = cb[1]; ", "one"),
    "alias of a bit variable": ("bit bv = 1; let one = bv; ", "one"),
}
ARRAY_STORES = [
    ("", "array[{T}, 1] ar = {X};"),
    ("", "array[{T}, 1] ar = {{0}}; ar = {X};"),
    ("", "array[{T}, 2] ar = {{0, 0}}; ar[0:0] = {X};"),
    ("def g(readonly array[{T}, 1] pa) {{ }}", "g({X});"),
]
ELEMENT_TYPES = ["int[8]", "uint[8]", "float[64]", "bool", "angle[8]", "complex[float[64]]"]


@pytest.mark.parametrize("form", sorted(SINGLE_BITS))
def test_a_single_bit_goes_into_no_whole_array(tmp_path, form):
    setup, operand = SINGLE_BITS[form]
    for definition, store in ARRAY_STORES:
        for element in ELEMENT_TYPES:
            statement = (definition + " " + store).replace("{T}", element)
            code = refusal('bit[2] cb = "10"; int ss = 1; ' + statement.format(X="ss"))
            assert code in (42, 50)
            assert refusal('bit[2] cb = "10"; ' + setup + statement.format(X=operand)) == code, (statement, element)
        statement = 'bit[2] cb = "10"; ' + setup + store.replace("{T}", "int[8]").format(X=operand)
        assert file_run(tmp_path, fed_forward(statement, definition.replace("{T}", "int[8]").format())) == code


@pytest.mark.parametrize("program, code", [
    # Inside a subroutine and a loop, as outside.
    ("def f(bit pb) { array[int[8], 1] ar = pb; } f(1);", 42),
    ("def f(bit pb) { array[int[8], 1] ar = {0}; ar = pb; } f(1);", 42),
    ('bit[2] cb = "10"; for bit bt in cb { array[int[8], 1] ar = bt; }', 42),
    ("def g(readonly array[int[8], 1] pa) { } def f(bit pb) { g(pb); } f(1);", 50),
])
def test_a_single_bit_parameter_or_loop_variable_goes_into_no_whole_array(program, code):
    assert refusal(program) == code


def test_bits_of_a_register_still_fill_an_array_of_one_element_and_more(tmp_path):
    definitions = ("def f(bit[1] pb) { array[int[8], 1] a8 = pb; print(a8); } "
                   "def g(readonly array[int[8], 1] pa) { print(pa); }")
    stores = ('bit[2] cb = "10"; bit[1] b1 = "1"; let sl = cb[1:1]; f(cb[1]); g(cb[1:1]); '
              "array[int[8], 1] a1 = cb[1:1]; array[int[8], 1] a2 = cb[{1}]; array[int[8], 1] a3 = b1; "
              "array[int[8], 1] a4 = sl; array[int[8], 2] a5 = cb; array[int[8], 3] a6 = cb ++ cb[1]; "
              "array[float[64], 1] a7 = {0.5}; a7 = cb[0:0]; "
              "print(a1); print(a2); print(a3); print(a4); print(a5); print(a6); print(a7);")
    expected = ["1", "1", "1", "1", "1", "1", "{0 ,1}", "{0 ,1 ,1}", "0.00000000000000000e+00"]
    assert printed(definitions + stores) == expected
    assert file_run(tmp_path, fed_forward(stores, definitions), shots=1) == expected


def test_a_measured_bit_alone_goes_into_no_whole_array_in_a_file_run(tmp_path):
    # Its slice feeds forward through an array (FEED_FORWARD above).
    assert file_run(tmp_path, "qubit[2] qm; bit[2] cm; h qm[0]; cm[0] = measure qm[0]; "
                              "array[int[8], 1] ar = cm[0];") == 42


# A loop visits the elements of an array or the bits of a register: a
# scalar variable of any type is one value, refused as a literal is (E22),
# wherever it comes from (a constant, a parameter, a loop variable, an alias
# of one bit, the bits of an int).
SCALAR_SETS = [
    ("int", "int ss = 3;", "3"), ("uint", "uint ss = 3;", "3"), ("float[64]", "float[64] ss = 3;", "3.5"),
    ("angle[8]", "angle[8] ss = 1;", "1.0"), ("bool", "bool ss = true;", "true"),
    ("complex[float[64]]", "complex[float[64]] ss = 1;", "1im"), ("bit", "bit ss = 1;", "1"),
    ("int", "const int ss = 3;", "3"), ("bit", "const bit ss = 1;", "1"),
    ("bit", 'bit[2] cb = "10"; let ss = cb[1];', "1"), ("int", "int[8] xs = 5; let ss = xs;", "5"),
]


@pytest.mark.parametrize("kind, setup, literal", SCALAR_SETS)
def test_a_loop_over_a_scalar_variable_is_refused_as_one_over_a_literal(tmp_path, kind, setup, literal):
    if "let ss = xs" in setup:  # an int takes no alias: its bits are the set instead
        setup, source = "int[8] xs = 5;", "xs[0]"
    else:
        source = "ss"
    assert refusal(f"for {kind} v in {literal} {{ }}") == 22
    assert refusal(f"{setup} for {kind} v in {source} {{ print(v); }}") == 22
    assert file_run(tmp_path, fed_forward(f"{setup} for {kind} v in {source} {{ print(v); }}")) == 22


@pytest.mark.parametrize("program", [
    "def f(int pa) { for int v in pa { } } f(3);",
    "def f(bit pa) { for bit v in pa { } } f(1);",
    "for int u in [0:1] { for int v in u { } }",
    'for bit u in "10" { }',
])
def test_a_loop_over_a_parameter_or_loop_variable_is_refused_too(program):
    assert refusal(program) == 22


def test_loops_still_visit_arrays_of_one_element_and_registers_of_one_bit():
    assert printed('array[int, 1] a1 = {4}; bit[1] b1 = "1"; bit[2] b2 = "10"; let al = b2[0:1]; '
                   "def f(bit[1] pb) { for bit v in pb { print(v); } } "
                   "for int v in a1 { print(v); } for bit v in b1 { print(v); } for bit v in b2 { print(v); } "
                   "for bit v in al { print(v); } f(b1);") == ["4", "1", "0", "1", "0", "1", "1"]


# The size of a declared array is a constant: a constant's initialiser, a
# register's size, an array's dimension and a type's width read it, as they
# read a bit register's size. An array parameter's size is the argument's,
# call by call.
def test_the_size_of_a_declared_array_is_a_constant(tmp_path):
    definitions = ("array[int, 3, 2] ar; const uint sa = sizeof(ar); const uint sb = sizeof(ar, 1); "
                   "const uint sc = sizeof(ar[0]); bit[sb] bw; bit[sizeof(ar)] bz; qubit[sizeof(ar, 1)] qw; "
                   "array[float[64], 4] fi; const uint sf = sizeof(fi); "
                   "def f(readonly array[int, #dim = 1] pa) { print(sizeof(pa)); }")
    statements = ("const array[int, sizeof(ar)] ca = {1, 2, 3}; array[int, sizeof(ar, 1)] br; "
                  "uint[sizeof(ar)] uw = 15; array[int, 5] a5; const uint sd = sizeof(a5); bit[sd] bd; "
                  "print(sa); print(sb); print(sc); print(sizeof(bw)); print(sizeof(bz)); print(sizeof(qw)); "
                  "print(ca); print(sizeof(br)); print(uw); print(sf); print(sizeof(bd)); f(a5); f(ca);")
    expected = ["3", "2", "2", "2", "3", "2", "{1 ,2 ,3}", "2", "7", "4", "5", "5", "3"]
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        qc = hfl.OpenQASM().loads(HEADER + "qubit q;\n" + definitions + statements)
    assert out.getvalue().splitlines() == expected
    assert qc.num_qubits == 3
    assert file_run(tmp_path, fed_forward(statements, definitions), shots=1) == expected
    # An input array's size is its declaration's, before its values come.
    inputs = [{"param": "fi", "values": [1, 2, 3]}]
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        hfl.OpenQASM().loads(HEADER + "qubit q; input array[float[64], 3] fi; const uint sf = sizeof(fi); "
                             "bit[sf] bf; print(sizeof(bf));", inputs=inputs)
    assert out.getvalue().splitlines() == ["3"]


@pytest.mark.parametrize("program", [
    "const uint sa = sizeof(ar); array[int, 3] ar;",  # not declared yet
    "int nn = 3; const uint sa = sizeof(nn);",
    'const uint sa = sizeof("ar"); array[int, 3] ar;',
])
def test_sizeof_of_what_is_no_declared_array_is_still_refused(program):
    assert refusal(program) == 65


# A body that does not run is not checked: whatever stands in an untaken
# branch, a loop that does not turn, a case that does not match or a
# subroutine never called loads, in a load and in a file run alike.
@pytest.mark.parametrize("program", [
    'if (false) { int k = nosuch + "12"; } print(1);',
    'bool bf = false; if (bf) { array[int, 1] ar = 5; } else { print(1); }',
    "if (true) { print(1); } else { for int v in 5 { } }",
    "for int i in [1:0] { const int k = measure qq; } print(1);",
    "int n = 0; while (n > 0) { nosuch(1); } print(1);",
    "switch (1) { case 2 { int k = 1 } default { print(1); } }",
    ('def f() { int k = "5"; }', "print(1);"),
])
def test_a_body_that_does_not_run_is_not_checked(tmp_path, program):
    definitions, statement = program if isinstance(program, tuple) else ("", program)
    assert printed(definitions + statement) == ["1"]
    assert file_run(tmp_path, fed_forward(statement, definitions), shots=1) == ["1"]

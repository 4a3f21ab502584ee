"""Values on the roads beside a declaration: measured bits read through an
argument, a loop, an alias, a slice or a list; reals that become angles; and
values that a road could carry another way than the store. The whole table of roads
is road_table.py (run by test_qasm3_expressions.py)."""
import contextlib
import io
import math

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
    "bit[c[0] + 1] dd;",
    "int[c[0] + 1] vv;",
    "pow(int(c[0])) @ x qr[0];",
    "ctrl(int(c[0]) + 1) @ x qr[0], qr[1];",
    "negctrl(int(c[0]) + 1) @ x qr[0], qr[1];",
    "def flip(bit b) { } flip(c[0] == 1);",
    "array[int, 2] ar = {1, c[0] / 1};",
])
def test_a_load_refuses_every_read_of_a_measured_bit_with_its_own_report(read):
    report = refused("qubit[2] qr;\nbit[2] c;\nc = measure qr;\n" + read)
    assert "Error E83:" in report, report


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

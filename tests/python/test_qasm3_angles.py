"""OpenQASM 3 angles as their n bits at every width, and complex values that
keep their imaginary part.

An angle[n] holding k steps is k / 2^n of a turn; the expected values here
are worked out with Python's integers (steps and bits) and with the turn
6.283185307179586 the system counts in (radians). The table of
angle_table.py goes through every width and every place an angle is held.
"""
import contextlib
import io
import math
import random

import numpy as np
import pytest

import HalcyonForgeLib as hfl
import angle_table

HEADER = 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit q;\n'
TURN = 6.283185307179586


def printed(program):
    """The lines a program prints as it loads."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        hfl.OpenQASM().loads(HEADER + program)
    return out.getvalue().splitlines()


def refused(program):
    """The report of a program that is refused."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out), pytest.raises(RuntimeError):
        hfl.OpenQASM().loads(HEADER + program)
    return out.getvalue()


def bits(k, n):
    return format(k, f"0{n}b")


def shown(k, n):
    """How print shows a bit[n] register holding k."""
    return bits(k, n) if n == 1 else "{" + bits(k, n) + "}"


def held(name, k, n):
    """A declaration of an angle[n] of k steps, made from its bits."""
    return f'angle[{n}] {name} = angle[{n}](bit[{n}]("{bits(k, n)}"));'


def test_the_angle_table_has_no_wrong_entry():
    """Widths 1 to 64 times the steps 0, 1, one below half a turn, half a
    turn, the largest and a random one, through declarations from reals,
    casts from bits and from a uint, copies, array elements, arguments,
    returns, comparisons, gate parameters and print, arrays, rows and
    columns of one element, bitwise operators of angles and integer-only
    operators beside them, and integer comparisons stored into angles
    (5,376 entries); scripts/angle_table.py prints the counts by context."""
    table = angle_table.cases()
    right, wrong = angle_table.run(table)
    assert not wrong, f"{len(wrong)} of {len(table)} wrong, among them: {wrong[:5]}"
    assert len(right) == len(table)


@pytest.mark.parametrize("program, expected", [
    # a cast from a uint or from bits moves the bits
    ("uint[8] uu = 11; angle[8] aa = angle[8](uu); bit[8] bb = aa; print(bb); print(aa);",
     ["{00001011}", f"{TURN * 11 / 256:.17g}"]),
    ('angle[8] aa = angle[8]("11001011"); uint[8] v1 = uint[8](aa); int[8] i1 = int[8](aa); uint v2 = uint(aa);'
     " angle[8] back = angle[8](uint[8](aa)); bit[8] b1 = back; print(v1, i1, v2, b1);",
     ["203-53203{11001011}"]),
    # a copy, an array element and a real on a step keep their step
    ("angle[8] gg = 5.643; angle[8] hh = gg; bit[8] b1 = gg; bit[8] b2 = hh; print(b1, b2);",
     ["{11100101}{11100101}"]),
    ("array[angle[8], 2] ar = {0.3895, 0}; angle[8] gg = ar[0]; bit[8] b1 = gg; print(b1);", ["{00001111}"]),
    ("angle[8] aa = 2 * pi * 11 / 256; bit[8] b1 = aa; print(b1);", ["{00001011}"]),
    ("def back(bit[8] src) -> angle[8] { return angle[8](src); } bit[8] s0 = \"00001011\"; angle[8] aa = back(s0);"
     " bit[8] b1 = aa; print(b1);", ["{00001011}"]),
    # a real between two steps is cut to the lower one; a loop's values and a list keep theirs
    ("angle[8] aa = 23 * pi / 256; bit[8] b1 = aa; print(b1);", ["{00001011}"]),
    ("angle[8] gg = 5.643; array[angle[8], 2] ar; ar = {gg, gg + gg}; bit[8] b1 = ar[1]; print(b1); "
     "for angle[8] lv in {gg, -gg} { bit[8] b2 = lv; print(b2); }", ["{11001010}", "{11100101}", "{00011011}"]),
    # compound assignments of angles keep their bits
    ("angle[8] aa = 5.643; aa += pi; bit[8] b1 = aa; print(b1); aa *= 3; b1 = aa; print(b1); aa /= 2; b1 = aa; "
     "print(b1); angle[4] w4 = pi / 4; aa -= w4; b1 = aa; print(b1);",
     ["{01100101}", "{00101111}", "{00010111}", "{11110111}"]),
])
def test_held_angles_keep_every_step(program, expected):
    assert printed(program) == expected


def test_every_bit_pattern_goes_to_an_angle_and_back():
    """All 256 patterns at width 8 and a sample at widths 10 to 16, through a
    variable each way."""
    rng = random.Random(50)
    cases = [(k, 8) for k in range(256)] + [(rng.getrandbits(n), n) for n in range(10, 17) for _ in range(70)]
    lines = []
    for i, (k, n) in enumerate(cases):
        lines.append(f'bit[{n}] src{i} = "{bits(k, n)}"; angle[{n}] an{i} = angle[{n}](src{i}); '
                     f"bit[{n}] back{i} = an{i}; print(back{i});")
    assert printed("\n".join(lines)) == [shown(k, n) for k, n in cases]


@pytest.mark.parametrize("n", [8, 16])
def test_copies_of_angles_made_from_reals_keep_their_steps(n):
    """200 random reals, each declared as an angle, copied, passed through a
    subroutine and read back: every copy holds the steps the real gave."""
    rng = random.Random(n)
    reals = [rng.uniform(0, 2 * math.pi) for _ in range(200)]
    lines = [f"def same(angle[{n}] arg) -> angle[{n}] {{ return arg; }}"]
    for i, x in enumerate(reals):
        lines.append(f"angle[{n}] g{i} = {x!r}; angle[{n}] h{i} = g{i}; angle[{n}] s{i} = same(h{i});"
                     f" bit[{n}] bg{i} = g{i}; bit[{n}] bs{i} = s{i}; print(bg{i}, bs{i});")
    assert printed("\n".join(lines)) == [shown(angle_table.steps_of_real(x, n), n) * 2 for x in reals]


@pytest.mark.parametrize("n", [56, 60, 64])
def test_angles_wider_than_a_double_keep_their_bits(n):
    rng = random.Random(n)
    k = rng.getrandbits(n) | 1
    half = 1 << (n - 1)
    program = (held("one", 1, n) + held("hp", half, n) + f" angle[{n}] big = one * {k}; angle[{n}] sum = hp + one;"
               f" angle[{n}] low = hp - one; bit[{n}] b1 = big; bit[{n}] b2 = sum; bit[{n}] b3 = low;"
               " print(b1, b2, b3);")
    assert printed(program) == [shown(k, n) + shown(half + 1, n) + shown(half - 1, n)]
    if n == 64:
        assert printed(held("one", 1, 64) + " angle[64] big = one * 4611686018427399999; bit[64] b1 = big;"
                       " print(b1);") == [shown(4611686018427399999, 64)]


@pytest.mark.parametrize("n", [43, 50, 53, 54, 64])
def test_the_largest_angle_is_not_zero(n):
    top = (1 << n) - 1
    program = (held("top", top, n) + held("one", 1, n) + " bool b1 = top; bool b2 = top > one; bool b3 = bool(top);"
               " print(b1, b2, b3); float ff = top; float fg = float(top); print(ff); print(fg); print(top);"
               " rz(top) q;")
    lines = printed(program)
    assert lines[0] == "TrueTrueTrue"
    for line in lines[1:]:
        assert 2 * math.pi - 1e-12 < float(line) < TURN or float(line) == math.nextafter(TURN, 0)
    radians = float(lines[3])
    assert 0 < radians < TURN
    assert abs(radians - TURN * top / 2**n) <= 1e-15


def test_a_controlled_rotation_by_the_largest_angle_turns_the_control():
    """ctrl @ rz(a) of the angle a step short of a full turn is, up to that
    step, a Z on the control: |+>|0> becomes |->|0>."""
    qc = hfl.OpenQASM().loads('OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[2] qq;\n' + held("top", 2**64 - 1, 64)
                              + " h qq[0]; ctrl @ rz(top) qq[0], qq[1];")
    state = np.array(hfl.BackendV2().run(qc, precision="double").result().get_statevector())
    # Qubit 0 is the lowest bit of the index: amplitudes of |00>, |01> (control set), |10>, |11>.
    theta = TURN * (2**64 - 1) / 2**64
    expected = np.array([1, np.exp(-0.5j * theta), 0, 0]) / math.sqrt(2)
    assert np.allclose(state, expected, atol=1e-12)
    assert np.allclose(state, [1 / math.sqrt(2), -1 / math.sqrt(2), 0, 0], atol=1e-12)


@pytest.mark.parametrize("n", [41, 53, 54, 55, 64])
def test_angles_compare_by_their_bits(n):
    """pi, a double a little below pi, is half a turn up to width 54 and a
    step or more below it from 55 on, where angles tell them apart."""
    program = (held("one", 1, n) + held("zer", 0, n) + held("f5", 5, n) + held("f6", 6, n) + f" angle[{n}] hp = pi;"
               " bool c1 = hp == hp + one; bool c2 = hp < hp + one; bool c3 = zer == one; bool c4 = f5 == f6;"
               " bool c5 = f5 < f6; bool c6 = one == 0; bool c7 = hp == pi; angle[8] w8 = pi; bool c8 = w8 == hp;"
               " print(c1, c2, c3, c4, c5, c6, c7, c8);")
    half = angle_table.steps_of_real(math.pi, n) == 1 << (n - 1)
    assert half == (n <= 54)
    assert printed(program) == ["FalseTrueFalseFalseTrueFalseTrue" + str(half)]


def steps_of_number(x, n):
    """The steps a number x (radians) holds in an angle[n]."""
    return angle_table.steps_of_real(float(x), n)


@pytest.mark.parametrize("n", [1, 8, 42, 53, 64])
def test_an_angle_array_made_of_another_array_holds_each_element_as_its_store_does(n):
    """A whole array, a slice, a negation or an equality of arrays stored into
    an angle array gives each element what a store of that element gives:
    an angle its bits, any other value the radians of its number, taken at
    the array's width (a real on a step keeps that step)."""
    k16 = 0b1011001110001111
    sources = [  # declaration, the numbers (or, for the angle, the steps at width 16) of its elements
        ("array[int[8], 3] src = {1, -3, 0};", [1, -3, 0]),
        ("array[uint[64], 2] src = {5, 18446744073709551615};", [5, 2**64 - 1]),
        ("array[bool, 2] src = {true, false};", [1, 0]),
        ('bit[3] src = "001";', [1, 0, 0]),
        (f"array[float[64], 3] src = {{2 * pi * 11 / 2**{n}, 1.0, -2.5}};", [2 * math.pi * 11 / 2**n, 1.0, -2.5]),
        ("array[complex[float[64]], 1] src = {2.5 + 1im};", [2.5]),
        (f'array[angle[16], 1] src = {{angle[16](bit[16]("{bits(k16, 16)}"))}};', None),
    ]
    for declaration, numbers in sources:
        if numbers is None:  # bits cut or widened to the width; negated at the angle's own width first
            def at_n(k):
                return k >> (16 - n) if n <= 16 else k << (n - 16)
            whole, negated = [at_n(k16)], [at_n(-k16 % 2**16)]
        else:
            whole = [steps_of_number(x, n) for x in numbers]
            negated = [steps_of_number(-x, n) for x in numbers]
        m = len(whole)
        one = steps_of_number(1.0, n)
        lines = [declaration, f"array[angle[{n}], {m}] wh = src; array[angle[{n}], {m}] st; st = src;",
                 f"array[angle[{n}], {m}] sl; sl[0:{m - 1}] = src; array[angle[{n}], {m}] ng = -src;",
                 f"array[angle[{n}], {m}] el; array[angle[{n}], 1] eq = src == src; array[angle[{n}], 1] ne = src != src;"]
        lines += [f"el[{i}] = src[{i}];" for i in range(m)]
        for name in ("wh", "st", "sl", "el", "ng", "eq", "ne"):
            size = 1 if name in ("eq", "ne") else m
            lines.append(" ".join(f"bit[{n}] {name}{i} = {name}[{i}]; print({name}{i});" for i in range(size)))
        expected = ([shown(k, n) for k in whole] * 4 + [shown(k, n) for k in negated]
                    + [shown(one, n), shown(0, n)])
        assert printed(" ".join(lines)) == expected, declaration


@pytest.mark.parametrize("n", [44, 52, 64])
def test_a_quotient_of_angles_is_a_whole_number(n):
    program = (held("top", (1 << n) - 1, n) + held("one", 1, n) + held("hp", 1 << (n - 1), n)
               + " uint[64] q1 = one / top; uint[64] q2 = top / one; uint[64] q3 = top / hp; print(q1, q2, q3);")
    assert printed(program) == [f"0{(1 << n) - 1}1"]


@pytest.mark.parametrize("statement", ["uint[8] qq = aa / zz;", "angle[8] cc = aa / zz;", "float ff = aa / zz;",
                                       "angle[8] cc = aa / 0;", "bool bq = aa / zz == 1;", "aa /= zz;"])
def test_dividing_by_a_zero_angle_is_a_division_by_zero(statement):
    assert "Error E20: Divide by zero." in refused("angle[8] aa = 1; angle[8] zz = 0; " + statement)


def test_negations_and_rotations_of_angles_stay_angles():
    program = ('angle[8] aa = angle[8]("01000000"); bit[8] n1 = bit[8](-aa); bit[8] n2 = bit[8](0 - aa); bit[8] n3 = -aa;'
               " angle[8] r0 = rotl(aa, 0); angle[8] r1 = rotl(aa, 1); angle[8] r2 = rotr(aa, 7); bit[8] b0 = r0;"
               " bit[8] b1 = r1; bit[8] b2 = r2; print(n1, n2, n3); print(b0, b1, b2);")
    assert printed(program) == ["{11000000}{11000000}{11000000}", "{01000000}{10000000}{10000000}"]


@pytest.mark.parametrize("program, message", [
    ("float ff = sqrt(-1.0); rz(ff) q;", "Error E23: The parameter of rz is NaN."),
    ("float ff = 1 / 0.0; rx(ff) q;", "Error E23: The parameter of rx is infinite."),
    ("float ff = 0 / 0.0; U(0, ff, 0) q;", "Error E23: Parameter 2 of U is NaN."),
    # The call that gives the value is refused, naming the gate it calls.
    ("gate tw(th) qb { rz(th) qb; } tw(sqrt(-1.0)) q;", "Error E23: The parameter of tw is NaN."),
    ("float ff = sqrt(-1.0); gphase(ff);", "Error E23: The parameter of gphase is NaN."),
])
def test_a_gate_parameter_that_is_no_number_is_named(program, message):
    assert message in refused(program)


@pytest.mark.parametrize("program, expected", [
    # true when either part is not 0, in every place a truth is taken
    ("complex[float[64]] cc = 0 + 1im; bool b1 = cc; bool b2 = bool(cc); bool b3 = !cc; bool b4 = cc && true;"
     " bool b5 = false || cc; print(b1, b2, b3, b4, b5);", ["TrueTrueFalseTrueTrue"]),
    ("complex[float[64]] cc = 0 + 1im; if (cc) { print(1); } else { print(2); } if (0 + 1im) { print(3); }"
     " else { print(4); } while (cc) { print(5); break; } bool b1 = bool(0 + 1im); print(b1);",
     ["1", "3", "5", "True"]),
    ("complex[float[32]] cf = -1 + 1im; bool b1 = cf + 1; bool b2 = (cf + 1) * 1im; bool b3 = cf - 1im + 1;"
     " print(b1, b2, b3);", ["TrueTrueFalse"]),
    ("array[complex, 2] ar = {1im, 0}; bool b1 = ar[0]; array[bool, 2] bs = {ar[0], ar[1]}; print(b1, bs);"
     " bs = {ar[1], ar[0]}; print(bs); def tru(complex arg) -> bool { return arg; } bool b2 = tru(1im);"
     " def back() -> complex { return 1im; } bool b3 = back(); print(b2, b3);",
     ["True{True ,False}", "{False ,True}", "TrueTrue"]),
    # equality takes both parts; the order compares real parts; a float or int store keeps the real part
    ("complex cc = 1im; complex dd = 0; bool e1 = cc == dd; bool e2 = cc != 0; bool e3 = cc == 1im;"
     " bool e4 = (2 + 1im) < (2 + 3im); bool e5 = (1 + 1im) < (2 - 5im); print(e1, e2, e3, e4, e5);",
     ["FalseTrueTrueFalseTrue"]),
    ("complex cc = 2 + 3im; float ff = cc; int ii = cc; float fg = 2 + 3im; float fh = (1 + 2im) * (3 - 1im);"
     " float fs = sqrt(-4 + 0im) * 1im; print(ii); print(ff, fg, fh, fs);",
     ["2", "2.00000000000000000e+002.00000000000000000e+005.00000000000000000e+00-2.00000000000000000e+00"]),
])
def test_complex_values_keep_their_imaginary_part(program, expected):
    assert printed(program) == expected


@pytest.mark.parametrize("statement", ["int ii = cc % 2;", "int ii = cc & 1;", "int ii = cc << 1;",
                                       "int ii = ~cc;", "float ff = cc ^ 1;"])
def test_operators_without_meaning_for_complex_values_refuse_them(statement):
    assert "Error E48: " in refused("complex cc = 1im; " + statement)


def test_gate_parameters_are_real_arithmetic_on_an_angles_radians():
    """As docs/openqasm3-values.md says: rz(a * 3) of an angle[2] holding pi turns by 3 pi,
    the same value stored first by pi; a / 2 of 3 steps turns by 3 pi / 4
    and stores 1 step."""
    qc = hfl.OpenQASM().loads(HEADER + "angle[2] aa = pi; rz(aa * 3) q; angle[2] bb = aa * 3; rz(bb) q;"
                              " angle[2] a3 = 3 * pi / 2; rz(a3 / 2) q; angle[2] b3 = a3 / 2; rz(b3) q;")
    angles = angle_table.gate_angles(qc)
    assert angles == pytest.approx([3 * math.pi, math.pi, 3 * math.pi / 4, math.pi / 2], rel=1e-15)

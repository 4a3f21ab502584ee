"""Programs the OpenQASM 3 language allows load, and the forms it refuses are
refused alike: names spelt with an exponent's letter in every statement a
name starts, constants of bits, what a constant's initialiser may read,
scalars where an array is stored, and the underscores of bit strings and
numbers. The
values printed are the language's, worked out by hand."""
import contextlib
import io
import re

import pytest

import HalcyonForgeLib as hfl

HEADER = 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[2] q;\n'


def printed(program):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        hfl.OpenQASM().loads(HEADER + program)
    return out.getvalue().splitlines()


def refusal(program):
    """The code of the report that refuses the program."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out), pytest.raises(RuntimeError, match="Error importing OpenQASM 3 source file."):
        hfl.OpenQASM().loads(HEADER + program)
    return int(re.search(r"Error E(\d+): ", out.getvalue()).group(1))


def instructions(program):
    """The instruction lines of the circuit's OpenQASM 3 text."""
    text = hfl.OpenQASM().loads(HEADER + program).qasm3()
    return text.split("// Instructions\n", 1)[1].strip().splitlines()


# ---------------------------------------------------------------------------
# `e` and `E` mark an exponent inside a number only (`2.5e0`, `1E1`); anywhere
# else they are names, in each statement a name starts and each place one is
# declared.

E_NAMES = [
    ("int e = 7; e = 5; print(e);", ["5"]),
    ("int e = 7; e += 1; e <<= 1; print(e);", ["16"]),
    ("int E = 2; E *= 3; E /= 2; print(E);", ["3"]),
    ("array[int, 2] E = {1, 2}; E[0] = 5; E[1] -= 1; print(E);", ["{5 ,1}"]),
    ("array[int, 2, 2] e = {{1, 2}, {3, 4}}; e[1, 0] = 7; e[0][1] = 8; print(e);", ["{1 ,8 ,7 ,4}"]),
    ("int[8] e = 1; e[1] = 1; bit bb = e[0]; print(e); print(bb);", ["3", "1"]),
    ('bit[2] e = "01"; e[1] = 1; print(e); e ^= "11"; print(e);', ["{11}", "{00}"]),
    ("def e(int aa) -> int { return aa + 1; } int vv = e(2); print(vv);", ["3"]),
    ("def E() { print(4); } E();", ["4"]),
    ("int e = 2; switch (e) { case 2 { print(1); } } while (e > 0) { e -= 1; } print(e);", ["1", "0"]),
    ('bit[2] cc = "11"; let e = cc[0]; e = 0; print(cc);', ["{10}"]),
    # An exponent keeps its number, a variable e in sight or not.
    ("float e = 2.0; float ff = 2.5e0 * e + 1E1 - 1.5e-1 * 0; print(ff);", ["1.50000000000000000e+01"]),
    ("int e5 = 3; float ff = 1e5; print(ff); print(e5);", ["1.00000000000000000e+05", "3"]),
]


@pytest.mark.parametrize("program, lines", E_NAMES)
def test_e_and_E_are_names_in_every_statement_a_name_starts(program, lines):
    assert printed(program) == lines


def test_e_and_E_name_registers_gates_and_measured_bits():
    assert instructions("gate e(th) aa { rx(th) aa; } gate g aa, e { cx aa, e; } qubit[2] E;"
                        " e(0.5) E[0]; g E[0], E[1]; let ee = E[1]; x ee;") == [
        "rx(5.00000000000000000e-01) E[0];", "cx E[0], E[1];", "x E[1];"]
    assert instructions("bit e; bit[2] E; e = measure q[0]; measure q[1] -> E[1]; E[0] = measure q[0];") == [
        "measure q[0] -> e[0];", "measure q[1] -> E[1];", "measure q[0] -> E[0];"]


def test_a_circuit_with_registers_named_e_and_E_reads_back_its_own_text():
    e, big_e = hfl.QuantumRegister(2, "e"), hfl.ClassicalRegister(2, "E")
    qc = hfl.QuantumCircuit(e, big_e)
    qc.x(1)
    qc.h(0)
    qc.cx(0, 1)
    qc.measure(0, 0)
    qc.measure(1, 1)
    text = qc.qasm3()
    again = hfl.QuantumCircuit.from_qasm_str(text).qasm3()
    assert again.split("*/", 1)[1] == text.split("*/", 1)[1]


# ---------------------------------------------------------------------------
# `const bit` and `const bit[n]`: a constant holds its value alone, so the
# circuit keeps no register for it, and nothing writes it.

@pytest.mark.parametrize("program, lines", [
    ('const bit[8] kk = "00001111"; print(kk); print(kk[0]);', ["{00001111}", "1"]),
    ("const bit kk = 1; const bit[8] jj = 3 + 4; const bit[4] mm = -1; print(kk); print(jj); print(mm);",
     ["1", "{00000111}", "{1111}"]),
    # Read as every other bit string: compared, stored, passed, aliased, summed up.
    ('const bit[8] kk = "00001111"; if (kk == 15) { print(1); } int[8] ii = kk; uint[8] uu = kk[0:1];'
     " print(ii); print(uu); print(popcount(kk));", ["1", "15", "3", "4"]),
    ('const bit[8] kk = "00001111"; def f(bit[8] bb) { print(bb); } f(kk); def g() { print(kk); } g();'
     " let al = kk[2:3]; print(al);", ["{00001111}", "{00001111}", "{11}"]),
    # A constant's value sizes what comes after it, in pass 1 as in pass 2.
    ('const bit[4] kk = "0011"; const int nn = kk; bit[nn] cc; print(nn); print(sizeof(cc));', ["3", "3"]),
    ('if (true) { const bit[2] kk = "10"; print(kk); }', ["{10}"]),
    ("const bit[2] kk; print(kk);", ["{00}"]),
])
def test_constants_of_bits_declare_and_read(program, lines):
    assert printed(program) == lines


def test_a_constant_of_bits_is_no_register_of_the_circuit():
    qc = hfl.OpenQASM().loads(HEADER + 'const bit[8] kk = "1"; bit[2] cc; cc = measure q;')
    assert qc.num_clbits == 2
    counts = hfl.BackendV2().run(qc, shots=20).result().get_counts()
    assert counts == {"00": 20}


@pytest.mark.parametrize("write", [
    'kk = "1";', "kk[0] = 0;", 'kk |= "1";', "kk <<= 1;", "kk[0] = measure q[0];", "kk = measure q;",
    "measure q[0] -> kk[0];", "let al = kk[0:1]; al = 0;", "let al = kk[0] ++ kk[1]; al[1] = 1;",
])
def test_nothing_writes_a_constant_of_bits(write):
    assert refusal(f'const bit[2] kk = "01"; {write}') == 56


# ---------------------------------------------------------------------------
# A constant's initialiser reads constants alone, wherever the constant
# stands: a variable of any type (a bit register among them), a parameter, a
# loop variable, an input or a subroutine call is refused as an unknown name
# is (E18 where a number is read, E42 where bits are, E44 inside a list).

@pytest.mark.parametrize("program, code", [
    ("int ii = 2; const int kk = ii;", 18),
    ("float ff = 2; const float kk = ff;", 18),
    ("bool bb = true; const bool kk = bb;", 18),
    ("angle aa = pi; const angle kk = aa;", 18),
    ('bit[2] cc = "10"; cc = "11"; const int kk = cc;', 18),
    ('bit[2] cc = "10"; const bit[2] kk = cc;', 42),
    ("int ii = 2; const bit[8] kk = ii;", 42),
    ("int ii = 2; const array[int, 2] kk = {ii, 1};", 44),
    ("if (true) { int ii = 2; const int kk = ii; }", 18),
    ('if (true) { bit[2] cc = "10"; const int kk = cc + 1; }', 18),
    ("for int ii in [0:1] { const int kk = ii; }", 18),
    ("def f(int aa) { const int kk = aa; } f(3);", 18),
    ("int ii = 2; def f() { const int kk = ii; } f();", 18),
    ("def f() -> int { return 1; } const int kk = f();", 18),
    ("def f() -> int { return 1; } if (true) { const int kk = f(); }", 18),
])
def test_a_constants_initialiser_reads_constants_alone(program, code):
    assert refusal(program) == code


def test_a_constants_initialiser_reads_the_constants_before_it():
    assert printed("const int nn = 3; const bit[4] bb = nn + 1; if (true) { const int kk = nn * bb; print(kk); }"
                   " const array[int, 2] ar = {nn, bb}; print(ar);") == ["12", "{3 ,4}"]


# ---------------------------------------------------------------------------
# An array is stored from an array: a scalar of any kind, a literal, a
# variable or an element, is refused alike (E42), however few elements the
# array has; an element stores it.

@pytest.mark.parametrize("store", [
    "array[int[8], 1] bb = 5;", "array[int[8], 1] bb = ss;", "array[int[8], 1] bb = tb[0];",
    "array[int[8], 1] bb = -ss;", "array[int[8], 1] bb = (ss);", "array[int[8], 1] bb = {1}; bb = ss;",
    "array[int[8], 1] bb = {1}; bb = tb[1];", "array[int[8], 2] bb; bb[0:0] = ss;",
    "array[float[64], 1] bb = ff;", "array[bool, 1] bb = ff;", "array[angle[8], 1] bb = ff;",
    "array[complex[float[64]], 1] bb = ff;", "array[float[64], 1] bb = real(1 + 2im);",
])
def test_a_scalar_into_a_whole_array_is_refused_as_a_literal_is(store):
    assert refusal(f"int[8] ss = 3; float ff = 1.5; array[int[8], 2] tb = {{1, 2}}; {store}") == 42


def test_arrays_still_take_arrays_slices_and_bit_registers():
    assert printed('int[8] ss = 3; array[int[8], 2] tb = {1, 2}; array[int[8], 1] bb = tb[1:1]; bb[0] = ss;'
                   ' array[int[8], 3] cc = tb ++ bb; bit[2] rr = "10"; array[int[8], 2] dd = rr;'
                   " print(bb); print(cc); print(dd);") == ["3", "{1 ,2 ,3}", "{0 ,1}"]


# A bit string has single underscores between its digits: a doubled one is
# refused as the other malformed forms are (every road that reads a literal:
# test_qasm3_expressions.py).
@pytest.mark.parametrize("literal", ['"0__1"', '"00__11"', '"1_0__1"'])
def test_a_doubled_underscore_is_no_bit_string(literal):
    assert refusal(f"bit[4] bb = {literal};") == 42
    assert refusal(f"int ii = {literal};") == 18


# So has a number: 1_000 and 0x1_f are numbers, while a doubled underscore or
# one right after a base's prefix makes the word no number, as a trailing one
# does.
@pytest.mark.parametrize("literal, value", [("1_000", "1000"), ("0x1_f", "31"), ("0b1_0", "2"), ("1_0.5", "10.5")])
def test_single_underscores_join_the_digits_of_a_number(literal, value):
    assert printed(f"float ff = {literal}; print(ff == {value});") == ["1"]


@pytest.mark.parametrize("literal", ["1__0", "1__0.5", "0x_1", "0x1__1", "0b1__0", "0o_7", "1_"])
def test_a_doubled_or_leading_underscore_is_no_number(literal):
    assert refusal(f"float ff = {literal};") == 18


# ---------------------------------------------------------------------------
# The rest of a block after a `break`, `continue` or `return` that runs is
# passed over as an untaken body is, its braces counted and nothing else
# checked; a negative width of a subroutine's parameter or return type is
# out of range.
PASSED_OVER = [
    ("for int i in [0:1] { print(i); break; ]]] }\nprint(9);", ["0", "9"]),
    ("for int i in [0:1] { print(i); continue; ]]] }", ["0", "1"]),
    ("while (true) { break; int k = nosuch; }\nprint(1);", ["1"]),
    ("def f() -> int { return 7; ]]] }\nint k = f();\nprint(k);", ["7"]),
]


@pytest.mark.parametrize("program, lines", PASSED_OVER)
def test_the_rest_of_a_block_after_a_jump_is_passed_over(program, lines):
    assert printed(program) == lines


@pytest.mark.parametrize("program, code", [
    ("def ff(int[-8] aa) { }", 23), ("def ff() -> int[-8] { return 1; }", 23),
])
def test_a_subroutine_width_takes_no_sign(program, code):
    assert refusal(program) == code


def test_a_gate_takes_a_physical_qubit():
    assert instructions("x $1;") == ["x q[1];"]


# ---------------------------------------------------------------------------
# Each of these forms is one rule read one way on every road a program takes:
# print reads a selection of bits as let does, `#pragma` is `pragma` in a gate
# body too, no count is a complex value, a width reads constant sizes alone
# (no alias's, no `#dim` argument's), one element is no set of values and no
# brace list's target, a slice walks with any step, and an index part after
# another selects from what it selected, registers as arrays.

ROADS = {
    "OpenQASM.loads": lambda text, path: hfl.OpenQASM().loads(text),
    "OpenQASM.load": lambda text, path: hfl.OpenQASM().load(path),
    "from_qasm_str": lambda text, path: hfl.QuantumCircuit.from_qasm_str(text),
    "from_qasm_file": lambda text, path: hfl.QuantumCircuit.from_qasm_file(path),
    "BackendV2.run": lambda text, path: hfl.BackendV2().run(path, shots=1, max_threads=1),
}


def outcome(road, program, tmp_path):
    """What the program prints on the road (lines other than warnings), or
    "E" and the code of the report that refuses it."""
    text = HEADER + program
    path = tmp_path / "program.qasm"
    path.write_text(text)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        try:
            ROADS[road](text, str(path))
        except RuntimeError:
            return "E" + re.search(r"Error E(\d+): ", out.getvalue()).group(1)
    return [line for line in out.getvalue().splitlines() if not line.startswith("Warning ")]


ONE_READING = [
    # print of a selection of one bit's register, or of a bit
    ('bit[1] bb = "1"; print(bb[{0, 0}]); let al = bb[{0, 0}]; print(al); print(sizeof(al));', ["{11}", "{11}", "2"]),
    ('bit bb = "1"; print(bb[{0, 0}]); let al = bb[{0, 0}]; print(al); print(bb[0]);', ["{11}", "{11}", "1"]),
    # both spellings of a pragma in a gate body
    ("gate g a { #pragma vendor note\n x a; pragma other note\n } g q[0]; print(1);", ["1"]),
    # a complex count
    ("pow(2 + 1im) @ x q[0];", "E12"),
    ("complex cc = 1 + 5im; pow(cc) @ x q[0];", "E12"),
    ("pow(2 + 0im) @ x q[0];", "E12"),
    ("pow(2.0) @ x q[0]; print(1);", ["1"]),
    # a width through sizeof
    ("bit[4] b4; for int nn in [0:3] { let al = b4[0:nn]; int[sizeof(al)] kq; }", "E12"),
    ("bit[4] b4; int nn = 2; let al = b4[0:nn]; array[int, sizeof(al)] kq;", "E12"),
    ("bit[4] b4; int nn = 2; let al = b4[0:nn]; bit[sizeof(al)] kq;", "E12"),
    ("bit[4] b4; int nn = 2; int[sizeof(b4[0:nn])] kq;", "E12"),
    ("def f(readonly array[int, #dim = 1] aa) { bit[sizeof(aa)] bq; } array[int, 2] x2; f(x2);", "E12"),
    ("let al = q[0:1]; int[sizeof(al)] kq;", "E12"),
    ("bit[4] b4; int[sizeof(b4)] kq = 9; int[sizeof(b4[0:1])] kk = 1; let al = b4[0:1]; print(sizeof(al)); "
     "print(kq);", ["2", "-7"]),
    ("def f(readonly array[int, 3] aa) { bit[sizeof(aa)] bq; print(sizeof(bq)); } array[int, 3] x3; f(x3);",
     ["3"]),
    # one element as a loop's values or a brace list's target
    ("array[int, 3] ar = {1, 2, 3}; for int v in ar[1] { print(v); }", "E22"),
    ("bit[3] cc; for bit v in cc[1] { print(v); }", "E22"),
    ("bit[4] cc; for bit v in cc[1:3][1] { print(v); }", "E22"),
    ("array[int, 3] ar = {1, 2, 3}; ar[1] = {7};", "E32"),
    ("int ii = 1; ii = {5};", "E32"),
    ('array[int, 2, 2] mm = {{1, 2}, {3, 4}}; mm[1] = {7, 8}; for int v in mm[1] { print(v); } '
     'bit[3] cc = "101"; for bit v in cc[{1}] { print(v); }', ["7", "8", "0"]),
    # the largest steps of a slice
    ("array[int, 6] ar = {0, 1, 2, 3, 4, 5}; print(ar[1:3:9223372036854775807]); "
     "print(ar[4:1:-9223372036854775808]); print(ar[1:3:9223372036854775806]);", ["1", "4", "1"]),
    ('bit[6] bb = "101100"; print(bb[1:9223372036854775807:3]); print(bb[4:-9223372036854775808:1]);',
     ["0", "0"]),
    # an index part after another
    ('bit[4] cc = "0110"; print(cc[1:3][0]); print(cc[1:3][1:2]); let al = cc[1:3][{2, 0}]; print(al); '
     'uint uu = cc[0:3][1:2]; print(uu); print(sizeof(cc[1:3][0:1]));', ["1", "{01}", "{10}", "3", "2"]),
]


@pytest.mark.parametrize("road", ROADS)
def test_each_form_is_read_one_way_on_every_road(road, tmp_path):
    wrong = []
    for program, expected in ONE_READING:
        got = outcome(road, program, tmp_path)
        if got != expected:
            wrong.append(f"{program}: {got} instead of {expected}")
    assert not wrong, "\n".join(wrong)


CHAINED = [
    # (statement with a chained index part, the same with one part)
    ("x q[0:1][1];", "x q[1];"),
    ("let al = q[0:1][1]; x al;", "x q[1];"),
    ("c[1] = measure q[1:-1:0][0];", "c[1] = measure q[1];"),
    ("measure q[0:1][{1}] -> c[0:1][0];", "measure q[1] -> c[0];"),
    ("reset q[0:1][1]; x q[0];", "reset q[1]; x q[0];"),
    ("cx q[0:1][1], q[{1, 0}][1];", "cx q[1], q[0];"),
    ("flip(q[1:-1:0][0]);", "flip(q[1]);"),
]


@pytest.mark.parametrize("chained, plain", CHAINED)
def test_an_index_part_after_another_selects_from_it_on_registers(chained, plain):
    # Two qubits and two bits, the second qubit set first: what the chained
    # form does is what its one-part twin does.
    def program(statement):
        return ("bit[2] c; def flip(qubit a) { x a; } x q[1];\n" + statement +
                "\nmeasure q[0] -> c[1]; measure q[1] -> c[0];\n")
    circuits = [hfl.OpenQASM().loads(HEADER + program(s)) for s in (chained, plain)]
    lines = [qc.qasm3().split("// Instructions\n", 1)[1] for qc in circuits]
    assert lines[0] == lines[1]


# ---------------------------------------------------------------------------
# A statement the loader passes over is still read with its grammar: the
# timing statements it does not run (`delay`, `duration`, `stretch`,
# `extern`) and a body without braces that does not run. A missing or
# malformed part is refused where it stands, with the report a statement
# that runs gives there; passing over to the next ";" took the next
# statement with it (`x q[0];` after a `delay` without its ";" was lost).

def report(program, header=HEADER):
    """The code, line and caret column of the report that refuses the program."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out), pytest.raises(RuntimeError, match="Error importing OpenQASM 3 source file."):
        hfl.OpenQASM().loads(header + program)
    found = re.search(r"Error E(\d+): .* Found in line: (\d+) at character position: (\d+)", out.getvalue())
    return tuple(int(g) for g in found.groups())


PASSED_OVER_FAULTS = [
    # (program after the header, code, line, column)
    ("delay[10ns] q[0]\nx q[0];", 76, 5, 1),
    ("duration dd = 10ns\nx q[0];", 9, 5, 1),
    ("stretch st\nx q[0];", 9, 5, 1),
    ("extern f(int) -> int\nx q[0];", 9, 5, 1),
    ("delay[[10ns] q[0];", 19, 4, 7),
    ("delay[10ns q[0];", 11, 4, 12),
    ("delay[10ns] int[2];", 76, 4, 13),
    ("delay[10ns] r[7];", 76, 4, 13),
    ("delay[10ns] q[0],,;", 76, 4, 18),  # under the comma where an operand should stand, as a gate call's
    ("duration dd = 10ns +;", 19, 4, 21),
    ("extern f(int -> int;", 7, 4, 14),
    ("if (false) x q[0]\nx q[0];", 76, 5, 1),
    ("while (false) x q[0]\nx q[0];", 76, 5, 1),
    ("for int i in [0:-1] x q[i]\nx q[0];", 76, 5, 1),
    ("if (true) x q[0]; else x q[1]\nx q[0];", 76, 5, 1),
    ("if (false) if (c[0] == 1 x q[0];\nrx(0.5) q[1];", 7, 4, 26),
    ("if (false) int kk = 1\nint jj = 2;", 9, 5, 1),
    # a box's duration, in a block that runs (it took the next box's "]")
    ("{ box[10ns { x q[0]; } box[5ns] { y q[1]; } }", 11, 4, 12),
]


@pytest.mark.parametrize("program, code, line, column", PASSED_OVER_FAULTS)
def test_a_passed_over_statement_is_refused_where_its_fault_stands(program, code, line, column):
    assert report(program, HEADER.rstrip("\n") + " bit[2] c;\n") == (code, line, column)


# A body without braces is refused alike whether it runs or not: the same
# code at the same place of the statement ("true" and "false" differ by
# one character).
MALFORMED_BODIES = [
    "x q[0]\nx q[1];", "rx(0.5 q[0];", "int kk = 1 int jj = 2;", "cx q[0] q[1];", "reset q[0] x q[1];",
    "measure q[0] -> c[0] x q[1];", "c[0] = measure q[0] x q[1];", "print(1) x q[1];", "let al = q[0] x q[1];",
    "ctrl @ x q[0] q[1];", "ctrl x q[0], q[1];", "x q[0;", "c[0 = 1;", "int[8] kk = (1 + 2;", "x q[0], x q[1];",
    "rx(0.5,,) q[0];", "delay[10ns] q[0] x q[1];", "array[int, 2] aa = {1, 2 x q[0];", "q[0];", "x;",
    "if (c[0] == 1 x q[0];", "f(1) x q[1];",
]


@pytest.mark.parametrize("body", MALFORMED_BODIES)
def test_a_body_without_braces_is_refused_alike_run_or_not(body):
    define = "bit[2] c;\ndef f(int a) { }\n"
    code, line, column = report(define + "if (true) " + body)
    assert report(define + "if (false) " + body) == (code, line, column + (line == 6))


# What the passed-over statements may hold loads, and runs nothing: the
# taken statements alone make the circuit.
def test_well_formed_passed_over_statements_load_and_run_nothing():
    assert instructions(
        "bit[2] c;\ndelay[10ns] q[0]; delay[1.5us] q; delay[2 * 10ns + 1us] q[0], q[1]; delay[10ns]; delay[1e3ns] q;"
        " delay[1.50000000000000000e+03ns] q[0]; delay[dd] q; delay(5) q[0]; duration dd = 10ns; duration d2;"
        " stretch st; stretch s2 = 2 * 1ms + dd; extern ef(int, float[32], readonly array[int, 2]) -> bit;"
        " extern eg();\n"
        "if (false) c[0] = measure q[0]; if (false) rx(sin(pi / 2) ** 2) q[0]; if (false) int[8] kk = 3;"
        " if (false) array[int, 2] aa = {1, 2}; if (false) print(1, 2); if (false) let al = q[0:1];"
        " if (false) ctrl @ x q[0], q[1]; if (false) cx q[0], q[1]; else x q[1]; while (false) c[0] = !c[1];"
        " if (false) measure q[0] -> c[0]; if (false) reset q; if (false) c = measure q;"
        " if (false) complex[float[64]] zz = 1 + 2im; if (false) pow(2) @ inv @ rz(0.1) q[0];"
        " if (false) gphase(0.2); if (false) barrier; if (false) c <<= 1; if (false) int kk = nosuch;"
        " if (false) if (true) x q; else y q; else y q[0]; for int i in [0:-1] x q[i];"
        " for int i in {1, 0} if (false) x q[i]; if (false) x $0; int km;"
        " if (false) km = measure q[0] + 1; if (false) km = 2 * measure q[0];") == ["x q[1];", "y q[0];"]


# A measurement is an operand of an expression in a body without braces as
# anywhere: the program runs, whether the body runs or not, as it does with
# the body in braces.
@pytest.mark.parametrize("body", ["km = measure q[0] + 1;", "int kj = measure q[0] * 2;",
                                  "bool tb = measure q[0] && true;"])
@pytest.mark.parametrize("taken", ["true", "false"])
def test_a_measurement_in_an_expression_of_a_body_without_braces(tmp_path, body, taken):
    counts = []
    for braced in (body, "{ %s }" % body):
        path = tmp_path / "body.qasm"
        path.write_text(HEADER + "int km;\nx q[0];\nif (%s) %s\nbit b = measure q[1];\n" % (taken, braced))
        counts.append(hfl.BackendV2().run(str(path), shots=4).result().get_counts())
    assert counts[0] == counts[1] and sum(counts[0].values()) == 4


# An included file that ends inside a statement ends it there: the reading
# never goes on into the file that included it, where it took that file's
# next statement (`x q[0];` was lost on every road). The end of the file is
# refused as the end of a program is there: after an operand as a gate
# call's end is (E76), elsewhere as an unexpected end (E6).
@pytest.mark.parametrize("tail, code", [("delay[1ns] q[0]", "E76"), ("if (false) x q[0]", "E76"),
                                        ("duration dd = 1ns", "E6"), ("extern f(int)", "E6")])
@pytest.mark.parametrize("road", ["OpenQASM.load", "from_qasm_file", "BackendV2.run"])
def test_a_statement_ends_with_the_file_it_starts_in(tmp_path, road, tail, code):
    (tmp_path / "tail.inc").write_text(tail)
    program = 'include "tail.inc";\nx q[0];\n'
    assert outcome(road, program, tmp_path) == code
    assert outcome(road, tail, tmp_path) == code  # as at the end of the program itself
    (tmp_path / "tail.inc").write_text(tail + ";\n")
    assert outcome(road, program, tmp_path) == []


# What a file leaves unfinished is refused in that file, at its end or at
# the token where the missing part should stand, as the program's own end
# or text would be, on every road: an annotation that no statement follows
# in its file (it annotated the including file's next statement, and a
# program could end in one), or in its block, whose "}" follows it (refused
# E22 under the "}", as a body the "}" leaves out is, in a block that runs
# and in one passed over alike), a `def` without its "{" (refused at the end
# of the input, however far), or with its parameters left open, as a
# `print`'s arguments (read on to a later ")"; the rest of such a
# definition, read as statements, was refused at the end of the input). An
# annotated statement still loads. (the file's text, code, line, column;
# None: loads)
FILE_ENDS = [
    ("x q[0];\n@ann text\n", "E6", 3, 1),
    ("x q[0];\n@ann text", "E6", 2, 9),
    ("@ann\n@other text\n", "E6", 3, 1),
    ("@ann text\nx q[0];\n", None, 0, 0),
    ("@ann text\n@other\nx q[0];", None, 0, 0),
    ("{ x q[0]; @ann text\n}\n", "E22", 2, 1),
    ("{\n  @ann\n  @other\n  }\n", "E22", 4, 3),
    ("if (true) { x q[0]; @ann\n}\n", "E22", 2, 1),
    ("if (false) { x q[0]; @ann\n}\n", "E22", 2, 1),
    ("if (true) { } else { @ann\n}\n", "E22", 2, 1),
    ("for int i in [0:1] { x q[i];\n@ann\n}\n", "E22", 3, 1),
    ("while (false) { @ann\n}\n", "E22", 2, 1),
    ("switch (1) { case 1 { @ann\n} }\n", "E22", 2, 1),
    ("box { @ann\n}\n", "E22", 2, 1),
    ("gate gg a { x a; @ann\n}\ngg q[0];\n", "E22", 2, 1),
    ("def ff(qubit a) { x a; @ann\n}\nff(q[0]);\n", "E22", 2, 1),
    ("def ff(qubit a) { x a; @ann\n}\n", "E22", 2, 1),
    ("{ @ann\nx q[0]; }\n", None, 0, 0),
    ("gate gg a { @ann\nx a; }\ngg q[0];\n", None, 0, 0),
    ("def ff(qubit a) x a;\nx q[0];\n", "E8", 1, 17),
    ("def ff(qubit a) -> int[32] x a;\nx q[0];\n", "E8", 1, 28),
    ("def ff(qubit a) -> int\nx a;\n", "E8", 2, 1),
    ("def ff(qubit a x a;\nx q[0];\n", "E7", 1, 16),
    ("def ff(int a; int b) { x q[0]; }\n", "E7", 1, 13),
    ("def ff(int a, int b { }\n", "E7", 1, 21),
    ("print(1;\nx q[0];\nrx(0.5) q[1];\n", "E7", 1, 8),
    ("def ff(qubit a) {\n}\n", None, 0, 0),
]


@pytest.mark.parametrize("road", ["OpenQASM.load", "from_qasm_file", "BackendV2.run"])
@pytest.mark.parametrize("text, code, line, column", FILE_ENDS)
def test_a_file_is_refused_where_it_leaves_a_statement_unfinished(tmp_path, road, text, code, line, column):
    (tmp_path / "part.inc").write_text(text)
    for program, at, lines_before in [(text, "program.qasm", HEADER.count("\n")),
                                      ('include "part.inc";\nx q[1];\n', "part.inc", 0)]:
        out = io.StringIO()
        path = tmp_path / "program.qasm"
        path.write_text(HEADER + program)
        with contextlib.redirect_stdout(out):
            try:
                ROADS[road](HEADER + program, str(path))
            except RuntimeError:
                pass
        found = re.search(r"Error (E\d+): .* Found in line: (\d+) at character position: (\d+) in the file (\S+)\n",
                          out.getvalue())
        if code is None:
            assert found is None, out.getvalue()
            continue
        assert found, out.getvalue()
        assert found.groups() == (code, str(lines_before + line), str(column), str(tmp_path / at)), out.getvalue()


# Every statement ends with the file it starts in: a plain statement (a
# gate call, a measurement, an assignment, a declaration, `let`, `reset`,
# `barrier`, `print`, a constant, a pragma, an annotated statement, an
# include), a timing statement, a box (its duration and its block), an
# `if`, `while` or `for` (its condition or values, its body without braces
# or with them, and its `else`), a block and a definition, also when the
# file ends right after the statement's first word (an include holding
# just `delay`, `x q[0` or `box[1ns`, took `[10ns] q[0];`, `];` or
# `] { x q[1]; }` from the file that included it, and loaded). Each program
# is cut after each of its tokens, the first part in an included file
# without a line end and the rest after the include: a cut inside the
# statement is refused at the included file's end, with the code and
# column the program's own end gives there; a cut after it loads the
# circuit of the whole text.
INCLUDE_CUT_PROGRAMS = [
    "delay[10ns] q[0];", "delay[2 * 1.5us] q[0], q[1];", "duration dd = 10ns;", "stretch st = 2 * 1ms;",
    "extern ef(int, float[32]) -> bit;", "box[1ns] { x q[1]; }", "box { x q[1]; }",
    "if (false) x q[0];", "if (false) rx(0.5) q[0];", "if (false) { x q[0]; }", "while (false) x q[0];",
    "for int i in [0:-1] x q[i];", "for int i in {1, 0} if (false) x q[i];", "if (true) x q[0];",
    "if (false) x q[0]; else { x q[1]; }", "switch (1) { case 1 { x q[0]; } }", "{ x q[0]; }",
    "gate gg(th) a { rx(th) a; }", "def ff(int v) { x q[0]; }",
    # plain statements
    "cx q[0], q[1];", "ctrl @ rx(0.5) q[0], q[1];", "measure q[0] -> c[0];", "c[1] = measure q[1];",
    "k = 2 * (1 + 3);", "k += 1;", "int kk = 1 / 1;", "qubit[1] rr;", "creg cc[1];",
    "array[int, 2] aa = {1, 2};", "let al = q[0];", "reset q[0];", "barrier q;", "print(1, k);",
    "const int ci = 2;", "const duration cd = 1ns;", "#pragma", "@ann\nx q[0];", 'include "stdgates.inc";',
]
CUT_TOKEN = re.compile(r"[A-Za-z_][A-Za-z0-9_]*|\d+(?:\.\d+)?|->|\+=|\S")
CUT_HEADER = HEADER + "bit[2] c;\nint k;\n"


def load_report(path):
    """The circuit's text, or the report that refuses the program file."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        try:
            return hfl.OpenQASM().load(str(path)).qasm3()
        except RuntimeError:
            return out.getvalue()


def end_of_program(path, text):
    """The code and column of the report that refuses `text` as a whole
    program (None where it loads)."""
    path.write_text(text)
    return re.search(r"Error (E\d+): .* Found in line: (\d+) at character position: (\d+)", load_report(path))


@pytest.mark.parametrize("statement", INCLUDE_CUT_PROGRAMS)
def test_a_statement_cut_by_an_included_files_end_is_refused_there(tmp_path, statement):
    main, part, alone = tmp_path / "main.qasm", tmp_path / "part.inc", tmp_path / "alone.qasm"
    tail = "\nx q[1];\n"
    main.write_text(CUT_HEADER + statement + tail)
    whole = load_report(main)
    assert "OPENQASM" in whole, whole
    wrong = []
    for token in CUT_TOKEN.finditer(statement):
        first, rest = statement[:token.end()], statement[token.end():]
        part.write_text(first)
        main.write_text(CUT_HEADER + 'include "part.inc";' + rest + tail)
        got = load_report(main)
        if token.end() == len(statement):
            if got != whole:
                wrong.append((first, got))
            continue
        # Refused where the program's own end would be, in the included file.
        end = end_of_program(alone, CUT_HEADER + first)
        if end is None:
            # Where a program may end (after a whole statement) the file
            # may end too, and what follows is read on its own; an `else`
            # after the end of a file that holds its whole `if` belongs to
            # none, and is refused where it stands.
            if got != whole and not (got.startswith("Error E") and rest.split()[0] == "else"):
                wrong.append((first, got))
            continue
        line = int(end.group(2)) - CUT_HEADER.count("\n")
        expected = f"Found in line: {line} at character position: {end.group(3)} in the file {part}\n"
        if not (got.startswith(f"Error {end.group(1)}: ") and expected in got):
            wrong.append((first, got))
    assert not wrong, wrong


# A word ends with the file that holds it, as a comment, a string and an
# operator do, and so does its statement: an included file that ends inside
# a word never joins it to the text of the file that included it (`del` and
# `ay[10ns] q[0];` made a delay, `meas` and `ure q[0];` a measurement). It
# is refused as the program's own end after the same text is.
@pytest.mark.parametrize("first, rest", [("del", "ay[10ns] q[0];"), ("x q[0]; h", "x q[1];"),
                                         ("bit[2] c; c[0] = meas", "ure q[0];")])
def test_a_word_ends_with_its_file(tmp_path, first, rest):
    part = tmp_path / "part.inc"
    part.write_text(first)
    path = tmp_path / "main.qasm"
    path.write_text(HEADER + 'include "part.inc";' + rest + "\n")
    got = load_report(path)
    end = end_of_program(tmp_path / "alone.qasm", HEADER + first)
    assert got.startswith(f"Error {end.group(1)}: "), got
    assert f"Found in line: 1 at character position: {end.group(3)} in the file {part}\n" in got, got


# A subroutine's body is read from the file that defines it, wherever the
# call stands: in the file that included it, in another included file, in
# an include nested in another, in a subroutine of a third file, or in the
# body itself; the call then goes back to the caller's file and place. (A
# call across files read its body from wherever the caller's reader stood:
# `int k = f(1);` lost its declaration, `f(1);` met the end of the file.)
# Each case: the files, the main program after HEADER, what it prints, and
# the circuit's instructions, or None for a program that reads a measured
# bit (which a load refuses, E83) with the counts of a file run of it.
CROSS_FILE_CALLS = {
    "main calls the include's": (
        {"defs.inc": "def add(int a, int b) -> int { return a + b; }\ndef flip(qubit a) { x a; }\n"},
        'include "defs.inc";\nint k = add(1, 2);\nprint(k);\nflip(q[1]);\nint j = add(k, k) * 10;\nprint(j);\n',
        ["3", "60"], ["x q[1];"], "10"),
    "the include calls main's": (
        {"calls.inc": "show(3);\nint m = 5;\nshow(m);\nflip(q[0]);\n"},
        'def show(int a) { print(a); }\ndef flip(qubit a) { x a; }\ninclude "calls.inc";\nshow(m + 4);\n',
        ["3", "5", "9"], ["x q[0];"], "01"),
    "one include calls another's": (
        {"a.inc": "def twice(int a) -> int { return 2 * a; }\ndef flip(qubit a) { x a; }\n",
         "b.inc": "int tw = twice(5);\nprint(tw);\nflip(q[1]);\n"},
        'include "a.inc";\ninclude "b.inc";\nint tt = twice(tw);\nprint(tt);\n',
        ["10", "20"], ["x q[1];"], "10"),
    "nested includes": (
        {"outer.inc": 'include "inner.inc";\nint w = square(2);\nprint(w);\nflip(q[0]);\n',
         "inner.inc": "def square(int a) -> int { return a * a; }\ndef flip(qubit a) { x a; }\n"},
        'include "outer.inc";\nint v = square(3);\nprint(v);\nflip(q[1]);\n',
        ["4", "9"], ["x q[0];", "x q[1];"], "11"),
    "a subroutine calls those of two other files": (
        {"low.inc": "def low(int a) -> int { return a + 1; }\ndef flip(qubit a) { x a; }\n",
         "mid.inc": "def mid(int a) -> int { int l = low(a); return scale(l) + l; }\n"
                    "def both(qubit a, qubit b) { flip(a); cx a, b; }\n"},
        'def scale(int a) -> int { return 1000 * a; }\ninclude "low.inc";\ninclude "mid.inc";\n'
        'int res = mid(2);\nprint(res);\nboth(q[0], q[1]);\n',
        ["3003"], ["x q[0];", "cx q[0], q[1];"], "11"),
    "recursion, within a file and across two": (
        {"rec.inc": "def fact(int n) -> int { if (n <= 1) { return 1; } return n * fact(n - 1); }\n"
                    "int f3 = fact(3);\nprint(f3);\n",
         "odd.inc": "def odd(int n) -> int { if (n == 0) { return 0; } return even(n - 1); }\n"},
        'include "rec.inc";\nint f5 = fact(5);\nprint(f5);\n'
        'def even(int n) -> int { if (n == 0) { return 1; } return odd(n - 1); }\ninclude "odd.inc";\n'
        'int e5 = even(5);\nint e4 = even(4);\nprint(e5, e4);\n',
        ["6", "120", "01"], [], "00"),
    "a thousand calls in a loop": (
        {"inc.inc": "def inc(int a) -> int { return a + 1; }\n"},
        'include "inc.inc";\nint acc = 0;\nfor int i in [1:1000] { acc = inc(acc); }\nprint(acc);\n',
        ["1000"], [], "00"),
    "a measured bit read after calls, shot by shot": (
        {"ops.inc": "def flip(qubit a) { x a; }\ndef probe(qubit a) -> bit { return measure a; }\n"},
        'include "ops.inc";\nflip(q[0]);\nbit b = probe(q[0]);\nif (b) flip(q[1]);\nbit d = probe(q[1]);\n',
        [], None, "11"),
}


def cross_file_outcome(road, case, tmp_path):
    """What the case prints on the road, and the circuit's instructions
    (the counts of one shot for a file run, "E" and the code where the
    program is refused)."""
    files, program, _, _, _ = CROSS_FILE_CALLS[case]
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    text = HEADER + program + ("" if "bit b" in program else "bit[2] c = measure q;\n")
    path = tmp_path / "main.qasm"
    path.write_text(text)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        try:
            if road == "loads":
                got = hfl.OpenQASM().loads(text, include_path=str(tmp_path))
            elif road == "from_qasm_file":
                got = hfl.QuantumCircuit.from_qasm_file(str(path))
            else:
                got = hfl.BackendV2().run(str(path), shots=1, max_threads=1).result().get_counts()
        except RuntimeError:
            got = "E" + re.search(r"Error E(\d+): ", out.getvalue()).group(1)
    if isinstance(got, hfl.QuantumCircuit):
        got = [line for line in got.qasm3().split("// Instructions\n", 1)[1].strip().splitlines()
               if not line.startswith("measure ")]
    return [line for line in out.getvalue().splitlines() if not line.startswith("Warning ")], got


@pytest.mark.parametrize("road", ["loads", "from_qasm_file", "BackendV2.run"])
@pytest.mark.parametrize("case", CROSS_FILE_CALLS)
def test_a_call_reads_its_body_in_the_file_that_defines_it(tmp_path, road, case):
    _, _, prints, circuit, counts = CROSS_FILE_CALLS[case]
    shown, got = cross_file_outcome(road, case, tmp_path)
    if road == "BackendV2.run":
        assert (shown, got) == (prints, {counts: 1})
    elif circuit is None:
        assert got == "E83"
    else:
        assert (shown, got) == (prints, circuit)


# What a call reads is the text the load found: an included file changed on
# disk while the program runs (here at its first print) changes nothing.
def test_a_call_reads_the_included_text_the_load_read(tmp_path):
    inc = tmp_path / "defs.inc"
    inc.write_text("def f(int a) -> int { return a + 1; }\n")
    path = tmp_path / "main.qasm"
    path.write_text(HEADER + 'include "defs.inc";\nint k = f(1);\nprint(k);\nint j = f(k);\nprint(j);\n')

    class Rewriting(io.StringIO):
        def write(self, text):
            inc.write_text("def f(int a) -> int { return a + 100; }\n")
            return super().write(text)

    out = Rewriting()
    with contextlib.redirect_stdout(out):
        hfl.OpenQASM().load(str(path))
    assert out.getvalue().splitlines() == ["2", "3"]


# A fault inside a body is reported in the file that defines the body, at
# its line and column, wherever the call stands; one after the call in the
# caller's file, where the call went back to.
@pytest.mark.parametrize("where", ["main calls the include's", "the include calls main's",
                                   "after the call, in the caller"])
@pytest.mark.parametrize("road", ["loads", "from_qasm_file", "BackendV2.run"])
def test_a_fault_in_a_body_is_reported_in_its_file(tmp_path, where, road):
    body = "def f(int a) -> int {\n  int v = a + 1;\n  v = v * unknown;\n  return v;\n}\n"
    if where == "main calls the include's":
        files, program = {"lib.inc": body}, 'include "lib.inc";\nint k = f(1);\n'
        at = ("lib.inc", 3, 11, "  v = v * unknown;")
    elif where == "the include calls main's":
        files, program = {"lib.inc": "int k = 2;\nk = f(k);\n"}, body + 'include "lib.inc";\n'
        at = ("main.qasm", 3 + 3, 11, "  v = v * unknown;")
    else:
        files = {"lib.inc": "def f(int a) -> int { return a; }\n"}
        program = 'include "lib.inc";\nint k = f(1) + ;\n'
        at = ("main.qasm", 3 + 2, 16, "int k = f(1) + ;")
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    path = tmp_path / "main.qasm"
    path.write_text(HEADER + program)
    out = io.StringIO()
    with contextlib.redirect_stdout(out), pytest.raises(RuntimeError):
        if road == "loads":
            hfl.OpenQASM().loads(HEADER + program, include_path=str(tmp_path))
        elif road == "from_qasm_file":
            hfl.QuantumCircuit.from_qasm_file(str(path))
        else:
            hfl.BackendV2().run(str(path), shots=1).result()
    name, line, column, shown = at
    report = out.getvalue()
    place = f" Found in line: {line} at character position: {column} in the file {tmp_path / name}\n"
    if road == "loads" and name == "main.qasm":
        place = f" Found in line: {line} at character position: {column} in the code.\n"
    code = "E32" if where == "after the call, in the caller" else "E18"
    assert report.startswith(f"Error {code}: ") and place in report, report
    assert f"\n\n{shown}\n{' ' * (column - 1)}^\n" in report, report


# A measurement, or a subroutine call, where the flow reaches a statement
# that is not run would be lost with it (h; measure; h left q[1] at 0 in
# every shot): refused there (E22 under it), as in a gate body's
# parameters; `&&` and `||` run both sides (below).
@pytest.mark.parametrize("program, column", [
    ("h q[1]; delay[measure q[1] * 1ns] q[0]; h q[1];", 15),
    ("duration dd = measure q[1] * 1ns;", 15),
    ("stretch st = measure q[1];", 14),
    ("def f(qubit a) -> int { x a; return 1; } delay[f(q[1]) * 1ns] q[0];", 48),
    ("def f(qubit a) -> int { x a; return 1; } duration dd = 2 * f(q[0]) * 1ns;", 60),
    ("if (false) delay[measure q[1] * 1ns] q[0];", 18),
    ("{ box[measure q[1] * 1ns] { x q[0]; } }", 7),
    # in a delay's operands too, at the program's top level or in a block
    ("delay[10ns] q[measure q[1]];", 15),
    ("{ delay[10ns] q[measure q[1]]; }", 17),
    ("if (true) { delay[10ns] q[measure q[1]]; }", 27),
    ("def f(int v) -> int { return 0; } { delay[10ns] q[f(1)]; }", 51),
    # a subroutine defined below the statement is one all the same
    ("delay[f(2) * 1ns] q[0]; def f(int v) -> int { return v; }", 7),
    ("duration dd = f(2) * 1ns; def f(int v) -> int { return v; }", 15),
])
def test_what_would_act_in_a_statement_not_run_is_refused(program, column):
    assert report(program) == (22, 4, column)


@pytest.mark.parametrize("road", ROADS)
def test_a_refused_measurement_in_a_delay_is_refused_on_every_road(road, tmp_path):
    assert outcome(road, "bit c;\nh q[1];\ndelay[measure q[1] * 1ns] q[0];\nh q[1];\nc = measure q[1];\n",
                   tmp_path) == "E22"


def test_duration_and_stretch_warn_as_delay_does(capsys):
    hfl.OpenQASM().loads(HEADER + "duration dd = 10ns;\nstretch st;\ndelay[dd] q;\n"
                         "for int i in [0:2] { stretch s2 = 2 * dd; }\n")
    assert capsys.readouterr().out.splitlines() == [
        f"Warning W85: Delay instruction is not supported. Found in line: {line}." for line in (4, 5, 6, 7)]


# ---------------------------------------------------------------------------
# `&&` and `||` evaluate both their operands, whatever the left one gives,
# as docs/openqasm3-values.md says: the right side's call runs.
def test_logical_operators_evaluate_both_sides():
    assert printed("def f() -> bool { print(7); return true; } bool bb = false && f(); print(bb);"
                   " bool cc = true || f(); print(cc);") == ["7", "False", "7", "True"]


# A subroutine call in a gate body's parameters is refused where the
# definition stands, called or not, whether the subroutine is defined above
# the gate or below it.
@pytest.mark.parametrize("program", [
    "def f(float v) -> float { return v; }\ngate g(th) a { rx(f(th)) a; }",
    "gate g(th) a { rx(2 * f(th)) a; }\ndef f(float v) -> float { return v; }",
    # named alone, which an expression reads as its call
    "def f() -> float { return 1.0; }\ngate g(th) a { rx(th + f) a; }",
    "gate g(th) a { rx(th + f) a; }\ndef f() -> float { return 1.0; }",
])
def test_a_subroutine_call_in_a_body_parameter_is_refused_at_the_definition(program):
    out = io.StringIO()
    with contextlib.redirect_stdout(out), pytest.raises(RuntimeError):
        hfl.OpenQASM().loads(HEADER + program)
    line = 5 if program.startswith("def") else 4
    column = re.search(r"\bf\b", program.splitlines()[line - 4].split("{", 1)[1]).start() + 1 + \
        len(program.splitlines()[line - 4].split("{", 1)[0]) + 1
    assert out.getvalue().startswith(
        "Error E48: A subroutine call in the parameters of a gate body is not supported. "
        f"Found in line: {line} at character position: {column} in the code.")


def test_a_gate_parameter_named_like_nothing_else_still_waits_for_the_call():
    assert instructions("gate g(f) a { rx(f) a; }\ng(0.5) q[0];") == ["rx(5.00000000000000000e-01) q[0];"]

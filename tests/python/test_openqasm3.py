"""OpenQASM 3 programs loaded by the interpreter: the circuits they build,
the classical values they compute, and the error reports of bad programs."""
import re
import subprocess
import sys
import textwrap

import pytest

import HalcyonForgeLib as hfl
from threads_meanwhile import (CTRL_C_LATENCY, ctrl_c_during, lets_other_threads_run, processor_time_watchdog,
                              settled_thread_count)

HEADER = 'OPENQASM 3.0;\ninclude "stdgates.inc";\n'


def load(body, **kwargs):
    return hfl.OpenQASM().loads(HEADER + body, **kwargs)


def instructions(circuit):
    """The instruction lines of the circuit's OpenQASM 3 text."""
    text = circuit.qasm3().split("// Instructions", 1)[1]
    lines = [line.strip() for line in text.strip().splitlines() if line.strip()]

    def short(line):  # numbers to 6 decimals, so expectations stay readable
        return re.sub(r"-?\d+\.\d+e[+-]\d+", lambda m: f"{float(m.group()):.6g}", line)

    return [short(line) for line in lines]


PROGRAMS = [
    # (program, expected instruction lines)
    ("qubit[2] q; h q; cx q[0], q[1];", ["h q[0];", "h q[1];", "cx q[0], q[1];"]),
    ("qubit[2] a; qubit[2] b; cz a, b;", ["cz a[0], b[0];", "cz a[1], b[1];"]),
    ("qubit[4] q; x q[1:2]; y q[{3, 0}]; z q[-1];", ["x q[1];", "x q[2];", "y q[3];", "y q[0];", "z q[3];"]),
    ("qubit[3] q; h $2;", ["h q[2];"]),
    ("qubit q; rx(pi/2) q; U(0.1, 0.2, 0.3) q;", ["rx(pi/2) q[0];", "u(0.1, 0.2, 0.3) q[0];"]),
    ("qubit[2] q; bit[2] c; measure q -> c; reset q[0];",
     ["measure q[0] -> c[0];", "measure q[1] -> c[1];", "reset q[0];"]),
    ("qubit[2] q; bit[2] c; c = measure q;", ["measure q[0] -> c[0];", "measure q[1] -> c[1];"]),
    ("qubit[2] q; bit[2] c; c[1] = measure q[0];", ["measure q[0] -> c[1];"]),
    # user gates: parameters, broadcasting, nesting, inverse
    ("gate g(theta) a, b { rz(2*theta) a; cx a, b; } qubit[2] q; g(0.25) q[0], q[1];",
     ["rz(0.5) q[0];", "cx q[0], q[1];"]),
    ("gate g a, b { cx a, b; } qubit[2] pa; qubit[2] q; g pa, q;",
     ["cx pa[0], q[0];", "cx pa[1], q[1];"]),
    ("gate inner(theta) a { rx(theta) a; } gate outer(theta) a { inner(theta/2) a; s a; } qubit q; inv @ outer(1) q;",
     ["sdg q[0];", "rx(-0.5) q[0];"]),
    # modifiers
    ("qubit[2] q; ctrl @ h q[0], q[1];", ["ch q[0], q[1];"]),
    ("qubit[2] q; negctrl @ x q[0], q[1];", ["x q[0];", "cx q[0], q[1];", "x q[0];"]),
    ("qubit[3] q; ctrl(2) @ x q[0], q[1], q[2];", ["ccx q[0], q[1], q[2];"]),
    ("qubit[3] q; ctrl @ ctrl @ x q[0], q[1], q[2];", ["ccx q[0], q[1], q[2];"]),
    ("qubit q; pow(3) @ t q; pow(0) @ h q;", ["t q[0];", "t q[0];", "t q[0];"]),
    ("qubit q; inv @ s q; inv @ u(0.1, 0.2, 0.3) q; inv @ u2(0.2, 0.3) q;",
     ["sdg q[0];", "u(-0.1, -0.3, -0.2) q[0];", "u(-1.5708, -0.3, -0.2) q[0];"]),
    ("qubit[2] q; inv @ csx q[0], q[1];", ["h q[1];", "csdg q[0], q[1];", "h q[1];"]),
    ("qubit[2] q; inv @ reset q[0]; inv @ delay(5) q[1]; inv @ barrier q;",
     ["reset q[0];", "delay[5ns] q[1];", "barrier q[0];", "barrier q[1];"]),
    # control flow
    ("qubit[3] q; int i = 0; while (i < 3) { h q[i]; i += 1; }", ["h q[0];", "h q[1];", "h q[2];"]),
    ("qubit[3] q; for int k in [0:2] { rx(k) q[k]; }", ["rx(0) q[0];", "rx(1) q[1];", "rx(2) q[2];"]),
    ("qubit[3] q; for int k in [2:-1:0] { x q[k]; }", ["x q[2];", "x q[1];", "x q[0];"]),
    ("qubit q; for int k in [-2:2] { rz(k) q; }", ["rz(-2) q[0];", "rz(-1) q[0];", "rz(0) q[0];", "rz(1) q[0];",
                                                     "rz(2) q[0];"]),
    ("qubit q; for int k in [3:2] { x q; } y q;", ["y q[0];"]),
    ("qubit q; for float f in {0.25, 0.5} { rz(f) q; }", ["rz(0.25) q[0];", "rz(0.5) q[0];"]),
    ("qubit q; array[int[8], 3] a = {4, 5, 6}; for int v in a[2:0:-2] { rz(v) q; }",
     ["rz(6) q[0];", "rz(4) q[0];"]),
    ("qubit q; for int k in [0:9] { if (k == 1) { continue; } if (k > 2) break; rz(k) q; }",
     ["rz(0) q[0];", "rz(2) q[0];"]),
    ("qubit[2] q; for int i in [0:1] { for int j in [0:5] { if (j > 0) break; cx q[i], q[1 - i]; } }",
     ["cx q[0], q[1];", "cx q[1], q[0];"]),
    ("qubit q; if (1 > 2) { x q; } else if (2 > 1) { y q; } else { z q; }", ["y q[0];"]),
    ("qubit q; if (0) { for int k in [0:1] { x q; } while (1) { x q; } } h q;", ["h q[0];"]),
    ("qubit q; uint sel = 7; switch (sel % 3) { case 0 { x q; } case 1, 2 { y q; } default { z q; } }", ["y q[0];"]),
    ("qubit q; switch (5) { case 1 { x q; } default { z q; } }", ["z q[0];"]),
    ("qubit q; switch (5) { case 1 { x q; } } h q;", ["h q[0];"]),
    ("qubit q; h q; end; x q;", ["h q[0];"]),
    # comments, pragmas and skipped statements
    ("qubit q; /* a /* nested */ \"quote // in\" comment */ x q; // trailing\ny q;", ["x q[0];", "y q[0];"]),
    ("qubit q; delay[100ns]\n q; x q;", ["x q[0];"]),
    ("qubit q; gphase(0.5); x q;", ["x q[0];"]),
    # the rest of a pragma or annotation line is free text: a lone quote opens
    # no string, and "//" does not take the next line with it
    ("qubit q; x q;\n#pragma say \"hello\ny q;", ["x q[0];", "y q[0];"]),
    ("qubit q;\n@note it's \"fine\nx q;", ["x q[0];"]),
    ("qubit q;\npragma keep // all\nx q;", ["x q[0];"]),
]


@pytest.mark.parametrize("program, expected", PROGRAMS)
def test_programs_build_their_circuits(program, expected):
    assert instructions(load(program)) == expected


def registers_and_instructions(circuit):
    """The register and instruction lines of the circuit's OpenQASM 3 text."""
    text = circuit.qasm3().split("// Register definitions", 1)[1]
    return [line.strip() for line in text.splitlines() if line.strip() and not line.startswith("//")]


# A bit variable of an inner scope measures into a circuit register of its
# own: <name>___<depth>, and <name>___<depth>_<k> for each further size met at
# that depth, in the order the program first declares them. A block at the
# same depth, or a later turn of a loop, uses the register of its size again.
#
# The program has no bit variable of its own here, so its output is the
# circuit's bits, and the text shows those registers.
@pytest.mark.parametrize("program, expected", [
    ("qubit[2] q; { bit[1] b; b[0] = measure q[0]; } { bit[2] b; b[0] = measure q[0]; } "
     "{ bit[3] b; b[0] = measure q[0]; } "
     "{ bit[2] b; bit d; { bit[2] b; b = measure q; } } for int i in [1:2] { bit[2] b; b[1] = measure q[1]; }",
     ["qubit[2] q;", "bit[1] b___1;", "bit[2] b___1_1;", "bit[3] b___1_2;", "bit[1] d___1;",
      "bit[2] b___2;",
      "measure q[0] -> b___1[0];", "measure q[0] -> b___1_1[0];", "measure q[0] -> b___1_2[0];",
      "measure q[0] -> b___2[0];", "measure q[1] -> b___2[1];", "measure q[1] -> b___1_1[1];",
      "measure q[1] -> b___1_1[1];"]),
])
def test_bit_variables_of_inner_scopes_measure_into_registers_of_their_own(program, expected):
    assert registers_and_instructions(load(program)) == expected


def test_inner_bit_variables_beside_the_programs_own_measure_into_registers_that_discard():
    # With bit variables of its own, the program's output is theirs: what a
    # block's `bit b` receives shows nowhere, and the text measures it
    # without a target. A register the program declares under an inner
    # variable's register name stays its own: the inner b never writes it.
    qc = load("qubit q; bit b___1; bit[2] b___1_2; x q; for int i in [1:2] { bit b; b = measure q; }")
    assert qc.num_clbits == 4  # b___1, b___1_2 and the inner b's own
    assert registers_and_instructions(qc) == [
        "qubit[1] q;", "bit[1] b___1;", "bit[2] b___1_2;", "x q[0];", "measure q[0];", "measure q[0];"]
    assert hfl.HalcyonForgeProvider().get_backend().run(qc, shots=8).result().get_counts() == {"000": 8}


def output_bits(body, **kwargs):
    """Classical values read back through the program's bit registers."""
    qasm = hfl.OpenQASM()
    circuit = qasm.loads(HEADER + body, **kwargs)
    return circuit, qasm


def angle(line):
    text = re.match(r"rz\((.*)\) q\[0\];", line).group(1)
    return float(eval(text, {"pi": 3.141592653589793}))


VALUE_PROGRAMS = [
    # (program, expected gate angles of the rz probes)
    ("int[8] k = 300; rz(k) q;", [44.0]),
    ("int[8] k = 127; k += 1; rz(k) q;", [-128.0]),
    ("uint[4] w = 17; rz(w) q;", [1.0]),
    ("uint w = 1; w <<= 3; w |= 1; rz(w) q;", [9.0]),
    ("int k = -7; k /= 2; rz(k) q; k = -7; k %= 2; rz(k) q;", [-3.0, -1.0]),
    ("uint w = 10; w /= 4; rz(w) q;", [2.0]),
    ("float f = 1.5e-3; rz(f * 1000) q; float g = 1e2; rz(g) q;", [1.5, 100.0]),
    ("float[32] f = 0.1; rz(f) q;", [0.10000000149011612]),
    ("bool b = 3; rz(b) q; bool z0 = 0.0; rz(z0) q;", [1.0, 0.0]),
    ("bit[4] c = \"1010\"; rz(c) q; rz(c[0]) q; rz(c[3]) q;", [10.0, 0.0, 1.0]),
    ("bit[4] c = 3; c <<= 1; rz(c) q;", [6.0]),
    # a brace list stores each value's low bit, as an element store does; a bool 1 or 0
    ("bit[2] c; c[0] = 2; c[1] = -1; rz(c) q; c = {2, -1}; rz(c) q;", [2.0, 2.0]),
    ("bit[2] c; c = {2, 2}; rz(c) q; c = {-1, 3.5}; rz(c) q; c = {true, 2 > 3}; rz(c) q;", [0.0, 3.0, 1.0]),
    ("bit[3] c; c[1] = 1; rz(c) q;", [2.0]),
    ("const int n = 2; qubit[n] rr; rz(n) q;", [2.0]),
    ("angle[8] a = pi / 2; rz(a) q;", [1.5707963267948966]),
    ("int k = 5; int j = k; j -= 1; rz(k - j) q;", [1.0]),
    ("complex zz = 2; zz *= 2; rz(real(zz)) q;", [4.0]),
    # uint keeps all 64 bits: 2^64 - 1 has bits 0 and 63 set, 2^64 - 2 bit 0 clear
    ("uint w = 18446744073709551615; rz(w[0]) q; rz(w[63]) q;", [1.0, 1.0]),
    ("uint w = 0; w = 18446744073709551615; w -= 1; rz(w[0]) q; rz(w[1]) q; rz(w[63]) q;", [0.0, 1.0, 1.0]),
    ("uint[8] w = 7 / 2; rz(w) q; uint neg = -1; rz(neg[63]) q;", [3.0, 1.0]),
    # int is exact in 64 bits, `/` truncates toward zero; a float operand makes the arithmetic real
    ("int i = 7 / 2 * 2; rz(i) q; i = -7 / 2; rz(i) q; i = 7 / 2.0 * 2; rz(i) q;", [6.0, -3.0, 7.0]),
    ("int i = 10; i *= 1.5; rz(i) q; i /= 4; rz(i) q; i -= 7 / 2; rz(i) q; i = 7; i %= -2; rz(i) q;",
     [15.0, 3.0, 0.0, 1.0]),
    ("int i = 9223372036854775806; i = i + 1; rz(i[0]) q; rz(i[63]) q; i += 1; rz(i[63]) q; rz(i[0]) q;",
     [1.0, 0.0, 1.0, 0.0]),
    ("int[8] i = 100; i *= 3; rz(i) q; int[7/2*3] j = 300; rz(j) q; uint w = 2.5 * 2; rz(w) q;",
     [44.0, -212.0, 5.0]),
    ("for int k in [0:7/2] { rz(k) q; } for int k in {9/2, -9/2} { rz(k) q; }", [0.0, 1.0, 2.0, 3.0, 4.0, -4.0]),
    ("int i = 7; switch (i / 2) { case 3 { rz(1) q; } default { rz(2) q; } }", [1.0]),
    ("int i = 7; if (i / 2 == 3) { rz(1) q; } while (i / 2 > 2) { i -= 1; } rz(i) q;", [1.0, 5.0]),
    ("def half(int a) -> int { return a / 2; } int hv = half(7); rz(hv) q; rz(half(-7)) q;", [3.0, -3.0]),
    ("array[int, 3] a = {7/2, -7/2, 2**62 / 2**61}; rz(a[0]) q; rz(a[1]) q; rz(a[2]) q; a = {9/2, 1/2, 5 % 3};"
     " rz(a[0]) q; a[1] = 9 / 4; rz(a[1]) q;", [3.0, -3.0, 2.0, 4.0, 2.0]),
    ("array[float[64], 4] fa = {0.5, 1.5, 2.5, 3.5}; rz(fa[7 / 2 * 2 - 3]) q;", [3.5]),
    # a narrow width keeps the low bits, in a cast as in a declaration (a real width is refused)
    ('int[2] ii = 7; rz(ii) q; ii = int[2](7); rz(ii) q; bit[4] bb = bit[2]("111"); rz(bb) q;',
     [-1.0, -1.0, 3.0]),
    # whole int arrays and slices copy exactly (2^63 - 1 is odd; as a double it would be 2^63)
    ("array[int, 2] a = {9223372036854775807, -1}; array[int, 2] b = a; int k = b[0]; rz(k[0]) q;"
     " array[int, 3] c = {0, 0, 0}; c[1:2] = b[0:1]; k = c[1]; rz(k[0]) q; rz(c[2]) q;", [1.0, 1.0, -1.0]),
]


@pytest.mark.parametrize("program, expected", VALUE_PROGRAMS)
def test_classical_values(program, expected):
    lines = instructions(load("qubit q; " + program))
    got = [angle(line) for line in lines]
    assert got == pytest.approx(expected, rel=1e-6)


# Declarations find their values through an index: a million inputs load in
# seconds (each declaration looked through the list: 300,000 took 92 s).
# The child's deadline only guards against such a regression.
def test_a_million_inputs_are_matched_in_time_linear_in_their_number():
    out = subprocess.run([sys.executable, "-c", textwrap.dedent("""
        import HalcyonForgeLib as hfl
        n = 1000000
        text = ('OPENQASM 3.0;\\nqubit q;\\n' + "".join(f"input int i{k};\\n" for k in range(n))
                + f"int total = i0 + i{n - 1};\\nrz(total) q;\\n")
        qc = hfl.OpenQASM().loads(text, inputs=[{"param": f"i{k}", "values": [k]} for k in range(n)])
        print(qc.qasm3().count("rz(9.99999000000000000e+05) q[0];"))
    """)], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout == "1\n", out.stdout


def test_inputs_reach_input_declarations():
    c = load("qubit q; input int n; input float[64] f; input bool b; input complex[float[64]] zc; "
             "rz(n) q; rz(f) q; rz(b) q; rz(imag(zc)) q;",
             inputs=[{"param": "n", "values": [7]}, {"param": "f", "values": ["1e-3"]},
                     {"param": "b", "values": ["True"]}, {"param": "zc", "values": ["2im"]}])
    got = [angle(line) for line in instructions(c)]
    assert got == pytest.approx([7.0, 1e-3, 1.0, 2.0])


def rz_angles(body, **kwargs):
    """The angles of a program's rz probes, on a qubit q."""
    return [angle(line) for line in instructions(load("qubit q; " + body, **kwargs))]


def refusal(body, capsys, **kwargs):
    """The code and message of a program's error report."""
    with pytest.raises(RuntimeError, match="Error importing OpenQASM 3 source file."):
        load("qubit q; " + body, **kwargs)
    code, message = re.match(r"Error E(\d+): (.*?) Found in line", capsys.readouterr().out).groups()
    return int(code), message


# Values given as lists within a list are matched by the array's shape, as a
# brace list is; a flat list fills the elements in order.
INPUT_SHAPES = [
    ("input array[int[8], 2, 2] v; rz(v[0, 1]) q; rz(v[1, 0]) q;", [[1, 2], [3, 4]], [2.0, 3.0]),
    ("input array[int[8], 2, 2] v; rz(v[0, 1]) q; rz(v[1, 0]) q;", ((1, 2), (3, 4)), [2.0, 3.0]),
    ("input array[int[8], 2, 2] v; rz(v[0, 1]) q; rz(v[1, 0]) q;", [1, 2, 3, 4], [2.0, 3.0]),
    ("input array[float[64], 1, 2] v; rz(v[0, 1]) q;", [[0.5, 1.5]], [1.5]),
    ("input bit[2] v; rz(v) q;", ["1", "0"], [1.0]),
    ("input array[int[8], 2, 2] v;", [[1, 2, 3], [4]], "Input v has more than 2 values in dimension 2."),
    ("input array[int[8], 2, 2] v;", [[1, 2], [3]], "Input v has 1 value in dimension 2, which has 2."),
    ("input array[int[8], 2, 2] v;", [[1, 2], [3, 4], [5, 6]], "Input v has more than 2 values in dimension 1."),
    ("input array[int[8], 2, 2] v;", [[1, [2]], [3, 4]], "Input v nests deeper than its 2 dimensions."),
    ("input array[int[8], 2, 2] v;", [[1, 2], 3, 4], "Input v has a value where dimension 1 takes a list."),
    ("input array[int[8], 4] v;", [[1, 2], [3, 4]], "Input v nests deeper than its 1 dimension."),
    ("input bit[2] v;", [["1"], ["0"]], "Input v nests deeper than its 1 dimension."),
    ("input int v;", [[7]], "Input v has nested lists, where it takes one value."),
]


@pytest.mark.parametrize("body, values, expected", INPUT_SHAPES)
def test_input_values_have_the_shape_of_their_array(body, values, expected, capsys):
    inputs = [{"param": "v", "values": values}]
    if isinstance(expected, str):
        assert refusal(body, capsys, inputs=inputs) == (50, expected)
    else:
        assert rz_angles(body, inputs=inputs) == expected


# Blanks may stand around an input's text, and around a complex value's
# parts, never inside a number.
@pytest.mark.parametrize("kind, text, expected", [
    ("int", "\t-12\n", -12.0), ("uint", " 12 ", 12.0), ("float", " 1.5", 1.5), ("bool", " true ", 1.0),
    ("bit", " 1 ", 1.0), ("complex", " (1.5 + 2im) ", 2.0), ("complex", "1.5+2 j", 2.0), ("complex", "1e5im", 1e5),
    ("complex", str(3 - 4e-3j), -4e-3), ("complex", "1+im", 1.0),
    ("int", " 1 2 ", None), ("uint", "1\t2", None), ("float", "1 .5", None), ("float", "1e 5", None),
    ("angle[8]", "1. 5", None), ("bool", "tr ue", None), ("bit", "1 0", None), ("complex", "1 2+2im", None),
    ("complex", "- 2im", None), ("complex", "1+- 2im", None), ("complex", "(1+2im", None),
])
def test_input_text_takes_blanks_only_around_its_values(kind, text, expected, capsys):
    probe = "rz(imag(v)) q;" if kind == "complex" else "rz(v) q;"
    body = f"input {kind} v; {probe}"
    inputs = [{"param": "v", "values": [text]}]
    if expected is None:
        assert refusal(body, capsys, inputs=inputs)[0] == 21
    else:
        assert rz_angles(body, inputs=inputs) == pytest.approx([expected])


ERRORS = [
    # (program, error code, line)
    ("qubit[2] q; qubit[2] q;", 2, 3),
    ("qubit q; int k; int k;", 2, 3),
    ("qubit q; h q", 6, 3),
    ("qubit q; reset q\nx q;", 9, 4),
    ("qubit[2] q; h q[2];", 26, 3),
    ("qubit[2] q; bit[2] c; c[5] = 1;", 41, 3),
    ("qubit q; h(0.5) q;", 88, 3),
    ("qubit q; rx q;", 88, 3),
    ("qubit[2] q; cz q[0], q;", 73, 3),
    # a call gives a gate exactly its qubits: user gates dropped the extra ones
    ("gate g a { h a; } qubit[2] q; g q[0], q[1];", 73, 3),
    ("gate g2 a, b { cx a, b; } qubit[3] q; g2 q[0], q[1], q[2];", 73, 3),
    ("gate g2 a, b { cx a, b; } qubit[2] q; g2 q[0];", 73, 3),
    ("gate g a { h a; } gate f a, b { g a, b; } qubit[2] q; f q[0], q[1];", 73, 3),
    ("qubit[3] q; cx q[0], q[1], q[2];", 73, 3),
    ("qubit[3] q; ccx q[0], q[1];", 73, 3),
    ("qubit[2] q; rx(0.1) q[0], q[1];", 73, 3),
    ("qubit q; ctrl h q;", 90, 3),
    ("qubit[3] q; ctrl(2) @ h q[0], q[1], q[2];", 96, 3),
    ("qubit q; inv @ inv @ x q;", 92, 3),
    # gates whose inverse is no gate of the library
    ("qubit[2] q; inv @ ct q[0], q[1];", 95, 3),
    ("qubit[3] q; inv @ rccx q[0], q[1], q[2];", 95, 3),
    ("qubit[4] q; inv @ rc3x q[0], q[1], q[2], q[3];", 95, 3),
    ("qubit[4] q; inv @ c3sqrtx q[0], q[1], q[2], q[3];", 95, 3),
    ("gate g a, b { h a; ct a, b; } qubit[2] q; inv @ g q[0], q[1];", 95, 3),
    ("qubit q; const int k = 1; k = 2;", 56, 3),
    ("qubit q; int k = 1; k /= 0;", 20, 3),
    ("qubit q; int k = 1; k %= 0;", 20, 3),
    ("qubit q; int k = 1 / 0;", 20, 3),
    ("qubit q; int k = 1.0 / 0;", 23, 3),
    ("qubit q; input int n;", 101, 3),
    ("qubit q; float[16] f;", 45, 3),
    ("qubit q; angle[65] a;", 23, 3),
    ("qubit q; array[int[8], 0] a;", 66, 3),
    ("qubit q; bit c = measure q; if (c) x q;", 83, 3),
    ("qubit q; switch (1) { case 1 { } case 1 { } }", 63, 3),
    ("qubit q; nothing = 1;", 1, 3),
    ("qubit q; include \"missing.inc\";", 89, 3),
    ("OPENQASM 2.0; qubit q;", 32, 1),
    ("qubit q; array[int[8], 3] a; array[int[8], 2] b2 = {1, 2}; a = b2;", 50, 3),
    ("qubit q; array[int[8], 3] a; array[int[8], 3] b3 = {1, 2, 3}; a[0:1] = b3;", 50, 3),
    # an array is sliced, never indexed by a set, in a loop as in a store
    ("qubit q; array[int[8], 3] a = {4, 5, 6}; for int v in a[{2, 0}] { rz(v) q; }", 21, 3),
    # a block comment or a string that never closes is refused where it opens, instead of taking the rest
    ("qubit[2] q; h q[0]; /* never closed\ncx q[0], q[1];", 6, 3),
    ("qubit q; /* a /* nested */ x q;\ny q;", 6, 3),
    ('qubit q; print("a); x q;\n);', 13, 3),
    ('qubit q;\ninclude "stdgates.inc\nx q;', 13, 4),
]


@pytest.mark.parametrize("program, code, line", ERRORS)
def test_error_reports(program, code, line, capsys):
    text = program if program.startswith("OPENQASM") else HEADER + program
    with pytest.raises(RuntimeError, match="Error importing OpenQASM 3 source file."):
        hfl.OpenQASM().loads(text)
    out = capsys.readouterr().out
    assert f"Error E{code}: " in out
    assert f"Found in line: {line} " in out


KEYWORD_AS_NAME = ("Identifier or a left square bracket expected. The error could also be due to using a reserved "
                   "keyword as a variable, constant, or register name.")
NOT_AN_IDENTIFIER = ("An identifier is expected. This error could also be because you are using a reserved keyword as "
                     "a variable or a register name, or the variable is not in the current scope.")
UNSUPPORTED_FORMS = [
    # (program, error code, message): forms the interpreter refuses on purpose, with the
    # report docs/openqasm3-reports.md quotes for each
    ("qubit q; int x = 1;", 40, KEYWORD_AS_NAME),
    ("qubit q; float h = 0.5;", 40, KEYWORD_AS_NAME),
    ("qubit r;", 40, KEYWORD_AS_NAME),
    ("qubit q; bit s;", 40, KEYWORD_AS_NAME),
    ("qubit q; def f(int s) { } f(1);", 1, NOT_AN_IDENTIFIER),
    # after a size or a width, and after the other type words, the name is E1
    ("qubit q; bit[2] cx;", 1, NOT_AN_IDENTIFIER),
    ("qubit[2] r;", 1, NOT_AN_IDENTIFIER),
    ("qubit q; int[8] s;", 1, NOT_AN_IDENTIFIER),
    ("qubit q; bool t;", 1, NOT_AN_IDENTIFIER),
    ("qubit q; complex rx;", 1, NOT_AN_IDENTIFIER),
    ("qubit q; array[int, 2] id;", 1, NOT_AN_IDENTIFIER),
    ("qubit q; let s = q;", 1, NOT_AN_IDENTIFIER),
    ("qubit q; for int s in [0:1] { }", 22, "Invalid instruction passed."),
    ("qubit[2] q; reset q[0], q[1];", 9, "Semicolon expected."),
    ("qubit[3] q; ctrl @ swap q[0], q[1], q[2];", 94, "The number of qubits does not match the control modifier sequence."),
    ("qubit[2] q; ctrl @ tdg q[0], q[1];", 96, "The control modifier for this gate is currently unsupported."),
    ("gate g a { h a; } qubit[2] q; negctrl @ g q[0], q[1];", 96,
     "The control modifier for this gate is currently unsupported."),
    ("qubit[3] q; ctrl(2) @ z q[0], q[1], q[2];", 96, "The control modifier for this gate is currently unsupported."),
    ("qubit[6] q; ctrl(5) @ x q[0], q[1], q[2], q[3], q[4], q[5];", 91,
     "Only up to 4 ctrl and negctrl modifiers are supported."),
    ("qubit[2] q; inv @ ctrl @ s q[0], q[1];", 90, "The gate modifier sequence is invalid."),
    ("qubit[2] q; ctrl @ inv @ s q[0], q[1];", 90, "The gate modifier sequence is invalid."),
    ("qubit q; pow(2) @ inv @ s q;", 93, "pow gate modifier must be unique."),
    ("qubit q; pow(0.5) @ x q;", 12, "Non-negative integer expected."),
    ("qubit q; pow(-1) @ s q;", 12, "Non-negative integer expected."),
    ("qubit q; gate g a { inv @ s a; }", 22, "Invalid instruction passed."),
    ("qubit[2] q; gate g a, b { ctrl @ x a, b; }", 22, "Invalid instruction passed."),
    ("qubit q; rx(.5) q;", 19, "Error in arithmetic expression."),
    ("qubit q; float f = .5;", 32, "The provided file does not comply with the OpenQASM 3.0 standard."),
    ("qubit q; float f; f = .5;", 32, "The provided file does not comply with the OpenQASM 3.0 standard."),
    ("qubit q; print(.5);", 32, "The provided file does not comply with the OpenQASM 3.0 standard."),
    ("qubit[2] q; gate g(a) x, y { cx x, y; }", 40, KEYWORD_AS_NAME),
    ("qubit[2] q; gate g x, y { cx x, y; }", 40, KEYWORD_AS_NAME),
    ("qubit q; gate g(rx) a { rx(rx) a; }", 40, KEYWORD_AS_NAME),
    ("qubit q; array[int[8], 2] a = {1, 2}; print(a[1] + 1);", 7, "Right parenthesis expected."),
    ("qubit q; bit[2] c; print(c + 1);", 7, "Right parenthesis expected."),
    ("qubit q; def f() -> int { return 1; } print(f());", 18, "Undefined or invalid parameter."),
    ("qubit q; output int i;", 99, "Output operation is not supported for this data type."),
    ("qubit q; output float f;", 99, "Output operation is not supported for this data type."),
    ("qubit q; int i = durationof({x q;});", 18, "Undefined or invalid parameter."),
    ("qubit q; defcal x $0 { }", 103, "OpenPulse Grammar is not supported."),
    ('defcalgrammar "openpulse"; qubit q;', 103, "OpenPulse Grammar is not supported."),
    ("qubit q; cal { }", 103, "OpenPulse Grammar is not supported."),
    ("qubit q; def f(qubit a) { x a; } f q;", 4, "Left parenthesis expected."),
]


@pytest.mark.parametrize("program, code, message", UNSUPPORTED_FORMS, ids=range(len(UNSUPPORTED_FORMS)))
def test_unsupported_forms_are_refused_with_their_reports(program, code, message, capsys):
    with pytest.raises(RuntimeError, match="Error importing OpenQASM 3 source file."):
        load(program)
    assert capsys.readouterr().out.startswith(f"Error E{code}: {message} Found in line: 3 ")


@pytest.mark.parametrize("line, word", [
    ("qubit[2] q; gate g(a, rx) b { rx(rx) b; }", "rx)"),
    ("qubit[2] q; gate g(a) b, t { rx(a) t; }", "t {"),
    ("qubit x;", "x;"),
    ("int rx = 1;", "rx"),
    ("qubit q; foo q;", "foo"),
])
def test_reports_put_the_caret_under_the_first_character_of_the_word_at_fault(line, word, capsys):
    with pytest.raises(RuntimeError):
        load(line)
    report = capsys.readouterr().out.splitlines()
    caret = report[report.index(line) + 1]
    assert caret == " " * line.index(word) + "^"


@pytest.mark.parametrize("body, report", [
    ("qubit[2] q;\nh q[0]; /* never closed\ncx q[0], q[1];\n",
     "Error E6: Unexpected end of file. Found in line: 4 at character position: 9 in the code.\n\n"
     "h q[0]; /* never closed\n        ^\n"),
    ("qubit q;\nrx(1 +/*\n*/ 2) q; /* open\n",
     "Error E6: Unexpected end of file. Found in line: 5 at character position: 10 in the code.\n\n"
     "*/ 2) q; /* open\n         ^\n"),
    ('qubit q;\n  print("x = ;\nx q;\n',
     "Error E13: Quotation mark expected. Found in line: 4 at character position: 9 in the code.\n\n"
     '  print("x = ;\n        ^\n'),
])
def test_unclosed_comments_and_strings_are_reported_at_their_opening(body, report, capsys):
    with pytest.raises(RuntimeError, match="Error importing OpenQASM 3 source file."):
        load(body)
    assert capsys.readouterr().out == report


def test_comments_and_strings_end_with_their_include_file(tmp_path, capsys):
    # A last line comment without its line end must not take the rest of the including line.
    (tmp_path / "tail.inc").write_text("gate flip a { x a; }\n// last line, no line end")
    c = load('include "tail.inc"; qubit[2] q; flip q[0]; h q[1];', include_path=str(tmp_path))
    assert instructions(c) == ["x q[0];", "h q[1];"]
    # A block comment opened in an include is not closed by the including file.
    (tmp_path / "open.inc").write_text("gate flip a { x a; }\n/* closed only by the includer\n")
    with pytest.raises(RuntimeError):
        load('include "open.inc";\n*/\nqubit q; flip q;', include_path=str(tmp_path))
    assert capsys.readouterr().out.startswith(
        "Error E6: Unexpected end of file. Found in line: 2 at character position: 1 in the file "
        f"{tmp_path / 'open.inc'}\n\n/* closed only by the includer\n^\n")


# ----------------------------------------------------------- gate definitions

GATE_DEFINITION_FAULTS = [
    # (program, error code). Each loaded before, most with a wrong circuit, or
    # was refused with another code only when the gate was called.
    # A gate exists for its callers from the end of its definition on; a call
    # further up expanded an empty body and vanished.
    ("qubit q; g q; gate g a { x a; }", 24),
    ("qubit q; inv @ g q; gate g a { s a; }", 24),
    ("qubit q; pow(0) @ g q; gate g a { s a; }", 24),
    ("qubit q; gate outer a { later a; } outer q; gate later a { x a; }", 24),
    ("qubit q; def f(qubit a) { g a; } f(q); gate g a { x a; }", 24),
    # a repeated parameter name bound only one of its values (bad(0.5, 1.5) was rx(0.5))
    ("qubit q; gate bad(t0, t0) a { rx(t0) a; } bad(0.5, 1.5) q;", 2),
    ("qubit q; gate bad(t0, t1, t0) a { rx(t1) a; }", 2),
    # a body holds gate calls and barriers: reset ran, the others failed only when called
    ("qubit q; gate g a { reset a; } g q;", 22),
    ("qubit q; gate g a { reset a; }", 22),
    ("qubit q; bit c; gate g a { measure a -> c; }", 22),
    ("qubit q; gate g a { if (1) x a; }", 22),
    ("qubit q; gate g a { measure a; }", 22),
    # gphase in a body takes one angle and no qubit, as at program level
    ("qubit q; gate g a { gphase(0.5) a; }", 73),
    ("qubit q; gate g a { gphase(0.5, 1); x a; }", 88),
    ("qubit q; gate g a { ctrl @ gphase(0.5) a; }", 22),
    # parameter lists are checked where the body stands, called or not
    ("qubit q; gate g(th) a { rx(th +* th) a; }", 19),
    ("qubit q; gate g(th) a { u(th, ,) a; }", 19),
    ("qubit q; gate g(th) a { u(th, th,) a; }", 88),  # a comma may end the list: two values
    ("qubit q; gate g(th) a { rx(1e999) a; }", 21),
    # a bare e is a name, no number: unknown at the call as at program level,
    # as any other name is
    ("qubit q; gate g(th) a { rx(th * e) a; } g(1) q;", 18),
    ("qubit q; rx(e) q;", 18),
    ("qubit q; gate g(th) a { u(th th th) a; } g(1) q;", 7),  # was u(1, 1, 1)
    ("qubit q; gate g(th) a { rx(th a; } g(1) q; x q;", 7),   # took the rest of the program
    ("qubit q; gate g a { rx a; }", 88),
    ("qubit q; gate g a { h(0.5) a; }", 88),
    ("qubit q; gate turn(th) a { rx(th) a; } gate g a { turn a; }", 25),
    # operands: at least one, comma-separated, as many as the callee takes
    ("qubit q; gate g a { h; } g q;", 74),                  # applied nothing
    ("qubit q; gate g a { h a,, ; }", 1),
    ("qubit[2] q; gate g a, b { cx a b; }", 76),
    ("qubit q; gate g a { h a }", 76),
    ("qubit[2] q; gate g a { cx a; }", 73),
    ("qubit[2] q; gate g a { pair a; } gate pair a, b { cx a, b; }", 73),
]


@pytest.mark.parametrize("program, code", GATE_DEFINITION_FAULTS, ids=range(len(GATE_DEFINITION_FAULTS)))
def test_faulty_gate_definitions_and_calls_are_refused(program, code, capsys):
    with pytest.raises(RuntimeError, match="Error importing OpenQASM 3 source file."):
        load(program)
    assert f"Error E{code}: " in capsys.readouterr().out


@pytest.mark.parametrize("program, expected", [
    # a body may name a gate defined further down when it is called after it
    ("qubit[2] q; gate outer a, b { later b, a; } gate later a, b { cx a, b; } outer q[0], q[1];",
     ["cx q[1], q[0];"]),
    # a text that fails only for some values waits for the call's values
    ("qubit q; gate g(th) a { rx(int(1 / (th - 0.5))) a; } g(0.25) q;", ["rx(-4) q[0];"]),
    # as does a name the definition cannot know yet
    ("qubit q; gate g(th) a { rx(th + c) a; } const float c = 0.5; g(2) q;", ["rx(2.5) q[0];"]),
    ("qubit q; gate g(th) a { rx(th * e) a; } const float e = 2; g(1) q;", ["rx(2) q[0];"]),
    # built-in words with no parameters or any number of operands, and absolute qubits
    ("qubit[3] q; gate g a, b { CX a, b; U(0.1, 0.2, 0.3) b; nop a; barrier a, b; h a, b; cx a, $2; } g q[0], q[1];",
     ["cx q[0], q[1];", "u(0.1, 0.2, 0.3) q[1];", "barrier q[0];", "barrier q[1];", "h q[0];", "h q[1];",
      "cx q[0], q[2];"]),
])
def test_gate_definitions_checked_where_they_stand_still_load(program, expected):
    assert instructions(load(program)) == expected


def test_a_gate_definition_reads_no_measured_bit():
    # Reading a measured bit needs a run of the program; a definition that is
    # never called must not ask for one (a call does, and is refused here).
    program = "qubit q; bit c = measure q; gate g(th) a { rx(th + c) a; } x q;"
    assert instructions(load(program)) == ["measure q[0] -> c[0];", "x q[0];"]


def test_warnings_for_programs_without_qubits(capsys):
    c = hfl.OpenQASM().loads("OPENQASM 3; int k = 1;")
    out = capsys.readouterr().out
    assert "Warning W29" in out and "Warning W30" in out
    assert c.num_qubits > 0


def test_warnings_name_a_file_only_when_there_is_one(tmp_path, capsys):
    program = "OPENQASM 3;\nqubit q;\ndelay[10ns] q;\n"
    hfl.OpenQASM().loads(program)
    assert capsys.readouterr().out == "Warning W85: Delay instruction is not supported. Found in line: 3.\n"
    path = tmp_path / "wait.qasm"
    path.write_text(program)
    hfl.OpenQASM().load(str(path))
    assert capsys.readouterr().out == (
        f"Warning W85: Delay instruction is not supported. Found in line: 3 in the file: {path}.\n")


def test_strict_load_warns_without_stdgates(capsys):
    hfl.OpenQASM().loads("OPENQASM 3; qubit q; x q;", strict=True)
    assert "Warning W17" in capsys.readouterr().out


def test_includes_from_include_path_and_file_directory(tmp_path):
    lib = tmp_path / "lib"
    lib.mkdir()
    (lib / "mine.inc").write_text("gate flip a { x a; }\n")
    (tmp_path / "prog.qasm").write_text(HEADER + 'include "mine.inc";\nqubit q;\nflip q;\n')
    c = hfl.OpenQASM().load(str(tmp_path / "prog.qasm"), include_path=str(lib))
    assert instructions(c) == ["x q[0];"]
    (lib / "prog2.qasm").write_text(HEADER + 'include "mine.inc";\nqubit q;\nflip q;\n')
    c = hfl.OpenQASM().load(str(lib / "prog2.qasm"))
    assert instructions(c) == ["x q[0];"]
    assert c.name == "prog2.qasm"


def test_include_escaping_its_directories_is_refused(tmp_path, capsys):
    (tmp_path / "secret.inc").write_text("gate flip a { x a; }\n")
    sub = tmp_path / "sub"
    sub.mkdir()
    (sub / "prog.qasm").write_text(HEADER + 'include "../secret.inc";\nqubit q;\n')
    with pytest.raises(RuntimeError):
        hfl.OpenQASM().load(str(sub / "prog.qasm"))
    assert "Error E89: The given file can't be opened." in capsys.readouterr().out


def test_control_characters_in_a_report_are_filtered(capsys):
    with pytest.raises(RuntimeError):
        hfl.OpenQASM().loads(HEADER + "qubit q; h q \xe9\x01;")
    out = capsys.readouterr().out
    assert "\x01" not in out


# A bit register laid out in the circuit holds its bits for the whole load:
# the declaration that passes the bound on classical values is the one
# reported, the caret under its name (the report stood on a line past the
# end of the program).
@pytest.mark.parametrize("declaration", ["bit[1048576] b{k};", "creg b{k}[1048576];", "output bit[1048576] b{k};"])
def test_the_register_that_passes_the_bound_on_classical_values_is_reported(capsys, declaration):
    program = HEADER + "qubit q;\n" + "".join(declaration.format(k=k) + "\n" for k in range(61)) + "x q;\n"
    with pytest.raises(RuntimeError):
        hfl.OpenQASM().loads(program)
    report, _, line, caret = capsys.readouterr().out.split("\n")[:4]
    match = re.match(r"Error E3: The program exceeds 1073741824 bytes of classical values\. Found in line: (\d+) ", report)
    assert match
    # The declarations stand on lines 4 to 64; some 40 of them fit the bound.
    k = int(match.group(1)) - 4
    assert 30 <= k < 61
    assert line == declaration.format(k=k)
    assert caret == " " * line.index(f"b{k}") + "^"


# The numbers the bounds name are what a program may write, in both
# dialects: 1000 blocks or bodies nested in each other, 256 levels of
# parentheses, signs, powers or calls in an expression; one more is refused
# with the report that names the bound (OpenQASM 3 refused the 1000th scope
# and the 256th level, where OpenQASM 2.0 took 256).
SCOPES = "The program exceeds 1000 nested scopes."
LEVELS = "The expression exceeds 256 levels of nesting."
AT_THE_BOUND = {
    "blocks": ("OpenQASM", lambda n: "{ " * n + "x q;" + " }" * n, 1000, SCOPES),
    "if bodies": ("OpenQASM", lambda n: "bool b = true; " + "if (b) { " * n + "x q;" + " }" * n, 1000, SCOPES),
    "if statements": ("OpenQASM", lambda n: "bool b = true; " + "if (b) " * n + "x q;", 1000, SCOPES),
    "for bodies": ("OpenQASM", lambda n: "for int i in [0:0] { " * n + "x q;" + " }" * n, 1000, SCOPES),
    "while bodies": ("OpenQASM", lambda n: "bool b = true; " + "while (b) { " * n + "b = false;" + " }" * n, 1000,
                     SCOPES),
    "switch cases": ("OpenQASM", lambda n: "switch (0) { case 0 { " * n + "x q;" + " } }" * n, 1000, SCOPES),
    "box bodies": ("OpenQASM", lambda n: "box { " * n + "x q;" + " }" * n, 1000, SCOPES),
    "subroutine body": ("OpenQASM", lambda n: "def f() { " + "{ " * (n - 1) + "x q;" + " }" * (n - 1) + " } f();",
                        1000, SCOPES),
    "parentheses": ("OpenQASM", lambda n: "float v = " + "(" * n + "1" + ")" * n + ";", 256, LEVELS),
    "signs": ("OpenQASM", lambda n: "float v = " + "- " * n + "1;", 256, LEVELS),
    "powers": ("OpenQASM", lambda n: "float v = 1" + " ** 1" * n + ";", 256, LEVELS),
    "calls": ("OpenQASM", lambda n: "float v = " + "sin(" * n + "1" + ")" * n + ";", 256, LEVELS),
    "gate parameter": ("OpenQASM", lambda n: "rx(" + "(" * n + "1" + ")" * n + ") q;", 256, LEVELS),
    "OpenQASM 2.0 parentheses": ("qasm2", lambda n: "rx(" + "(" * n + "1" + ")" * n + ") q[0];", 256, LEVELS),
    "OpenQASM 2.0 signs": ("qasm2", lambda n: "rx(" + "-" * n + "1) q[0];", 256, LEVELS),
    "OpenQASM 2.0 functions": ("qasm2", lambda n: "rx(" + "sin(" * n + "1" + ")" * n + ") q[0];", 256, LEVELS),
}


@pytest.mark.parametrize("form", AT_THE_BOUND)
def test_the_bounds_on_nesting_take_the_number_they_name_and_refuse_the_next(form, capsys):
    loader, make, bound, report = AT_THE_BOUND[form]
    header = HEADER + "qubit q;\n" if loader == "OpenQASM" else 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[1];\n'
    getattr(hfl, loader)().loads(header + make(bound))
    with pytest.raises(RuntimeError):
        getattr(hfl, loader)().loads(header + make(bound + 1))
    assert capsys.readouterr().out.split("\n")[0].split(": ", 1)[1].startswith(report)


# The bounds on nesting hold within each subroutine call: the body of a call
# nests its expressions and blocks as its text does, from none, whatever the
# call was made from, and how deep calls go is the bound on nested calls (200).
# A recursion of 200 calls loads whatever its expressions and blocks add up
# to; the stack a load runs on stands behind all of them, with a report of
# its own where frames each nest deeply.
STACK = "The program nests too deeply for the stack of the thread that loads it."
CALLS = "The program exceeds 200 nested subroutine calls."
BLOCKS = "{{ " * 5 + "v = f(n - 1) + 1;" + " }}" * 5
IN_EACH_CALL = {
    "a sum": ("def f(int n) -> int {{ if (n == 0) {{ return 0; }} return (f(n - 1) + 1); }}\nint res = f({n});", 199,
              "199", CALLS),
    "signs": ("def f(int n) -> int {{ if (n == 0) {{ return 0; }} return -(-f(n - 1)); }}\nint res = f({n});", 199,
              "0", CALLS),
    "blocks": ("def f(int n) -> int {{ int v = 0; if (n == 0) {{ return 0; }} " + BLOCKS + " return v; }}\n"
               "int res = f({n});", 199, "199", CALLS),
    "a body's levels": ("def g() -> int {{ return " + "(" * 256 + "{n}" + ")" * 256 + "; }}\n"
                        "int res = " + "(" * 250 + "g()" + ")" * 250 + ";", 1, "1", LEVELS),
    "a body's blocks": ("def g() -> int {{ " + "{{ " * 999 + "return {n};" + " }}" * 999 + " }}\n"
                        + "int res = 0;\n" + "{{ " * 10 + "res = g();" + " }}" * 10, 1, "1", SCOPES),
    "deep in every frame": ("def f(int n) -> int {{ if (n == 0) {{ return 0; }} return "
                            + "(" * 250 + "f(n - 1)" + ")" * 250 + "; }}\nint res = f({n});", 3, "0", STACK),
}


@pytest.mark.parametrize("form", IN_EACH_CALL)
def test_the_bounds_on_nesting_hold_within_each_subroutine_call(form, capsys):
    text, n, printed, report = IN_EACH_CALL[form]
    program = HEADER + "qubit q;\n" + text + "\nprint(res);\n"
    hfl.OpenQASM().loads(program.format(n=n))
    assert capsys.readouterr().out == printed + "\n"
    # One call more, one level or block more in the body, or frames that
    # each nest deeply: refused with the report of the bound or the stack.
    beyond = {"a body's levels": program.replace("(" * 256, "(" * 257).replace(")" * 256, ")" * 257),
              "a body's blocks": program.replace("{{ " * 999, "{{ " * 1000).replace(" }}" * 999, " }}" * 1000),
              "deep in every frame": program.replace("{n}", "199")}.get(form, program)
    with pytest.raises(RuntimeError):
        hfl.OpenQASM().loads(beyond.format(n=n + 1))
    assert capsys.readouterr().out.split("\n")[0].split(": ", 1)[1].startswith(report)


# A gate body's parameters are read from text of their own, where no
# subroutine body can be run: such a call is refused with a report that says
# so (it said "Unexpected end of file."), where the definition stands, as
# the other faults of a body are (it was refused at the gate's call only).
def test_a_subroutine_call_in_a_gate_bodys_parameters_is_refused_by_name(capsys):
    with pytest.raises(RuntimeError):
        load("qubit q;\ndef f(int a) -> float { return a; }\ngate g(th) qb { rx(f(1) * th) qb; }\ng(1) q;\n")
    assert capsys.readouterr().out.startswith(
        "Error E48: A subroutine call in the parameters of a gate body is not supported. Found in line: 5 ")


# A chain of prefix operators, parentheses or calls past the 256 levels an
# expression may nest is reported at the operator that goes past them, in
# every context an expression stands in, from a text and from a file alike.
@pytest.mark.parametrize("operator", ["~", "!", "- ", "(", "sin("])
@pytest.mark.parametrize("statement", ["int v = {};", "bool v = {} == 1;", "bit[4] v = {};", "if ({} == 1) x q;",
                                       "rx({}) q;", "x q[{}];", "for int i in [0:{}] {{ }}", "print({});",
                                       "uint v = uint[8]({});"])
def test_an_expression_nested_too_deeply_is_reported_where_it_passes_the_bound(tmp_path, capsys, operator,
                                                                                statement):
    closing = ")" * 300 if operator.endswith("(") else ""
    line = statement.format(operator * 300 + "1" + closing)
    path = tmp_path / "deep.qasm"
    path.write_text(HEADER + "qubit q;\n" + line + "\n")
    # The condition of an `if` and a cast are levels of their own; the
    # expression's own operand is none.
    outside = 1 if "if (" in statement or "](" in statement else 0
    first = len(statement.split("{}")[0]) + (257 - outside) * len(operator) + 1
    for load in (lambda: hfl.OpenQASM().loads(path.read_text()), lambda: hfl.OpenQASM().load(str(path))):
        with pytest.raises(RuntimeError):
            load()
        report = capsys.readouterr().out.split("\n")[0]
        assert report.startswith("Error E19: The expression exceeds 256 levels of nesting. Found in line: 4 "), report
        position = int(re.search(r"character position: (\d+)", report).group(1))
        assert first <= position < first + len(operator), (position, first)


def test_quiet_keyword():
    with pytest.raises(RuntimeError, match='Invalid input for "quiet"'):
        hfl.OpenQASM().load("x.qasm", quiet="yes")


@pytest.mark.parametrize("build", [
    lambda qc: (qc.h(0), qc.cx(0, 1), qc.rz(0.25, 1), qc.measure(0, 0)),
    lambda qc: (qc.u(0.1, 0.2, 0.3, 0), qc.cu3(0.4, 0.5, 0.6, 0, 1), qc.swap(0, 1), qc.iswap(1, 0)),
    lambda qc: (qc.sx(0), qc.sxdg(1), qc.rxx(0.3, 0, 1), qc.rzz(0.7, 1, 0), qc.cp(0.2, 0, 1), qc.reset(1)),
    lambda qc: (qc.ecr(0, 1), qc.dcx(1, 0), qc.cs(0, 1), qc.csdg(1, 0), qc.csx(0, 1), qc.r(0.3, 0.4, 0)),
])
def test_written_qasm3_loads_back_to_the_same_text(build):
    qc = hfl.QuantumCircuit(2, 2)
    build(qc)
    text = qc.qasm3()
    again = hfl.OpenQASM().loads(text)
    assert instructions(again) == instructions(qc)


def test_static_loaders_choose_the_dialect_by_the_header(tmp_path, capsys):
    c = hfl.QuantumCircuit.from_qasm_str(HEADER + "qubit[2] q; h q;", global_phase=0.25)
    assert instructions(c) == ["h q[0];", "h q[1];"] and c.global_phase == 0.25
    assert "Error" not in capsys.readouterr().out  # no OpenQASM 2.0 attempt
    path = tmp_path / "prog.qasm"
    path.write_text("// a program\n" + HEADER + "qubit q; x q;")
    assert instructions(hfl.QuantumCircuit.from_qasm_file(str(path))) == ["x q[0];"]
    # Without a header: OpenQASM 2.0 first, then OpenQASM 3.
    c = hfl.QuantumCircuit.from_qasm_str('include "stdgates.inc";\nqubit q; for int k in [0:1] { x q; }')
    assert instructions(c) == ["x q[0];", "x q[0];"]
    with pytest.raises(RuntimeError, match="Error loading OpenQASM file: "):
        hfl.QuantumCircuit.from_qasm_str(HEADER + "qubit q; h q")


SUBROUTINE_PROGRAMS = [
    ("def add(int[32] a, int[32] b) -> int[32] { return a + b; } rz(add(2, 3)) q;", ["rz(5) q[0];"]),
    ("def fact(int n) -> int { if (n <= 1) { return 1; } return n * fact(n - 1); } rz(fact(5)) q;",
     ["rz(120) q[0];"]),
    ("def flip(qubit[2] reg) { x reg[0]; cx reg[0], reg[1]; } qubit[3] w; flip(w[1:2]);",
     ["x w[1];", "cx w[1], w[2];"]),
    ("def fill(mutable array[int[32], 3] arr) { arr[1] = 7; } array[int[32], 3] v = {1, 2, 3}; fill(v); "
     "rz(v[1]) q;", ["rz(7) q[0];"]),
    ("def peek(readonly array[int[32], 3] arr) -> int { return arr[2]; } array[int[32], 3] v = {1, 2, 3}; "
     "rz(peek(v)) q;", ["rz(3) q[0];"]),
    ("def twice(angle[64] a) -> angle[64] { return a * 2; } rz(twice(pi / 4)) q;", ["rz(pi/2) q[0];"]),
    ("def noop() { } noop(); x q;", ["x q[0];"]),
    ("let pair = q ++ q2[1]; h pair;", ["h q[0];", "h q2[1];"]),
    ("bit[2] c = \"10\"; let cb = c[1] ++ c[0]; rz(cb) q; cb[1] = 1; rz(c) q;", ["rz(1) q[0];", "rz(3) q[0];"]),
]


@pytest.mark.parametrize("program, expected", SUBROUTINE_PROGRAMS)
def test_subroutines_and_aliases(program, expected):
    c = load("qubit q; qubit[2] q2; " + program)
    assert instructions(c) == expected


@pytest.mark.parametrize("program, code", [
    ("def f(int a) { } f(1, 2);", 88),
    ("def f(int a, int b) { } f(1);", 70),
    ("def f(int a) -> int { } rz(f(1)) q;", 72),
    ("return;", 71),
    ("def f(int n) -> int { return f(n + 1); } rz(f(0)) q;", 3),
    ("print(nothing);", 18),
])
def test_subroutine_errors(program, code, capsys):
    with pytest.raises(RuntimeError):
        load("qubit q; " + program)
    assert f"Error E{code}: " in capsys.readouterr().out


def test_multi_dimensional_slices_keep_their_shape(capsys):
    load("qubit q; array[int[8], 2, 2] m = {{1, 2}, {3, 4}}; "
         "array[int[8], 4, 2] n = m ++ m[0:1, 0:1]; print(n); "
         "array[int[8], 3, 2] r3 = m ++ m[1:1, 0:1]; print(r3); "
         "array[int[8], 2] row = m[1, 0:1]; print(row);")
    assert capsys.readouterr().out.splitlines() == ["{1 ,2 ,3 ,4 ,1 ,2 ,3 ,4}", "{1 ,2 ,3 ,4 ,3 ,4}", "{3 ,4}"]


def test_arrays_take_array_expressions(capsys):
    load("qubit q; array[int[8], 3] a; array[int[8], 3] b3 = {1, 2, 3}; a = b3; print(a); "
         "a[0:1] = b3[1:2]; print(a); array[int[8], 3] c3 = b3; print(c3); "
         "array[float[64], 2] f = {0.5, 1.5}; array[float[64], 2] g; g = f; print(g);")
    assert capsys.readouterr().out.splitlines() == [
        "{1 ,2 ,3}", "{2 ,3 ,3}", "{1 ,2 ,3}", "{5.00000000000000000e-01 ,1.50000000000000000e+00}"]


def test_print_writes_strings_and_values(capsys):
    load('qubit q; int k = 5; bit[3] c = "101"; array[int[8], 2] v = {3, 4}; '
         'print("k=", k, " c=", c, " v=", v, " sum=", k + 1, "\\tend");')
    assert capsys.readouterr().out == "k=5 c={101} v={3 ,4} sum=6\tend\n"


PRINT_FORMATS = [
    # (declarations, print items, printed text)
    ("int k = -5; uint w = 18446744073709551615;", 'k, " ", w', "-5 18446744073709551615"),
    ("int[8] k = 300;", "k", "44"),
    ("float[64] f = 0.5;", 'f, " ", -2.5', "5.00000000000000000e-01 -2.50000000000000000e+00"),
    # a float[32] shows its single-precision value
    ("float[32] f = 0.1;", "f", "1.00000001490116119e-01"),
    ("complex[float[64]] zz = 1.5 - 2im;", "zz", "(1.50000000000000000e+00,-2.00000000000000000e+00)"),
    ("complex[float[32]] zz = 0.1im;", "zz", "(0.00000000000000000e+00,1.00000001490116119e-01)"),
    ("bool yes = true; bool no = 2 < 1;", "yes, no", "TrueFalse"),
    # angles in radians in [0, 2 pi), 17 digits, the notation unchanged
    ("angle[64] a = pi / 2; angle[8] z0 = -pi / 2;", 'a, " ", z0', "1.5707963267948966 4.7123889803846897"),
    ("angle[8] a = 2 * pi;", "a", "0"),
    # bits: highest element first, braces around more than one
    ('bit b = 1; bit[3] c = "001";', 'b, " ", c, " ", c[0], " ", c[1:2]', "1 {001} 1 {00}"),
    ("array[int[8], 3] a = {1, 2, 3};", 'a, " ", a[1], " ", a[0:1]', "{1 ,2 ,3} 2 {1 ,2}"),
    ("array[bool, 2] a = {true, false};", "a", "{True ,False}"),
    # numbers take the statement's current format: 6 digits until a float switches it
    ("float f = 1;", '0.5, " ", 1 / 3, " ", f, " ", 0.5', "0.5 0.333333 1.00000000000000000e+00 5.00000000000000000e-01"),
    ("int k = 5;", 'k * 2, " ", k', "10 5"),
    # an expression is real arithmetic, whatever its operands' types
    ("int i = 9; int j = 2;", 'i / j, " ", i / j == 4, " ", 1.0 / 3, " ", 123456789 + 1', "4.5 0 0.333333 1.23457e+08"),
    # an expression of bits prints as bits, also when it opens with an operator
    ('bit[2] c = "01"; int k = 5;', '~c, " ", (~c), " ", ~c & "11", " ", ~k', "10 10 10 -6"),
    ('bit[2] c = "01";', '~c[0], " ", ~(c), " ", ((~c)), " ", ~(~c)', "0 10 10 01"),
    # any other operator, after a bracket or not, reads the bits as a number
    ('bit[2] c = "01";', '(c == 1), " ", (c) == 1, " ", -c, " ", -(c), " ", -c[0], " ", ~c + 1', "1 1 -1 -1 -1 -1"),
]


@pytest.mark.parametrize("declarations, items, expected", PRINT_FORMATS)
def test_print_formats_each_type(declarations, items, expected, capsys):
    load("qubit q; " + declarations + " print(" + items + ");")
    assert capsys.readouterr().out == expected + "\n"


def write(tmp_path, name, text):
    path = tmp_path / name
    path.write_text(text)
    return str(path)


def test_run_file_interprets_each_shot(tmp_path):
    # Teleport-like feed-forward: the second qubit copies the first's outcome.
    path = write(tmp_path, "ff.qasm", HEADER + "qubit[2] q; bit[2] c; h q[0]; c[0] = measure q[0]; "
                 "if (c[0] == 1) { x q[1]; } c[1] = measure q[1];")
    backend = hfl.HalcyonForgeProvider().get_backend()
    for shots in (40, 1000):  # sequential, then on shot threads
        job = backend.run(path, shots=shots)
        assert job.status() == hfl.JobStatus.DONE
        counts = job.result().get_counts()
        assert set(counts) <= {"00", "11"} and sum(counts.values()) == shots
        # Binomial(shots, 1/2): far beyond 6 sigma never happens.
        assert abs(counts.get("11", 0) - shots / 2) < 6 * (shots / 4) ** 0.5 + 1


def test_run_file_repeat_until_success(tmp_path):
    path = write(tmp_path, "rus.qasm", HEADER + "qubit q; bit c; h q; c = measure q; "
                 "while (c == 0) { reset q; h q; c = measure q; }")
    counts = hfl.HalcyonForgeProvider().get_backend().run(path, shots=300).result().get_counts()
    assert counts == {"1": 300}


def test_run_file_output_bits(tmp_path):
    path = write(tmp_path, "out.qasm", HEADER + "qubit[2] q; output bit[2] res; bit[3] other; x q[0]; "
                 "res = measure q; if (res[0] == 1) { other[2] = 1; }")
    counts = hfl.HalcyonForgeProvider().get_backend().run(path, shots=20).result().get_counts()
    assert counts == {"01": 20}


def test_run_file_without_mid_program_reads_runs_the_circuit(tmp_path):
    path = write(tmp_path, "bell.qasm", HEADER + "qubit[2] q; bit[2] c; h q[0]; cx q[0], q[1]; c = measure q;")
    counts = hfl.HalcyonForgeProvider().get_backend().run(path, shots=200).result().get_counts()
    assert set(counts) <= {"00", "11"} and sum(counts.values()) == 200


@pytest.mark.parametrize("body, expected", [
    # output variables only: res is measured (1), c is not reported
    ("qubit[2] q; output bit[1] res; bit[2] c; x q[1]; c = measure q; res = measure q[1];", "1"),
    # no output variable: every bit variable, the unmeasured f keeping the 1 the program gave it
    ("qubit[2] q; bit[2] c; bit f; f = 1; x q[0]; c = measure q;", "101"),
])
def test_run_file_as_a_circuit_counts_the_program_output(tmp_path, body, expected):
    path = write(tmp_path, "plain.qasm", HEADER + body)
    for shots in (1, 300):
        counts = hfl.HalcyonForgeProvider().get_backend().run(path, shots=shots).result().get_counts()
        assert counts == {expected: shots}


LOADED_PROGRAM_OUTPUTS = [
    # (program, counts of 300 shots): only output variables count when there are any
    ("qubit[2] q; output bit[1] res; bit[2] c; x q[1]; c = measure q; res = measure q[1];", {"1": 300}),
    # none: every bit variable, element 0 of the first the last character; f keeps the 1 the program gave it
    ("qubit[2] q; bit[2] c; bit f; f = 1; x q[0]; c = measure q;", {"101": 300}),
    # an output variable nothing measures reports the value the program left in it
    ("qubit q; output bit[2] res; bit c; res[1] = 1; x q; c = measure q;", {"10": 300}),
    # a store into a bit that is measured later, and one into a bit nothing measures
    ("qubit[2] q; bit[2] b; b[1] = 1; x q[0]; b[0] = measure q[0];", {"11": 300}),
    ('qubit q; bit[4] b; b = "1010";', {"1010": 300}),
    ("qubit[2] q; output bit[4] o; bit[2] c; o[0] = 1; x q[1]; c = measure q;", {"0001": 300}),
]

# Every road a program takes to a circuit, or to its counts.
LOAD_ROADS = {
    "OpenQASM.loads": lambda text, path: hfl.OpenQASM().loads(text),
    "OpenQASM.load": lambda text, path: hfl.OpenQASM().load(path),
    "from_qasm_str": lambda text, path: hfl.QuantumCircuit.from_qasm_str(text),
    "from_qasm_file": lambda text, path: hfl.QuantumCircuit.from_qasm_file(path),
    "BackendV2.run": None,
}


@pytest.mark.parametrize("road", LOAD_ROADS)
@pytest.mark.parametrize("program, expected", LOADED_PROGRAM_OUTPUTS)
def test_circuits_loaded_from_a_program_count_its_output_bits(tmp_path, program, expected, road):
    # One text is one circuit, whichever road loads it: the stores into bits
    # and the output declarations of the program count on each.
    backend = hfl.HalcyonForgeProvider().get_backend()
    path = write(tmp_path, "prog.qasm", HEADER + program)
    if LOAD_ROADS[road] is None:
        counts = backend.run(path, shots=300).result().get_counts()
    else:
        counts = backend.run(LOAD_ROADS[road](HEADER + program, path), shots=300).result().get_counts()
    assert counts == expected


def test_each_load_of_one_loader_is_a_program_of_its_own():
    # The inputs, variables and output bits of a load belong to its circuit:
    # the next load by the same loader neither reuses nor changes them.
    loader = hfl.OpenQASM()
    backend = hfl.HalcyonForgeProvider().get_backend()
    program = HEADER + "input int n; qubit[2] q; bit[2] c; if (n == 1) x q[0]; if (n == 2) x q[1]; c = measure q;"
    first = loader.loads(program, inputs=[{"param": "n", "values": [1]}])
    second = loader.loads(program, inputs=[{"param": "n", "values": [2]}])
    third = loader.loads(HEADER + 'qubit q; bit[3] b; b = "110";')
    assert backend.run(first, shots=4).result().get_counts() == {"01": 4}
    assert backend.run(second, shots=4).result().get_counts() == {"10": 4}
    assert backend.run(third, shots=4).result().get_counts() == {"110": 4}


def test_loaded_program_output_follows_measurements_added_later():
    backend = hfl.HalcyonForgeProvider().get_backend()
    # res[0] is measured by the program; res[1] only by the measure added from Python.
    qc = hfl.QuantumCircuit.from_qasm_str(HEADER + "qubit[2] q; output bit[2] res; bit junk; h q[0]; x q[1]; "
                                          "res[0] = measure q[0];")
    qc.measure(1, 1)
    shots = 2000
    counts = backend.run(qc, shots=shots).result().get_counts()
    # res[1] = 1 always, res[0] a fair coin: "10" and "11", each with probability 1/2.
    assert set(counts) == {"10", "11"} and sum(counts.values()) == shots
    assert abs(counts["11"] - shots / 2) < 6 * (shots / 4) ** 0.5
    # A program without bit variables reports the bits measured, here by measure_all.
    qc = hfl.QuantumCircuit.from_qasm_str(HEADER + "qubit[2] q; x q[1];")
    qc.measure_all()
    assert backend.run(qc, shots=300).result().get_counts() == {"10": 300}


# ---------------------------------------------------------------------------
# Measurements without a target and barriers without operands

def counts_on_roads(tmp_path, program, shots):
    """The counts of a program on each road it takes: loaded by each loader
    and run, and run as a file."""
    path = write(tmp_path, "roads.qasm", program)
    backend = hfl.HalcyonForgeProvider().get_backend()
    loaded = {"loads": lambda: hfl.OpenQASM().loads(program), "load": lambda: hfl.OpenQASM().load(path),
              "from_qasm_str": lambda: hfl.QuantumCircuit.from_qasm_str(program),
              "from_qasm_file": lambda: hfl.QuantumCircuit.from_qasm_file(path)}
    counts = {road: backend.run(make(), shots=shots).result().get_counts() for road, make in loaded.items()}
    counts["BackendV2.run"] = backend.run(path, shots=shots).result().get_counts()
    return counts


# (statements after `qubit[2] q; bit[2] c;`, the outcomes the counts may hold,
# whether each of them must come): a measurement without a target collapses
# its qubits and keeps the outcome from every output, its register's bits
# included; a program without bit variables reports none.
DISCARDS = [
    # |+> measured and discarded is a fair coin after the second h; without
    # the measurement it would be 0 every time.
    ("h q[0]; measure q[0]; h q[0]; c[0] = measure q[0];", {"00", "01"}),
    ("h q; measure q; h q; c = measure q;", {"00", "01", "10", "11"}),
    ("x q[0]; measure q; c = measure q;", {"01"}),
    ("x q[1]; measure q[1]; c[1] = measure q[1]; c[0] = 1;", {"11"}),
    # Read back in a file run, the bit measured after the discarded one agrees with it.
    ("h q[0]; measure q[0]; c[0] = measure q[0]; if (c[0]) { x q[1]; } measure q; c[1] = measure q[1];",
     {"00", "11"}),
]


@pytest.mark.parametrize("statements, outcomes", DISCARDS)
def test_a_measurement_without_a_target_measures_and_discards_on_every_road(tmp_path, statements, outcomes):
    program = HEADER + "qubit[2] q;\nbit[2] c;\n" + statements + "\n"
    reads = "if (" in statements
    if reads:
        with pytest.raises(RuntimeError):
            hfl.OpenQASM().loads(program)  # E83: a load runs nothing midway
        counts = {"BackendV2.run": hfl.HalcyonForgeProvider().get_backend().run(
            write(tmp_path, "p.qasm", program), shots=400).result().get_counts()}
    else:
        counts = counts_on_roads(tmp_path, program, 400)
    for road, got in counts.items():
        # 400 shots: each outcome of a fair coin comes (a miss is 2^-399 likely).
        assert set(got) == outcomes and sum(got.values()) == 400, (road, got)


def test_a_measurement_without_a_target_shows_no_bit_of_its_own(tmp_path):
    # No bit variable at all: the counts have no bit; with an output register
    # of the program, just its bits.
    for program, key in [("qubit[2] q; x q[0]; measure q; measure q[1];", ""),
                         ("qubit[2] q; output bit o; bit discarded; x q[0]; measure q; o = measure q[0];", "1")]:
        for road, got in counts_on_roads(tmp_path, HEADER + program, 8).items():
            assert got == {key: 8}, (road, program, got)
    # The outcomes go to a bit register of their own, named apart from the
    # program's: the program's `discarded` keeps its value, and the text
    # writes the measurements without a target, as the program did.
    qc = load("qubit[2] q; bit discarded; x q; measure q; measure q[0];")
    assert qc.num_clbits == 2
    assert registers_and_instructions(qc) == [
        "qubit[2] q;", "bit[1] discarded;", "x q[0];", "x q[1];", "measure q[0];", "measure q[1];", "measure q[0];"]
    assert hfl.HalcyonForgeProvider().get_backend().run(qc, shots=8).result().get_counts() == {"0": 8}


@pytest.mark.parametrize("program, expected", [
    ("qubit[2] q; qubit w; x q[0]; barrier; h w;",
     ["x q[0];", "barrier q[0];", "barrier q[1];", "barrier w[0];", "h w[0];"]),
    # In a body, the qubits of the gate.
    ("gate g a, b { x a; barrier; x b; } qubit[3] q; g q[2], q[0];",
     ["x q[2];", "barrier q[2];", "barrier q[0];", "x q[0];"]),
])
def test_a_barrier_without_operands_covers_every_qubit(program, expected):
    assert instructions(load(program)) == expected


@pytest.mark.parametrize("dialect, statement", [
    ("qasm3", "measure q[0] c;"), ("qasm3", "measure q[0] -> ;"),
    # The OpenQASM 2.0 grammar gives measure its target and barrier its operands.
    ("qasm2", "measure q[0];"), ("qasm2", "measure q;"), ("qasm2", "barrier;"),
    ("qasm2", "gate g a { barrier; } g q[0];"),
])
def test_what_each_grammar_leaves_out_of_measure_and_barrier_is_still_refused(dialect, statement, capsys):
    if dialect == "qasm2":
        program = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\ncreg c[2];\n' + statement + "\n"
        with pytest.raises(RuntimeError):
            hfl.qasm2().loads(program)
    else:
        with pytest.raises(RuntimeError):
            load("qubit[2] q; bit[2] c;\n" + statement + "\n")
    assert "Error E" in capsys.readouterr().out


def test_run_file_per_shot_writes_amplitudes_to_one_file(tmp_path):
    # Each line carries the amplitude of its bits in the state before the first
    # measurement, the Bell state (|00> + |11>)/sqrt(2), not in the state the
    # shot left: q0 reads 1 half the time, and then q1 is flipped back to 0,
    # so "01" is written with amplitude 0.
    path = write(tmp_path, "amp.qasm", HEADER + "qubit[2] q; bit[2] c; h q[0]; cx q[0], q[1]; "
                 "c[0] = measure q[0]; if (c[0] == 1) { x q[1]; } c[1] = measure q[1];")
    out = tmp_path / "runs" / "amps.txt"
    for shots in (20, 150):  # sequential, then on shot threads
        job = hfl.HalcyonForgeProvider().get_backend(precision="double").run(
            path, shots=shots, file=str(out), generate_amplitude=True)
        assert set(job.result().get_counts()) <= {"00", "01"}
    lines = out.read_text().splitlines()
    assert len(lines) == 170
    for line in lines:
        bits, re_part, im_part = line.split(" ")
        assert float(re_part) == pytest.approx({"00": 2 ** -0.5, "01": 0.0}[bits], abs=1e-7)
        assert float(im_part) == 0.0


# Programs whose last statement reads a measured bit: their final run has nothing
# new to run, and the amplitude written is still that of the bits in the state
# before the first measurement.
# (bits, amplitude) from textbook matrices: x|0> = |1>, sx|0> = ((1+i)|0> + (1-i)|1>)/2.
ENDING_WITH_A_READ = [
    ("qubit q; bit c; x q; c = measure q; if (c == 1) { }", "1", 1.0),
    ("qubit[2] q; bit[2] c; sx q[1]; x q[0]; c[0] = measure q[0]; if (c[0] == 1) { }", "01", (1 + 1j) / 2),
    ("qubit[2] q; bit[2] c; x q[1]; c = measure q; int i = 0; while (c[1] == 1 && i < 1) { i += 1; }", "10", 1.0),
]


@pytest.mark.parametrize("body, bits, amplitude", ENDING_WITH_A_READ)
def test_run_file_ending_with_a_read_writes_the_amplitude_of_its_state(tmp_path, body, bits, amplitude):
    path = write(tmp_path, "read_last.qasm", HEADER + body)
    out = tmp_path / "amps.txt"
    for shots in (20, 150):  # sequential, then on shot threads
        job = hfl.HalcyonForgeProvider().get_backend(precision="double").run(
            path, shots=shots, file=str(out), generate_amplitude=True)
        assert job.result().get_counts() == {bits: shots}
    lines = out.read_text().splitlines()
    assert len(lines) == 170
    for line in lines:
        written, re_part, im_part = line.split(" ")
        assert written == bits
        assert complex(float(re_part), float(im_part)) == pytest.approx(amplitude, abs=1e-7)


@pytest.mark.parametrize("body", [
    # fewer classical bits than qubits
    "qubit[3] q; bit c; h q[0]; c = measure q[0]; if (c == 1) { x q[1]; } c = measure q[1];",
    # more
    "qubit q; bit[2] c; h q; c[0] = measure q; if (c[0] == 1) { x q; } c[1] = measure q;",
])
def test_run_file_per_shot_amplitudes_need_a_bit_per_qubit(tmp_path, capfd, body):
    path = write(tmp_path, "bits.qasm", HEADER + body)
    out = tmp_path / "amps.txt"
    backend = hfl.HalcyonForgeProvider().get_backend()
    for shots in (5, 150):  # sequential, then on shot threads
        with pytest.raises(RuntimeError) as info:
            backend.run(path, shots=shots, file=str(out), generate_amplitude=True)
        assert str(info.value) == "Invalid measurement string"
        assert out.read_text() == ""
    # Bits alone need no amplitude; without a file none is worked out.
    assert backend.run(path, shots=5, file=str(out)).status() == hfl.JobStatus.DONE
    assert len(out.read_text().splitlines()) == 5
    assert backend.run(path, shots=5, generate_amplitude=True).status() == hfl.JobStatus.DONE
    assert capfd.readouterr().err == ""


def test_ctrl_c_stops_the_shot_threads_of_a_file_run(tmp_path):
    path = write(tmp_path, "long.qasm", HEADER + "qubit q; bit c; int i = 0; "
                 "while (i < 200) { h q; c = measure q; if (c == 1) { x q; } i += 1; }")

    def interrupted_runs():
        # Shot threads, then shots one after another on the caller's thread;
        # Ctrl-C comes as soon as the run lets other threads run, and each run
        # has shots for far longer than that.
        for shots, max_threads in ((10_000_000, 4), (10_000_000, 1)):
            latency = ctrl_c_during(
                lambda: hfl.HalcyonForgeProvider().get_backend().run(path, shots=shots, max_threads=max_threads))
            assert latency is not None and latency < CTRL_C_LATENCY

    # The first round may start the OpenMP runtime's own workers (the
    # caller's team, the pool that shot threads' teams return to), which
    # stay for the life of the process; shot threads that were not joined
    # would pile up with every further round. An interrupted shot's program
    # is freed on a thread of its own, which ends once it has: each count
    # waits for such threads to end.
    interrupted_runs()
    threads_before = settled_thread_count()
    for _ in range(3):
        interrupted_runs()
    assert settled_thread_count(at_most=threads_before) <= threads_before  # every shot thread was joined


def entangling_program(n, gates, seed):
    """A mid-program read, then random rzz gates on n qubits that a small bond limit must cut."""
    import numpy as np
    rng = np.random.default_rng(seed)
    body = f"qubit[{n}] q; bit c; h q[0]; c = measure q[0]; if (c == 1) {{ x q[1]; }} "
    body += "".join(f"h q[{i}]; " for i in range(n))
    for _ in range(gates):
        a, b = (int(v) for v in rng.choice(n, 2, replace=False))
        body += f"rzz({rng.uniform(0, 3):.4f}) q[{a}], q[{b}]; "
    return HEADER + body + f"output bit[{n}] res; res = measure q;"


def run_file_warnings(path, **options):
    import warnings
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        job = hfl.HalcyonForgeProvider().get_backend().run(path, **options)
    assert job.status() == hfl.JobStatus.DONE
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        job.result()  # the run warned already; its result is silent
    return [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)]


def test_per_shot_file_runs_warn_once_about_truncation(tmp_path):
    path = write(tmp_path, "cut.qasm", entangling_program(8, 30, seed=1))
    for shots in (5, 300):  # sequential, then on shot threads
        caught = run_file_warnings(path, shots=shots, performance="CUSTOM", threshold=2)
        assert len(caught) == 1
        assert "truncation discarded a total weight of" in caught[0] and "(bond limit 2)" in caught[0]
        weight = float(caught[0].split("total weight of ")[1].split()[0])
        assert 0 < weight <= 1
    # The performance mode sets the bond limit of the program's runs, as for a circuit:
    # HighestEfficiency allows 8 on 12 qubits.
    path = write(tmp_path, "cut12.qasm", entangling_program(12, 40, seed=2))
    caught = run_file_warnings(path, shots=3, performance="HighestEfficiency")
    assert len(caught) == 1 and "(bond limit 8)" in caught[0]
    # An exact program says nothing.
    path = write(tmp_path, "exact.qasm", HEADER + "qubit[3] q; bit c; h q[0]; c = measure q[0]; "
                 "if (c == 1) { x q[1]; } cx q[1], q[2]; output bit[3] res; res = measure q;")
    assert run_file_warnings(path, shots=150, precision="double") == []


@pytest.mark.parametrize("body", [
    # loaded once and run as a circuit
    "qubit q; bit c; int i = 0; while (i < 300000) { i += 1; } h q; c = measure q;",
    # interpreted per shot: the load stops at the read, the shot runs the loop
    "qubit q; bit c; h q; c = measure q; int i = 0; while (i < 300000) { i += c; i += 1 - c; }",
])
def test_file_runs_let_other_python_threads_run_while_they_load(tmp_path, body):
    path = write(tmp_path, "slow.qasm", HEADER + body)
    jobs = []
    assert lets_other_threads_run(lambda: jobs.append(hfl.HalcyonForgeProvider().get_backend().run(path, shots=1)))
    assert all(sum(job.result().get_counts().values()) == 1 for job in jobs)


def test_ctrl_c_while_a_file_run_loads_reaches_the_caller(tmp_path):
    path = write(tmp_path, "endless.qasm", HEADER + "qubit q; int i = 0; while (true) { i += 1; }")
    assert ctrl_c_during(lambda: hfl.HalcyonForgeProvider().get_backend().run(path, shots=1)) is not None


# A program that measures and reads in a loop without end is interpreted per
# shot; a bound ends it as it ends a load (it ran for minutes: each turn's run
# of the simulator walked the circuit's whole list to reach its new gates).
# The watchdog only keeps a regression from running on for ever.
def test_a_file_run_that_measures_in_a_runaway_loop_meets_a_bound(tmp_path, capsys):
    path = write(tmp_path, "runaway.qasm", HEADER + "qubit q; bit c; while (true) { c = measure q; "
                 "if (c == 1) { x q; } }")
    with processor_time_watchdog(120), pytest.raises(RuntimeError, match="Error executing the circuit"):
        hfl.HalcyonForgeProvider().get_backend().run(path, shots=1)
    assert re.match(r"Error E\d+: The (file run|program) exceeds \d+ [a-z]+\.", capsys.readouterr().out)


def test_run_file_failure_is_reported(tmp_path, capsys):
    path = write(tmp_path, "bad.qasm", HEADER + "qubit q; h q")
    with pytest.raises(RuntimeError, match="Error loading OpenQASM file"):
        hfl.HalcyonForgeProvider().get_backend().run(path, shots=5)
    assert "Error E6" in capsys.readouterr().out


def test_loads_without_backend_refuses_a_mid_program_read(capsys):
    with pytest.raises(RuntimeError):
        load("qubit q; bit c = measure q; if (c) { x q; }")
    assert "Error E83" in capsys.readouterr().out


# Every built-in gate with its parameters; "inv @ g" after "g" must give the
# state back, and "pow(2) @ g" must equal "g; g;".
BUILTIN_GATES = [
    ("h", 1, ""), ("x", 1, ""), ("y", 1, ""), ("z", 1, ""), ("s", 1, ""), ("sdg", 1, ""), ("t", 1, ""),
    ("tdg", 1, ""), ("sx", 1, ""), ("sxdg", 1, ""), ("id", 1, ""), ("p", 1, "(0.3)"), ("rx", 1, "(0.3)"),
    ("ry", 1, "(0.3)"), ("rz", 1, "(0.3)"), ("u1", 1, "(0.3)"), ("u2", 1, "(0.3, 0.7)"),
    ("u", 1, "(0.3, 0.7, 1.1)"), ("U", 1, "(0.3, 0.7, 1.1)"), ("u3", 1, "(0.3, 0.7, 1.1)"), ("r", 1, "(0.3, 0.7)"),
    ("rv", 1, "(0.3, 0.7, 1.1)"), ("cx", 2, ""), ("cy", 2, ""), ("cz", 2, ""), ("ch", 2, ""), ("swap", 2, ""),
    ("ecr", 2, ""), ("cs", 2, ""), ("csdg", 2, ""), ("csx", 2, ""), ("iswap", 2, ""), ("dcx", 2, ""),
    ("cp", 2, "(0.3)"), ("crx", 2, "(0.3)"), ("cry", 2, "(0.3)"), ("crz", 2, "(0.3)"), ("cu1", 2, "(0.3)"),
    ("rxx", 2, "(0.3)"), ("ryy", 2, "(0.3)"), ("rzx", 2, "(0.3)"), ("rzz", 2, "(0.3)"),
    ("cu3", 2, "(0.3, 0.7, 1.1)"), ("cu", 2, "(0.3, 0.7, 1.1, 0.2)"), ("ccx", 3, ""), ("cswap", 3, ""),
    ("c3x", 4, ""), ("c4x", 5, ""),
]

PREPARE = "".join(f"ry({0.3 + 0.4 * k}) q[{k}]; rz({0.5 + 0.2 * k}) q[{k}]; " for k in range(5))


_BACKEND = []


def state(program):
    import numpy as np
    if not _BACKEND:
        _BACKEND.append(hfl.HalcyonForgeProvider().get_backend())
    qc = hfl.OpenQASM().loads(HEADER + "qubit[5] q; " + PREPARE + program)
    return np.array(_BACKEND[0].run(qc, shots=1).result().get_statevector())


@pytest.mark.parametrize("gate, arity, params", BUILTIN_GATES, ids=[g[0] for g in BUILTIN_GATES])
def test_inverse_and_power_of_every_builtin_gate(gate, arity, params):
    import numpy as np
    operands = ", ".join(f"q[{k}]" for k in (4, 1, 3, 0, 2)[:arity])
    call = f"{gate}{params} {operands};"
    reference = state("")
    assert abs(np.vdot(reference, state(call + f" inv @ {call}"))) == pytest.approx(1.0, abs=1e-5)
    assert abs(np.vdot(state(call + " " + call), state(f"pow(2) @ {call}"))) == pytest.approx(1.0, abs=1e-5)


# inv @ and QuantumCircuit.inverse follow one rule per gate: the records they
# write for a gate are the same (composites aside, which inverse refuses).
NONCOMPOSITE_GATES = [g for g in BUILTIN_GATES if g[0] not in ("ccx", "cswap", "c3x", "c4x")]


@pytest.mark.parametrize("gate, arity, params", NONCOMPOSITE_GATES, ids=[g[0] for g in NONCOMPOSITE_GATES])
def test_inv_modifier_writes_what_inverse_writes(gate, arity, params):
    operands = ", ".join(f"q[{k}]" for k in (4, 1, 3, 0, 2)[:arity])
    call = f"{gate}{params} {operands};"
    inverted = load(f"qubit[5] q; inv @ {call}")
    assert instructions(inverted) == instructions(load(f"qubit[5] q; {call}").inverse())


GPHASE_IN_BODIES = [
    # (program, phase, basis state): the state is exp(i phase) |basis state>,
    # the phase the calls' own, never the circuit's
    ("gate g a { gphase(0.5); x a; } qubit q; g q;", 0.5, 1),
    ("gate g(th) a { gphase(th / 2); x a; } qubit[2] q; g(1) q;", 1.0, 3),  # once per qubit
    ("gate g a { gphase(0.5); x a; } qubit q; inv @ g q;", -0.5, 1),
    ("gate g a { gphase(0.25); h a; } qubit q; pow(2) @ g q;", 0.5, 0),
    ("gate g a { gphase(0.5); x a; } gate outer a { g a; gphase(0.25); } qubit q; outer q;", 0.75, 1),
]


@pytest.mark.parametrize("program, phase, basis", GPHASE_IN_BODIES)
def test_gphase_in_a_gate_body_turns_the_phase_of_its_call(program, phase, basis):
    import numpy as np
    qc = load(program)
    assert qc.global_phase == 0
    if not _BACKEND:
        _BACKEND.append(hfl.HalcyonForgeProvider().get_backend())
    amplitudes = np.array(_BACKEND[0].run(qc, shots=1).result().get_statevector())
    expected = np.zeros(len(amplitudes), dtype=complex)
    expected[basis] = np.exp(1j * phase)
    np.testing.assert_allclose(amplitudes, expected, atol=1e-6)
    # A run's phase takes the place of the circuit's own alone.
    amplitudes = np.array(_BACKEND[0].run(qc, shots=1, global_phase=0.3).result().get_statevector())
    np.testing.assert_allclose(amplitudes, expected * np.exp(0.3j), atol=1e-6)


def test_ctrl_and_negctrl_match_their_controlled_gates():
    import numpy as np
    pairs = [("ctrl @ rx(0.4) q[1], q[3];", "crx(0.4) q[1], q[3];"),
             ("negctrl @ h q[0], q[2];", "x q[0]; ch q[0], q[2]; x q[0];"),
             ("ctrl(3) @ x q[0], q[1], q[2], q[4];", "c3x q[0], q[1], q[2], q[4];"),
             ("negctrl @ ctrl @ x q[0], q[1], q[2];", "x q[0]; ccx q[0], q[1], q[2]; x q[0];")]
    for modified, plain in pairs:
        assert abs(np.vdot(state(modified), state(plain))) == pytest.approx(1.0, abs=1e-5)


def test_ctrl_c_ends_an_endless_loop():
    # The signal handler runs on the main thread at the interpreter's next check.
    assert ctrl_c_during(lambda: load("qubit q; int i = 0; while (true) { i += 1; }")) is not None


def test_threads_sharing_a_loader_take_turns():
    import threading
    qasm = hfl.OpenQASM()
    # Loads run without the interpreter lock: long enough to overlap.
    bodies = {gate: f"qubit q; int i = 0; while (i < 100000) {{ i += 1; }} {gate} q;" for gate in ("x", "y", "z")}
    loaded = {}

    def run(gate):
        loaded[gate] = instructions(qasm.loads(HEADER + bodies[gate]))

    threads = [threading.Thread(target=run, args=(gate,)) for gate in bodies]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert loaded == {gate: [f"{gate} q[0];"] for gate in bodies}


def test_one_loader_loads_twice():
    qasm = hfl.OpenQASM()
    first = qasm.loads(HEADER + "gate g a { x a; } qubit q; g q;")
    second = qasm.loads(HEADER + "gate g a { y a; } qubit q; g q;")
    assert instructions(first) == ["x q[0];"] and instructions(second) == ["y q[0];"]

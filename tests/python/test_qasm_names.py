"""Names in OpenQASM text, read and written alike in both dialects.

A gate definition named like a built-in gate gives its body to its calls,
unless the language has the word as its own or the standard include file the
program includes defines the gate: then it is refused with a report that
names the word. The definition the writers give a gate that the include file
lacks is that gate, and a peer's definition of it with another body of the
same gate loads too.

The writers rename every parameter, register and appended circuit whose name
the dialect's reader would refuse or read as something else, so that the
text loads again and runs to the counts the circuit gives. The words are
listed here as the languages have them, apart from the system's table."""
import contextlib
import io
import math
import re

import numpy as np
import pytest

import HalcyonForgeLib as hfl
from test_text_qasm import apply, assert_valid_qasm3, textbook, u_matrix

# The gate words of both dialects, synonyms included.
GATE_WORDS = ("h x id t s tdg sdg sx sxdg y z phase p r rv rx ry rz u u0 u1 u2 u3 U delay cx cnot CX cy cz ch cs "
              "csdg csx cp cphase crx cry crz cu rxx ryy rzx rzz dcx ecr iswap swap cu1 cu3 ct ccx cswap rccx c3x "
              "c4x rc3x c3sqrtx measure reset barrier nop gphase").split()
# The other keywords, function and constant names of either dialect.
OTHER_WORDS = ("gate if opaque OPENQASM include qreg creg pi PI Pi sin cos tan ln exp sqrt cbrt asin acos atan arccos "
               "arcsin arctan ceiling floor log mod popcount rotr rotl def qubit bit const uint int float angle "
               "complex bool tau euler array duration stretch let real imag pow true false print else break "
               "continue end for while switch case in default dim sizeof readonly mutable extern return pragma box "
               "ctrl negctrl inv input output defcalgrammar cal defcal").split()
# The keywords of the OpenQASM 3 grammar: the reference parser refuses each
# where a name stands, while this reader takes "im", "void" and "durationof"
# as names (a program may call a variable im). No writer gives them.
GRAMMAR_WORDS = ("OPENQASM include defcalgrammar def cal defcal gate extern box let break continue if else end "
                 "return for while in switch case default nop pragma input output const readonly mutable qreg "
                 "qubit creg bool bit int uint float angle complex array void duration stretch gphase inv pow ctrl "
                 "negctrl durationof delay reset measure barrier true false im").split()
# Names that are no reserved word in either reader, beside some the writers
# themselves make ("q", "meas", the numbered forms).
PLAIN = ["e", "E", "q", "meas", "pi_1", "cx_1", "im_1", "dt"]
NAMES = list(dict.fromkeys(GATE_WORDS + OTHER_WORDS + GRAMMAR_WORDS + PLAIN))

# What qelib1.inc and stdgates.inc define, as those files have it.
QELIB1 = set(("u3 u2 u1 cx id u0 u p x y z h s sdg t tdg rx ry rz sx sxdg cz cy swap ch ccx cswap crx cry crz cu1 "
              "cp cu3 csx cu rxx rzz rccx rc3x c3x c3sqrtx c4x").split())
STDGATES = set(("p x y z h s sdg t tdg sx rx ry rz cx cy cz cp crx cry crz ch swap ccx cswap cu CX phase cphase id "
                "u1 u2 u3").split())
# The words each language gives a meaning of its own.
LANGUAGE = {"qasm2": {"U", "CX", "barrier", "measure", "reset"},
            "qasm3": {"U", "gphase", "barrier", "measure", "reset", "delay", "nop"}}
INCLUDES = {"qasm2": ('include "qelib1.inc";\n', QELIB1), "qasm3": ('include "stdgates.inc";\n', STDGATES)}
HEADERS = {"qasm2": "OPENQASM 2.0;\n", "qasm3": "OPENQASM 3;\n"}

BACKEND = hfl.BackendV2()


def counts(circuit, shots=2):
    return BACKEND.run(circuit, shots=shots).result().get_counts()


def load(dialect, text):
    """The circuit of a text, and what the load printed."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        try:
            circuit = hfl.qasm2().loads(text) if dialect == "qasm2" else hfl.OpenQASM().loads(text)
        except RuntimeError:
            circuit = None
    return circuit, out.getvalue()


# The roads a program takes to its counts: each loads and runs it, or runs it as a file.
ROADS = {
    "loads": lambda dialect, text, path: counts(hfl.qasm2().loads(text) if dialect == "qasm2"
                                                else hfl.OpenQASM().loads(text)),
    "load": lambda dialect, text, path: counts(hfl.qasm2().load(path) if dialect == "qasm2"
                                               else hfl.OpenQASM().load(path)),
    "from_qasm_str": lambda dialect, text, path: counts(hfl.QuantumCircuit.from_qasm_str(text)),
    "from_qasm_file": lambda dialect, text, path: counts(hfl.QuantumCircuit.from_qasm_file(path)),
    "BackendV2.run": lambda dialect, text, path: BACKEND.run(path, shots=2).result().get_counts(),
}
# OpenQASM 2.0 programs without qelib1.inc are refused by the strict roads.
STRICT_ROADS = {"from_qasm_str", "from_qasm_file"}


def counts_on(road, dialect, text, path):
    """The counts of the program on the road, or what it printed when refused."""
    path.write_text(text)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        try:
            return ROADS[road](dialect, text, str(path))
        except RuntimeError:
            return out.getvalue()


# ------------------------------------------------------------------ definitions

@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("included", [False, True], ids=["alone", "with the include file"])
@pytest.mark.parametrize("dialect", ["qasm2", "qasm3"])
def test_a_definition_named_like_a_built_in_gate_gives_its_body_or_is_refused_by_name(dialect, included, road,
                                                                                     tmp_path):
    if dialect == "qasm2" and not included and road in STRICT_ROADS:
        pytest.skip("this road takes OpenQASM 2.0 with qelib1.inc alone")
    # The body flips the first of two qubits (U of the language itself, so
    # that no body calls its own name), which no built-in gate of the name
    # does to |00>, nor can one of its number of qubits and parameters take
    # the call: counts of "01" are the body's, and only the body's.
    include, defined = INCLUDES[dialect]
    path = tmp_path / "program.qasm"
    wrong = []
    for word in GATE_WORDS:
        declarations = ("qreg q[2];\ncreg c[2];\n" if dialect == "qasm2" else "qubit[2] q;\nbit[2] c;\n")
        measure = "measure q -> c;\n" if dialect == "qasm2" else "c = measure q;\n"
        text = (HEADERS[dialect] + (include if included else "") + declarations +
                f"gate {word} a, b {{ U(pi, 0, pi) a; }}\n{word} q[0], q[1];\n" + measure)
        got = counts_on(road, dialect, text, path)
        if word in LANGUAGE[dialect]:
            want = f"Error E2: Duplicate definition: {word} is a built-in word of "
        elif included and word in defined:
            want = f"Error E2: Duplicate definition: {word} is a gate of {include[9:-3]}, which the program includes."
        else:
            if got != {"01": 2}:
                wrong.append(f"{word}: {got}")
            continue
        if not isinstance(got, str) or want not in got:
            wrong.append(f"{word}: loaded or reported otherwise: {got!r}")
    assert not wrong, "\n".join(wrong)


# A peer's definitions of gates the include files lack: bodies other than the
# writers' own, of the same gates.
PEER_DEFINITIONS = [
    ("qasm2", "gate dcx q0,q1 { cx q0,q1; cx q1,q0; }", "dcx q[0], q[1];", "dcx", ()),
    ("qasm2", "gate r(param0,param1) q0 { u(param0,-pi/2 + param1,pi/2 - param1) q0; }", "r(1.1, 0.3) q[0];",
     "r", (1.1, 0.3)),
    ("qasm2", "gate csdg q0,q1 { tdg q0; cx q0,q1; t q1; cx q0,q1; tdg q1; }", "csdg q[0], q[1];", "csdg", ()),
    ("qasm3", "gate rzx(theta) a, b { h b; cx a, b; rz(theta) b; cx a, b; h b; }", "rzx(0.7) q[0], q[1];", "rzx", (0.7,)),
    ("qasm3", "gate sxdg a { s a; h a; s a; }", "sxdg q[0];", "sxdg", ()),
    ("qasm3", "gate ecr a, b { rzx(pi/4) a, b; x a; rzx(-pi/4) a, b; }", "ecr q[0], q[1];", "ecr", ()),
]
PREPARE = ((0.3, 0.5, 0.9), (1.2, -0.4, 0.2))  # u3 angles of q[0] and q[1] before the call


@pytest.mark.parametrize("dialect, definition, call, gate, args", PEER_DEFINITIONS)
def test_a_peers_definition_of_a_gate_outside_the_include_file_loads_and_applies_its_body(dialect, definition,
                                                                                         call, gate, args):
    head = HEADERS[dialect] + INCLUDES[dialect][0] + ("qreg q[2];\n" if dialect == "qasm2" else "qubit[2] q;\n")
    prepare = "".join(f"u3({a}, {b}, {c}) q[{k}];\n" for k, (a, b, c) in enumerate(PREPARE))
    circuit, printed = load(dialect, head + prepare + definition + "\n" + call + "\n")
    assert circuit is not None, printed
    got = np.array(BACKEND.run(circuit, shots=1, precision="double").result().get_statevector())
    unitary = np.eye(4, dtype=complex)
    for k, angles in enumerate(PREPARE):
        unitary = apply(unitary, u_matrix(*angles), [k], 2)
    gate_matrix = textbook(gate, list(args))
    unitary = apply(unitary, gate_matrix, list(range(int(math.log2(len(gate_matrix))))), 2)
    want = unitary[:, 0]
    # One state up to one phase: the body is the gate's, up to its phase.
    assert abs(abs(np.vdot(want, got)) - 1.0) < 1e-9, (gate, got, want)


@pytest.mark.parametrize("method", ["qasm", "qasm3"])
def test_the_writers_definition_of_a_gate_is_that_gate(method):
    # Text a writer makes of gates its include file lacks loads again as
    # those gates, record for record.
    qc = hfl.QuantumCircuit(2, 0, "lib")
    qc.sxdg(0); qc.r(0.3, 0.4, 1); qc.ecr(0, 1); qc.dcx(1, 0); qc.cs(0, 1); qc.csdg(1, 0)
    qc.rzx(0.2, 0, 1); qc.ryy(0.5, 1, 0); qc.iswap(0, 1)
    if method == "qasm3":
        qc.u(0.1, 0.2, 0.3, 0); qc.rxx(0.3, 0, 1); qc.rzz(0.7, 1, 0); qc.cu1(0.2, 0, 1); qc.csx(1, 0)
    text = getattr(qc, method)()
    again = hfl.QuantumCircuit.from_qasm_str(text)
    body = lambda t: t.split("// Instructions\n", 1)[1]
    assert body(getattr(again, method)()) == body(text)


# ------------------------------------------------------------------ the writers' names

def reload_counts(text, method, **kwargs):
    """The counts of the text through each loader of its dialect."""
    loader = hfl.qasm2().loads if method == "qasm" else hfl.OpenQASM().loads
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        try:
            loaded = [hfl.QuantumCircuit.from_qasm_str(text, **kwargs), loader(text, **kwargs)]
        except RuntimeError:
            return out.getvalue()
    return [counts(c) for c in loaded]


def flips(n):
    """Qubit i is flipped when i is odd: the counts' one key, bit 0 last."""
    return "".join("1" if i % 2 else "0" for i in reversed(range(n)))


def quantum_registers(names):
    regs = [hfl.QuantumRegister(1, name) for name in names]
    qc = hfl.QuantumCircuit(*regs, hfl.ClassicalRegister(len(names), "cc"))
    for i in range(1, len(names), 2):
        qc.x(i)
    qc.measure(list(range(len(names))), list(range(len(names))))
    return qc, {flips(len(names)): 2}, {}


def classical_registers(names):
    qc = hfl.QuantumCircuit(hfl.QuantumRegister(len(names), "qq"),
                            *[hfl.ClassicalRegister(1, name) for name in names])
    for i in range(1, len(names), 2):
        qc.x(i)
    qc.measure(list(range(len(names))), list(range(len(names))))
    return qc, {flips(len(names)): 2}, {}


def parameters(names):
    # Each qubit turns by its own parameter: pi when it is odd, else 0.
    qc = hfl.QuantumCircuit(len(names), len(names))
    for i, name in enumerate(names):
        qc.rx(hfl.Parameter(name), i)
    qc.measure(list(range(len(names))), list(range(len(names))))
    return qc, {flips(len(names)): 2}, None


def composites(names):
    # Each appended circuit sets both of its qubits, which no built-in gate
    # does to |00>.
    qc = hfl.QuantumCircuit(2 * len(names), 2 * len(names))
    for i, name in enumerate(names):
        sub = hfl.QuantumCircuit(2, 0, name)
        sub.x(0)
        sub.cx(0, 1)
        qc.append(sub, [2 * i, 2 * i + 1])
    qc.measure(list(range(2 * len(names))), list(range(2 * len(names))))
    return qc, {"1" * (2 * len(names)): 2}, {}


KINDS = {"quantum register": quantum_registers, "classical register": classical_registers,
         "parameter": parameters, "composite": composites}


def inputs_of(text):
    """Values for the inputs a text declares, in the order it declares them
    (the order of the qubits they turn): pi for an odd qubit, else 0."""
    names = re.findall(r"^input float\[64\] (\w+);$", text, re.M)
    return [{"param": name, "values": [math.pi if i % 2 else 0.0]} for i, name in enumerate(names)]


@pytest.mark.parametrize("method", ["qasm", "qasm3"])
@pytest.mark.parametrize("kind", KINDS)
def test_every_reserved_word_is_renamed_so_the_text_loads_again_to_the_same_counts(kind, method):
    if kind == "parameter" and method == "qasm":
        pytest.skip("OpenQASM 2.0 writes no parameter: qasm() refuses unbound ones")
    qc, expected, _ = KINDS[kind](NAMES)
    text = getattr(qc, method)()
    kwargs = {"inputs": inputs_of(text)} if kind == "parameter" else {}
    if reload_counts(text, method, **kwargs) == [expected, expected]:
        return
    # Which names: each alone.
    wrong = []
    for name in NAMES:
        one, want, _ = KINDS[kind]([name, name + "_b"])
        text = getattr(one, method)()
        kwargs = {"inputs": inputs_of(text)} if kind == "parameter" else {}
        got = reload_counts(text, method, **kwargs)
        if got != [want, want]:
            wrong.append(f"{name}: {got}")
    assert wrong, "the names differ together, not alone"
    pytest.fail("\n".join(wrong))


def test_the_grammar_words_are_the_reference_parsers_keywords():
    openqasm3 = pytest.importorskip("openqasm3")
    for word in GRAMMAR_WORDS:
        with pytest.raises(Exception):
            openqasm3.parse(f"OPENQASM 3.0;\nbit[1] {word};\n")
    for word in PLAIN:
        openqasm3.parse(f"OPENQASM 3.0;\nbit[1] {word};\n")
    # Every word the reference lexer has as a keyword is listed.
    try:
        from openqasm3._antlr.qasm3Lexer import qasm3Lexer
    except ImportError:
        return
    words = {name.strip("'") for name in qasm3Lexer.literalNames if re.fullmatch(r"'[A-Za-z_]+'", name)}
    assert words - set(GRAMMAR_WORDS) == set()


@pytest.mark.parametrize("kind", KINDS)
def test_the_text_qasm3_makes_of_every_reserved_word_parses(kind):
    # Each word as a name of its kind, all in one text, and each beside a
    # name that its renaming could take.
    qc, _, _ = KINDS[kind](NAMES)
    assert_valid_qasm3(qc.qasm3())
    qc, _, _ = KINDS[kind]([w for name in GRAMMAR_WORDS for w in (name, name + "_1")])
    assert_valid_qasm3(qc.qasm3())

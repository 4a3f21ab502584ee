"""Names in OpenQASM text, read and written alike in both dialects.

A gate definition named like a built-in gate gives its body to its calls,
unless the language has the word as its own or the standard include file the
program includes defines the gate: then it is refused with a report that
names the word. The definition the writers give a gate that the include file
lacks is that gate while the gates its body calls are the built-in ones, and
a peer's definition of it with another body of the same gate loads too.

The writers rename every parameter, register and appended circuit whose name
the dialect's reader would refuse or read as something else, so that the
text loads again and runs to the counts the circuit gives. The words are
listed here as the languages have them, apart from the system's table."""
import contextlib
import functools
import io
import math
import re

import numpy as np
import pytest

import HalcyonForgeLib as hfl
from qasm_reference import reference_parse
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


# The writers' definitions of the gates the include files lack (each dialect's
# text where it has one): a load takes each for the built-in gate of its name,
# but only while the gates its body calls are the built-in ones.
WRITERS_DEFINITIONS = {
    "sxdg": (None, "gate sxdg a { h a; sdg a; h a; }"),
    "u": (None, "gate u(theta, phi, lam) a { U(theta, phi, lam) a; }"),
    "u0": (None, "gate u0(gamma) a { U(0, 0, 0) a; }"),
    "r": ("gate r(theta, phi) a { u3(theta, phi - pi/2, -phi + pi/2) a; }",
          "gate r(theta, phi) a { U(theta, phi - pi/2, -phi + pi/2) a; }"),
    "r1": ("gate r1(lam) a { u1(lam) a; }",) * 2,
    "cs": ("gate cs a, b { cp(pi/2) a, b; }",) * 2,
    "csdg": ("gate csdg a, b { cp(-pi/2) a, b; }",) * 2,
    "ct": ("gate ct a, b { cp(pi/4) a, b; }",) * 2,
    "csx": (None, "gate csx a, b { h b; cp(pi/2) a, b; h b; }"),
    "cu1": (None, "gate cu1(lam) a, b { cp(lam) a, b; }"),
    "cr1": ("gate cr1(lam) a, b { cu1(lam) a, b; }", "gate cr1(lam) a, b { cp(lam) a, b; }"),
    "cu3": (None, "gate cu3(theta, phi, lam) a, b { p((lam + phi)/2) a; p((lam - phi)/2) b; cx a, b; "
                  "U(-theta/2, 0, -(phi + lam)/2) b; cx a, b; U(theta/2, phi, 0) b; }"),
    "dcx": ("gate dcx a, b { cx a, b; cx b, a; }",) * 2,
    "ecr": ("gate ecr a, b { h b; cx a, b; rz(pi/4) b; cx a, b; h b; x a; h b; cx a, b; rz(-pi/4) b; cx a, b; "
            "h b; }",) * 2,
    "iswap": ("gate iswap a, b { s a; s b; h a; cx a, b; cx b, a; h b; }",) * 2,
    "rxx": (None, "gate rxx(theta) a, b { h a; h b; cx a, b; rz(theta) b; cx a, b; h a; h b; }"),
    "ryy": ("gate ryy(theta) a, b { rx(pi/2) a; rx(pi/2) b; cx a, b; rz(theta) b; cx a, b; rx(-pi/2) a; "
            "rx(-pi/2) b; }",) * 2,
    "rzx": ("gate rzx(theta) a, b { h b; cx a, b; rz(theta) b; cx a, b; h b; }",) * 2,
    "rzz": (None, "gate rzz(theta) a, b { cx a, b; rz(theta) b; cx a, b; }"),
    "ccz": ("gate ccz a, b, c { h c; ccx a, b, c; h c; }",) * 2,
}
# The inner gates are redefined as something else of the same signature:
# U turns of the last qubit that their parameters change, and of the first.
PREPARED = ((0.3, 0.5, 0.9), (1.2, -0.4, 0.2), (0.7, 0.1, -0.6))  # U angles of q[0], q[1], q[2]
STATE_ROADS = {
    "loads": lambda dialect, text, path: hfl.qasm2().loads(text) if dialect == "qasm2" else hfl.OpenQASM().loads(text),
    "load": lambda dialect, text, path: hfl.qasm2().load(path) if dialect == "qasm2" else hfl.OpenQASM().load(path),
    "from_qasm_str": lambda dialect, text, path: hfl.QuantumCircuit.from_qasm_str(text),
    "from_qasm_file": lambda dialect, text, path: hfl.QuantumCircuit.from_qasm_file(path),
    "BackendV2.run": None,  # the file run
}


def inner_calls(definition, dialect):
    """The gates a definition's body calls that a program may define, each
    with its number of parameters and qubits."""
    body = definition[definition.index("{") + 1:definition.rindex("}")]
    calls = {}
    for statement in filter(None, (s.strip() for s in body.split(";"))):
        match = re.match(r"(\w+)\s*(\((.*)\))?\s*(.*)$", statement)
        name, arguments, operands = match.group(1), match.group(3), match.group(4)
        if name in LANGUAGE[dialect]:
            continue
        depth, parameters = 0, 1 if arguments else 0
        for character in arguments or "":
            depth += character == "("
            depth -= character == ")"
            parameters += character == "," and depth == 0
        calls[name] = (parameters, len(operands.split(",")))
    return calls


def redefinition(name, parameters, qubits):
    formals = [f"t{k}" for k in range(parameters)]
    signature = f"({', '.join(formals)})" if formals else ""
    turn = " + ".join(["1.3"] + formals)
    operands = [f"a{k}" for k in range(qubits)]
    body = f"U({turn}, 0.4, -0.5) {operands[-1]};" + (" U(0.6, 0.2, 0.9) a0;" if qubits > 1 else "")
    return f"gate {name}{signature} {', '.join(operands)} {{ {body} }}"


def library_programs(dialect, name, inner, placement):
    """The program that defines the library gate and redefines `inner` (before
    or after it), then calls it; and the same without the redefinition."""
    definition = WRITERS_DEFINITIONS[name][dialect == "qasm3"]
    parameters, qubits = re.match(r"gate \w+(\(([^)]*)\))? ([^{]*)\{", definition).group(2, 3)
    arguments = f"({', '.join(['0.7', '-1.1', '0.4'][:len(parameters.split(','))])})" if parameters else ""
    operands = ", ".join(f"q[{k}]" for k in range(len(qubits.split(","))))
    head = HEADERS[dialect] + ("qreg q[3];\n" if dialect == "qasm2" else "qubit[3] q;\n")
    head += "".join(f"U({a}, {b}, {c}) q[{k}];\n" for k, (a, b, c) in enumerate(PREPARED))
    call = f"{name}{arguments} {operands};\n"
    own = redefinition(inner, *inner_calls(definition, dialect)[inner]) + "\n"
    if placement == "before":
        return head + own + definition + "\n" + call, head + definition + "\n" + call
    return head + definition + "\n" + own + call, head + definition + "\n" + call


@functools.lru_cache(maxsize=None)
def reference_of(text):
    """The dense reference's state, worked out once for all roads."""
    from qasm_reference import reference_state
    return reference_state(text)


def state_on(road, dialect, text, path):
    """The final state of the program on the road, or what it printed when refused."""
    path.write_text(text)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        try:
            if STATE_ROADS[road] is None:
                result = BACKEND.run(str(path), shots=1, precision="double").result()
            else:
                circuit = STATE_ROADS[road](dialect, text, str(path))
                result = BACKEND.run(circuit, shots=1, precision="double").result()
            return np.array(result.get_statevector())
        except RuntimeError:
            return out.getvalue()


def same_state(got, want):
    return not isinstance(got, str) and abs(abs(np.vdot(want, got)) - 1.0) < 1e-9


@pytest.mark.parametrize("road", STATE_ROADS)
@pytest.mark.parametrize("dialect", ["qasm2", "qasm3"])
def test_the_writers_definition_is_the_gate_only_while_the_gates_its_body_calls_are_built_in(dialect, road,
                                                                                             tmp_path):
    path = tmp_path / "program.qasm"
    wrong, pairs = [], 0
    for name, texts in WRITERS_DEFINITIONS.items():
        definition = texts[dialect == "qasm3"]
        if definition is None:
            continue
        for inner in inner_calls(definition, dialect):
            pairs += 1
            for placement in ("before", "after"):
                redefined, plain = library_programs(dialect, name, inner, placement)
                want, builtin = reference_of(redefined), reference_of(plain)
                # The redefinition changes the answer, so the pair tells the two meanings apart.
                assert not same_state(builtin, want), (name, inner)
                got = state_on(road, dialect, redefined, path)
                if not same_state(got, want):
                    wrong.append(f"{name} with its {inner} redefined {placement} it: "
                                 + (got if isinstance(got, str) else "the built-in gate" if same_state(got, builtin)
                                    else "another state"))
                if placement == "before" and not same_state(state_on(road, dialect, plain, path), builtin):
                    wrong.append(f"{name} alone: not the gate")
    assert pairs == {"qasm2": 22, "qasm3": 33}[dialect]
    assert not wrong, "\n".join(wrong)


@pytest.mark.parametrize("road", STATE_ROADS)
@pytest.mark.parametrize("dialect", ["qasm2", "qasm3"])
def test_a_call_of_the_writers_definition_waits_for_the_gates_its_body_calls_as_any_call_does(dialect, road,
                                                                                               tmp_path):
    path = tmp_path / "program.qasm"
    head = HEADERS[dialect] + ("qreg q[2];\n" if dialect == "qasm2" else "qubit[2] q;\n") + "U(0.3, 0.5, 0.9) q[0];\n"
    dcx = "gate dcx a, b { cx a, b; cx b, a; }\n"
    own_cx = "gate cx a, b { U(pi, 0, pi) b; }\n"
    # Called before the program's own cx is read, dcx is refused as the same
    # body under a name of its own is: a body's gate exists from its definition on.
    for gate in ("dcx", "mydcx"):
        got = state_on(road, dialect, head + dcx.replace("dcx", gate) + f"{gate} q[0], q[1];\n" + own_cx, path)
        assert isinstance(got, str) and "Error E24: " in got, (gate, got)
    # A gate of the program's own that calls dcx calls its body, one step
    # further from the redefined cx.
    program = head + own_cx + dcx + "gate twice a, b { dcx a, b; dcx b, a; }\ntwice q[0], q[1];\n"
    assert same_state(state_on(road, dialect, program, path), reference_of(program))


# A definition that stands above the include of the file that defines its
# gate is refused at the include, as one below it is at the definition: the
# include would define the gate again. What the file does not define stays
# the program's own, wherever it stands.
@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("dialect", ["qasm2", "qasm3"])
def test_a_definition_above_the_include_of_its_gate_is_refused_at_the_include(dialect, road, tmp_path):
    include, _ = INCLUDES[dialect]
    declarations = "qreg q[2];\ncreg c[2];\n" if dialect == "qasm2" else "qubit[2] q;\nbit[2] c;\n"
    measure = "measure q -> c;\n" if dialect == "qasm2" else "c = measure q;\n"
    path = tmp_path / "program.qasm"
    own = "gate cz a, b { U(pi, 0, pi) a; }\n"
    got = counts_on(road, dialect, HEADERS[dialect] + own + include + declarations + "cz q[0], q[1];\n" + measure,
                    path)
    file = include[9:-3]
    assert isinstance(got, str) and got.startswith(
        f"Error E2: Duplicate definition: cz is a gate of {file}, which the program includes."), got
    # The caret under the file's name.
    assert "in line: 3 at character position: 10" in got and f'\ninclude "{file}"' in got, got
    assert f'"\n         ^\n' in got or f'";\n         ^\n' in got, got
    # A gate the file lacks, and a name of the program's own, stand above it as below it.
    for name in ("dcx", "mine"):
        text = (HEADERS[dialect] + own.replace("cz", name) + include + declarations + f"{name} q[0], q[1];\n"
                + measure)
        assert counts_on(road, dialect, text, path) == {"01": 2}, name


# Besides its own arguments a body may name a qubit of a register, declared
# above the definition or below it, or a qubit by its index in the circuit:
# every call acts on that qubit, whatever qubits the call gives. With p[1],
# q[2] and w[1] (circuit qubits 0, 1, 2, 3), q[1] set, and g called on q[0]
# and on q[1], the named qubit is flipped once.
@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("dialect, target, flipped", [
    ("qasm2", "pr[0]", 0), ("qasm2", "w[0]", 3), ("qasm2", "3", 3),
    ("qasm3", "pr[0]", 0), ("qasm3", "w[0]", 3), ("qasm3", "3", 3), ("qasm3", "$0", 0),
])
def test_a_gate_body_may_name_a_register_qubit_or_a_circuit_qubit(dialect, target, flipped, road, tmp_path):
    if dialect == "qasm2":
        text = (HEADERS["qasm2"] + INCLUDES["qasm2"][0] + "qreg pr[1];\nqreg q[2];\n" +
                f"gate g a {{ cx a, {target}; }}\n" + "qreg w[1];\ncreg c[4];\nx q[1];\ng q[0];\ng q[1];\n" +
                "measure pr[0] -> c[0];\nmeasure q[0] -> c[1];\nmeasure q[1] -> c[2];\nmeasure w[0] -> c[3];\n")
    else:
        text = (HEADERS["qasm3"] + INCLUDES["qasm3"][0] + "qubit[1] pr;\nqubit[2] q;\n" +
                f"gate g a {{ cx a, {target}; }}\n" + "qubit[1] w;\nbit[4] c;\nx q[1];\ng q[0];\ng q[1];\n" +
                "c[0] = measure pr[0];\nc[1] = measure q[0];\nc[2] = measure q[1];\nc[3] = measure w[0];\n")
    want = ["0"] * 4
    for k in (2, flipped):
        want[3 - k] = "1"
    assert counts_on(road, dialect, text, tmp_path / "program.qasm") == {"".join(want): 2}


# An opaque declaration has no body to take a built-in gate's place: one
# named like a gate OpenQASM 2.0 applies is refused with E2 by a report that
# names the word, the caret under it, as a definition of a word the language
# or the included file has is. A word that OpenQASM 2.0 applies only as a gate
# the program defines names the program's own opaque gate.
QASM2_DEFINED_ONLY = {"r", "rv", "cs", "csdg", "ryy", "rzx", "dcx", "ct", "nop", "gphase"}


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("included", [False, True], ids=["alone", "with the include file"])
def test_an_opaque_declaration_named_like_a_built_in_gate_is_refused_by_name(included, road, tmp_path):
    include, defined = INCLUDES["qasm2"]
    path = tmp_path / "program.qasm"
    wrong = []
    for word in GATE_WORDS:
        text = (HEADERS["qasm2"] + (include if included else "") + "qreg q[2];\ncreg c[2];\n" +
                f"opaque {word} a, b;\nx q[0];\nmeasure q -> c;\n")
        got = counts_on(road, "qasm2", text, path)
        if word in LANGUAGE["qasm2"]:
            want = f"Error E2: Duplicate definition: {word} is a built-in word of OpenQASM 2.0."
        elif included and word in defined:
            want = f"Error E2: Duplicate definition: {word} is a gate of qelib1.inc, which the program includes."
        elif word not in QASM2_DEFINED_ONLY:
            want = f"Error E2: Duplicate definition: {word} is a built-in gate, which an opaque declaration " \
                   "cannot declare again."
        else:
            if got != {"01": 2}:
                wrong.append(f"{word}: {got}")
            continue
        line = 4 + included
        if not (isinstance(got, str) and got.startswith(want) and
                f"in line: {line} at character position: 8" in got and f"\nopaque {word} a, b;\n       ^" in got):
            wrong.append(f"{word}: loaded or reported otherwise: {got!r}")
    assert not wrong, "\n".join(wrong)


# OpenQASM 3 has no opaque declaration: `opaque` is a name like any other,
# and a statement that starts with it undeclared is refused where it stands.
@pytest.mark.parametrize("road", ROADS)
def test_opaque_is_a_name_in_openqasm_3(road, tmp_path):
    path = tmp_path / "program.qasm"
    head = HEADERS["qasm3"] + "qubit[2] q;\nbit[2] c;\n"
    for word in ("h", "U", "rzx", "mine"):
        got = counts_on(road, "qasm3", head + f"opaque {word} a;\nc = measure q;\n", path)
        assert isinstance(got, str) and "Error E1: An identifier is expected." in got and \
            "in line: 4 at character position: 1" in got and f"\nopaque {word} a;\n^\n" in got, got
    assert counts_on(road, "qasm3", head + "int opaque = 1;\nif (opaque == 1) x q[0];\nc = measure q;\n",
                     path) == {"01": 2}


# A program file that cannot be opened is a failed load as any other: the
# report, then RuntimeError, on every road (no FileNotFoundError, which is no
# RuntimeError), so that one `except RuntimeError` catches every failed load.
@pytest.mark.parametrize("road", ["from_qasm_file", "qasm2().load", "OpenQASM().load", "BackendV2.run"])
def test_a_missing_program_file_is_a_failed_load_on_every_road(road, tmp_path, capsys):
    path = str(tmp_path / "missing.qasm")
    call = {"from_qasm_file": lambda: hfl.QuantumCircuit.from_qasm_file(path),
            "qasm2().load": lambda: hfl.qasm2().load(path), "OpenQASM().load": lambda: hfl.OpenQASM().load(path),
            "BackendV2.run": lambda: BACKEND.run(path)}[road]
    with pytest.raises(RuntimeError) as error:
        call()
    assert not isinstance(error.value, OSError)
    assert capsys.readouterr().out.startswith(f"Error: Unable to open the file {path}\n")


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
    pytest.importorskip("openqasm3")
    for word in GRAMMAR_WORDS:
        with pytest.raises(Exception):
            reference_parse(f"OPENQASM 3.0;\nbit[1] {word};\n")
    for word in PLAIN:
        reference_parse(f"OPENQASM 3.0;\nbit[1] {word};\n")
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

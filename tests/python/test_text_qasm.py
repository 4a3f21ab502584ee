"""OpenQASM 2.0 and 3 export: exact texts, output to console and file, and validity.

OpenQASM 3 texts are parsed with the reference parser (openqasm3[parser], a
test-only dependency) and checked for gate arities; OpenQASM 2.0 texts go
through the small grammar checker below. The gate definitions that the writers
add for gates missing from the include files are simulated with numpy and
compared with the gates' textbook matrices.
"""
import cmath
import math
import pathlib
import re

import numpy as np
import pytest

import HalcyonForgeLib as hfl
from qasm_reference import reference_parse
from test_execution import build, random_circuit

PI = math.pi


def circuit(qubits, clbits=0, name="t"):
    if not clbits:
        return hfl.QuantumCircuit(qubits, 0, name=name)
    return hfl.QuantumCircuit(hfl.QuantumRegister(qubits, "q"), hfl.ClassicalRegister(clbits, "c"), name=name)


def bell(name="bell"):
    qc = circuit(2, 2, name)
    qc.h(0)
    qc.cx(0, 1)
    qc.measure(0, 0)
    qc.measure(1, 1)
    return qc


BELL_BODY = (
    "\n// Instructions\n"
    "h q[0];\n"
    "cx q[0], q[1];\n"
    "measure q[0] -> c[0];\n"
    "measure q[1] -> c[1];\n"
)
BELL_QASM2 = 'OPENQASM 2.0;\ninclude "qelib1.inc";\n\n// Register definitions\nqreg q[2];\ncreg c[2];\n' + BELL_BODY
BELL_QASM3 = ('/*\nCircuit: bell\n*/\nOPENQASM 3;\ninclude "stdgates.inc";\n\n// Register definitions\n'
              "qubit[2] q;\nbit[2] c;\n" + BELL_BODY)


# ---------------------------------------------------------------------------
# OpenQASM 2.0 grammar check

QELIB1 = {
    "u3": (3, 1), "u2": (2, 1), "u1": (1, 1), "cx": (0, 2), "id": (0, 1), "u0": (1, 1), "u": (3, 1), "p": (1, 1),
    "x": (0, 1), "y": (0, 1), "z": (0, 1), "h": (0, 1), "s": (0, 1), "sdg": (0, 1), "t": (0, 1), "tdg": (0, 1),
    "rx": (1, 1), "ry": (1, 1), "rz": (1, 1), "sx": (0, 1), "sxdg": (0, 1), "cz": (0, 2), "cy": (0, 2),
    "swap": (0, 2), "ch": (0, 2), "ccx": (0, 3), "cswap": (0, 3), "crx": (1, 2), "cry": (1, 2), "crz": (1, 2),
    "cu1": (1, 2), "cp": (1, 2), "cu3": (3, 2), "csx": (0, 2), "cu": (4, 2), "rxx": (1, 2), "rzz": (1, 2),
    "rccx": (0, 3), "rc3x": (0, 4), "c3x": (0, 4), "c3sqrtx": (0, 4), "c4x": (0, 5),
}
QASM2_KEYWORDS = {"OPENQASM", "include", "qreg", "creg", "gate", "opaque", "barrier", "if", "measure", "reset",
                  "U", "CX", "pi", "sin", "cos", "tan", "exp", "ln", "sqrt"}
TOKEN = re.compile(r'\s+|//[^\n]*|(?P<real>(\d+\.\d*|\.\d+)([eE][-+]?\d+)?)|(?P<int>\d+)|(?P<id>[A-Za-z_][A-Za-z0-9_]*)'
                   r'|(?P<string>"[^"\n]*")|(?P<sym>->|==|[;,()\[\]{}+\-*/^])')


class Qasm2Error(Exception):
    pass


class Qasm2Checker:
    """Recursive-descent check of the OpenQASM 2.0 grammar with declarations, arities and index ranges."""

    def __init__(self, text):
        self.tokens = []
        pos = 0
        while pos < len(text):
            m = TOKEN.match(text, pos)
            if not m:
                raise Qasm2Error(f"bad character {text[pos]!r} at {pos}")
            pos = m.end()
            for kind in ("real", "int", "id", "string", "sym"):
                if m.group(kind) is not None:
                    self.tokens.append((kind, m.group(kind)))
                    break
        self.i = 0
        self.gates = dict(QELIB1)
        self.qregs = {}
        self.cregs = {}

    def peek(self):
        return self.tokens[self.i] if self.i < len(self.tokens) else ("eof", "")

    def take(self, value=None, kind=None):
        tok = self.peek()
        if (value is not None and tok[1] != value) or (kind is not None and tok[0] != kind):
            raise Qasm2Error(f"expected {value or kind}, found {tok[1]!r}")
        self.i += 1
        return tok[1]

    def identifier(self):
        name = self.take(kind="id")
        if not re.fullmatch(r"[a-z][A-Za-z0-9_]*", name) or name in QASM2_KEYWORDS:
            raise Qasm2Error(f"invalid identifier {name!r}")
        return name

    def check(self):
        self.take("OPENQASM")
        if self.take(kind="real") != "2.0":
            raise Qasm2Error("version")
        self.take(";")
        while self.peek()[0] != "eof":
            self.statement()

    def statement(self):
        word = self.peek()[1]
        if word == "include":
            self.take()
            if self.take(kind="string") != '"qelib1.inc"':
                raise Qasm2Error("include")
            self.take(";")
        elif word in ("qreg", "creg"):
            self.take()
            name = self.identifier()
            if name in self.qregs or name in self.cregs or name in self.gates:
                raise Qasm2Error(f"{name} declared twice")
            self.take("[")
            size = int(self.take(kind="int"))
            self.take("]")
            self.take(";")
            (self.qregs if word == "qreg" else self.cregs)[name] = size
        elif word == "gate":
            self.gate_definition()
        elif word == "if":
            self.take()
            self.take("(")
            name = self.identifier()
            if name not in self.cregs:
                raise Qasm2Error(f"if on unknown creg {name}")
            self.take("==")
            self.take(kind="int")
            self.take(")")
            if self.peek()[1] == "barrier":
                raise Qasm2Error("a barrier cannot be conditioned")
            self.quantum_operation(None)
        elif word == "barrier":
            self.take()
            self.arguments(None, self.qregs)
            self.take(";")
        else:
            self.quantum_operation(None)

    def gate_definition(self):
        self.take("gate")
        name = self.identifier()
        if name in self.gates or name in self.qregs or name in self.cregs:
            raise Qasm2Error(f"gate {name} defined twice")
        params = []
        if self.peek()[1] == "(":
            self.take("(")
            while self.peek()[1] != ")":
                params.append(self.identifier())
                if self.peek()[1] == ",":
                    self.take(",")
            self.take(")")
        qubits = [self.identifier()]
        while self.peek()[1] == ",":
            self.take(",")
            qubits.append(self.identifier())
        if len(set(params + qubits)) != len(params + qubits):
            raise Qasm2Error("repeated formal")
        self.take("{")
        scope = {"params": set(params), "qubits": set(qubits)}
        while self.peek()[1] != "}":
            if self.peek()[1] == "barrier":
                self.take()
                self.arguments(scope, None)
                self.take(";")
            else:
                self.unitary_operation(scope)
        self.take("}")
        self.gates[name] = (len(params), len(qubits))

    def quantum_operation(self, scope):
        word = self.peek()[1]
        if word == "measure":
            self.take()
            self.argument(None, self.qregs)
            self.take("->")
            self.argument(None, self.cregs)
            self.take(";")
        elif word == "reset":
            self.take()
            self.argument(None, self.qregs)
            self.take(";")
        else:
            self.unitary_operation(scope)

    def unitary_operation(self, scope):
        word = self.take(kind="id")
        if word == "U":
            num_params, num_qubits = 3, 1
        elif word == "CX":
            num_params, num_qubits = 0, 2
        elif word in self.gates:
            num_params, num_qubits = self.gates[word]
        else:
            raise Qasm2Error(f"unknown gate {word}")
        count = 0
        if self.peek()[1] == "(":
            self.take("(")
            if self.peek()[1] != ")":
                self.expression(scope)
                count = 1
                while self.peek()[1] == ",":
                    self.take(",")
                    self.expression(scope)
                    count += 1
            self.take(")")
        if count != num_params:
            raise Qasm2Error(f"{word} takes {num_params} parameters, got {count}")
        args = self.arguments(scope, self.qregs)
        if len(args) != num_qubits or len(set(args)) != len(args):
            raise Qasm2Error(f"{word} takes {num_qubits} distinct qubits, got {args}")
        self.take(";")

    def arguments(self, scope, registers):
        args = [self.argument(scope, registers)]
        while self.peek()[1] == ",":
            self.take(",")
            args.append(self.argument(scope, registers))
        return args

    def argument(self, scope, registers):
        name = self.identifier()
        if scope is not None:
            if name not in scope["qubits"]:
                raise Qasm2Error(f"unknown formal {name}")
            return name
        if name not in registers:
            raise Qasm2Error(f"unknown register {name}")
        if self.peek()[1] != "[":
            raise Qasm2Error("whole-register operands are not written by the exporter")
        self.take("[")
        index = int(self.take(kind="int"))
        self.take("]")
        if index >= registers[name]:
            raise Qasm2Error(f"{name}[{index}] out of range")
        return (name, index)

    def expression(self, scope):
        self.term(scope)
        while self.peek()[1] in ("+", "-"):
            self.take()
            self.term(scope)

    def term(self, scope):
        self.factor(scope)
        while self.peek()[1] in ("*", "/"):
            self.take()
            self.factor(scope)

    def factor(self, scope):
        if self.peek()[1] == "-":
            self.take()
            self.factor(scope)
            return
        self.primary(scope)
        if self.peek()[1] == "^":
            self.take()
            self.factor(scope)

    def primary(self, scope):
        kind, value = self.peek()
        if kind in ("real", "int"):
            if kind == "int" and len(value) > 1 and value[0] == "0":
                raise Qasm2Error("leading zero")
            self.take()
        elif value == "pi":
            self.take()
        elif value in ("sin", "cos", "tan", "exp", "ln", "sqrt"):
            self.take()
            self.take("(")
            self.expression(scope)
            self.take(")")
        elif value == "(":
            self.take()
            self.expression(scope)
            self.take(")")
        elif kind == "id":
            name = self.identifier()
            if scope is None or name not in scope["params"]:
                raise Qasm2Error(f"unknown parameter {name}")
        else:
            raise Qasm2Error(f"unexpected {value!r} in expression")


def assert_valid_qasm2(text):
    Qasm2Checker(text).check()


def test_grammar_checker_rejects_what_the_language_forbids():
    header = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\ncreg c[2];\n'
    assert_valid_qasm2(header + "if (c == 1) x q[0];\ngate g(a) r, s { rx(a/2) r; cx r, s; }\ng(pi) q[0], q[1];\n")
    for bad in ("if (c[0] == 1) x q[0];", "gate g(0.5) r { x r; }", "cx q[0], q[0];", "rx(theta) q[0];",
                "foo q[0];", "qreg Q[1];", "unitary([[1.0+j0.0]]) q[0];", "x q[2];", "if (c == 1) barrier q[0];"):
        with pytest.raises(Qasm2Error):
            assert_valid_qasm2(header + bad + "\n")


# ---------------------------------------------------------------------------
# OpenQASM 3 checks with the reference parser

STDGATES = {
    "p": (1, 1), "x": (0, 1), "y": (0, 1), "z": (0, 1), "h": (0, 1), "s": (0, 1), "sdg": (0, 1), "t": (0, 1),
    "tdg": (0, 1), "sx": (0, 1), "rx": (1, 1), "ry": (1, 1), "rz": (1, 1), "cx": (0, 2), "cy": (0, 2),
    "cz": (0, 2), "cp": (1, 2), "crx": (1, 2), "cry": (1, 2), "crz": (1, 2), "ch": (0, 2), "swap": (0, 2),
    "ccx": (0, 3), "cswap": (0, 3), "cu": (4, 2), "CX": (0, 2), "phase": (1, 1), "cphase": (1, 2),
    "id": (0, 1), "u1": (1, 1), "u2": (2, 1), "u3": (3, 1), "U": (3, 1),
}


def assert_valid_qasm3(text):
    openqasm3 = pytest.importorskip("openqasm3")
    ast = openqasm3.ast
    program = reference_parse(text)
    gates = dict(STDGATES)

    def check_calls(statements):
        for statement in statements:
            if isinstance(statement, ast.QuantumGate):
                name = statement.name.name
                assert name in gates, f"gate {name} is not defined"
                num_params, num_qubits = gates[name]
                assert len(statement.arguments) == num_params, name
                assert len(statement.qubits) == num_qubits, name
            elif isinstance(statement, ast.BranchingStatement):
                check_calls(statement.if_block)
                check_calls(statement.else_block)

    for statement in program.statements:
        if isinstance(statement, ast.QuantumGateDefinition):
            check_calls(statement.body)
            name = statement.name.name
            assert name not in gates, f"gate {name} defined twice"
            gates[name] = (len(statement.arguments), len(statement.qubits))
        else:
            check_calls([statement])
    return program


# The exact texts that the C++ tests compare with, every one of them valid.
GOLDEN = pathlib.Path(__file__).resolve().parents[1] / "cpp" / "text" / "qasm_golden"


@pytest.mark.parametrize("path", sorted(GOLDEN.glob("*.qasm*")), ids=lambda path: path.name)
def test_golden_texts_are_valid(path):
    text = path.read_text(encoding="utf-8")
    if path.suffix == ".qasm":
        assert_valid_qasm2(text)
    else:
        assert_valid_qasm3(text)


def test_golden_texts_are_present():
    assert len(list(GOLDEN.glob("*.qasm"))) >= 10
    assert len(list(GOLDEN.glob("*.qasm3"))) >= 10


# ---------------------------------------------------------------------------
# Exact texts, console and files

def test_bell_circuit_texts():
    qc = bell()
    assert qc.qasm() == BELL_QASM2
    assert qc.qasm3() == BELL_QASM3
    assert qc.qasm(encoding="latin-1") == BELL_QASM2
    assert_valid_qasm2(qc.qasm())
    assert_valid_qasm3(qc.qasm3())


def test_formatted_prints_and_returns_empty(capsys, tmp_path):
    qc = bell()
    path = tmp_path / "bell.qasm"
    assert qc.qasm3(formatted=True, filename=str(path)) == ""
    assert capsys.readouterr().out == BELL_QASM3 + "\n"
    assert path.read_bytes() == BELL_QASM3.encode("utf-8")
    assert qc.qasm(filename=str(path)) == BELL_QASM2
    assert path.read_bytes() == BELL_QASM2.encode("utf-8")
    assert capsys.readouterr().out == ""


def test_unwritable_file_names_the_file(tmp_path, capsys):
    bad = str(tmp_path / "missing" / "bell.qasm")
    for method in ("qasm", "qasm3"):
        with pytest.raises(RuntimeError) as error:
            getattr(bell(), method)(formatted=True, filename=bad)
        assert bad in str(error.value)
    assert capsys.readouterr().out == ""


def test_empty_filename_writes_nothing(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    bell().qasm()
    bell().qasm3()
    assert list(tmp_path.iterdir()) == []


def test_header_comment_cannot_be_closed_by_the_name():
    text = circuit(1, name="a*/b\nc**//").qasm3()
    assert text.startswith("/*\nCircuit: abc\n*/\nOPENQASM 3;\n")
    assert_valid_qasm3(text)


def test_conditions_per_dialect():
    qc = hfl.QuantumCircuit(hfl.QuantumRegister(2, "q"), hfl.ClassicalRegister(2, "c"),
                            hfl.ClassicalRegister(1, "flag"), name="cond")
    qc.x(0).c_if(hfl.ClassicalRegister(2, "c"), 3)
    qc.x(1).c_if(2, 1)
    text2 = qc.qasm()
    assert "if (c == 3) x q[0];\nif (flag == 1) x q[1];\n" in text2
    assert_valid_qasm2(text2)
    text3 = qc.qasm3()
    assert "if (c == 3) x q[0];\nif (flag[0]  == 1) x q[1];\n" in text3
    qc.x(1).c_if(0, 1)
    with pytest.raises(RuntimeError, match="OpenQASM 2.0 can only condition on a whole classical register"):
        qc.qasm()
    assert_valid_qasm3(text3)
    assert_valid_qasm3(qc.qasm3())


def test_feed_forward_exports_as_a_program_that_runs_as_a_file_and_no_load_takes(tmp_path, capsys):
    """A gate conditioned on a measured bit reads it while the program runs:
    loads refuse the text (E83), and a file run of it gives the circuit's
    outcomes, q[1] following q[0] in each of 400 shots, each outcome within
    5.3 standard deviations of 200 (missed less than once in 10^7 runs)."""
    qc = hfl.QuantumCircuit(hfl.QuantumRegister(2, "q"), hfl.ClassicalRegister(2, "c"), name="ff")
    qc.h(0)
    qc.measure(0, 0)
    qc.x(1).c_if(0, 1)
    qc.measure(1, 1)
    text = qc.qasm3()
    for load in (hfl.OpenQASM().loads, hfl.QuantumCircuit.from_qasm_str):
        with pytest.raises(RuntimeError):
            load(text)
        assert "Error E83:" in capsys.readouterr().out
    path = tmp_path / "ff.qasm"
    path.write_text(text)
    for counts in (hfl.BackendV2().run(str(path), shots=400).result().get_counts(),
                   hfl.BackendV2().run(qc, shots=400).result().get_counts()):
        assert set(counts) == {"00", "11"} and sum(counts.values()) == 400, counts
        assert 147 <= counts["11"] <= 253, counts


def test_unbound_parameters_are_inputs_in_openqasm3_and_refused_in_openqasm2():
    qc = circuit(1, name="param")
    theta = hfl.Parameter("theta")
    qc.rx(theta, 0)
    text = qc.qasm3()
    assert "input float[64] theta;\n" in text
    assert "rx(theta) q[0];\n" in text
    with pytest.raises(RuntimeError, match="unbound parameter theta"):
        qc.qasm()
    assert_valid_qasm3(text)


def test_identifiers_of_alike_names_are_numbered_in_order_across_registers_and_gates():
    # Every character outside an identifier reads as "_": the names of the
    # registers and gates below read as few bases, and each takes the first
    # numbered form that no register, gate or word has taken. Gates of one
    # label are told apart by their record's number, one body reuses its
    # definition, a condition names the register object or one of its name,
    # and an input is declared once however often it is used.
    regs = [hfl.ClassicalRegister(1, "r" + chr(0x4E00 + i)) for i in range(3)]
    qc = hfl.QuantumCircuit(hfl.QuantumRegister(2, "q"), hfl.QuantumRegister(1, "r-"), *regs, name="alike")
    for name in ("r" + chr(0x4E10), "r?"):
        sub = hfl.QuantumCircuit(1, 0, name=name)
        sub.x(0)
        qc.append(sub, [0])
    for angle in (0.5, 0.25, 0.5):
        sub = hfl.QuantumCircuit(1, 0)
        sub.rx(angle, 0)
        qc.append(sub.to_gate(label="step"), [1])
    theta = hfl.Parameter("theta")
    qc.rz(theta, 2)
    qc.x(2).c_if(regs[2], 1)
    qc.x(0).c_if(hfl.ClassicalRegister(1, "r" + chr(0x4E00)), 0)
    qc.rz(theta, 0)
    qc.measure(2, 1)
    text = qc.qasm3()
    assert text == (
        "/*\nCircuit: alike\n*/\nOPENQASM 3;\ninclude \"stdgates.inc\";\n\n"
        "// Register definitions\nqubit[2] q;\nqubit[1] r_;\nbit[1] r___;\nbit[1] r____1;\nbit[1] r____2;\n\n"
        "// Input parameters\ninput float[64] theta;\n\n"
        "// Custom gate definitions\n"
        "gate r____3 q_a {\nx q_a;\n}\n\n"
        "gate r__1 q_a {\nx q_a;\n}\n\n"
        "gate step_3 q_b {\nrx(5.00000000000000000e-01) q_b;\n}\n\n"
        "gate step_4 q_b {\nrx(2.50000000000000000e-01) q_b;\n}\n\n\n"
        "// Instructions\n"
        "r____3 q[0];\nr__1 q[0];\nstep_3 q[1];\nstep_4 q[1];\nstep_3 q[1];\n"
        "rz(theta) r_[0];\nif (r____2 == 1) x r_[0];\nif (r___ == 0) x q[0];\nrz(theta) q[0];\n"
        "measure r_[0] -> r____1[0];\n")
    assert_valid_qasm3(text)


def wide_circuit(symbolic):
    """Every kind of gate the Python API offers, on three qubits."""
    qc = hfl.QuantumCircuit(hfl.QuantumRegister(3, "q"), hfl.ClassicalRegister(3, "c"), name="wide")
    qc.h(0); qc.x(1); qc.y(2); qc.z(0); qc.i(1); qc.id(2); qc.t(0); qc.tdg(1); qc.s(2); qc.sdg(0)
    qc.sx(1); qc.sxdg(2); qc.p(0.3, 0); qc.r(0.1, 0.2, 1); qc.rv(0.1, 0.2, 0.3, 2); qc.rv(0, 0, 0, 1)
    qc.rx(hfl.Parameter("theta") if symbolic else 0.2, 0)
    qc.ry(0.5, 1); qc.rz(-0.7, 2); qc.u(0.1, 0.2, 0.3, 0); qc.u0(0.2, 1); qc.u1(0.4, 2); qc.u2(0.1, 0.2, 0)
    qc.u3(0.1, 0.2, 0.3, 1); qc.r1(0.5, 2)
    qc.cx(0, 1); qc.cy(1, 2); qc.cz(2, 0); qc.ch(0, 2); qc.cp(0.3, 0, 1); qc.crx(PI / 2, 1, 2)
    qc.cry(0.2, 2, 0); qc.crz(0.3, 0, 2); qc.cs(0, 1); qc.csdg(1, 2); qc.csx(2, 0)
    qc.cu(0.1, 0.2, 0.3, 0.4, 0, 1); qc.cu1(0.2, 1, 2); qc.cu3(0.1, 0.2, 0.3, 2, 0); qc.cr1(0.3, 0, 1)
    qc.dcx(0, 1); qc.ecr(1, 2); qc.iswap(0, 2); qc.swap(0, 1)
    qc.rxx(0.1, 0, 1); qc.ryy(0.2, 1, 2); qc.rzx(0.3, 0, 2); qc.rzz(0.4, 0, 1)
    qc.ccx(0, 1, 2); qc.ccz(0, 1, 2); qc.cswap(0, 1, 2); qc.rccx(0, 1, 2)
    qc.unitary(0, 1, 1, 0, 1); qc.unitary(1 / math.sqrt(2), 1j / math.sqrt(2), 1j / math.sqrt(2), 1 / math.sqrt(2), 0)
    qc.delay(5, 0, "us"); qc.barrier(); qc.reset(1); qc.pauli([0, 1], "XY")
    qc.x(2).c_if(hfl.ClassicalRegister(3, "c"), 5)
    qc.measure(0, 0); qc.measure(2, 2)
    return qc


def test_every_gate_exports_as_valid_text():
    assert_valid_qasm2(wide_circuit(symbolic=False).qasm())
    assert_valid_qasm3(wide_circuit(symbolic=True).qasm3())
    assert_valid_qasm3(wide_circuit(symbolic=False).qasm3())


def test_matrix_gates_are_written_as_u():
    qc = circuit(1, name="m")
    qc.unitary(0, 1, 1, 0, 0)
    assert qc.qasm().endswith("\n// Instructions\nU(pi, pi, 0.00000000000000000e+00) q[0];\n")
    # A matrix that is not unitary never reaches the writer: unitary() refuses it.
    with pytest.raises(ValueError, match="not unitary"):
        qc.unitary(1, 1, 0, 1, 0)


# ---------------------------------------------------------------------------
# The added gate definitions, simulated

def u_matrix(theta, phi, lam):
    c, s = math.cos(theta / 2), math.sin(theta / 2)
    return np.array([[c, -cmath.exp(1j * lam) * s], [cmath.exp(1j * phi) * s, cmath.exp(1j * (phi + lam)) * c]])


def diag(*entries):
    return np.diag(np.array(entries, dtype=complex))


def controlled(block):
    """Two-qubit gate controlled by the first (low) qubit: identity on indices 0 and 2, block on 1 and 3."""
    m = np.eye(4, dtype=complex)
    m[np.ix_([1, 3], [1, 3])] = block
    return m


SX = 0.5 * np.array([[1 + 1j, 1 - 1j], [1 - 1j, 1 + 1j]])

# Gates the definition bodies may use, as the include files define them (up to global phase).
INCLUDE_GATES = {
    "h": lambda: np.array([[1, 1], [1, -1]]) / math.sqrt(2),
    "x": lambda: np.array([[0, 1], [1, 0]], dtype=complex),
    "s": lambda: diag(1, 1j),
    "sdg": lambda: diag(1, -1j),
    "rx": lambda t: np.array([[math.cos(t / 2), -1j * math.sin(t / 2)], [-1j * math.sin(t / 2), math.cos(t / 2)]]),
    "rz": lambda t: diag(cmath.exp(-1j * t / 2), cmath.exp(1j * t / 2)),
    "u1": lambda l: diag(1, cmath.exp(1j * l)),
    "p": lambda l: diag(1, cmath.exp(1j * l)),
    "u3": u_matrix,
    "U": u_matrix,
    "cx": lambda: controlled(np.array([[0, 1], [1, 0]])),
    "cp": lambda l: diag(1, 1, 1, cmath.exp(1j * l)),
    "cu1": lambda l: diag(1, 1, 1, cmath.exp(1j * l)),
    "ccx": lambda: np.eye(8)[[0, 1, 2, 7, 4, 5, 6, 3]],
}


def textbook(name, args):
    """This system's gate matrices, written from their formulas (first qubit = low bit)."""
    if name in ("r",):
        t, f = args
        c, s = math.cos(t / 2), math.sin(t / 2)
        return np.array([[c, -1j * cmath.exp(-1j * f) * s], [-1j * cmath.exp(1j * f) * s, c]])
    if name in ("u", "u3"):
        return u_matrix(*args)
    if name == "u0":
        return np.eye(2)
    if name == "sxdg":
        return SX.conj().T
    if name == "r1":
        return diag(1, cmath.exp(1j * args[0]))
    if name == "cs":
        return diag(1, 1, 1, 1j)
    if name == "csdg":
        return diag(1, 1, 1, -1j)
    if name == "csx":
        return controlled(SX)
    if name in ("cu1", "cr1"):
        return diag(1, 1, 1, cmath.exp(1j * args[0]))
    if name == "cu3":
        return controlled(u_matrix(*args))
    if name == "dcx":
        return np.array([[1, 0, 0, 0], [0, 0, 0, 1], [0, 1, 0, 0], [0, 0, 1, 0]], dtype=complex)
    if name == "ecr":
        return np.array([[0, 1, 0, 1j], [1, 0, -1j, 0], [0, 1j, 0, 1], [-1j, 0, 1, 0]]) / math.sqrt(2)
    if name == "iswap":
        return np.array([[1, 0, 0, 0], [0, 0, 1j, 0], [0, 1j, 0, 0], [0, 0, 0, 1]])
    c, s = math.cos(args[0] / 2), math.sin(args[0] / 2)
    if name == "rxx":
        m = np.eye(4, dtype=complex) * c
        for r, k in ((0, 3), (1, 2), (2, 1), (3, 0)):
            m[r, k] = -1j * s
        return m
    if name == "ryy":
        m = np.eye(4, dtype=complex) * c
        m[0, 3] = m[3, 0] = 1j * s
        m[1, 2] = m[2, 1] = -1j * s
        return m
    if name == "rzx":
        m = np.eye(4, dtype=complex) * c
        m[0, 2] = m[2, 0] = -1j * s
        m[1, 3] = m[3, 1] = 1j * s
        return m
    if name == "rzz":
        t = args[0]
        return diag(cmath.exp(-1j * t / 2), cmath.exp(1j * t / 2), cmath.exp(1j * t / 2), cmath.exp(-1j * t / 2))
    raise KeyError(name)


def apply(unitary, gate, qubits, n):
    """gate acts on the listed qubits; index bit j of the gate is qubits[j]."""
    full = np.zeros((2**n, 2**n), dtype=complex)
    for col in range(2**n):
        sub_col = sum(((col >> q) & 1) << j for j, q in enumerate(qubits))
        rest = col & ~sum(1 << q for q in qubits)
        for sub_row in range(2 ** len(qubits)):
            row = rest | sum(((sub_row >> j) & 1) << q for j, q in enumerate(qubits))
            full[row, col] = gate[sub_row, sub_col]
    return full @ unitary


def split_arguments(text):
    parts, depth, current = [], 0, ""
    for ch in text:
        if ch == "," and depth == 0:
            parts.append(current)
            current = ""
            continue
        depth += ch == "("
        depth -= ch == ")"
        current += ch
    return parts + [current] if current.strip() else parts


DEFINITION = re.compile(r"gate (\w+)(?:\(([^)]*)\))? ([\w, ]+) \{\n(.*?)\}\n\n", re.S)
CALL = re.compile(r"(\w+)(?:\((.*)\))? ([\w, ]+);")


def simulate_definition(body, params, qubits, values):
    n = len(qubits)
    unitary = np.eye(2**n, dtype=complex)
    env = dict(zip(params, values), pi=PI)
    for line in body.strip().splitlines():
        name, args, operands = CALL.fullmatch(line).groups()
        arguments = [eval(a, {"__builtins__": {}}, env) for a in split_arguments(args or "")]
        gate = INCLUDE_GATES[name](*arguments)
        unitary = apply(unitary, gate, [qubits.index(o.strip()) for o in operands.split(",")], n)
    return unitary


def assert_equal_up_to_phase(actual, expected, label):
    overlap = np.vdot(expected.flatten(), actual.flatten())
    assert abs(overlap) > 1e-9, label
    phase = overlap / abs(overlap)
    assert np.allclose(actual, phase * expected, atol=1e-9), label


LIBRARY_CALLS = {
    "r": lambda qc: qc.r(0.3, -1.1, 0),
    "sxdg": lambda qc: qc.sxdg(0),
    "u": lambda qc: qc.u(0.3, 0.7, -0.4, 0),
    "u0": lambda qc: qc.u0(0.5, 0),
    "cs": lambda qc: qc.cs(0, 1),
    "csdg": lambda qc: qc.csdg(0, 1),
    "csx": lambda qc: qc.csx(0, 1),
    "cu1": lambda qc: qc.cu1(0.4, 0, 1),
    "cu3": lambda qc: qc.cu3(0.3, 0.7, -0.4, 0, 1),
    "dcx": lambda qc: qc.dcx(0, 1),
    "ecr": lambda qc: qc.ecr(0, 1),
    "iswap": lambda qc: qc.iswap(0, 1),
    "rxx": lambda qc: qc.rxx(0.8, 0, 1),
    "ryy": lambda qc: qc.ryy(0.8, 0, 1),
    "rzx": lambda qc: qc.rzx(0.8, 0, 1),
    "rzz": lambda qc: qc.rzz(0.8, 0, 1),
}


@pytest.mark.parametrize("dialect", ["qasm", "qasm3"])
def test_added_gate_definitions_implement_their_gates(dialect):
    rng = np.random.default_rng(20240517)
    checked = set()
    for name, call in LIBRARY_CALLS.items():
        qc = circuit(2, name="lib")
        call(qc)
        text = getattr(qc, dialect)()
        for gate, params, qubits, body in DEFINITION.findall(text):
            param_names = [p.strip() for p in params.split(",")] if params else []
            qubit_names = [q.strip() for q in qubits.split(",")]
            for _ in range(3):
                values = list(rng.uniform(-PI, PI, size=len(param_names)))
                actual = simulate_definition(body, param_names, qubit_names, values)
                assert_equal_up_to_phase(actual, textbook(gate, values), f"{dialect} {gate}")
            checked.add(gate)
    expected = {"r", "cs", "csdg", "dcx", "ecr", "iswap", "ryy", "rzx"}
    if dialect == "qasm3":
        expected |= {"sxdg", "u", "u0", "csx", "cu1", "cu3", "rxx", "rzz"}
    assert checked == expected


def test_round_trip_through_the_loaders():
    if not hasattr(hfl.QuantumCircuit, "from_qasm_str"):
        pytest.skip("the QASM loaders are not part of this build yet")
    conditioned = bell("rt")
    conditioned.x(0).c_if(hfl.ClassicalRegister(2, "c"), 1)
    for method in ("qasm", "qasm3"):
        # The OpenQASM 3 loader executes an "if" while it reads it (reading a
        # measured bit needs a backend), so its round trip has no condition.
        qc = conditioned if method == "qasm" else bell("rt")
        text = getattr(qc, method)()
        again = hfl.QuantumCircuit.from_qasm_str(text)
        assert getattr(again, method)().split("OPENQASM", 1)[1] == text.split("OPENQASM", 1)[1]


# ---------------------------------------------------------------------------
# The global phase: OpenQASM 3 states it, so a reload keeps the amplitudes.

# Gates that stdgates.inc defines with the very matrices of these methods.
PHASE_GATES = ("h", "s", "t", "rx", "ry", "rz", "p", "cx", "cz", "cp", "swap")


def phase_test_circuit(phase, seed):
    """A random circuit with the global phase, and e^{i phase} times the
    state numpy gives its gates."""
    n = 3
    ops = random_circuit(np.random.default_rng(seed), n, 15, PHASE_GATES)
    _, ref = build(ops, n)
    qc = hfl.QuantumCircuit(n, n, global_phase=phase)
    for name, angles, qubits in ops:
        getattr(qc, name)(*angles, *qubits)
    return qc, cmath.exp(1j * phase) * ref.psi


@pytest.mark.parametrize("phase", [0.35, -2.5, PI / 2, -PI / 4, 7.0, 1e-3])
def test_openqasm3_text_keeps_the_global_phase(phase):
    qc, expected = phase_test_circuit(phase, 11)
    text = qc.qasm3()
    assert "\n// Global phase\ngphase(" in text and text.count("gphase") == 1
    assert_valid_qasm3(text)
    again = hfl.QuantumCircuit.from_qasm_str(text)
    assert math.isclose(again.global_phase, phase, rel_tol=1e-15, abs_tol=1e-15)
    backend = hfl.BackendV2()
    for circuit in (qc, again):
        state = backend.run(circuit, shots=1, precision="double").result().get_statevector()
        assert np.allclose(state, expected, rtol=0, atol=1e-9)
    # OpenQASM 2.0 has no statement for it.
    assert "gphase" not in qc.qasm()


def test_global_phase_of_zero_is_not_written_and_loads_add_to_the_given_phase():
    for phase in (0.0, -0.0):
        assert "gphase" not in hfl.QuantumCircuit(1, 1, global_phase=phase).qasm3()
    qc = hfl.QuantumCircuit(1, 1, global_phase=0.35)
    qc.h(0)
    assert hfl.QuantumCircuit.from_qasm_str(qc.qasm3(), global_phase=0.1).global_phase == pytest.approx(0.45)


# ---------------------------------------------------------------------------
# Unbound parameters: qasm3() writes them as inputs, and the module's own
# loader, given their values, builds the circuit that binding them builds.

from qasm_reference import RX, RY, RZ, SWAP, U, Dense, X, Y, Z, controlled, pair, rotation2  # noqa: E402

VALUES = {"a": 0.83, "b": -1.37, "c": 2.41, "d": 0.59}
I2 = np.eye(2, dtype=complex)


def phase_matrix(t):
    return np.diag([1, np.exp(1j * t)])


def r_matrix(t, p):
    c, s = math.cos(t / 2), math.sin(t / 2)
    return np.array([[c, -1j * np.exp(-1j * p) * s], [-1j * np.exp(1j * p) * s, c]])


def gms_matrix(t, n):
    m = np.eye(2**n, dtype=complex)
    for i in range(n):
        for j in range(i + 1, n):
            ref = Dense(n)
            full = np.zeros((2**n, 2**n), dtype=complex)
            for column in range(2**n):
                ref.psi = np.eye(2**n, dtype=complex)[column]
                ref.apply(rotation2(X, t), [i, j])
                full[:, column] = ref.psi
            m = full @ m
    return m


# name -> (qubits it acts on (controls first), its call with the parameters,
# its textbook matrix of the values, the first listed qubit the low bit)
PARAMETER_GATES = {
    "p": ([1], lambda qc, a, b, c, d, q: qc.p(a, *q), lambda a, b, c, d: phase_matrix(a)),
    "r1": ([1], lambda qc, a, b, c, d, q: qc.r1(a, *q), lambda a, b, c, d: phase_matrix(a)),
    "u1": ([1], lambda qc, a, b, c, d, q: qc.u1(a, *q), lambda a, b, c, d: phase_matrix(a)),
    "rx": ([2], lambda qc, a, b, c, d, q: qc.rx(a, *q), lambda a, b, c, d: RX(a)),
    "ry": ([2], lambda qc, a, b, c, d, q: qc.ry(a, *q), lambda a, b, c, d: RY(a)),
    "rz": ([2], lambda qc, a, b, c, d, q: qc.rz(a, *q), lambda a, b, c, d: RZ(a)),
    "r": ([0], lambda qc, a, b, c, d, q: qc.r(a, b, *q), lambda a, b, c, d: r_matrix(a, b)),
    "u": ([3], lambda qc, a, b, c, d, q: qc.u(a, b, c, *q), lambda a, b, c, d: U(a, b, c)),
    "u3": ([3], lambda qc, a, b, c, d, q: qc.u3(a, b, c, *q), lambda a, b, c, d: U(a, b, c)),
    "u2": ([0], lambda qc, a, b, c, d, q: qc.u2(a, b, *q), lambda a, b, c, d: U(math.pi / 2, a, b)),
    "u0": ([0], lambda qc, a, b, c, d, q: qc.u0(a, *q), lambda a, b, c, d: I2),
    "delay": ([0], lambda qc, a, b, c, d, q: qc.delay(a, *q, "ns"), lambda a, b, c, d: I2),
    "cp": ([2, 0], lambda qc, a, b, c, d, q: qc.cp(a, *q), lambda a, b, c, d: controlled(phase_matrix(a))),
    "cu1": ([2, 0], lambda qc, a, b, c, d, q: qc.cu1(a, *q), lambda a, b, c, d: controlled(phase_matrix(a))),
    "cr1": ([0, 3], lambda qc, a, b, c, d, q: qc.cr1(a, *q), lambda a, b, c, d: controlled(phase_matrix(a))),
    "crx": ([3, 1], lambda qc, a, b, c, d, q: qc.crx(a, *q), lambda a, b, c, d: controlled(RX(a))),
    "cry": ([1, 3], lambda qc, a, b, c, d, q: qc.cry(a, *q), lambda a, b, c, d: controlled(RY(a))),
    "crz": ([0, 2], lambda qc, a, b, c, d, q: qc.crz(a, *q), lambda a, b, c, d: controlled(RZ(a))),
    "cu": ([1, 2], lambda qc, a, b, c, d, q: qc.cu(a, b, c, d, *q),
           lambda a, b, c, d: controlled(np.exp(1j * d) * U(a, b, c))),
    "cu3": ([2, 1], lambda qc, a, b, c, d, q: qc.cu3(a, b, c, *q), lambda a, b, c, d: controlled(U(a, b, c))),
    "rxx": ([0, 2], lambda qc, a, b, c, d, q: qc.rxx(a, *q), lambda a, b, c, d: rotation2(X, a)),
    "ryy": ([3, 1], lambda qc, a, b, c, d, q: qc.ryy(a, *q), lambda a, b, c, d: rotation2(Y, a)),
    "rzz": ([1, 2], lambda qc, a, b, c, d, q: qc.rzz(a, *q), lambda a, b, c, d: rotation2(Z, a)),
    "rzx": ([2, 0], lambda qc, a, b, c, d, q: qc.rzx(a, *q),
           lambda a, b, c, d: math.cos(a / 2) * np.eye(4) - 1j * math.sin(a / 2) * pair(Z, X)),
    "gms": ([0, 1, 2], lambda qc, a, b, c, d, q: qc.gms(a, q), lambda a, b, c, d: gms_matrix(a, 3)),
    "ms": ([1, 3], lambda qc, a, b, c, d, q: qc.ms(a, q), lambda a, b, c, d: gms_matrix(a, 2)),
}
# Multi-controlled gates on 1 to 4 controls (the target last).
for _k, _qubits in ((1, [2, 0]), (2, [3, 0, 1]), (3, [0, 3, 4, 2]), (4, [4, 2, 0, 3, 1])):
    PARAMETER_GATES.update({
        f"mcp/{_k}": (_qubits, lambda qc, a, b, c, d, q: qc.mcp(a, q[:-1], q[-1]),
                      lambda a, b, c, d, k=_k: controlled(phase_matrix(a), k)),
        f"mcr1/{_k}": (_qubits, lambda qc, a, b, c, d, q: qc.mcr1(a, q[:-1], q[-1]),
                       lambda a, b, c, d, k=_k: controlled(phase_matrix(a), k)),
        f"mcrx/{_k}": (_qubits, lambda qc, a, b, c, d, q: qc.mcrx(a, q[:-1], q[-1]),
                       lambda a, b, c, d, k=_k: controlled(RX(a), k)),
        f"mcry/{_k}": (_qubits, lambda qc, a, b, c, d, q: qc.mcry(a, q[:-1], q[-1]),
                       lambda a, b, c, d, k=_k: controlled(RY(a), k)),
        f"mcrz/{_k}": (_qubits, lambda qc, a, b, c, d, q: qc.mcrz(a, q[:-1], q[-1]),
                       lambda a, b, c, d, k=_k: controlled(RZ(a), k)),
        f"mcu3/{_k}": (_qubits, lambda qc, a, b, c, d, q: qc.mcu3(a, b, c, q[:-1], q[-1]),
                       lambda a, b, c, d, k=_k: controlled(U(a, b, c), k)),
    })

# Values for mcu3 where its root is found at the edges of its formula: the
# identity, -I up to its phase, half and whole turns, a rotation in the XY plane.
MCU3_EDGES = [(0.0, 0.0, 0.0), (0.0, math.pi, math.pi), (2 * math.pi, 0.0, 0.0), (math.pi, 0.0, 0.0),
              (0.0, math.pi, 0.0), (math.pi, 0.4, -0.4), (1e-9, 3.0, -1e-9), (-7.5, 11.0, 0.25)]


def parameter_round_trip(name, values):
    """The state of the gate after an entangling prefix: from the circuit with
    its parameters bound, from qasm3()'s text loaded with the values as
    inputs, and from numpy."""
    n = 5
    qubits, add, matrix = PARAMETER_GATES[name]
    prefix = [("h", [0]), ("h", [1]), ("ry", [0.7, 2]), ("cx", [1, 3]), ("rx", [-1.2, 4]), ("cx", [0, 4]),
              ("h", [2])]
    qc = hfl.QuantumCircuit(n, n)
    ref = Dense(n)
    for gate, args in prefix:
        getattr(qc, gate)(*args)
    ref.psi = hfl.BackendV2().run(qc, shots=1, precision="double").result().get_statevector()
    ref_prefix = Dense(n)
    for gate, args in prefix:
        if gate == "h":
            ref_prefix.apply(np.array([[1, 1], [1, -1]]) / math.sqrt(2), args)
        elif gate == "cx":
            ref_prefix.apply(controlled(X), args)
        else:
            ref_prefix.apply({"ry": RY, "rx": RX}[gate](args[0]), args[1:])
    np.testing.assert_allclose(ref.psi, ref_prefix.psi, atol=1e-12)
    add(qc, *(hfl.Parameter(p) for p in "abcd"), list(qubits))
    ref_prefix.apply(matrix(*values), qubits)

    text = qc.qasm3()
    inputs = [{"param": p, "values": [v]} for p, v in zip("abcd", values) if ("input float[64] %s;" % p) in text]
    loaded = hfl.OpenQASM().loads(text, inputs=inputs)
    bound = qc.assign_parameters(dict(zip("abcd", values)))
    backend = hfl.BackendV2()
    states = [backend.run(c, shots=1, precision="double").result().get_statevector() for c in (bound, loaded)]
    return states, ref_prefix.psi


# The engine cuts singular values below 1e-4, which moves amplitudes of the
# longer networks by some 1e-6; a wrong root or phase moves them by far more.
ROUND_TRIP_TOLERANCE = 1e-5


@pytest.mark.parametrize("name", sorted(PARAMETER_GATES) + ["rv"])
def test_unbound_parameters_written_by_qasm3_load_back_to_the_bound_circuit(name):
    if name == "rv":
        # Its axis is its parameters divided by their length, which no text
        # of them gives for every value: it is refused instead.
        qc = hfl.QuantumCircuit(1, 1)
        qc.rv(hfl.Parameter("a"), hfl.Parameter("b"), hfl.Parameter("c"), 0)
        with pytest.raises(RuntimeError, match="^Unable to write gate rv with unbound parameters as OpenQASM"):
            qc.qasm3()
        return
    values = [VALUES[p] for p in "abcd"]
    (bound, loaded), expected = parameter_round_trip(name, values)
    np.testing.assert_allclose(bound, expected, atol=ROUND_TRIP_TOLERANCE, err_msg="bound")
    np.testing.assert_allclose(loaded, expected, atol=ROUND_TRIP_TOLERANCE, err_msg="loaded")


@pytest.mark.parametrize("controls", [2, 3, 4])
def test_mcu3_text_loads_back_at_the_edges_of_its_root(controls):
    for theta, phi, lam in MCU3_EDGES:
        (bound, loaded), expected = parameter_round_trip("mcu3/%d" % controls, [theta, phi, lam, 0.0])
        np.testing.assert_allclose(loaded, expected, atol=ROUND_TRIP_TOLERANCE, err_msg=str((theta, phi, lam)))
        np.testing.assert_allclose(bound, expected, atol=ROUND_TRIP_TOLERANCE, err_msg=str((theta, phi, lam)))

"""An independent dense simulation of OpenQASM 2.0 programs for the loader
tests: the program is parsed by the openqasm3 reference parser (the header
rewritten to version 3, which reads the 2.0 statements too) and every gate is
applied as a textbook matrix of qelib1.inc. Qubit q of the program's register
layout is bit q of a basis index, as in the engine's read-outs."""
import math
import re

import numpy as np

PI = math.pi
I2 = np.eye(2, dtype=complex)
X = np.array([[0, 1], [1, 0]], dtype=complex)
Y = np.array([[0, -1j], [1j, 0]])
Z = np.diag([1, -1]).astype(complex)
H = np.array([[1, 1], [1, -1]], dtype=complex) / math.sqrt(2)
SX = 0.5 * np.array([[1 + 1j, 1 - 1j], [1 - 1j, 1 + 1j]])


def U(t, p, l):
    c, s = math.cos(t / 2), math.sin(t / 2)
    return np.array([[c, -np.exp(1j * l) * s], [np.exp(1j * p) * s, np.exp(1j * (p + l)) * c]])


def P(t):
    return np.diag([1, np.exp(1j * t)])


def RX(t):
    c, s = math.cos(t / 2), math.sin(t / 2)
    return np.array([[c, -1j * s], [-1j * s, c]])


def RY(t):
    c, s = math.cos(t / 2), math.sin(t / 2)
    return np.array([[c, -s], [s, c]], dtype=complex)


def RZ(t):
    return np.diag([np.exp(-0.5j * t), np.exp(0.5j * t)])


def controlled(u, controls=1):
    """Controls on the low bits of the index, the gate on the high ones."""
    k = controls + int(round(math.log2(u.shape[0])))
    m = np.eye(2**k, dtype=complex)
    mask = 2**controls - 1
    idx = [mask + (t << controls) for t in range(u.shape[0])]
    m[np.ix_(idx, idx)] = u
    return m


def pair(a, b):
    """a on the first qubit (low bit), b on the second."""
    return np.kron(b, a)


def rotation2(pauli, t):
    return math.cos(t / 2) * np.eye(4) - 1j * math.sin(t / 2) * pair(pauli, pauli)


SWAP = np.eye(4, dtype=complex)[[0, 2, 1, 3]]
CSWAP = np.eye(8, dtype=complex)[[0, 1, 2, 5, 4, 3, 6, 7]]


def sequence(n, steps):
    """Unitary of a gate sequence [(matrix, qubits)] on n qubits."""
    state = Dense(n)
    unitary = np.zeros((2**n, 2**n), dtype=complex)
    for column in range(2**n):
        state.psi = np.zeros(2**n, dtype=complex)
        state.psi[column] = 1
        for matrix, qubits in steps:
            state.apply(matrix, qubits)
        unitary[:, column] = state.psi
    return unitary


def rccx():
    u2 = U(PI / 2, 0, PI)
    cx = controlled(X)
    return sequence(3, [(u2, [2]), (P(PI / 4), [2]), (cx, [1, 2]), (P(-PI / 4), [2]), (cx, [0, 2]),
                        (P(PI / 4), [2]), (cx, [1, 2]), (P(-PI / 4), [2]), (u2, [2])])


def rc3x():
    u2 = U(PI / 2, 0, PI)
    cx = controlled(X)
    return sequence(4, [(u2, [3]), (P(PI / 4), [3]), (cx, [2, 3]), (P(-PI / 4), [3]), (u2, [3]), (cx, [0, 3]),
                        (P(PI / 4), [3]), (cx, [1, 3]), (P(-PI / 4), [3]), (cx, [0, 3]), (P(PI / 4), [3]),
                        (cx, [1, 3]), (P(-PI / 4), [3]), (u2, [3]), (P(PI / 4), [3]), (cx, [2, 3]),
                        (P(-PI / 4), [3]), (u2, [3])])


# name -> (number of parameters, number of qubits, matrix builder)
GATES = {
    "U": (3, 1, U), "u3": (3, 1, U), "u": (3, 1, U),
    "u2": (2, 1, lambda p, l: U(PI / 2, p, l)),
    "u1": (1, 1, P), "p": (1, 1, P), "phase": (1, 1, P), "u0": (1, 1, lambda g: I2),
    "id": (0, 1, lambda: I2), "x": (0, 1, lambda: X), "y": (0, 1, lambda: Y), "z": (0, 1, lambda: Z),
    "h": (0, 1, lambda: H), "s": (0, 1, lambda: P(PI / 2)), "sdg": (0, 1, lambda: P(-PI / 2)),
    "t": (0, 1, lambda: P(PI / 4)), "tdg": (0, 1, lambda: P(-PI / 4)), "sx": (0, 1, lambda: SX),
    "sxdg": (0, 1, lambda: SX.conj().T), "rx": (1, 1, RX), "ry": (1, 1, RY), "rz": (1, 1, RZ),
    "CX": (0, 2, lambda: controlled(X)), "cx": (0, 2, lambda: controlled(X)), "cnot": (0, 2, lambda: controlled(X)), "cy": (0, 2, lambda: controlled(Y)),
    "cz": (0, 2, lambda: controlled(Z)), "ch": (0, 2, lambda: controlled(H)), "swap": (0, 2, lambda: SWAP),
    "csx": (0, 2, lambda: controlled(SX)), "crx": (1, 2, lambda t: controlled(RX(t))),
    "cry": (1, 2, lambda t: controlled(RY(t))), "crz": (1, 2, lambda t: controlled(RZ(t))),
    "cu1": (1, 2, lambda t: controlled(P(t))), "cp": (1, 2, lambda t: controlled(P(t))),
    "cphase": (1, 2, lambda t: controlled(P(t))),
    "cu3": (3, 2, lambda t, p, l: controlled(U(t, p, l))),
    "cu": (4, 2, lambda t, p, l, g: controlled(np.exp(1j * g) * U(t, p, l))),
    "rxx": (1, 2, lambda t: rotation2(X, t)), "rzz": (1, 2, lambda t: rotation2(Z, t)),
    "ccx": (0, 3, lambda: controlled(X, 2)), "cswap": (0, 3, lambda: CSWAP),
    "rccx": (0, 3, rccx), "rc3x": (0, 4, rc3x), "c3x": (0, 4, lambda: controlled(X, 3)),
    "c3sqrtx": (0, 4, lambda: controlled(SX, 3)), "c4x": (0, 5, lambda: controlled(X, 4)),
}


class Dense:
    def __init__(self, n):
        self.n = n
        self.psi = np.zeros(2**n, dtype=complex)
        self.psi[0] = 1

    def apply(self, matrix, qubits):
        """matrix index = sum of b_i * 2^i over the listed qubits."""
        n, k = self.n, len(qubits)
        tensor = self.psi.reshape([2] * n)
        axes = [n - 1 - q for q in reversed(qubits)]
        m = np.asarray(matrix).reshape([2] * (2 * k))
        tensor = np.tensordot(m, tensor, axes=(list(range(k, 2 * k)), axes))
        tensor = np.moveaxis(tensor, list(range(k)), axes)
        self.psi = tensor.reshape(-1)

    def probabilities(self):
        return np.abs(self.psi) ** 2


FUNCTIONS = {"sin": math.sin, "cos": math.cos, "tan": math.tan, "exp": math.exp, "ln": math.log,
             "sqrt": math.sqrt, "cbrt": math.cbrt, "asin": math.asin, "acos": math.acos, "atan": math.atan,
             "arcsin": math.asin, "arccos": math.acos, "arctan": math.atan}


def evaluate(node, env):
    from openqasm3 import ast
    if isinstance(node, (ast.FloatLiteral, ast.IntegerLiteral)):
        return float(node.value)
    if isinstance(node, ast.Identifier):
        if node.name in ("pi", "PI", "Pi", "π"):
            return PI
        return env[node.name]
    if isinstance(node, ast.UnaryExpression):
        value = evaluate(node.expression, env)
        return -value if node.op.name == "-" else value
    if isinstance(node, ast.BinaryExpression):
        a, b = evaluate(node.lhs, env), evaluate(node.rhs, env)
        return {"+": a + b, "-": a - b, "*": a * b, "/": a / b if b else math.copysign(math.inf, a),
                "**": a ** b, "%": math.remainder(a, b) if b else math.nan}[node.op.name]
    if isinstance(node, ast.FunctionCall):
        return FUNCTIONS[node.name.name](evaluate(node.arguments[0], env))
    raise ValueError(f"unsupported expression {node!r}")


def reference_parse(text):
    """openqasm3.parse(text), in ANTLR's two stages: first with its SLL
    prediction, which gives the tree that the full LL prediction gives or
    refuses the text; a text it refuses is then left to openqasm3.parse,
    whose answer stands. The LL prediction took half a second for a text of
    a few gate definitions; SLL takes a twentieth of that."""
    import openqasm3
    from openqasm3 import parser
    try:
        from antlr4 import CommonTokenStream, InputStream
        from antlr4.atn.PredictionMode import PredictionMode
        from antlr4.error.ErrorStrategy import BailErrorStrategy
        version = parser.parse_version(text) or parser.MIN_SUPPORTED_VERSION
        if len(version) > 2 or not parser.MIN_SUPPORTED_VERSION <= version <= parser.MAX_SUPPORTED_VERSION:
            return openqasm3.parse(text)
        lexer = parser.qasm3Lexer(InputStream(text))
        lexer.addErrorListener(parser._RaiseOnErrorListener())
        sll = parser.qasm3Parser(CommonTokenStream(lexer))
        sll._errHandler = BailErrorStrategy()
        sll._interp.predictionMode = PredictionMode.SLL
        tree = sll.program()
    except Exception:  # noqa: BLE001 - a refusal (or another openqasm3) is openqasm3.parse's to answer
        return openqasm3.parse(text)
    return parser.QASMNodeVisitor().visitProgram(tree)


def reference_probabilities(source, skip=("measure", "reset", "barrier")):
    """Probabilities of the program's final state (measurements, resets and
    conditioned statements are left out: the programs given here use them only
    where they do not change the state)."""
    return np.abs(reference_state(source)) ** 2


def reference_state(source):
    """The program's final state vector, as reference_probabilities reads the
    program. A call of a defined gate runs the definition its name has when
    the call is made (so a body's `cx` is the program's own `cx` wherever
    that stands before the call), and any other name is the textbook gate."""
    from openqasm3 import ast
    text = re.sub(r"OPENQASM\s+2\.0\s*;", "OPENQASM 3.0;", source, count=1)
    program = reference_parse(text)
    registers, order, gates = {}, 0, {}
    for statement in program.statements:
        if isinstance(statement, ast.QubitDeclaration):
            size = int(statement.size.value) if statement.size is not None else 1
            registers[statement.qubit.name] = (order, size)
            order += size
    state = Dense(order)

    def operand_qubits(operand, local):
        if isinstance(operand, ast.Identifier):
            if operand.name in local:
                return [local[operand.name]]
            start, size = registers[operand.name]
            return list(range(start, start + size))
        start, _ = registers[operand.name.name]
        return [start + int(operand.indices[0][0].value)]

    def call(name, params, qubit_lists):
        length = max(len(q) for q in qubit_lists)
        for i in range(length):
            qubits = [q[i] if len(q) > 1 else q[0] for q in qubit_lists]
            if name in gates:
                definition = gates[name]
                env = dict(zip([a.name for a in definition.arguments], params))
                local = dict(zip([q.name for q in definition.qubits], qubits))
                for inner in definition.body:
                    run(inner, env, local)
            else:
                count, arity, build = GATES[name]
                assert count == len(params) and arity == len(qubits), name
                state.apply(build(*params), qubits)

    def run(statement, env, local):
        if isinstance(statement, ast.QuantumGate):
            params = [evaluate(a, env) for a in statement.arguments]
            call(statement.name.name, params, [operand_qubits(q, local) for q in statement.qubits])
        elif isinstance(statement, ast.QuantumGateDefinition):
            gates[statement.name.name] = statement
        elif isinstance(statement, (ast.QuantumBarrier, ast.QuantumMeasurementStatement, ast.QuantumReset,
                                    ast.BranchingStatement, ast.Include, ast.QubitDeclaration,
                                    ast.ClassicalDeclaration, ast.QuantumMeasurement)):
            pass
        else:
            raise ValueError(f"unsupported statement {type(statement).__name__}")

    for statement in program.statements:
        run(statement, {}, {})
    return state.psi

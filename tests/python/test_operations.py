"""Circuit operations from Python: multi-controlled gates run through the
engine against dense numpy states, their gate objects and errors."""
import math
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import HalcyonForgeLib as hfl
from qasm_reference import reference_parse
from threads_meanwhile import CTRL_C_LATENCY, lets_other_threads_run
from threads_meanwhile import HERE as MEANWHILE_DIR
from test_execution import (GATES, PRECISIONS, RX, RY, RZ, H, P, U, X, Y, Z, Dense, assert_counts_match, build, close,
                            random_circuit, use_precision)

SQRT_X = 0.5 * np.array([[1 + 1j, 1 - 1j], [1 - 1j, 1 + 1j]])


def multi_controlled(u, controls, target, n):
    """The dense matrix of u on target when every control is 1."""
    m = np.eye(2**n, dtype=complex)
    for col in range(2**n):
        if all((col >> c) & 1 for c in controls):
            bit = (col >> target) & 1
            for out in range(2):
                row = (col & ~(1 << target)) | (out << target)
                m[row, col] = u[out, bit]
    return m


def random_start(rng, n):
    """A circuit and its dense twin in a generic entangled state."""
    qc = hfl.QuantumCircuit(n, n)
    ref = Dense(n)
    for q in range(n):
        a, b = rng.uniform(-math.pi, math.pi, 2)
        qc.ry(a, q)
        ref.one(RY(a), q)
        qc.rz(b, q)
        ref.one(RZ(b), q)
    for q in range(n - 1):
        qc.cx(q, q + 1)
        m = np.eye(4, dtype=complex)
        m[[1, 3]] = m[[3, 1]]
        ref.two(m, q, q + 1)
    return qc, ref


# The engine drops singular values below its cut-off, so entangled states
# carry small truncation errors; a wrong gate is off by far more.
ENGINE_TOL = {"double": 1e-4, "single": 3e-3}


def run_state(qc, precision):
    result = hfl.BackendV2().run(qc, shots=1, precision=precision, performance="LIBERAL").result()
    assert result.success
    return np.array(result.get_statevector())


A, B, C = 0.7314, -1.234, 2.2
LIST_GATES = {
    "mcp": (lambda qc, cs, t: qc.mcp(A, cs, t), P(A)),
    "mcr1": (lambda qc, cs, t: qc.mcr1(A, cs, t), P(A)),
    "mcrx": (lambda qc, cs, t: qc.mcrx(A, cs, t), RX(A)),
    "mcry": (lambda qc, cs, t: qc.mcry(B, cs, t), RY(B)),
    "mcrz": (lambda qc, cs, t: qc.mcrz(C, cs, t), RZ(C)),
    "mcu3": (lambda qc, cs, t: qc.mcu3(A, B, C, cs, t), U(A, B, C)),
    "mcx": (lambda qc, cs, t: qc.mcx(cs, t), X),
    "mct": (lambda qc, cs, t: qc.mct(cs, t), X),
    "mcy": (lambda qc, cs, t: qc.mcy(cs, t), Y),
    "mcz": (lambda qc, cs, t: qc.mcz(cs, t), Z),
    "mch": (lambda qc, cs, t: qc.mch(cs, t), H),
    "mcsgate": (lambda qc, cs, t: qc.mcsgate(cs, t), P(math.pi / 2)),
    "mctgate": (lambda qc, cs, t: qc.mctgate(cs, t), P(math.pi / 4)),
}


@pytest.mark.parametrize("precision,tol", PRECISIONS)
@pytest.mark.parametrize("name", sorted(LIST_GATES))
def test_list_controlled_gates_run_as_their_unitary(precision, tol, name):
    use_precision(precision)
    add, u = LIST_GATES[name]
    rng = np.random.default_rng(17)
    for k in range(1, 7 if name in ("mcx", "mct") else 6):
        n = k + 1
        order = [int(q) for q in rng.permutation(n)]
        target, controls = order[0], order[1:]
        qc, ref = random_start(rng, n)
        add(qc, controls, target)
        expected = multi_controlled(u, controls, target, n) @ ref.psi
        assert close(run_state(qc, precision), expected, ENGINE_TOL[precision]), (name, k)


@pytest.mark.parametrize("precision,tol", PRECISIONS)
def test_fixed_networks_run_as_their_unitary(precision, tol):
    use_precision(precision)
    rng = np.random.default_rng(5)
    for gate, u, width in [("c3x", X, 4), ("c3sqrtx", SQRT_X, 4), ("c4x", X, 5)]:
        order = [int(q) for q in rng.permutation(5)][:width]
        qc, ref = random_start(rng, 5)
        getattr(qc, gate)(*order)
        expected = multi_controlled(u, order[:-1], order[-1], 5) @ ref.psi
        assert close(run_state(qc, precision), expected, ENGINE_TOL[precision]), gate


def test_rcccx_flips_the_target_on_all_ones_and_only_there():
    for flips in range(16):
        qc = hfl.QuantumCircuit(4, 4)
        for q in range(4):
            if (flips >> q) & 1:
                qc.x(q)
        qc.rcccx(1, 2, 3, 0)
        probabilities = hfl.BackendV2().run(qc, shots=1).result().get_probabilities()
        expected = flips ^ 1 if flips & 0b1110 == 0b1110 else flips
        assert probabilities[expected] == pytest.approx(1, abs=1e-5)


def test_gate_objects_and_aliases():
    qc = hfl.QuantumCircuit(6, 0)
    g = qc.mcx([0], 3)
    assert type(g) is hfl.MCXGate and g.num_qubits == 2
    assert type(qc.mcx((1, 0), 3)) is hfl.MCXGate
    g = qc.c3x(0, 1, 2, 3)
    assert type(g) is hfl.MCXGate and g.num_qubits == 4 and g.label == ""
    assert qc.c4x(0, 1, 2, 3, 4, "T4").num_qubits == 5
    assert type(qc.c3sqrtx(0, 1, 2, 3)) is hfl.C3SQRTX
    assert type(qc.rc3x(0, 1, 2, 3)) is hfl.RCCCXGate
    assert type(qc.rcccx(0, 1, 2, 3)) is hfl.RCCCXGate
    g = qc.mcp(0.5, [2, 0], 1)
    assert type(g) is hfl.MCPGate and g.num_qubits == 3 and g.params == []
    g = qc.mcp(hfl.Parameter("t"), [0, 1], 2)
    assert g.is_parameterized
    assert type(qc.ms(0.2, [0, 1, 2])) is hfl.GMSGate
    assert type(qc.gms(hfl.Parameter("g"), [0, 1])) is hfl.GMSGate
    assert qc.mcrx(0.3, [0], 1, True).num_qubits == 2
    assert type(qc.mcx([0, 1], 3, [7, 8], "anything")) is hfl.MCXGate


@pytest.mark.parametrize(
    "call,message",
    [
        (lambda qc: qc.mcp(0.5, [], 1), "Invalid qubit passed to the gate instruction."),
        (lambda qc: qc.mcp(hfl.Parameter("p"), [], 1), "The control qubits list is empty."),
        (lambda qc: qc.mcp(0.5, [1], 1), "Invalid qubit passed to the gate instruction."),
        (lambda qc: qc.mcx([0, -1], 3), "Invalid Qubit Vector Parameter passed to the gate instruction."),
        (lambda qc: qc.mcx([0, 1], 4), "Invalid Parameter passed to the gate instruction."),
        (lambda qc: qc.mcy([1, 1], 1), "The target qubit is found in the control qubits list."),
        (lambda qc: qc.c3x(0, 1, 1, 3), "Invalid qubit passed to the gate instruction."),
        (lambda qc: qc.c4x(0, 1, 2, 3, 4), "Invalid Parameter passed to the gate instruction."),
        (lambda qc: qc.gms(0.2, [0, 1, 1]), "The qubit list is not unique."),
        (lambda qc: qc.mcx([0], 0), "The target qubit is found in the control qubits list."),
    ],
)
def test_errors_leave_the_circuit_unchanged(call, message):
    qc = hfl.QuantumCircuit(4, 0)
    with pytest.raises(RuntimeError) as error:
        call(qc)
    assert str(error.value) == message
    assert qc.size() == 0


def test_argument_types_are_refused_by_the_binding():
    qc = hfl.QuantumCircuit(4, 0)
    for call in [
        lambda: qc.mcx([0, 1], -3),
        lambda: qc.mcx("01", 3),
        lambda: qc.mcx([0.0, 1], 3),
        lambda: qc.mcu3(hfl.Parameter("p"), 0.1, 0.2, [0], 1),
    ]:
        with pytest.raises(TypeError):
            call()


# ---------------------------------------------------------------------------
# Exported text: every new composite is drawn, and its OpenQASM 3 text parses
# and, simulated here gate by gate, implements the gate.

import re  # noqa: E402

from test_text_qasm import assert_valid_qasm2, assert_valid_qasm3  # noqa: E402

TEXT_GATES = {
    "h": lambda: H, "x": lambda: X, "y": lambda: Y, "z": lambda: Z,
    "s": lambda: P(math.pi / 2), "sdg": lambda: P(-math.pi / 2), "t": lambda: P(math.pi / 4),
    "tdg": lambda: P(-math.pi / 4), "sx": lambda: SQRT_X, "p": P, "u1": P, "phase": P,
    "rx": RX, "ry": RY, "rz": RZ, "U": U, "u3": U, "u": U, "u2": lambda a, b: U(math.pi / 2, a, b),
}
TWO_QUBIT = {
    "cx": lambda: X, "cy": lambda: Y, "cz": lambda: Z, "ch": lambda: H, "cp": P, "cu1": P, "crx": RX, "cry": RY,
    "crz": RZ, "cu": lambda t, p, l, g: np.exp(1j * g) * U(t, p, l),
}
CALL_LINE = re.compile(r"((?:(?:ctrl|inv|pow\([^)]*\)) @ )*)(\w+)(?:\((.*)\))? ([\w\[\], ]+);")
GATE_DEF = re.compile(r"gate (\w+) ?(?:\(([^)]*)\))? ([\w, ]+) \{\n(.*?)\}\n", re.S)


def embed(gate, qubits, n):
    """gate acts on the listed qubits; index bit j of the gate is qubits[j]."""
    full = np.zeros((2**n, 2**n), dtype=complex)
    k = len(qubits)
    for col in range(2**n):
        sub_col = sum(((col >> q) & 1) << j for j, q in enumerate(qubits))
        rest = col & ~sum(1 << q for q in qubits)
        for sub_row in range(2**k):
            row = rest | sum(((sub_row >> j) & 1) << q for j, q in enumerate(qubits))
            full[row, col] = gate[sub_row, sub_col]
    return full


def controlled_by_low(u):
    k = int(math.log2(u.shape[0]))
    m = np.eye(2 ** (k + 1), dtype=complex)
    for col in range(2**k):
        for row in range(2**k):
            m[(row << 1) | 1, (col << 1) | 1] = u[row, col]
    return m


def split_args(text):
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


def simulate_qasm3(text, n, values):
    """The unitary of an exported program's instructions (up to global phase)."""
    definitions = {name: (params, qubits, body) for name, params, qubits, body in GATE_DEF.findall(text)}

    def gate_matrix(name, args):
        if name in definitions:
            params, qubits, body = definitions[name]
            formals = [p.strip() for p in params.split(",")] if params else []
            names = [q.strip() for q in qubits.split(",")]
            return run(body, names, dict(zip(formals, args)))
        if name in TEXT_GATES:
            return TEXT_GATES[name](*args)
        return controlled_by_low(TWO_QUBIT[name](*args))

    def run(body, qubit_names, env):
        size = len(qubit_names)
        unitary = np.eye(2**size, dtype=complex)
        for line in body.strip().splitlines():
            modifiers, name, args, operands = CALL_LINE.fullmatch(line.strip()).groups()
            scope = dict(env, pi=math.pi, sin=math.sin, cos=math.cos, arcsin=math.asin, arccos=math.acos,
                         arctan=math.atan, floor=math.floor)
            gate = gate_matrix(name, [eval(a, {"__builtins__": {}}, scope) for a in split_args(args or "")])
            for modifier in reversed(modifiers.split(" @ ")[:-1] if modifiers else []):
                if modifier == "inv":
                    gate = gate.conj().T
                elif modifier == "ctrl":
                    gate = controlled_by_low(gate)
                else:
                    w, v = np.linalg.eig(gate)
                    power = eval(modifier[4:-1], {"__builtins__": {}})
                    gate = v @ np.diag(np.power(w.astype(complex), power)) @ np.linalg.inv(v)
            qubits = [qubit_names.index(o.strip()) for o in operands.split(",")]
            unitary = embed(gate, qubits, size) @ unitary
        return unitary

    instructions = text.split("// Instructions\n", 1)[1]
    return run(instructions, [f"q[{i}]" for i in range(n)], values)


def assert_same_up_to_phase(actual, expected, label):
    overlap = np.vdot(expected.flatten(), actual.flatten())
    assert abs(overlap) > 1e-9, label
    assert np.allclose(actual, overlap / abs(overlap) * expected, atol=1e-8), label


def gms_unitary(theta, n):
    u = np.eye(2**n, dtype=complex)
    rxx = math.cos(theta / 2) * np.eye(4) - 1j * math.sin(theta / 2) * np.kron(X, X)
    for i in range(n):
        for j in range(i + 1, n):
            u = embed(rxx, [i, j], n) @ u
    return u


ALPHA, BETA, DELTA = 0.83, -1.37, 2.41
EXPORT_CASES = [
    # (name, n, add(qc, alpha, beta, delta), expected unitary, drawn text)
    ("c3x", 4, lambda qc, a, b, d: qc.c3x(0, 1, 2, 3), multi_controlled(X, [0, 1, 2], 3, 4), "X"),
    ("c4x", 5, lambda qc, a, b, d: qc.c4x(0, 1, 2, 3, 4), multi_controlled(X, [0, 1, 2, 3], 4, 5), "X"),
    ("c3sqrtx", 4, lambda qc, a, b, d: qc.c3sqrtx(0, 1, 2, 3), multi_controlled(SQRT_X, [0, 1, 2], 3, 4), "C3sqrtx"),
    ("mcx", 6, lambda qc, a, b, d: qc.mcx([0, 1, 2, 3, 4], 5), multi_controlled(X, [0, 1, 2, 3, 4], 5, 6), "X"),
    ("mcy", 3, lambda qc, a, b, d: qc.mcy([0, 1], 2), multi_controlled(Y, [0, 1], 2, 3), "Y"),
    ("mcz", 3, lambda qc, a, b, d: qc.mcz([0, 1], 2), multi_controlled(Z, [0, 1], 2, 3), "Z"),
    ("mch", 4, lambda qc, a, b, d: qc.mch([0, 1, 2], 3), multi_controlled(H, [0, 1, 2], 3, 4), "H"),
    ("mcsgate", 3, lambda qc, a, b, d: qc.mcsgate([0, 1], 2), multi_controlled(P(math.pi / 2), [0, 1], 2, 3), "S"),
    ("mctgate", 3, lambda qc, a, b, d: qc.mctgate([0, 1], 2), multi_controlled(P(math.pi / 4), [0, 1], 2, 3), "T"),
    ("mcp", 4, lambda qc, a, b, d: qc.mcp(a, [0, 1, 2], 3), multi_controlled(P(ALPHA), [0, 1, 2], 3, 4), "P"),
    ("mcr1", 3, lambda qc, a, b, d: qc.mcr1(a, [0, 1], 2), multi_controlled(P(ALPHA), [0, 1], 2, 3), "R1"),
    ("mcrx", 3, lambda qc, a, b, d: qc.mcrx(a, [0, 1], 2), multi_controlled(RX(ALPHA), [0, 1], 2, 3), "RX"),
    ("mcry", 4, lambda qc, a, b, d: qc.mcry(b, [0, 1, 2], 3), multi_controlled(RY(BETA), [0, 1, 2], 3, 4), "RY"),
    ("mcrz", 3, lambda qc, a, b, d: qc.mcrz(d, [0, 1], 2), multi_controlled(RZ(DELTA), [0, 1], 2, 3), "RZ"),
    ("mcu3", 4, lambda qc, a, b, d: qc.mcu3(a, b, d, [0, 1, 2], 3),
     multi_controlled(U(ALPHA, BETA, DELTA), [0, 1, 2], 3, 4), "U3"),
    ("gms", 3, lambda qc, a, b, d: qc.gms(a, [0, 1, 2]), gms_unitary(ALPHA, 3), "Gms"),
]


@pytest.mark.parametrize("symbolic", [False, True])
@pytest.mark.parametrize("case", EXPORT_CASES, ids=lambda case: case[0])
def test_new_composites_are_drawn_and_exported_as_their_gate(case, symbolic):
    name, n, add, expected, drawn = case
    qc = hfl.QuantumCircuit(n, 0, name="export")
    if symbolic:
        add(qc, hfl.Parameter("alpha"), hfl.Parameter("beta"), hfl.Parameter("delta"))
    else:
        add(qc, ALPHA, BETA, DELTA)
    assert drawn in str(qc)
    text = qc.qasm3()
    pytest.importorskip("openqasm3")
    reference_parse(text)
    values = {"alpha": ALPHA, "beta": BETA, "delta": DELTA}
    assert_same_up_to_phase(simulate_qasm3(text, n, values), expected, f"{name} symbolic={symbolic}")
    if not symbolic:
        assert_valid_qasm2(qc.qasm())


# ---------------------------------------------------------------------------
# Whole-circuit operations from Python.

SYMBOLIC_GATES = {
    "mcp": (lambda qc, p, cs, t: qc.mcp(p, cs, t), P),
    "mcrx": (lambda qc, p, cs, t: qc.mcrx(p, cs, t), RX),
    "mcrz": (lambda qc, p, cs, t: qc.mcrz(p, cs, t), RZ),
    "mcu3": (lambda qc, p, cs, t: qc.mcu3(p, hfl.Parameter("b"), hfl.Parameter("c"), cs, t), lambda a: U(a, B, C)),
}


@pytest.mark.parametrize("precision,tol", PRECISIONS)
@pytest.mark.parametrize("name", sorted(SYMBOLIC_GATES))
def test_symbolic_gates_run_after_binding(precision, tol, name):
    use_precision(precision)
    add, u = SYMBOLIC_GATES[name]
    rng = np.random.default_rng(3)
    for k in (1, 3):
        n = k + 1
        qc, ref = random_start(rng, n)
        add(qc, hfl.Parameter("a"), list(range(1, n)), 0)
        assert qc.num_parameters >= 1
        bound = qc.assign_parameters({"a": A, "b": B, "c": C})
        assert bound.num_parameters == 0
        expected = multi_controlled(u(A), list(range(1, n)), 0, n) @ ref.psi
        assert close(run_state(bound, precision), expected, ENGINE_TOL[precision]), (name, k)


def test_assign_parameters_refusals_leave_the_circuit_unchanged():
    qc = hfl.QuantumCircuit(2, 0)
    qc.rx(hfl.Parameter("t"), 0)
    before = qc.qasm3()
    with pytest.raises(TypeError, match=r"parameter names \(str\) as keys, not int"):
        qc.assign_parameters({1: 0.5})
    with pytest.raises(RuntimeError, match="Parameter not found for gate: RX"):
        qc.assign_parameters({"u": 0.5}, inplace=True)
    assert qc.qasm3() == before and qc.num_parameters == 1
    assert qc.assign_parameters({"t": 0.5}, True) is None
    assert qc.num_parameters == 0


def test_a_name_given_twice_as_str_and_bytes_takes_its_first_value():
    qc = hfl.QuantumCircuit(1, 0)
    qc.rx(hfl.Parameter("a"), 0)
    qc.ry(hfl.Parameter("b"), 0)
    for values, angles in (({"a": 0.5, b"a": 2.0, b"b": 0.25, "b": 3.0}, ("5.0", "2.5")),
                           ({b"a": 2.0, "a": 0.5, "b": 1}, ("2.0", "1.0"))):
        for inplace in (False, True):
            bound = qc.copy()
            made = bound.assign_parameters(values, inplace)
            text = (bound if inplace else made).qasm()
            assert f"rx({angles[0]}" in text and f"ry({angles[1]}" in text


def test_inverse_and_control_run_as_their_unitaries():
    rng = np.random.default_rng(8)
    qc, ref = random_start(rng, 3)
    qc.iswap(0, 2)
    qc.cu(0.3, 0.2, -0.4, 0.9, 1, 2)
    qc.u(0.5, 1.5, -0.2, 1)
    full = qc.compose(qc.inverse(), [0, 1, 2])
    assert full is qc
    state = run_state(full, "double")
    assert abs(abs(state[0]) - 1) < 1e-6

    body = hfl.QuantumCircuit(1, 1)
    body.rz(0.7, 0)
    controlled = body.control(2, ctrl_state="01")
    ref = Dense(3)
    psi = np.ones(8, dtype=complex) / math.sqrt(8)
    prep = hfl.QuantumCircuit(3, 3)
    for q in range(3):
        prep.h(q)
    prep.append(controlled)
    # Control 0 reads the last character (1), control 1 the first (0).
    expected = psi.copy()
    for index in range(8):
        if index & 1 and not index & 2:
            expected[index] *= np.exp((1j if index & 4 else -1j) * 0.35)
    assert close(run_state(prep, "double"), expected, 1e-6)


def test_control_writes_nothing_to_standard_output(capfd):
    body = hfl.QuantumCircuit(1, 1)
    body.x(0)
    body.control(2, ctrl_state="10")
    assert capfd.readouterr().out == ""
    body.measure(0, 0)
    with pytest.raises(RuntimeError, match="Gate measure is not supported at this time for this operation"):
        body.control()


def pairs_circuit(pairs):
    qc = hfl.QuantumCircuit(4, 4)
    for _ in range(pairs):
        qc.cx(0, 1)
        qc.rz(0.5, 1)
    return qc


def test_control_is_made_while_other_python_threads_run():
    # Its controlled forms grow with the controls: they are made from a copy
    # of the records, without the interpreter lock.
    qc = pairs_circuit(10_000)
    expected = qc.control(2, label="ctl").qasm3()
    made = []
    assert lets_other_threads_run(lambda: made.append(qc.control(2, label="ctl")))
    assert made[-1].qasm3() == expected


def test_control_stops_on_ctrl_c():
    script = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {MEANWHILE_DIR!r})
        from threads_meanwhile import ctrl_c_during
        from test_operations import pairs_circuit
        qc = pairs_circuit(100_000)
        print(ctrl_c_during(lambda: qc.control(3), after_cpu_seconds=0.5))
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300,
                         cwd=MEANWHILE_DIR)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.strip() != "None" and float(out.stdout) < CTRL_C_LATENCY, out.stdout


def test_compose_append_to_gate_and_register_membership():
    qr = hfl.QuantumRegister(2, "a")
    host = hfl.QuantumCircuit(qr, hfl.ClassicalRegister(2, "c"))
    other = hfl.QuantumCircuit(2, 0, name="pair")
    other.h(0)
    other.cx(0, 1)
    assert host.append(other, [1, 0]) == 0
    assert host.compose(other, inplace=True) is None
    gate = other.to_gate()
    assert (gate.label, gate.num_qubits, gate.num_clbits) == ("pair", 2, 0)
    assert host.compose(gate, [0, 1], front=True) is host
    assert host.count_ops() == {"cx": 3, "h": 3}
    assert host.has_register(1, qr) and not host.has_register()
    with pytest.raises(RuntimeError, match="The qubit list has repeated entries."):
        host.append(other, [1, 1])
    with pytest.raises(TypeError):
        host.compose(None)


def test_register_membership_takes_kind_name_start_and_size():
    q, a, c = hfl.QuantumRegister(2, "q"), hfl.AncillaRegister(1, "anc"), hfl.ClassicalRegister(2, "c")
    qc = hfl.QuantumCircuit(q, a, c)  # lays the three out, and tells them where
    assert [qc.has_register(r) for r in (q, a, c)] == [True, True, True]
    qc.AddClBits(1, "late")
    others = [hfl.QuantumRegister(1, "anc"), hfl.ClassicalRegister(2, "q"), hfl.AncillaRegister(2, "q"),
              hfl.ClassicalRegister(1, "c"), hfl.ClassicalRegister(2, "late"), hfl.ClassicalRegister(2, "d")]
    assert [qc.has_register(r) for r in others] == [False] * len(others)


def test_queries_repeat_and_final_measurements():
    qc = hfl.QuantumCircuit(3, 3)
    qc.h(0)
    qc.cx(0, 1)
    qc.measure(0, 0)
    qc.measure(1, 1)
    qc.barrier([0, 1])
    assert qc.num_nonlocal_gates() == 1
    assert qc.num_unitary_factors() == qc.num_tensor_factors() == 2
    assert qc.num_connected_components() == 3  # {q0, q1, c0, c1}, {q2}, {c2}
    assert qc.qubit_end_time(0) == -1.0 and qc.qubit_duration(0) == 0.0
    assert qc.repeat(0) is None and qc.repeat(2).size() == 2 * qc.size()
    with pytest.raises(ValueError):
        qc.repeat(-1)
    stripped = qc.remove_final_measurements(False)
    assert stripped.count_ops() == {"cx": 1, "h": 1}
    assert qc.remove_final_measurements() is None and qc.count_ops() == {"cx": 1, "h": 1}
    assert qc.reverse_ops().count_ops() == qc.count_ops()


def test_optimiser_example(capsys):
    qc = hfl.QuantumCircuit(3, 0)
    qc.cx(0, 1)
    qc.cx(0, 2)
    qc.cx(2, 0)
    assert hfl.OptimizeQuantumCircuit(qc) == (5, 3)
    out = capsys.readouterr().out
    assert "Final Adjacency Matrix\n{ {      +1        +1        +0  },\n" in out
    assert "OptimizeForNearestNeighbor Initial cost: 5 Final cost: 3" in out
    assert hfl.OptimizeQuantumCircuit(hfl.QuantumCircuit(1, 0)) == (0, 0)


# ---------------------------------------------------------------------------
# The layout optimiser renumbers qubits for the engine's line; what a run
# reports must not change.


def test_optimised_circuit_reports_the_original_outcome(backend):
    def circuit():
        qc = hfl.QuantumCircuit(4, 4)
        qc.x(0)
        qc.cx(0, 3)
        qc.cx(0, 3)
        qc.cx(1, 2)
        for q in range(4):
            qc.measure(q, q)
        return qc

    qc = circuit()
    assert hfl.OptimizeQuantumCircuit(qc) == (7, 3)
    for shots in (1, 20, 150):
        result = backend.run(qc, shots=shots).result()
        assert result.get_counts() == {"0001": shots}
        assert result.get_memory() == ["0001"] * shots
        assert result.get_classicalregister() == "0001"
        assert result.data(0)["creg"] == "0001"
        assert np.isclose(result.get_amplitude(0, 0)[0], 1)
    # A second call starts from the renumbered circuit; the first renumbering still holds.
    hfl.OptimizeQuantumCircuit(qc)
    assert backend.run(qc, shots=5).result().get_counts() == {"0001": 5}

    # A layout given to an earlier run stays with the circuit; optimising builds on it.
    qc = circuit()
    laid_out = backend.run(qc, shots=5, final_layout=[2, 0, 3, 1]).result().get_counts()
    hfl.OptimizeQuantumCircuit(qc)
    assert backend.run(qc, shots=5).result().get_counts() == laid_out


BASIS_GATES = ("x", "cx", "swap", "ccx")


def basis_circuit(rng, n):
    """A circuit of basis-state gates whose every outcome is certain: gates
    (long-range ones among them) ahead of the first measurement, then gates,
    measurements into two extra bits, resets and gates conditioned on those
    bits, then every qubit measured into the bit of its number. Each op is
    (name, qubits, clbits, condition)."""
    def gate():
        name = BASIS_GATES[rng.integers(len(BASIS_GATES))]
        arity = {"x": 1, "cx": 2, "swap": 2, "ccx": 3}[name]
        return name, [int(q) for q in rng.choice(n, size=arity, replace=False)]

    ops = [(*gate(), [], None) for _ in range(int(rng.integers(3, 10)))]
    for _ in range(int(rng.integers(0, 8))):
        kind = rng.integers(4)
        if kind == 0:
            ops.append(("measure", [int(rng.integers(n))], [n + int(rng.integers(2))], None))
        elif kind == 1:
            ops.append(("reset", [int(rng.integers(n))], [], None))
        elif kind == 2:
            name, qubits = gate()
            if name in ("x", "cx"):
                ops.append((name, qubits, [], (n + int(rng.integers(2)), int(rng.integers(2)))))
        else:
            ops.append((*gate(), [], None))
    ops += [("measure", [q], [q], None) for q in range(n)]
    return ops


def basis_outcome(ops, n):
    """The bit string of a basis-state circuit, worked out bit by bit."""
    qubits, bits = [0] * n, [0] * (n + 2)
    for name, q, c, condition in ops:
        if condition is not None and bits[condition[0]] != condition[1]:
            continue
        if name == "x":
            qubits[q[0]] ^= 1
        elif name == "cx":
            qubits[q[1]] ^= qubits[q[0]]
        elif name == "ccx":
            qubits[q[2]] ^= qubits[q[0]] & qubits[q[1]]
        elif name == "swap":
            qubits[q[0]], qubits[q[1]] = qubits[q[1]], qubits[q[0]]
        elif name == "reset":
            qubits[q[0]] = 0
        else:
            bits[c[0]] = qubits[q[0]]
    return "".join(str(b) for b in reversed(bits))


def basis_qc(ops, n):
    qc = hfl.QuantumCircuit(n, n + 2)
    for name, q, c, condition in ops:
        gate = getattr(qc, name)(*q, *c)
        if condition is not None:
            gate.c_if(*condition)
    return qc


def test_optimiser_keeps_every_outcome_of_basis_state_circuits(backend):
    rng = np.random.default_rng(2024)
    improved = 0
    for case in range(40):
        n = int(rng.integers(4, 8))
        ops = basis_circuit(rng, n)
        expected = basis_outcome(ops, n)
        qc = basis_qc(ops, n)
        assert backend.run(qc, shots=3).result().get_memory() == [expected] * 3, case
        before, after = hfl.OptimizeQuantumCircuit(qc)
        improved += after < before
        for shots in (1, 3, 150):
            result = backend.run(qc, shots=shots).result()
            assert result.get_memory() == [expected] * shots, (case, ops)
            assert result.get_classicalregister() == expected, case
    # The table renumbers qubits in most of its circuits, not only in a few.
    assert improved >= 20


@pytest.mark.parametrize("precision,tol", PRECISIONS)
@pytest.mark.parametrize("seed", range(4))
def test_optimised_circuit_reads_out_the_original_state(backend, precision, tol, seed):
    use_precision(precision)
    rng = np.random.default_rng(seed)
    n = 5
    ops = random_circuit(rng, n, 30)
    qc, ref = build(ops, n)
    before, after = hfl.OptimizeQuantumCircuit(qc)
    assert after < before
    result = backend.run(qc, shots=1, precision=precision).result()
    assert close(result.get_statevector(), ref.psi, tol)
    assert close(result.get_probabilities(), ref.probabilities(), tol)
    assert close(result.get_probabilities(qubits_list=[3, 1]), ref.probabilities([3, 1]), tol)
    assert close(result.get_densitymatrix(), np.outer(ref.psi, ref.psi.conj()), tol)
    assert abs(result.get_pauliexpectationvalue("XZY", [4, 0, 2], 0, 0) - ref.pauli("XZY", [4, 0, 2])) < 2 * tol
    assert abs(result.get_fidelity() - abs(ref.psi[0]) ** 2) < tol

    # Measured: the counts follow the original's distribution, and each
    # stored bit string's amplitude is the original's amplitude of it.
    qc, ref = build(ops, n)
    for q in range(n):
        qc.measure(q, q)
    hfl.OptimizeQuantumCircuit(qc)
    shots = 2000
    for options in ({}, {"generate_amplitude": True}):
        result = backend.run(qc, shots=shots, precision=precision, **options).result()
        counts = result.get_counts()
        assert_counts_match(counts, ref.probabilities(), shots, n)
        expected = [ref.psi[int(key, 2)] for key in counts]
        assert close(result.get_amplitude(0, 0), expected, tol)
        assert close([complex(*pair) for pair in result.data(0)["amplitudes"]], expected, tol)



# Records added after optimising use the caller's qubit numbers, and a run
# must read them so. The fixture's optimiser swaps qubits 2 and 3.
def _then(*steps):
    def add(qc):
        for step in steps:
            out = step(qc)
            qc = out if isinstance(out, hfl.QuantumCircuit) else qc
        return qc
    return add


def _sub(n, fill, nclbits=0):
    sub = hfl.QuantumCircuit(n, nclbits)
    fill(sub)
    return sub


def _op(name, *qubits, bits=(), condition=None):
    return name, list(qubits), list(bits), condition


LAYOUT_PREFIX = [_op("x", 0), _op("cx", 0, 3), _op("cx", 0, 3), _op("cx", 1, 3)]
ADDED_AFTER_OPTIMISING = [
    # (what is added, how, the basis-state ops of the whole circuit)
    ("gate", _then(lambda qc: qc.x(2)), LAYOUT_PREFIX + [_op("x", 2)]),
    ("two-qubit gate", _then(lambda qc: qc.cx(0, 2)), LAYOUT_PREFIX + [_op("cx", 0, 2)]),
    ("three-qubit composite", _then(lambda qc: qc.x(1), lambda qc: qc.ccx(0, 1, 2)),
     LAYOUT_PREFIX + [_op("x", 1), _op("ccx", 0, 1, 2)]),
    ("multi-controlled", _then(lambda qc: qc.x(2), lambda qc: qc.mcx([0, 2], 3)),
     LAYOUT_PREFIX + [_op("x", 2), _op("ccx", 0, 2, 3)]),
    ("Toffoli network", _then(lambda qc: qc.x(1), lambda qc: qc.x(3), lambda qc: qc.c3x(0, 1, 3, 2)),
     LAYOUT_PREFIX + [_op("x", 1), _op("x", 3), _op("x", 2)]),
    ("Pauli string", _then(lambda qc: qc.pauli([2], "X")), LAYOUT_PREFIX + [_op("x", 2)]),
    ("unitary", _then(lambda qc: qc.unitary(0, 1, 1, 0, 2)), LAYOUT_PREFIX + [_op("x", 2)]),
    ("barrier and delay", _then(lambda qc: qc.barrier(), lambda qc: qc.delay(1, 3), lambda qc: qc.x(2)),
     LAYOUT_PREFIX + [_op("x", 2)]),
    ("conditional", _then(lambda qc: qc.x(2).c_if(4, 0), lambda qc: qc.x(3).c_if(4, 1)), LAYOUT_PREFIX + [_op("x", 2)]),
    ("compose", _then(lambda qc: qc.compose(_sub(2, lambda s: s.cx(0, 1)), [0, 2], inplace=True)),
     LAYOUT_PREFIX + [_op("cx", 0, 2)]),
    ("append", _then(lambda qc: qc.append(_sub(2, lambda s: s.cx(0, 1)), [0, 2])), LAYOUT_PREFIX + [_op("cx", 0, 2)]),
    ("compose at the front", _then(lambda qc: qc.compose(_sub(1, lambda s: s.x(0)), [2], front=True, inplace=True)),
     [_op("x", 2)] + LAYOUT_PREFIX),
    ("measurement composed at the front",
     _then(lambda qc: qc.compose(_sub(1, lambda s: s.measure(0, 0), 1), [2], [5], front=True, inplace=True),
           lambda qc: qc.x(2)),
     [_op("measure", 2, bits=[5])] + LAYOUT_PREFIX + [_op("x", 2)]),
    ("measurement, then gates", _then(lambda qc: qc.measure(0, 4), lambda qc: qc.x(2), lambda qc: qc.cx(0, 1)),
     LAYOUT_PREFIX + [_op("measure", 0, bits=[4]), _op("x", 2), _op("cx", 0, 1)]),
    ("reset, then gates", _then(lambda qc: qc.reset(0), lambda qc: qc.x(2)),
     LAYOUT_PREFIX + [_op("reset", 0), _op("x", 2)]),
    ("final measurement removed",
     _then(lambda qc: qc.measure(3, 4), lambda qc: qc.x(2), lambda qc: qc.remove_final_measurements()),
     LAYOUT_PREFIX + [_op("x", 2)]),
    ("optimised again", _then(lambda qc: qc.x(2), hfl.OptimizeQuantumCircuit,
                              lambda qc: qc.cx(2, 1)), LAYOUT_PREFIX + [_op("x", 2), _op("cx", 2, 1)]),
    ("copy", _then(lambda qc: qc.copy(), lambda qc: qc.x(2)), LAYOUT_PREFIX + [_op("x", 2)]),
    ("repeat", _then(lambda qc: qc.repeat(2), lambda qc: qc.x(2)), LAYOUT_PREFIX + LAYOUT_PREFIX + [_op("x", 2)]),
    ("cleared", _then(lambda qc: qc.clear(), lambda qc: qc.x(2)), [_op("x", 2)]),
]


@pytest.mark.parametrize("name,add,ops", ADDED_AFTER_OPTIMISING, ids=[e[0] for e in ADDED_AFTER_OPTIMISING])
def test_records_added_after_optimising_keep_the_callers_qubits(backend, name, add, ops):
    n = 4
    qc = basis_qc(LAYOUT_PREFIX, n)
    assert hfl.OptimizeQuantumCircuit(qc) == (8, 3)
    qc = add(qc)
    for q in range(n):
        qc.measure(q, q)
    expected = basis_outcome(ops + [_op("measure", q, bits=[q]) for q in range(n)], n)
    for shots in (1, 150):
        assert backend.run(qc, shots=shots).result().get_memory() == [expected] * shots


@pytest.mark.parametrize("seed", range(3))
def test_gates_added_between_optimisations_read_out_the_dense_state(backend, seed):
    rng = np.random.default_rng(100 + seed)
    n = 5
    ops = random_circuit(rng, n, 36)
    cuts = sorted(int(c) for c in rng.choice(np.arange(1, 36), size=2, replace=False))
    _, ref = build(ops, n)
    qc, _ = build(ops[:cuts[0]], n)
    for start, stop in ((cuts[0], cuts[1]), (cuts[1], len(ops))):
        hfl.OptimizeQuantumCircuit(qc)
        for name, angles, qubits in ops[start:stop]:
            getattr(qc, name)(*angles, *qubits)
    tol = 1e-7
    result = backend.run(qc, shots=1, precision="double").result()
    assert close(result.get_statevector(), ref.psi, tol)
    assert close(result.get_probabilities(qubits_list=[4, 1]), ref.probabilities([4, 1]), tol)
    for q in range(n):
        qc.measure(q, q)
    shots = 2000
    result = backend.run(qc, shots=shots, precision="double").result()
    assert_counts_match(result.get_counts(), ref.probabilities(), shots, n)
    assert close(result.get_amplitude(0, 0), [ref.psi[int(key, 2)] for key in result.get_counts()], tol)

def test_register_conditions_move_to_the_host_register():
    creg = hfl.ClassicalRegister(2, "c")
    other = hfl.QuantumCircuit(hfl.QuantumRegister(1, "r"), creg, name="cond")
    other.x(0).c_if(creg, 1)
    host = hfl.QuantumCircuit(hfl.QuantumRegister(1, "h"), hfl.ClassicalRegister(1, "a"),
                              hfl.ClassicalRegister(2, "b"))
    host.append(other, [0], [1, 2])
    assert "b == 1" in host.qasm3()
    with pytest.raises(RuntimeError, match="cannot be mapped"):
        host.append(other, [0], [0, 1])
    assert host.size() == 1
    # A register of no bits starts where the next one does: the condition
    # lands on the register of its size.
    host = hfl.QuantumCircuit(hfl.QuantumRegister(1, "h"), hfl.ClassicalRegister(1, "a"),
                              hfl.ClassicalRegister(0, "z"), hfl.ClassicalRegister(2, "b"))
    host.compose(other, [0], [1, 2])
    assert "if (b == 1) x " in host.qasm3()


def test_to_gate_owns_its_records_and_bounds_hold():
    sub = hfl.QuantumCircuit(2, 2, name="sub")
    sub.h(0)
    sub.measure(1, 1)
    gate = sub.to_gate(label="g")
    del sub
    host = hfl.QuantumCircuit(3, 3)
    assert host.append(gate, [2, 0], [2, 0]) == 0
    assert host.count_ops() == {"h": 1, "measure": 1}
    bare = hfl.QuantumCircuit(2, 0)
    with pytest.raises(RuntimeError, match="Invalid Classical Vector Parameter"):
        bare.compose(hfl.QuantumCircuit(1, 0), [0], [0])
    with pytest.raises(RuntimeError, match="Too many control qubits"):
        hfl.QuantumCircuit(25, 0).mcx(list(range(1, 25)), 0)
    wide = hfl.QuantumCircuit(2, 2)
    wide.x(0)
    with pytest.raises(RuntimeError, match="Too many control qubits"):
        wide.control(30)


def test_timing_queries_after_a_run():
    qc = hfl.QuantumCircuit(2, 2)
    qc.h(0)
    qc.cx(0, 1)
    hfl.BackendV2().run(qc, shots=1)
    assert qc.qubit_start_time(0) >= 0.0
    assert qc.qubit_end_time(1) >= qc.qubit_start_time(1) >= 0.0
    assert qc.qubit_duration(1) >= 0.0


# Transforms of an optimised circuit read out as the same transform of the
# circuit before optimising would: the reference applies the transform to
# the op list. A unitary fixture is checked against a dense state, a
# basis-state fixture (mid-circuit measurements, resets, conditions) against
# its certain outcome.
TRANSFORM_WIDTH = 5
PERMUTATION = [3, 0, 4, 1, 2]


def _like(ops, name, *qubits, bits=()):
    """An op in the format of ops: (name, angles, qubits) or (name, qubits, clbits, condition)."""
    return (name, [], list(qubits)) if len(ops[0]) == 3 else (name, list(qubits), list(bits), None)


def _qubits(op):
    return op[2] if len(op) == 3 else op[1]


def _mapped(ops, f):
    return [(op[0], op[1], [f(q) for q in op[2]]) if len(op) == 3 else
            (op[0], [f(q) for q in op[1]], op[2], op[3]) for op in ops]


def _with_tail(ops):
    """Barriers on qubits that nothing measures, then final measurements."""
    return ops + [_like(ops, "barrier", q) for q in (1, 2, 4)] + [_like(ops, "measure", q, bits=[q]) for q in (0, 3)]


def _without_final_measurements(ops):
    """A measurement or barrier goes when no later op acts on its qubits."""
    kept, touched = [], set()
    for op in reversed(ops):
        qubits = _qubits(op)
        if op[0] in ("measure", "barrier") and not touched & set(qubits):
            if op[0] == "measure":
                touched |= set(qubits)
            continue
        touched |= set(qubits)
        kept.append(op)
    return kept[::-1]


def _sub_circuit():
    sub = hfl.QuantumCircuit(2, 0)
    sub.x(1)
    sub.cx(1, 0)
    return sub


def _sub_ops(ops):
    return [_like(ops, "x", 1), _like(ops, "cx", 1, 4)]


def _into(attach):
    def transform(qc):
        host = hfl.QuantumCircuit(qc.num_qubits, qc.num_clbits)
        attach(host, qc)
        return host
    return transform


def _controlled(qc):
    host = hfl.QuantumCircuit(qc.num_qubits + 1, qc.num_qubits + 1)
    host.x(0)
    host.append(qc.control(1), list(range(qc.num_qubits + 1)))
    return host


def _removed(qc):
    qc.remove_final_measurements()
    return qc


# (name, transform, reference ops, fixtures: "u" unitary, "b" basis-state;
# inverse and control refuse measurements)
TRANSFORMS = [
    ("copy", lambda qc: qc.copy(), lambda ops: ops, "ub"),
    ("assign_parameters", lambda qc: qc.assign_parameters({}), lambda ops: ops, "ub"),
    ("reverse_ops", lambda qc: qc.reverse_ops(), lambda ops: ops[::-1], "ub"),
    ("reverse_bits", lambda qc: qc.reverse_bits(), lambda ops: _mapped(ops, lambda q: TRANSFORM_WIDTH - 1 - q), "ub"),
    ("repeat", lambda qc: qc.repeat(2), lambda ops: ops + ops, "ub"),
    ("inverse", lambda qc: qc.inverse(), lambda ops: [("~" + name, a, q) for name, a, q in ops[::-1]], "u"),
    ("remove_final_measurements", _removed, _without_final_measurements, "ub"),
    ("remove_final_measurements copy", lambda qc: qc.remove_final_measurements(False), _without_final_measurements,
     "ub"),
    ("composed into another", _into(lambda host, qc: host.compose(qc, PERMUTATION, inplace=True)),
     lambda ops: _mapped(ops, PERMUTATION.__getitem__), "ub"),
    ("appended to another", _into(lambda host, qc: host.append(qc, PERMUTATION)),
     lambda ops: _mapped(ops, PERMUTATION.__getitem__), "ub"),
    ("to_gate appended", _into(lambda host, qc: host.append(qc.to_gate(), PERMUTATION)),
     lambda ops: _mapped(ops, PERMUTATION.__getitem__), "ub"),
    ("control", _controlled, lambda ops: [_like(ops, "x", 0)] + _mapped(ops, lambda q: q + 1), "u"),
    ("another composed", lambda qc: qc.compose(_sub_circuit(), [4, 1]), lambda ops: ops + _sub_ops(ops), "ub"),
    ("another composed at the front", lambda qc: qc.compose(_sub_circuit(), [4, 1], front=True),
     lambda ops: _sub_ops(ops) + ops, "ub"),
    ("another appended", lambda qc: (qc.append(_sub_circuit(), [4, 1]), qc)[1], lambda ops: ops + _sub_ops(ops), "ub"),
]
CONTROLLABLE = ("h", "x", "y", "z", "s", "sdg", "t", "sx", "rx", "ry", "rz", "p", "u", "cx", "cz", "swap", "cp",
                "crx", "cry", "crz")


def _circuit(ops, width, clbits):
    qc = hfl.QuantumCircuit(width, clbits)
    for op in ops:
        if op[0] == "barrier":
            qc.barrier(_qubits(op))
        elif len(op) == 3:  # the unitary fixture measures qubit q into bit q
            name, angles, qubits = op
            gate = qc.measure(qubits[0], qubits[0]) if name == "measure" else getattr(qc, name)(*angles, *qubits)
        else:
            gate = getattr(qc, op[0])(*op[1], *op[2])
        if len(op) == 4 and op[3] is not None:
            gate.c_if(*op[3])
    return qc


def _dense(ops, width):
    ref = Dense(width)
    for name, angles, qubits in ops:
        if name in ("barrier", "measure"):
            continue
        arity, _, mat = GATES[name.lstrip("~")]
        m = mat(*angles)
        m = m.conj().T if name.startswith("~") else m
        if arity == 1:
            ref.one(m, qubits[0])
        else:
            ref.two(m, qubits[0], qubits[1])
    return ref


def _optimised_fixture(rng, kind, tail):
    """Ops whose circuit the optimiser renumbers, and that circuit optimised."""
    n = TRANSFORM_WIDTH
    for _ in range(100):
        ops = random_circuit(rng, n, 24, CONTROLLABLE) if kind == "u" else basis_circuit(rng, n)[:-n]
        ops = _with_tail(ops) if tail else ops
        clbits = n if kind == "u" else n + 2
        qc = _circuit(ops, n, clbits)
        before, after = hfl.OptimizeQuantumCircuit(qc)
        if after < before:
            return ops, qc
    raise AssertionError("no fixture that the optimiser renumbers")


TRANSFORM_CASES = [(name, transform, model, kind) for name, transform, model, kinds in TRANSFORMS for kind in kinds]


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("name,transform,model,kind", TRANSFORM_CASES,
                         ids=["{}-{}".format(case[0], case[3]) for case in TRANSFORM_CASES])
def test_transforms_of_an_optimised_circuit_read_out_as_before_optimising(backend, name, transform, model, kind,
                                                                         seed):
    rng = np.random.default_rng(300 + seed)
    ops, qc = _optimised_fixture(rng, kind, "remove_final" in name)
    out = transform(qc)
    expected = model(ops)
    assert out.count_ops().get("barrier", 0) == sum(op[0] == "barrier" for op in expected)
    width = out.num_qubits
    if kind == "u":
        ref = _dense(expected, width)
        result = backend.run(out, shots=1, precision="double").result()
        assert close(result.get_statevector(), ref.psi, 1e-7)
        assert close(result.get_probabilities(qubits_list=[4, 1]), ref.probabilities([4, 1]), 1e-7)
        return
    for q in range(width):
        out.measure(q, q)
    outcome = basis_outcome([op for op in expected if op[0] != "barrier"] +
                            [_op("measure", q, bits=[q]) for q in range(width)], width)
    for shots in (1, 50):
        assert backend.run(out, shots=shots).result().get_memory() == [outcome] * shots


# ---------------------------------------------------------------------------
# Optimised circuits. The texts carry no layout, so the writers and the
# drawer show every record as the caller built it: the text loaded again,
# here and by qiskit where it is installed, runs as the circuit did before
# optimising. An op is (name, angles, qubits, clbits, condition); "mcx" and
# the names of SUBCIRCUITS are composite records, the condition (bit, value)
# is on bit n or n + 1, each a register of its own so that OpenQASM 2.0 can
# write it.

SUBCIRCUITS = {
    "trio": [("cx", [], [0, 1]), ("swap", [], [1, 2]), ("x", [], [0])],  # keeps basis states
    "turn": [("h", [], [0]), ("cx", [], [0, 1]), ("ry", [0.4], [2]), ("cp", [1.3], [2, 0])],
}


def subcircuit(name):
    sub = hfl.QuantumCircuit(3, 0, name=name)
    for gate, angles, qubits in SUBCIRCUITS[name]:
        getattr(sub, gate)(*angles, *qubits)
    return sub


def with_composites(rng, ops, n, sub):
    """ops with an mcx, the subcircuit and a barrier put in twice: once ahead
    of the first measurement or reset, once anywhere ahead of the final
    measurements of every qubit that a program which measures ends in."""
    ops = list(ops)
    lead = next((k for k, op in enumerate(ops) if op[0] in ("measure", "reset")), len(ops))
    tail = n if lead < len(ops) else 0
    for ahead in (True, False):
        for name, arity in (("mcx", int(rng.integers(4, n + 1))), (sub, 3), ("barrier", 2)):
            qubits = [int(q) for q in rng.choice(n, size=arity, replace=False)]
            stop = lead if ahead else len(ops) - tail
            ops.insert(int(rng.integers(stop + 1)), (name, [], qubits, [], None))
    return ops


def add_ops(qc, ops, marks):
    for name, angles, qubits, clbits, condition in ops:
        if name == "mcx":
            qc.mcx(qubits[:-1], qubits[-1])
        elif name in SUBCIRCUITS:
            qc.append(subcircuit(name), qubits)
        elif name == "barrier":
            qc.barrier(qubits)
        else:
            gate = getattr(qc, name)(*angles, *qubits, *clbits)
            if condition is not None:
                gate.c_if(marks[condition[0]], condition[1])


def program_circuit(ops, n, cut=None):
    """The ops on q[n], c[n], m0[1], m1[1]; optimised after the first cut ops
    when cut is given. Returns the circuit and the optimiser's costs."""
    marks = {n: hfl.ClassicalRegister(1, "m0"), n + 1: hfl.ClassicalRegister(1, "m1")}
    qc = hfl.QuantumCircuit(hfl.QuantumRegister(n, "q"), hfl.ClassicalRegister(n, "c"), *marks.values(),
                            name="exported")
    if cut is None:
        add_ops(qc, ops, marks)
        return qc, None
    add_ops(qc, ops[:cut], marks)
    costs = hfl.OptimizeQuantumCircuit(qc)
    add_ops(qc, ops[cut:], marks)
    return qc, costs


def assert_shown_as_built(qc, ops, n):
    """Texts and drawing are those of the same ops never optimised."""
    twin, _ = program_circuit(ops, n)
    for method in ("qasm", "qasm3", "__str__"):
        assert getattr(qc, method)() == getattr(twin, method)(), method
    assert_valid_qasm2(qc.qasm())
    assert_valid_qasm3(qc.qasm3())


def expanded(ops):
    for name, angles, qubits, clbits, condition in ops:
        if name in SUBCIRCUITS:
            for gate, sub_angles, sub_qubits in SUBCIRCUITS[name]:
                yield gate, sub_angles, [qubits[k] for k in sub_qubits], [], condition
        elif name != "barrier":
            yield name, angles, qubits, clbits, condition


def basis_bits(ops, n):
    """The certain outcome of a basis-state program, highest bit first."""
    qubits, bits = [0] * n, [0] * (n + 2)
    for name, _, q, c, condition in expanded(ops):
        if condition is not None and bits[condition[0]] != condition[1]:
            continue
        if name == "measure":
            bits[c[0]] = qubits[q[0]]
        elif name == "reset":
            qubits[q[0]] = 0
        elif name == "swap":
            qubits[q[0]], qubits[q[1]] = qubits[q[1]], qubits[q[0]]
        else:  # x, cx, ccx, mcx: the last qubit flips when every other one is 1
            qubits[q[-1]] ^= int(all(qubits[k] for k in q[:-1]))
    return "".join(str(b) for b in reversed(bits))


def dense_state(ops, n):
    ref = Dense(n)
    for name, angles, qubits, _, _ in expanded(ops):
        if name == "mcx":
            ref.psi = multi_controlled(X, qubits[:-1], qubits[-1], n) @ ref.psi
        elif GATES[name][0] == 1:
            ref.one(GATES[name][2](*angles), qubits[0])
        else:
            ref.two(GATES[name][2](*angles), qubits[0], qubits[1])
    return ref


def test_optimised_circuits_measured_part_way_are_exported_as_built(backend, tmp_path):
    rng = np.random.default_rng(4242)
    renumbered = 0
    path = tmp_path / "exported.qasm"
    for case in range(30):
        n = int(rng.integers(4, 8))
        ops = [(name, [], q, c, condition) for name, q, c, condition in basis_circuit(rng, n)]
        ops = with_composites(rng, ops, n, "trio")
        lead = next(k for k, op in enumerate(ops) if op[0] in ("measure", "reset"))
        qc, (before, after) = program_circuit(ops, n, int(rng.integers(1, lead + 1)))
        renumbered += after < before
        assert_shown_as_built(qc, ops, n)
        expected = [basis_bits(ops, n)] * 3
        assert backend.run(program_circuit(ops, n)[0], shots=3).result().get_memory() == expected, case
        # OpenQASM 3 reads the measured bits of its conditions as it runs: a file run.
        path.write_text(qc.qasm3())
        for name, job in (("qasm", backend.run(hfl.QuantumCircuit.from_qasm_str(qc.qasm()), shots=3)),
                          ("qasm3", backend.run(str(path), shots=3))):
            assert job.result().get_memory() == expected, (case, name, ops)
    # Most of the table is renumbered, not only a few circuits.
    assert renumbered >= 15


# qiskit's OpenQASM 3 importer binds the parameters of a gate definition in
# the order of their names, so the writer's own "gate u(theta, phi, lam)"
# reads there as U(lam, phi, theta): the fixtures that qiskit reads leave u out.
QISKIT_GATES = tuple(name for name in GATES if name != "u")


def renumbered_fixture(seed):
    """(ops, qc, n): a random circuit of gates that qiskit reads too, with
    composites, in a circuit that the optimiser renumbers."""
    rng = np.random.default_rng(700 + seed)
    n = 5
    for _ in range(100):
        ops = [(name, angles, q, [], None) for name, angles, q in random_circuit(rng, n, 20, QISKIT_GATES)]
        ops = with_composites(rng, ops, n, "turn")
        qc, (before, after) = program_circuit(ops, n, int(rng.integers(1, len(ops) + 1)))
        if after < before:
            return ops, qc, n
    raise AssertionError("no fixture that the optimiser renumbers")


# qiskit's loaders read the same state (up to a global phase, which its gate
# definitions may add) from both texts; a skip where qiskit or its OpenQASM 3
# importer is not installed.
@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("method, importer", [("qasm", "qiskit"), ("qasm3", "qiskit_qasm3_import")])
def test_qiskit_reads_the_state_of_exported_optimised_circuits(seed, method, importer):
    pytest.importorskip("qiskit")
    pytest.importorskip(importer)
    from qiskit import qasm2, qasm3
    from qiskit.quantum_info import Statevector
    ops, qc, n = renumbered_fixture(seed)
    text = getattr(qc, method)()
    if method == "qasm":
        circuit = qasm2.loads(text, custom_instructions=qasm2.LEGACY_CUSTOM_INSTRUCTIONS)
    else:
        circuit = qasm3.loads(text)
    assert abs(abs(np.vdot(dense_state(ops, n).psi, Statevector(circuit).data)) - 1) < 1e-9


@pytest.mark.parametrize("seed", range(3))
def test_optimised_circuits_are_exported_with_the_dense_state_and_counts(backend, seed):
    ops, qc, n = renumbered_fixture(seed)
    assert_shown_as_built(qc, ops, n)
    ref = dense_state(ops, n)
    for method in ("qasm", "qasm3"):
        result = backend.run(hfl.QuantumCircuit.from_qasm_str(getattr(qc, method)()), shots=1,
                             precision="double").result()
        assert close(result.get_statevector(), ref.psi, 1e-7), method

    # Measured after optimising: the counts follow the dense distribution.
    measured = ops + [("measure", [], [q], [q], None) for q in range(n)]
    add_ops(qc, measured[len(ops):], {})
    assert_shown_as_built(qc, measured, n)
    shots = 2000
    for method in ("qasm", "qasm3"):
        again = hfl.QuantumCircuit.from_qasm_str(getattr(qc, method)())
        counts = backend.run(again, shots=shots, precision="double").result().get_counts()
        assert_counts_match(counts, ref.probabilities(), shots, n + 2)

"""Circuit operations from Python: multi-controlled gates run through the
engine against dense numpy states, their gate objects and errors."""
import math

import numpy as np
import pytest

import HalcyonForgeLib as hfl
from test_execution import PRECISIONS, RX, RY, RZ, H, P, U, X, Y, Z, Dense, close, use_precision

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
    assert type(qc.mcx((1, 0, 1), 3)) is hfl.MCXGate
    g = qc.c3x(0, 1, 2, 3)
    assert type(g) is hfl.MCXGate and g.num_qubits == 4 and g.label == ""
    assert qc.c4x(0, 1, 2, 3, 4, "T4").num_qubits == 5
    assert type(qc.c3sqrtx(0, 1, 2, 3)) is hfl.C3SQRTX
    assert type(qc.rc3x(0, 1, 2, 3)) is hfl.RCCCXGate
    assert type(qc.rcccx(0, 1, 2, 3)) is hfl.RCCCXGate
    g = qc.mcp(0.5, [2, 0, 2], 1)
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

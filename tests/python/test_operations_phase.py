"""The global phase of attached circuits: through every way of attaching a
circuit, then control, inverse, repetition and nesting, against unitaries
worked out here with numpy (phase_table.py)."""
import math

import numpy as np
import pytest

import HalcyonForgeLib as hfl
import phase_table
from phase_table import RY, X, apply, controlled, embedded, state_of

ATTACHES = ("compose", "compose_front", "append", "append_gate", "compose_gate")


def attach(host, sub, how, qubits=None):
    qubits = list(range(sub.num_qubits)) if qubits is None else qubits
    if how == "compose":
        host.compose(sub, qubits)
    elif how == "compose_front":
        host.compose(sub, qubits, front=True)
    elif how == "append":
        host.append(sub, qubits)
    elif how == "append_gate":
        host.append(sub.to_gate(), qubits)
    else:
        host.compose(sub.to_gate(), qubits)


def probabilities(qc):
    return np.array(hfl.BackendV2().run(qc, shots=1, precision="double").result().get_probabilities())


@pytest.mark.parametrize("how", ATTACHES)
def test_controlled_minus_identity_is_z_on_the_control(how):
    """An empty circuit of phase pi is -I: controlled, it is Z on a control
    (the others set), so h, the controlled circuit and h leave it in |1>."""
    minus_identity = hfl.QuantumCircuit(1, 0, global_phase=math.pi)
    host = hfl.QuantumCircuit(1, 1)
    attach(host, minus_identity, how)
    for n, sandwich in [(1, host.control(1)), (2, host.control(2)), (1, host.repeat(3).control(1))]:
        qc = hfl.QuantumCircuit(sandwich.num_qubits, sandwich.num_clbits)
        for k in range(1, n):
            qc.x(k)
        qc.h(0)
        qc.append(sandwich)
        qc.h(0)
        assert probabilities(qc)[(1 << n) - 1] == pytest.approx(1, abs=1e-9), how
    # repeat(2) of a phase pi/2 circuit is -I as well.
    half = hfl.QuantumCircuit(1, 0, global_phase=math.pi / 2)
    assert half.repeat(2).global_phase == pytest.approx(math.pi)
    host = hfl.QuantumCircuit(1, 1)
    attach(host, half.repeat(2), how)
    qc = hfl.QuantumCircuit(2, 2)
    qc.h(0)
    qc.append(host.control(1))
    qc.h(0)
    assert probabilities(qc)[1] == pytest.approx(1, abs=1e-9), how


@pytest.mark.parametrize("how", ATTACHES)
def test_every_attach_carries_the_phase_through_control_inverse_and_nesting(how):
    rng = np.random.default_rng(ATTACHES.index(how) + 3)
    sub = hfl.QuantumCircuit(2, 0, global_phase=0.5, name="sub")
    sub.x(0)
    sub.ry(0.7, 1)
    sub.cx(0, 1)
    u_sub = np.exp(0.5j) * apply(apply(apply(np.eye(4, dtype=complex), X, [0], 2), RY(0.7), [1], 2),
                                 controlled(X, 1), [0, 1], 2)
    # The inverse of the attached circuit carries the negated phase.
    sub_inverse = sub.inverse()
    assert sub_inverse.global_phase == -0.5

    def hosted(inner, u_inner, qubits):
        host = hfl.QuantumCircuit(3, 3, global_phase=-0.2)
        host.h(1)
        u = apply(np.exp(-0.2j) * np.eye(8, dtype=complex), phase_table.H, [1], 3)
        attach(host, inner, how, qubits)
        m = embedded(u_inner, qubits, 3)
        return host, (u @ m if how == "compose_front" else m @ u)

    contiguous = how in ("compose", "compose_front")
    qubits = [0, 1] if contiguous else [2, 0]
    cases = [hosted(sub, u_sub, qubits), hosted(sub_inverse, u_sub.conj().T, qubits)]
    # Two levels of nesting: sub inside mid (with a phase of its own) inside the host.
    mid = hfl.QuantumCircuit(3, 0, global_phase=1.1, name="mid")
    mid.h(2)
    attach(mid, sub, how, [0, 1] if contiguous else [1, 2])
    u_mid = apply(np.exp(1.1j) * np.eye(8, dtype=complex), phase_table.H, [2], 3)
    m = embedded(u_sub, [0, 1] if contiguous else [1, 2], 3)
    u_mid = u_mid @ m if how == "compose_front" else m @ u_mid
    cases.append(hosted(mid, u_mid, [0, 1, 2] if contiguous else [2, 0, 1]))

    for host, u in cases:
        for qc, expected in [(host, u), (host.control(1), controlled(u, 1)),
                             (host.control(2, ctrl_state="01"), controlled(u, 2, active=1))]:
            start, psi = phase_table.start_circuit(rng, qc.num_qubits, qc.num_clbits)
            assert np.allclose(state_of(qc), expected[:, 0], atol=phase_table.TOLERANCE), how
            start.compose(qc)
            assert np.allclose(state_of(start), expected @ psi, atol=phase_table.TOLERANCE), how


def test_compose_adds_the_phase_to_the_host_and_the_other_attaches_keep_it_in_the_record():
    sub = hfl.QuantumCircuit(1, 0, global_phase=0.5)
    sub.x(0)
    for how, host_phase in [("compose", 0.75), ("compose_front", 0.75), ("append", 0.25), ("append_gate", 0.25),
                            ("compose_gate", 0.25)]:
        host = hfl.QuantumCircuit(1, 1, global_phase=0.25)
        attach(host, sub, how)
        assert host.global_phase == host_phase, how
        assert np.allclose(state_of(host), [0, np.exp(0.75j)]), how
    assert sub.repeat(3).global_phase == 1.5 and sub.repeat(1).global_phase == 0.5
    # A phase past the range of a double is taken modulo 2 pi.
    huge = hfl.QuantumCircuit(1, 0, global_phase=1e308)
    assert math.isfinite(huge.repeat(3).global_phase)
    host = hfl.QuantumCircuit(1, 0, global_phase=1.7e308)
    host.compose(huge)
    assert math.isfinite(host.global_phase)


def test_random_operations_with_phases_agree_with_numpy():
    """The table of phase_table.py: random circuits with phases put through
    attaches, controls, inverses, repetitions, copies and bindings, nested up
    to 5 levels; scripts/phase_table.py prints its counts."""
    table = phase_table.cases()
    right, wrong = phase_table.run(table)
    assert not wrong, f"{len(wrong)} of {len(table)} wrong, among them: {wrong[:3]}"
    assert max(case.nesting for _, case in table) >= 5

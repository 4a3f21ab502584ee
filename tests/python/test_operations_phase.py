"""The global phase of attached circuits: through every way of attaching a
circuit, then control, inverse, repetition and nesting, against unitaries
worked out here with numpy (phase_table.py); and through the OpenQASM
writers, whose texts must load back with the same amplitudes."""
import math

import numpy as np
import pytest

import HalcyonForgeLib as hfl
import phase_table
from phase_table import RY, X, apply, controlled, embedded, state_of
from test_text_qasm import assert_valid_qasm3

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


# ---- the OpenQASM writers -------------------------------------------------------


def random_start(qc, rng):
    n = qc.num_qubits
    for q in range(n):
        qc.ry(float(rng.uniform(-3, 3)), q)
        qc.rz(float(rng.uniform(-3, 3)), q)
    for q in range(n - 1):
        qc.cx(q, q + 1)


EVERY_GATE = [
    "h(0)", "x(0)", "y(0)", "z(0)", "s(0)", "sdg(0)", "t(0)", "tdg(0)", "sx(0)", "sxdg(0)", "id(0)", "i(0)",
    "p(0.3, 0)", "rx(0.3, 0)", "ry(0.3, 0)", "rz(0.3, 0)", "r(0.3, -1.2, 0)", "rv(0.4, -1.1, 0.7, 0)",
    "u(0.3, 1.2, -0.7, 0)", "u3(0.3, 1.2, -0.7, 0)", "u2(1.2, -0.7, 0)", "u1(0.3, 0)", "r1(0.3, 0)", "u0(0.3, 0)",
    "unitary(0.6j, 0.8, -0.8, -0.6j, 0)", "unitary(0.6, 0.8j, 0.8j, 0.6, 1)",
    "cx(0, 1)", "cy(0, 1)", "cz(0, 1)", "ch(0, 1)", "cs(0, 1)", "csdg(0, 1)", "csx(0, 1)", "cp(0.3, 0, 1)",
    "crx(0.3, 0, 1)", "cry(0.3, 0, 1)", "crz(0.3, 0, 1)", "cu(0.3, 1.2, -0.7, 0.4, 0, 1)", "cu1(0.3, 0, 1)",
    "cu3(0.3, 1.2, -0.7, 0, 1)", "cr1(0.3, 0, 1)", "rxx(0.3, 0, 1)", "ryy(0.3, 0, 1)", "rzz(0.3, 0, 1)",
    "rzx(0.3, 0, 1)", "dcx(0, 1)", "ecr(0, 1)", "iswap(0, 1)", "swap(0, 1)", "ccx(0, 1, 2)", "ccz(0, 1, 2)",
    "cswap(0, 1, 2)", "rccx(0, 1, 2)", "c3x(0, 1, 2, 3)", "c4x(0, 1, 2, 3, 4)", "c3sqrtx(0, 1, 2, 3)",
    "rcccx(0, 1, 2, 3)", "mcx([0, 1, 2], 3)", "mcp(0.3, [0, 1, 2], 3)", "mcrx(0.3, [0, 1], 2)",
    "mcry(0.3, [0, 1], 2)", "mcrz(0.3, [0, 1], 2)", "mcu3(0.3, 1.2, -0.7, [0, 1], 2)", "mcr1(0.3, [0, 1], 2)",
    "mcy([0, 1], 2)", "mcz([0, 1], 2)", "mch([0, 1], 2)", "mcsgate([0, 1], 2)", "mctgate([0, 1], 2)",
    "gms(0.3, [0, 1, 2])", "pauli([0, 1, 2], 'XYZ')",
]


def reloaded(text):
    return state_of(hfl.QuantumCircuit.from_qasm_str(text))


@pytest.mark.parametrize("call", EVERY_GATE)
def test_every_gate_reloads_with_its_phase(call):
    """OpenQASM 3 text loads back with the same amplitudes, phase included;
    OpenQASM 2.0, which has no phase statement, with the same up to one
    global phase."""
    qc = hfl.QuantumCircuit(5, 5)
    random_start(qc, np.random.default_rng(len(call)))
    eval("qc." + call, {"qc": qc})
    expected = state_of(qc)
    assert np.allclose(reloaded(qc.qasm3()), expected, atol=1e-6)
    got = reloaded(qc.qasm())
    overlap = np.vdot(got, expected)
    assert abs(overlap) == pytest.approx(1, abs=1e-6)
    assert np.allclose(got * overlap, expected, atol=1e-6)


def test_rv_is_written_with_the_phase_u_leaves_out():
    qc = hfl.QuantumCircuit(1, 1)
    qc.rv(0.4, -1.1, 0.7, 0)
    assert np.allclose(state_of(qc), [0.776 - 0.323j, -0.508 - 0.185j], atol=1e-3)
    text = qc.qasm3()
    assert "\ngphase(" in text.split("// Instructions")[1]
    assert np.allclose(reloaded(text), state_of(qc), atol=1e-9)


def test_attached_phases_are_written_where_their_circuits_stand():
    sub = hfl.QuantumCircuit(2, 0, global_phase=0.7, name="sub")
    sub.h(0)
    sub.cx(0, 1)
    inner = hfl.QuantumCircuit(2, 0, global_phase=-0.3, name="inner")
    inner.x(0)
    inner.append(sub)
    host = hfl.QuantumCircuit(3, 3, global_phase=0.2)
    random_start(host, np.random.default_rng(4))
    host.append(sub, [2, 0])
    host.append(inner.to_gate(), [0, 1])
    host.compose(inner, [1, 2], front=True)  # inner's own phase joins the host's
    text = host.qasm3()
    assert_valid_qasm3(text)
    # The phase of sub inside inner goes with every call of inner; the host's
    # own phase, the phase after the call of sub and after the call of inner.
    assert "gphase(" in text.split("gate inner")[1].split("}")[0]
    assert text.count("gphase(") == 4
    assert np.allclose(reloaded(text), state_of(host), atol=1e-9)
    assert np.allclose(reloaded(host.qasm()), state_of(host) * np.exp(-1j * (0.2 - 0.3 + 0.7 + (-0.3 + 0.7) + 0.7)),
                       atol=1e-9)


def test_conditioned_phases_are_written_under_their_condition():
    sub = hfl.QuantumCircuit(1, 1, global_phase=0.4, name="sub")
    sub.x(0)
    gate = sub.to_gate()
    gate.c_if(0, 1)
    qc = hfl.QuantumCircuit(hfl.QuantumRegister(2, "q"), hfl.ClassicalRegister(1, "c"))
    qc.append(gate, [1], [0])
    qc.rv(0.3, 0.2, 0.1, 0).c_if(0, 1)
    text = qc.qasm3()
    assert_valid_qasm3(text)
    blocks = text.split("// Instructions\n")[1].split("if (c[0]  == 1) {\n")
    assert blocks[0] == "" and len(blocks) == 3
    assert blocks[1].startswith("sub q[1];\ngphase(") and blocks[2].startswith("U(")
    assert "gphase(" in blocks[2]
    assert "gphase" not in qc.qasm()  # OpenQASM 2.0 has no phase statement

"""The global phase of attached circuits: through every way of attaching a
circuit, then control, inverse, repetition and nesting, against unitaries
worked out here with numpy (phase_table.py); and through the OpenQASM
writers, whose texts must load back with the same amplitudes, and in
OpenQASM 3 with every phase still the gate's it belongs to."""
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
    """In a gate of its own, beside its U: the phase is the gate's, not the
    program's, which a run's global_phase would replace."""
    qc = hfl.QuantumCircuit(1, 1)
    qc.rv(0.4, -1.1, 0.7, 0)
    assert np.allclose(state_of(qc), [0.776 - 0.323j, -0.508 - 0.185j], atol=1e-3)
    text = qc.qasm3()
    definitions, instructions = text.split("// Instructions")
    assert "gphase(" not in instructions and instructions.strip() == "rv_1 q[0];"
    assert "gate rv_1 q_a {\nu(" in definitions and "gphase(" in definitions.split("gate rv_1")[1]
    assert np.allclose(reloaded(text), state_of(qc), atol=1e-9)
    assert hfl.QuantumCircuit.from_qasm_str(text).global_phase == 0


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
    # Each attached circuit's phase stands in its definition, and goes with
    # every call of it: sub's (called by itself and inside both inners), the
    # phase of the inner appended as a gate; the inner composed in front
    # gave its phase to the host, which states its own alone.
    definitions = {block.split(" ", 1)[0]: block for block in text.split("\ngate ")[1:]}
    assert sorted(definitions) == ["inner_2", "inner_3", "sub"]
    assert "gphase(6.99" in definitions["sub"] and "gphase(-2.99" in definitions["inner_3"]
    assert "gphase(" not in definitions["inner_2"]
    assert text.count("gphase(") == 3
    assert "\ngphase(-9.99" in text.split("// Instructions")[0].split("// Global phase")[1]
    assert np.allclose(reloaded(text), state_of(host), atol=1e-9)
    assert hfl.QuantumCircuit.from_qasm_str(text).global_phase == pytest.approx(host.global_phase)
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
    # The calls stand under their conditions; the phases in the gates they call.
    definitions, instructions = text.split("// Instructions\n")
    assert instructions == "if (c[0]  == 1) sub q[1];\nif (c[0]  == 1) rv_1 q[0];\n"
    assert "gphase(" in definitions.split("gate sub")[1].split("}")[0]
    assert "gphase(" in definitions.split("gate rv_1")[1].split("}")[0]
    assert "gphase" not in qc.qasm()  # OpenQASM 2.0 has no phase statement


# ---- whose phase a phase is: a circuit and its own OpenQASM 3 text, on every road ---------------
#
# A phase that belongs to a gate or an attached circuit (a composite's own,
# the one by which rv and unitary differ from their U) goes with that gate:
# a run's global_phase takes the place of the circuit's own phase alone. The
# circuit, its qasm3() text loaded by from_qasm_str and OpenQASM.load and run
# as a file (whole, or once per shot when the program reads a measured bit)
# must give the same state, with and without the option, against a dense
# state worked out here, and the text must load back to a circuit whose own
# phase is the circuit's.

OWN_PHASE = 1.3  # the host circuit's own
RUN_PHASE = -0.6  # a run's global_phase


def rv_matrix(vx, vy, vz):
    angle = math.sqrt(vx * vx + vy * vy + vz * vz)
    n = np.array([vx, vy, vz]) / angle
    sigma = n[0] * X + n[1] * np.array([[0, -1j], [1j, 0]]) + n[2] * np.diag([1, -1])
    return math.cos(angle / 2) * np.eye(2) - 1j * math.sin(angle / 2) * sigma


class Dense:
    """The reference: a 3-qubit state (qubit q = bit q of the index) and the
    phase the host circuit holds as its own."""

    def __init__(self):
        self.psi = np.zeros(8, complex)
        self.psi[0] = 1
        self.own = OWN_PHASE

    def gate(self, m, qubits):
        self.psi = apply(self.psi.reshape(8, 1), m, qubits, 3)[:, 0]

    def state(self, run_phase=None):
        return np.exp(1j * (self.own if run_phase is None else run_phase)) * self.psi


def two_qubit_sub(phase=0.9, name="sub", clbits=0):
    """A circuit with a phase of its own, and its unitary (phase included)."""
    sub = hfl.QuantumCircuit(2, clbits, global_phase=phase, name=name)
    sub.h(0)
    sub.cx(0, 1)
    sub.ry(0.3, 1)
    u = apply(apply(embedded(phase_table.H, [0], 2), controlled(X, 1), [0, 1], 2), RY(0.3), [1], 2)
    return sub, np.exp(1j * phase) * u


def measuring_sub():
    """Measures inside, so its composite is written inline."""
    sub = hfl.QuantumCircuit(1, 1, global_phase=0.4, name="msub")
    sub.x(0)
    sub.measure(0, 0)
    return sub, np.exp(0.4j) * X


def attach_sub(host, ref):
    sub, u = two_qubit_sub()
    host.append(sub, [1, 2])
    ref.gate(u, [1, 2])


def attach_sub_gate(host, ref):
    sub, u = two_qubit_sub()
    host.append(sub.to_gate(), [2, 1])
    ref.gate(u, [2, 1])


def compose_sub_gate(host, ref):
    sub, u = two_qubit_sub()
    host.compose(sub.to_gate(), [1, 2])  # a gate keeps its phase in its composite
    ref.gate(u, [1, 2])


def compose_sub(host, ref):
    sub, u = two_qubit_sub()
    host.compose(sub, [1, 2])  # its phase joins the host's own
    ref.gate(u * np.exp(-0.9j), [1, 2])
    ref.own += 0.9


def nested_subs(host, ref):
    sub, u = two_qubit_sub()
    mid = hfl.QuantumCircuit(2, 0, global_phase=-0.4, name="mid")
    mid.x(1)
    mid.append(sub, [1, 0])
    host.append(mid, [1, 2])
    ref.gate(np.exp(-0.4j) * X, [2])
    ref.gate(u, [2, 1])


def inverse_sub(host, ref):
    sub, u = two_qubit_sub()
    host.append(sub.inverse(), [1, 2])
    ref.gate(u.conj().T, [1, 2])


def repeated_sub(host, ref):
    sub, u = two_qubit_sub(name="twice")
    host.append(sub.repeat(2), [1, 2])
    ref.gate(u @ u, [1, 2])


def conditioned_sub(holds):
    def build(host, ref):
        sub, u = two_qubit_sub(clbits=1)
        gate = sub.to_gate()
        gate.c_if(0, 0 if holds else 1)  # the host's bit 1, which nothing writes
        host.append(gate, [1, 2], [1])
        if holds:
            ref.gate(u, [1, 2])
    return build


def controlled_subs(host, ref):
    inner = hfl.QuantumCircuit(1, 0, global_phase=0.7, name="inner")
    inner.ry(0.5, 0)
    outer = hfl.QuantumCircuit(1, 0, global_phase=0.2, name="outer")
    outer.append(inner, [0])
    host.h(1)
    host.append(outer.control(1), [1, 2])
    ref.gate(phase_table.H, [1])
    ref.gate(controlled(np.exp(0.9j) * RY(0.5), 1), [1, 2])


def rv_and_unitary(host, ref):
    host.rv(0.4, -1.1, 0.7, 1)
    host.unitary(0.6j, 0.8, -0.8, -0.6j, 2)
    host.rv(0.4, -1.1, 0.7, 2)
    ref.gate(rv_matrix(0.4, -1.1, 0.7), [1])
    ref.gate(np.array([[0.6j, 0.8], [-0.8, -0.6j]]), [2])
    ref.gate(rv_matrix(0.4, -1.1, 0.7), [2])


def conditioned_rv(host, ref):
    host.rv(0.2, 0.5, -0.9, 1).c_if(1, 0)  # bit 1 is never written: holds
    host.rv(0.3, 0.1, 0.2, 2).c_if(1, 1)  # never holds
    ref.gate(rv_matrix(0.2, 0.5, -0.9), [1])


def rv_inside_sub(host, ref):
    sub = hfl.QuantumCircuit(1, 0, global_phase=0.3, name="rvsub")
    sub.rv(0.2, 0.5, -0.9, 0)
    host.append(sub, [2])
    ref.gate(np.exp(0.3j) * rv_matrix(0.2, 0.5, -0.9), [2])


def measuring_composite(host, ref):
    sub, u = measuring_sub()
    host.append(sub, [2], [2])
    ref.gate(u, [2])


def conditioned_measuring_composite(host, ref):
    sub, u = measuring_sub()
    gate = sub.to_gate()
    gate.c_if(0, 0)  # the host's bit 2, which holds 0 until the measurement inside
    host.append(gate, [2], [2])
    ref.gate(u, [2])


PHASE_CASES = {
    "append": attach_sub, "append gate": attach_sub_gate, "compose gate": compose_sub_gate, "compose": compose_sub,
    "nested": nested_subs,
    "inverse": inverse_sub, "repeat": repeated_sub, "conditioned, holds": conditioned_sub(True),
    "conditioned, fails": conditioned_sub(False), "controlled": controlled_subs, "rv and unitary": rv_and_unitary,
    "conditioned rv": conditioned_rv, "rv inside": rv_inside_sub, "measuring": measuring_composite,
    "conditioned measuring": conditioned_measuring_composite,
}


# The cases whose reloaded circuit is written as the same text: each gate
# that the text defines holds a phase, which the load keeps as a composite of
# its call. A gate without one loads as its records (compose leaves the
# composite no phase; a control turns the phases into gates), and a load
# decides a condition on a bit that no measurement wrote.
TEXT_COMES_BACK = {"append", "append gate", "compose gate", "nested", "inverse", "repeat", "rv and unitary", "rv inside",
                   "measuring"}


def phase_case(build, reads):
    """The host, with q0 set and measured into bit 0 first; where the
    program reads that bit (reads), q0 is flipped back under the read, so
    that the text is interpreted once per shot and the phases come after
    its first read. The state is exact, as every measurement is certain."""
    host = hfl.QuantumCircuit(3, 3, global_phase=OWN_PHASE)
    ref = Dense()
    host.x(0)
    host.measure(0, 0)
    ref.gate(X, [0])
    if reads:
        host.x(0).c_if(0, 1)
        ref.gate(X, [0])
    build(host, ref)
    return host, ref


def road_state(make, road, run_phase, tmp_path):
    """The double-precision state of a run of the road, with the phase
    option when run_phase is given. A circuit made anew for each run: a run
    with the option stores its phase in the circuit it runs."""
    if road == "circuit":
        source = make()
    elif road == "from_qasm_str":
        source = hfl.QuantumCircuit.from_qasm_str(make().qasm3())
    elif road == "OpenQASM.load":
        path = tmp_path / "phases.qasm"
        make().qasm3(filename=str(path))
        source = hfl.OpenQASM().load(str(path))
    else:
        source = str(tmp_path / "phases.qasm")
        make().qasm3(filename=source)
    options = {} if run_phase is None else {"global_phase": run_phase}
    result = hfl.BackendV2().run(source, shots=1, precision="double", **options).result()
    return np.array(result.get_statevector())


@pytest.mark.parametrize("name", PHASE_CASES)
def test_a_circuit_and_its_own_text_keep_whose_phase_a_phase_is(name, tmp_path):
    build = PHASE_CASES[name]
    for reads, roads in [(False, ["circuit", "from_qasm_str", "OpenQASM.load", "file"]), (True, ["circuit", "file"])]:
        ref = phase_case(build, reads)[1]
        for road in roads:
            for run_phase in [None, RUN_PHASE]:
                got = road_state(lambda: phase_case(build, reads)[0], road, run_phase, tmp_path)
                assert np.allclose(got, ref.state(run_phase), atol=1e-9), (name, reads, road, run_phase, got,
                                                                           ref.state(run_phase))
    # The text loads back to a circuit whose own phase is the host's (the
    # others belong to its gates), and that circuit's text means the same.
    host, ref = phase_case(build, False)
    text = host.qasm3()
    loaded = hfl.QuantumCircuit.from_qasm_str(text)
    assert loaded.global_phase == pytest.approx(host.global_phase), name
    again = loaded.qasm3()
    if name in TEXT_COMES_BACK:
        assert again.split("*/", 1)[1] == text.split("*/", 1)[1], name
    reloaded_again = hfl.QuantumCircuit.from_qasm_str(again)
    assert reloaded_again.global_phase == pytest.approx(host.global_phase), name
    for run_phase in [None, RUN_PHASE]:
        got = road_state(lambda: hfl.QuantumCircuit.from_qasm_str(again), "circuit", run_phase, tmp_path)
        assert np.allclose(got, ref.state(run_phase), atol=1e-9), (name, run_phase)


def test_a_gate_bodys_phase_is_its_calls_and_a_statements_the_programs(tmp_path):
    """The loader keeps a call of a gate whose body turns the phase (itself
    or in a call inside it) as a composite that holds the phase: inv @
    negates it, pow repeats it, a register operand makes one call for each
    qubit, and a run's global_phase takes the place of the gphase statements
    alone. The loaded circuit's text is the same program again."""
    program = """OPENQASM 3;
include "stdgates.inc";
qubit[3] q;
gate g a { h a; gphase(0.3); }
gate outer a, b { g b; cx a, b; gphase(-0.2); }
gate plain a { x a; }
gphase(0.5);
inv @ g q[0];
pow(2) @ g q[1];
g q;
outer q[2], q[0];
plain q[1];
gphase(0.25);
"""
    ref = np.eye(8, dtype=complex)
    g = np.exp(0.3j) * phase_table.H
    ref = apply(ref, g.conj().T, [0], 3)
    ref = apply(apply(ref, g, [1], 3), g, [1], 3)
    for q in range(3):
        ref = apply(ref, g, [q], 3)
    ref = apply(apply(ref, g, [0], 3), np.exp(-0.2j) * controlled(X, 1), [2, 0], 3)
    ref = apply(ref, X, [1], 3)
    psi = ref[:, 0]
    loaded = hfl.QuantumCircuit.from_qasm_str(program)
    assert loaded.global_phase == pytest.approx(0.75)
    path = tmp_path / "bodies.qasm"
    path.write_text(program)
    for run_phase in [None, RUN_PHASE]:
        expected = np.exp(1j * (0.75 if run_phase is None else run_phase)) * psi
        options = {} if run_phase is None else {"global_phase": run_phase}
        for source in [hfl.QuantumCircuit.from_qasm_str(program), str(path)]:
            got = hfl.BackendV2().run(source, shots=1, precision="double", **options).result().get_statevector()
            assert np.allclose(got, expected, atol=1e-9), (source, run_phase)
        # A load's own global_phase starts the program's phase; the calls keep theirs.
        start = hfl.QuantumCircuit.from_qasm_str(program, global_phase=1.0)
        assert start.global_phase == pytest.approx(1.75)
    # Controlled, the loaded circuit turns every phase into one on the
    # control, the calls' too: h on the control, the circuit, h again.
    controlled_circuit = loaded.control(1)
    sandwich = hfl.QuantumCircuit(4, controlled_circuit.num_clbits)
    sandwich.h(0)
    sandwich.append(controlled_circuit, [0, 1, 2, 3])
    sandwich.h(0)
    c = controlled(np.exp(0.75j) * ref, 1)
    h0 = embedded(phase_table.H, [0], 4)
    expected = (h0 @ c @ h0)[:, 0]
    got = hfl.BackendV2().run(sandwich, shots=1, precision="double").result().get_statevector()
    assert np.allclose(got, expected, atol=1e-9)
    text = loaded.qasm3()
    assert "gphase(0.5)" not in text and text.count("gphase(") == 4  # the program's, g's, inv @ g's, outer's
    again = hfl.QuantumCircuit.from_qasm_str(text)
    assert again.global_phase == pytest.approx(0.75) and again.qasm3().split("*/")[1] == text.split("*/")[1]


@pytest.mark.parametrize("body, measured", [("h a;", 1), ("gphase(0.5); h a;", 1), ("gphase(0.5); barrier a, b;", 0),
                                             ("gphase(0.5);", 0)])
def test_a_calls_phase_uses_no_qubit(body, measured):
    """A call whose phase the loader keeps in a composite uses the qubits its
    body acts on, as an attached gate does, not every qubit it names: the
    phase is no use of a qubit, for measure_active or any other reader."""
    loaded = hfl.OpenQASM().loads('OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[2] q;\n'
                                  "gate g a, b { %s } g q[0], q[1];\n" % body)
    gate = hfl.QuantumCircuit(2, global_phase=0.5)
    if "h a" in body:
        gate.h(0)
    attached = hfl.QuantumCircuit(2)
    attached.append(gate.to_gate(), [0, 1])
    for circuit in (loaded, attached, hfl.QuantumCircuit.from_qasm_str(attached.qasm3())):
        circuit.measure_active()
        assert dict(circuit.count_ops()).get("measure", 0) == measured, (body, circuit.qasm3())


def test_a_body_that_reads_a_measured_bit_keeps_its_phase_on_the_file_run(tmp_path):
    """A body's parameter that reads a measured bit runs the circuit in the
    middle of the call: the records it ran stay where they are, and the
    call's phase is applied all the same, and kept under the option."""
    path = tmp_path / "midcall.qasm"
    path.write_text("""OPENQASM 3;
include "stdgates.inc";
qubit[2] q;
bit[2] c;
x q[0];
c[0] = measure q[0];
gate k a, b { h b; rx(c[0] * 0.5) a; gphase(0.3); }
k q[1], q[0];
gphase(0.2);
""")
    psi = np.kron(phase_table.RX(0.5) @ [1, 0], phase_table.H @ [0, 1])  # q1 (high bit), q0
    for run_phase in [None, RUN_PHASE]:
        options = {} if run_phase is None else {"global_phase": run_phase}
        for shots in [{"shots": 1}, {"shots": 20, "max_threads": 4}]:
            got = hfl.BackendV2().run(str(path), precision="double", **shots, **options).result().get_statevector()
            expected = np.exp(1j * (0.3 + (0.2 if run_phase is None else run_phase))) * psi
            assert np.allclose(got, expected, atol=1e-9), (run_phase, shots)


def test_the_amplitudes_of_stored_bit_strings_carry_the_phases_of_gates_before_the_first_measurement(tmp_path):
    """A gate's or an attached circuit's phase before the first measurement
    is in the amplitudes of the stored strings on every road, with the run's
    phase in the place of the circuit's own."""
    def make(reads):
        sub, u = two_qubit_sub(phase=0.9)
        qc = hfl.QuantumCircuit(2, 2, global_phase=OWN_PHASE)
        qc.append(sub, [0, 1])
        qc.rv(0.4, -1.1, 0.7, 1)
        qc.measure(0, 0)
        if reads:
            qc.x(1).c_if(0, 1)
        qc.measure(1, 1)
        return qc, apply(u, rv_matrix(0.4, -1.1, 0.7), [1], 2)[:, 0]

    for reads, roads in [(False, ["circuit", "from_qasm_str", "file"]), (True, ["circuit", "file"])]:
        for road in roads:
            for run_phase in [None, RUN_PHASE]:
                qc, psi = make(reads)
                if road == "from_qasm_str":
                    source = hfl.QuantumCircuit.from_qasm_str(qc.qasm3())
                elif road == "file":
                    source = str(tmp_path / "amplitudes.qasm")
                    qc.qasm3(filename=source)
                else:
                    source = qc
                options = {} if run_phase is None else {"global_phase": run_phase}
                result = hfl.BackendV2().run(source, shots=40, precision="double", **options).result()
                psi = np.exp(1j * (OWN_PHASE if run_phase is None else run_phase)) * psi
                keys = list(result.get_counts())
                assert len(keys) > 1
                assert np.allclose(result.get_amplitude(0, 0), [psi[int(key, 2)] for key in keys], atol=1e-9), (
                    reads, road, run_phase)


def test_gate_calls_nested_deeper_than_composites_keep_their_phases():
    """Gate calls nest deeper than a circuit's composites may: the calls
    past that depth keep their phases in composites of the phase alone,
    beside their records, and the circuit is written and reloaded the same."""
    depth = 230
    lines = ['OPENQASM 3;', 'include "stdgates.inc";', 'qubit[3] q;',
             'gate g0 a, b, c { h a; ccx a, b, c; gphase(0.01); }']
    lines += [f"gate g{k} a, b, c {{ g{k - 1} a, b, c; gphase(0.01); }}" for k in range(1, depth)]
    lines.append(f"g{depth - 1} q[0], q[1], q[2];")
    loaded = hfl.QuantumCircuit.from_qasm_str("\n".join(lines) + "\n")
    assert loaded.global_phase == 0
    expected = np.zeros(8, complex)
    expected[[0, 1]] = np.exp(1j * depth * 0.01) / math.sqrt(2)
    for qc in [loaded, hfl.QuantumCircuit.from_qasm_str(loaded.qasm3())]:
        for run_phase in [0.0, RUN_PHASE]:
            got = hfl.BackendV2().run(qc, shots=1, precision="double", global_phase=run_phase).result()
            assert np.allclose(got.get_statevector(), np.exp(1j * run_phase) * expected, atol=1e-9)


@pytest.mark.parametrize("seed", range(6))
def test_random_sequences_of_phases_keep_their_owners_through_the_text(seed, tmp_path):
    """Several of the cases above one after another, in a random order (the
    measuring ones first, while their qubit still holds |0>), on the roads
    of the table."""
    rng = np.random.default_rng(seed)
    unitary = [name for name in PHASE_CASES if "measuring" not in name]
    names = [str(name) for name in rng.choice(unitary, size=int(rng.integers(2, 5)), replace=False)]
    if rng.random() < 0.5:
        names.insert(0, "measuring" if rng.random() < 0.5 else "conditioned measuring")

    def build(host, ref):
        for name in names:
            PHASE_CASES[name](host, ref)

    for reads, roads in [(False, ["circuit", "from_qasm_str", "file"]), (True, ["circuit", "file"])]:
        ref = phase_case(build, reads)[1]
        for road in roads:
            for run_phase in [None, RUN_PHASE]:
                got = road_state(lambda: phase_case(build, reads)[0], road, run_phase, tmp_path)
                assert np.allclose(got, ref.state(run_phase), atol=1e-9), (names, reads, road, run_phase)
    loaded = hfl.QuantumCircuit.from_qasm_str(phase_case(build, False)[0].qasm3())
    assert loaded.global_phase == pytest.approx(ref.own), names

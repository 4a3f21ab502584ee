"""Gate, measurement, reset, barrier and Pauli-string methods of QuantumCircuit:
overload selection and argument conversion, refusals, messages, and the gate
objects the methods return. Matrix values are checked by the C++ tests."""
import re

import numpy as np
import pytest

import HalcyonForgeLib as hfl

INVALID_QUBIT = "Invalid qubit passed to the gate instruction."
INVALID_CLBIT = "Invalid classical bit passed to the gate instruction."
UNIT_MESSAGE = 'Invalid input for "unit". Try one of - "s", "ms", "us", "ns","ps", or , "dt".'


def ops(qc):
    return dict(qc.count_ops())


def parameters_of(gate):
    """The parameter texts a gate object shows in its text form."""
    match = re.search(r"'parameters': \[(.*)\]\)$", str(gate))
    assert match, str(gate)
    return re.findall(r"'([^']*)'", match.group(1))


def raises_runtime(message, call, *args, **kwargs):
    with pytest.raises(RuntimeError) as info:
        call(*args, **kwargs)
    assert str(info.value) == message


# ---------------------------------------------------------------------------
# A Bell circuit: the first program a new user writes


def test_bell_example_records_h_cx_and_two_measurements(precision):
    qc = hfl.QuantumCircuit(2, 2)
    qc.h(0)
    qc.cx(0, 1)
    assert qc.measure_all() is qc
    assert ops(qc) == {"h": 1, "cx": 1, "measure": 2}
    assert qc.size() == 4
    assert qc.num_clbits == 2
    assert qc.clbits == [0, 1]


# ---------------------------------------------------------------------------
# Return classes and fields


RETURN_CLASSES = [
    (lambda qc, p: qc.h(0), "HGate"),
    (lambda qc, p: qc.x(0), "XGate"),
    (lambda qc, p: qc.i(0), "IGate"),
    (lambda qc, p: qc.id(0), "IGate"),
    (lambda qc, p: qc.t(0), "TGate"),
    (lambda qc, p: qc.s(0), "SGate"),
    (lambda qc, p: qc.tdg(0), "TdgGate"),
    (lambda qc, p: qc.sdg(0), "SdgGate"),
    (lambda qc, p: qc.sx(0), "SXGate"),
    (lambda qc, p: qc.sxdg(0), "SXdgGate"),
    (lambda qc, p: qc.y(0), "YGate"),
    (lambda qc, p: qc.z(0), "ZGate"),
    (lambda qc, p: qc.p(0.5, 0), "PhaseGate"),
    (lambda qc, p: qc.r(0.5, 0.25, 0), "RGate"),
    (lambda qc, p: qc.rv(0.1, 0.2, 0.3, 0), "RvGate"),
    (lambda qc, p: qc.rx(p, 0), "RXGate"),
    (lambda qc, p: qc.ry(0.5, 0), "RYGate"),
    (lambda qc, p: qc.rz(0.5, 0), "RZGate"),
    (lambda qc, p: qc.u(0.1, 0.2, 0.3, 0), "UGate"),
    (lambda qc, p: qc.u3(0.1, 0.2, 0.3, 0), "U3Gate"),
    (lambda qc, p: qc.u0(5.0, 0), "U0Gate"),
    (lambda qc, p: qc.u1(0.3, 0), "U1Gate"),
    (lambda qc, p: qc.r1(0.3, 0), "U1Gate"),
    (lambda qc, p: qc.u2(0.1, 0.2, 0), "U2Gate"),
    (lambda qc, p: qc.unitary(1, 0, 0, 1, 0), "UnitaryGate"),
    (lambda qc, p: qc.delay(5, 0), "DelayGate"),
    (lambda qc, p: qc.cx(0, 1), "CXGate"),
    (lambda qc, p: qc.cnot(0, 1), "CXGate"),
    (lambda qc, p: qc.cy(0, 1), "CYGate"),
    (lambda qc, p: qc.cz(0, 1), "CZGate"),
    (lambda qc, p: qc.ch(0, 1), "CHGate"),
    (lambda qc, p: qc.cs(0, 1), "CSGate"),
    (lambda qc, p: qc.csdg(0, 1), "CSdgGate"),
    (lambda qc, p: qc.csx(0, 1), "CSXGate"),
    (lambda qc, p: qc.cp(p, 0, 1), "CPGate"),
    (lambda qc, p: qc.crx(0.5, 0, 1), "CRXGate"),
    (lambda qc, p: qc.cry(0.5, 0, 1), "CRYGate"),
    (lambda qc, p: qc.crz(0.5, 0, 1), "CRZGate"),
    (lambda qc, p: qc.cu(0.1, 0.2, 0.3, 0.4, 0, 1), "CUGate"),
    (lambda qc, p: qc.cu3(0.1, 0.2, 0.3, 0, 1), "CU3Gate"),
    (lambda qc, p: qc.cu1(0.5, 0, 1), "CU1Gate"),
    (lambda qc, p: qc.cr1(0.5, 0, 1), "CU1Gate"),
    (lambda qc, p: qc.dcx(0, 1), "DCXGate"),
    (lambda qc, p: qc.ecr(0, 1), "ECRGate"),
    (lambda qc, p: qc.iswap(0, 1), "ISWAPGate"),
    (lambda qc, p: qc.swap(0, 1), "SWAPGate"),
    (lambda qc, p: qc.rxx(0.5, 0, 1), "RXXGate"),
    (lambda qc, p: qc.ryy(0.5, 0, 1), "RYYGate"),
    (lambda qc, p: qc.rzx(0.5, 0, 1), "RZXGate"),
    (lambda qc, p: qc.rzz(p, 0, 1), "RZZGate"),
    (lambda qc, p: qc.ccx(0, 1, 2), "CCXGate"),
    (lambda qc, p: qc.toffoli(0, 1, 2), "CCXGate"),
    (lambda qc, p: qc.ccz(0, 1, 2), "CCZGate"),
    (lambda qc, p: qc.cswap(0, 1, 2), "CSWAPGate"),
    (lambda qc, p: qc.fredkin(0, 1, 2), "CSWAPGate"),
    (lambda qc, p: qc.rccx(0, 1, 2), "RCCXGate"),
    (lambda qc, p: qc.measure(0), "MeasGate"),
    (lambda qc, p: qc.reset(0), "ResetGate"),
    (lambda qc, p: qc.barrier(), "BarrierGate"),
    (lambda qc, p: qc.pauli([0, 1], "XZ"), "PAULIGate"),
]


def test_every_method_returns_its_most_derived_class(precision):
    theta = hfl.Parameter("theta")
    for call, class_name in RETURN_CLASSES:
        qc = hfl.QuantumCircuit(3, 3)
        gate = call(qc, theta)
        assert type(gate) is getattr(hfl, class_name)
        assert isinstance(gate, hfl.Gate)


def test_counts_of_the_returned_gates():
    qc = hfl.QuantumCircuit(3, 3)
    qr_counts = [
        (qc.h(0), 1, 0),
        (qc.cx(0, 1), 2, 0),
        (qc.ccx(0, 1, 2), 3, 0),
        (qc.measure(0), 1, 1),
        (qc.measure([0, 1, 2]), 3, 3),
        (qc.reset([0, 1]), 2, 0),
        (qc.barrier(), 3, 0),
        (qc.barrier([2]), 1, 0),
        (qc.pauli([1], "Z"), 3, 0),
    ]
    for gate, num_qubits, num_clbits in qr_counts:
        assert (gate.num_qubits, gate.num_clbits) == (num_qubits, num_clbits), str(gate)


def test_fields_of_numeric_and_symbolic_gates():
    qc = hfl.QuantumCircuit(2, 0)
    h = qc.h(0)
    assert (h.label, h.name, h.num_qubits, h.num_clbits, h.params) == ("", "", 1, 0, [])
    assert h.is_parameterized() is False
    assert parameters_of(h) == []

    rx = qc.rx(0.1, 0, "lab")
    assert (rx.label, rx.name) == ("lab", "lab")
    assert parameters_of(rx) == ["0.10000000000000001"]
    assert rx.params == []
    assert rx.is_parameterized() is False

    r = qc.r(0.5, 0.25, [0, 1])
    assert parameters_of(r) == ["0.5", "0.25"]
    assert r.num_qubits == 1

    a, b, c = hfl.Parameter("a"), hfl.Parameter("b"), hfl.Parameter("c")
    u = qc.u(a, b, c, 0)
    assert parameters_of(u) == ["a", "b", "c"]
    assert u.is_parameterized() is True
    cu = qc.cu(a, b, c, hfl.Parameter("d"), 0, 1)
    assert parameters_of(cu) == ["a", "b", "c", "d"]
    assert parameters_of(qc.cp(3.141592653589793, 0, 1)) == ["3.1415926535897931"]
    assert parameters_of(qc.u(0, 0, 0, 0)) == ["0", "0", "0"]
    assert parameters_of(qc.rv(0, 0, 2, 0)) == ["0", "0", "2"]
    assert parameters_of(qc.unitary(0.5 + 0.5j, 0.5 - 0.5j, 0.5 - 0.5j, 0.5 + 0.5j, 0)) == [
        "0.5j0.5", "0.5j-0.5", "0.5j-0.5", "0.5j0.5"]


def test_composites_and_their_default_labels():
    qc = hfl.QuantumCircuit(3, 0)
    for gate in (qc.ccx(0, 1, 2), qc.ccz(0, 1, 2), qc.cswap(0, 1, 2), qc.rccx(0, 1, 2), qc.pauli([0], "X")):
        # The record gets a default label; the gate object keeps the caller's (empty) one.
        assert (gate.label, gate.name) == ("", "")
    assert qc.size() == 15 + 17 + 17 + 9 + 1
    labelled = qc.ccx(0, 1, 2, "T1")
    assert (labelled.label, labelled.name) == ("T1", "T1")


def test_each_call_returns_a_new_object_and_dropping_it_keeps_the_records():
    qc = hfl.QuantumCircuit(1, 0)
    first, second = qc.h(0), qc.h(0)
    assert first is not second
    del first, second
    assert ops(qc) == {"h": 2}


# ---------------------------------------------------------------------------
# Qubit arguments: ints, bools, sequences, registers


def test_qubit_index_conversions():
    qc = hfl.QuantumCircuit(2, 0)
    qc.h(True)  # qubit 1
    with pytest.raises(RuntimeError):
        hfl.QuantumCircuit(1, 0).h(True)
    for bad in (-1, 1.0, "0", None, 2**64):
        with pytest.raises(TypeError):
            qc.h(bad)
    with pytest.raises(TypeError):
        qc.h(0, label=None)
    with pytest.raises(TypeError):
        qc.h(q=0)
    assert type(qc.h(qubit=0, label="a")) is hfl.HGate
    assert ops(qc) == {"h": 2}


def test_the_type_error_lists_the_overloads_in_registration_order():
    qc = hfl.QuantumCircuit(1, 0)
    with pytest.raises(TypeError) as info:
        qc.h(-1)
    text = str(info.value)
    assert text.startswith("h(): incompatible function arguments.")
    names = re.findall(r"^\s+\d+\. \(self: HalcyonForgeLib.QuantumCircuit, (\w+):", text, re.M)
    assert names == ["qubit", "qr", "ar", "qubit_vector"]
    with pytest.raises(TypeError) as info:
        qc.r(hfl.Parameter("a"), 0.5, 0)
    overloads = re.findall(r"^\s+\d+\. \(self: HalcyonForgeLib.QuantumCircuit, theta: (\w+\.?\w*), phi: \S+ (\w+)",
                           str(info.value), re.M)
    assert [kind.split(".")[-1] for kind, _ in overloads] == [
        "Parameter", "Parameter", "Parameter", "float", "float", "float", "Parameter", "float"]


@pytest.mark.parametrize("qubits", [[0, 1], (0, 1), range(2), bytearray(2)])
def test_any_sequence_of_ints_takes_the_list_form(qubits):
    qc = hfl.QuantumCircuit(2, 0)
    gate = qc.x(qubits)
    assert ops(qc) == {"x": 2}
    assert gate.num_qubits == 1


def test_text_and_bytes_are_not_qubit_lists():
    qc = hfl.QuantumCircuit(2, 0)
    for bad in ("01", b"01", [0, 1.0], [0, "1"]):
        with pytest.raises(TypeError):
            qc.h(bad)
    assert qc.size() == 0


def test_numpy_scalars():
    np = pytest.importorskip("numpy")
    qc = hfl.QuantumCircuit(3, 0)
    qc.h(np.int64(2))
    with pytest.raises(TypeError):
        qc.h(np.float64(1.0))
    qc.p(np.float64(0.5), 0)
    assert ops(qc) == {"h": 1, "p": 1}


def test_registers_select_their_own_forms():
    qr = hfl.QuantumRegister(2)
    ar = hfl.AncillaRegister(1)
    cr = hfl.ClassicalRegister(2)
    qc = hfl.QuantumCircuit(qr, ar, cr)
    assert qc.h(qr).num_qubits == 1
    assert ops(qc) == {"h": 2}
    qc.x(ar)
    qc.rx(0.5, qr)
    qc.rx(hfl.Parameter("t"), ar)
    qc.delay(3, qr)
    # A classical register is a sequence of its bit indices: the list form.
    qc.y(cr)
    assert ops(qc) == {"h": 2, "x": 1, "rx": 3, "delay": 2, "y": 2}
    # Registers go by position or by qr/ar, not by the name of another form.
    with pytest.raises(TypeError):
        qc.h(qubit=qr)
    qc.h(qr=qr)
    qc.h(ar=ar)
    qc.h(qubit_vector=[0])
    with pytest.raises(TypeError):
        qc.h(qubit=[0])


def test_registers_and_lists_outside_the_circuit_append_nothing():
    qc = hfl.QuantumCircuit(2, 2)
    big = hfl.QuantumRegister(3)
    hfl.QuantumCircuit(hfl.QuantumRegister(1), big)  # lays big out at qubits 1..3
    calls = [
        lambda: qc.h([0, 5]),
        lambda: qc.h([-1]),
        lambda: qc.rx(0.5, [0, -1]),
        lambda: qc.u(0.1, 0.2, 0.3, [1, 2]),
        lambda: qc.z(big),
        lambda: qc.delay(5, [0, 9], "ns"),
        lambda: qc.h(2),
        lambda: qc.cx(0, 2),
        lambda: qc.cx(1, 1),
        lambda: qc.cx(5, 0),
        lambda: qc.unitary(1, 0, 0, 1, 2),
        lambda: qc.ccx(0, 1, 1),
    ]
    for call in calls:
        raises_runtime(INVALID_QUBIT, call)
    assert qc.size() == 0


def test_empty_lists_and_registers():
    qc = hfl.QuantumCircuit(2, 0)
    h = qc.h([], "L")
    assert (h.name, h.num_qubits, h.label) == ("", 0, "L")
    x = qc.x([], "L")
    assert (x.name, x.num_qubits) == ("L", 1)
    p = qc.p(0.5, [], "L")
    assert (p.name, p.num_qubits, parameters_of(p)) == ("L", 1, ["0.5"])
    d = qc.delay(5, [], "min")  # no qubit, so the unit is never looked at
    assert (d.name, d.num_qubits) == ("", 1)
    assert qc.measure([]).num_qubits == 0
    assert qc.h(hfl.QuantumRegister(0)).num_qubits == 0
    assert qc.size() == 0


# ---------------------------------------------------------------------------
# Angles: floats, ints, Parameters


def test_angle_kinds_select_overloads():
    qc = hfl.QuantumCircuit(2, 0)
    t = hfl.Parameter("t")
    assert qc.p(1, 0).is_parameterized() is False  # int angle, conversion pass
    assert parameters_of(qc.p(1, 0)) == ["1"]
    assert qc.p(t, [0, 1]).is_parameterized() is True
    assert parameters_of(qc.rx(True, 0)) == ["1"]
    assert qc.r(0.1, 0.2, 0).is_parameterized() is False
    assert qc.cp(1, 0, 1).is_parameterized() is False
    assert qc.cp(t, 0, 1).is_parameterized() is True
    qc.u(**{"theta": 0.1, "phi": 0.2, "lambda": 0.3, "qubit": 0})
    mixed = [
        lambda: qc.r(t, 0.5, 0),
        lambda: qc.rv(0.1, 0.2, t, 0),
        lambda: qc.u(0.1, 0.2, t, 0),
        lambda: qc.u2(t, 0.3, 0),
        lambda: qc.cu3(0.5, t, 0.5, 0, 1),
        lambda: qc.cu(t, 0.1, 0.2, 0.3, 0, 1),
        lambda: qc.rx(None, 0),
        lambda: qc.rx("0.5", 0),
        lambda: qc.rx(0.5, 1.0),
        lambda: qc.rx(0.5, -1),
        lambda: qc.rx(0.5, "0"),
        lambda: qc.rx(0.5, None),
    ]
    size = qc.size()
    for call in mixed:
        with pytest.raises(TypeError):
            call()
    assert qc.size() == size


def test_symbolic_records_are_named_after_their_parameters():
    qc = hfl.QuantumCircuit(2, 0)
    vector = hfl.ParameterVector("v", 2)
    gate = qc.rz(vector[1], 0)
    assert parameters_of(gate) == ["v[1]"]
    assert ops(qc) == {"rz": 1}
    param = hfl.Parameter("gone")
    kept = qc.ry(param, 1)
    del param
    assert parameters_of(kept) == ["gone"]


def test_alias_methods():
    qc = hfl.QuantumCircuit(3, 0)
    assert type(qc.r1(0.5, 0)) is hfl.U1Gate
    assert type(qc.u3(0.1, 0.2, 0.3, 0)) is hfl.U3Gate
    assert type(qc.cnot(0, 1)) is hfl.CXGate
    assert ops(qc) == {"u1": 1, "u": 1, "cx": 1}
    qc.clear()
    qc.fredkin(control_qubit1=0, control_qubit2=1, target_qubit=2)
    qc.cswap(control_qubit=0, target_qubit1=1, target_qubit2=2)
    with pytest.raises(TypeError):
        qc.fredkin(control_qubit=0, target_qubit1=1, target_qubit2=2)
    assert qc.size() == 34


# ---------------------------------------------------------------------------
# delay and unitary


def test_delay_units_and_texts():
    qc = hfl.QuantumCircuit(2, 0)
    for unit, text in [("dt", "5000000.000000"), ("us", "5000.000000"), ("US", "5000.000000"),
                       ("MS", "5000000.000000"), ("ps", "0.005000"), ("s", "5000000000.000000")]:
        assert parameters_of(qc.delay(5, 0, unit)) == [text]
    assert parameters_of(qc.delay(100, 0)) == ["100000000.000000"]
    gate = qc.delay(5, [0, 1], "ms")
    assert parameters_of(gate) == ["5"]
    assert (gate.unit, gate.duration) == ("dt", 0)
    t = hfl.Parameter("t")
    assert parameters_of(qc.delay(t, 0, "ns")) == ["t", "3"]
    assert parameters_of(qc.delay(t, [0, 1], "ns")) == ["t"]
    size = qc.size()
    for bad in ("min", "", " ns"):
        raises_runtime(UNIT_MESSAGE, qc.delay, 5, 0, bad)
        raises_runtime(UNIT_MESSAGE, qc.delay, 5, [0, 1], bad)
    for bad in (1.5, 2**31, None):
        with pytest.raises(TypeError):
            qc.delay(bad, 0)
    assert qc.size() == size


def test_unitary_takes_four_complex_numbers_and_one_qubit():
    qc = hfl.QuantumCircuit(2, 0)
    assert parameters_of(qc.unitary(0, 1j, 1, 0, 0)) == ["0j0", "0j1", "1j0", "0j0"]
    qc.unitary(element00=0, element0=1, element10=1, element11=0, qubit=1)
    with pytest.raises(ValueError, match="not unitary"):
        qc.unitary(1, 2, 3, 4, 0)
    with pytest.raises(TypeError):
        qc.unitary(1, 0, 0, 1, [0])
    with pytest.raises(TypeError):
        qc.unitary(element00=1, element01=0, element10=0, element11=1, qubit=0)
    assert ops(qc) == {"unitary": 2}


def haar_unitaries(count, seed):
    rng = np.random.default_rng(seed)
    for _ in range(count):
        q, r = np.linalg.qr(rng.normal(size=(2, 2)) + 1j * rng.normal(size=(2, 2)))
        yield q * (np.diag(r) / abs(np.diag(r)))


TYPED = 0.70710678
TYPED_SHORT = 0.7071068


def test_unitary_accepts_typed_and_single_precision_matrices():
    accepted = [
        np.array([[TYPED, TYPED], [TYPED, -TYPED]]),
        np.array([[TYPED_SHORT, TYPED_SHORT], [TYPED_SHORT, -TYPED_SHORT]]),
        np.array([[TYPED, -1j * TYPED], [-1j * TYPED, TYPED]]),
        np.diag([1, 1 + 2.5e-6]),  # U U^dagger off by 5e-6 on the diagonal
    ]
    accepted += [u.astype(np.complex64).astype(complex) for u in haar_unitaries(50, 7)]
    for u in accepted:
        qc = hfl.QuantumCircuit(1, 0)
        qc.unitary(*u.reshape(-1), 0)
        # The writers take what the gate method took (OpenQASM 3 with the phase U leaves out).
        assert qc.qasm().endswith(" q[0];\n") and re.search(r" q\[0\];\n(gphase\(\S+\);\n)?$", qc.qasm3())
        state = hfl.BackendV2().run(qc, shots=1, precision="double").result().get_statevector()
        assert np.allclose(state, u[:, 0], rtol=0, atol=1e-12)



def test_an_accepted_near_unitary_is_applied_as_typed_each_time():
    # No renormalisation: the norm follows the typed matrix, as a dense product of it does.
    u = np.diag([1, 1 + 2.5e-6])
    qc = hfl.QuantumCircuit(1, 0)
    qc.x(0)
    for _ in range(200):
        qc.unitary(*u.reshape(-1), 0)
    state = hfl.BackendV2().run(qc, shots=1, precision="double").result().get_statevector()
    expected = np.linalg.matrix_power(u, 200) @ np.array([0, 1])
    assert np.allclose(state, expected, rtol=0, atol=1e-12) and abs(np.vdot(state, state) - 1) > 9e-4

def test_unitary_refuses_matrices_that_are_not_unitary():
    refused = [
        [[1, 1], [0, 1]],
        [[1, 0], [0, 1.001]],
        [[2, 0], [0, 2]],
        [[0, 0], [0, 0]],
        [[TYPED, TYPED], [TYPED, TYPED]],
        [[1, 0], [0, 1.0001]],  # U U^dagger off by 2e-4
        [[1, 1e-4], [0, 1]],
        [[TYPED, TYPED], [TYPED, -0.707]],
        [[float("nan"), 0], [0, 1]],
        [[1e200, 0], [0, 1]],
    ]
    qc = hfl.QuantumCircuit(1, 0)
    for m in refused:
        with pytest.raises(ValueError) as info:
            qc.unitary(*np.asarray(m, dtype=complex).reshape(-1), 0)
        assert str(info.value) == "Invalid parameter: the matrix is not unitary.", m
    assert qc.size() == 0


# ---------------------------------------------------------------------------
# Measurement, reset, barrier


def test_measure_forms_and_messages():
    qc = hfl.QuantumCircuit(3, 3)
    assert qc.measure(0).num_clbits == 1
    qc.measure(0, 1)
    assert qc.measure(0, "m").label == "m"
    assert qc.measure([0, 1], "m").num_qubits == 2
    assert qc.measure([0, 1], [2, 1]).num_clbits == 2
    assert ops(qc) == {"measure": 7}
    raises_runtime("The length of the qubits list and the classical bits list are not the same.",
                   qc.measure, [0, 1], [0])
    raises_runtime(INVALID_CLBIT, qc.measure, [0], [-1])
    raises_runtime(INVALID_QUBIT, qc.measure, [-1])
    raises_runtime(INVALID_QUBIT, qc.measure, [0, 5])
    raises_runtime(INVALID_CLBIT, qc.measure, [0, 1], [0, 3])
    for bad in ((-1,), (0, -1), (0.0,), (None,)):
        with pytest.raises(TypeError):
            qc.measure(*bad)
    assert ops(qc) == {"measure": 7}
    raises_runtime(INVALID_CLBIT, hfl.QuantumCircuit(1, 0).measure, 0)
    raises_runtime(INVALID_QUBIT, hfl.QuantumCircuit(3, 6).measure, 5)


def test_measure_with_registers():
    qr, cr, small = hfl.QuantumRegister(2), hfl.ClassicalRegister(2), hfl.ClassicalRegister(1)
    ar = hfl.AncillaRegister(1)
    qc = hfl.QuantumCircuit(qr, ar, cr, small)
    assert qc.measure(qr, cr).num_qubits == 2
    assert qc.measure(qr=qr, cr=cr, label="k").label == "k"
    assert qc.measure(ar, small).num_clbits == 1
    assert qc.measure(qr).num_qubits == 2
    raises_runtime("The size of the QuantumRegister does not match the size of the ClassicalRegister.",
                   qc.measure, qr, small)
    raises_runtime("The size of the AncillaRegister does not match the size of the ClassicalRegister.",
                   qc.measure, ar, cr)
    assert ops(qc) == {"measure": 7}


def test_reset_refuses_qubits_outside_the_circuit():
    qc = hfl.QuantumCircuit(3, 0)
    assert type(qc.reset(2)) is hfl.ResetGate
    assert qc.reset([0, 2]).num_qubits == 2
    raises_runtime(INVALID_QUBIT, qc.reset, 7)
    raises_runtime(INVALID_QUBIT, qc.reset, [0, 7, 2])
    raises_runtime(INVALID_QUBIT, qc.reset, [-1])
    assert ops(qc) == {"reset": 3}


def test_barrier_forms():
    qr, ar = hfl.QuantumRegister(2), hfl.AncillaRegister(1)
    qc = hfl.QuantumCircuit(qr, ar)
    assert qc.barrier().num_qubits == 3
    assert qc.barrier("b").label == "b"
    assert qc.barrier([0, 2]).num_qubits == 2
    assert qc.barrier(ar).num_qubits == 1
    assert qc.barrier(qr).num_qubits == 2
    assert ops(qc) == {"barrier": 11}
    for bad in ((0,), (0, 2)):
        with pytest.raises(TypeError):
            qc.barrier(*bad)
    raises_runtime(INVALID_QUBIT, qc.barrier, [0, 7, 1])
    raises_runtime(INVALID_QUBIT, qc.barrier, [-1, 0])
    assert ops(qc) == {"barrier": 11}


def test_measure_all_and_measure_active():
    qc = hfl.QuantumCircuit(3, 1)
    copy = qc.measure_all(False)
    assert copy is not qc
    assert (copy.num_clbits, ops(copy)) == (3, {"measure": 3})
    assert (qc.num_clbits, qc.size()) == (1, 0)
    assert qc.measure_all(None) is not qc
    assert qc.measure_all(True, False) is qc
    assert (qc.num_clbits, ops(qc)) == (3, {"measure": 3})

    active = hfl.QuantumCircuit(hfl.QuantumRegister(4), hfl.ClassicalRegister(1))
    active.h(0)
    active.cx(0, 2)
    active.reset(1)
    active.barrier()
    assert active.measure_active() is active
    assert active.num_clbits == 4
    assert ops(active)["measure"] == 2


def test_measure_all_names_a_new_register_after_existing_ones():
    qc = hfl.QuantumCircuit(hfl.QuantumRegister(3), hfl.ClassicalRegister(1, "meas"))
    copy = qc.measure_all(False)
    # The copy would otherwise take the taken name "meas" again.
    copy.AddClBits(1, "meas_1")  # meas_0 must exist in the copy already
    with pytest.raises(RuntimeError, match="meas_0 Register name already defined."):
        copy.AddClBits(1, "meas_0")


# ---------------------------------------------------------------------------
# Pauli strings


def test_pauli_strings():
    qc = hfl.QuantumCircuit(5, 0)
    gate = qc.pauli([0, 1, 2], "xYi", "P1")
    assert (gate.label, gate.name, gate.num_qubits) == ("P1", "P1", 5)
    assert ops(qc) == {"x": 1, "y": 1}
    assert qc.pauli([], "").num_qubits == 5
    raises_runtime("The length of the qubits list does not match the size of the Pauli operator string.",
                   qc.pauli, [0, 1], "XYZ")
    raises_runtime("Invalid Pauli operator: A", qc.pauli, [0], "A")
    raises_runtime(INVALID_QUBIT, qc.pauli, [7, 0], "ZX")
    raises_runtime(INVALID_QUBIT, qc.pauli, [0, 7], "XI")
    assert ops(qc) == {"x": 1, "y": 1}
    with pytest.raises(TypeError):
        qc.pauli(0, "X")


# A Pauli string's last letter acts on the first qubit of its list, as
# get_pauliexpectationvalue reads it: (qubits, letters, the basis state that
# |000> becomes, worked out by hand; qubit 0 is the state index's lowest bit)
PAULI_ORDER = [([0, 1], "XI", 0b010), ([0, 1], "IX", 0b001), ([2, 0], "XI", 0b001), ([0, 1, 2], "XXI", 0b110)]


@pytest.mark.parametrize("qubits, letters, index", PAULI_ORDER)
def test_a_pauli_strings_last_letter_acts_on_the_first_listed_qubit(qubits, letters, index):
    qc = hfl.QuantumCircuit(3, 0)
    qc.pauli(qubits, letters)
    state = hfl.BackendV2().run(qc, shots=1, precision="double").result().get_statevector()
    assert abs(abs(state[index]) - 1) < 1e-12


# ---------------------------------------------------------------------------
# Docstrings


def test_docstrings():
    qc_class = hfl.QuantumCircuit
    expected = {
        "h": "Implements the Hadamard gate",
        "u0": "Implements the U0 gate, which is the same as the identity gate",
        "r1": "Implements the r1 gate (which is the same as the u1 gate)",
        "cr1": "Implements the controlled-r1 gate (which is the same as the controlled-u1 gate)",
        "delay": "Adds a delay to the execution for the given qubit",
        "unitary": "Implements a unitary matrix operator",
        "measure_all": "Measures all qubits",
        "measure_active": "Measures all active qubits",
        "pauli": "Performs Pauli operations (I-X-Y-Z) on a list of qubits",
        "reset": "Resets a qubit or a list of qubits to state |0>?",
        "barrier": "Implements the barrier gate",
        "toffoli": "Implements the controlled-controlled-x gate",
    }
    for name, text in expected.items():
        assert text in getattr(qc_class, name).__doc__, name
    assert "project it to the given classical register." in qc_class.measure.__doc__

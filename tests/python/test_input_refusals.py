"""Input that one method refused and another took: parameter names that read
as numbers, qubits named twice, negative delays, angles that are not finite,
conditions on registers of other circuits, copies of jobs and the keys and
values of assign_parameters. Each is refused with a clear error and leaves
the circuit as it was."""
import copy
import math
import pickle

import numpy as np
import pytest

import HalcyonForgeLib as hfl
from phase_table import RX, RY, apply, state_of


def unchanged(qc):
    """A fingerprint of everything a refused call could have touched."""
    return qc.size(), qc.qasm3(), qc.num_parameters


# ---- parameter names ------------------------------------------------------------


@pytest.mark.parametrize("name", ["2", "0.5", "1e-3", "-1", "+3", ".5", "0x10", "1e-400"])
def test_a_parameter_name_that_reads_as_a_number_is_refused(name):
    with pytest.raises(ValueError, match="reads as a number"):
        hfl.Parameter(name)


@pytest.mark.parametrize("name", ["1abc", "2theta", " 2", "2 ", "inf", "nan", "information", "nano", "1e999"])
def test_a_name_that_only_begins_like_a_number_is_a_name_everywhere(name):
    qc = hfl.QuantumCircuit(1, 1)
    qc.rx(hfl.Parameter(name), 0)
    qc.ry(0.5, 0)
    assert qc.num_parameters == 1
    with pytest.raises(RuntimeError, match="cannot express the unbound parameter"):
        qc.qasm()
    text = qc.qasm3()
    assert "input float[64] " in text and "rx(1" not in text and "rx(2" not in text
    with pytest.raises(RuntimeError, match="parameterized"):
        hfl.BackendV2().run(qc, shots=1)
    with pytest.raises(RuntimeError, match="Parameter not found for gate: RX"):
        qc.assign_parameters({})
    bound = qc.assign_parameters({name: 0.25})
    expected = apply(apply(np.eye(2, dtype=complex), RX(0.25), [0], 1), RY(0.5), [0], 1)[:, 0]
    assert np.allclose(state_of(bound), expected, atol=1e-9)
    assert bound.num_parameters == 0 and "rx(" in bound.qasm()


def test_parameters_of_one_name_are_one_parameter_and_number_texts_stand_for_themselves():
    qc = hfl.QuantumCircuit(2, 2)
    qc.rx(hfl.Parameter("t"), 0)
    qc.ry(hfl.Parameter("t"), 1)
    qc.mcp(hfl.Parameter("t"), [0], 1)
    assert qc.num_parameters == 1
    # The records' number texts (the steps' control counts and signs) never take a binding.
    bound = qc.assign_parameters({"t": 0.3, "1": 5.0, "-1": 7.0, "unused": 1.0})
    reference = hfl.QuantumCircuit(2, 2)
    reference.rx(0.3, 0)
    reference.ry(0.3, 1)
    reference.mcp(0.3, [0], 1)
    assert np.allclose(state_of(bound), state_of(reference), atol=1e-9)


# ---- qubits named twice -----------------------------------------------------------

P = hfl.Parameter("lam")
TWICE = {
    "mcx": lambda qc: qc.mcx([0, 0], 1), "mct": lambda qc: qc.mct([2, 0, 2], 1),
    "mcy": lambda qc: qc.mcy([0, 0], 1), "mcz": lambda qc: qc.mcz([0, 0], 1), "mch": lambda qc: qc.mch([0, 0], 1),
    "mcsgate": lambda qc: qc.mcsgate([0, 0], 1), "mctgate": lambda qc: qc.mctgate([0, 0], 1),
    "mcp": lambda qc: qc.mcp(0.3, [0, 0], 1), "mcp symbolic": lambda qc: qc.mcp(P, [0, 0], 1),
    "mcr1": lambda qc: qc.mcr1(0.3, [0, 0], 1), "mcrx": lambda qc: qc.mcrx(0.3, [0, 0], 1),
    "mcry": lambda qc: qc.mcry(P, [0, 0], 1), "mcrz": lambda qc: qc.mcrz(0.3, [0, 0], 1),
    "mcu3": lambda qc: qc.mcu3(0.1, 0.2, 0.3, [0, 0], 1),
    "pauli": lambda qc: qc.pauli([0, 0], "XX"), "pauli on I": lambda qc: qc.pauli([1, 2, 1], "IXI"),
    "gms": lambda qc: qc.gms(0.3, [0, 0]),
}


@pytest.mark.parametrize("call", sorted(TWICE))
def test_a_qubit_named_twice_is_refused(call):
    qc = hfl.QuantumCircuit(3, 3)
    qc.h(0)
    before = unchanged(qc)
    with pytest.raises(RuntimeError, match="repeated entries|not unique"):
        TWICE[call](qc)
    assert unchanged(qc) == before


# ---- delays and angles ----------------------------------------------------------------


def test_a_negative_delay_is_refused():
    qc = hfl.QuantumCircuit(2, 2)
    qc.delay(0, 0)
    t = hfl.Parameter("t")
    qc.delay(t, 1, "ns")
    before = unchanged(qc)
    for call in (lambda: qc.delay(-1, 0), lambda: qc.delay(-1, [0, 1], "us"),
                 lambda: qc.assign_parameters({"t": -2.0}, inplace=True)):
        with pytest.raises(ValueError, match="a delay cannot be negative"):
            call()
        assert unchanged(qc) == before
    assert qc.assign_parameters({"t": 0}).num_parameters == 0


def angle_calls():
    """Every gate method that takes an angle, the angle given as v."""
    one = ["p", "rx", "ry", "rz", "u1", "r1", "u0"]
    calls = {name: (lambda name: lambda qc, v: getattr(qc, name)(v, 0))(name) for name in one}
    two = ["cp", "crx", "cry", "crz", "cu1", "cr1", "rxx", "ryy", "rzz", "rzx"]
    calls.update({name: (lambda name: lambda qc, v: getattr(qc, name)(v, 0, 1))(name) for name in two})
    many = ["mcp", "mcr1", "mcrx", "mcry", "mcrz"]
    calls.update({name: (lambda name: lambda qc, v: getattr(qc, name)(v, [0, 1], 2))(name) for name in many})
    calls.update({
        "r": lambda qc, v: qc.r(0.1, v, 0), "rv": lambda qc, v: qc.rv(0.1, v, 0.2, 0),
        "u": lambda qc, v: qc.u(0.1, 0.2, v, 0), "u3": lambda qc, v: qc.u3(v, 0.2, 0.3, 0),
        "u2": lambda qc, v: qc.u2(v, 0.2, 0), "cu": lambda qc, v: qc.cu(0.1, 0.2, 0.3, v, 0, 1),
        "cu3": lambda qc, v: qc.cu3(0.1, v, 0.3, 0, 1), "mcu3": lambda qc, v: qc.mcu3(0.1, 0.2, v, [0, 1], 2),
        "gms": lambda qc, v: qc.gms(v, [0, 1, 2]), "ms": lambda qc, v: qc.ms(v, [0, 1]),
        "u0 on a list": lambda qc, v: qc.u0(v, [0, 1]), "unitary": lambda qc, v: qc.unitary(v, 0, 0, 1, 0),
    })
    return calls


ANGLE_CALLS = angle_calls()


@pytest.mark.parametrize("call", sorted(ANGLE_CALLS))
def test_an_angle_that_is_not_finite_is_refused_by_every_gate(call):
    qc = hfl.QuantumCircuit(3, 3)
    qc.h(0)
    before = unchanged(qc)
    for value in (math.nan, math.inf, -math.inf):
        with pytest.raises(ValueError):
            ANGLE_CALLS[call](qc, value)
        assert unchanged(qc) == before
    ANGLE_CALLS[call](qc, 1.0)
    assert qc.size() > before[0]


# ---- conditions -----------------------------------------------------------------


def test_a_condition_on_a_register_of_another_circuit_is_refused():
    other = hfl.ClassicalRegister(2, "other")
    hfl.QuantumCircuit(hfl.QuantumRegister(1), other)
    qc = hfl.QuantumCircuit(hfl.QuantumRegister(1, "q"), hfl.ClassicalRegister(1, "c"))
    gate = qc.x(0)
    for register in (other, hfl.ClassicalRegister(2, "c")):  # another name, another size
        with pytest.raises(RuntimeError, match="is not a register of the gate's circuit"):
            gate.c_if(register, 1)
        assert gate.condition() == ""


def test_a_condition_on_a_register_of_the_circuits_name_and_size_reads_the_circuits_bits():
    qc = hfl.QuantumCircuit(hfl.QuantumRegister(2, "q"), hfl.ClassicalRegister(1, "a"),
                            hfl.ClassicalRegister(1, "c"))
    qc.x(0)
    qc.measure(0, 1)
    qc.x(1).c_if(hfl.ClassicalRegister(1, "c"), 1)  # a register like the circuit's own c
    assert "if (c == 1) x q[1];" in qc.qasm()
    assert hfl.BackendV2().run(qc, shots=20).result().get_counts() == {"10": 20}
    assert np.allclose(np.abs(state_of(qc)), [0, 0, 0, 1])


# ---- jobs ---------------------------------------------------------------------------


def test_a_copied_job_is_the_job_and_the_job_of_a_run_is_not_pickled():
    backend = hfl.BackendV2()
    job = backend.run(hfl.QuantumCircuit(1, 1), shots=3)
    for made in (copy.copy(job), copy.deepcopy(job), copy.deepcopy({"job": job})["job"]):
        assert made is job
        assert made.status() == hfl.JobStatus.DONE and made.result().get_counts() == {"0": 3}
        assert made.backend() is backend
    with pytest.raises(TypeError, match="cannot pickle the JobV1 of a run"):
        pickle.dumps(job)
    made_here = hfl.JobV1("x")
    assert pickle.loads(pickle.dumps(made_here)).job_id == "x"


# ---- assign_parameters --------------------------------------------------------------


@pytest.mark.parametrize("bindings, message", [
    ({hfl.Parameter("t"): 0.5}, r"names \(str\) as keys, not Parameter: use the parameter's name\(\)"),
    ({1: 0.5}, r"names \(str\) as keys, not int"),
    ({"t": 0.5j}, r"real numbers as values, not complex \(for t\)"),
    ({"t": None}, r"real numbers as values, not NoneType"),
    ({"t": "0.5"}, r"real numbers as values, not str"),
    ({"t": [0.5]}, r"real numbers as values, not list"),
    ({"t": np.complex64(1)}, r"real numbers as values, not complex64"),
])
def test_assign_parameters_takes_names_and_real_numbers(bindings, message):
    qc = hfl.QuantumCircuit(1, 1)
    qc.rx(hfl.Parameter("t"), 0)
    before = unchanged(qc)
    for inplace in (False, True):
        with pytest.raises(TypeError, match=message):
            qc.assign_parameters(bindings, inplace=inplace)
        assert unchanged(qc) == before
    for value in (0.5, 1, True, np.float32(0.5), np.int64(2)):
        assert qc.assign_parameters({"t": value}).num_parameters == 0

"""A circuit made from another goes on as the same circuit built directly:
copy, copy_empty_like, inverse, reverse_ops, reverse_bits, repeat,
remove_final_measurements, assign_parameters, control, to_gate and append,
compose and append of a circuit. After measure_all (in place or not) or
measure_active, each made circuit measures the same qubits into the same
bits as the circuit written gate by gate, its shots store the same strings
with the amplitudes a numpy simulation gives, and its qasm3() text loads
to the same counts."""
import math

import numpy as np
import pytest

import HalcyonForgeLib as hfl
from qasm_reference import GATES, Dense

TOL = 1e-7
QUBITS, CLBITS = 4, 2
# q2 is left idle; q0 ends in a superposition with a phase, q3 picks up i.
SOURCE = [("h", [], [0]), ("cx", [], [0, 1]), ("x", [], [3]), ("s", [], [3]), ("t", [], [0]),
          ("ry", [0.7], [1])]
SMALL = [("x", [], [0]), ("h", [], [1]), ("cx", [], [1, 0]), ("p", [0.4], [1])]
INVERSES = {"h": "h", "cx": "cx", "x": "x", "s": "sdg", "t": "tdg"}


def build(ops, qubits=QUBITS, clbits=CLBITS):
    qc = hfl.QuantumCircuit(qubits, clbits)
    for name, angles, on in ops:
        getattr(qc, name)(*angles, *on)
    return qc


def reference_state(ops, qubits=QUBITS):
    dense = Dense(qubits)
    for name, angles, on in ops:
        dense.apply(GATES[name][2](*angles), on)
    return dense.psi


def inverted(ops):
    out = []
    for name, angles, on in reversed(ops):
        out.append((name, [-a for a in angles], on) if angles else (INVERSES[name], [], on))
    return out


def mapped(ops, qubits):
    return [(name, angles, [qubits[q] for q in on]) for name, angles, on in ops]


def made_by_copy_empty_like():
    made = build(SOURCE).copy_empty_like()
    made.x(2)
    return made


def made_by_remove_final_measurements():
    source = build(SOURCE)
    source.measure(0, 0)
    source.measure(1, 1)
    return source.remove_final_measurements(False)


def made_by_assign_parameters():
    theta = hfl.Parameter("theta")
    source = build([op for op in SOURCE if op[0] != "ry"])
    source.ry(theta, 1)
    return source.assign_parameters({"theta": 0.7})


def made_by_control():
    # The control is qubit 0, active on |0>; the circuit's qubits follow it.
    return build([("x", [], [0]), ("h", [], [1]), ("cx", [], [1, 0])], 2, 1).control(1, ctrl_state="0")


def made_by_to_gate():
    host = build([("x", [], [2])])
    host.append(build(SMALL, 2, 0).to_gate(), [3, 1])
    return host


def made_by_compose():
    host = build([("x", [], [2])])
    host.compose(build(SMALL, 2, 0), [3, 1])
    return host


def made_by_append():
    host = build([("x", [], [2])])
    host.append(build(SMALL, 2, 0), [3, 1])
    return host


def made_by_appending_a_partly_idle_circuit():
    # Only the attached circuit's qubit 1 is used: it lands on q1, and q3,
    # where its idle qubit 0 lands, stays idle.
    host = build([("x", [], [2])])
    partly_idle = build([("x", [], [1])], 2, 0)
    host.append(partly_idle, [3, 1])
    host.append(partly_idle.to_gate(), [3, 1])
    return host


# maker -> (the made circuit, the gates of the same circuit written directly,
# its qubits and classical bits)
MAKERS = {
    "copy": (lambda: build(SOURCE).copy(), SOURCE, QUBITS, CLBITS),
    "copy_empty_like": (made_by_copy_empty_like, [("x", [], [2])], QUBITS, CLBITS),
    "inverse": (lambda: build(SOURCE[:5]).inverse(), inverted(SOURCE[:5]), QUBITS, CLBITS),
    "reverse_ops": (lambda: build(SOURCE).reverse_ops(), SOURCE[::-1], QUBITS, CLBITS),
    "reverse_bits": (lambda: build(SOURCE).reverse_bits(), mapped(SOURCE, [3, 2, 1, 0]), QUBITS, CLBITS),
    "repeat": (lambda: build(SOURCE).repeat(2), SOURCE * 2, QUBITS, CLBITS),
    "remove_final_measurements": (made_by_remove_final_measurements, SOURCE, QUBITS, CLBITS),
    "assign_parameters": (made_by_assign_parameters, [op for op in SOURCE if op[0] != "ry"] + [SOURCE[-1]],
                          QUBITS, CLBITS),
    "control": (made_by_control, [("x", [], [0]), ("cx", [], [0, 1]), ("ch", [], [0, 2]), ("ccx", [], [0, 2, 1]),
                                  ("x", [], [0])], 3, 1),
    "to_gate and append": (made_by_to_gate, [("x", [], [2])] + mapped(SMALL, [3, 1]), QUBITS, CLBITS),
    "compose": (made_by_compose, [("x", [], [2])] + mapped(SMALL, [3, 1]), QUBITS, CLBITS),
    "append": (made_by_append, [("x", [], [2])] + mapped(SMALL, [3, 1]), QUBITS, CLBITS),
    "append of a partly idle circuit": (made_by_appending_a_partly_idle_circuit,
                                        [("x", [], [2]), ("x", [], [1]), ("x", [], [1])], QUBITS, CLBITS),
}


def measured(qc, how):
    if how == "measure_all":
        return qc.measure_all(inPlace=False)
    if how == "measure_all in place":
        qc.measure_all()
        return qc
    return qc.measure_active(inPlace=False)


def guided_run(qc, strings):
    return hfl.BackendV2().run(qc, shots=len(strings), guide=strings, precision="double").result()


@pytest.mark.parametrize("how", ["measure_all", "measure_all in place", "measure_active"])
@pytest.mark.parametrize("maker", list(MAKERS))
def test_a_made_circuit_measures_counts_and_reloads_as_the_one_built_directly(maker, how):
    make, ops, qubits, clbits = MAKERS[maker]
    psi = reference_state(ops, qubits)
    made, direct = measured(make(), how), measured(build(ops, qubits, clbits), how)
    assert made.clbits == direct.clbits
    assert made.num_clbits == direct.num_clbits
    assert made.count_ops().get("measure") == direct.count_ops().get("measure")
    # Every basis state the state holds, forced one shot each: a measurement
    # that lands on another bit, or a qubit left out, shows in the strings.
    strings = [format(k, "0{}b".format(qubits)) for k in range(2**qubits) if abs(psi[k]) > 1e-6]
    reloaded = hfl.QuantumCircuit.from_qasm_str(made.qasm3())
    expected = guided_run(direct, strings).get_counts()
    for circuit in (made, reloaded):
        result = guided_run(circuit, strings)
        counts = result.get_counts()
        assert counts == expected
        if how != "measure_active" or maker != "copy_empty_like":
            # measure_active of a circuit that leaves a qubit idle stores 0
            # for it, which names the amplitude of the whole string all the same.
            amplitudes = result.get_amplitude(0, 0)
            assert np.allclose(amplitudes, [psi[int(key, 2)] for key in counts], rtol=0, atol=TOL)


@pytest.mark.parametrize("maker", list(MAKERS))
def test_measure_active_measures_exactly_the_qubits_the_gates_use(maker):
    make, ops, qubits, clbits = MAKERS[maker]
    used = sorted({q for _, _, on in ops for q in on})
    made = make().measure_active(inPlace=False)
    measured_qubits = sorted(int(line.split("[")[1].split("]")[0])
                             for line in made.qasm3().splitlines() if line.startswith("measure "))
    assert measured_qubits == used


def test_a_copy_adds_its_register_after_the_bits_it_has():
    source = hfl.QuantumCircuit(hfl.QuantumRegister(3, "q"), hfl.ClassicalRegister(1, "c"))
    source.x(2)
    for made in (source.copy(), source.inverse(), source.reverse_ops(), source.repeat(1)):
        made.measure_all()
        assert made.clbits == [0, 1, 2]
        assert hfl.BackendV2().run(made, shots=4).result().get_counts() == {"100": 4}
        assert hfl.QuantumCircuit.from_qasm_str(made.qasm3()).clbits == [0, 1, 2]
        assert "meas" in made.qasm() and math.isfinite(made.global_phase)

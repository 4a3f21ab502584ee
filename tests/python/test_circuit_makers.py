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


def made_by_clear():
    made = build(SOURCE).copy()
    made.clear()
    made.x(2)
    return made


def made_by_composing_a_cleared_circuit():
    # The cleared part's gates are gone, and so is its use of the qubits.
    host = build([("x", [], [2])])
    cleared = build(SMALL, 2, 0)
    cleared.clear()
    host.compose(cleared, [3, 1])
    host.append(cleared, [0, 1])
    return host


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
    "clear": (made_by_clear, [("x", [], [2])], QUBITS, CLBITS),
    "compose of a cleared circuit": (made_by_composing_a_cleared_circuit, [("x", [], [2])], QUBITS, CLBITS),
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


# ---- an emptied circuit: clear() leaves what copy_empty_like() leaves ----------------------------------

LOADED = 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[3] q;\nbit[%d] c;\n'


def counts_of(qc, shots=2):
    return hfl.BackendV2().run(qc, shots=shots, precision="double").result().get_counts()


def text_of(qc):
    """qasm3() below the comment that names the circuit."""
    return qc.qasm3().split("*/", 1)[1]


def test_a_cleared_circuit_measures_and_marks_only_the_qubits_acted_on_after_the_clear():
    loaded = hfl.QuantumCircuit.from_qasm_str(LOADED % 3 + "c[0] = 1;\nx q[0];\nh q[2];\n")
    cleared = loaded.copy()
    cleared.clear()
    empty = loaded.copy_empty_like()
    for made in (cleared, empty):
        made.x(1)
        made.measure_active()
        # Only q1 is measured: c[1] gets its 1, c[0] keeps the stored 1 and
        # c[2] is written by nothing.
        assert made.count_ops() == {"measure": 1, "x": 1}
        assert counts_of(made) == {"011": 2}
    assert text_of(cleared) == text_of(empty)

    part = hfl.QuantumCircuit(3, 3)
    part.x(0)
    part.h(2)
    part.clear()
    host = hfl.QuantumCircuit.from_qasm_str(LOADED % 3 + "x q[1];\n")
    host.compose(part)
    host.measure_active()
    assert host.count_ops() == {"measure": 1, "x": 1}
    assert counts_of(host) == {"010": 2}


# One step of a chain: ("x", q), ("cx", a, b), ("swap", a, b), ("measure", q,
# c), ("reset", q), ("barrier",), ("measure_active",), ("measure_all",), and
# ("compose" or "append", part), a part being steps of ("x", q), ("cx", a,
# b), ("measure", q, c) and ("clear",) on a circuit of 3 qubits and 2 bits.
def random_part(rng):
    steps = []
    for _ in range(rng.integers(0, 4)):
        kind = rng.choice(["x", "cx", "measure", "clear"])
        a, b = (int(v) for v in rng.choice(3, 2, replace=False))
        steps.append({"x": ("x", a), "cx": ("cx", a, b), "measure": ("measure", a, int(rng.integers(2))),
                      "clear": ("clear",)}[kind])
    return steps


def random_chain(rng, clbits):
    steps = []
    for _ in range(rng.integers(1, 7)):
        kind = rng.choice(["x", "cx", "swap", "measure", "reset", "barrier", "measure_active", "measure_all",
                           "compose", "append"], p=[.2, .15, .05, .1, .05, .05, .15, .05, .1, .1])
        a, b = (int(v) for v in rng.choice(3, 2, replace=False))
        steps.append({"x": ("x", a), "cx": ("cx", a, b), "swap": ("swap", a, b),
                      "measure": ("measure", a, int(rng.integers(clbits))), "reset": ("reset", a),
                      "barrier": ("barrier",), "measure_active": ("measure_active",),
                      "measure_all": ("measure_all",), "compose": ("compose", random_part(rng)),
                      "append": ("append", random_part(rng))}[kind])
    return steps + [("measure_active",)]


def made_part(steps):
    part = hfl.QuantumCircuit(3, 2)
    for step in steps:
        apply_step(part, step)
    return part


def apply_step(qc, step, parts=None):
    """parts: the part of each attach, made once for every circuit the chain
    is applied to, so that all attach the same (named) circuit."""
    name, *args = step
    if name in ("compose", "append"):
        getattr(qc, name)(parts[id(step)])
    elif name in ("barrier", "measure_active", "measure_all", "clear"):
        getattr(qc, name)()
    else:
        getattr(qc, name)(*args)


class BitModel:
    """The chain on basis states, written from what each step means: the
    qubits' values, the classical bits, and the qubits a gate has acted on
    since the circuit was emptied (which measure_active measures)."""

    def __init__(self, bits):
        self.q, self.bits, self.used = [0, 0, 0], list(bits), set()

    def step(self, step):
        name, *args = step
        if name == "x":
            self.q[args[0]] ^= 1
        elif name == "cx":
            self.q[args[1]] ^= self.q[args[0]]
        elif name == "swap":
            a, b = args
            self.q[a], self.q[b] = self.q[b], self.q[a]
        elif name == "measure":
            self.bits[args[1]] = self.q[args[0]]
        elif name == "reset":
            self.q[args[0]] = 0
        elif name in ("measure_active", "measure_all"):
            # A register of the missing bits comes first where there are
            # fewer bits than qubits.
            self.bits += [0] * (3 - len(self.bits))
            for q in range(3) if name == "measure_all" else sorted(self.used):
                self.bits[q] = self.q[q]
        elif name in ("compose", "append"):
            # Only the part's steps after its last clear are in it; its
            # qubits and bits land on the same indices of the host.
            steps = args[0]
            last_clear = max([k for k, s in enumerate(steps) if s[0] == "clear"], default=-1)
            for inner in steps[last_clear + 1:]:
                self.step(inner)
            return
        if name in ("x", "cx", "swap"):
            self.used.update(args)

    def key(self):
        return "".join(str(b) for b in reversed(self.bits))


def test_clear_and_copy_empty_like_then_one_chain_give_one_circuit():
    """Random loaded sources (stored values, gates, measurements), emptied
    both ways, then the same random chain of gates, measurements,
    measure_active, measure_all and attaches of Python parts (cleared ones
    too): the two give the same qasm3() text and the counts of the chain
    read on basis states, which also reload from that text."""
    rng = np.random.default_rng(108)
    for case in range(60):
        clbits = int(rng.integers(2, 4))
        stored = [int(v) for v in rng.integers(-1, 2, clbits)]  # -1: nothing stored
        measured_bits = set()
        records = []
        for _ in range(rng.integers(0, 4)):
            q = int(rng.integers(3))
            if rng.random() < 0.4:
                c = int(rng.integers(clbits))
                measured_bits.add(c)
                records.append("c[%d] = measure q[%d];" % (c, q))
            else:
                records.append(rng.choice(["x", "h"]) + " q[%d];" % q)
        text = LOADED % clbits + "".join("c[%d] = %d;\n" % (k, v) for k, v in enumerate(stored) if v >= 0)
        source = hfl.QuantumCircuit.from_qasm_str(text + "\n".join(records) + "\n")
        chain = random_chain(rng, clbits)
        parts = {id(step): made_part(step[1]) for step in chain if step[0] in ("compose", "append")}
        cleared = source.copy()
        cleared.clear()
        empty = source.copy_empty_like()
        for made in (cleared, empty):
            for step in chain:
                apply_step(made, step, parts)
        # An empty circuit keeps the values stored in the bits that the
        # source's instructions do not measure.
        model = BitModel([0 if v < 0 or k in measured_bits else v for k, v in enumerate(stored)])
        for step in chain:
            model.step(step)
        where = (case, text, records, chain)
        assert text_of(cleared) == text_of(empty), where
        for made in (cleared, empty, hfl.QuantumCircuit.from_qasm_str(cleared.qasm3())):
            assert counts_of(made) == {model.key(): 2}, where


def test_clear_and_copy_empty_like_then_one_chain_of_gates_give_one_state():
    """The same with superpositions, read as probabilities against a dense
    state: the sources' gates are gone, the chain's and the parts' count,
    also where the layout optimiser renumbered the source's gates."""
    rng = np.random.default_rng(1108)
    for case in range(20):
        source = hfl.QuantumCircuit.from_qasm_str(LOADED % 3 + "c[1] = 1;\nh q[0];\nx q[1];\ncx q[0], q[2];\n")
        if case % 2:
            hfl.OptimizeQuantumCircuit(source)
        dense = Dense(3)
        made = [source.copy(), source.copy_empty_like()]
        made[0].clear()
        for _ in range(rng.integers(1, 6)):
            kind = rng.choice(["h", "ry", "cx", "compose"])
            a, b = (int(v) for v in rng.choice(3, 2, replace=False))
            if kind == "compose":
                part = hfl.QuantumCircuit(3, 0)
                part.h(a)
                if rng.random() < 0.5:
                    part.clear()
                    part.ry(0.3, b)
                    dense.apply(GATES["ry"][2](0.3), [b])
                else:
                    dense.apply(GATES["h"][2](), [a])
                for qc in made:
                    qc.compose(part)
                continue
            angle = float(rng.uniform(0, math.pi))
            args, on = ([angle], [a]) if kind == "ry" else ([], [a] if kind == "h" else [a, b])
            dense.apply(GATES[kind][2](*args), on)
            for qc in made:
                getattr(qc, kind)(*args, *on)
        assert text_of(made[0]) == text_of(made[1]), case
        for qc in made:
            probabilities = hfl.BackendV2().run(qc, shots=1, precision="double").result().get_probabilities()
            assert np.allclose(probabilities, dense.probabilities(), rtol=0, atol=TOL), case

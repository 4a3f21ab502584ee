"""A circuit, the same circuit built directly (its attached circuits written
out in place), and its own qasm3() text (loaded whole with from_qasm_str
where it loads, and run as a file, which reads a measured bit by running
the circuit midway) mean one thing: the same guided outcomes, the same
final layout at the same place, and the same state before the first
measurement, read by get_amplitude, the amplitude file and get_fidelity.
Checked against a dense numpy model of the text: a measurement inside an
attached circuit, or behind a conditioned one that never runs, is where
the first measurement lies; a batch of consecutive measurements (taken in
ascending qubit order under a guide) ends where the text's run ends it,
not at a delay, an attached circuit's bounds or a condition decided
without a run."""
import functools

import numpy as np
import pytest

import HalcyonForgeLib as hfl
from test_execution import GATES as BASIC_GATES, Dense, U, X, close
from test_operations_phase import rv_matrix

# An rv turns about its vector; a unitary is given by its four elements.
GATES = dict(BASIC_GATES, id=(1, 0, lambda: np.eye(2)), rv=(1, 3, rv_matrix),
             unitary=(1, 4, lambda *e: np.array(e).reshape(2, 2)))

# A forced outcome less probable than this, or a free one nearer an even
# chance, leaves a guide out of the checks: rounding decides it.
UNSURE = 1e-3
TOL = 1e-7


# ---- circuits as lists of operations --------------------------------------------------
#
# ("gate", name, angles, qubits, cond), ("measure", qubit, bit, cond),
# ("reset", qubit, cond), ("delay", qubit, cond), ("barrier", qubits),
# ("attach", ops, qubits, bits, cond, phase): a circuit of len(qubits)
# qubits and len(bits) bits whose ops use its own numbers, attached on the
# host's qubits and bits (cond on its own bit, then mapped: to_gate().c_if).
# cond: None, ("bit", k, value) or ("reg", value) on the host's register.


def add_ops(qc, creg, ops):
    for op in ops:
        kind = op[0]
        cond = None
        if kind == "gate":
            made = getattr(qc, op[1])(*op[2], *op[3])
            cond = op[4]
        elif kind == "measure":
            made = qc.measure(op[1], op[2])
            cond = op[3]
        elif kind == "reset":
            made = qc.reset(op[1])
            cond = op[2]
        elif kind == "delay":
            made = qc.delay(20, op[1], "ns")
            cond = op[2]
        elif kind == "barrier":
            qc.barrier(op[1])
            continue
        else:
            _, inner_ops, qubits, bits, inner_cond, phase = op
            inner_creg = hfl.ClassicalRegister(len(bits), "c")
            inner = hfl.QuantumCircuit(hfl.QuantumRegister(len(qubits), "q"), inner_creg, global_phase=phase)
            add_ops(inner, inner_creg, inner_ops)
            if inner_cond is None:
                qc.append(inner, qubits, bits)
            else:
                gate = inner.to_gate()
                gate.c_if(inner_cond[1], inner_cond[2])
                qc.append(gate, qubits, bits)
            continue
        if cond is not None:
            made.c_if(creg if cond[0] == "reg" else cond[1], cond[-1])


def circuit_of(n, ops):
    creg = hfl.ClassicalRegister(n, "c")
    qc = hfl.QuantumCircuit(hfl.QuantumRegister(n, "q"), creg)
    add_ops(qc, creg, ops)
    return qc


def written_out(ops, qubits=None, bits=None):
    """The ops with every unconditioned attached circuit written out in
    place, in the host's numbers; None where an attached circuit has a
    condition or a phase, which no flat list says."""
    out = []
    for op in ops:
        q = (lambda k: k) if qubits is None else (lambda k: qubits[k])
        c = (lambda k: k) if bits is None else (lambda k: bits[k])
        cond = op[-1] if op[0] in ("gate", "measure", "reset", "delay") else None
        if cond is not None and (qubits is not None and cond[0] == "reg"):
            return None
        cond = cond if cond is None or cond[0] == "reg" else ("bit", c(cond[1]), cond[2])
        if op[0] == "gate":
            out.append(("gate", op[1], op[2], [q(k) for k in op[3]], cond))
        elif op[0] == "measure":
            out.append(("measure", q(op[1]), c(op[2]), cond))
        elif op[0] in ("reset", "delay"):
            out.append((op[0], q(op[1]), cond))
        elif op[0] == "barrier":
            out.append(("barrier", [q(k) for k in op[1]]))
        else:
            _, inner_ops, inner_qubits, inner_bits, inner_cond, phase = op
            if inner_cond is not None or phase != 0.0:
                return None
            inner = written_out(inner_ops, [q(k) for k in inner_qubits], [c(k) for k in inner_bits])
            if inner is None:
                return None
            out += inner
    return out


# ---- the dense model of the text ------------------------------------------------------

class Ambiguous(Exception):
    """A guide whose outcome rounding would decide."""


def relabelled(psi, n, layout):
    """The state in which qubit k holds what qubit layout[k] held."""
    tensor = psi.reshape([2] * n)  # axis n - 1 - q is qubit q
    return np.transpose(tensor, [n - 1 - layout[n - 1 - axis] for axis in range(n)]).reshape(-1)


class TextModel:
    """One guided shot of the text qasm3() writes: bits start at 0, every
    condition is read when met; one that reads a bit measured since the
    last such read runs what is pending first (a read), any other is
    decided on the spot (a measurement it holds for joins the pending ones,
    anything else it holds for acts). Pending measurements run together, in
    ascending qubit order, when a gate, reset or barrier comes, at a read
    and at the end; delays and attached circuits' bounds leave them pending.
    The final layout renames the qubits just before the first measurement
    or reset that runs, where the state is kept for amplitudes; an attached
    circuit's phase turns the state as it starts."""

    def __init__(self, n, guide, layout):
        self.n = n
        self.state = Dense(n)
        self.bits = [0] * n
        self.unread = set()
        self.pending = []
        self.guide = guide
        self.layout = layout
        self.before = None
        self.index = np.arange(2**n)
        self.measured = set()
        self.seen = set()  # what the shot met, for the test of the random circuits

    def settle(self, q):
        p1 = float(np.sum(np.abs(self.state.psi[((self.index >> q) & 1) == 1]) ** 2))
        value = int(self.guide[len(self.guide) - 1 - q])
        p = p1 if value else 1 - p1
        if p < UNSURE:
            if p > 1e-12:
                raise Ambiguous()
            value = 1 - value  # the state cannot give it: the other one comes
        self.state.psi = np.where(((self.index >> q) & 1) == value, self.state.psi, 0)
        self.state.psi /= np.linalg.norm(self.state.psi)
        return value

    def first_measurement(self):
        if self.before is None:
            if self.layout is not None:
                self.state.psi = relabelled(self.state.psi, self.n, self.layout)
            self.before = self.state.psi.copy()

    def flush(self):
        outcome = {q: self.settle(q) for q in sorted({q for q, _ in self.pending})}
        for q, c in self.pending:
            self.bits[c] = outcome[q]
        self.pending = []

    def holds(self, cond, bits):
        if cond is None:
            return True
        read = list(range(self.n)) if cond[0] == "reg" else [bits[cond[1]]]
        if self.unread & set(read):
            self.seen.add("a read")
            self.flush()
            self.unread = set()
        elif self.measured & set(read):
            self.seen.add("a condition on a bit read already")
        if cond[0] == "reg":
            holds = sum(self.bits[k] << k for k in range(self.n)) == cond[1]
        else:
            holds = self.bits[bits[cond[1]]] == cond[2]
        if self.pending and not holds:
            self.seen.add("a failing condition in a batch")
        return holds

    def run(self, ops, qubits=None, bits=None):
        qubits = qubits or list(range(self.n))
        bits = bits or list(range(self.n))
        for op in ops:
            kind = op[0]
            if kind == "barrier":
                self.flush()
                continue
            if kind == "attach":
                _, inner_ops, inner_qubits, inner_bits, cond, phase = op
                mapped_bits = [bits[k] for k in inner_bits]
                if self.holds(None if cond is None else ("bit", cond[1], cond[2]), mapped_bits):
                    self.state.psi = self.state.psi * np.exp(1j * phase)
                    self.run(inner_ops, [qubits[k] for k in inner_qubits], mapped_bits)
                continue
            if not self.holds(op[-1], bits):
                continue
            if kind == "delay":
                if self.pending:
                    self.seen.add("a delay in a batch")
                continue
            if kind == "measure":
                self.first_measurement()
                self.pending.append((qubits[op[1]], bits[op[2]]))
                self.unread.add(bits[op[2]])
                self.measured.add(bits[op[2]])
                continue
            self.flush()
            if kind == "reset":
                self.first_measurement()
                if self.settle(qubits[op[1]]):
                    self.state.one(X, qubits[op[1]])
            else:
                _, name, angles, targets, _ = op
                arity, _, matrix = GATES[name]
                if arity == 1:
                    self.state.one(matrix(*angles), qubits[targets[0]])
                else:
                    self.state.two(matrix(*angles), qubits[targets[0]], qubits[targets[1]])

    def shot(self, ops):
        self.run(ops)
        self.flush()
        self.first_measurement()  # nothing measured: the final state
        return "".join(str(b) for b in reversed(self.bits))


def expected_shot(n, ops, guide, layout):
    """(stored bits, state before the first measurement), or None."""
    model = TextModel(n, guide, layout)
    try:
        bits = model.shot(ops)
    except Ambiguous:
        return None
    return bits, model.before


# ---- the roads ------------------------------------------------------------------------

def run(target, guides, layout, threads, amplitude_file=None, phase=None):
    options = {"final_layout": layout} if layout is not None else {}
    if phase is not None:
        options["global_phase"] = phase
    if amplitude_file is not None:
        options.update(generate_amplitude=True, file=str(amplitude_file))
    job = hfl.BackendV2().run(target, shots=len(guides), guide=guides, precision="double", max_threads=threads,
                              **options)
    return job.result()


def roads(n, ops, tmp_path):
    """Name -> what a run takes: the circuit, the circuit built directly,
    its qasm3() text as a file, and that text loaded whole."""
    qc = circuit_of(n, ops)
    text = qc.qasm3()
    found = {"circuit": qc}
    flat = written_out(ops)
    if flat is not None and flat != ops:
        found["built directly"] = circuit_of(n, flat)
    path = tmp_path / "own_text.qasm"
    path.write_text(text)
    found["qasm3() file"] = str(path)
    try:
        found["from_qasm_str"] = hfl.QuantumCircuit.from_qasm_str(text)
    except RuntimeError as refusal:
        # Only a text that reads a measured bit needs a run midway.
        assert "Error loading OpenQASM file" in str(refusal)
    return found


# A run's own phase: it takes the place of the circuit's (0 here) and of
# its text's top-level gphase, and leaves the phases of attached circuits
# and gates, which the model applies where they stand.
RUN_PHASE = 0.37


def check_roads(n, ops, tmp_path, layout, guides):
    """Every road stores what the model says each guide forces, and reads
    the amplitudes and the fidelity of the model's state before the first
    measurement; on the caller's thread and on shot threads, and with a
    phase given to the run."""
    checked = 0
    expected = {}
    for guide in set(guides):
        expected[guide] = expected_shot(n, ops, guide, layout)
    guides = [g for g in guides if expected[g] is not None]
    assert guides, "every guide ambiguous"
    model_before = expected[guides[0]][1]
    for name, target in roads(n, ops, tmp_path).items():
        for threads, shots, phase in ((1, guides[:8], None), (4, (guides * 130)[:130], None),
                                      (1, guides[:8], RUN_PHASE)):
            before = model_before * np.exp(1j * (phase or 0.0))
            lines = tmp_path / "amplitudes_{}.txt".format(checked)
            result = run(target, shots, layout, threads, lines, phase)
            memory = result.get_memory()
            assert memory == [expected[g][0] for g in shots], (name, threads)
            keys = list(result.get_counts())
            assert close(result.get_amplitude(0, 0), [before[int(k, 2)] for k in keys], TOL), (name, threads)
            assert abs(result.get_fidelity() - abs(before[0]) ** 2) < TOL, (name, threads)
            written = lines.read_text().splitlines()
            assert [line.split()[0] for line in written] == memory, (name, threads)
            for line in written:
                bits, re_part, im_part = line.split()
                assert abs(complex(float(re_part), float(im_part)) - before[int(bits, 2)]) < TOL, (name, line)
            checked += 1
    return checked


def guides_of(n):
    return [format(g, "0{}b".format(n)) for g in range(2**n)]


# ---- the cases of the report ----------------------------------------------------------

def h_measure():
    return [("gate", "h", [], [0], None), ("measure", 0, 0, None)]


CASES = {
    # The first measurement lies inside the attached circuit.
    "h; measure attached": (1, [("attach", h_measure(), [0], [0], None, 0.0)], None),
    "h; measure attached with a phase": (1, [("attach", h_measure(), [0], [0], None, 0.9)], None),
    "h; measure attached two deep, on renumbered qubits": (
        2, [("gate", "ry", [0.7], [1], None),
            ("attach", [("gate", "cx", [], [1, 0], None), ("attach", h_measure(), [1], [0], None, 0.0)],
             [1, 0], [1, 0], None, 0.0),
            ("measure", 1, 1, None)], [1, 0]),
    # A conditioned first measurement never runs: the layout renames later.
    "a conditioned first measurement that never runs": (
        3, [("gate", "h", [], [0], None), ("measure", 1, 0, ("bit", 1, 1)), ("gate", "x", [], [1], None),
            ("gate", "cx", [], [0, 2], None), ("measure", 1, 1, None)], [1, 0, 2]),
    "an attached circuit whose condition never holds": (
        2, [("attach", h_measure(), [0], [0], ("bit", 0, 1), 0.0), ("gate", "ry", [1.1], [1], None),
            ("measure", 1, 1, None)], [1, 0]),
    # Delays and decided conditions leave a batch open, so the text's
    # ascending order decides: q0 first, then its partner q2.
    "a delay between two measurements": (
        3, [("gate", "h", [], [0], None), ("gate", "cx", [], [0, 2], None), ("measure", 2, 2, None),
            ("delay", 1, None), ("measure", 0, 0, None)], None),
    "a condition that never holds between two measurements": (
        3, [("gate", "h", [], [0], None), ("gate", "cx", [], [0, 2], None), ("measure", 2, 2, None),
            ("gate", "x", [], [1], ("bit", 1, 1)), ("measure", 0, 0, None)], None),
    "a condition on a bit read already between two measurements": (
        3, [("gate", "h", [], [0], None), ("gate", "cx", [], [0, 2], None), ("measure", 1, 1, None),
            ("gate", "x", [], [1], ("bit", 1, 1)), ("measure", 2, 2, None), ("gate", "x", [], [1], ("bit", 1, 1)),
            ("measure", 0, 0, None)], None),
    # An identity acts: it ends the batch, on shot threads too, whose walk
    # of a tail of measurements keeps it when a guide forces them.
    "an identity between two measurements": (
        3, [("gate", "h", [], [0], None), ("gate", "cx", [], [0, 2], None), ("measure", 2, 2, None),
            ("gate", "id", [], [1], None), ("measure", 0, 0, None)], None),
    "a conditioned measurement that holds joins the batch": (
        3, [("gate", "h", [], [0], None), ("gate", "cx", [], [0, 2], None), ("measure", 2, 2, None),
            ("measure", 0, 0, ("bit", 1, 0))], None),
    "measurements on both sides of an attached circuit's bounds": (
        3, [("gate", "h", [], [0], None), ("gate", "cx", [], [0, 2], None), ("gate", "cx", [], [0, 1], None),
            ("measure", 2, 2, None),
            ("attach", [("measure", 1, 0, None), ("delay", 0, None)], [0, 1], [1, 0], None, 0.0),
            ("measure", 1, 1, None)], None),
}


@pytest.mark.parametrize("case", list(CASES))
def test_the_cases_of_a_circuit_and_its_text(tmp_path, case):
    n, ops, layout = CASES[case]
    assert check_roads(n, ops, tmp_path, layout, guides_of(n)) >= 4


def test_the_batch_order_shows_in_the_outcomes():
    # The model's ascending order is what the cases above test: here it
    # gives 000 where measuring q2 first would give 101.
    n, ops, _ = CASES["a delay between two measurements"]
    assert expected_shot(n, ops, "100", None)[0] == "000"


def test_an_attached_measurement_reads_the_state_before_it():
    # The attached h; measure: |amplitude| 1/sqrt 2 for both strings, not
    # the [1, 0] of the state before the attached circuit.
    qc = circuit_of(1, CASES["h; measure attached"][1])
    result = hfl.BackendV2().run(qc, shots=200, precision="double").result()
    assert sorted(result.get_counts()) == ["0", "1"]
    assert close(np.abs(result.get_amplitude(0, 0)), [2**-0.5] * 2, TOL)
    assert abs(result.get_fidelity() - 0.5) < TOL


def test_the_final_layout_of_a_conditioned_first_measurement_on_every_road(tmp_path):
    # The report's circuit: the measurement into bit 0 never runs (bit 1
    # starts at 0), so the layout renames behind it, before measure(1, 1):
    # qubit 1 then holds what qubit 0 held.
    creg = hfl.ClassicalRegister(3, "c")
    qc = hfl.QuantumCircuit(hfl.QuantumRegister(2, "q"), creg)
    qc.measure(1, 0).c_if(1, 1)
    qc.x(1)
    qc.measure(1, 1)
    path = tmp_path / "text.qasm"
    path.write_text(qc.qasm3())
    for target in (qc, str(path), hfl.QuantumCircuit.from_qasm_str(qc.qasm3())):
        result = hfl.BackendV2().run(target, shots=50, final_layout=[1, 0], max_threads=4).result()
        assert result.get_counts() == {"000": 50}
        assert abs(result.get_fidelity() - 0.0) < 1e-6


def test_measurements_attached_after_the_first_are_drawn_from_the_state_before_it():
    # A GHZ state measured by attached circuits only: the shots after the
    # first are drawn from the state kept before the first measurement, and
    # each is all zeros or all ones.
    inner = hfl.QuantumCircuit(2, 2)
    inner.measure(0, 0)
    inner.measure(1, 1)
    qc = hfl.QuantumCircuit(3, 3)
    qc.h(0)
    qc.cx(0, 1)
    qc.cx(1, 2)
    qc.measure(2, 2)
    qc.append(inner, [0, 1], [0, 1])
    for threads in (1, 4):
        result = hfl.BackendV2().run(qc, shots=400, max_threads=threads, precision="double").result()
        assert set(result.get_counts()) == {"000", "111"}, threads
        assert close(np.abs(result.get_amplitude(0, 0)), [2**-0.5] * 2, TOL)


# ---- random circuits ------------------------------------------------------------------

def random_ops(rng, n, length, depth=0):
    """Gates, measurements (some conditioned), delays, resets, barriers,
    conditions on bits no measurement wrote, on bits measured and on bits
    read already, and attached circuits that measure, some with a phase or
    a condition, on some of the qubits and bits in another order."""
    ops = []

    def cond(p):
        if rng.random() >= p:
            return None
        if depth == 0 and rng.random() < 0.2:
            return ("reg", int(rng.integers(2**n)))
        return ("bit", int(rng.integers(n)), int(rng.integers(2)))

    for _ in range(length):
        r = rng.random()
        if r < 0.14:
            ops.append(("gate", str(rng.choice(["h", "x", "sx"])), [], [int(rng.integers(n))], cond(0.15)))
        elif r < 0.18:
            # rv and unitary differ from the U their text writes by a phase
            # of their own.
            q = int(rng.integers(n))
            if rng.random() < 0.5:
                ops.append(("gate", "rv", [float(v) for v in rng.uniform(-2, 2, 3)], [q], cond(0.2)))
            else:
                angles = rng.uniform(-3, 3, 4)
                matrix = np.exp(1j * angles[3]) * U(*angles[:3])
                ops.append(("gate", "unitary", [complex(e) for e in matrix.reshape(-1)], [q], cond(0.2)))
        elif r < 0.26:
            ops.append(("gate", "ry", [float(rng.uniform(0.3, 2.8))], [int(rng.integers(n))], None))
        elif r < 0.36 and n > 1:
            a, b = (int(q) for q in rng.choice(n, 2, replace=False))
            ops.append(("gate", str(rng.choice(["cx", "cz", "swap"])), [], [a, b], cond(0.15)))
        elif r < 0.36:
            ops.append(("gate", "h", [], [0], None))
        elif r < 0.64:
            ops.append(("measure", int(rng.integers(n)), int(rng.integers(n)), cond(0.35)))
        elif r < 0.76:
            ops.append(("delay", int(rng.integers(n)), cond(0.2)))
        elif r < 0.80:
            ops.append(("reset", int(rng.integers(n)), cond(0.2)))
        elif r < 0.83:
            ops.append(("barrier", [int(q) for q in rng.choice(n, int(rng.integers(1, n + 1)), replace=False)]))
        elif depth < 2:
            size = int(rng.integers(1, n + 1))
            qubits = [int(q) for q in rng.choice(n, size, replace=False)]
            bits = [int(c) for c in rng.choice(n, size, replace=False)]
            inner = random_ops(rng, size, int(rng.integers(1, 5)), depth + 1)
            inner_cond = ("bit", int(rng.integers(size)), int(rng.integers(2))) if rng.random() < 0.3 else None
            phase = float(rng.uniform(-3, 3)) if rng.random() < 0.3 else 0.0
            ops.append(("attach", inner, qubits, bits, inner_cond, phase))
    return ops


@functools.lru_cache(maxsize=None)
def random_case(seed):
    rng = np.random.default_rng(9400 + seed)
    n = 2 + seed % 3
    ops = [("gate", "h", [], [q], None) for q in range(n)]
    ops += [("gate", "cx", [], [int(q) for q in rng.choice(n, 2, replace=False)], None)
            for _ in range(int(rng.integers(1, 3)))]
    ops += random_ops(rng, n, 10)
    layout = [int(q) for q in rng.permutation(n)] if seed % 2 else None
    return n, ops, layout


@pytest.mark.parametrize("seed", range(16))
def test_random_circuits_mean_one_thing_on_every_road(tmp_path, seed):
    n, ops, layout = random_case(seed)
    assert check_roads(n, ops, tmp_path, layout, guides_of(n)) >= 4


def test_the_random_circuits_hold_what_they_are_for():
    # Over the seeds, in the shots of some guide: delays and failing
    # conditions inside batches, conditions on bits read already, reads,
    # attached circuits that measure, with phases and conditions, texts that
    # need a run midway and texts that load whole.
    flags = set()
    for seed in range(16):
        n, ops, layout = random_case(seed)
        try:
            hfl.QuantumCircuit.from_qasm_str(circuit_of(n, ops).qasm3())
            flags.add("loads whole")
        except RuntimeError:
            flags.add("reads midway")
        for guide in guides_of(n):
            model = TextModel(n, guide, layout)
            try:
                model.shot(ops)
            except Ambiguous:
                continue
            flags |= model.seen
        stack = list(ops)
        while stack:
            op = stack.pop()
            if op[0] == "gate" and op[1] in ("rv", "unitary"):
                flags.add(op[1])
            if op[0] == "attach":
                stack += op[1]
                flags |= {"attached " + inner[0] for inner in op[1]}
                if op[4] is not None:
                    flags.add("attached with a condition")
                if op[5] != 0.0:
                    flags.add("attached with a phase")
    assert {"loads whole", "reads midway", "a read", "a condition on a bit read already",
            "a failing condition in a batch", "a delay in a batch", "attached measure", "attached delay",
            "attached with a condition", "attached with a phase", "rv", "unitary"} <= flags

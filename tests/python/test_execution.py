"""Running circuits: counts, memory and state read-outs against a dense
numpy simulation written here, in both precisions."""
import math

import numpy as np
import pytest

import HalcyonForgeLib as hfl
from host_threads import shot_threads
from threads_meanwhile import CTRL_C_LATENCY, ctrl_c_during, job_that_fails_as_it_starts, settled_thread_count

# ---------------------------------------------------------------------------
# Dense reference simulation. Qubit q is bit q of a basis index; a 4x4 matrix
# is indexed by b_first + 2*b_second (the first qubit is the control).

H = np.array([[1, 1], [1, -1]]) / math.sqrt(2)
X = np.array([[0, 1], [1, 0]], dtype=complex)
Y = np.array([[0, -1j], [1j, 0]])
Z = np.diag([1, -1]).astype(complex)
S = np.diag([1, 1j])
T = np.diag([1, np.exp(1j * math.pi / 4)])
SX = 0.5 * np.array([[1 + 1j, 1 - 1j], [1 - 1j, 1 + 1j]])
I2 = np.eye(2, dtype=complex)


def RX(t):
    c, s = math.cos(t / 2), math.sin(t / 2)
    return np.array([[c, -1j * s], [-1j * s, c]])


def RY(t):
    c, s = math.cos(t / 2), math.sin(t / 2)
    return np.array([[c, -s], [s, c]], dtype=complex)


def RZ(t):
    return np.diag([np.exp(-0.5j * t), np.exp(0.5j * t)])


def P(t):
    return np.diag([1, np.exp(1j * t)])


def U(t, p, l):
    c, s = math.cos(t / 2), math.sin(t / 2)
    return np.array([[c, -np.exp(1j * l) * s], [np.exp(1j * p) * s, np.exp(1j * (p + l)) * c]])


def controlled(u):
    """Control on the first qubit (low bit of the 4x4 index)."""
    m = np.eye(4, dtype=complex)
    m[1, 1] = u[0, 0]
    m[3, 3] = u[1, 1]
    m[1, 3] = u[0, 1]
    m[3, 1] = u[1, 0]
    return m


def two(a, b):
    """a acts on the first qubit, b on the second: index b_first + 2*b_second."""
    return np.kron(b, a)


def RXX(t):
    return math.cos(t / 2) * np.eye(4) - 1j * math.sin(t / 2) * two(X, X)


def RYY(t):
    return math.cos(t / 2) * np.eye(4) - 1j * math.sin(t / 2) * two(Y, Y)


def RZZ(t):
    return math.cos(t / 2) * np.eye(4) - 1j * math.sin(t / 2) * two(Z, Z)


SWAP = np.array([[1, 0, 0, 0], [0, 0, 1, 0], [0, 1, 0, 0], [0, 0, 0, 1]], dtype=complex)


class Dense:
    def __init__(self, n):
        self.n = n
        self.psi = np.zeros(2**n, dtype=complex)
        self.psi[0] = 1

    def one(self, u, q):
        n = self.n
        psi = self.psi.reshape([2] * n)
        ax = n - 1 - q
        psi = np.moveaxis(np.tensordot(u, psi, axes=([1], [ax])), 0, ax)
        self.psi = psi.reshape(-1)

    def two(self, m, a, b):
        n = self.n
        m4 = m.reshape(2, 2, 2, 2)  # [out_b, out_a, in_b, in_a]
        psi = self.psi.reshape([2] * n)
        axa, axb = n - 1 - a, n - 1 - b
        psi = np.tensordot(m4, psi, axes=([2, 3], [axb, axa]))
        psi = np.moveaxis(psi, [0, 1], [axb, axa])
        self.psi = psi.reshape(-1)

    def probabilities(self, qubits=None):
        p = np.abs(self.psi) ** 2
        if qubits is None:
            return p
        out = np.zeros(2 ** len(qubits))
        for index, value in enumerate(p):
            j = sum(((index >> q) & 1) << i for i, q in enumerate(qubits))
            out[j] += value
        return out

    def pauli(self, letters, qubits):
        """Last letter on the first listed qubit."""
        state = Dense(self.n)
        state.psi = self.psi.copy()
        mats = {"I": I2, "X": X, "Y": Y, "Z": Z}
        for i, q in enumerate(qubits):
            state.one(mats[letters[len(letters) - 1 - i]], q)
        return np.vdot(self.psi, state.psi)


# Gate table: name -> (arity, number of angles, reference matrix builder)
GATES = {
    "h": (1, 0, lambda: H),
    "x": (1, 0, lambda: X),
    "y": (1, 0, lambda: Y),
    "z": (1, 0, lambda: Z),
    "s": (1, 0, lambda: S),
    "sdg": (1, 0, lambda: S.conj().T),
    "t": (1, 0, lambda: T),
    "tdg": (1, 0, lambda: T.conj().T),
    "sx": (1, 0, lambda: SX),
    "rx": (1, 1, RX),
    "ry": (1, 1, RY),
    "rz": (1, 1, RZ),
    "p": (1, 1, P),
    "u": (1, 3, U),
    "cx": (2, 0, lambda: controlled(X)),
    "cy": (2, 0, lambda: controlled(Y)),
    "cz": (2, 0, lambda: controlled(Z)),
    "ch": (2, 0, lambda: controlled(H)),
    "swap": (2, 0, lambda: SWAP),
    "cp": (2, 1, lambda t: controlled(P(t))),
    "crx": (2, 1, lambda t: controlled(RX(t))),
    "cry": (2, 1, lambda t: controlled(RY(t))),
    "crz": (2, 1, lambda t: controlled(RZ(t))),
    "rxx": (2, 1, RXX),
    "ryy": (2, 1, RYY),
    "rzz": (2, 1, RZZ),
}


def random_circuit(rng, n, depth, gates=tuple(GATES)):
    ops = []
    for _ in range(depth):
        name = gates[rng.integers(len(gates))]
        arity, nangles, _ = GATES[name]
        qubits = [int(q) for q in rng.choice(n, size=arity, replace=False)]
        angles = [float(a) for a in rng.uniform(-math.pi, math.pi, size=nangles)]
        ops.append((name, angles, qubits))
    return ops


def build(ops, n, nclbits=None):
    qc = hfl.QuantumCircuit(n, n if nclbits is None else nclbits)
    ref = Dense(n)
    for name, angles, qubits in ops:
        getattr(qc, name)(*angles, *qubits)
        arity, _, mat = GATES[name]
        m = mat(*angles)
        if arity == 1:
            ref.one(m, qubits[0])
        else:
            ref.two(m, qubits[0], qubits[1])
    return qc, ref


PRECISIONS = [("double", 1e-7), ("single", 1e-4)]


def close(a, b, tol):
    return np.allclose(np.asarray(a), np.asarray(b), rtol=0, atol=tol)


def assert_counts_match(counts, probabilities, shots, nbits):
    """Every outcome within 6 standard deviations (plus a small slack), and
    no outcome of zero probability."""
    assert sum(counts.values()) == shots
    for key in counts:
        assert len(key) == nbits and set(key) <= {"0", "1"}
        assert probabilities[int(key, 2)] > 1e-9, key
    for index, p in enumerate(probabilities):
        key = format(index, "0{}b".format(nbits))
        c = counts.get(key, 0)
        bound = 6 * math.sqrt(shots * p * (1 - p)) + 6
        assert abs(c - shots * p) <= bound, (key, c, shots * p)


def use_precision(precision):
    """Selects the process-wide precision the way a run does."""
    hfl.BackendV2().run(hfl.QuantumCircuit(1, 1), precision=precision)


# ---------------------------------------------------------------------------


@pytest.mark.parametrize("mode", ["sync", "async"])
def test_bell_counts(backend, mode):
    qc = hfl.QuantumCircuit(2, 2)
    qc.h(0)
    qc.cx(0, 1)
    qc.measure_all()
    job = backend.run(qc, shots=1000, mode=mode)
    job.wait_for_final_state(timeout=120, wait=0.05)
    assert job.status() == hfl.JobStatus.DONE
    counts = job.result().get_counts()
    assert set(counts) <= {"00", "11"}
    assert sum(counts.values()) == 1000
    assert_counts_match(counts, [0.5, 0, 0, 0.5], 1000, 2)


@pytest.mark.parametrize("n", [3, 20, 100])
@pytest.mark.parametrize("precision", ["single", "double"])
def test_ghz_only_all_zeros_or_all_ones(backend, n, precision):
    qc = hfl.QuantumCircuit(n, n)
    qc.h(0)
    for q in range(n - 1):
        qc.cx(q, q + 1)
    qc.measure_all()
    shots = 400
    counts = backend.run(qc, shots=shots, precision=precision).result().get_counts()
    assert set(counts) <= {"0" * n, "1" * n}
    assert_counts_match({("1" if k == "1" * n else "0"): v for k, v in counts.items()}, [0.5, 0.5], shots, 1)


@pytest.mark.parametrize("n", [3, 5])
def test_w_state(backend, n):
    # W state: start from |0...01>, then pass amplitude along the chain.
    qc = hfl.QuantumCircuit(n, n)
    ref = Dense(n)
    qc.x(0)
    ref.one(X, 0)
    for k in range(1, n):
        t = 2 * math.acos(math.sqrt(1 / (n - k + 1)))
        qc.cry(t, k - 1, k)
        ref.two(controlled(RY(t)), k - 1, k)
        qc.cx(k, k - 1)
        ref.two(controlled(X), k, k - 1)
    w = np.zeros(2**n)
    for q in range(n):
        w[1 << q] = 1 / math.sqrt(n)
    assert close(np.abs(ref.psi), w, 1e-12)
    result = backend.run(qc, shots=1, precision="double").result()
    assert close(np.array(result.get_statevector()), ref.psi, 1e-4)
    qc.measure_all()
    counts = backend.run(qc, shots=3000).result().get_counts()
    assert_counts_match(counts, np.abs(w) ** 2, 3000, n)


@pytest.mark.parametrize("precision,tol", PRECISIONS)
@pytest.mark.parametrize("seed", range(6))
def test_random_circuit_state_readouts(backend, precision, tol, seed):
    use_precision(precision)
    rng = np.random.default_rng(1000 + seed)
    n = int(rng.integers(2, 7))
    qc, ref = build(random_circuit(rng, n, 30), n)
    result = backend.run(qc, shots=1, precision=precision, performance="LIBERAL").result()
    assert result.success
    assert close(np.array(result.get_statevector()), ref.psi, tol)
    assert close(result.get_probabilities(), ref.probabilities(), tol)
    assert close(result.get_probabilities(qubits_list=[]), ref.probabilities(), tol)
    subset = [int(q) for q in rng.permutation(n)[:2]]
    assert close(result.get_probabilities(0, 0, subset), ref.probabilities(subset), tol)
    rho = np.outer(ref.psi, ref.psi.conj())
    assert close(np.array(result.get_densitymatrix()), rho, tol)
    for letters in ["Z", "X", "Y"]:
        q = [int(rng.integers(n))]
        assert abs(result.get_pauliexpectationvalue(letters, q, 0, 0) - ref.pauli(letters, q)) < tol
    pair = [int(q) for q in rng.permutation(n)[:2]]
    for letters in ["XZ", "yy", "ZI"]:
        value = result.get_pauliexpectationvalue(letters, pair, 0, 0)
        assert abs(value - ref.pauli(letters.upper(), pair)) < tol
    assert abs(result.get_fidelity() - abs(ref.psi[0]) ** 2) < tol
    data = result.data(0)
    assert close([complex(a, b) for a, b in data["statevector"]], ref.psi, tol)
    assert close(data["probabilities"], ref.probabilities(), tol)
    assert close(np.array(data["densitymatrix"]), rho, tol)


@pytest.mark.parametrize("precision", ["single", "double"])
@pytest.mark.parametrize("seed", range(4))
def test_random_circuit_counts(backend, precision, seed):
    use_precision(precision)
    rng = np.random.default_rng(2000 + seed)
    n = 4
    qc, ref = build(random_circuit(rng, n, 25), n)
    qc.measure_all()
    shots = 4000
    result = backend.run(qc, shots=shots, precision=precision).result()
    assert_counts_match(result.get_counts(), ref.probabilities(), shots, n)
    memory = result.get_memory()
    assert len(memory) == shots
    recount = {}
    for bits in memory:
        recount[bits] = recount.get(bits, 0) + 1
    assert recount == result.get_counts()
    assert list(result.get_counts()) == sorted(result.get_counts())


def test_circuit_recorded_in_one_precision_runs_in_the_other(backend):
    rng = np.random.default_rng(7)
    n = 3
    # Record in single precision, run in double: the double matrices must be used.
    backend.run(hfl.QuantumCircuit(1, 1), precision="single")
    qc, ref = build(random_circuit(rng, n, 20), n)
    result = backend.run(qc, precision="double", performance="LIBERAL").result()
    assert close(np.array(result.get_statevector()), ref.psi, 1e-6)
    backend.run(hfl.QuantumCircuit(1, 1), precision="double")
    qc, ref = build(random_circuit(rng, n, 20), n)
    result = backend.run(qc, precision="single", performance="LIBERAL").result()
    assert close(np.array(result.get_statevector()), ref.psi, 1e-4)


def test_first_double_run_of_gates_appended_under_single_precision_is_exact(backend):
    # The records hold a double matrix computed from the angles themselves, not
    # a widened single-precision one: the double run is exact to rounding.
    backend.run(hfl.QuantumCircuit(1, 1), precision="single")
    qc = hfl.QuantumCircuit(1, 1)
    qc.h(0)
    qc.rx(0.3, 0)
    qc.u(0.1, 0.2, 0.3, 0)
    qc.p(0.7, 0)
    qc.ry(1.1, 0)
    psi = RY(1.1) @ P(0.7) @ U(0.1, 0.2, 0.3) @ RX(0.3) @ H @ np.array([1, 0], dtype=complex)
    result = backend.run(qc, precision="double").result()
    assert close(np.array(result.get_statevector()), psi, 1e-15)


def test_default_run_of_a_small_entangled_circuit_is_exact(backend):
    # 8 qubits with a bond of full rank 16 across the middle.
    use_precision("double")
    rng = np.random.default_rng(11)
    n = 8
    qc, ref = build(random_circuit(rng, n, 120, gates=("h", "rx", "ry", "cx", "cz", "rzz", "swap")), n)
    result = backend.run(qc, precision="double").result()
    assert close(np.array(result.get_statevector()), ref.psi, 1e-7)


def test_parallel_shots_on_a_measurement_tail(backend):
    # More than 100 shots on a circuit ending in measurements only: one shot
    # thread runs the shots after the first; all are stored in order of shots.
    rng = np.random.default_rng(5)
    n = 5
    qc, ref = build(random_circuit(rng, n, 30), n)
    for q in range(n):
        qc.measure(q, q)
    shots = 5000
    for mode in ["sync", "async"]:
        job = backend.run(qc, shots=shots, mode=mode, max_threads=4)
        job.wait_for_final_state(timeout=120, wait=0.05)
        counts = job.result().get_counts()
        assert_counts_match(counts, ref.probabilities(), shots, n)


def test_mid_circuit_measurement_and_conditions(backend):
    # Measure a superposition, then flip qubit 1 only when bit 0 reads 1:
    # the two bits must always agree, shot by shot.
    qc = hfl.QuantumCircuit(2, 2)
    qc.h(0)
    qc.measure(0, 0)
    qc.x(1).c_if(0, 1)
    qc.measure(1, 1)
    memory = backend.run(qc, shots=300).result().get_memory()
    assert set(memory) <= {"00", "11"}
    assert 50 < memory.count("11") < 250

    # A skipped conditioned gate ahead of the first measurement does not move
    # where later shots resume: every shot samples afresh.
    qc = hfl.QuantumCircuit(2, 2)
    qc.x(1).c_if(0, 1)
    qc.h(0)
    qc.measure(0, 0)
    qc.measure(1, 1)
    counts = backend.run(qc, shots=400).result().get_counts()
    assert set(counts) == {"00", "01"}
    assert_counts_match(counts, [0.5, 0.5, 0, 0], 400, 2)


def test_register_condition(backend):
    qr = hfl.QuantumRegister(3, "q")
    cr = hfl.ClassicalRegister(2, "c")
    out = hfl.ClassicalRegister(1, "o")
    qc = hfl.QuantumCircuit(qr, cr, out)
    qc.x(0)
    qc.measure(0, 0)
    qc.measure(1, 1)
    qc.x(2).c_if(cr, 1)
    qc.measure(2, 2)
    assert backend.run(qc, shots=5).result().get_counts() == {"101": 5}


def test_reset_and_barrier(backend):
    qc = hfl.QuantumCircuit(2, 2)
    qc.x(0)
    qc.x(1)
    qc.barrier()
    qc.reset(0)
    qc.measure_all()
    assert backend.run(qc, shots=20).result().get_counts() == {"10": 20}


@pytest.mark.parametrize("layout,expected", [([1, 0, 2], "010"), ([2, 0, 1], "010"), ([1, 2, 0], "100"),
                                             ([0, 2, 1], "001")])
def test_final_layout_relabels_the_qubits(backend, layout, expected):
    # X on qubit 0; with the layout, qubit k holds old qubit layout[k].
    qc = hfl.QuantumCircuit(3, 3)
    qc.x(0)
    qc.measure_all()
    for shots in (1, 7, 150):
        counts = backend.run(qc, shots=shots, final_layout=layout).result().get_counts()
        assert counts == {expected: shots}
    # Without the keyword the circuit keeps its layout for the next run.
    assert backend.run(qc, shots=3).result().get_counts() == {expected: 3}


def test_final_layout_state_readout(backend):
    use_precision("double")
    rng = np.random.default_rng(3)
    n = 3
    qc, ref = build(random_circuit(rng, n, 15), n)
    layout = [2, 0, 1]
    result = backend.run(qc, final_layout=layout, precision="double").result()
    # new qubit k = old qubit layout[k]
    expected = np.zeros_like(ref.psi)
    for index in range(2**n):
        new = sum(((index >> layout[k]) & 1) << k for k in range(n))
        expected[new] = ref.psi[index]
    assert close(np.array(result.get_statevector()), expected, 1e-7)


@pytest.mark.parametrize("layout", [[1, 0, 2], [1, 2, 0], [2, 0, 1]])
def test_final_layout_of_a_circuit_that_measures_first(backend, layout):
    # Nothing precedes the first measurement, so the qubits are renamed on
    # |000>, where it shows nowhere: the outcome and the final state are the
    # circuit's own, whatever else (nothing, an identity, a barrier, a reset)
    # stands ahead of the measurement.
    ref = Dense(3)
    ref.one(X, 0)
    ref.one(H, 2)
    ref.two(controlled(X), 2, 1)
    for lead in (None, "id", "barrier", "reset"):
        qc = hfl.QuantumCircuit(3, 3)
        if lead == "id":
            qc.id(1)
        elif lead == "barrier":
            qc.barrier()
        elif lead == "reset":
            qc.reset(1)
        qc.measure(0, 0)
        qc.x(0)
        qc.h(2)
        qc.cx(2, 1)
        qc.measure(0, 1)
        for shots in (1, 5):
            result = backend.run(qc, shots=shots, final_layout=layout, precision="double").result()
            assert result.get_counts() == {"010": shots}, lead
            assert close(result.get_statevector(), ref.psi, 1e-7), (lead, shots)


@pytest.mark.parametrize("layout", [[0, 0, 1], [0, 1], [0, 1, 2, 3], [0, 1, 5], [-1, 0, 1]])
def test_invalid_final_layout_is_refused(backend, layout):
    qc = hfl.QuantumCircuit(3, 3)
    with pytest.raises(RuntimeError, match=r'Invalid input for "final_layout"\. Try with an integer vector\.'):
        backend.run(qc, final_layout=layout)


def test_guided_shots(backend):
    qc = hfl.QuantumCircuit(2, 2)
    qc.h(0)
    qc.h(1)
    qc.measure_all()
    guide = ["01", "10", "11", "00", "10"]
    memory = backend.run(qc, shots=5, guide=guide).result().get_memory()
    assert memory == guide
    # More shots than guide strings: the first ones are forced, the rest sampled.
    memory = backend.run(qc, shots=8, guide=["11", "11"]).result().get_memory()
    assert memory[:2] == ["11", "11"]
    # A run without guide samples freely again.
    counts = backend.run(qc, shots=400).result().get_counts()
    assert len(counts) == 4


@pytest.mark.parametrize("max_threads", [None, 1])
def test_guided_shots_of_a_circuit_that_goes_on_after_a_measurement(backend, max_threads):
    # Gates after the first measurement: shots beyond a hundred may run on shot
    # threads, which must force the shots the guide has strings for as well.
    qc = hfl.QuantumCircuit(2, 2)
    qc.h(0)
    qc.h(1)
    qc.measure(0, 0)
    qc.h(0)
    qc.measure(0, 0)
    qc.measure(1, 1)
    options = {} if max_threads is None else {"max_threads": max_threads}
    memory = backend.run(qc, shots=300, guide=["11"] * 150, **options).result().get_memory()
    assert memory[:150] == ["11"] * 150
    # The rest are drawn: all four outcomes, each with probability 1/4.
    assert set(memory[150:]) == {"00", "01", "10", "11"}


def test_amplitude_file(backend, tmp_path):
    qc = hfl.QuantumCircuit(2, 2)
    qc.h(0)
    qc.cx(0, 1)
    qc.measure_all()
    path = tmp_path / "deeper" / "dir" / "amplitudes.txt"
    result = backend.run(qc, shots=6, file=str(path), generate_amplitude=True, precision="double").result()
    lines = path.read_text().splitlines()
    assert len(lines) == 6
    assert [line.split()[0] for line in lines] == result.get_memory()
    for line in lines:
        bits, re, im = line.split(" ")
        assert abs(float(re) - 1 / math.sqrt(2)) < 1e-7 and float(im) == 0.0
        assert re == "7.07106781e-01" and im == "0.00000000e+00"
    # A second run appends; without amplitudes each line is the bits alone.
    backend.run(qc, shots=3, file=str(path))
    lines = path.read_text().splitlines()
    assert len(lines) == 9
    assert all(len(line) == 2 for line in lines[6:])
    # Asynchronously too.
    job = backend.run(qc, shots=4, file=str(path), mode="async")
    job.wait_for_final_state(timeout=60, wait=0.05)
    assert len(path.read_text().splitlines()) == 13


def amplitude_file_circuits():
    """Circuits whose bit strings do not name every qubit (quantum and ancilla)."""
    fewer = hfl.QuantumCircuit(3, 2)
    fewer.h(0)
    fewer.measure(0, 0)
    fewer.measure(2, 1)
    more = hfl.QuantumCircuit(2, 3)
    more.h(0)
    more.measure(0, 0)
    more.measure(1, 2)
    none = hfl.QuantumCircuit(17, 0)
    none.x(0)
    none.h(16)
    ancilla = hfl.QuantumCircuit(hfl.QuantumRegister(2, "q"), hfl.AncillaRegister(1, "a"),
                                 hfl.ClassicalRegister(2, "c"))
    ancilla.h(0)
    ancilla.measure([0, 1], [0, 1])
    return {"fewer bits": fewer, "more bits": more, "no bits": none, "ancilla unmeasured": ancilla}


@pytest.mark.parametrize("name", ["fewer bits", "more bits", "no bits", "ancilla unmeasured"])
def test_amplitude_file_needs_a_bit_per_qubit(backend, tmp_path, capfd, name):
    qc = amplitude_file_circuits()[name]
    path = tmp_path / "amplitudes.txt"
    for mode in ("sync", "async"):
        with pytest.raises(RuntimeError) as info:
            backend.run(qc, shots=3, file=str(path), generate_amplitude=True, mode=mode)
        assert str(info.value) == "Invalid measurement string"
        assert not path.exists()
    # Bits alone need no amplitude; without a file none is worked out.
    backend.run(qc, shots=3, file=str(path))
    assert len(path.read_text().splitlines()) == 3
    backend.run(qc, shots=3, generate_amplitude=True).result()
    assert capfd.readouterr().err == ""


def test_amplitude_file_counts_ancillas_among_the_qubits(backend, tmp_path):
    qc = hfl.QuantumCircuit(hfl.QuantumRegister(2, "q"), hfl.AncillaRegister(1, "a"), hfl.ClassicalRegister(3, "c"))
    qc.h(0)
    qc.ry(0.7, 1)
    qc.cx(0, 2)
    qc.measure([0, 1, 2], [0, 1, 2])
    ref = Dense(3)
    ref.one(H, 0)
    ref.one(RY(0.7), 1)
    ref.two(controlled(X), 0, 2)
    path = tmp_path / "amplitudes.txt"
    backend.run(qc, shots=50, file=str(path), generate_amplitude=True, precision="double")
    for line in path.read_text().splitlines():
        bits, re, im = line.split(" ")
        assert abs(complex(float(re), float(im)) - ref.psi[int(bits, 2)]) < 1e-7, line


def test_output_file_that_cannot_be_opened(backend, tmp_path):
    blocker = tmp_path / "blocker"
    blocker.write_text("x")
    qc = hfl.QuantumCircuit(1, 1)
    qc.measure_all()
    bad = str(blocker / "out.txt")
    for mode in ("sync", "async"):
        with pytest.raises(RuntimeError, match="Error opening file: " + bad):
            backend.run(qc, shots=2, file=bad, mode=mode)
    # A file that can no longer be opened when a queued job starts fails the
    # job, and its completion-guarded read-outs report that.
    good = tmp_path / "out.txt"
    job = job_that_fails_as_it_starts(backend, qc, str(good))
    job.wait_for_final_state(timeout=60, wait=0.05)
    assert job.status() == hfl.JobStatus.ERROR
    with pytest.raises(RuntimeError, match="Job failed: Error opening file: " + str(good)):
        job.result().data(0)


def test_memory_counts_and_amplitudes_formats(backend):
    qc = hfl.QuantumCircuit(3, 2)
    qc.x(2)
    qc.measure(2, 1)
    result = backend.run(qc, shots=4).result()
    assert result.get_memory() == ["10"] * 4
    assert result.get_counts() == {"10": 4}
    assert result.to_dict()["results"] == ["10"] * 4
    assert result.to_dict()["success"] == "Success"
    assert list(result.to_dict()) == ["backend_name", "backend_version", "date", "header", "qobj_id", "job_id",
                                      "status", "success", "results"]
    assert result.get_classicalregister() == "10"
    assert result.get_peakmemorysize() > 0
    assert len(result) == 1
    assert result.status == "Functional"


def test_two_circuits_of_more_than_sixteen_qubits(backend):
    use_precision("double")
    qc = hfl.QuantumCircuit(17, 17)
    qc.h(0)
    qc.cx(0, 16)
    result = backend.run(qc).result()
    with pytest.raises(RuntimeError, match="State Vector is supported only for 16 qubits or less."):
        result.get_statevector()
    with pytest.raises(RuntimeError, match="Density Matrix is supported only for 14 qubits or less."):
        result.get_densitymatrix()
    data = result.data(0)
    assert "statevector" not in data and "densitymatrix" not in data
    assert np.isclose(sum(data["probabilities"]), 1.0)
    p = result.get_probabilities(qubits_list=[16, 0])
    assert close(p, [0.5, 0, 0, 0.5], 1e-6)
    assert abs(result.get_pauliexpectationvalue("ZZ", [0, 16], 0, 0) - 1) < 1e-6


def test_amplitudes_of_bit_strings_that_do_not_name_every_qubit(backend, capfd):
    # No classical bits: every stored bit string is empty.
    qc = hfl.QuantumCircuit(17, 0)
    qc.x(0)
    qc.h(16)
    short = hfl.QuantumCircuit(3, 2)
    short.x(2)
    short.measure(2, 1)
    for circuit in (qc, short):
        result = backend.run(circuit, shots=3).result()
        capfd.readouterr()
        with pytest.raises(RuntimeError) as info:
            result.get_amplitude(0, 0)
        assert str(info.value) == "Invalid measurement string"
        assert result.data(0)["amplitudes"] == []
        assert capfd.readouterr().err == ""

    # Bit strings that name every qubit keep their amplitudes (of the state
    # before the measurements).
    qc = hfl.QuantumCircuit(2, 2)
    qc.h(0)
    qc.measure_all()
    result = backend.run(qc, shots=200, precision="double").result()
    assert sorted(result.get_counts()) == ["00", "01"]
    assert close(result.get_amplitude(0, 0), [math.sqrt(0.5)] * 2, 1e-12)


# ---------------------------------------------------------------------------
# Shots after the first are drawn straight from the state before the first
# measurement when the circuit ends in measurements only.


def chi_square_bound(dof):
    """Upper bound of the chi-square statistic with dof degrees of freedom that
    is exceeded with probability below 1e-6 (Wilson-Hilferty)."""
    z = 4.753
    return dof * (1 - 2 / (9 * dof) + z * math.sqrt(2 / (9 * dof))) ** 3


def assert_chi_square(counts, expected, shots):
    """counts: bit string -> count; expected: bit string -> probability."""
    assert sum(counts.values()) == shots
    for key in counts:
        assert expected.get(key, 0) > 1e-12, key
    stat, dof, lumped_p, lumped_c = 0.0, -1, 0.0, 0
    for key, p in expected.items():
        c = counts.get(key, 0)
        if shots * p < 5:
            lumped_p += p
            lumped_c += c
            continue
        stat += (c - shots * p) ** 2 / (shots * p)
        dof += 1
    if shots * lumped_p >= 5:
        stat += (lumped_c - shots * lumped_p) ** 2 / (shots * lumped_p)
        dof += 1
    assert dof >= 1
    assert stat < chi_square_bound(dof), (stat, dof)


@pytest.mark.parametrize("precision", ["single", "double"])
@pytest.mark.parametrize("seed", range(2))
def test_sampled_shots_follow_the_dense_distribution(backend, precision, seed):
    use_precision(precision)
    rng = np.random.default_rng(5150 + seed)
    n = 6
    ops = random_circuit(rng, n, 40)
    shots = 20000

    # Every qubit measured.
    qc, ref = build(ops, n)
    qc.measure_all()
    probs = ref.probabilities()
    expected = {format(i, "0{}b".format(n)): float(p) for i, p in enumerate(probs) if p > 1e-12}
    counts = backend.run(qc, shots=shots, precision=precision).result().get_counts()
    assert_chi_square(counts, expected, shots)

    # Some qubits, one of them twice, into permuted classical bits; qubit 0
    # is skipped although qubits right of it are measured, and classical bit 3
    # is never written.
    qc, ref = build(ops, n, nclbits=4)
    qc.measure([4, 1, 4], [0, 2, 1])
    expected = {}
    for i, p in enumerate(ref.probabilities()):
        b4, b1 = (i >> 4) & 1, (i >> 1) & 1
        key = "0{}{}{}".format(b1, b4, b4)
        expected[key] = expected.get(key, 0.0) + float(p)
    expected = {k: p for k, p in expected.items() if p > 1e-12}
    counts = backend.run(qc, shots=shots, precision=precision).result().get_counts()
    assert_chi_square(counts, expected, shots)


@pytest.mark.parametrize("precision", ["single", "double"])
@pytest.mark.parametrize("shots", [150, 20000])
def test_sampled_shots_in_batches_at_a_full_bond(backend, precision, shots):
    # Eight qubits with a full bond of 16 in the middle, where the batch's
    # products take the BLAS path. 150 shots leave each of two shot threads
    # less than one batch; 20000 give every thread several and a partial
    # last one. Qubits 0, 4 and 7 are not measured.
    use_precision(precision)
    rng = np.random.default_rng(8080)
    n = 8
    qc, ref = build(random_circuit(rng, n, 120, gates=("h", "rx", "ry", "cx", "cz", "rzz")), n, nclbits=5)
    measured = [5, 1, 3, 6, 2]
    qc.measure(measured, [0, 1, 2, 3, 4])
    probs = ref.probabilities(measured)
    expected = {format(j, "05b"): float(p) for j, p in enumerate(probs) if p > 1e-12}
    counts = backend.run(qc, shots=shots, precision=precision).result().get_counts()
    assert_chi_square(counts, expected, shots)


# ---------------------------------------------------------------------------
# Circuits that go on after their first measurement. Many shots of them run
# on shot threads, each with an engine that starts from the state before the
# first measurement; the reference is a dense simulation that follows every
# branch of every measurement.


def branch_distribution(n, nclbits, ops):
    """Exact distribution of the classical bits (highest bit first) of ops:
    ("gate", name, angles, qubits, condition) with condition None or (bit,
    value), ("measure", qubit, bit) and ("reset", qubit)."""
    branches = [(1.0, Dense(n).psi, (0,) * nclbits)]

    def project(psi, q):
        """The two outcomes of measuring q: (probability, normalised state)."""
        index = np.arange(psi.size)
        out = []
        for value in (0, 1):
            part = np.where(((index >> q) & 1) == value, psi, 0)
            p = float(np.vdot(part, part).real)
            out.append((p, part / math.sqrt(p) if p > 1e-14 else None))
        return out

    for op in ops:
        grown = []
        for weight, psi, bits in branches:
            if op[0] == "gate":
                _, name, angles, qubits, condition = op
                if condition is None or bits[condition[0]] == condition[1]:
                    state = Dense(n)
                    state.psi = psi
                    arity, _, mat = GATES[name]
                    if arity == 1:
                        state.one(mat(*angles), qubits[0])
                    else:
                        state.two(mat(*angles), qubits[0], qubits[1])
                    psi = state.psi
                grown.append((weight, psi, bits))
                continue
            q = op[1]
            for value, (p, after) in enumerate(project(psi, q)):
                if after is None:
                    continue
                if op[0] == "measure":
                    new_bits = bits[:op[2]] + (value,) + bits[op[2] + 1:]
                else:
                    new_bits = bits
                    if value == 1:
                        state = Dense(n)
                        state.psi = after
                        state.one(X, q)
                        after = state.psi
                grown.append((weight * p, after, new_bits))
        branches = grown
    distribution = np.zeros(2**nclbits)
    for weight, _, bits in branches:
        distribution[sum(b << i for i, b in enumerate(bits))] += weight
    return distribution


def random_midcircuit_ops(rng, n, nclbits, depth):
    """Gates with measurements, resets and gates conditioned on measured bits
    among them, ending in a measurement of every qubit."""
    names = ("h", "rx", "ry", "p", "cx", "cz", "cp", "swap", "crx")
    ops = []
    measured = []
    for _ in range(depth):
        kind = rng.random()
        if kind < 0.12:
            q, c = int(rng.integers(n)), int(rng.integers(nclbits - n))
            ops.append(("measure", q, c))
            measured.append(c)
        elif kind < 0.18:
            ops.append(("reset", int(rng.integers(n))))
        else:
            name = names[rng.integers(len(names))]
            arity, nangles, _ = GATES[name]
            qubits = [int(q) for q in rng.choice(n, size=arity, replace=False)]
            angles = [float(a) for a in rng.uniform(-math.pi, math.pi, size=nangles)]
            condition = None
            if measured and rng.random() < 0.3:
                condition = (measured[int(rng.integers(len(measured)))], int(rng.integers(2)))
            ops.append(("gate", name, angles, qubits, condition))
    ops += [("measure", q, nclbits - n + q) for q in range(n)]
    return ops


def midcircuit_circuit(n, nclbits, ops):
    qc = hfl.QuantumCircuit(n, nclbits)
    for op in ops:
        if op[0] == "measure":
            qc.measure(op[1], op[2])
        elif op[0] == "reset":
            qc.reset(op[1])
        else:
            _, name, angles, qubits, condition = op
            gate = getattr(qc, name)(*angles, *qubits)
            if condition is not None:
                gate.c_if(*condition)
    return qc


@pytest.mark.parametrize("precision", ["single", "double"])
@pytest.mark.parametrize("seed", range(3))
def test_mid_circuit_shots_follow_the_branching_distribution(backend, precision, seed):
    # On shot threads (the default) and all on the caller's thread
    # (max_threads=1): every shot's outcome is drawn from the distribution
    # of the circuit's branches.
    rng = np.random.default_rng(3000 + seed)
    n, nclbits = 4, 7
    ops = random_midcircuit_ops(rng, n, nclbits, 40)
    assert any(op[0] == "measure" for op in ops[:-n]) and any(op[0] != "measure" for op in ops[-n - 8:-n])
    qc = midcircuit_circuit(n, nclbits, ops)
    reference = branch_distribution(n, nclbits, ops)
    shots = 3000
    for max_threads in (None, 1):
        options = {} if max_threads is None else {"max_threads": max_threads}
        result = backend.run(qc, shots=shots, precision=precision, **options).result()
        memory = result.get_memory()
        assert len(memory) == shots
        assert_counts_match(result.get_counts(), reference, shots, nclbits)


def tail_after_reset():
    qc = hfl.QuantumCircuit(3, 3)  # the first collapse is a reset; gates follow it
    qc.x(0)
    qc.cx(0, 1)
    qc.reset(0)
    qc.x(2)
    qc.measure(0, 0)
    qc.measure(1, 1)
    qc.measure(2, 2)
    return qc, "110"


def tail_with_gates_between_measurements():
    qc = hfl.QuantumCircuit(3, 3)
    qc.x(0)
    qc.measure(0, 0)
    qc.cx(0, 1)
    qc.swap(1, 2)
    qc.measure(1, 1)
    qc.measure(2, 2)
    return qc, "101"


@pytest.mark.parametrize("make", [tail_after_reset, tail_with_gates_between_measurements])
@pytest.mark.parametrize("max_threads", [None, 1])
def test_gates_and_resets_after_the_first_measurement_act_in_every_shot(backend, make, max_threads):
    # Unconditioned gates and resets after the first measurement change what
    # the later measurements read, in every shot, however many shots run.
    qc, outcome = make()
    options = {} if max_threads is None else {"max_threads": max_threads}
    for shots in (3, 150, 1000):
        assert backend.run(qc, shots=shots, **options).result().get_memory() == [outcome] * shots


def test_a_gate_between_measurements_of_one_qubit_redraws_it(backend):
    # h, measure, h, measure: the two bits are independent fair coins, so all
    # four outcomes come up; drawn from the state before the first
    # measurement alone, the second bit would always copy the first.
    qc = hfl.QuantumCircuit(1, 2)
    qc.h(0)
    qc.measure(0, 0)
    qc.h(0)
    qc.measure(0, 1)
    shots = 2000
    assert_counts_match(backend.run(qc, shots=shots).result().get_counts(), np.full(4, 0.25), shots, 2)


def test_feed_forward_acts_shot_by_shot(backend):
    # Conditions read the shot's own bits: deterministic relations hold in
    # every stored shot, on shot threads as on the caller's thread.
    cases = []
    qc = hfl.QuantumCircuit(3, 4)  # a fixed outcome
    qc.x(0)
    qc.measure(0, 0)
    qc.x(1).c_if(0, 1)
    qc.reset(0)
    qc.measure(0, 1)
    qc.cx(1, 2)
    qc.x(0).c_if(1, 0)
    qc.measure(2, 2)
    qc.measure(0, 3)
    cases.append((qc, {"1101"}))
    qc = hfl.QuantumCircuit(3, 4)  # b random; c0 = b, c1 = 0, c2 = not b, c3 = b
    qc.h(0)
    qc.measure(0, 0)
    qc.x(1).c_if(0, 1)
    qc.x(0).c_if(0, 1)
    qc.measure(0, 1)
    qc.cx(1, 2)
    qc.reset(1)
    qc.x(1).c_if(0, 0)
    qc.measure(1, 2)
    qc.measure(2, 3)
    cases.append((qc, {"0100", "1001"}))
    shots = 2000
    for qc, outcomes in cases:
        for max_threads in (None, 1):
            options = {} if max_threads is None else {"max_threads": max_threads}
            memory = backend.run(qc, shots=shots, **options).result().get_memory()
            assert len(memory) == shots and set(memory) <= outcomes
            if len(outcomes) == 2:  # Binomial(shots, 1/2), far beyond 6 sigma never happens
                assert abs(memory.count("1001") - shots / 2) < 6 * math.sqrt(shots / 4) + 1


@pytest.mark.parametrize("max_threads", [None, 1])
def test_guided_mid_circuit_shots_keep_shot_order(backend, max_threads):
    # A guide forces each shot's measurements, so each stored shot must be
    # its own guide's outcome, in shot order. The read-outs show the first
    # shot's state when the shots run on shot threads, the last shot's when
    # they all run on the caller's thread.
    qc = hfl.QuantumCircuit(3, 3)
    qc.h(0)
    qc.h(2)
    qc.measure(0, 0)
    qc.cx(0, 1).c_if(0, 1)
    qc.measure(1, 1)
    qc.measure(2, 2)
    rng = np.random.default_rng(17)
    shots = 450
    drawn = rng.integers(2, size=(shots, 2))
    drawn[0] = (0, 0)
    drawn[-1] = (1, 1)
    guide = ["%d%d%d" % (q2, q0, q0) for q0, q2 in drawn]
    options = {} if max_threads is None else {"max_threads": max_threads}
    result = backend.run(qc, shots=shots, guide=guide, precision="double", **options).result()
    assert result.get_memory() == guide
    final = np.zeros(8)
    final[0 if shot_threads(shots, **options) else 7] = 1
    assert close(np.abs(result.get_statevector()), final, 1e-7)


def test_ctrl_c_and_cancel_stop_mid_circuit_shot_threads(backend):
    import time

    qc = hfl.QuantumCircuit(4, 4)
    for _ in range(20):
        qc.h(0)
        qc.measure(0, 0)
        qc.cx(0, 1).c_if(0, 1)
        qc.reset(1)
    qc.measure_all()

    threads_before = settled_thread_count()
    for shots, max_threads in ((10_000_000, 4), (10_000_000, 1)):  # shot threads, then the caller's thread
        latency = ctrl_c_during(lambda: backend.run(qc, shots=shots, max_threads=max_threads))
        assert latency is not None and latency < CTRL_C_LATENCY
    job = backend.run(qc, shots=10_000_000, max_threads=4, mode="async")
    while not job.running():
        time.sleep(0.01)
    job.cancel()
    job.wait_for_final_state(timeout=30, wait=0.05)
    assert job.cancelled()
    assert settled_thread_count(at_most=threads_before) <= threads_before  # every shot thread was joined

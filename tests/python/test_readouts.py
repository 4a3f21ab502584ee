"""Read-outs read the state as the run left it: they find each qubit where the
gates (and a final layout) put it, move no qubit and cut nothing, and every
read-out of a result reads one state, whatever cuts, measurements, resets,
layouts and restores made it. The states of the first tests are exact in
the order the gates leave, and would be cut far below their bond limit in
the natural order. Checked against a dense numpy simulation written here."""
import warnings

import numpy as np
import pytest

import HalcyonForgeLib as hfl
from test_truncation import apply, controlled, rzz, H, X

TOLERANCE = {"double": 1e-10, "single": 1e-4}


def ry(theta):
    c, s = np.cos(theta / 2), np.sin(theta / 2)
    return np.array([[c, -s], [s, c]])


def rz(theta):
    return np.diag([np.exp(-0.5j * theta), np.exp(0.5j * theta)])


def relabelled(state, n, layout):
    """The state in which qubit k holds what qubit layout[k] held."""
    out = np.zeros_like(state)
    for i in range(2 ** n):
        out[sum(((i >> layout[k]) & 1) << k for k in range(n))] = state[i]
    return out


def pairs_apart(n, seed):
    """Qubits i and i + n/2 entangled by turns and gates between them, in both
    directions: every bond of the order the gates leave holds 2 values, the
    natural order needs 2^(n/2). Returns the circuit and its dense state."""
    rng = np.random.default_rng(seed)
    half = n // 2
    qc = hfl.QuantumCircuit(n, 0)
    state = np.zeros(2 ** n, dtype=complex)
    state[0] = 1
    for q in range(n):
        a, b = (float(v) for v in rng.uniform(0, 3, 2))
        qc.ry(a, q)
        qc.rz(b, q)
        state = apply(state, n, rz(b) @ ry(a), [q])
    for i in range(half):
        qc.cx(i, i + half)
        state = apply(state, n, controlled(X, 1), [i, i + half])
        theta = float(rng.uniform(0, 3))
        qc.ry(theta, i + half)
        state = apply(state, n, ry(theta), [i + half])
        qc.rzz(theta, i + half, i)
        state = apply(state, n, rzz(theta), [i + half, i])
    return qc, state


def marginal(state, n, qubits):
    """Probabilities of the listed qubits, bit i of the index the i-th listed."""
    p = (np.abs(state) ** 2).reshape([2] * n)  # axis a holds qubit n - 1 - a
    kept = sorted(n - 1 - q for q in qubits)
    summed = p.sum(axis=tuple(a for a in range(n) if a not in kept))
    # The last listed qubit is the index's highest bit: its axis comes first.
    return summed.transpose([kept.index(n - 1 - q) for q in reversed(qubits)]).reshape(-1)


def reduced(state, n, qubits):
    """Density matrix of the listed qubits, in the layout of the marginals."""
    rest = [q for q in range(n) if q not in qubits]
    psi = state.reshape([2] * n)  # axis a holds qubit n - 1 - a
    order = [n - 1 - q for q in reversed(qubits)] + [n - 1 - q for q in rest]
    m = psi.transpose(order).reshape(2 ** len(qubits), -1)
    return m @ m.conj().T


def pauli(state, n, qubits, letters):
    matrices = {"I": np.eye(2), "X": X, "Y": np.array([[0, -1j], [1j, 0]]), "Z": np.diag([1, -1])}
    out = state
    for i, q in enumerate(qubits):
        out = apply(out, n, matrices[letters[len(letters) - 1 - i]], [q])
    return np.vdot(state, out)


def run_silently(qc, **options):
    """Runs qc, failing on any warning: the runs here are exact."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        return hfl.BackendV2().run(qc, shots=1, **options).result()


def assert_reads(result, state, n, tolerance, rng):
    """Every read-out of result against the dense state, twice over."""
    lists = [[0, n // 2], [n // 2, 0], [1, n - 1, 3], list(range(n // 2)), [n - 1, 2, n // 2 + 2, 5],
             list(range(n))]
    letters = ["".join(rng.choice(list("IXYZ"), len(qubits))) for qubits in lists]
    for _ in range(2):
        assert np.allclose(result.get_statevector(), state, rtol=0, atol=tolerance)
        for qubits, word in zip(lists, letters):
            assert np.allclose(result.get_probabilities(qubits_list=qubits), marginal(state, n, qubits),
                               rtol=0, atol=tolerance), qubits
            value = result.get_pauliexpectationvalue(word, qubits, 0, 0)
            assert abs(value - pauli(state, n, qubits, word)) < 10 * tolerance, (qubits, word)
        rho = np.array(result.get_densitymatrix())
        assert np.allclose(rho, np.outer(state, state.conj()), rtol=0, atol=tolerance)
        data = result.data(0)
        pairs = np.array(data["statevector"])  # [real, imaginary] per amplitude
        assert np.allclose(pairs[:, 0] + 1j * pairs[:, 1], state, rtol=0, atol=tolerance)
        assert np.allclose(data["probabilities"], np.abs(state) ** 2, rtol=0, atol=tolerance)
        assert np.allclose(data["densitymatrix"], np.outer(state, state.conj()), rtol=0, atol=tolerance)


# ---- the reported examples --------------------------------------------------------


def test_bell_pairs_ten_apart_read_exactly_at_default_settings():
    # The default bond limit of 20 qubits is 28; their natural order needs 1024.
    qc = hfl.QuantumCircuit(20, 1)
    for i in range(10):
        qc.h(i)
        qc.cx(i, i + 10)
    result = run_silently(qc)
    for _ in range(2):
        assert np.allclose(result.get_probabilities(qubits_list=[0, 10]), [0.5, 0, 0, 0.5], atol=1e-6)
        assert abs(result.get_pauliexpectationvalue("XX", [0, 10], 0, 0) - 1) < 1e-6
        assert abs(result.get_pauliexpectationvalue("ZZ", [3, 13], 0, 0) - 1) < 1e-6
        assert abs(result.get_pauliexpectationvalue("ZI", [3, 13], 0, 0)) < 1e-6
        assert np.allclose(result.get_probabilities(qubits_list=[19, 0, 9, 10]),
                           marginal(bell_pairs_state(), 20, [19, 0, 9, 10]), atol=1e-6)


def bell_pairs_state():
    state = np.zeros(2 ** 20)
    for mask in range(2 ** 10):
        state[mask | (mask << 10)] = 2 ** -5
    return state


def test_a_final_layout_that_puts_the_halves_of_pairs_apart_reads_exactly():
    # Bell pairs on neighbours 2i, 2i + 1, which the layout makes qubits i and
    # i + 10.
    qc = hfl.QuantumCircuit(20, 0)
    for i in range(10):
        qc.h(2 * i)
        qc.cx(2 * i, 2 * i + 1)
    layout = [2 * i for i in range(10)] + [2 * i + 1 for i in range(10)]
    result = run_silently(qc, final_layout=layout)
    for _ in range(2):
        assert np.allclose(result.get_probabilities(qubits_list=[0, 10]), [0.5, 0, 0, 0.5], atol=1e-6)
        assert abs(result.get_pauliexpectationvalue("XX", [0, 10], 0, 0) - 1) < 1e-6
        assert np.allclose(result.get_probabilities(qubits_list=[4, 14, 5]), marginal(bell_pairs_state(), 20, [4, 14, 5]),
                           atol=1e-6)



@pytest.mark.parametrize("layout", [None, "reversed"])
def test_a_reset_leaves_pairs_far_apart_whole(layout):
    # Bell pairs (i, i + 10) for i < 9, and a reset of qubit 9 after an h and
    # of qubit 19 after an x: the pairs keep bonds of 2 where the gates left
    # them, while the natural order around the resets would need 512.
    qc = hfl.QuantumCircuit(20, 0)
    for i in range(9):
        qc.h(i)
        qc.cx(i, i + 10)
    qc.h(9)
    qc.x(19)
    qc.reset(9)
    qc.reset(19)
    state = np.zeros(2 ** 20)
    for mask in range(2 ** 9):
        state[mask | (mask << 10)] = 2 ** -4.5
    options = {}
    if layout == "reversed":
        options["final_layout"] = list(range(20))[::-1]
        qc = hfl.QuantumCircuit(20, 0)
        for i in range(9):
            qc.h(19 - i)
            qc.cx(19 - i, 9 - i)
        qc.h(10)
        qc.x(0)
        qc.reset(9)
        qc.reset(19)
    result = run_silently(qc, **options)
    for _ in range(2):
        for qubits in ([0, 10], [8, 18, 9, 19], [19, 3, 13]):
            assert np.allclose(result.get_probabilities(qubits_list=qubits), marginal(state, 20, qubits), atol=1e-6)
        assert abs(result.get_pauliexpectationvalue("XX", [2, 12], 0, 0) - 1) < 1e-6

# ---- every read-out against a dense simulation --------------------------------------


@pytest.mark.parametrize("precision", ["double", "single"])
@pytest.mark.parametrize("layout", [None, "reversed", "shuffled"])
def test_read_outs_after_distant_gates_and_layouts_at_a_bond_limit_the_natural_order_exceeds(precision, layout):
    n = 10
    rng = np.random.default_rng(12)
    qc, state = pairs_apart(n, seed=5)
    options = {"precision": precision, "performance": "CUSTOM", "threshold": 4}
    if layout is not None:
        order = list(range(n))[::-1] if layout == "reversed" else [int(q) for q in rng.permutation(n)]
        options["final_layout"] = order
        state = relabelled(state, n, order)
    result = run_silently(qc, **options)
    assert_reads(result, state, n, TOLERANCE[precision], rng)


@pytest.mark.parametrize("precision", ["double", "single"])
def test_a_saved_state_restores_with_its_maps_and_runs_on_from_them(tmp_path, precision):
    n = 10
    rng = np.random.default_rng(3)
    qc, state = pairs_apart(n, seed=7)
    result = run_silently(qc, precision=precision, performance="CUSTOM", threshold=4)
    path = str(tmp_path / "pairs.bin")
    result.SaveSystemStateToDiskFile(path)
    # The save neither moved nor cut the state: the result reads as before.
    assert_reads(result, state, n, TOLERANCE[precision], rng)
    restored = hfl.QuantumCircuit(simulation_state_file=path)
    assert_reads(run_silently(restored, performance="CUSTOM", threshold=4), state, n, TOLERANCE[precision], rng)
    # Gates between qubits of different pairs need wider bonds: the limit
    # that the pairs' order lets through is raised for them. (In single
    # precision the cut of values below 1e-3 takes amplitudes of a few 1e-4
    # here, as in a run of the whole circuit, and the run reports it.)
    restored.cx(2, 9)
    restored.ry(0.4, 9)
    state = apply(apply(state, n, controlled(X, 1), [2, 9]), n, ry(0.4), [9])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        continued = hfl.BackendV2().run(restored, shots=1, performance="CUSTOM", threshold=16).result()
    assert np.allclose(continued.get_statevector(), state, rtol=0, atol=1e-3 if precision == "single" else 1e-10)


# ---- one state behind every read-out ----------------------------------------------

# How closely the read-outs of one result agree with each other: rounding.
ONE_STATE = {"double": 1e-12, "single": 1e-6}
# How closely the state keeps norm 1: in single precision each site of the
# chain is an isometry to rounding, about 1e-7, and ten of them add up.
NORM = {"double": 1e-12, "single": 2e-6}


def far_program(n, seed, resets):
    """Ops of a random circuit: H on every qubit, then rotations and cx / rzz
    between qubits at least n / 3 apart, with three measurements of distinct
    qubits in between (each followed by a reset of its qubit where resets):
    ('1', matrix, name, angle, q), ('2', matrix, name, angle, a, b), ('m', q,
    clbit) or ('r', q)."""
    rng = np.random.default_rng(seed)
    ops = [("1", H, "h", 0.0, q) for q in range(n)]
    gates = 5 * n
    measured = [int(q) for q in rng.choice(n, 3, replace=False)]
    where = sorted(int(g) for g in rng.choice(range(gates // 3, gates), 3, replace=False))
    for g in range(gates):
        angle = float(rng.uniform(0, 3))
        if rng.random() < 0.4:
            q = int(rng.integers(n))
            if rng.random() < 0.5:
                ops.append(("1", ry(angle), "ry", angle, q))
            else:
                ops.append(("1", rz(angle), "rz", angle, q))
        else:
            while True:
                a, b = (int(v) for v in rng.choice(n, 2, replace=False))
                if abs(a - b) >= n // 3:
                    break
            if rng.random() < 0.5:
                ops.append(("2", controlled(X, 1), "cx", 0.0, a, b))
            else:
                ops.append(("2", rzz(angle), "rzz", angle, a, b))
        if g in where:
            k = where.index(g)
            ops.append(("m", measured[k], k))
            if resets:
                ops.append(("r", measured[k]))
    return ops


def program_circuit(ops, n):
    qc = hfl.QuantumCircuit(n, 3)
    for op in ops:
        if op[0] == "1":
            if op[2] == "h":
                qc.h(op[4])
            else:
                getattr(qc, op[2])(op[3], op[4])
        elif op[0] == "2":
            if op[2] == "cx":
                qc.cx(op[4], op[5])
            else:
                qc.rzz(op[3], op[4], op[5])
        elif op[0] == "m":
            qc.measure(op[1], op[2])
        else:
            qc.reset(op[1])
    return qc


def program_state(ops, n, layout):
    """The exact state of the program, each measurement taking its more
    likely outcome, and the guide that forces those outcomes. A layout renames
    the qubits ahead of the first measurement or reset."""
    state = np.zeros(2 ** n, dtype=complex)
    state[0] = 1
    guide = ["0"] * n
    renamed = layout is None
    for op in ops:
        if op[0] in "mr" and not renamed:
            state, renamed = relabelled(state, n, layout), True
        if op[0] == "1":
            state = apply(state, n, op[1], [op[4]])
        elif op[0] == "2":
            state = apply(state, n, op[1], [op[4], op[5]])
        elif op[0] == "m":
            q = op[1]
            ones = ((np.arange(2 ** n) >> q) & 1) == 1
            bit = 1 if np.sum(np.abs(state[ones]) ** 2) > 0.5 else 0
            guide[n - 1 - q] = str(bit)
            state = np.where(ones == bool(bit), state, 0)
            state = state / np.linalg.norm(state)
        else:  # the qubit was just measured: the reset flips a 1 back
            if guide[n - 1 - op[1]] == "1":
                state = apply(state, n, X, [op[1]])
    if not renamed:
        state = relabelled(state, n, layout)
    return state, "".join(guide)


def assert_one_state(result, n, precision, rng):
    """The result's read-outs against its own state vector, computed densely
    here: they agree to rounding. Returns that state vector."""
    tolerance = ONE_STATE[precision]
    state = np.array(result.get_statevector())
    assert abs(np.vdot(state, state).real - 1) < NORM[precision]
    lists = [[0], [n - 1, 0], [n // 2, n // 2 + 1], [2, n - 2, 5], [int(q) for q in rng.permutation(n)[:4]],
             list(range(n))]
    for qubits in lists:
        assert np.allclose(result.get_probabilities(qubits_list=qubits), marginal(state, n, qubits), rtol=0,
                           atol=tolerance), qubits
        word = "".join(rng.choice(list("XYZ"), len(qubits)))
        value = result.get_pauliexpectationvalue(word, qubits, 0, 0)
        assert abs(value - pauli(state, n, qubits, word)) < tolerance, (qubits, word)
    return state


@pytest.mark.parametrize("precision", ["double", "single"])
@pytest.mark.parametrize("road", ["cuts", "measurements", "resets", "layout", "restored"])
@pytest.mark.parametrize("seed", [1, 2])
def test_every_read_out_of_a_result_reads_one_state(tmp_path, precision, road, seed):
    n = 10
    rng = np.random.default_rng([seed, len(road)])
    ops = far_program(n, seed, resets=road in ("resets", "layout", "restored"))
    if road == "cuts":
        ops = [op for op in ops if op[0] in "12"]
    layout = [int(q) for q in rng.permutation(n)] if road in ("layout", "restored") else None
    exact, guide = program_state(ops, n, layout)
    options = {"precision": precision, "performance": "CUSTOM", "threshold": 4, "guide": [guide]}
    if layout is not None:
        options["final_layout"] = layout
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = hfl.BackendV2().run(program_circuit(ops, n), shots=1, **options).result()
    texts = [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)]
    assert texts and "bond limit 4" in texts[0]
    weight = float(texts[0].split("total weight of ")[1].split()[0])
    state = assert_one_state(result, n, precision, rng)
    # The state is the run's: off the exact one by about the weight it cut
    # (outcomes of probability one half or more weigh a cut at most a few
    # times).
    assert 1 - abs(np.vdot(exact, state)) ** 2 < 10 * weight
    if road == "restored":
        path = str(tmp_path / "state.bin")
        result.SaveSystemStateToDiskFile(path)
        restored = hfl.BackendV2().run(hfl.QuantumCircuit(simulation_state_file=path), shots=1,
                                       precision=precision).result()
        again = assert_one_state(restored, n, precision, rng)
        assert np.allclose(again, state, rtol=0, atol=ONE_STATE[precision])
        assert np.allclose(assert_one_state(result, n, precision, rng), state, rtol=0, atol=ONE_STATE[precision])


# (In single precision the floor of 1e-3 cuts such states too.)
@pytest.mark.parametrize("precision", ["double"])
def test_a_run_without_cuts_reads_as_the_exact_state(precision):
    n = 10
    rng = np.random.default_rng(5)
    ops = far_program(n, 5, resets=True)
    layout = [int(q) for q in rng.permutation(n)]
    exact, guide = program_state(ops, n, layout)
    result = run_silently(program_circuit(ops, n), precision=precision, performance="LIBERAL", guide=[guide],
                          final_layout=layout)
    state = assert_one_state(result, n, precision, rng)
    assert np.allclose(state, exact, rtol=0, atol=TOLERANCE[precision])


def test_probabilities_that_cannot_fit_say_how_many_bytes_they_need():
    qc = hfl.QuantumCircuit(100, 0)
    result = hfl.BackendV2().run(qc, shots=1).result()
    # The refusal says what the values need: 2^k of them, 48 bytes each with
    # their Python floats, and a little room to compute them in. From 59
    # qubits on that is more than 2^64 bytes (it used to say 1.8e19 for
    # every width).
    for k in (40, 50, 58):
        with pytest.raises(MemoryError, match=r"^Not enough memory for the probabilities of %d qubits: "
                                              r"\d+ bytes needed, \d+ available\.$" % k) as error:
            result.get_probabilities(qubits_list=list(range(k)))
        needed = int(str(error.value).split(": ")[1].split()[0])
        assert 48 * 2 ** k <= needed <= 48 * 2 ** k * (1 + 1e-6), k
    for k in (59, 60, 61, 64, 70, 100):
        with pytest.raises(MemoryError, match=r"^Not enough memory for the probabilities of %d qubits: "
                                              r"more than 2\^64 bytes needed, \d+ available\.$" % k):
            result.get_probabilities(qubits_list=list(range(k)))
    with pytest.raises(MemoryError, match=r"probabilities of 100 qubits: more than 2\^64 bytes needed"):
        result.get_probabilities()


# ---- single precision after a measurement --------------------------------------

Y = np.array([[0, -1j], [1j, 0]])
Z = np.diag([1, -1])


def rx(theta):
    c, s = np.cos(theta / 2), np.sin(theta / 2)
    return np.array([[c, -1j * s], [-1j * s, c]])


def pair(p, theta):
    """exp(-i theta/2 P (x) P)."""
    return np.cos(theta / 2) * np.eye(4) - 1j * np.sin(theta / 2) * np.kron(p, p)


# Matrices of a gate's angles; the first listed qubit is the low bit.
GATE_MATRICES = {
    "x": lambda: X, "ry": ry, "rx": rx, "rz": rz,
    "t": lambda: np.diag([1, np.exp(0.25j * np.pi)]), "p": lambda t: np.diag([1, np.exp(1j * t)]),
    "cx": lambda: controlled(X, 1), "cy": lambda: controlled(Y, 1), "cz": lambda: controlled(Z, 1),
    "ch": lambda: controlled(H, 1), "csdg": lambda: controlled(np.diag([1, -1j]), 1),
    "cry": lambda t: controlled(ry(t), 1), "crz": lambda t: controlled(rz(t), 1),
    "swap": lambda: np.eye(4)[[0, 2, 1, 3]],
    # cx from the first qubit, then cx from the second
    "dcx": lambda: np.eye(4)[[0, 1, 3, 2]] @ controlled(X, 1),
    "rxx": lambda t: pair(X, t), "ryy": lambda t: pair(Y, t), "rzz": lambda t: pair(Z, t),
    "ccx": lambda: controlled(X, 2), "ccz": lambda: controlled(Z, 2),
}

# Seven qubits and a measurement of qubit 2 that a guide forces to 1. The first
# leaves the Schmidt weights cos e and sin e (sin e = 7e-4, under the floor of
# 1e-3) between qubits 0 and 1, which no weight of the state before was near;
# the others are random circuits of the gate methods that were read wrong:
# the backward sweep the measurement put off, run by the first read-out, cut
# such a weight at the floor, unreported (an amplitude of 4.4e-4 read as 0,
# the outcome of probability 0.55), and a block of a value the outcome left
# no weight, whose rounding noise squared into the subnormal range, gave a
# factor off unit length (the state's norm off by 0.16 %, a probability by
# 6.8e-3).
SMALL = float(np.arcsin(7e-4))
MEASURED_PROGRAMS = {
    "a weight under the floor": [
        ("ry", [2 * np.arccos(0.6)], [2]), ("x", [], [2]), ("cry", [np.pi / 2], [2, 1]), ("x", [], [2]),
        ("cry", [2 * SMALL], [2, 1]), ("cx", [], [1, 0])],
    "random, the outcome's probability 0.55": [
        ("ryy", [1.6704803390581233], [5, 0]), ("cry", [1.9547918994054392], [0, 2]), ("swap", [], [5, 1]),
        ("dcx", [], [2, 1]), ("t", [], [3]), ("ch", [], [4, 2]), ("crz", [1.6895629955769387], [0, 4]),
        ("ryy", [-3.1401799703188416], [0, 3])],
    "random, the outcome's probability 0.58": [
        ("rx", [2.204189295418707], [2]), ("cx", [], [2, 0]), ("ccx", [], [0, 6, 2]), ("x", [], [3]),
        ("rzz", [1.5986726673298417], [2, 1]), ("cz", [], [5, 4]), ("ry", [-1.8437917030044348], [2]),
        ("x", [], [2])],
    "random, the outcome's probability 0.0017": [
        ("rxx", [0.08366876724381411], [4, 2]), ("cry", [-1.4579219005109023], [4, 1]), ("cy", [], [3, 4]),
        ("p", [-0.024955507161731116], [0]), ("ccz", [], [1, 0, 3]), ("csdg", [], [3, 5]),
        ("p", [-0.53003738367088], [3]), ("ccx", [], [3, 4, 2])],
}


@pytest.mark.parametrize("precision", ["single", "double"])
@pytest.mark.parametrize("name", list(MEASURED_PROGRAMS))
def test_read_outs_after_a_measurement_hold_the_precisions_figure(precision, name):
    n, measured = 7, 2
    qc = hfl.QuantumCircuit(n, n)
    state = np.zeros(2 ** n, dtype=complex)
    state[0] = 1
    for gate, angles, qubits in MEASURED_PROGRAMS[name]:
        getattr(qc, gate)(*angles, *qubits)
        state = apply(state, n, GATE_MATRICES[gate](*angles), qubits)
    qc.measure(measured, measured)
    ones = ((np.arange(2 ** n) >> measured) & 1) == 1
    exact = np.where(ones, state, 0) / np.linalg.norm(state[ones])
    result = run_silently(qc, precision=precision, guide=["0000100"])
    assert result.get_counts() == {"0000100": 1}
    # The figure of docs/runs.md for read-outs of a single-precision state.
    tolerance = 2e-5 if precision == "single" else 1e-10
    vector = np.array(result.get_statevector())
    assert np.max(np.abs(vector - exact)) < tolerance
    assert np.allclose(result.get_probabilities(), np.abs(exact) ** 2, rtol=0, atol=tolerance)
    assert abs(np.vdot(vector, vector).real - 1) < tolerance

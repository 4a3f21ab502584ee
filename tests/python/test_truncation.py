"""Runs whose bond limit or singular-value cut discards weight: the warning
that says so, and states that stay normalised. States are checked against a
dense numpy simulation written here."""
import warnings

import numpy as np
import pytest

import HalcyonForgeLib as hfl


# ---- a dense reference -------------------------------------------------------

H = np.array([[1, 1], [1, -1]]) / np.sqrt(2)
X = np.array([[0, 1], [1, 0]])


def apply(state, n, gate, qubits):
    """gate acts on qubits (the first listed is the low bit of the gate index)."""
    psi = state.reshape([2] * n)
    axes = [n - 1 - q for q in qubits]  # qubit q is bit q of the index
    k = len(qubits)
    g = gate.reshape([2] * (2 * k))
    # Gate index bit j belongs to qubits[j]; reshape orders bits high first.
    order = list(reversed(range(k)))
    g = g.transpose(order + [k + o for o in order])
    psi = np.tensordot(g, psi, axes=(list(range(k, 2 * k)), axes))
    psi = np.moveaxis(psi, list(range(k)), axes)
    return psi.reshape(-1)


def controlled(u, controls):
    """Matrix on (controls..., target) with the target the highest bit."""
    k = controls + 1
    m = np.eye(2 ** k, dtype=complex)
    mask = (1 << controls) - 1
    for t_in in range(2):
        for t_out in range(2):
            m[mask | (t_out << controls), mask | (t_in << controls)] = u[t_out, t_in]
    return m


def rzz(theta):
    return np.diag(np.exp(-0.5j * theta * np.array([1, -1, -1, 1])))


def ry(theta):
    c, s = np.cos(theta / 2), np.sin(theta / 2)
    return np.array([[c, -s], [s, c]])


def random_circuit(n, seed, gates, dense=True, ccx=True):
    """H on every qubit, then random cx / rzz / ccx (ry without ccx); returns
    the circuit and its dense state (None without dense)."""
    rng = np.random.default_rng(seed)
    qc = hfl.QuantumCircuit(n, 0)
    state = None
    if dense:
        state = np.zeros(2 ** n, dtype=complex)
        state[0] = 1
    step = apply if dense else (lambda psi, *_: psi)
    for q in range(n):
        qc.h(q)
        state = step(state, n, H, [q])
    for _ in range(gates):
        kind = rng.integers(3)
        a, b, c = (int(v) for v in rng.choice(n, 3, replace=False))
        if kind == 0:
            qc.cx(a, b)
            state = step(state, n, controlled(X, 1), [a, b])
        elif kind == 1:
            theta = float(rng.uniform(0, 3))
            qc.rzz(theta, a, b)
            state = step(state, n, rzz(theta), [a, b])
        elif ccx:
            qc.ccx(a, b, c)
            state = step(state, n, controlled(X, 2), [a, b, c])
        else:
            theta = float(rng.uniform(0, 3))
            qc.ry(theta, a)
            state = step(state, n, ry(theta), [a])
    return qc, state


def run(qc, **options):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = hfl.BackendV2().run(qc, **options).result()
    return result, [w for w in caught if issubclass(w.category, RuntimeWarning)]


# ---- tests ----------------------------------------------------------------------


def test_the_reference_matches_an_exact_run_which_stays_silent():
    qc, state = random_circuit(7, seed=3, gates=25)
    result, caught = run(qc, precision="double", performance="LIBERAL")
    assert caught == []
    assert np.allclose(result.get_statevector(), state, atol=1e-10)


@pytest.mark.parametrize("n, threshold", [(6, 2), (12, 4), (20, 4)])
def test_a_truncated_run_warns_once_and_keeps_norm_one(n, threshold):
    qc, _ = random_circuit(n, seed=1, gates=40, dense=False)
    result, caught = run(qc, precision="double", performance="CUSTOM", threshold=threshold)
    assert len(caught) == 1
    text = str(caught[0].message)
    assert "truncation discarded a total weight of" in text and "bond limit {}".format(threshold) in text
    assert 'performance="LIBERAL"' in text and "threshold" in text
    weight = float(text.split("total weight of ")[1].split()[0])
    assert 0 < weight <= 1
    probabilities = np.array(result.get_probabilities())
    assert abs(probabilities.sum() - 1) < 1e-12
    # Read-outs that trust the local weights agree with the whole state.
    for qubits in ([0, 1], [2, n - 1], [n - 1, 0, 3]):
        marginal = np.array(result.get_probabilities(qubits_list=qubits))
        assert abs(marginal.sum() - 1) < 1e-12
        assert np.allclose(marginal, marginal_of(probabilities, n, qubits), atol=1e-9)
    # The warning is the run's; fetching its result is silent.
    with warnings.catch_warnings(record=True):
        warnings.simplefilter("always")
        job = hfl.BackendV2().run(qc, precision="double", performance="CUSTOM", threshold=threshold)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        job.result()

@pytest.mark.parametrize("precision", ["double", "single"])
@pytest.mark.parametrize("threshold", [1, 2, 3])
@pytest.mark.parametrize("seed", [211, 388, 1489, 2064])
def test_a_tiny_bond_limit_cuts_and_goes_on(precision, threshold, seed):
    # Seven qubits in superposition and fourteen gates between qubits far
    # apart: once cuts leave the chain off canonical form a block can weigh
    # far less than 1, and a floor taken as absolute cut all of some block of
    # these circuits at a bond limit of 2.
    n = 14
    rng = np.random.default_rng(seed)
    qc = hfl.QuantumCircuit(n, 0)
    for q in rng.choice(n, 7, replace=False):
        qc.h(int(q))
    for _ in range(n):
        while True:
            a, b = (int(v) for v in rng.choice(n, 2, replace=False))
            if abs(a - b) >= n // 3:
                break
        (qc.cx, qc.cz, qc.swap)[int(rng.integers(3))](a, b)
    result, caught = run(qc, shots=1, precision=precision, performance="CUSTOM", threshold=threshold)
    assert len(caught) == 1 and "bond limit {}".format(threshold) in str(caught[0].message)
    state = np.array(result.get_statevector())
    tolerance = 1e-12 if precision == "double" else 2e-6
    assert abs(np.vdot(state, state).real - 1) < tolerance
    assert np.allclose(result.get_probabilities(), np.abs(state) ** 2, rtol=0, atol=tolerance)


def marginal_of(probabilities, n, qubits):
    """Probabilities of the listed qubits summed from those of all n qubits;
    bit i of the index is the i-th listed qubit."""
    full = probabilities.reshape([2] * n)
    axes = tuple(n - 1 - q for q in range(n) if q not in qubits)
    summed = full.sum(axis=axes)
    # The kept axes run from the highest listed qubit down.
    kept = sorted(qubits, reverse=True)
    return summed.transpose([kept.index(q) for q in reversed(qubits)]).reshape(-1)


@pytest.mark.parametrize("seed", range(12))
def test_marginals_of_qubits_apart_are_those_of_the_truncated_state(seed):
    # Qubits apart are brought together on a private copy; the copy's exchanges
    # must not cut the state again (they used to, off by up to 1e-6 for about
    # one seed in ten).
    n = 12
    qc, _ = random_circuit(n, seed=seed, gates=40, dense=False)
    result, _ = run(qc, precision="double", performance="CUSTOM", threshold=4)
    probabilities = np.abs(np.array(result.get_statevector())) ** 2
    for qubits in ([2, n - 1], [n - 1, 0, 3], [0, 5], [1, 3], [4, 6]):
        marginal = np.array(result.get_probabilities(qubits_list=qubits))
        assert np.allclose(marginal, marginal_of(probabilities, n, qubits), rtol=0, atol=1e-12)



@pytest.mark.parametrize("precision", ["double", "single"])
@pytest.mark.parametrize("n", [10, 12, 14])
def test_the_reported_weight_bounds_what_long_range_circuits_lose(precision, n):
    # Gates between random qubits travel by exchanges of neighbours, each an
    # update that may cut; what the run reports is what its state lost: 1 -
    # fidelity against the dense state stays within a small multiple of it
    # (at most twice it for these seeds, without mid-circuit measurements),
    # and a run that reports nothing is exact to rounding.
    for seed in range(4):
        qc, state = random_circuit(n, seed=seed, gates=60, ccx=False)
        for threshold in (2, 4, 8, 16, 32):
            result, caught = run(qc, precision=precision, performance="CUSTOM", threshold=threshold)
            assert len(caught) <= 1
            weight = float(str(caught[0].message).split("total weight of ")[1].split()[0]) if caught else 0.0
            loss = 1 - abs(np.vdot(state, result.get_statevector())) ** 2
            if weight == 0.0:
                assert loss < (1e-12 if precision == "double" else 1e-5), (seed, threshold)
            else:
                assert loss <= 2 * weight, (seed, threshold, weight, loss)


def test_a_run_cut_only_by_the_singular_value_floor_says_so():
    small = 5e-5  # a Schmidt value under the cut of 1e-4
    qc = hfl.QuantumCircuit(2, 0)
    qc.ry(2 * np.arcsin(small), 0)
    qc.cx(0, 1)
    result, caught = run(qc, precision="double", performance="LIBERAL")
    assert len(caught) == 1
    text = str(caught[0].message)
    assert text.startswith("This run is approximate: singular values below 1e-4, which every mode cuts,")
    assert "LIBERAL" not in text
    weight = float(text.split("total weight of ")[1].split()[0])
    assert weight == pytest.approx(small ** 2, rel=1e-2)
    # What is left is renormalised: |00> alone.
    assert np.allclose(result.get_statevector(), [1, 0, 0, 0], atol=1e-15)


# cp(TINY) on |+>|+> has Schmidt values whose smaller is sin(TINY / 2) / 2:
# far under the cut of 1e-4, it takes a weight of about TINY^2 / 16 (6.25e-16
# here), which one minus the weight kept would round away.
TINY = 1e-7
TINY_PHASE_PROGRAM = """OPENQASM 3.0;
include "stdgates.inc";
qubit[2] q;
h q[0];
h q[1];
ctrl @ p(1e-7) q[0], q[1];
"""


def tiny_phases(n, pairs):
    """|+> on n qubits, cp(TINY) on each pair: the circuit and its dense state."""
    qc = hfl.QuantumCircuit(n, 0)
    state = np.zeros(2 ** n, dtype=complex)
    state[0] = 1
    for q in range(n):
        qc.h(q)
        state = apply(state, n, H, [q])
    for a, b in pairs:
        qc.cp(TINY, a, b)
        state = apply(state, n, np.diag([1, 1, 1, np.exp(1j * TINY)]), [a, b])
    return qc, state


@pytest.mark.parametrize("form", ["cp", "ctrl @ p", "qubits apart", "three cuts"])
def test_every_cut_is_reported_however_small(form):
    if form == "ctrl @ p":
        qc, state = hfl.QuantumCircuit.from_qasm_str(TINY_PHASE_PROGRAM), tiny_phases(2, [(0, 1)])[1]
    else:
        n, pairs = {"cp": (2, [(0, 1)]), "qubits apart": (3, [(0, 2)]),
                    "three cuts": (6, [(0, 1), (2, 3), (4, 5)])}[form]
        qc, state = tiny_phases(n, pairs)
    cuts = 3 if form == "three cuts" else 1
    result, caught = run(qc, precision="double", performance="LIBERAL")
    assert len(caught) == 1, [str(w.message) for w in caught]
    text = str(caught[0].message)
    assert text.startswith("This run is approximate: singular values below 1e-4, which every mode cuts,")
    weight = float(text.split("total weight of ")[1].split()[0])
    assert weight == pytest.approx(cuts * np.sin(TINY / 2) ** 2 / 4, rel=1e-2)
    # The cut took the entangling part: what is left differs from the state
    # by about TINY / 8 in each amplitude, and keeps norm one.
    vector = np.array(result.get_statevector())
    assert abs(np.vdot(vector, vector) - 1) < 1e-14
    assert np.allclose(vector, state, rtol=0, atol=cuts * TINY / 4)


def test_a_truncated_single_precision_run_keeps_norm_one():
    qc, _ = random_circuit(10, seed=2, gates=40, dense=False)
    result, caught = run(qc, precision="single", performance="CUSTOM", threshold=3)
    assert len(caught) == 1 and "singular values below 1e-3" in str(caught[0].message)
    assert abs(sum(result.get_probabilities()) - 1) < 1e-5


def test_an_asynchronous_truncated_run_warns_when_its_result_is_fetched():
    qc, _ = random_circuit(8, seed=4, gates=30, dense=False)
    backend = hfl.BackendV2()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        job = backend.run(qc, precision="double", performance="CUSTOM", threshold=2, mode="async")
        assert caught == []
        result = job.result()
        assert len(caught) == 1 and issubclass(caught[0].category, RuntimeWarning)
        job.result()
        assert len(caught) == 1
    assert abs(sum(result.get_probabilities()) - 1) < 1e-12


def test_the_default_mode_on_twenty_qubits_warns_with_its_bond_limit():
    qc, _ = random_circuit(20, seed=7, gates=30, dense=False)
    result, caught = run(qc, precision="double")
    assert len(caught) == 1 and "bond limit 28" in str(caught[0].message)
    assert abs(sum(result.get_probabilities()) - 1) < 1e-12

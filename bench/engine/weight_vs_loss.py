"""How the weight a run reports compares with what its state lost.

Random circuits of 8 to 14 qubits whose two-qubit gates join random qubits at
least a third of the chain apart run on the simulator; the same circuits run on a dense numpy
state vector written here. For each run the script takes the total weight
that the run's RuntimeWarning reports and 1 - |<exact|state>|^2 of the state
the run left, and prints the ratio loss / weight per kind of run:

  bond limit     threshold 2 to 32 (performance="CUSTOM"): the bond limit
                 and the floor of 1e-4 cut;
  mid-circuit    the same, with measurements of random qubits in the middle
                 of the circuit (one shot): the dense state is projected on
                 the outcomes that the run stored, so both sides describe the
                 same branch;
  guided         mid-circuit runs whose outcomes a random guide forces, so
                 that unlikely branches come up as often as likely ones;
  floor only     performance="LIBERAL" on circuits of small rotations, whose
                 only cuts are singular values under the floor of 1e-4.

Runs that report no weight are counted apart, with their largest loss; the
ratio is also given for weights well above rounding (1e-6, or 1e-4 in single
precision, where the floor is 1e-3). Prints figures only; asserts nothing.

    python bench/engine/weight_vs_loss.py [--seeds 30] [--first-seed 0] [--precision double|single]

(--first-seed takes a sample of other circuits: seeds first-seed to
first-seed + seeds - 1.)
"""
import argparse
import warnings

import numpy as np

import HalcyonForgeLib as hfl

# ---- the dense reference --------------------------------------------------------

H = np.array([[1, 1], [1, -1]], dtype=complex) / np.sqrt(2)


def ry(theta):
    c, s = np.cos(theta / 2), np.sin(theta / 2)
    return np.array([[c, -s], [s, c]], dtype=complex)


def rz(theta):
    return np.diag([np.exp(-0.5j * theta), np.exp(0.5j * theta)])


def cx():
    m = np.eye(4, dtype=complex)
    m[[1, 3]] = m[[3, 1]]  # control bit 0 (first qubit), target bit 1
    return m


def rzz(theta):
    return np.diag(np.exp(-0.5j * theta * np.array([1, -1, -1, 1])))


def cp(theta):
    return np.diag([1, 1, 1, np.exp(1j * theta)])


def apply(state, n, gate, qubits):
    """gate acts on qubits, the first listed being the low bit of its index;
    qubit q is bit q of the state's index."""
    psi = state.reshape([2] * n)
    k = len(qubits)
    axes = [n - 1 - q for q in qubits]
    g = gate.reshape([2] * (2 * k))
    order = list(reversed(range(k)))
    g = g.transpose(order + [k + o for o in order])
    psi = np.tensordot(g, psi, axes=(list(range(k, 2 * k)), axes))
    return np.moveaxis(psi, list(range(k)), axes).reshape(-1)


def project(state, n, qubit, bit):
    """The state after qubit was measured as bit, normalised."""
    mask = ((np.arange(2 ** n) >> qubit) & 1) == bit
    out = np.where(mask, state, 0)
    norm = np.linalg.norm(out)
    return out / norm if norm > 0 else out


# ---- circuits -------------------------------------------------------------------


def far_pair(rng, n):
    """Two distinct qubits at least n // 3 apart."""
    while True:
        a, b = (int(v) for v in rng.choice(n, 2, replace=False))
        if abs(a - b) >= n // 3:
            return a, b


def build(rng, n, gates, small, measures):
    """Ops of a random circuit: ('1', matrix-maker, angle, q), ('2', name, angle,
    a, b) or ('m', q, clbit). small: every angle within 0.02 of 0 (few Schmidt
    values, many of them tiny)."""
    ops = [("1", "h", 0.0, q) for q in range(n)] if not small else []
    where = sorted(rng.choice(range(gates // 3, gates), measures, replace=False)) if measures else []
    clbit = 0
    for g in range(gates):
        spread = 0.02 if small else 3.0
        if rng.random() < 0.4:
            ops.append(("1", "ry" if rng.random() < 0.5 else "rz", float(rng.uniform(-spread, spread) if small
                                                                           else rng.uniform(0, spread)),
                        int(rng.integers(n))))
        else:
            a, b = far_pair(rng, n)
            name = ("cx", "rzz", "cp")[int(rng.integers(3))] if not small else ("rzz", "cp")[int(rng.integers(2))]
            angle = float(rng.uniform(-spread, spread) if small else rng.uniform(0, spread))
            ops.append(("2", name, angle, a, b))
        if g in where:
            ops.append(("m", int(rng.integers(n)), clbit))
            clbit += 1
    if small:
        # Small rotations of |0...0> leave the state close to it: tilt it first
        # so that the small angles make small Schmidt values, not none.
        ops = [("1", "ry", 0.3, q) for q in range(n)] + ops
    return ops, clbit


def circuit_of(ops, n, clbits):
    qc = hfl.QuantumCircuit(n, clbits)
    for op in ops:
        if op[0] == "1":
            _, name, angle, q = op
            if name == "h":
                qc.h(q)
            else:
                getattr(qc, name)(angle, q)
        elif op[0] == "2":
            _, name, angle, a, b = op
            if name == "cx":
                qc.cx(a, b)
            else:
                getattr(qc, name)(angle, a, b)
        else:
            qc.measure(op[1], op[2])
    return qc


def dense_state(ops, n, bits):
    """The exact state after ops, measured qubits projected on bits, and the
    probability of those outcomes."""
    state = np.zeros(2 ** n, dtype=complex)
    state[0] = 1
    chance = 1.0
    one = {"h": lambda _: H, "ry": ry, "rz": rz}
    two = {"cx": lambda _: cx(), "rzz": rzz, "cp": cp}
    for op in ops:
        if op[0] == "1":
            state = apply(state, n, one[op[1]](op[2]), [op[3]])
        elif op[0] == "2":
            state = apply(state, n, two[op[1]](op[2]), [op[3], op[4]])
        else:
            mask = ((np.arange(2 ** n) >> op[1]) & 1) == bits[op[2]]
            chance *= float(np.sum(np.abs(state[mask]) ** 2))
            state = project(state, n, op[1], bits[op[2]])
    return state, chance


def run(qc, **options):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = hfl.BackendV2().run(qc, shots=1, **options).result()
    texts = [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)]
    weight = float(texts[0].split("total weight of ")[1].split()[0]) if texts else 0.0
    return result, weight


# ---- the cases ----------------------------------------------------------------------

KINDS = ("bond limit", "mid-circuit", "floor only", "guided")


def cases(kind, seeds, precision, first_seed=0):
    """(n, threshold, weight, loss, probability of the outcomes) of every run
    of the kind."""
    out = []
    for seed in range(first_seed, first_seed + seeds):
        rng = np.random.default_rng([seed, KINDS.index(kind)])
        for n in (8, 10, 12, 14):
            if kind == "floor only":
                ops, clbits = build(rng, n, 6 * n, small=True, measures=0)
                thresholds = [None]
            else:
                ops, clbits = build(rng, n, 5 * n, small=False, measures=0 if kind == "bond limit" else 3)
                thresholds = [2, 4, 8, 16, 32]
            qc = circuit_of(ops, n, clbits)
            guide = {}
            if kind == "guided":
                guide["guide"] = ["".join(str(int(b)) for b in rng.integers(2, size=n))]
            for threshold in thresholds:
                if threshold is None:
                    result, weight = run(qc, precision=precision, performance="LIBERAL")
                else:
                    result, weight = run(qc, precision=precision, performance="CUSTOM", threshold=threshold, **guide)
                bits = [0] * clbits
                if clbits:
                    word = result.get_memory()[0]
                    bits = [int(word[-1 - k]) for k in range(clbits)]
                exact, chance = dense_state(ops, n, bits)
                if not chance > 1e-12:
                    continue  # a forced outcome the exact state cannot give
                got = np.array(result.get_statevector(), dtype=complex)
                # In single precision the state's norm is 1 only to rounding.
                loss = 1 - abs(np.vdot(exact, got / np.linalg.norm(got))) ** 2
                out.append((n, threshold, weight, loss, chance))
    return out


def report(kind, rows, precision):
    rounding = 1e-12 if precision == "double" else 1e-5
    # Weights that stand well above the rounding of the precision.
    clear = 1e-6 if precision == "double" else 1e-4
    weighed = [(n, t, w, l) for n, t, w, l, _ in rows if w > 0]
    silent = [l for _, _, w, l, _ in rows if w == 0]
    print(f"{kind}: {len(rows)} runs, {len(weighed)} reported a weight")
    if weighed:
        ratios = np.array([l / w for _, _, w, l in weighed])
        weights = np.array([w for _, _, w, _ in weighed])
        print(f"  loss / weight: min {ratios.min():.3g}, median {np.median(ratios):.3g}, "
              f"max {ratios.max():.3g}; weights from {weights.min():.2g} to {weights.max():.2g}")
        big = [(l / w) for _, _, w, l in weighed if w >= clear]
        if big and len(big) < len(weighed):
            print(f"  weights of {clear:g} or more ({len(big)} runs): ratio from {min(big):.3g} to {max(big):.3g}, "
                  f"median {np.median(big):.3g}")
        worst = max(weighed, key=lambda r: r[3] / r[2])
        print(f"  largest ratio at n={worst[0]}, threshold={worst[1]}: weight {worst[2]:.3g}, loss {worst[3]:.3g}")
    if silent:
        print(f"  silent runs: largest loss {max(silent):.2g} (rounding level {rounding:g})")
    if kind in ("mid-circuit", "guided"):
        # A cut before a measurement weighs more in an unlikely outcome.
        for low, high in ((0.1, 1.0), (0.01, 0.1), (0.0, 0.01)):
            band = [(l / w, w, l) for _, _, w, l, p in rows if w >= clear and low <= p < high]
            if band:
                top = max(band)
                print(f"  outcomes of probability {low:g} to {high:g} ({len(band)} runs, weights of {clear:g} or "
                      f"more): ratio up to {top[0]:.3g} (weight {top[1]:.2g}, loss {top[2]:.2g})")
            # Weights near rounding bound nothing: a cut of 1e-8 before an
            # unlikely outcome can weigh a percent in it.
            small = [(l / w, w, l) for _, _, w, l, p in rows if 0 < w < clear and low <= p < high]
            if small:
                top = max(small)
                print(f"  outcomes of probability {low:g} to {high:g} ({len(small)} runs, weights below {clear:g}): "
                      f"ratio up to {top[0]:.3g} (weight {top[1]:.2g}, loss {top[2]:.2g})")
    return [l / w for _, _, w, l in weighed]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seeds", type=int, default=30)
    parser.add_argument("--first-seed", type=int, default=0)
    parser.add_argument("--precision", choices=("double", "single"), default="double")
    args = parser.parse_args()
    everything = []
    for kind in KINDS:
        everything += report(kind, cases(kind, args.seeds, args.precision, args.first_seed), args.precision)
    print(f"all {len(everything)} runs that reported a weight: loss / weight from {min(everything):.3g} "
          f"to {max(everything):.3g}")


if __name__ == "__main__":
    main()

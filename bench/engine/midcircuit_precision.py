"""How closely read-outs after a mid-circuit measurement follow the exact state.

Random circuits of 7 qubits and 8 gates drawn from the circuit's gate methods
(one-, two- and three-qubit gates on random qubits) measure q[2] at the end,
with a guide that forces outcome 1; each runs in single and in double
precision (one shot), once without the measurement and once with it, and the
same circuit runs on a dense numpy state vector written here, projected on
outcome 1 and normalised. The script prints, per precision and per band of the
outcome's probability p, the largest error of the read-outs against the exact
state: amplitudes (get_statevector), probabilities (get_probabilities), the
amplitudes that are exactly zero, and 1 - |<exact|state>|^2. Beside them,
"kept/sqrt(p)" is the error that the state before the measurement already
had in the part the outcome keeps, divided by sqrt(p) as the collapse scales
it: what the collapse cannot help passing on.

--angles uniform draws every angle from [-pi, pi); --angles near draws half
of them a little off a multiple of pi/2 (by 1e-5 to 1e-2), which gives states
with small Schmidt weights and amplitudes that cancel. Runs that warn of a cut
are left out (counted). Prints figures only; asserts nothing.

    python bench/engine/midcircuit_precision.py [--circuits 3000] [--first-seed 0] [--angles uniform|near]
"""
import argparse
import warnings

import numpy as np

import HalcyonForgeLib as hfl

# ---- the dense reference: textbook matrices, qubit q is bit q of the index ----

X = np.array([[0, 1], [1, 0]], dtype=complex)
Y = np.array([[0, -1j], [1j, 0]])
Z = np.diag([1, -1]).astype(complex)
H = np.array([[1, 1], [1, -1]], dtype=complex) / np.sqrt(2)
S = np.diag([1, 1j])
T = np.diag([1, np.exp(1j * np.pi / 4)])
SX = 0.5 * np.array([[1 + 1j, 1 - 1j], [1 - 1j, 1 + 1j]])


def rx(t):
    return np.array([[np.cos(t / 2), -1j * np.sin(t / 2)], [-1j * np.sin(t / 2), np.cos(t / 2)]])


def ry(t):
    return np.array([[np.cos(t / 2), -np.sin(t / 2)], [np.sin(t / 2), np.cos(t / 2)]], dtype=complex)


def rz(t):
    return np.diag([np.exp(-0.5j * t), np.exp(0.5j * t)])


def phase(t):
    return np.diag([1, np.exp(1j * t)])


def u(t, f, lam):
    return np.array([[np.cos(t / 2), -np.exp(1j * lam) * np.sin(t / 2)],
                     [np.exp(1j * f) * np.sin(t / 2), np.exp(1j * (f + lam)) * np.cos(t / 2)]])


def r(t, f):
    return np.array([[np.cos(t / 2), -1j * np.exp(-1j * f) * np.sin(t / 2)],
                     [-1j * np.exp(1j * f) * np.sin(t / 2), np.cos(t / 2)]])


def controlled(m, controls=1):
    """m on the last listed qubit where every earlier one is 1; the first
    listed qubit is the low bit of the matrix's index."""
    k = controls + 1
    out = np.eye(2 ** k, dtype=complex)
    mask = (1 << controls) - 1
    for a in range(2):
        for b in range(2):
            out[mask | (a << controls), mask | (b << controls)] = m[a, b]
    return out


def pair_rotation(p, q, t):
    """exp(-i t/2 P(x)Q), P on the first listed qubit."""
    return np.cos(t / 2) * np.eye(4) - 1j * np.sin(t / 2) * np.kron(q, p)


SWAP = np.eye(4, dtype=complex)[[0, 2, 1, 3]]
ISWAP = np.array([[1, 0, 0, 0], [0, 0, 1j, 0], [0, 1j, 0, 0], [0, 0, 0, 1]])
CX_LOW = controlled(X)  # control on the first listed qubit
CX_HIGH = np.eye(4, dtype=complex)[[0, 1, 3, 2]]  # control on the second
ECR = np.array([[0, 1, 0, 1j], [1, 0, -1j, 0], [0, 1j, 0, 1], [-1j, 0, 1, 0]]) / np.sqrt(2)

# name: (qubits, angles, matrix of the angles)
GATES = {
    "h": (1, 0, lambda: H), "x": (1, 0, lambda: X), "y": (1, 0, lambda: Y), "z": (1, 0, lambda: Z),
    "s": (1, 0, lambda: S), "sdg": (1, 0, lambda: S.conj().T), "t": (1, 0, lambda: T),
    "tdg": (1, 0, lambda: T.conj().T), "sx": (1, 0, lambda: SX), "sxdg": (1, 0, lambda: SX.conj().T),
    "p": (1, 1, phase), "rx": (1, 1, rx), "ry": (1, 1, ry), "rz": (1, 1, rz), "u": (1, 3, u),
    "u1": (1, 1, phase), "u2": (1, 2, lambda f, lam: u(np.pi / 2, f, lam)), "u3": (1, 3, u), "r": (1, 2, r),
    "cx": (2, 0, lambda: controlled(X)), "cy": (2, 0, lambda: controlled(Y)), "cz": (2, 0, lambda: controlled(Z)),
    "ch": (2, 0, lambda: controlled(H)), "cs": (2, 0, lambda: controlled(S)),
    "csdg": (2, 0, lambda: controlled(S.conj().T)), "csx": (2, 0, lambda: controlled(SX)),
    "cp": (2, 1, lambda t: controlled(phase(t))), "crx": (2, 1, lambda t: controlled(rx(t))),
    "cry": (2, 1, lambda t: controlled(ry(t))), "crz": (2, 1, lambda t: controlled(rz(t))),
    "cu": (2, 4, lambda t, f, lam, g: controlled(np.exp(1j * g) * u(t, f, lam))),
    "cu1": (2, 1, lambda t: controlled(phase(t))), "cu3": (2, 3, lambda t, f, lam: controlled(u(t, f, lam))),
    "swap": (2, 0, lambda: SWAP), "iswap": (2, 0, lambda: ISWAP), "dcx": (2, 0, lambda: CX_HIGH @ CX_LOW),
    "ecr": (2, 0, lambda: ECR), "rxx": (2, 1, lambda t: pair_rotation(X, X, t)),
    "ryy": (2, 1, lambda t: pair_rotation(Y, Y, t)), "rzz": (2, 1, lambda t: pair_rotation(Z, Z, t)),
    "rzx": (2, 1, lambda t: pair_rotation(Z, X, t)),
    "ccx": (3, 0, lambda: controlled(X, 2)), "ccz": (3, 0, lambda: controlled(Z, 2)),
    "cswap": (3, 0, lambda: np.eye(8, dtype=complex)[[0, 1, 2, 5, 4, 3, 6, 7]]),
}
NAMES = sorted(GATES)


def apply(state, n, gate, qubits):
    """gate on qubits, the first listed the low bit of the gate's index."""
    psi = state.reshape([2] * n)
    axes = [n - 1 - q for q in qubits]
    k = len(qubits)
    g = gate.reshape([2] * (2 * k))
    order = list(reversed(range(k)))
    g = g.transpose(order + [k + o for o in order])
    psi = np.tensordot(g, psi, axes=(list(range(k, 2 * k)), axes))
    psi = np.moveaxis(psi, list(range(k)), axes)
    return psi.reshape(-1)


def random_program(seed, n, gates, near):
    rng = np.random.default_rng(seed)
    ops = []
    for _ in range(gates):
        name = NAMES[rng.integers(len(NAMES))]
        width, count, matrix = GATES[name]
        qubits = [int(q) for q in rng.choice(n, width, replace=False)]
        angles = []
        for _ in range(count):
            if near and rng.random() < 0.5:
                off = float(rng.choice([-1, 1]) * 10 ** rng.uniform(-5, -2))
                angles.append(float(rng.integers(-4, 5) * np.pi / 2 + off))
            else:
                angles.append(float(rng.uniform(-np.pi, np.pi)))
        ops.append((name, angles, qubits, matrix(*angles)))
    return ops


def circuit(ops, n, measured):
    qc = hfl.QuantumCircuit(n, n)
    for name, angles, qubits, _ in ops:
        getattr(qc, name)(*angles, *qubits)
    if measured is not None:
        qc.measure(measured, measured)
    return qc


BANDS = ((0.5, 1.0), (0.1, 0.5), (0.01, 0.1), (0.001, 0.01))
KEYS = ("amp", "prob", "zero", "1-F", "kept/sqrt(p)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--circuits", type=int, default=3000)
    parser.add_argument("--first-seed", type=int, default=0)
    parser.add_argument("--angles", choices=("uniform", "near"), default="uniform")
    args = parser.parse_args()
    n, measured = 7, 2
    guide = ["0"] * n
    guide[n - 1 - measured] = "1"
    guide = "".join(guide)
    ones = ((np.arange(2 ** n) >> measured) & 1) == 1
    backend = hfl.BackendV2()
    worst = {(precision, band): dict.fromkeys(KEYS, 0.0) for precision in ("single", "double") for band in BANDS}
    counted = {key: 0 for key in worst}
    warned = {"single": 0, "double": 0}
    for seed in range(args.first_seed, args.first_seed + args.circuits):
        ops = random_program(seed, n, 8, args.angles == "near")
        state = np.zeros(2 ** n, dtype=complex)
        state[0] = 1
        for _, _, qubits, gate in ops:
            state = apply(state, n, gate, qubits)
        p = float(np.sum(np.abs(state[ones]) ** 2))
        band = next((b for b in BANDS if b[0] <= p <= b[1]), None)
        if band is None:
            continue
        after = np.where(ones, state, 0) / np.sqrt(p)
        for precision in ("single", "double"):
            read = {}
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                for label, where in (("before", None), ("after", measured)):
                    result = backend.run(circuit(ops, n, where), shots=1, precision=precision, guide=[guide]).result()
                    read[label] = (np.array(result.get_statevector()), np.array(result.get_probabilities()))
            if any(issubclass(w.category, RuntimeWarning) for w in caught):
                warned[precision] += 1
                continue
            vector, probabilities = read["after"]
            zeros = np.abs(after) < 1e-12
            errors = {
                "amp": np.max(np.abs(vector - after)),
                "prob": np.max(np.abs(probabilities - np.abs(after) ** 2)),
                "zero": np.max(np.abs(vector[zeros]), initial=0.0),
                "1-F": abs(1 - abs(np.vdot(after, vector)) ** 2),
                "kept/sqrt(p)": np.linalg.norm(np.where(ones, read["before"][0] - state, 0)) / np.sqrt(p),
            }
            entry = worst[(precision, band)]
            for key in KEYS:
                entry[key] = max(entry[key], float(errors[key]))
            counted[(precision, band)] += 1
    print(f"{args.circuits} circuits of {n} qubits and 8 gates (seeds {args.first_seed}.., angles {args.angles}), "
          f"measure q[{measured}] forced to 1; left out for a warning: single {warned['single']}, "
          f"double {warned['double']}; outcomes below p = 0.001 left out")
    print(f"{'':7s} {'p':>13s} {'runs':>6s}" + "".join(f" {key:>13s}" for key in KEYS))
    for precision in ("single", "double"):
        for band in BANDS:
            if not counted[(precision, band)]:
                continue
            entry = worst[(precision, band)]
            print(f"{precision:7s} {band[0]:>6g} - {band[1]:<4g} {counted[(precision, band)]:6d}" +
                  "".join(f" {entry[key]:13.3g}" for key in KEYS))


if __name__ == "__main__":
    main()

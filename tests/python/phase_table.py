"""A table of random circuits with non-zero global phases, put through random
sequences of the circuit operations that carry a circuit into another one or
make a new circuit of it: `compose` (at the end or the front, with or without
a qubit list), `append` of a circuit, `append` and `compose` of its
`to_gate()`, `control` (one to three controls, with control states),
`inverse`, `repeat`, `copy` and `assign_parameters`, nested up to 5 levels.

Each case keeps, beside the circuit, its unitary worked out here with numpy
from textbook gate matrices, the global phase included: attaching multiplies
the unitaries, a control builds the controlled unitary of the whole circuit
(phase and all), an inverse takes the adjoint and a repetition the power.
The engine's state of the final circuit, from |0...0> and from a random
entangled start, must be that unitary's column (amplitudes, phase included).

tests/python/test_operations_phase.py runs a fixed sample of the table;
scripts/phase_table.py runs all of it and prints its counts.
"""
import math
import warnings

import numpy as np

import HalcyonForgeLib as hfl
from qasm_reference import H, P, RX, RY, RZ, SX, U, X, Y, Z  # textbook gate matrices

MAX_QUBITS = 6
MAX_LEVEL = 5
# The engine drops singular values below 1e-4 even when asked to be exact,
# which moves amplitudes by some 1e-4; a lost phase moves them by far more
# (every phase is at least 0.3 from 0 mod 2 pi).
TOLERANCE = 1e-3

S = np.diag([1, 1j])
T = np.diag([1, np.exp(1j * math.pi / 4)])


def R(t, p):
    c, s = math.cos(t / 2), math.sin(t / 2)
    return np.array([[c, -1j * np.exp(-1j * p) * s], [-1j * np.exp(1j * p) * s, c]])


def controlled(u, k, active=None):
    """u on the qubits above k low control qubits, when those are in `active`
    (all ones by default)."""
    n_sub = int(round(math.log2(u.shape[0])))
    active = (1 << k) - 1 if active is None else active
    dim = 1 << (k + n_sub)
    m = np.eye(dim, dtype=complex)
    idx = np.array([(s << k) | active for s in range(1 << n_sub)])
    m[np.ix_(idx, idx)] = u
    return m


# name -> (qubits, angles, matrix builder on those qubits, first qubit = low bit)
GATES = {
    "h": (1, 0, lambda: H), "x": (1, 0, lambda: X), "y": (1, 0, lambda: Y), "z": (1, 0, lambda: Z),
    "s": (1, 0, lambda: S), "sdg": (1, 0, lambda: S.conj().T), "t": (1, 0, lambda: T),
    "tdg": (1, 0, lambda: T.conj().T), "sx": (1, 0, lambda: SX), "sxdg": (1, 0, lambda: SX.conj().T),
    "rx": (1, 1, RX), "ry": (1, 1, RY), "rz": (1, 1, RZ), "p": (1, 1, P), "u1": (1, 1, P),
    "u": (1, 3, U), "u2": (1, 2, lambda p, l: U(math.pi / 2, p, l)), "r": (1, 2, R),
    "cx": (2, 0, lambda: controlled(X, 1)), "cy": (2, 0, lambda: controlled(Y, 1)),
    "cz": (2, 0, lambda: controlled(Z, 1)), "ch": (2, 0, lambda: controlled(H, 1)),
    "cs": (2, 0, lambda: controlled(S, 1)), "csdg": (2, 0, lambda: controlled(S.conj().T, 1)),
    "csx": (2, 0, lambda: controlled(SX, 1)),
    "swap": (2, 0, lambda: np.eye(4, dtype=complex)[[0, 2, 1, 3]]),
    "cp": (2, 1, lambda t: controlled(P(t), 1)), "crx": (2, 1, lambda t: controlled(RX(t), 1)),
    "cry": (2, 1, lambda t: controlled(RY(t), 1)), "crz": (2, 1, lambda t: controlled(RZ(t), 1)),
    "cu": (2, 4, lambda t, p, l, g: controlled(np.exp(1j * g) * U(t, p, l), 1)),
    "cu3": (2, 3, lambda t, p, l: controlled(U(t, p, l), 1)),
    "ccx": (3, 0, lambda: controlled(X, 2)),
    "cswap": (3, 0, lambda: controlled(np.eye(4, dtype=complex)[[0, 2, 1, 3]], 1)),
}
# Gates that also take a Parameter for their angle: the case binds it by name.
SYMBOLIC = ("rx", "ry", "rz", "p")
# Multi-controlled gates on a list of controls and a target.
LIST_GATES = {"mcx": (0, lambda: X), "mcp": (1, P), "mcrz": (1, RZ), "mcry": (1, RY)}
PARAMETER_NAMES = ("alpha", "beta", "gamma")


def apply(u_full, m, qubits, n):
    """m (first qubit = low bit of its index) on `qubits` of an n-qubit
    operator u_full (qubit q = bit q of the index), applied after u_full."""
    k = len(qubits)
    t = u_full.reshape([2] * n + [-1])
    mt = m.reshape([2] * (2 * k))
    t = np.tensordot(mt, t, axes=([k + (k - 1 - j) for j in range(k)], [n - 1 - qubits[j] for j in range(k)]))
    t = np.moveaxis(t, [k - 1 - j for j in range(k)], [n - 1 - qubits[j] for j in range(k)])
    return t.reshape(1 << n, -1)


def embedded(m, qubits, n):
    return apply(np.eye(1 << n, dtype=complex), m, qubits, n)


def phase_angle(rng):
    """A phase at least 0.3 away from every multiple of 2 pi."""
    return float(rng.choice([-1, 1]) * rng.uniform(0.3, math.pi))


class Case:
    """A circuit, its unitary (phase included) and what made it."""

    def __init__(self, qc, unitary, steps, bindings, composites, inverse_composites=True):
        self.qc, self.unitary, self.steps = qc, unitary, steps
        self.bindings = bindings  # parameter name -> value still to bind
        self.composites = composites  # inverse refuses it: it holds composite records
        self.inverse_composites = inverse_composites  # its inverse holds composites (csx's network)
        self.nesting = 0  # attached circuits inside attached circuits

    def derived(self, qc, unitary, step, composites=None, inverse_composites=None):
        case = Case(qc, unitary, self.steps + [step], dict(self.bindings),
                    self.composites if composites is None else composites,
                    self.inverse_composites if inverse_composites is None else inverse_composites)
        case.nesting = self.nesting
        return case

    @property
    def n(self):
        return self.qc.num_qubits + self.qc.num_ancillas


def base_case(rng, n, values):
    qc = hfl.QuantumCircuit(n, n, global_phase=phase_angle(rng))
    u = np.eye(1 << n, dtype=complex)
    bindings = {}
    kinds = set()
    for _ in range(int(rng.integers(1, 7))):
        names = [g for g in GATES if GATES[g][0] <= n] + ([g for g in LIST_GATES] if n >= 3 else [])
        name = names[int(rng.integers(len(names)))]
        kinds.add(name)
        if name in LIST_GATES:
            nangles, mat = LIST_GATES[name]
            qubits = [int(q) for q in rng.choice(n, size=int(rng.integers(2, n + 1)), replace=False)]
            angles = [float(a) for a in rng.uniform(-math.pi, math.pi, size=nangles)]
            getattr(qc, name)(*angles, qubits[:-1], qubits[-1])
            sorted_controls = sorted(qubits[:-1])
            m = controlled(mat(*angles), len(sorted_controls))
            u = apply(u, m, sorted_controls + [qubits[-1]], n)
            continue
        arity, nangles, mat = GATES[name]
        qubits = [int(q) for q in rng.choice(n, size=arity, replace=False)]
        angles = [float(a) for a in rng.uniform(-math.pi, math.pi, size=nangles)]
        if name in SYMBOLIC and rng.random() < 0.3:
            pname = PARAMETER_NAMES[int(rng.integers(len(PARAMETER_NAMES)))]
            angles = [values[pname]]
            bindings[pname] = values[pname]
            getattr(qc, name)(hfl.Parameter(pname), *qubits)
        else:
            getattr(qc, name)(*angles, *qubits)
        u = apply(u, mat(*angles), qubits, n)
    composites = bool(kinds & ({"ccx", "cswap"} | set(LIST_GATES)))
    return Case(qc, np.exp(1j * qc.global_phase) * u, [f"base({n})"], bindings, composites, "csx" in kinds)


def bound(case, inplace):
    if not case.bindings:
        return case
    if inplace:
        case.qc.assign_parameters(dict(case.bindings), inplace=True)
        qc = case.qc
    else:
        qc = case.qc.assign_parameters(dict(case.bindings))
    done = case.derived(qc, case.unitary, f"assign{'(inplace)' if inplace else ''}")
    done.bindings = {}
    return done


ATTACHES = ("compose", "compose_front", "compose_mapped", "append", "append_gate", "compose_gate")


def attach(rng, host, sub, level):
    n, k = host.n, sub.n
    if host.qc.num_clbits < sub.qc.num_clbits:
        # A controlled host may have fewer classical bits than a smaller circuit.
        host.qc.AddClBits(sub.qc.num_clbits - host.qc.num_clbits)
    how = ATTACHES[int(rng.integers(len(ATTACHES)))]
    if how in ("compose", "compose_front"):
        qubits = list(range(k))
    else:
        qubits = [int(q) for q in rng.choice(n, size=k, replace=False)]
    front = how == "compose_front" or (how == "compose_gate" and rng.random() < 0.5)
    if how == "compose":
        host.qc.compose(sub.qc)
    elif how == "compose_front":
        host.qc.compose(sub.qc, front=True)
    elif how == "compose_mapped":
        host.qc.compose(sub.qc, qubits)
    elif how == "append":
        host.qc.append(sub.qc, qubits)
    elif how == "append_gate":
        host.qc.append(sub.qc.to_gate(), qubits)
    else:
        host.qc.compose(sub.qc.to_gate(), qubits, front=front)
    m = embedded(sub.unitary, qubits, n)
    unitary = host.unitary @ m if front else m @ host.unitary
    case = host.derived(host.qc, unitary, f"{how}@{level}[{'/'.join(sub.steps)}]", composites=True)
    case.bindings.update(sub.bindings)
    case.nesting = max(host.nesting, sub.nesting + 1)
    return case


def make(rng, level, values, max_qubits=MAX_QUBITS):
    """A case of at most `level` levels of operations on at most max_qubits qubits."""
    if level == 0 or max_qubits == 1 or rng.random() < 0.1:
        return base_case(rng, int(rng.integers(1, min(4, max_qubits) + 1)), values)
    ops = ("attach", "attach", "attach", "control", "control", "inverse", "repeat", "copy", "assign")
    op = ops[int(rng.integers(len(ops)))]
    if op == "attach":
        # The attached circuit is the deeper one: it is what nests.
        host = make(rng, int(rng.integers(0, level)), values, max_qubits)
        sub = make(rng, level - 1, values, host.n)
        return attach(rng, host, sub, level)
    if op == "control":
        k = int(rng.integers(1, min(3, max_qubits - 1) + 1))
        inner = make(rng, level - 1, values, max_qubits - k)
        state = "".join(rng.choice(["0", "1"], size=k)) if rng.random() < 0.5 else ""
        active = (1 << k) - 1 if not state else sum(1 << j for j in range(k) if state[k - 1 - j] == "1")
        qc = inner.qc.control(k, ctrl_state=state)
        return inner.derived(qc, controlled(inner.unitary, k, active), f"control({k},'{state}')@{level}",
                             composites=True)
    inner = make(rng, level - 1, values, max_qubits)
    if op == "inverse" and not inner.composites:
        inner = bound(inner, rng.random() < 0.5)  # parameters must be bound first
        return inner.derived(inner.qc.inverse(), inner.unitary.conj().T, f"inverse@{level}",
                             composites=inner.inverse_composites, inverse_composites=True)
    if op == "repeat" or op == "inverse":
        reps = int(rng.integers(1, 4))
        return inner.derived(inner.qc.repeat(reps), np.linalg.matrix_power(inner.unitary, reps),
                             f"repeat({reps})@{level}")
    if op == "copy":
        return inner.derived(inner.qc.copy(), inner.unitary, f"copy@{level}")
    case = bound(inner, rng.random() < 0.5)
    case.steps[-1] += f"@{level}"
    return case


def chain(rng, depth, values):
    """A circuit attached inside `depth` hosts in turn, each level perhaps
    controlled or repeated as well: the deepest nests of the table."""
    case = make(rng, 1, values, 3)
    for level in range(1, depth + 1):
        if rng.random() < 0.3 and case.n < MAX_QUBITS:
            k = int(rng.integers(1, min(2, MAX_QUBITS - case.n) + 1))
            case = case.derived(case.qc.control(k), controlled(case.unitary, k), f"control({k},'')@{level}",
                                composites=True)
        elif rng.random() < 0.3:
            case = case.derived(case.qc.repeat(2), case.unitary @ case.unitary, f"repeat(2)@{level}")
        host = base_case(rng, int(rng.integers(case.n, MAX_QUBITS + 1)), values)
        case = attach(rng, host, case, level)
    return case


def cases(count=600, seed=20270115):
    """(description, case) pairs; the parameters shared by a case's circuits
    take one value each, bound at the end where a step did not bind them.
    One case in six is a chain of 3 to 5 attached levels."""
    rng = np.random.default_rng(seed)
    out = []
    while len(out) < count:
        values = {name: float(rng.uniform(-math.pi, math.pi)) for name in PARAMETER_NAMES}
        if len(out) % 6 == 5:
            case = chain(rng, int(rng.integers(3, MAX_LEVEL + 1)), values)
        else:
            case = make(rng, int(rng.integers(1, MAX_LEVEL + 1)), values)
        case = bound(case, rng.random() < 0.5)
        out.append((" ".join(case.steps), case))
    return out


def start_circuit(rng, n, clbits):
    """A random entangled start (ry, rz on every qubit, a chain of cx) and its state."""
    qc = hfl.QuantumCircuit(n, clbits)
    u = np.eye(1 << n, dtype=complex)
    for q in range(n):
        a, b = rng.uniform(-math.pi, math.pi, 2)
        qc.ry(float(a), q)
        qc.rz(float(b), q)
        u = apply(u, RZ(b) @ RY(a), [q], n)
    for q in range(n - 1):
        qc.cx(q, q + 1)
        u = apply(u, controlled(X, 1), [q, q + 1], n)
    return qc, u[:, 0]


def state_of(qc):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # the cut of tiny singular values
        result = hfl.BackendV2().run(qc, shots=1, precision="double", performance="LIBERAL").result()
    return np.array(result.get_statevector())


def check(case, rng):
    """The problems of one case: [] when both states match its unitary."""
    problems = []
    expected = case.unitary[:, 0]
    got = state_of(case.qc)
    if not np.allclose(got, expected, rtol=0, atol=TOLERANCE):
        problems.append(f"from |0>: max difference {np.max(np.abs(got - expected)):.3g}")
    start, psi = start_circuit(rng, case.n, case.qc.num_clbits)
    start.compose(case.qc)
    got = state_of(start)
    expected = case.unitary @ psi
    if not np.allclose(got, expected, rtol=0, atol=TOLERANCE):
        problems.append(f"from a random start: max difference {np.max(np.abs(got - expected)):.3g}")
    return problems


def run(table, seed=7):
    """Returns (right, wrong): descriptions, the wrong ones with their problems."""
    rng = np.random.default_rng(seed)
    right, wrong = [], []
    for description, case in table:
        problems = check(case, rng)
        (wrong if problems else right).append(description + ("" if not problems else ": " + "; ".join(problems)))
    return right, wrong

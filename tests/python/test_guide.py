"""A guide forces the measurements of each shot: the k-th character from the
right is qubit k's outcome, wherever the gates have moved the qubit and
whichever classical bit it is measured into. Checked against a dense numpy
simulation that follows the guided branch of every measurement and reset."""
import functools
import re
import warnings

import numpy as np
import pytest

import HalcyonForgeLib as hfl
from test_execution import GATES, Dense, X

# A forced outcome less probable than this, or a free one nearer an even
# chance, is left out of the checks: rounding in single precision decides it.
UNSURE = 1e-3


def relabelled(psi, n, layout):
    """The state in which qubit k holds what qubit layout[k] held."""
    tensor = psi.reshape([2] * n)  # axis n - 1 - q is qubit q
    return np.transpose(tensor, [n - 1 - layout[n - 1 - axis] for axis in range(n)]).reshape(-1)


def guided_bits(n, nclbits, ops, guide, layout=None):
    """The classical bits (highest first) that a shot guided by guide stores,
    or None where a forced outcome is (nearly) impossible or a free one
    (nearly) an even chance. ops: ("gate", name, angles, qubits),
    ("measure", qubit, bit), ("reset", qubit). A run of consecutive
    measurements takes its qubits in ascending order: character k from the
    right forces qubit k, a qubit beyond the guide takes its more probable
    outcome. The final layout renames the qubits before the first
    measurement or reset."""
    state = Dense(n)
    bits = [0] * nclbits
    index = np.arange(2**n)

    def settle(q):
        p1 = float(np.sum(np.abs(state.psi[((index >> q) & 1) == 1]) ** 2))
        if q < len(guide):
            value = int(guide[len(guide) - 1 - q])
            if (p1 if value else 1 - p1) < UNSURE:
                return None
        else:
            if abs(p1 - 0.5) < UNSURE:
                return None
            value = 1 if p1 > 0.5 else 0
        state.psi = np.where(((index >> q) & 1) == value, state.psi, 0)
        state.psi /= np.linalg.norm(state.psi)
        return value

    renamed = layout is None
    k = 0
    while k < len(ops):
        op = ops[k]
        if op[0] != "gate" and not renamed:
            state.psi = relabelled(state.psi, n, layout)
            renamed = True
        if op[0] == "gate":
            _, name, angles, qubits = op
            arity, _, matrix = GATES[name]
            if arity == 1:
                state.one(matrix(*angles), qubits[0])
            else:
                state.two(matrix(*angles), qubits[0], qubits[1])
        elif op[0] == "reset":
            value = settle(op[1])
            if value is None:
                return None
            if value:
                state.one(X, op[1])
        else:
            batch = []
            while k < len(ops) and ops[k][0] == "measure":
                batch.append(ops[k])
                k += 1
            for q in sorted({q for _, q, _ in batch}):
                value = settle(q)
                if value is None:
                    return None
                for _, measured, bit in batch:
                    if measured == q:
                        bits[bit] = value
            continue
        k += 1
    return "".join(str(b) for b in reversed(bits))


def circuit_of(n, nclbits, ops):
    qc = hfl.QuantumCircuit(n, nclbits)
    for op in ops:
        if op[0] == "gate":
            getattr(qc, op[1])(*op[2], *op[3])
        elif op[0] == "measure":
            qc.measure(op[1], op[2])
        else:
            qc.reset(op[1])
    return qc


def run_memory(backend, qc, guides, precision, road="caller", **options):
    """Runs guided shots on the caller's thread, on shot threads or as a
    queued job."""
    if road == "caller":
        options["max_threads"] = 1
    else:
        options["max_threads"] = 4
        if road == "async":
            options["mode"] = "async"
    job = backend.run(qc, shots=len(guides), guide=guides, precision=precision, **options)
    if road == "async":
        job.wait_for_final_state(timeout=120, wait=0.01)
    return job.result().get_memory()


# ---- each character forces its own qubit ---------------------------------------------

def plus_then(*middle, bits=(0, 1, 2, 3)):
    """Four qubits in |+>, qubit 0 measured, the middle gates, then qubits 1
    to 3 measured; qubit q goes to classical bit bits[q]."""
    ops = [("gate", "h", [], [q]) for q in range(4)]
    ops.append(("measure", 0, bits[0]))
    ops += [("gate", name, [], list(qubits)) for name, qubits in middle]
    ops += [("measure", q, bits[q]) for q in (1, 2, 3)]
    return ops


ALL_SIXTEEN = [format(g, "04b") for g in range(16)]

CASES = {
    "far cz": (plus_then(("cz", (0, 3))), {}),
    "neighbours' cz": (plus_then(("cz", (0, 1))), {}),
    "far swap and back": (plus_then(("swap", (0, 3)), ("swap", (0, 3))), {}),
    "far cz and cx": (plus_then(("cz", (3, 0)), ("cx", (1, 3))), {}),
    "far cz, qubits into other bits": (plus_then(("cz", (0, 3)), bits=(3, 1, 0, 2)), {}),
    "far cz, final layout reversed": (plus_then(("cz", (0, 3))), {"final_layout": [3, 2, 1, 0]}),
    "far cz, final layout turned": (plus_then(("cz", (1, 3)), ("cz", (0, 2))), {"final_layout": [1, 2, 3, 0]}),
}


@pytest.mark.parametrize("precision", ["double", "single"])
@pytest.mark.parametrize("case", list(CASES))
def test_each_character_forces_its_own_qubit(backend, case, precision):
    # Every outcome has probability 1/16: each of the sixteen shots stores
    # its guide's bits, the first shot (run whole) and the later ones
    # (resumed from the state before the first measurement) alike.
    ops, options = CASES[case]
    expected = [guided_bits(4, 4, ops, guide, options.get("final_layout")) for guide in ALL_SIXTEEN]
    assert None not in expected
    memory = run_memory(backend, circuit_of(4, 4, ops), ALL_SIXTEEN, precision, **options)
    assert memory == expected


@pytest.mark.parametrize("dialect", ["qasm", "qasm3"])
def test_guided_runs_of_files(backend, tmp_path, dialect):
    # A file whose program is one circuit runs it with the run's guide.
    ops, _ = CASES["far cz and cx"]
    path = tmp_path / "guided.qasm"
    path.write_text(getattr(circuit_of(4, 4, ops), dialect)())
    expected = [guided_bits(4, 4, ops, guide) for guide in ALL_SIXTEEN]
    memory = backend.run(str(path), shots=16, guide=ALL_SIXTEEN, max_threads=1, precision="double")
    assert memory.result().get_memory() == expected


def test_guided_measurements_inside_a_composite(backend):
    # The composite measures qubit 0, acts between far qubits, measures the
    # rest: its measurements read the guide as the circuit's own do.
    inner = hfl.QuantumCircuit(4, 4)
    inner.measure(0, 0)
    inner.cz(0, 3)
    inner.cx(1, 3)
    for q in (1, 2, 3):
        inner.measure(q, q)
    qc = hfl.QuantumCircuit(4, 4)
    for q in range(4):
        qc.h(q)
    qc.append(inner.to_gate(), [0, 1, 2, 3], [0, 1, 2, 3])
    for precision in ("double", "single"):
        assert run_memory(backend, qc, ALL_SIXTEEN, precision) == ALL_SIXTEEN


# ---- random circuits with far gates between measurement rounds -----------------------

def far_pair(rng, n):
    a = int(rng.integers(n))
    b = int(rng.choice([q for q in range(n) if abs(q - a) >= 2]))
    return [a, b]


def far_rounds(rng, n):
    """Turns and gates between far qubits, a round of measurements of half the
    qubits into shuffled bits, a reset of one unmeasured qubit, more turns
    and far gates, and a round that measures the others."""
    ops = []

    def layer():
        ops.extend(("gate", "ry", [float(rng.uniform(0.3, 2.8))], [q]) for q in range(n))
        for _ in range(n):
            name = ("cz", "cx", "swap", "crx")[int(rng.integers(4))]
            angles = [float(rng.uniform(0.5, 2.5))] if name == "crx" else []
            ops.append(("gate", name, angles, far_pair(rng, n)))

    bit_of = [int(b) for b in rng.permutation(n)]
    order = [int(q) for q in rng.permutation(n)]
    first, reset, second = order[: n // 2], order[n // 2], order[n // 2 + 1:]
    layer()
    ops += [("measure", q, bit_of[q]) for q in first]
    ops.append(("reset", reset))
    layer()
    ops += [("measure", q, bit_of[q]) for q in second]
    return ops


@functools.lru_cache(maxsize=None)
def random_case(seed):
    """A circuit of 5 to 8 qubits and 128 guides, each with the bits its shot
    must store: whole guides and guides two characters short, among those
    whose branches the checks can decide."""
    rng = np.random.default_rng(7100 + seed)
    n = 5 + seed % 4
    ops = far_rounds(rng, n)
    candidates = []
    for width in (n, n - 2):
        for g in range(2**width):
            guide = format(g, "0{}b".format(width))
            bits = guided_bits(n, n, ops, guide)
            if bits is not None:
                candidates.append((guide, bits))
    picked = [candidates[int(i)] for i in rng.integers(len(candidates), size=128)]
    return n, ops, [g for g, _ in picked], [b for _, b in picked]


@pytest.mark.parametrize("road", ["caller", "shot threads", "async"])
@pytest.mark.parametrize("precision", ["double", "single"])
@pytest.mark.parametrize("seed", range(4))
def test_guided_shots_of_random_circuits_with_far_gates_between_rounds(backend, seed, precision, road):
    n, ops, guides, expected = random_case(seed)
    assert sum(len(g) < n for g in guides) > 10
    memory = run_memory(backend, circuit_of(n, n, ops), guides, precision, road)
    assert memory == expected


# ---- a guided run moves no qubit it does not have to ----------------------------------

@pytest.mark.parametrize("precision", ["double", "single"])
@pytest.mark.parametrize("road", ["caller", "shot threads"])
def test_a_guided_run_keeps_pairs_far_apart_whole(backend, precision, road):
    # Bell pairs (i, i + 10): the gates leave bonds of 2, the natural order
    # would need 1,024. A guided run is as exact as a drawn one, and every
    # shot stores its guide.
    n = 20
    qc = hfl.QuantumCircuit(n, n)
    for i in range(10):
        qc.h(i)
        qc.cx(i, i + 10)
    for q in range(n):
        qc.measure(q, q)
    rng = np.random.default_rng(29)
    halves = ["".join(str(b) for b in rng.integers(2, size=10)) for _ in range(120)]
    guides = [h + h for h in halves]
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # an approximate run warns
        memory = run_memory(backend, qc, guides, precision, road)
    assert memory == guides


# ---- what a guide may hold ---------------------------------------------------------

GUIDE_REFUSAL = 'Invalid input for "guide". Try bitstrings of 0s and 1s.'

# Each holds a character that is no outcome: a digit past 1, a letter, a
# blank, a sign, a character of two bytes, a NUL and a line end, in a str or
# in bytes, alone or after good strings.
BAD_GUIDES = [["2"], ["x01"], [" "], ["-"], ["\u00e9"], ["01", "0\x001"], [b"01", b"1\n"], ["11", "10", "1 0"]]


def guide_roads(tmp_path):
    """Each way a run takes a guide: a circuit run on the caller's thread or
    queued, and files whose program is one circuit (OpenQASM 2.0 and 3) or is
    interpreted once per shot."""
    ops = plus_then(("cz", (0, 3)))
    qc = circuit_of(4, 4, ops)
    for dialect in ("qasm", "qasm3"):
        (tmp_path / (dialect + ".qasm")).write_text(getattr(qc, dialect)())
    (tmp_path / "per_shot.qasm").write_text('OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[2] q;\nbit[2] c;\n'
                                            "h q[0];\nc[0] = measure q[0];\nif (c[0]) x q[1];\n"
                                            "c[1] = measure q[1];\n")
    return {"caller": (qc, {}), "async": (qc, {"mode": "async"}),
            "OpenQASM 2.0 file": (str(tmp_path / "qasm.qasm"), {}),
            "OpenQASM 3 file": (str(tmp_path / "qasm3.qasm"), {}),
            "file run per shot": (str(tmp_path / "per_shot.qasm"), {})}


@pytest.mark.parametrize("guide", BAD_GUIDES, ids=repr)
def test_a_guide_of_any_character_but_0_and_1_is_refused_on_every_road(backend, tmp_path, guide):
    # Refused before anything happens: no job is made, no output file
    # written, and a later run on the same road keeps its guide.
    for road, (target, options) in guide_roads(tmp_path).items():
        before = backend.__getstate__()
        out = tmp_path / (road + ".out")
        with pytest.raises(RuntimeError) as error:
            backend.run(target, shots=2, guide=guide, file=str(out), **options)
        assert str(error.value) == GUIDE_REFUSAL, road
        assert backend.__getstate__() == before and not out.exists(), road


def test_guides_of_0s_and_1s_still_force_their_outcomes_on_every_road(backend, tmp_path):
    # The same roads with good guides, str and bytes: the circuit's shots
    # store what the dense reference says their guides force; so does a file
    # interpreted once per shot, whose q[1] copies q[0] (forced to 0, then 1).
    ops = plus_then(("cz", (0, 3)))
    guides = ["0110", b"1011"]
    expected = [guided_bits(4, 4, ops, g.decode() if isinstance(g, bytes) else g) for g in guides]
    for road, (target, options) in guide_roads(tmp_path).items():
        job = backend.run(target, shots=2, guide=guides, precision="double", **options)
        job.wait_for_final_state(timeout=120, wait=0.01)
        memory = job.result().get_memory()
        assert memory == (["00", "11"] if road == "file run per shot" else expected), road


def program_reading_after(ops, n, rounds):
    """The circuit of ops as an OpenQASM 3 program that reads a measured bit
    after the first `rounds` measurements: interpreted once per shot, each
    shot runs its circuit midway and goes on from the state that run left."""
    text = circuit_of(n, n, ops).qasm3()
    measures = list(re.finditer(r"measure q\[\d+\] -> (\w+)\[(\d+)\];\n", text))
    at = measures[rounds - 1]
    return text[:at.end()] + f"if ({at.group(1)}[{at.group(2)}] == 1) {{ }}\n" + text[at.end():]


@pytest.mark.parametrize("threads", [1, 4])
def test_a_file_interpreted_once_per_shot_takes_the_guide_and_the_final_layout(backend, tmp_path, threads):
    # Far gates, a round of measurements, a reset and more far gates between
    # rounds, read midway: each shot stores what the dense reference says its
    # guide forces once the layout has renamed the qubits ahead of the first
    # measurement, as the same circuit's run does, and as the program does
    # where it reads no bit and is one circuit. Shot i takes string i, on the
    # run's own thread and on shot threads.
    rng = np.random.default_rng(7400 + threads)
    n = 6
    ops = far_rounds(rng, n)
    layout = [int(q) for q in rng.permutation(n)]
    candidates = []
    for g in range(2**n):
        guide = format(g, "0{}b".format(n))
        bits = guided_bits(n, n, ops, guide, layout)
        if bits is not None:
            candidates.append((guide, bits))
    picked = [candidates[int(i)] for i in rng.integers(len(candidates), size=128)]
    guides, expected = [g for g, _ in picked], [b for _, b in picked]
    per_shot = tmp_path / "per_shot.qasm"
    per_shot.write_text(program_reading_after(ops, n, 2))
    one_circuit = tmp_path / "one_circuit.qasm"
    one_circuit.write_text(circuit_of(n, n, ops).qasm3())
    for target in (str(per_shot), str(one_circuit), circuit_of(n, n, ops)):
        job = backend.run(target, shots=len(guides), guide=guides, final_layout=layout, max_threads=threads,
                          precision="double")
        assert job.result().get_memory() == expected, target


@pytest.mark.parametrize("road", ["caller", "shot threads", "async"])
def test_a_guide_list_shorter_than_the_shots_leaves_later_shots_drawn_and_a_longer_one_is_cut(backend, road):
    # One qubit in |+>: the two guided shots give 1, the 198 others are drawn
    # (all 198 alike has probability 2^-197). Three shots take three of five
    # strings and ask nothing of the other two.
    qc = hfl.QuantumCircuit(1, 1)
    qc.h(0)
    qc.measure(0, 0)
    options = {"max_threads": 1} if road == "caller" else {"max_threads": 4}
    if road == "async":
        options["mode"] = "async"
    job = backend.run(qc, shots=200, guide=["1", "1"], **options)
    job.wait_for_final_state(timeout=120, wait=0.01)
    memory = job.result().get_memory()
    assert len(memory) == 200 and memory[:2] == ["1", "1"]
    assert set(memory[2:]) == {"0", "1"}
    job = backend.run(qc, shots=3, guide=["1"] * 5, **options)
    job.wait_for_final_state(timeout=120, wait=0.01)
    assert job.result().get_memory() == ["1", "1", "1"]

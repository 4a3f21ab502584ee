"""One qubit order per circuit: the layout optimiser's renumbering and a run's
final layout compose, so a run's final_layout=L names the circuit's own
qubits whatever the optimiser did, before or after it, and the circuit keeps
L for its later runs, as does every circuit made from it with the same
qubits (an attached circuit runs under its host's layout). Every road
(state read-outs, amplitudes, counts and memory on the caller's thread, on
shot threads and in a queued job, guided shots, and files whose program is
one circuit or is interpreted once per shot) is checked against the plain circuit's state, worked out with numpy
and relabelled by L."""
import collections
import contextlib
import io
import re

import numpy as np
import pytest

import HalcyonForgeLib as hfl
from test_execution import assert_counts_match, build, close, random_circuit
from test_guide import relabelled
from qasm_reference import GATES, Dense

TOL = 1e-7

# The optimiser takes this one from cost 15 to 6; with the layout the plain
# circuit gives P(q_k = 1) = 0.0, 1.0, 0.248, 0.189.
FOUR_QUBITS = [("x", [], [0]), ("ry", [0.9], [1]), ("ry", [2.1], [3])] + [("cx", [], [0, 3]), ("cz", [], [1, 3])] * 3


CIRCUITS = {
    # ops, a layout, another layout
    "four qubits": (FOUR_QUBITS, [2, 0, 3, 1], [1, 3, 0, 2]),
    "five qubits": (random_circuit(np.random.default_rng(7), 5, 24), [3, 0, 4, 1, 2], [4, 2, 0, 3, 1]),
}

# Steps before the run that is checked: "opt" optimises, ("run", k) runs with
# layout k (0: the circuit's first layout, 1: its other one); then the run
# itself with layout k or none, and the layout the plain circuit needs to
# give the same numbers.
SCENARIOS = {
    "plain": ([], None, None),
    "plain, layout given": ([], 0, 0),
    "plain, layout kept": ([("run", 0)], None, 0),
    "optimised": (["opt"], None, None),
    "optimised, layout given": (["opt"], 0, 0),
    "optimised, layout kept": (["opt", ("run", 0)], None, 0),
    "layout kept, then optimised": ([("run", 0), "opt"], None, 0),
    "layout kept, optimised, another given": ([("run", 0), "opt"], 1, 1),
    "optimised, layout kept, optimised again": (["opt", ("run", 0), "opt"], None, 0),
}


def optimise(qc):
    # The optimiser's report goes to standard output; it is not what is tested.
    with contextlib.redirect_stdout(io.StringIO()):
        return hfl.OptimizeQuantumCircuit(qc)


def prepared(circuit, scenario, measured):
    """The circuit after the scenario's steps, the options of the checked
    run, and the state the plain circuit gives with the expected layout."""
    ops, *layouts = CIRCUITS[circuit]
    steps, given, expected = SCENARIOS[scenario]
    n = len(layouts[0])
    qc, ref = build(ops, n)
    if measured:
        for q in range(n):
            qc.measure(q, q)
    backend = hfl.BackendV2()
    improved = False
    for step in steps:
        if step == "opt":
            before, after = optimise(qc)
            improved = improved or after < before
        else:
            backend.run(qc, shots=1, final_layout=layouts[step[1]], precision="double").result()
    assert improved or "opt" not in steps, "the optimiser must renumber the circuit for the row to mean anything"
    options = {"precision": "double"}
    if given is not None:
        options["final_layout"] = layouts[given]
    psi = ref.psi if expected is None else relabelled(ref.psi, n, layouts[expected])
    return qc, options, psi, n


def probabilities_of(psi, n, qubits):
    p = np.abs(psi) ** 2
    out = np.zeros(2 ** len(qubits))
    for index, value in enumerate(p):
        out[sum(((index >> q) & 1) << i for i, q in enumerate(qubits))] += value
    return out


def pauli_of(psi, n, letters, qubits):
    """<psi| P |psi>, the last letter on the first listed qubit."""
    mats = {"X": np.array([[0, 1], [1, 0]]), "Y": np.array([[0, -1j], [1j, 0]]), "Z": np.diag([1, -1])}
    phi = psi.reshape([2] * n)
    for i, q in enumerate(qubits):
        axis = n - 1 - q
        phi = np.moveaxis(np.tensordot(mats[letters[len(letters) - 1 - i]], phi, axes=([1], [axis])), 0, axis)
    return np.vdot(psi, phi.reshape(-1))


def amplitudes_of(psi, keys):
    return [psi[int(key, 2)] for key in keys]


def check_amplitudes(result, psi):
    keys = list(result.get_counts())
    assert close(result.get_amplitude(0, 0), amplitudes_of(psi, keys), TOL)
    assert close([complex(*pair) for pair in result.data(0)["amplitudes"]], amplitudes_of(psi, keys), TOL)


def check_counts(result, psi, n, shots):
    counts = result.get_counts()
    assert_counts_match(counts, np.abs(psi) ** 2, shots, n)
    assert collections.Counter(result.get_memory()) == counts
    check_amplitudes(result, psi)


# ---- the roads: each runs the prepared circuit and checks what it reads ----------------

def statevector(backend, qc, options, psi, n, tmp_path):
    result = backend.run(qc, **options).result()
    assert close(result.get_statevector(), psi, TOL)
    assert close([complex(*pair) for pair in result.data(0)["statevector"]], psi, TOL)


def probabilities(backend, qc, options, psi, n, tmp_path):
    result = backend.run(qc, **options).result()
    assert close(result.get_probabilities(), np.abs(psi) ** 2, TOL)
    for qubits in ([2, 0], [n - 1], [1, 3, 0]):
        assert close(result.get_probabilities(qubits_list=qubits), probabilities_of(psi, n, qubits), TOL)


def pauli(backend, qc, options, psi, n, tmp_path):
    result = backend.run(qc, **options).result()
    for letters, qubits in (("XZY", [3, 0, 2]), ("ZZ", [0, n - 1]), ("Z", [2]), ("YX", [1, 0])):
        value = result.get_pauliexpectationvalue(letters, qubits, 0, 0)
        assert abs(value - pauli_of(psi, n, letters, qubits)) < 2 * TOL, (letters, qubits)


def amplitude(backend, qc, options, psi, n, tmp_path):
    # One shot: its bit string's amplitude in the state before the measurements.
    result = backend.run(qc, shots=1, **options).result()
    assert abs(psi[int(result.get_memory()[0], 2)]) > 1e-9
    check_amplitudes(result, psi)


def sync_counts(backend, qc, options, psi, n, tmp_path):
    shots = 3000
    check_counts(backend.run(qc, shots=shots, max_threads=1, **options).result(), psi, n, shots)


def shot_threads(backend, qc, options, psi, n, tmp_path):
    # Amplitudes written to a file keep the shots after the first off the
    # sampler: they run on shot threads (on hosts with four or more processors).
    shots = 400
    path = tmp_path / "lines.txt"
    result = backend.run(qc, shots=shots, max_threads=4, generate_amplitude=True, file=str(path), **options).result()
    check_counts(result, psi, n, shots)
    lines = path.read_text().splitlines()
    assert [line.split()[0] for line in lines] == result.get_memory()
    for line in lines:
        bits, re_part, im_part = line.split()
        assert abs(complex(float(re_part), float(im_part)) - psi[int(bits, 2)]) < 1e-7, line


def queued(backend, qc, options, psi, n, tmp_path):
    shots = 2000
    job = backend.run(qc, shots=shots, mode="async", **options)
    job.wait_for_final_state(timeout=120, wait=0.01)
    check_counts(job.result(), psi, n, shots)


def guided(backend, qc, options, psi, n, tmp_path):
    # The plain circuit's likeliest outcomes, forced on the caller's thread
    # and on shot threads; the shots beyond the guide are drawn.
    likely = [format(int(i), f"0{n}b") for i in np.argsort(-np.abs(psi))[:4] if abs(psi[i]) ** 2 > 0.01]
    for threads, shots in ((1, len(likely)), (4, 150)):
        result = backend.run(qc, shots=shots, guide=likely, max_threads=threads, **options).result()
        memory = result.get_memory()
        assert memory[:len(likely)] == likely
        assert all(abs(psi[int(bits, 2)]) > 1e-9 for bits in memory)
        check_amplitudes(result, psi)


def program_file(qc, tmp_path, per_shot):
    """The measured circuit as an OpenQASM 3 file. Per shot, the program
    reads the first measured bit before it measures the others: its shots
    are interpreted one by one, and the read runs the circuit midway."""
    text = qc.qasm3()
    if per_shot:
        first = re.search(r"measure q\[0\] -> (\w+)\[0\];\n", text)
        text = text[:first.end()] + f"if ({first.group(1)}[0] == 1) {{ }}\n" + text[first.end():]
    path = tmp_path / ("per_shot.qasm" if per_shot else "one_circuit.qasm")
    path.write_text(text)
    return str(path)


def file_one_circuit(backend, qc, options, psi, n, tmp_path):
    # A program that reads no measured bit loads once and runs as a circuit.
    shots = 2000
    result = backend.run(program_file(qc, tmp_path, False), shots=shots, max_threads=1, **options).result()
    check_counts(result, psi, n, shots)


def file_per_shot(backend, qc, options, psi, n, tmp_path):
    # Each shot is the program interpreted anew; the first on the run's own
    # thread, the others there (max_threads=1) or on shot threads. Each line
    # carries the shot's amplitude in the state before its first measurement.
    path = program_file(qc, tmp_path, True)
    for threads, shots in ((1, 300), (4, 400)):
        out = tmp_path / f"lines_{threads}.txt"
        result = backend.run(path, shots=shots, max_threads=threads, generate_amplitude=True, file=str(out),
                             **options).result()
        counts = result.get_counts()
        assert_counts_match(counts, np.abs(psi) ** 2, shots, n)
        assert collections.Counter(result.get_memory()) == counts
        lines = out.read_text().splitlines()
        assert [line.split()[0] for line in lines] == result.get_memory()
        for line in lines:
            bits, re_part, im_part = line.split()
            assert abs(complex(float(re_part), float(im_part)) - psi[int(bits, 2)]) < 1e-7, line


ROADS = {
    # check, measured, whether it runs the prepared circuit itself (a file
    # run makes a circuit of its own, which has no history of runs and
    # optimisations)
    "statevector": (statevector, False, True),
    "probabilities": (probabilities, False, True),
    "pauli": (pauli, False, True),
    "amplitude": (amplitude, True, True),
    "sync counts and memory": (sync_counts, True, True),
    "shot threads": (shot_threads, True, True),
    "async": (queued, True, True),
    "guide": (guided, True, True),
    "file, one circuit": (file_one_circuit, True, False),
    "file, per shot": (file_per_shot, True, False),
}

CASES = [(circuit, scenario, road) for circuit in CIRCUITS for scenario in SCENARIOS for road in ROADS
         if ROADS[road][2] or not SCENARIOS[scenario][0]]


@pytest.mark.parametrize("circuit, scenario, road", CASES)
def test_a_final_layout_names_the_circuits_own_qubits_on_every_road(tmp_path, circuit, scenario, road):
    check, measured, _ = ROADS[road]
    qc, options, psi, n = prepared(circuit, scenario, measured)
    check(hfl.BackendV2(), qc, options, psi, n, tmp_path)


def test_the_issue_example_reads_the_plain_circuits_marginals():
    # Optimised (cost 15 -> 6), then run with a layout: the marginals are
    # those of the plain circuit with that layout, and so are the next run's.
    ops, layout, _ = CIRCUITS["four qubits"]
    qc, _ = build(ops, 4)
    assert optimise(qc) == (15, 6)
    backend = hfl.BackendV2()
    for options in ({"final_layout": layout}, {}):
        result = backend.run(qc, precision="double", **options).result()
        ones = [result.get_probabilities(qubits_list=[k])[1] for k in range(4)]
        assert close(ones, [0.0, 1.0, 0.2475769, 0.1891950], 1e-6)


# ---- makers: a made circuit of the same qubits runs with the layout its source kept ----

# Neither its own inverse nor its own reverse, with every qubit in use, so
# that each maker gives a state of its own; the layout moves every qubit.
MADE_FROM = [("h", [], [0]), ("cx", [], [0, 1]), ("ry", [0.7], [2]), ("t", [], [1]), ("s", [], [2]),
             ("cx", [], [2, 0])]
SOURCES = {
    # ops, the layout a run leaves, whether the optimiser renumbers first
    "plain": (MADE_FROM, [2, 0, 1], False),
    # q2 gains a gate: measure_active measures every qubit.
    "optimised": (FOUR_QUBITS + [("ry", [0.4], [2])], [2, 0, 3, 1], True),
}
HOST_OPS = [("x", [], [1])]


def kept(ops, layout, optimised=False, measured=False):
    """The circuit of ops after one run given layout: it keeps the layout."""
    n = len(layout)
    qc, _ = build(ops, n)
    if optimised:
        before, after = optimise(qc)
        assert after < before, "the optimiser must renumber the circuit for the row to mean anything"
    if measured:
        qc.measure_all()
    hfl.BackendV2().run(qc, shots=1, final_layout=layout, precision="double").result()
    return qc


def reference(ops, n, layout=None, inverse=False):
    """The numpy state of ops (their inverse: the adjoints in reverse order),
    renamed once at the end as a run with that final layout renames it."""
    dense = Dense(n)
    for name, angles, on in (reversed(ops) if inverse else ops):
        matrix = np.asarray(GATES[name][2](*angles))
        dense.apply(matrix.conj().T if inverse else matrix, on)
    return dense.psi if layout is None else relabelled(dense.psi, n, layout)


def with_parameter(ops, layout, optimised):
    qc = kept(ops, layout, optimised)
    qc.ry(hfl.Parameter("theta"), 1)
    return qc.assign_parameters({"theta": 0.3})


def empty_like(ops, layout, optimised):
    made = kept(ops, layout, optimised).copy_empty_like()
    for name, angles, on in HOST_OPS:
        getattr(made, name)(*angles, *on)
    return made


def on_empty_like(ops, layout, optimised, attach):
    source = kept(ops, layout, optimised)
    made = source.copy_empty_like()
    getattr(made, attach)(source)
    return made


def onto_host(ops, layout, optimised, attach, host_layout):
    """Attached to a host of the same qubits: the host runs with its own
    layout (none, or one a run of its own left), never the attached one's."""
    n = len(layout)
    host = kept(HOST_OPS, host_layout) if host_layout else build(HOST_OPS, n)[0]
    source = kept(ops, layout, optimised)
    if attach == "to_gate":
        host.append(source.to_gate(), list(range(n)))
    else:
        getattr(host, attach)(source)
    return host


def measured_in_place(ops, layout, optimised, how):
    qc = kept(ops, layout, optimised)
    getattr(qc, how)()
    return qc


# maker -> (the made circuit from (ops, layout, optimised), the state a run
# of it gives from (ops, n, layout), whether it is measured already)
MADE = {
    "copy": (lambda o, l, opt: kept(o, l, opt).copy(), lambda o, n, l: reference(o, n, l), False),
    "copy_empty_like": (lambda o, l, opt: empty_like(o, l, opt), lambda o, n, l: reference(HOST_OPS, n, l), False),
    "copy_empty_like, compose": (lambda o, l, opt: on_empty_like(o, l, opt, "compose"),
                                 lambda o, n, l: reference(o, n, l), False),
    "copy_empty_like, append": (lambda o, l, opt: on_empty_like(o, l, opt, "append"),
                                lambda o, n, l: reference(o, n, l), False),
    "inverse": (lambda o, l, opt: kept(o, l, opt).inverse(), lambda o, n, l: reference(o, n, l, inverse=True),
                False),
    "reverse_ops": (lambda o, l, opt: kept(o, l, opt).reverse_ops(), lambda o, n, l: reference(o[::-1], n, l),
                    False),
    # The circuit's own run, its qubits read in reverse order.
    "reverse_bits": (lambda o, l, opt: kept(o, l, opt).reverse_bits(),
                     lambda o, n, l: relabelled(reference(o, n, l), n, list(range(n))[::-1]), False),
    "repeat": (lambda o, l, opt: kept(o, l, opt).repeat(2), lambda o, n, l: reference(o * 2, n, l), False),
    "assign_parameters": (with_parameter, lambda o, n, l: reference(o + [("ry", [0.3], [1])], n, l), False),
    "remove_final_measurements": (lambda o, l, opt: kept(o, l, opt, measured=True).remove_final_measurements(False),
                                  lambda o, n, l: reference(o, n, l), False),
    "measure_all": (lambda o, l, opt: kept(o, l, opt).measure_all(inPlace=False), lambda o, n, l: reference(o, n, l),
                    True),
    "measure_all in place": (lambda o, l, opt: measured_in_place(o, l, opt, "measure_all"),
                             lambda o, n, l: reference(o, n, l), True),
    "measure_active": (lambda o, l, opt: kept(o, l, opt).measure_active(inPlace=False),
                       lambda o, n, l: reference(o, n, l), True),
    "measure_active in place": (lambda o, l, opt: measured_in_place(o, l, opt, "measure_active"),
                                lambda o, n, l: reference(o, n, l), True),
    "compose onto a host": (lambda o, l, opt: onto_host(o, l, opt, "compose", None),
                            lambda o, n, l: reference(HOST_OPS + o, n), False),
    "append onto a host": (lambda o, l, opt: onto_host(o, l, opt, "append", None),
                           lambda o, n, l: reference(HOST_OPS + o, n), False),
    "to_gate onto a host": (lambda o, l, opt: onto_host(o, l, opt, "to_gate", None),
                            lambda o, n, l: reference(HOST_OPS + o, n), False),
    "compose onto a host with a layout": (lambda o, l, opt: onto_host(o, l, opt, "compose", l[::-1]),
                                          lambda o, n, l: reference(HOST_OPS + o, n, l[::-1]), False),
    "append onto a host with a layout": (lambda o, l, opt: onto_host(o, l, opt, "append", l[::-1]),
                                         lambda o, n, l: reference(HOST_OPS + o, n, l[::-1]), False),
    # One more qubit: the layout would not fit, and the controlled circuit is
    # built from the records alone. Control 0 is active on |0>.
    "control": (lambda o, l, opt: kept(o, l, opt).control(1, ctrl_state="0"),
                lambda o, n, l: reference([(name, a, [q + 1 for q in on]) for name, a, on in o], n + 1), False),
}


@pytest.mark.parametrize("source", list(SOURCES))
@pytest.mark.parametrize("maker", list(MADE))
def test_a_made_circuit_runs_with_the_layout_its_source_kept(source, maker):
    ops, layout, optimised = SOURCES[source]
    make, expected, measured = MADE[maker]
    made = make(ops, layout, optimised)
    n = made.num_qubits
    psi = expected(ops, len(layout), layout)
    backend = hfl.BackendV2()
    if not measured:
        assert close(backend.run(made, precision="double").result().get_statevector(), psi, TOL)
        made.measure_all()
    # Twice: a run given no layout leaves the kept one for the next.
    for _ in range(2):
        check_counts(backend.run(made, shots=2000, max_threads=1, precision="double").result(), psi, n, 2000)

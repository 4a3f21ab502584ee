"""Saving a finished simulation state and restoring it into a new circuit:
round trips in both precisions against a dense numpy simulation, the file
format read back independently, version-1 files, every refusal, and damaged
files."""
import ast
import math
import os
import re
import struct
import subprocess
import sys
import textwrap
import threading
import time
import warnings

import numpy as np
import pytest

import HalcyonForgeLib as hfl
from test_execution import assert_counts_match

SIGNATURE = b"55aaHNZEAVYETNAEK55AA"


def backend_for(precision):
    return hfl.HalcyonForgeProvider().get_backend(precision=precision)


# ---- a dense reference ---------------------------------------------------

def rx(t):
    c, s = math.cos(t / 2), math.sin(t / 2)
    return np.array([[c, -1j * s], [-1j * s, c]])


def ry(t):
    c, s = math.cos(t / 2), math.sin(t / 2)
    return np.array([[c, -s], [s, c]])


def rz(t):
    return np.diag([np.exp(-0.5j * t), np.exp(0.5j * t)])


H = np.array([[1, 1], [1, -1]]) / math.sqrt(2)
X = np.array([[0, 1], [1, 0]])


def apply_one(state, n, q, m):
    psi = state.reshape([2] * n)  # axis k is qubit n-1-k
    axis = n - 1 - q
    psi = np.moveaxis(np.tensordot(m, psi, axes=([1], [axis])), 0, axis)
    return psi.reshape(-1)


def apply_cx(state, n, c, t):
    out = state.copy()
    for i in range(len(state)):
        if i >> c & 1:
            out[i] = state[i ^ (1 << t)]
    return out


def apply_cz(state, n, a, b):
    out = state.copy()
    for i in range(len(state)):
        if i >> a & 1 and i >> b & 1:
            out[i] = -state[i]
    return out


def random_ops(n, count, rng):
    ops = []
    for _ in range(count):
        kind = rng.choice(["h", "x", "rx", "ry", "rz", "cx", "cz"])
        a, b = rng.choice(n, 2, replace=False)
        ops.append((kind, int(a), int(b), float(rng.uniform(-math.pi, math.pi))))
    return ops


def add_ops(qc, ops):
    for kind, a, b, t in ops:
        if kind in ("h", "x"):
            getattr(qc, kind)(a)
        elif kind in ("rx", "ry", "rz"):
            getattr(qc, kind)(t, a)
        else:
            getattr(qc, kind)(a, b)


def dense(n, ops, phase=0.0):
    state = np.zeros(2 ** n, dtype=complex)
    state[0] = 1
    return apply_ops(state, n, ops) * np.exp(1j * phase)


def apply_ops(state, n, ops):
    for kind, a, b, t in ops:
        if kind == "h":
            state = apply_one(state, n, a, H)
        elif kind == "x":
            state = apply_one(state, n, a, X)
        elif kind in ("rx", "ry", "rz"):
            state = apply_one(state, n, a, {"rx": rx, "ry": ry, "rz": rz}[kind](t))
        elif kind == "cx":
            state = apply_cx(state, n, a, b)
        else:
            state = apply_cz(state, n, a, b)
    return state


# ---- the file format, read and written here from its description ---------

class Reader:
    def __init__(self, data, pos=0):
        self.data, self.pos = data, pos

    def take(self, n):
        if self.pos + n > len(self.data):
            raise EOFError
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def u64(self):
        return struct.unpack("<Q", self.take(8))[0]

    def i64(self):
        return struct.unpack("<q", self.take(8))[0]

    def i32(self):
        return struct.unpack("<i", self.take(4))[0]

    def f64(self):
        return struct.unpack("<d", self.take(8))[0]

    def string(self):
        n = self.u64()
        raw = self.take(n + 1)
        assert raw[-1:] == b"\0"
        return raw[:-1]


def parse_header(data):
    r = Reader(data)
    h = {"signature": r.string(), "version": r.string(), "date": r.string(), "time": r.string(),
         "header_size": r.u64(), "name": r.string(), "phase": r.f64(), "qubits": r.i64(), "clbits": r.i64()}
    for kind in ("quantum", "ancilla", "classical"):
        h[kind] = [(r.i32(), r.string()) for _ in range(r.u64())]
    if h["version"] in (b"00.03.000", b"00.04.000"):
        # The marks of the classical registers (1 output, 2 discards) and the
        # bits that store 1; version 4 then the bits that store 0.
        h["marks"] = [r.u64() for _ in range(r.u64())]
        h["ones"] = [r.u64() for _ in range(r.u64())]
        if h["version"] == b"00.04.000":
            h["zeros"] = [r.u64() for _ in range(r.u64())]
    h["layout"] = [r.u64() for _ in range(r.u64())]
    if h["version"] in (b"00.02.000", b"00.03.000", b"00.04.000"):
        h["precision"] = r.u64()
        h["end_mark"] = r.u64()
    h["end"] = r.pos
    return h


def enc_string(text):
    return struct.pack("<Q", len(text)) + text + b"\0"


def build_header(h, version=b"00.02.000"):
    out = enc_string(h["signature"]) + enc_string(version) + enc_string(h["date"]) + enc_string(h["time"])
    out += struct.pack("<Q", h["header_size"]) + enc_string(h["name"])
    out += struct.pack("<dqq", h["phase"], h["qubits"], h["clbits"])
    for kind in ("quantum", "ancilla", "classical"):
        out += struct.pack("<Q", len(h[kind]))
        for size, name in h[kind]:
            out += struct.pack("<i", size) + enc_string(name)
    if version in (b"00.03.000", b"00.04.000"):
        marks = h.get("marks", [0] * len(h["classical"]))
        lists = [h.get("ones", [])] + ([h.get("zeros", [])] if version == b"00.04.000" else [])
        out += struct.pack("<Q", len(marks)) + b"".join(struct.pack("<Q", m) for m in marks)
        for bits in lists:
            out += struct.pack("<Q", len(bits)) + b"".join(struct.pack("<Q", b) for b in bits)
    out += struct.pack("<Q", len(h["layout"])) + b"".join(struct.pack("<Q", e) for e in h["layout"])
    if version in (b"00.02.000", b"00.03.000", b"00.04.000"):
        out += struct.pack("<QQ", h["precision"], h["end_mark"])
    return out


def parse_payload(data, pos, complex_size):
    """Fields of the engine payload and its own size count, as described."""
    real_size = complex_size // 2
    r = Reader(data, pos)
    p = {"signature": r.string(), "memory_size": r.u64(), "qubits": r.i64(), "clbits": r.i64()}
    counted = 40
    sites = []
    for _ in range(r.u64()):
        site = {"bond_limit": r.i64(), "threads": r.u64(), "max_threads": r.u64(), "matrices": []}
        counted += 32
        for _ in range(r.u64()):
            rows, cols = r.u64(), r.u64()
            values = np.frombuffer(r.take(rows * cols * complex_size),
                                   dtype=np.complex128 if complex_size == 16 else np.complex64)
            site["matrices"].append(values.reshape(cols, rows).T)
            counted += 16 + rows * cols * complex_size
        sites.append(site)
    weights = []
    for _ in range(r.u64()):
        length = r.u64()
        weights.append(np.frombuffer(r.take(length * real_size),
                                     dtype=np.float64 if real_size == 8 else np.float32))
        counted += 8 + length * real_size
    maps = []
    for _ in range(2):
        count = r.u64()
        maps.append([r.u64() for _ in range(count)])
        counted += 8 + 8 * count
    p.update(sites=sites, weights=weights, index=maps[0], sequence=maps[1], counted=counted, end=r.pos)
    return p


def contract(p, n):
    """The state vector the payload describes, qubit q as bit q of the index."""
    # Amplitude of the position values v: A_0^{v0} diag(l_0) A_1^{v1} ... A_{n-1}^{v(n-1)}.
    psi = np.ones((1, 1), dtype=complex)  # rows: values of positions so far, cols: bond
    for pos, site in enumerate(p["sites"]):
        a0, a1 = (m.astype(complex) for m in site["matrices"])
        w = p["weights"][pos].astype(float)
        # new row index: (old row) * 2 + value of this position
        psi = np.stack([psi @ a0 * w, psi @ a1 * w], axis=1).reshape(-1, a0.shape[1])
    amps = psi[:, 0]  # index: value of position 0 is the most significant
    state = np.zeros(2 ** n, dtype=complex)
    for i, amp in enumerate(amps):
        index = 0
        for pos in range(n):
            bit = i >> (n - 1 - pos) & 1
            index |= bit << p["index"][pos]
        state[index] = amp
    return state


# ---- round trips ---------------------------------------------------------

@pytest.mark.parametrize("precision,tolerance", [("double", 1e-10), ("single", 2e-4)])
def test_restore_continues_the_run(tmp_path, precision, tolerance):
    rng = np.random.default_rng(2024)
    n = 5
    first, second = random_ops(n, 40, rng), random_ops(n, 30, rng)
    backend = backend_for(precision)
    qc = hfl.QuantumCircuit(n, n, "first half")
    add_ops(qc, first)
    # A run takes its global phase from its options and gives it to the circuit.
    result = backend.run(qc, shots=1, global_phase=0.3).result()
    np.testing.assert_allclose(result.get_statevector(), dense(n, first, 0.3), atol=tolerance)
    path = str(tmp_path / "state.bin")
    result.SaveSystemStateToDiskFile(path)

    restored = hfl.QuantumCircuit(simulation_state_file=path)
    assert restored.name == "first half"
    assert restored.global_phase == 0.3
    assert (restored.num_qubits, restored.num_clbits) == (n, n)
    add_ops(restored, second)
    # The loaded state carries its phase already; the next run does not add one.
    continued = backend.run(restored, shots=1).result().get_statevector()
    np.testing.assert_allclose(continued, dense(n, first + second, 0.3), atol=tolerance)


def relabelled(state, n, layout):
    """The state with its qubits renamed by a final layout: new qubit k is old qubit layout[k]."""
    out = np.zeros_like(state)
    for index in range(2 ** n):
        out[sum(((index >> layout[k]) & 1) << k for k in range(n))] = state[index]
    return out


# (qubits, layout of the saved run): a swap, a 3-cycle, and a 5-qubit
# permutation that is no involution.
SAVED_LAYOUTS = [(2, [1, 0]), (3, [1, 2, 0]), (5, [3, 0, 4, 1, 2])]


@pytest.mark.parametrize("precision,tolerance", [("double", 1e-10), ("single", 2e-4)])
def test_a_saved_final_layout_is_applied_once(tmp_path, precision, tolerance):
    backend = backend_for(precision)
    rng = np.random.default_rng(77)
    for n, layout in SAVED_LAYOUTS:
        # The reported case on two qubits: x(0) renamed to qubit 1, then h(1).
        first = [("x", 0, 1, 0)] if n == 2 else random_ops(n, 12, rng)
        second = [("h", 1, 0, 0)] if n == 2 else random_ops(n, 10, rng)
        qc = hfl.QuantumCircuit(n, n, "laid out")
        add_ops(qc, first)
        result = backend.run(qc, shots=1, final_layout=layout).result()
        saved = relabelled(dense(n, first), n, layout)
        np.testing.assert_allclose(result.get_statevector(), saved, atol=tolerance)
        path = str(tmp_path / ("layout%d.state" % n))
        result.SaveSystemStateToDiskFile(path)
        assert parse_header(open(path, "rb").read())["layout"] == layout

        # The restored state is already in the renamed order; the gates added
        # to it use those names.
        continued = hfl.QuantumCircuit(simulation_state_file=path)
        add_ops(continued, second)
        state = backend.run(continued, shots=1).result().get_statevector()
        expected = apply_ops(saved, n, second)
        np.testing.assert_allclose(state, expected, atol=tolerance, err_msg=str(layout))

        # A layout given with the continuing run renames once more, once.
        other = [int(q) for q in np.roll(range(n), 1)]
        continued = hfl.QuantumCircuit(simulation_state_file=path)
        add_ops(continued, second)
        state = backend.run(continued, shots=1, final_layout=other).result().get_statevector()
        np.testing.assert_allclose(state, relabelled(expected, n, other), atol=tolerance, err_msg=str(layout))


@pytest.mark.parametrize("precision", ["double", "single"])
def test_a_restored_basis_state_measures_in_the_saved_order(tmp_path, precision):
    # x on qubit 0 under a 3-cycle moves the 1 to qubit 2 (layout[2] = 0);
    # measuring the restored state finds it there, with or without the
    # backup that runs of two or more shots keep.
    backend = backend_for(precision)
    qc = hfl.QuantumCircuit(3, 3)
    qc.x(0)
    path = str(tmp_path / "basis.state")
    backend.run(qc, shots=1, final_layout=[1, 2, 0]).result().SaveSystemStateToDiskFile(path)
    for shots in (1, 5):
        continued = hfl.QuantumCircuit(simulation_state_file=path)
        continued.measure([0, 1, 2], [0, 1, 2])
        assert backend.run(continued, shots=shots).result().get_counts() == {"100": shots}
        # A gate ahead of the measurements, on the renamed qubit.
        continued = hfl.QuantumCircuit(simulation_state_file=path)
        continued.cx(2, 0)
        continued.measure([0, 1, 2], [0, 1, 2])
        assert backend.run(continued, shots=shots).result().get_counts() == {"101": shots}


# ---- every run of a restored circuit ---------------------------------------
# The restored state takes the place |0...0> has for other circuits: each run
# starts from it and applies all of the circuit's instructions, whatever
# earlier runs did, with one shot or many, synchronous or queued.

def saved_state(tmp_path, backend, n, clbits, ops, name):
    """The path of the state a run of ops leaves on n qubits, and that state as a dense vector."""
    qc = hfl.QuantumCircuit(n, clbits, name)
    add_ops(qc, ops)
    path = str(tmp_path / (name + ".state"))
    backend.run(qc, shots=1).result().SaveSystemStateToDiskFile(path)
    return path, dense(n, ops)


@pytest.mark.parametrize("precision,tolerance", [("double", 1e-10), ("single", 2e-4)])
def test_every_run_of_a_restored_circuit_starts_from_the_restored_state(tmp_path, precision, tolerance):
    backend = backend_for(precision)
    rng = np.random.default_rng(31)
    n = 4
    path, restored_state = saved_state(tmp_path, backend, n, n, random_ops(n, 25, rng), "random")
    # Gates, more gates, then nothing new: three runs in a row.
    stages = [random_ops(n, 8, rng), random_ops(n, 8, rng), []]
    for mode in ("sync", "async"):
        for shots in (1, 5):
            qc = hfl.QuantumCircuit(simulation_state_file=path)
            applied, results = [], []
            for k, stage in enumerate(stages):
                add_ops(qc, stage)
                applied += stage
                expected = apply_ops(restored_state, n, applied)
                result = backend.run(qc, shots=shots, mode=mode).result()
                np.testing.assert_allclose(result.get_statevector(), expected, atol=tolerance,
                                           err_msg=str((mode, shots, k)))
                results.append((result, expected))
            # Each result keeps the state of its own run.
            for k, (result, expected) in enumerate(results):
                np.testing.assert_allclose(result.get_statevector(), expected, atol=tolerance,
                                           err_msg=str((mode, shots, k)))
            # Measured after those runs: the outcomes follow the same state,
            # shot by shot (60) or drawn from it (400).
            qc.measure(list(range(n)), list(range(n)))
            for many in (60, 400):
                counts = backend.run(qc, shots=many, mode=mode).result().get_counts()
                assert_counts_match(counts, np.abs(expected) ** 2, many, n)


# Runs of a restored 2-qubit basis state (x on qubit 0: |01>), stage after
# stage; "m" measures every qubit (measure_all). A run that measures reports
# the basis state that all the gates so far lead the restored state to,
# since measuring a basis state leaves it as it is.
BASIS_RUNS = [
    # (classical bits of the saved circuit, stages)
    (2, [[("h", 1, 0, 0), ("h", 1, 0, 0)], ["m"]]),     # "01", not "00"
    (2, [[("x", 1, 0, 0)], [("x", 0, 1, 0), "m"]]),     # "10": the appended x(0) is applied
    (2, [["m"], [("x", 1, 0, 0), "m"], []]),            # "01", then "11" twice
    (0, [["m"], [("x", 1, 0, 0), "m"]]),                # the bits measure_all adds to a restored circuit
]


@pytest.mark.parametrize("precision", ["double", "single"])
def test_restored_basis_state_runs_report_the_same_outcome_in_every_run(tmp_path, precision):
    backend = backend_for(precision)
    for index, (clbits, stages) in enumerate(BASIS_RUNS):
        path, restored_state = saved_state(tmp_path, backend, 2, clbits, [("x", 0, 1, 0)], "basis%d" % index)
        for mode in ("sync", "async"):
            for shots in (1, 5, 150):
                qc = hfl.QuantumCircuit(simulation_state_file=path)
                state, measured = restored_state, False
                for k, stage in enumerate(stages):
                    for op in stage:
                        if op == "m":
                            qc.measure_all()
                            measured = True
                        else:
                            add_ops(qc, [op])
                            state = apply_ops(state, 2, [op])
                    result = backend.run(qc, shots=shots, mode=mode).result()
                    where = (index, mode, shots, k)
                    if measured:
                        key = format(int(np.argmax(np.abs(state))), "02b")
                        assert result.get_counts() == {key: shots}, where
                    else:
                        np.testing.assert_allclose(result.get_statevector(), state, atol=2e-4, err_msg=str(where))


RESTORED_RUN_UNDER_A_CAP = """
    import resource, sys
    import HalcyonForgeLib as hfl
    backend = hfl.HalcyonForgeProvider().get_backend(precision="double")
    qc = hfl.QuantumCircuit(simulation_state_file=sys.argv[1])
    qc.h(1)
    backend.run(qc, shots=5)  # threads and runtimes are set up outside the cap
    # The circuit and the engine it links take these bits here; a run's new
    # engine cannot take them under the cap.
    qc.AddClBits(10_000_000)
    page = resource.getpagesize()
    mapped = int(open("/proc/self/statm").read().split()[0]) * page
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    cap = mapped + 40 * 2**20 if soft == resource.RLIM_INFINITY else min(mapped + 40 * 2**20, soft)
    resource.setrlimit(resource.RLIMIT_AS, (cap, hard))
    try:
        backend.run(qc, shots=1)
        print("returned")
    except MemoryError:
        print("memory")
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    print([(a.real, a.imag) for a in backend.run(qc, shots=1).result().get_statevector()])
"""


def test_a_restored_circuit_keeps_its_state_when_a_run_runs_out_of_memory(tmp_path):
    backend = backend_for("double")
    path, restored_state = saved_state(tmp_path, backend, 2, 2, [("x", 0, 1, 0)], "capped")
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(RESTORED_RUN_UNDER_A_CAP), path],
                         capture_output=True, text=True, timeout=120,
                         env=dict(os.environ, MALLOC_ARENA_MAX="1", OPENBLAS_NUM_THREADS="1"))
    assert out.returncode == 0, out.stderr[-2000:]
    outcome, state = out.stdout.splitlines()
    assert outcome == "memory"
    state = [complex(*pair) for pair in ast.literal_eval(state)]
    np.testing.assert_allclose(state, apply_ops(restored_state, 2, [("h", 1, 0, 0)]), atol=1e-10)


# ---- a saved state is its own run's -----------------------------------------
# A result's file restores to the state of that result's run, with the header
# (classical bits, registers, phase, layout) that run saw, whatever the circuit
# did since; the file it replaces stays until the new one is whole.

OPS = [("h", 0, 1, 0), ("cx", 0, 2, 0), ("ry", 1, 0, 0.7), ("rz", 2, 0, -1.1)]


def first_circuit():
    # Fewer classical bits than qubits: measure_all adds a register.
    qc = hfl.QuantumCircuit(hfl.QuantumRegister(3, "data"), hfl.ClassicalRegister(1, "low"),
                            hfl.ClassicalRegister(1, "high"), name="first")
    add_ops(qc, OPS)
    return qc


def bit_during_another_threads_run(qc, backend):
    """The first run is a synchronous one on another thread; the circuit gains
    a bit while its shots run (a progress line the run prints is the moment)."""
    asked, added = threading.Event(), threading.Event()

    class Progress:
        def write(self, text):
            if not asked.is_set():
                asked.set()
                added.wait()
            return len(text)

        def flush(self):
            pass

    def add_bit():
        asked.wait()
        qc.AddClBits(1, "late")
        added.set()

    helper = threading.Thread(target=add_bit)
    helper.start()
    saved_stdout, sys.stdout = sys.stdout, Progress()
    try:
        result = backend.run(qc, shots=1, global_phase=0.4, quiet=False).result()
    finally:
        sys.stdout = saved_stdout
        asked.set()
        added.set()
        helper.join()
    assert qc.num_clbits == 3
    return result


# (what the circuit does after its first run, whether the first run is queued
# or on another thread instead of plain)
LATER_CHANGES = {
    "a second run, then a bit": lambda qc, backend: (backend.run(qc, shots=1), qc.AddClBits(1, "late")),
    "a second run, then measure_all": lambda qc, backend: (backend.run(qc, shots=1), qc.measure_all()),
    "a second run of another phase and layout":
        lambda qc, backend: backend.run(qc, shots=1, global_phase=2.5, final_layout=[2, 0, 1]),
    "a phased circuit composed onto it, then a bit":
        lambda qc, backend: (qc.compose(hfl.QuantumCircuit(3, 0, global_phase=1.3), inplace=True),
                             backend.run(qc, shots=1), qc.AddClBits(2)),
}
FIRST_RUNS = {
    "a bit during another thread's run": bit_during_another_threads_run,
}


@pytest.mark.parametrize("case", sorted(LATER_CHANGES) + sorted(FIRST_RUNS))
def test_a_saved_state_restores_to_its_own_run(tmp_path, case):
    backend = backend_for("double")
    qc = first_circuit()
    if case in FIRST_RUNS:
        first = FIRST_RUNS[case](qc, backend)
    else:
        first = backend.run(qc, shots=1, global_phase=0.4).result()
        LATER_CHANGES[case](qc, backend)
    path = tmp_path / "first.state"
    path.write_bytes(b"an earlier file")
    first.SaveSystemStateToDiskFile(str(path))

    header = parse_header(path.read_bytes())
    assert (header["name"], header["phase"], header["qubits"], header["clbits"]) == (b"first", 0.4, 3, 2)
    assert header["classical"] == [(1, b"low"), (1, b"high")]
    assert header["layout"] == []
    restored = hfl.QuantumCircuit(simulation_state_file=str(path))
    assert (restored.num_clbits, restored.global_phase) == (2, 0.4)
    state = backend.run(restored, shots=1).result().get_statevector()
    np.testing.assert_allclose(state, dense(3, OPS, 0.4), atol=1e-10)


def late_bit_once_done(qc, backend):
    job = backend.run(qc, shots=1, mode="async", global_phase=0.4)
    job.wait_for_final_state(timeout=60, wait=0.01)
    qc.AddClBits(1, "late")
    return job, None


def late_bit_while_queued(qc, backend):
    from test_backend import blocking_circuit
    blocker = backend.run(blocking_circuit(), mode="async")
    job = backend.run(qc, shots=1, mode="async", global_phase=0.4)
    qc.AddClBits(1, "late")
    blocker.cancel()
    return job, None


def late_bit_while_running_after_a_synchronous_run(qc, backend):
    earlier = backend.run(qc, shots=1, global_phase=0.4).result()
    qc.delay(300, 0, "ms")  # the job's shot takes that long; the state is the same
    job = backend.run(qc, shots=1, mode="async", global_phase=0.4)
    while job.status() != hfl.JobStatus.RUNNING:
        time.sleep(0.001)
    qc.AddClBits(1, "late")  # waits for the job's shots, which use its engine
    return job, earlier


@pytest.mark.parametrize("case", [late_bit_once_done, late_bit_while_queued,
                                  late_bit_while_running_after_a_synchronous_run])
def test_bits_gained_after_an_asynchronous_run_go_to_its_file(tmp_path, case):
    # A job's run is the circuit's latest, whichever mode started it: the
    # classical bits the circuit gains once the job is made go to the job's
    # engine and file, and not to an earlier run's.
    backend = backend_for("double")
    qc = first_circuit()
    job, earlier = case(qc, backend)
    assert qc.num_clbits == 3
    path = tmp_path / "job.state"
    job.result().SaveSystemStateToDiskFile(str(path))
    header = parse_header(path.read_bytes())
    assert (header["name"], header["phase"], header["clbits"]) == (b"first", 0.4, 3)
    assert header["classical"] == [(1, b"low"), (1, b"high"), (1, b"late")]
    restored = hfl.QuantumCircuit(simulation_state_file=str(path))
    assert restored.num_clbits == 3
    np.testing.assert_allclose(backend.run(restored, shots=1).result().get_statevector(), dense(3, OPS, 0.4),
                               atol=1e-10)
    if earlier is not None:
        earlier.SaveSystemStateToDiskFile(str(path))
        header = parse_header(path.read_bytes())
        assert header["classical"] == [(1, b"low"), (1, b"high")] and header["clbits"] == 2


def test_a_restored_circuit_run_twice_saves_its_first_run(tmp_path):
    backend = backend_for("double")
    path, restored_state = saved_state(tmp_path, backend, 3, 3, OPS, "twice")
    qc = hfl.QuantumCircuit(simulation_state_file=path)
    qc.x(1)
    first = backend.run(qc, shots=1).result()
    qc.h(2)
    latest = backend.run(qc, shots=1).result()
    qc.AddClBits(1, "late")
    again = str(tmp_path / "again.state")
    first.SaveSystemStateToDiskFile(again)
    restored = hfl.QuantumCircuit(simulation_state_file=again)
    assert restored.num_clbits == 3
    np.testing.assert_allclose(backend.run(restored, shots=1).result().get_statevector(),
                               apply_ops(restored_state, 3, [("x", 1, 0, 0)]), atol=1e-10)
    # The bits a circuit gains go to the engine of its latest run too: that
    # run's file holds them, and restores.
    latest.SaveSystemStateToDiskFile(again)
    assert parse_header(open(again, "rb").read())["classical"][-1] == (1, b"late")
    restored = hfl.QuantumCircuit(simulation_state_file=again)
    assert restored.num_clbits == 4
    np.testing.assert_allclose(backend.run(restored, shots=1).result().get_statevector(),
                               apply_ops(restored_state, 3, [("x", 1, 0, 0), ("h", 2, 0, 0)]), atol=1e-10)


def floor_cut_circuit(rng, n):
    """Qubits turned a little from |0>, then cx between random pairs, each
    followed by a small turn: a state close to a product state, whose only
    cuts are of singular values under the floor (1e-4, 1e-3 in single
    precision). Each cut takes the chain off its canonical form by up to
    about the square of the values it cuts."""
    qc = hfl.QuantumCircuit(n, 0)
    for q in range(n):
        qc.ry(float(rng.uniform(0, 0.2)), q)
    for _ in range(3 * n):
        a, b = (int(v) for v in rng.choice(n, 2, replace=False))
        qc.cx(a, b)
        qc.ry(float(rng.uniform(0, 0.05)), a)
    return qc


def one_qubit_values(state, n):
    """P(qubit q = 1), <Z_q> and <X_q> of a dense state, for each q."""
    index = np.arange(2 ** n)
    values = []
    for q in range(n):
        zero = ((index >> q) & 1) == 0
        p1 = float(np.sum(np.abs(state[~zero]) ** 2))
        x = 2 * float(np.real(np.vdot(state[index[zero]], state[index[zero] | (1 << q)])))
        values.append((p1, 1 - 2 * p1, x))
    return values


@pytest.mark.parametrize("precision,tolerance", [("double", 1e-12), ("single", 4e-6)])
def test_a_restored_results_read_outs_agree_with_the_state_it_holds(tmp_path, precision, tolerance):
    # The run's cuts leave its chain slightly off canonical form: the run that
    # made it knows, the restored one finds it in the chain. Its one-qubit
    # probabilities and expectation values are those of the state the file
    # holds (contracted here from the file), as its state vector is.
    backend = backend_for(precision)
    rng = np.random.default_rng(2071)
    cut = 0
    for case in range(16):
        n = 4 + case % 6
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            result = backend.run(floor_cut_circuit(rng, n), performance="LIBERAL").result()
        cut += any("which every mode cuts" in str(w.message) for w in caught)
        path = str(tmp_path / ("cut%d.state" % case))
        result.SaveSystemStateToDiskFile(path)
        data = open(path, "rb").read()
        state = contract(parse_payload(data, parse_header(data)["end"], 16 if precision == "double" else 8), n)
        restored = backend.run(hfl.QuantumCircuit(simulation_state_file=path)).result()
        np.testing.assert_allclose(restored.get_statevector(), state, rtol=0, atol=tolerance, err_msg=str(case))
        for q, (p1, z, x) in enumerate(one_qubit_values(state, n)):
            read = (restored.get_probabilities(qubits_list=[q])[1],
                    restored.get_pauliexpectationvalue("Z", [q], 0, 0).real,
                    restored.get_pauliexpectationvalue("X", [q], 0, 0).real)
            assert np.abs(np.subtract(read, (p1, z, x))).max() <= tolerance, (case, q, read, (p1, z, x))
    assert cut >= 10


def scaled_payload(data, complex_size, amplitudes=1.0, closing_weight=1.0):
    """The file with the last site's matrices scaled by `amplitudes` (the
    state's amplitudes all scale so) and the chain's closing bond weight by
    `closing_weight`."""
    out = bytearray(data)
    complex_type = np.complex128 if complex_size == 16 else np.complex64
    real_type = np.float64 if complex_size == 16 else np.float32
    r = Reader(data, parse_header(data)["end"])
    r.string(), r.u64(), r.i64(), r.i64()
    last = []
    for _ in range(r.u64()):
        r.i64(), r.u64(), r.u64()
        last = []
        for _ in range(r.u64()):
            rows, cols = r.u64(), r.u64()
            last.append((r.pos, rows * cols * complex_size))
            r.take(rows * cols * complex_size)
    for at, size in last:
        out[at:at + size] = (np.frombuffer(data[at:at + size], dtype=complex_type) * amplitudes).astype(
            complex_type).tobytes()
    for _ in range(r.u64()):
        length = r.u64()
        at, size = r.pos, length * (complex_size // 2)
        r.take(size)
    out[at:at + size] = (np.frombuffer(data[at:at + size], dtype=real_type) * closing_weight).astype(
        real_type).tobytes()
    return bytes(out)


# A file whose state is off norm 1 by a little, within what a restore
# accepts (the amplitudes of a saved state scaled by 1 + 4e-9 in double
# precision, 1 + 4e-5 in single), restores with norm 1 at every size: the
# probabilities sum to 1 within 1e-12 in double precision (within the
# precision's rounding in single). A chain of one site kept the scale. The
# chain's closing bond weight, which no read-out reads, is no part of the
# state either: the restored circuit saves 1 there.
@pytest.mark.parametrize("precision,scale,tolerance", [("double", 4e-9, 1e-12), ("single", 4e-5, 1e-6)])
@pytest.mark.parametrize("damage", ["amplitudes", "closing_weight"])
def test_a_restored_state_has_norm_1_at_every_size(tmp_path, precision, scale, tolerance, damage):
    backend = backend_for(precision)
    complex_size = 16 if precision == "double" else 8
    for n in (1, 2, 3):
        ops = [("ry", q, 0, 0.3 + 0.4 * q) for q in range(n)] + [("cx", q, q + 1, 0) for q in range(n - 1)]
        qc = hfl.QuantumCircuit(n, 0)
        add_ops(qc, ops)
        path = str(tmp_path / ("saved%d.state" % n))
        backend.run(qc, shots=1).result().SaveSystemStateToDiskFile(path)
        damaged = str(tmp_path / ("damaged%d.state" % n))
        with open(damaged, "wb") as f:
            f.write(scaled_payload(open(path, "rb").read(), complex_size, **{damage: 1 + scale}))
        expected = dense(n, ops)
        result = backend.run(hfl.QuantumCircuit(simulation_state_file=damaged), shots=1).result()
        state = np.asarray(result.get_statevector())
        np.testing.assert_allclose(state, expected, rtol=0, atol=tolerance, err_msg=str(n))
        assert abs(np.vdot(state, state).real - 1) <= tolerance, n
        assert abs(sum(result.get_probabilities()) - 1) <= tolerance, n
        for q in range(n):
            assert abs(sum(result.get_probabilities(qubits_list=[q])) - 1) <= tolerance, (n, q)
        resaved = str(tmp_path / ("resaved%d.state" % n))
        result.SaveSystemStateToDiskFile(resaved)
        data = open(resaved, "rb").read()
        payload = parse_payload(data, parse_header(data)["end"], complex_size)
        assert payload["weights"][-1].tolist() == [1.0], n
        again = contract(payload, n)
        assert abs(np.vdot(again, again).real - 1) <= tolerance, n


@pytest.mark.parametrize("precision,tolerance", [("double", 1e-10), ("single", 2e-4)])
def test_a_restored_circuit_runs_with_the_phase_its_run_gives(tmp_path, precision, tolerance):
    # The run's phase takes the place of the phase the state was saved with,
    # huge ones too; a save records the phase the state has.
    backend = backend_for(precision)
    qc = hfl.QuantumCircuit(3, 3, "phased")
    add_ops(qc, OPS)
    path = str(tmp_path / "phased.state")
    backend.run(qc, shots=1, global_phase=0.4).result().SaveSystemStateToDiskFile(path)
    for phase in (-2.2, 0.4, 1e300, -1e17):
        restored = hfl.QuantumCircuit(simulation_state_file=path)
        for shots in (1, 5):
            result = backend.run(restored, shots=shots, global_phase=phase).result()
            np.testing.assert_allclose(result.get_statevector(), dense(3, OPS, phase), atol=tolerance,
                                       err_msg=str((phase, shots)))
        assert restored.global_phase == phase
        resaved = str(tmp_path / "resaved.state")
        result.SaveSystemStateToDiskFile(resaved)
        again = hfl.QuantumCircuit(simulation_state_file=resaved)
        assert again.global_phase == phase
        np.testing.assert_allclose(backend.run(again, shots=1).result().get_statevector(), dense(3, OPS, phase),
                                   atol=tolerance, err_msg=str(phase))


RESTORED_PRECISION = ('This circuit was restored from a state saved in double precision, and its runs compute in '
                      'double precision: run it with precision="double" or without a precision.')


def test_a_restored_circuit_runs_in_the_precision_of_its_state(tmp_path):
    backend = backend_for("double")
    qc = hfl.QuantumCircuit(3, 3)
    add_ops(qc, OPS)
    path = str(tmp_path / "double.state")
    backend.run(qc, shots=1).result().SaveSystemStateToDiskFile(path)
    restored = hfl.QuantumCircuit(simulation_state_file=path)
    # Asking for single is refused, by keyword or by position, and changes nothing.
    for args, kwargs in (((), {"precision": "single"}), ((1, True, 3, True, True, False, "", True, 64, 4, False), {})):
        with pytest.raises(RuntimeError) as error:
            backend.run(restored, *args, **kwargs)
        assert str(error.value) == RESTORED_PRECISION
    hfl.QuantumCircuit(simulation_state_file=path)  # the process-wide precision is still double
    # A run that names no precision computes in the state's, and leaves the
    # process-wide one as it was: single, here.
    backend_for("single")
    result = backend.run(restored, shots=1).result()
    np.testing.assert_allclose(result.get_statevector(), dense(3, OPS), atol=1e-12)
    with pytest.raises(RuntimeError, match="Precision Mismatch. Backend is set to single precision"):
        hfl.QuantumCircuit(simulation_state_file=path)
    # Its own file is written in the state's precision and restores under it.
    resaved = str(tmp_path / "resaved.state")
    result.SaveSystemStateToDiskFile(resaved)
    assert parse_header(open(resaved, "rb").read())["precision"] == 1
    backend.run(restored, shots=1, precision="double")
    hfl.QuantumCircuit(simulation_state_file=resaved)


def test_saving_a_cancelled_or_failed_job_says_so(tmp_path):
    from test_backend import blocking_circuit
    backend = backend_for("double")
    running = backend.run(blocking_circuit(), mode="async")
    queued = backend.run(bell_circuit(), shots=1, mode="async")
    # Its file, named at the call, is a directory by the time the job starts.
    out = tmp_path / "out.txt"
    failed = backend.run(bell_circuit(), shots=1, mode="async", file=str(out))
    out.unlink()
    out.mkdir()
    queued.cancel()
    running.cancel()
    running.wait_for_final_state(timeout=60, wait=0.05)
    failed.wait_for_final_state(timeout=60, wait=0.05)
    cases = [(queued, "Job failed: The job was cancelled."), (running, "Job failed: The job was cancelled."),
             (failed, "Job failed: Error opening file: " + str(out))]
    for job, message in cases:
        with pytest.raises(RuntimeError) as error:
            job.result().SaveSystemStateToDiskFile(str(tmp_path / "never.state"))
        assert str(error.value).startswith(message)
    assert not (tmp_path / "never.state").exists()


def bell_circuit():
    qc = hfl.QuantumCircuit(2, 2)
    qc.h(0)
    qc.cx(0, 1)
    return qc


@pytest.mark.parametrize("precision,tolerance", [("double", 1e-10), ("single", 2e-4)])
def test_the_layout_optimiser_leaves_a_restored_circuit_alone(tmp_path, precision, tolerance, capsys):
    # Renumbered gates would act on other qubits of the restored state, which
    # (unlike |0...0>) a renumbering changes. Cases: a basis state and a
    # random one, each with gates whose pairs the optimiser would bring closer.
    backend = backend_for(precision)
    rng = np.random.default_rng(8)
    cases = [(3, [("x", 0, 1, 0), ("x", 2, 0, 0)], [("cx", 0, 2, 0), ("cx", 0, 2, 0), ("h", 1, 0, 0)]),
             (4, random_ops(4, 20, rng), [("cx", 0, 3, 0), ("cz", 3, 0, 0), ("ry", 1, 0, 0.7), ("cx", 0, 3, 0)])]
    for n, first, second in cases:
        path, restored_state = saved_state(tmp_path, backend, n, n, first, "optimised%d" % n)
        qc = hfl.QuantumCircuit(simulation_state_file=path)
        add_ops(qc, second)
        text = qc.qasm()
        capsys.readouterr()
        assert hfl.OptimizeQuantumCircuit(qc) == (-1, -1)
        assert capsys.readouterr().out == ""
        assert qc.qasm() == text
        expected = apply_ops(restored_state, n, second)
        for shots in (1, 5):
            state = backend.run(qc, shots=shots).result().get_statevector()
            np.testing.assert_allclose(state, expected, atol=tolerance, err_msg=str((n, shots)))


def test_restored_circuit_takes_the_saved_registers(tmp_path):
    backend = backend_for("double")
    data, flag = hfl.QuantumRegister(3, "data"), hfl.QuantumRegister(1, "flag")
    work = hfl.AncillaRegister(2, "work")
    low, high = hfl.ClassicalRegister(2, "low"), hfl.ClassicalRegister(3, "high")
    qc = hfl.QuantumCircuit(data, work, low, flag, high, name="registers")
    qc.h(0)
    qc.cx(0, 5)
    result = backend.run(qc, shots=1, global_phase=-1.25).result()
    path = str(tmp_path / "regs.state")
    result.SaveSystemStateToDiskFile(path)

    restored = hfl.QuantumCircuit(simulation_state_file=path, name="", global_phase=2.0)
    assert restored.name == "registers"
    assert restored.global_phase == -1.25  # the stored phase, not the argument
    assert (restored.num_qubits, restored.num_ancillas, restored.num_clbits) == (4, 2, 5)
    assert restored.qubits == [0, 1, 2, 3]
    assert restored.ancillas == [4, 5]
    assert restored.clbits == [0, 1, 2, 3, 4]
    header = parse_header(open(path, "rb").read())
    assert header["quantum"] == [(3, b"data"), (1, b"flag")]
    assert header["ancilla"] == [(2, b"work")]
    assert header["classical"] == [(2, b"low"), (3, b"high")]
    np.testing.assert_allclose(backend.run(restored, shots=1, global_phase=-1.25).result().get_statevector(),
                               dense(6, [("h", 0, 1, 0), ("cx", 0, 5, 0)], -1.25), atol=1e-12)
    assert hfl.QuantumCircuit(simulation_state_file=path, name="renamed").name == "renamed"


def test_a_path_given_positionally_is_not_a_state_file(tmp_path):
    with pytest.raises(ValueError, match="^Invalid argument passed to constructor.$"):
        hfl.QuantumCircuit(str(tmp_path / "anything"))


@pytest.mark.parametrize("precision,complex_size", [("double", 16), ("single", 8)])
def test_the_file_follows_the_format(tmp_path, precision, complex_size):
    backend = backend_for(precision)
    qc = hfl.QuantumCircuit(4, 2, "format")
    ops = [("h", 0, 1, 0), ("cx", 0, 3, 0), ("ry", 2, 0, 0.4), ("cx", 2, 1, 0)]
    add_ops(qc, ops)
    result = backend.run(qc, shots=1).result()
    path = str(tmp_path / "nested" / "dirs" / "format.state")
    result.SaveSystemStateToDiskFile(path)  # creates the missing directories
    data = open(path, "rb").read()

    h = parse_header(data)
    assert h["signature"] == SIGNATURE and h["version"] == b"00.02.000"
    assert re.fullmatch(rb"\d\d/\d\d/\d\d\d\d", h["date"])
    assert re.fullmatch(rb"\d\d:\d\d", h["time"])
    assert h["header_size"] == h["end"]
    assert (h["name"], h["phase"], h["qubits"], h["clbits"]) == (b"format", 0.0, 4, 2)
    assert h["precision"] == (1 if precision == "double" else 0)
    assert h["end_mark"] == 4

    p = parse_payload(data, h["end"], complex_size)
    assert p["end"] == len(data)
    assert p["signature"] == SIGNATURE
    assert (p["qubits"], p["clbits"]) == (4, 2)
    assert p["memory_size"] == -(-p["counted"] // complex_size) * complex_size
    assert sorted(p["index"]) == [0, 1, 2, 3]
    assert all(p["sequence"][q] == pos for pos, q in enumerate(p["index"]))
    tolerance = 1e-10 if precision == "double" else 2e-4
    np.testing.assert_allclose(contract(p, 4), dense(4, ops), atol=tolerance)

    # Saving again replaces the file.
    other = backend.run(hfl.QuantumCircuit(1, 1, "small"), shots=1).result()
    other.SaveSystemStateToDiskFile(path)
    assert parse_header(open(path, "rb").read())["name"] == b"small"


# ---- refusals --------------------------------------------------------------

@pytest.fixture
def saved(tmp_path):
    """A double-precision state file of a 3-qubit circuit, with its parsed header."""
    backend = backend_for("double")
    qc = hfl.QuantumCircuit(3, 3, "saved")
    qc.h(0)
    qc.cx(0, 2)
    path = tmp_path / "saved.state"
    backend.run(qc, shots=1).result().SaveSystemStateToDiskFile(str(path))
    data = path.read_bytes()
    h = parse_header(data)
    return data, h, data[h["end"]:]


def restore(tmp_path, data, name="case.state"):
    path = tmp_path / name
    path.write_bytes(data)
    return hfl.QuantumCircuit(simulation_state_file=str(path))


def changed(h, **fields):
    copy = dict(h)
    copy.update(fields)
    return copy


MISMATCH = ("Invalid file provided. Precision Mismatch. Backend is set to {} precision, whereas the provided file is "
            "{} precision. Set the precision in the 'HalcyonForgeProvider.get_backend' API")
COUNTS = "Invalid number of qubits or classical bits described"


def test_refusal_messages(tmp_path, saved):
    data, h, payload = saved
    cases = [
        (build_header(changed(h, signature=b"55aaHNZEAVYETNAEK55AB")) + payload,
         "Invalid file provided. Key string does not match."),
        (build_header(h, version=b"00.05.000") + payload, "Invalid file provided. File version is not supported."),
        (build_header(h, version=b"") + payload, "Invalid file provided. File version is not supported."),
        (build_header(changed(h, precision=0)) + payload, MISMATCH.format("double", "single")),
        (build_header(changed(h, precision=2)) + payload, "Invalid file provided."),
        (build_header(changed(h, end_mark=5)) + payload, "Invalid file provided."),
        (build_header(changed(h, qubits=4)) + payload, COUNTS),
        (build_header(changed(h, clbits=2)) + payload, COUNTS),
        (build_header(changed(h, quantum=[(-1, b"q"), (4, b"r")])) + payload, COUNTS),
        (build_header(changed(h, quantum=[(1001, b"q")], qubits=1001)) + payload, COUNTS),
        (build_header(changed(h, quantum=[(0, b"q")], qubits=0)) + payload, COUNTS),
        (build_header(changed(h, layout=[0, 1, 1])) + payload, "Invalid file provided."),
        (build_header(changed(h, layout=[0, 1])) + payload, "Invalid file provided."),
        (build_header(changed(h, phase=float("nan"))) + payload, "Invalid file provided."),
        (build_header(changed(h, quantum=[(3, b"q")], classical=[(3, b"q")])) + payload,
         "q Register name already defined."),
        (build_header(changed(h, quantum=[(2, b"q")], ancilla=[(1, b"a")])) + payload,
         None),  # the same qubit count split differently loads
        (build_header(changed(h, header_size=7)) + payload, None),  # the header size is not used
        (build_header(changed(h, clbits=4, classical=[(4, b"c")])) + payload,
         "Number of clbits is not matching. Given: 3 Actual: 4"),
        (build_header(h) + payload[:-1], "Error reading from file"),
        (build_header(h) + payload + b"\0" * 16, None),
        (b"", "Error reading from file"),
    ]
    for index, (bytes_, message) in enumerate(cases):
        if message is None:
            restore(tmp_path, bytes_, "case%d.state" % index)
        else:
            with pytest.raises(RuntimeError) as error:
                restore(tmp_path, bytes_, "case%d.state" % index)
            assert str(error.value) == message, index

    # Every cut of the header is a short read.
    for cut in range(0, h["end"], 7):
        with pytest.raises(RuntimeError, match="^Error reading from file$"):
            restore(tmp_path, data[:cut])


def test_precision_mismatch_the_other_way(tmp_path, saved):
    data, _, _ = saved
    backend_for("single")
    with pytest.raises(RuntimeError) as error:
        restore(tmp_path, data)
    assert str(error.value) == MISMATCH.format("single", "double")


def test_version_one_files(tmp_path, saved):
    data, h, payload = saved
    legacy = build_header(h, version=b"00.01.000") + payload
    backend = backend_for("double")
    restored = restore(tmp_path, legacy)
    assert restored.name == "saved"
    np.testing.assert_allclose(backend.run(restored, shots=1).result().get_statevector(),
                               dense(3, [("h", 0, 1, 0), ("cx", 0, 2, 0)]), atol=1e-12)
    backend_for("single")
    with pytest.raises(RuntimeError) as error:
        restore(tmp_path, legacy)
    assert str(error.value) == ("You are restoring from a system state generated in double precision. "
                                "Set the backend for double precision.")


def test_files_that_cannot_be_opened(tmp_path):
    for path in [tmp_path / "missing.state", tmp_path]:
        with pytest.raises(RuntimeError) as error:
            hfl.QuantumCircuit(simulation_state_file=str(path))
        assert str(error.value) == "Unable to open the file: " + str(path)


def test_save_refusals(tmp_path):
    with pytest.raises(RuntimeError, match="^Core is not available. Unable to find system state.$"):
        hfl.Result().SaveSystemStateToDiskFile(str(tmp_path / "x"))
    result = backend_for("double").run(hfl.QuantumCircuit(1, 1), shots=1).result()
    (tmp_path / "file").write_bytes(b"x")
    blocked = str(tmp_path / "file" / "sub" / "y.state")
    with pytest.raises(RuntimeError) as error:
        result.SaveSystemStateToDiskFile(blocked)
    assert str(error.value) == "Unable to create the path: " + blocked
    with pytest.raises(RuntimeError) as error:
        result.SaveSystemStateToDiskFile(str(tmp_path))
    assert str(error.value) == "Unable to open the file: " + str(tmp_path)
    # A device takes no state file: refused before a byte is written.
    with pytest.raises(RuntimeError) as error:
        result.SaveSystemStateToDiskFile("/dev/full")
    assert str(error.value) == "Unable to open the file: /dev/full"


def test_a_name_holding_a_nul_is_not_saved(tmp_path):
    # Such a file would be refused by every restore, or give back a circuit
    # name cut at the NUL; the save fails before it touches the path, whatever
    # holds the name.
    backend = backend_for("double")
    circuits = [
        hfl.QuantumCircuit(hfl.QuantumRegister(2, "a\x00b")),
        hfl.QuantumCircuit(hfl.QuantumRegister(1, "q"), hfl.AncillaRegister(1, "\x00"), hfl.ClassicalRegister(1, "c")),
        hfl.QuantumCircuit(hfl.QuantumRegister(1, "q"), hfl.ClassicalRegister(1, "c\x00")),
        hfl.QuantumCircuit(1, 1, name="x\x00y"),
    ]
    kept = tmp_path / "kept.state"
    backend.run(hfl.QuantumCircuit(1, 1), shots=1).result().SaveSystemStateToDiskFile(str(kept))
    original = kept.read_bytes()
    for index, qc in enumerate(circuits):
        result = backend.run(qc, shots=1).result()
        for path in (tmp_path / "new" / ("nul%d.state" % index), kept):
            with pytest.raises(RuntimeError) as error:
                result.SaveSystemStateToDiskFile(str(path))
            assert str(error.value) == "Error writing to file.", index
        assert not (tmp_path / "new").exists()
        assert kept.read_bytes() == original
    # A name with no NUL in it still saves and restores.
    qc = hfl.QuantumCircuit(hfl.QuantumRegister(2, "a b"))
    backend.run(qc, shots=1).result().SaveSystemStateToDiskFile(str(tmp_path / "plain.state"))
    assert hfl.QuantumCircuit(simulation_state_file=str(tmp_path / "plain.state")).qubits == [0, 1]


def test_a_failed_write_is_reported(tmp_path):
    path = tmp_path / "capped.state"
    script = textwrap.dedent(f"""
        import resource, signal
        import HalcyonForgeLib as hfl
        result = hfl.BackendV2().run(hfl.QuantumCircuit(3, 3), shots=1).result()
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (200, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
        try:
            result.SaveSystemStateToDiskFile({str(path)!r})
            print("saved")
        except RuntimeError as error:
            print(error)
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["Error writing to file."]
    # Nothing that was written before the failure stays behind.
    assert os.listdir(tmp_path) == []


def test_damaged_files_load_or_raise(tmp_path, saved):
    """A few hundred damaged files, in a separate interpreter so that a crash
    fails this test instead of the run."""
    data, h, _ = saved
    seed_path = tmp_path / "seed.state"
    seed_path.write_bytes(data)
    script = textwrap.dedent("""
        import random, struct, sys
        import HalcyonForgeLib as hfl
        hfl.HalcyonForgeProvider().get_backend(precision="double")
        data = open(sys.argv[1], "rb").read()
        header_end = int(sys.argv[2])
        target = sys.argv[1] + ".fuzz"
        rng = random.Random(1234)
        values = [0, 1, 3, 4, 1000, 1001, 2**31 - 1, 2**31, 2**40, 2**63 - 1, 2**64 - 1, 2**64 - 2]
        loaded = refused = 0
        for i in range(600):
            damaged = bytearray(data)
            if i % 3 == 0:
                at = rng.randrange(0, header_end - 8)
                damaged[at:at + 8] = struct.pack("<Q", rng.choice(values))
            elif i % 3 == 1:
                for _ in range(rng.randint(1, 4)):
                    damaged[rng.randrange(len(damaged))] = rng.randrange(256)
            else:
                damaged = damaged[:rng.randrange(len(damaged))]
            open(target, "wb").write(bytes(damaged))
            try:
                qc = hfl.QuantumCircuit(simulation_state_file=target)
                loaded += 1
            except RuntimeError:
                refused += 1
        print(loaded, refused)
    """)
    done = subprocess.run([sys.executable, "-c", script, str(seed_path), str(h["end"])], capture_output=True,
                          text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    loaded, refused = map(int, done.stdout.split())
    assert loaded + refused == 600 and refused > 300

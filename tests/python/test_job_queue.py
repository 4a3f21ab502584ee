"""Asynchronous jobs: every shot of a job has the classical bits its circuit
had when the job was made, and bits added later reach the job's engine and
file once its shots are done; a cancelled job leaves its queue at once and
holds nothing; and what a job took goes back to the system when it ends."""
import collections
import math
import os
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import HalcyonForgeLib as hfl
from test_backend import bell, blocking_circuit, run_times
from test_state_file import add_ops, dense, parse_header
from threads_meanwhile import HERE as MEANWHILE_DIR, settled_thread_count

QUEUE_NOT_EMPTY = "The execution queue is not empty. Wait for completion or execute in async mode."

# ---- one job, one shape ------------------------------------------------------

# Eight qubits and six classical bits: qubits 0 and 7, at the two ends of the
# chain, entangled, and qubit 2 flipped; qubits 0, 2 and 7 are measured into
# bits 0, 2 and 5. More than 100 shots: with several threads the shots after
# the first are drawn from the state before the first measurement ("measures"
# tail) or walked on shot threads (a gate between the measurements).
OPS = [("h", 0, 0, 0), ("cx", 0, 7, 0), ("x", 2, 0, 0)]
MEASURED = {0: 0, 2: 2, 7: 5}
QUBITS, CLBITS, SHOTS = 8, 6, 300


def key_weights():
    """Each key a shot may give, with its probability, from a dense state
    vector of the circuit: a basis state gives the bits its measured qubits
    hold, the highest classical bit first."""
    weights = collections.Counter()
    state = dense(QUBITS, OPS)
    for index in np.flatnonzero(np.abs(state) > 1e-12):
        bits = ["0"] * CLBITS
        for qubit, clbit in MEASURED.items():
            bits[CLBITS - 1 - clbit] = str(int(index) >> qubit & 1)
        weights["".join(bits)] += abs(state[index]) ** 2
    return weights


WEIGHTS = key_weights()


def measure(qc, tail):
    qc.measure(0, 0)
    if tail == "walked":
        qc.x(4)
    qc.measure(2, 2)
    qc.measure(7, 5)


def measured_circuit(tail="measures", delay_ms=0):
    qc = hfl.QuantumCircuit(QUBITS, CLBITS)
    if delay_ms:
        # Before the first measurement: only the first shot sleeps.
        qc.delay(delay_ms, 4, "ms")
    add_ops(qc, OPS)
    measure(qc, tail)
    return qc


ADDERS = {
    "AddClBits": lambda qc: [qc.AddClBits(1, "") for _ in range(30)],
    "measure_all": lambda qc: qc.measure_all(),  # two bits, for the qubits that have none
}


def threads_option(threads):
    return {} if threads is None else {"max_threads": threads}


def assert_one_shape(job, path):
    """Every shot of the job has the six bits its circuit had when the job was
    made, and its keys are those of the dense reference, in its memory, its
    counts and its file alike."""
    result = job.result()
    assert job.done(), job.status()
    memory = result.get_memory()
    assert len(memory) == SHOTS and collections.Counter(map(len, memory)) == {CLBITS: SHOTS}, \
        collections.Counter(map(len, memory))
    counts = result.get_counts()
    assert counts == collections.Counter(memory) and set(counts) <= set(WEIGHTS), counts
    for key, weight in WEIGHTS.items():
        # Seven standard deviations: fails less than once in 10^11 jobs.
        assert abs(counts.get(key, 0) - SHOTS * weight) <= 7 * math.sqrt(SHOTS * weight * (1 - weight)), counts
    with open(path) as lines:
        assert lines.read().split() == memory


def assert_bits_reached_the_engine(job, qc):
    """Once the shots are done, the job's engine counts every bit the circuit
    has: the added ones 0, the others those of a shot."""
    register = job.result().get_classicalregister()
    added = qc.num_clbits - CLBITS
    assert len(register) == qc.num_clbits and register == "0" * added + register[added:], register
    assert register[added:] in WEIGHTS, register


@pytest.mark.parametrize("ahead", [False, True], ids=["nothing ahead", "a job ahead"])
@pytest.mark.parametrize("threads", [1, None], ids=["one thread", "several threads"])
@pytest.mark.parametrize("adder", ADDERS)
def test_every_shot_of_a_job_has_the_bits_its_circuit_had_when_the_job_was_made(backend, tmp_path, adder, threads,
                                                                                ahead):
    # Bits added right after each run: with nothing ahead, some jobs have
    # started by then and some not; with a job ahead, none has.
    blocker = backend.run(blocking_circuit(), mode="async") if ahead else None
    made = []
    for i in range(60):
        qc = measured_circuit()
        path = tmp_path / f"{i}.txt"
        made.append((backend.run(qc, shots=SHOTS, mode="async", file=str(path), **threads_option(threads)), qc, path))
        ADDERS[adder](qc)
    if blocker:
        assert all(job.status() == hfl.JobStatus.QUEUED for job, _, _ in made)
        blocker.cancel()
    for job, qc, path in made:
        assert_one_shape(job, path)
        assert_bits_reached_the_engine(job, qc)


def wait_until_started(job):
    while job.status() in (hfl.JobStatus.INITIALIZING, hfl.JobStatus.QUEUED):
        time.sleep(0.001)


def wait_until_running(job):
    """For a job that runs until it is cancelled."""
    wait_until_started(job)
    assert job.status() == hfl.JobStatus.RUNNING


def added_before_the_first_shot(backend, qc, add, options):
    blocker = backend.run(blocking_circuit(), mode="async")
    job = backend.run(qc, mode="async", **options)
    add(qc)
    assert job.status() == hfl.JobStatus.QUEUED
    blocker.cancel()
    return job


def added_during_the_shots(backend, qc, add, options):
    job = backend.run(qc, mode="async", **options)
    # Its first shot sleeps 200 ms: the bits are added while the shots run,
    # but for a caller held up longer than that, and the job has one shape
    # either way.
    wait_until_started(job)
    add(qc)  # waits for the job's shots, which hold its engine
    return job


def added_after_the_shots(backend, qc, add, options):
    job = backend.run(qc, mode="async", **options)
    job.wait_for_final_state(timeout=60, wait=0.01)
    add(qc)
    return job


def added_after_a_synchronous_run(backend, qc, add, options):
    job = backend.run(qc, **options)
    add(qc)
    return job


WHEN = {
    "before the first shot": added_before_the_first_shot,
    "during the shots": added_during_the_shots,
    "after the shots": added_after_the_shots,
    "after a synchronous run": added_after_a_synchronous_run,
}


@pytest.mark.parametrize("tail", ["measures", "walked"])
@pytest.mark.parametrize("threads", [1, None], ids=["one thread", "several threads"])
@pytest.mark.parametrize("adder", ADDERS)
@pytest.mark.parametrize("when", WHEN)
def test_bits_added_to_the_circuit_reach_its_job_once_the_shots_are_done(backend, tmp_path, when, adder, threads,
                                                                          tail):
    qc = measured_circuit(tail, delay_ms=200 if when == "during the shots" else 0)
    path = tmp_path / "shots.txt"
    options = dict(shots=SHOTS, file=str(path), **threads_option(threads))
    job = WHEN[when](backend, qc, ADDERS[adder], options)
    assert_one_shape(job, path)
    assert_bits_reached_the_engine(job, qc)
    # The job's file holds them too, and restores with them.
    saved = tmp_path / "job.state"
    job.result().SaveSystemStateToDiskFile(str(saved))
    header = parse_header(saved.read_bytes())
    assert header["clbits"] == qc.num_clbits == sum(size for size, _ in header["classical"])
    assert hfl.QuantumCircuit(simulation_state_file=str(saved)).num_clbits == qc.num_clbits


def test_a_restored_circuits_job_has_the_bits_the_circuit_had_when_it_was_made(backend, tmp_path):
    source = hfl.QuantumCircuit(QUBITS, CLBITS)
    add_ops(source, OPS)
    saved = str(tmp_path / "start.state")
    backend.run(source, shots=1).result().SaveSystemStateToDiskFile(saved)
    for threads in (1, None):
        qc = hfl.QuantumCircuit(simulation_state_file=saved)
        measure(qc, "measures")
        path = tmp_path / f"{threads}.txt"
        job = added_before_the_first_shot(backend, qc, ADDERS["AddClBits"],
                                          dict(shots=SHOTS, file=str(path), **threads_option(threads)))
        assert_one_shape(job, path)
        assert_bits_reached_the_engine(job, qc)


# ---- cancelled jobs ------------------------------------------------------------------


def test_a_cancelled_job_leaves_the_queue_at_once_and_later_jobs_run_in_order(backend):
    threads_before = settled_thread_count()
    blocker = backend.run(blocking_circuit(), mode="async")
    wait_until_running(blocker)
    first, second, third = (backend.run(bell(), shots=5, mode="async") for _ in range(3))
    first.cancel()
    third.cancel()
    # The job still queued between them keeps synchronous runs out.
    with pytest.raises(RuntimeError, match=QUEUE_NOT_EMPTY):
        backend.run(bell())
    second.cancel()
    # Nothing is queued now: a synchronous run runs at once, beside the
    # running job.
    counts = backend.run(bell(), shots=40).result().get_counts()
    assert blocker.status() == hfl.JobStatus.RUNNING
    assert set(counts) <= {"00", "11"} and sum(counts.values()) == 40
    later = [backend.run(bell(), shots=10, mode="async") for _ in range(3)]
    # A running job, cancelled, holds nothing either.
    blocker.cancel()
    for job in later:
        job.wait_for_final_state(timeout=60, wait=0.01)
    assert [job.status() for job in (blocker, first, second, third)] == [hfl.JobStatus.CANCELLED] * 4
    assert all(job.done() and set(job.result().get_counts()) <= {"00", "11"} for job in later)
    assert [int(job.job_id) for job in later] == [int(third.job_id) + 1 + i for i in range(3)]
    times = [run_times(job.result()) for job in later]
    assert all(start >= end for (_, end), (start, _) in zip(times, times[1:]))
    assert all(job.result().success is False for job in (first, second, third))
    assert sum(backend.run(bell(), shots=10).result().get_counts().values()) == 10
    # No thread was left behind by the cancels.
    assert settled_thread_count(at_most=threads_before) <= threads_before


# ---- memory given back ---------------------------------------------------------------

# A job of a circuit of 300,000 instructions holds a copy of it (some 190 MB).
# Whichever way the job ends, the resident size comes back to within 64 MB of
# where it was once the job has ended (the job and its result still held),
# and stays there after a later synchronous run; it had stayed up until
# malloc_trim.
JOB_MEMORY_CHILD = """
    import ctypes, gc, os, resource, sys, tempfile, time
    sys.path.insert(0, sys.argv[1])
    from threads_meanwhile import job_that_fails_as_it_starts
    import HalcyonForgeLib as hfl
    def resident():
        return int(open("/proc/self/statm").read().split()[1]) * resource.getpagesize() >> 20
    # The give-back works on a thread of its own: a figure is read once it
    # has answered what woke it (through ctypes, not the module's interface).
    def resident_given_back():
        ctypes.CDLL(hfl.__file__).HalcyonForgeAwaitGiveBack(ctypes.c_double(60))
        return resident()
    def final(job):
        job.wait_for_final_state(timeout=120, wait=0.01)
        return job.status().name
    large = hfl.QuantumCircuit(2, 2)
    for _ in range(150000):
        large.h(0); large.cx(0, 1)
    large.measure(0, 0)
    # As large, but it runs until it is cancelled.
    large_blocking = hfl.QuantumCircuit(2, 2)
    large_blocking.delay(3600, 0, "s")
    for _ in range(150000):
        large_blocking.h(0); large_blocking.cx(0, 1)
    large_blocking.measure(0, 0)
    blocking = hfl.QuantumCircuit(1, 1)
    blocking.delay(3600, 0, "s")
    small = hfl.QuantumCircuit(1, 1)
    small.measure(0, 0)
    backend = hfl.BackendV2()
    backend.run(large, shots=1)
    before = resident()

    def done():
        return final(backend.run(large, shots=1, mode="async"))

    def failed():
        return final(job_that_fails_as_it_starts(backend, large, os.path.join(tempfile.mkdtemp(), "out.txt")))

    def cancelled_while_queued():
        blocker = backend.run(blocking, mode="async")
        job = backend.run(large, shots=1, mode="async")
        job.cancel()
        status = job.status().name
        grown = resident_given_back() - before  # the blocker still runs
        blocker.cancel()
        final(blocker)
        return status + ":" + str(grown)

    def cancelled_while_running():
        job = backend.run(large_blocking, shots=1, mode="async")
        while job.status() in (hfl.JobStatus.INITIALIZING, hfl.JobStatus.QUEUED):
            time.sleep(0.001)
        job.cancel()
        return final(job)

    for road in (done, failed, cancelled_while_queued, cancelled_while_running):
        status = road()
        held = resident_given_back() - before
        gc.collect()
        backend.run(small, shots=1)
        print(road.__name__, status, held, resident_given_back() - before, flush=True)
"""


@pytest.mark.alone
def test_a_job_gives_back_what_it_took_whichever_way_it_ends():
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(JOB_MEMORY_CHILD), MEANWHILE_DIR], capture_output=True,
                         text=True, timeout=300)
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    seen = {}
    for line in out.stdout.splitlines():
        road, status, held, later = line.split()
        seen[road] = status.split(":")[0]
        grown = [int(held), int(later)] + [int(n) for n in status.split(":")[1:]]
        assert all(n < 64 for n in grown), out.stdout
    assert seen == {"done": "DONE", "failed": "ERROR", "cancelled_while_queued": "CANCELLED",
                    "cancelled_while_running": "CANCELLED"}, out.stdout


# The road of a loaded file: an OpenQASM 2.0 file of 300,000 instructions run
# with mode="async" holds, once done, what the same file's synchronous run
# holds (its result keeps the loaded circuit in both), not the job's copy of
# it too. Once the job and its result are dropped, that circuit's memory goes
# back as well, without a malloc_trim of the child's own: the next run starts
# where the one before did.
FILE_JOB_MEMORY_CHILD = """
    import ctypes, gc, resource, sys
    import HalcyonForgeLib as hfl
    def resident():
        return int(open("/proc/self/statm").read().split()[1]) * resource.getpagesize() >> 20
    # The give-back works on a thread of its own: a figure is read once it
    # has answered what woke it (through ctypes, not the module's interface).
    def resident_given_back():
        ctypes.CDLL(hfl.__file__).HalcyonForgeAwaitGiveBack(ctypes.c_double(60))
        return resident()
    path = sys.argv[1]
    with open(path, "w") as f:
        f.write('OPENQASM 2.0;\\ninclude "qelib1.inc";\\nqreg q[2];\\ncreg c[2];\\n'
                + "h q[1];\\ncx q[0],q[1];\\n" * 150000 + "measure q -> c;\\n")
    backend = hfl.BackendV2()
    small = hfl.QuantumCircuit(1, 1)
    small.measure(0, 0)
    backend.run(small, mode="async").result()
    backend.run(small)
    for mode in ("sync", "async", "sync"):
        before = resident()
        job = backend.run(path, shots=1, mode=mode)
        job.wait_for_final_state(timeout=120, wait=0.01)
        status = job.status().name
        held = resident_given_back() - before
        del job
        gc.collect()
        backend.run(small)
        print(mode, status, held, resident_given_back() - before, flush=True)
"""


@pytest.mark.alone
def test_an_asynchronous_file_run_holds_what_a_synchronous_one_does_once_done(tmp_path):
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(FILE_JOB_MEMORY_CHILD), str(tmp_path / "large.qasm")],
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    held = {}
    for line in out.stdout.splitlines():
        mode, status, grown, after_drop = line.split()
        assert status == "DONE", out.stdout
        held.setdefault(mode, int(grown))
        # The result held the circuit (well over 64 MB); dropped, it is gone.
        assert int(grown) > 64 and int(after_drop) < 32, out.stdout
    assert held["async"] - held["sync"] < 64, out.stdout

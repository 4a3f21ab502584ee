"""Asynchronous jobs: every shot of a job has the classical bits its circuit
had when the job was made, and bits added later reach the job's engine and
file once its shots are done; and a cancelled job leaves its queue at once
and holds nothing."""
import collections
import math
import os
import time

import numpy as np
import pytest

import HalcyonForgeLib as hfl
from test_backend import bell, blocking_circuit, run_times
from test_state_file import add_ops, dense, parse_header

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


def wait_until_running(job):
    while job.status() in (hfl.JobStatus.INITIALIZING, hfl.JobStatus.QUEUED):
        time.sleep(0.001)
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
    wait_until_running(job)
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


def thread_count():
    return len(os.listdir("/proc/self/task"))


def test_a_cancelled_job_leaves_the_queue_at_once_and_later_jobs_run_in_order(backend):
    threads_before = thread_count()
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
    assert thread_count() <= threads_before

"""The threads that a wide layer of the simulation (and a loop over a large
site matrix) runs on are the module's own, started at import and kept: no
layer starts a thread, so a limit on threads reached meanwhile (by other
Python threads, queued jobs, other processes of the same user) never ends
the process, whatever the mix of threads that run layers at once."""
import os
import subprocess
import sys
import textwrap

import pytest

from host_threads import host_processors
from preload import build_preload

# Each test starts a child with many threads of its own that run side by side.
pytestmark = pytest.mark.alone

# Brickworks of N qubits and LAYERS layers (ry on every qubit, then cx on
# every other pair) for the children below, which import numpy as np and the
# module as hfl: the gates (brick), the exact state by numpy (exact) and the
# circuit (circuit).
BRICKWORK = """
    def brick(seed):
        rng = np.random.default_rng(seed)
        ops = []
        for layer in range(LAYERS):
            ops += [("ry", float(rng.uniform(0, 3)), q) for q in range(N)]
            ops += [("cx", q, q + 1) for q in range(layer % 2, N - 1, 2)]
        return ops

    def exact(ops):
        # Axis k of the tensor is qubit N - 1 - k: the flat index has qubit 0 lowest.
        psi = np.zeros([2] * N, complex)
        psi[(0,) * N] = 1
        for op in ops:
            if op[0] == "ry":
                c, s = np.cos(op[1] / 2), np.sin(op[1] / 2)
                axis = N - 1 - op[2]
                psi = np.moveaxis(np.tensordot(np.array([[c, -s], [s, c]]), psi, axes=([1], [axis])), 0, axis)
            else:
                control, target = N - 1 - op[1], N - 1 - op[2]
                on = [slice(None)] * N
                on[control] = 1
                psi[tuple(on)] = np.flip(psi[tuple(on)], axis=target - (target > control)).copy()
        return psi.reshape(-1)

    def circuit(ops):
        qc = hfl.QuantumCircuit(N, N)
        for op in ops:
            if op[0] == "ry":
                qc.ry(op[1], op[2])
            else:
                qc.cx(op[1], op[2])
        return qc
"""

# A child that imports the module, makes eight truncating 14-qubit circuits
# (brickworks whose bonds the limit of 16 cuts: their layers are wide enough
# for the engine's threads) and their exact states with numpy, eight
# backends (each with its job-queue worker) and four Python threads, all
# before threads become scarce (`scarce()`, which the test names in argv[1]).
# Then four Python threads run four of the circuits synchronously and the
# main thread queues the other four as asynchronous jobs, all at once, with
# max_threads=8. It prints each run's fidelity with the exact state, or
# "skip: why" where threads cannot be made scarce here.
LAYERS_WHILE_THREADS_ARE_SCARCE = """
    import ctypes, os, re, resource, sys, threading, warnings
    import numpy as np
    import HalcyonForgeLib as hfl
    N, LAYERS, THRESHOLD, SPARE = 14, 14, 16, 10

    # The weight each run's warning says the truncation cut, by the thread it
    # was issued on (where the run returned, or its job's result was fetched).
    said = {}
    def note(message, *rest, **named):
        said.setdefault(threading.get_ident(), []).append(str(message))
    warnings.showwarning = note
    warnings.simplefilter("always")

    def weight_cut():
        texts = said.pop(threading.get_ident(), [])
        return [float(m.group(1)) for m in (re.search(r"discarded a total weight of (\\S+) ", t) for t in texts) if m]

""" + BRICKWORK + """
    def tasks_of(uid):
        count = 0
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                fields = dict(line.split(":", 1) for line in open(f"/proc/{pid}/status"))
            except OSError:
                continue  # ended meanwhile
            if int(fields["Uid"].split()[0]) == uid:
                count += int(fields["Threads"])
        return count

    def scarce():
        how = sys.argv[1]
        if how.startswith("refused after "):
            # The preloaded library: every later pthread_create past these fails with EAGAIN.
            ctypes.CDLL(None).refuse_threads_after(int(how.split()[-1]))
            return None
        # RLIMIT_NPROC counts every task of the user, in every process, and
        # does not bind root: the child becomes nobody first (having imported
        # all it needs, as what root can read nobody may not).
        if os.geteuid() == 0:
            try:
                os.setgroups([])
                os.setgid(65534)
                os.setuid(65534)
            except OSError as e:
                return f"cannot become nobody ({e})"
        limit = tasks_of(os.getuid()) + SPARE
        hard = resource.getrlimit(resource.RLIMIT_NPROC)[1]
        if hard != resource.RLIM_INFINITY and hard < limit:
            return f"RLIMIT_NPROC is {hard} already"
        resource.setrlimit(resource.RLIMIT_NPROC, (limit, limit))
        return None

    cases = [brick(seed) for seed in range(8)]
    circuits = [circuit(ops) for ops in cases]
    expected = [exact(ops) for ops in cases]
    backends = [hfl.BackendV2() for _ in range(8)]
    states, cuts = [None] * 8, [None] * 8
    go = threading.Event()

    def run(k, mode):
        job = backends[k].run(circuits[k], shots=1, mode=mode, performance="CUSTOM", threshold=THRESHOLD,
                              precision="double", max_threads=8)
        return job

    def sync(k):
        go.wait()
        states[k] = np.array(run(k, "sync").result().get_statevector())
        cuts[k] = weight_cut()

    threads = [threading.Thread(target=sync, args=(k,)) for k in range(4)]
    for thread in threads:
        thread.start()
    why = scarce()
    if why:
        go.set()
        print("skip:", why, flush=True)
        os._exit(0)
    go.set()
    jobs = [run(k, "async") for k in range(4, 8)]
    for k, job in zip(range(4, 8), jobs):
        states[k] = np.array(job.result().get_statevector())
        cuts[k] = weight_cut()
    for thread in threads:
        thread.join()
    print([(float(1 - abs(np.vdot(e, s)) ** 2), cut) for e, s, cut in zip(expected, states, cuts)], flush=True)
"""

# A library preloaded into the child: once armed, pthread_create lets `n`
# more threads start and refuses every later one with EAGAIN, as the system
# does at a limit on threads.
REFUSING_THREAD_STARTS = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>

static atomic_int armed;
static atomic_int left;

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*), void* argument) {
  static int (*next)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  if (next == NULL) next = (int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))dlsym(RTLD_NEXT,
                                                                                                      "pthread_create");
  if (atomic_load(&armed) && atomic_fetch_sub(&left, 1) <= 0) return EAGAIN;
  return next(thread, attributes, routine, argument);
}

void refuse_threads_after(int n) {
  atomic_store(&left, n);
  atomic_store(&armed, 1);
}
"""


def check_fidelities(out):
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    last = out.stdout.splitlines()[-1]
    if last.startswith("skip:"):
        pytest.skip(last[5:].strip())
    runs = eval(last)
    # Each run's state is the exact state less the weight that its warning
    # says the bond limit cut (between 1e-4 and 3% of it here): the two
    # agree to within a few percent.
    assert len(runs) == 8, runs
    for loss, cut in runs:
        assert len(cut) == 1 and cut[0] > 0 and abs(loss - cut[0]) < 0.25 * cut[0], runs


# The runtime that ran a layer's threads before ended the process when it
# could not start one ("OMP: Error #34", SIGABRT), after a check that had
# started as many and let them go: with 5 starts left after the check, and
# with none at all.
@pytest.mark.parametrize("left", [0, 5])
def test_layers_on_threads_and_queued_jobs_run_where_no_thread_can_start(tmp_path, left):
    library = build_preload(tmp_path, "refuse", REFUSING_THREAD_STARTS)
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(LAYERS_WHILE_THREADS_ARE_SCARCE),
                          f"refused after {left}"], capture_output=True, text=True, timeout=600,
                         env=dict(os.environ, LD_PRELOAD=str(library)))
    check_fidelities(out)


# The real limit: RLIMIT_NPROC at the tasks the user has plus ten, set as
# an unprivileged user. 10 of 10 such children had aborted.
def test_layers_on_threads_and_queued_jobs_run_under_a_limit_on_threads():
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(LAYERS_WHILE_THREADS_ARE_SCARCE), "nproc"],
                         capture_output=True, text=True, timeout=600)
    check_fidelities(out)


# A child started with OMP_NUM_THREADS=1 (as batch jobs, containers and
# process pools often are) that runs 12-qubit brickworks at bond limit 64
# (wide layers, nothing cut) on each road a run takes: on the thread that
# made the backend, as a queued job, and on another Python thread. It prints
# the workers that the import started (the threads it added), the
# processors, and for each run the workers that took part in it (those that
# woke up meanwhile: an idle worker sleeps) and how far its state is from
# numpy's.
RUNS_UNDER_ONE_OPENMP_THREAD = """
    import os, threading
    import numpy as np

    def switches():
        seen = {}
        for tid in os.listdir("/proc/self/task"):
            try:
                fields = dict(line.split(":", 1) for line in open(f"/proc/self/task/{tid}/status"))
            except OSError:
                continue  # ended meanwhile
            seen[int(tid)] = int(fields["voluntary_ctxt_switches"]) + int(fields["nonvoluntary_ctxt_switches"])
        return seen

    before_import = set(switches())
    import HalcyonForgeLib as hfl
    workers = set(switches()) - before_import
    N, LAYERS = 12, 12
""" + BRICKWORK + """
    backend = hfl.BackendV2()

    def state_of(ops, max_threads, mode):
        job = backend.run(circuit(ops), shots=1, mode=mode, performance="CUSTOM", threshold=64, precision="double",
                          max_threads=max_threads)
        return np.array(job.result().get_statevector())

    runs = {}
    for seed, (road, max_threads) in enumerate([("sync", 8), ("async", 8), ("thread", 8), ("sync", 1)]):
        ops = brick(seed)
        before = switches()
        if road == "thread":
            states = []
            other = threading.Thread(target=lambda: states.append(state_of(ops, max_threads, "sync")))
            other.start()
            other.join()
            state = states[0]
        else:
            state = state_of(ops, max_threads, road)
        after = switches()
        took_part = sum(after.get(w, 0) > before.get(w, 0) for w in workers)
        runs[(road, max_threads)] = (took_part, float(1 - abs(np.vdot(exact(ops), state)) ** 2))
    print(repr((len(workers), len(os.sched_getaffinity(0)), runs)))
"""


# The engine's threads were as many as the OpenMP setting of the thread that
# imported the module: with OMP_NUM_THREADS=1, none beside it, so every
# layer of every run ran on one thread whatever the run's thread count. The
# pool follows the processors now, and a run's layers take as many threads
# as its thread count (the host's processors less two) asks for, on every
# road, as they did in the release before the pool, within the processors
# the process may run on: a process pinned to three of them (taskset, a
# container's cpuset) takes three, not one. max_threads, which bounds the
# shot threads, leaves them as they are.
@pytest.mark.parametrize("pinned", [None, 3])
def test_a_runs_layers_take_its_threads_whatever_omp_num_threads_says(pinned):
    mask = sorted(os.sched_getaffinity(0))
    if pinned is not None:
        if len(mask) < pinned:
            pytest.skip(f"{len(mask)} processors here: none to pin {pinned} of")
        mask = mask[:pinned]
    run_threads = min(host_processors() - 2, len(mask))
    if run_threads < 2:
        pytest.skip(f"a run here takes one thread: {host_processors()} processors, {len(mask)} in the mask")
    env = dict(os.environ, OMP_NUM_THREADS="1")
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(RUNS_UNDER_ONE_OPENMP_THREAD)], capture_output=True,
                         text=True, timeout=300, env=env, preexec_fn=lambda: os.sched_setaffinity(0, mask))
    assert out.returncode == 0, out.stderr[-2000:]
    workers, seen_processors, runs = eval(out.stdout.splitlines()[-1])
    assert seen_processors == len(mask)
    assert workers == len(mask) - 1
    # A layer of 12 qubits has at most 6 updates, and takes at most the run's
    # threads less its own. Each state is numpy's less what the decompositions
    # drop below their cut (squares of 1e-8): 8e-8 in all here.
    most = min(6, run_threads) - 1
    for (road, max_threads), (took_part, loss) in runs.items():
        assert 1 <= took_part <= most, (road, max_threads, took_part)
        assert loss < 1e-6, (road, max_threads, loss)

"""A child forked while the module works in other threads (Python's
multiprocessing forks by default on Linux) can load, run and end: only the
thread that forks goes on in the child, so nothing it needs may be left held
by a thread that stayed with the parent."""
import ast
import concurrent.futures
import os
import resource
import subprocess
import sys
import textwrap

import pytest

from preload import build_preload

# Every test forks a busy parent: `make test` runs them one at a time after
# the others (see conftest.py).
pytestmark = pytest.mark.alone

# What the scripts below share: a child forked to run child(k) and end
# through the interpreter's exit with its code (4 where it raised, said on
# stderr); the parent's wait for a child, until `deadline`
# (time.monotonic()), looking every `poll` seconds, and the child killed
# then: its exit code, or "hung"; and `count` children forked 8 at a time
# while the parent's `threads` run (started first, then stopped through
# `stop` and joined), each batch waited for 60 s (a child takes well under a
# second), stopping at the first child that has not ended, and how they
# ended printed as a sorted list of (code, children).
FORKS = """
    def fork_child(child, k):
        pid = os.fork()
        if pid == 0:
            try:
                code = child(k)
            except BaseException as e:
                print(repr(e), file=sys.stderr, flush=True)
                code = 4
            sys.exit(code)
        return pid

    def wait_for(pid, deadline, poll):
        while True:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                return os.waitstatus_to_exitcode(status)
            if time.monotonic() > deadline:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                return "hung"
            time.sleep(poll)

    def forks_in_batches(child, count, threads, stop):
        for thread in threads:
            thread.start()
        ended = []
        for batch in range(count // 8):
            pids = [fork_child(child, k) for k in range(8 * batch, 8 * batch + 8)]
            deadline = time.monotonic() + 60
            ended += [wait_for(pid, deadline, 0.001) for pid in pids]
            if "hung" in ended:
                break  # the test has failed: no need to wait for more
        stop.set()
        for thread in threads:
            thread.join()
        print(sorted(((code, ended.count(code)) for code in set(ended)), key=str), flush=True)
"""

# A circuit of n qubits and as many bits: `layers` layers of random ry
# turns on every qubit, each followed by cx on alternate neighbouring pairs
# (many products and decompositions once the bond grows).
BRICK = """
    def brick(n, layers, seed):
        import numpy as np
        import HalcyonForgeLib as hfl
        rng = np.random.default_rng(seed)
        circuit = hfl.QuantumCircuit(n, n)
        for layer in range(layers):
            for q in range(n):
                circuit.ry(float(rng.uniform(0, 3)), q)
            for q in range(layer % 2, n - 1, 2):
                circuit.cx(q, q + 1)
        return circuit
"""

# A parent that runs a 20-qubit circuit of 200 layers over and over on a
# thread of its own (many products and decompositions of bond 64) while its
# main thread forks 40 times, a little later each time. Each child loads a
# small OpenQASM 3 program, runs a Bell circuit of 50 shots (one thread, or
# the default threads) on a backend of its own and on the parent's (the
# provider's, with a job of the parent's queued on it before the fork), and
# ends as a script ends, through the interpreter's exit. The parent waits
# 60 s for each child (one takes well under a second) and stops at the first
# that has not ended.
FORKING_PARENT = FORKS + BRICK + """
    import os, resource, signal, sys, threading, time
    if sys.argv[1] == "limit":
        # A process under an address-space limit from its start.
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        mapped = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (mapped + (16 << 30), hard))
    import HalcyonForgeLib as hfl
    work = brick(20, 200, 7)
    work.measure(list(range(20)), list(range(20)))
    bell = hfl.QuantumCircuit(2, 2)
    bell.h(0); bell.cx(0, 1); bell.measure([0, 1], [0, 1])
    shared = hfl.HalcyonForgeProvider().get_backend()
    shared.run(bell, shots=10, mode="async").result()
    program = 'OPENQASM 3.0;\\ninclude "stdgates.inc";\\nqubit[2] q;\\nbit[2] c;\\nh q[0];\\ncx q[0], q[1];\\nc = measure q;\\n'

    def child(k):
        hfl.OpenQASM().loads(program)
        threads = {"max_threads": 1} if k % 2 == 0 else {}
        for backend, mode in ((hfl.BackendV2(), "sync"), (shared, "sync"), (shared, "async")):
            counts = backend.run(bell, shots=50, mode=mode, **threads).result().get_counts()
            # 00 and 11, each with probability 1/2: within 6 standard deviations.
            if not (set(counts) <= {"00", "11"} and sum(counts.values()) == 50 and 4 <= counts.get("00", 0) <= 46):
                return 3
        return 0

    stop = threading.Event()
    def parent_work():
        while not stop.is_set():
            hfl.BackendV2().run(work, shots=1, performance="CUSTOM", threshold=64)
    worker = threading.Thread(target=parent_work)
    worker.start()
    time.sleep(0.3)
    ended = []
    for k in range(40):
        time.sleep(0.01 * (k % 7))
        pid = fork_child(child, k)
        ended.append(wait_for(pid, time.monotonic() + 60, 0.01))
        if ended[-1] == "hung":
            break  # the test has failed: no need to wait for more
    stop.set()
    worker.join()
    print(ended, flush=True)
"""


# Without a limit and under one, where the products and decompositions take
# turns on one lock: under a limit, 27 of 40 children had waited for that
# lock for ever (held, at the fork, by the parent's running thread), and
# every child that ended through the interpreter's exit had waited for ever
# for the job-queue worker of the parent's backend.
def test_children_forked_during_runs_load_run_and_end():
    if resource.getrlimit(resource.RLIMIT_AS)[0] != resource.RLIM_INFINITY:
        pytest.skip("an address-space limit is in force already")

    def forks(limit):
        out = subprocess.run([sys.executable, "-c", textwrap.dedent(FORKING_PARENT), limit], capture_output=True,
                             text=True, timeout=3600)
        return out.stdout.splitlines()[-1] if out.returncode == 0 else ("failed", out.stderr[-2000:])

    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        outcomes = dict(zip(["no limit", "limit"], pool.map(forks, ["none", "limit"])))
    assert outcomes == {"no limit": str([0] * 40), "limit": str([0] * 40)}, outcomes


# Four threads of the parent run a circuit that the bond limit cuts, over and
# over (each wide layer's updates run on the engine's threads, record their
# cuts in the engine's one record, and decompose and multiply through
# OpenBLAS), while the main thread forks children, 8 at a time. Each child
# runs a smaller circuit the same way, on threads it starts for itself (its
# parent's stayed with the parent), checks that its run reports its cuts as
# the same run does in the parent, and ends through the interpreter's exit. At bond 8 the updates decompose through LAPACK; at
# bond 32 their products go through OpenBLAS too. A child forked while a
# thread of the parent recorded a cut found the OpenMP runtime's lock of
# that record held: 70 of 300 such children aborted in the runtime (SIGABRT)
# or waited for ever at their first cut. One forked while a thread was in a
# product found OpenBLAS's lock of its buffers held, and waited for ever at
# its first.
TRUNCATING_FORKS = FORKS + BRICK + """
    import os, signal, sys, threading, time, warnings
    import HalcyonForgeLib as hfl
    parent_qubits, child_qubits, threshold, children = map(int, sys.argv[1:])

    def run(circuit):
        hfl.BackendV2().run(circuit, shots=1, performance="CUSTOM", threshold=threshold).result()

    def cuts(circuit):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            run(circuit)
        return [str(w.message) for w in caught]

    work = brick(parent_qubits, 30, 5)
    small = brick(child_qubits, 30, 6)
    said = cuts(small)
    assert len(said) == 1 and said[0].startswith("This run is approximate"), said
    warnings.simplefilter("ignore")

    def child(k):
        return 0 if cuts(small) == said else 3

    stop = threading.Event()
    def parent_work():
        while not stop.is_set():
            run(work)
    forks_in_batches(child, children, [threading.Thread(target=parent_work) for _ in range(4)], stop)
"""


@pytest.mark.parametrize("parent_qubits, child_qubits, threshold", [(14, 12, 8), (16, 12, 32)])
def test_children_forked_during_truncating_runs_on_teams_run_and_end(parent_qubits, child_qubits, threshold):
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(TRUNCATING_FORKS), str(parent_qubits),
                          str(child_qubits), str(threshold), "240"], capture_output=True, text=True, timeout=900)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.splitlines()[-1] == "[(0, 240)]", (out.stdout, out.stderr[-2000:])


# The module's threads stamp the times of their jobs (the start and the end
# of every run's shots, worked out without the interpreter lock) while the
# main thread forks 1,000 children; each child asks for the local time as
# Python and as the module ask for it, and ends. A child forked while
# another thread worked out a local time found the C library's lock of the
# time-zone rules held for good, and waited for ever (2 in 1,500 forks).
TIMESTAMP_FORKS = """
    import os, signal, sys, threading, time
    import HalcyonForgeLib as hfl
    one = hfl.QuantumCircuit(1, 1)
    one.measure(0, 0)
    stop = threading.Event()
    def stamp(mode):
        backend = hfl.BackendV2()
        while not stop.is_set():
            backend.run(one, shots=1, mode=mode).result()
    threads = [threading.Thread(target=stamp, args=(mode,)) for mode in ("sync", "sync", "async", "async")]
    for thread in threads:
        thread.start()
    hung = 0
    for k in range(int(sys.argv[1])):
        pid = os.fork()
        if pid == 0:
            time.localtime()
            hfl.QuantumCircuit(1, 1).op_start_times
            os._exit(0)
        deadline = time.monotonic() + 20
        while not os.waitpid(pid, os.WNOHANG)[0]:
            if time.monotonic() > deadline:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                hung += 1
                break
            time.sleep(0.0002)
    stop.set()
    for thread in threads:
        thread.join()
    print("hung", hung, flush=True)
"""


def test_children_forked_while_jobs_stamp_their_times_end():
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(TIMESTAMP_FORKS), "1000"], capture_output=True,
                         text=True, timeout=600)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.split()[-2:] == ["hung", "0"], out.stdout


# Two threads load programs over and over (each load runs on a thread that
# the module starts for it) while the main thread forks 500 children; each
# child loads both kinds itself and ends through the interpreter's exit. The
# C library hands a new thread a stack its earlier threads left, and frees
# that stack's old thread-local blocks as it does: a fork part way through
# left the child to free them once more at its own first load (a double
# free, which ended the child with SIGABRT). The parent waits 60 s for each
# child (one takes well under a second).
LOAD_FORKS = FORKS + """
    import os, signal, sys, threading, time
    import HalcyonForgeLib as hfl
    QASM2 = 'OPENQASM 2.0;\\ninclude "qelib1.inc";\\nqreg q[2];\\ncreg c[2];\\nh q[0];\\ncx q[0],q[1];\\nmeasure q -> c;\\n'
    QASM3 = 'OPENQASM 3.0;\\ninclude "stdgates.inc";\\nqubit[2] q;\\nbit[2] c;\\nh q[0];\\ncx q[0], q[1];\\nc = measure q;\\n'
    def load(kind):
        if kind == 2:
            assert hfl.QuantumCircuit.from_qasm_str(QASM2).num_qubits == 2
        else:
            assert hfl.OpenQASM().loads(QASM3).num_qubits == 2
    stop = threading.Event()
    def loads(kind):
        while not stop.is_set():
            load(kind)
    threads = [threading.Thread(target=loads, args=(kind,)) for kind in (2, 3)]
    for thread in threads:
        thread.start()
    ended = {}
    for k in range(int(sys.argv[1])):
        pid = os.fork()
        if pid == 0:
            load(2)
            load(3)
            sys.exit(0)
        code = wait_for(pid, time.monotonic() + 60, 0.0005)
        ended[code] = ended.get(code, 0) + 1
    stop.set()
    for thread in threads:
        thread.join()
    print(sorted(ended.items(), key=str), flush=True)
"""


def test_children_forked_while_threads_load_end_cleanly():
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(LOAD_FORKS), "500"], capture_output=True, text=True,
                         timeout=900)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.splitlines()[-1] == "[(0, 500)]", (out.stdout, out.stderr[-2000:])


# A function's static is made by its first call, under a guard that a fork
# meanwhile leaves held for good in the child, whose first call then waits
# for ever: a child forked as the parent's threads began to load or run had
# done so (4 in 1,600 fresh processes). The C++ runtime's acquisition of
# such a guard, wrapped here, counts the statics that the module makes after
# its import on a thread that does not hold the interpreter lock (a load's,
# a job's or a run's thread, or a call that let the lock go), where a fork
# can meet the making half done. First loads, refusals and runs of each kind
# make none.
GUARD_WATCH = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdint.h>
#include <string.h>

static atomic_int watching;
static atomic_int made;
static uintptr_t where[64];

int __cxa_guard_acquire(int64_t* guard) {
  static int (*next)(int64_t*);
  if (next == NULL) {
    /* The C++ runtime comes with the module, loaded apart from the program's own libraries. */
    void* runtime = dlopen("libstdc++.so.6", RTLD_LAZY | RTLD_NOLOAD);
    next = (int (*)(int64_t*))dlsym(runtime != NULL ? runtime : RTLD_NEXT, "__cxa_guard_acquire");
  }
  if (atomic_load(&watching)) {
    void* caller = __builtin_return_address(0);
    int (*holds_interpreter_lock)(void) = (int (*)(void))dlsym(RTLD_DEFAULT, "PyGILState_Check");
    Dl_info info;
    if (dladdr(caller, &info) && info.dli_fname != NULL && strstr(info.dli_fname, "HalcyonForgeLib") != NULL &&
        !(holds_interpreter_lock != NULL && holds_interpreter_lock())) {
      int k = atomic_fetch_add(&made, 1);
      if (k < 64) where[k] = (uintptr_t)caller - (uintptr_t)info.dli_fbase;
    }
  }
  return next(guard);
}

void guard_watch_start(void) { atomic_store(&watching, 1); }
int guard_watch_made(void) { return atomic_load(&made); }
uintptr_t guard_watch_where(int k) { return k < 64 ? where[k] : 0; }
"""

FIRST_USES = BRICK + """
    import ctypes, os, sys
    import numpy  # which brick() uses: imported before the watch starts
    import HalcyonForgeLib as hfl
    watch = ctypes.CDLL(None)
    watch.guard_watch_where.restype = ctypes.c_size_t
    watch.guard_watch_start()
    QASM2 = 'OPENQASM 2.0;\\ninclude "qelib1.inc";\\nqreg q[2];\\ncreg c[2];\\nh q[0];\\ncx q[0],q[1];\\nmeasure q -> c;\\n'
    QASM3 = 'OPENQASM 3.0;\\ninclude "stdgates.inc";\\nqubit[2] q;\\nbit[2] c;\\nh q[0];\\ncx q[0], q[1];\\nc = measure q;\\n'
    path = os.path.join(sys.argv[1], "bell.qasm")
    with open(path, "w") as f:
        f.write(QASM2)
    hfl.QuantumCircuit.from_qasm_str(QASM2)
    hfl.QuantumCircuit.from_qasm_file(path)
    hfl.OpenQASM().loads(QASM3)
    for load, text in ((hfl.QuantumCircuit.from_qasm_str, "OPENQASM 2.0;\\nh q[0];"),
                       (hfl.OpenQASM().loads, "OPENQASM 3.0;\\nh q[0];")):
        try:
            load(text)
        except RuntimeError:
            pass
    bell = hfl.QuantumCircuit(2, 2)
    bell.h(0); bell.cx(0, 1); bell.measure([0, 1], [0, 1])
    hfl.BackendV2().run(bell, shots=5, mode="async").result().get_counts()
    hfl.HalcyonForgeProvider().get_backend().run(bell, shots=5).result().get_counts()
    wide = brick(10, 10, 3)
    for precision in ("single", "double"):
        result = hfl.BackendV2().run(wide, shots=1, precision=precision, performance="CUSTOM", threshold=4).result()
        result.get_statevector()
    wide.measure(list(range(10)), list(range(10)))
    hfl.BackendV2().run(wide, shots=20).result().get_counts()
    made = watch.guard_watch_made()
    print(made, [hex(watch.guard_watch_where(k)) for k in range(min(made, 64))], flush=True)
"""


def test_no_static_is_made_after_import_outside_the_interpreter_lock(tmp_path):
    watch = build_preload(tmp_path, "guard_watch", GUARD_WATCH)
    env = dict(os.environ, LD_PRELOAD=str(watch))
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(FIRST_USES), str(tmp_path)], capture_output=True,
                         text=True, timeout=600, env=env)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.splitlines()[-1] == "0 []", out.stdout[-2000:]


# Threads of the parent run small jobs, one after another, on backends of one
# provider (the end of each queues a usage report, which the provider's
# sender takes off the queue) and ask that provider for more backends, while
# the main thread forks children, a batch at a time. Each child asks the same
# provider for a backend and, every second one, runs a Bell circuit on it, in
# one mode or the other, and ends through the interpreter's exit. The parent
# waits 60 s for each child (one takes well under a second) and stops at the
# first that has not ended. A child forked while a thread of the parent held
# the provider's report queue waited for ever at its first get_backend() or
# run (one child in some 50 here).
PROVIDER_FORKS = FORKS + """
    import os, signal, sys, threading, time
    import HalcyonForgeLib as hfl
    provider = hfl.HalcyonForgeProvider()
    bell = hfl.QuantumCircuit(2, 2)
    bell.h(0); bell.cx(0, 1); bell.measure([0, 1], [0, 1])

    def child(k):
        backend = provider.get_backend()
        if k % 2 == 0:
            return 0
        counts = backend.run(bell, shots=20, mode="async" if k % 4 == 1 else "sync").result().get_counts()
        return 0 if set(counts) <= {"00", "11"} and sum(counts.values()) == 20 else 3

    stop = threading.Event()
    def jobs(mode):
        backend = provider.get_backend()
        while not stop.is_set():
            backend.run(bell, shots=1, mode=mode).result()
    def backends():
        while not stop.is_set():
            provider.get_backend()
    threads = [threading.Thread(target=jobs, args=(mode,)) for mode in ("async", "async", "sync")]
    threads.append(threading.Thread(target=backends))
    forks_in_batches(child, int(sys.argv[1]), threads, stop)
"""


def test_children_forked_during_jobs_on_the_same_provider_get_backends_run_and_end():
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(PROVIDER_FORKS), "400"], capture_output=True,
                         text=True, timeout=900)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.splitlines()[-1] == "[(0, 400)]", (out.stdout, out.stderr[-2000:])


# Threads of the parent read one result's state vector and load through one
# loader, over and over, while the main thread forks children; each child
# reads that result and loads through that loader. A child gets the state
# and the program, or the RuntimeError that says a thread of the parent held
# them at the fork, and never waits: a fork as a thread took the engine or
# the loader, or let it go, left the child one that no thread held, for
# which it waited for ever. The child's exit code tells what it got: 0 both,
# plus 16 where the read was refused and 32 where the load was. The parent
# waits 60 s for each child (one takes well under a second).
SHARED_AT_THE_FORK = FORKS + """
    import os, signal, sys, threading, time
    import HalcyonForgeLib as hfl
    HELD = ("In use by a thread of the parent process when this process was forked: that thread did not come "
            "along to let go of it.")
    QASM3 = 'OPENQASM 3.0;\\ninclude "stdgates.inc";\\nqubit[2] q;\\nh q[0];\\ncx q[0], q[1];\\n'
    bell = hfl.QuantumCircuit(2, 2)
    bell.h(0); bell.cx(0, 1)
    result = hfl.BackendV2().run(bell, shots=1).result()
    loader = hfl.OpenQASM()

    def read():
        state = result.get_statevector()
        assert len(state) == 4 and all(abs(abs(a) ** 2 - p) < 1e-6 for a, p in zip(state, (0.5, 0, 0, 0.5))), state

    def load():
        assert loader.loads(QASM3).num_qubits == 2

    def child(k):
        code = 0
        for use, refused in ((read, 16), (load, 32)):
            try:
                use()
            except RuntimeError as e:
                if str(e) != HELD:
                    raise
                code += refused
        return code

    stop = threading.Event()
    def again(use):
        while not stop.is_set():
            use()
    threads = [threading.Thread(target=again, args=(use,)) for use in (read, load)]
    for thread in threads:
        thread.start()
    ended = {}
    for k in range(int(sys.argv[1])):
        code = wait_for(fork_child(child, k), time.monotonic() + 60, 0.0005)
        ended[code] = ended.get(code, 0) + 1
        if code == "hung":
            break  # the test has failed: no need to wait for more
    stop.set()
    for thread in threads:
        thread.join()
    print(sorted(ended.items(), key=str), flush=True)
"""


def test_children_forked_while_threads_read_and_load_take_the_object_or_are_refused():
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(SHARED_AT_THE_FORK), "600"], capture_output=True,
                         text=True, timeout=900)
    assert out.returncode == 0, out.stderr[-2000:]
    ended = dict(ast.literal_eval(out.stdout.splitlines()[-1]))
    assert set(ended) <= {0, 16, 32, 48} and sum(ended.values()) == 600, (out.stdout, out.stderr[-2000:])

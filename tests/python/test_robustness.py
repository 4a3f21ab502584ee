"""Hostile and unlucky use: interpreter exit with waiting threads, running out
of memory, other Python threads and Ctrl-C during runs, cancelled and
interrupted jobs, output files that are not regular files, non-finite angles,
uninitialised objects, names that are not UTF-8, and numbers under a locale
with a decimal comma. Cases that can end or stall a process run in a child."""
import concurrent.futures
import math
import os
import re
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import HalcyonForgeLib as hfl
from threads_meanwhile import CTRL_C_LATENCY, lets_other_threads_run
from threads_meanwhile import HERE as MEANWHILE_DIR


def run_child(script, timeout=120, preexec_fn=None, env=None):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True,
                          timeout=timeout, preexec_fn=preexec_fn, env=dict(os.environ, **(env or {})))


# Children that run side by side stay within the job count that `make test`
# hands down (JOBS, else one per processor); run by hand, one per processor
# this process may use. More would only queue on a busy machine and run the
# children's own deadlines out.
JOBS = max(int(os.environ.get("HFL_TEST_JOBS") or len(os.sched_getaffinity(0))), 1)


def map_children(child, cases, parallel):
    """child(case) for every case, at most `parallel` (and JOBS) at a time, in order."""
    with concurrent.futures.ThreadPoolExecutor(min(parallel, JOBS)) as pool:
        return list(pool.map(child, cases))


# The module links OpenBLAS without its pool of threads, but a build that fell
# back to the system's shared OpenBLAS starts one, whose threads each map a
# large buffer and retry for ever when the address-space limit refuses it (and
# the exit then waits for them); children under such a limit keep OpenBLAS to
# the calling thread.
SMALL_ADDRESS_SPACE = {"OPENBLAS_NUM_THREADS": "1"}
# And every allocation from the one main heap: a thread's own heap reserves
# its address space in advance, where a limit does not bite.
ONE_HEAP = dict(MALLOC_ARENA_MAX="1", **SMALL_ADDRESS_SPACE)


def ghz(n):
    qc = hfl.QuantumCircuit(n, n)
    qc.h(0)
    for k in range(n - 1):
        qc.cx(k, k + 1)
    qc.measure(list(range(n)), list(range(n)))
    return qc


def bell():
    return ghz(2)


# A child's line that imports the helpers of threads_meanwhile.py: Ctrl-C from
# a watchdog thread during a call, and a thread started inside a call.
MEANWHILE = f"import sys; sys.path.insert(0, {MEANWHILE_DIR!r}); from threads_meanwhile import ctrl_c_during, start_inside"


# ---- interpreter exit ---------------------------------------------------------------


def run_children(script, runs, parallel=4, timeout=120, env=None):
    """The script in `runs` child interpreters, `parallel` (at most JOBS) at a time."""
    return map_children(lambda _: run_child(script, timeout=timeout, env=env), range(runs), parallel)


# What a sanitizer build of the module (make sanitize-module) reports. A report
# from a thread that the exit is ending can leave the exit code at 0.
SANITIZER_REPORT = re.compile(r"runtime error:|ERROR: \w+Sanitizer")


def assert_clean_exit(out):
    assert out.returncode == 0, (out.returncode, out.stderr[-3000:])
    assert "terminate" not in out.stderr and not SANITIZER_REPORT.search(out.stderr), out.stderr[-3000:]


# The lines around a child's import that time the module's exit hook, which
# waits for the work of other threads that runs without the interpreter lock
# to stop, at most EXIT_BOUND seconds. The hook is registered at the import;
# atexit runs what was registered last first.
EXIT_TIMER_BEFORE_IMPORT = ("import atexit, time; exit_began = []; "
                            "atexit.register(lambda: print('exit hook', time.monotonic() - exit_began[0], flush=True))")
EXIT_TIMER_AFTER_IMPORT = "atexit.register(lambda: exit_began.append(time.monotonic()))"
EXIT_BOUND = 2.0


def assert_exit_during_load(out):
    # A child whose daemon thread was loading when the main thread returned:
    # it exits cleanly, and the exit hook ends the load at its next statement
    # instead of waiting out its bound for it.
    assert_clean_exit(out)
    assert "finished" not in out.stdout
    hook = out.stdout.split("exit hook ")
    assert len(hook) == 2 and float(hook[1]) < EXIT_BOUND, out.stdout


# Exits are unlucky only now and then: each case runs in several children.
EXIT_RUNS = int(os.environ.get("HFL_EXIT_RUNS", "4"))


# The last case's callback lets the interpreter lock go: when finalisation
# begins meanwhile, CPython ends the thread as it asks for the lock back, and
# nothing may then drop Python references without the lock (this aborted most
# runs).
@pytest.mark.parametrize("wait", ["job.wait_for_final_state(wait=0.05)", "hfl.job_monitor(job, interval=1)",
                                  "job.wait_for_final_state(wait=0.05, callback=lambda *a: None)",
                                  "job.wait_for_final_state(wait=0.001, callback=lambda *a: time.sleep(0.001))"])
def test_exit_while_a_daemon_thread_waits_on_a_job(wait):
    for out in run_children(f"""
        import time
        {MEANWHILE}
        import HalcyonForgeLib as hfl
        backend = hfl.BackendV2()
        qc = hfl.QuantumCircuit(1, 1)
        qc.delay(3000, 0, "ms")
        job = backend.run(qc, mode="async")
        start_inside(lambda: {wait})
        print("leaving", flush=True)
    """, EXIT_RUNS):
        assert_clean_exit(out)
        # Exit cancels the job. A monitor shows the job's state as it begins,
        # before, after or even within the main thread's line (a print writes
        # its text and its line end apart), and one that wakes before the
        # interpreter goes may still report the cancel; nothing else is shown.
        rest = out.stdout
        for status in ("Job Queued", "Job Running", "Job Cancelled"):
            rest = rest.replace(status, " ")
        assert rest.split() == ["leaving"], out.stdout


# Programs that run for seconds; the exit comes once one has started.
GATE_LOOP = "for int i in [0:199999] { h q[0]; cx q[0], q[1]; }"
EXIT_PROGRAMS = {
    "loop": GATE_LOOP,
    "subroutine": "def body(int n) { for int i in [0:n - 1] { h q[0]; cx q[0], q[1]; } }\nbody(200000);",
    # Reading a measured bit makes the program run once per shot.
    "per shot": "h q[0];\nc[0] = measure q[0];\nif (c[0] == 1) x q[1];\nint acc = 0;\n"
                "for int i in [0:{n}] { h q[1]; h q[1]; acc += i; }",
}


# A daemon thread interprets an OpenQASM 3 file without the interpreter lock
# when the main thread returns. The program must stop before the exiting
# process frees what it reads (the loaders' gate words and messages, the
# constant gate matrices, the OpenMP and BLAS runtimes): such exits crashed
# about every other time. Few shots of a per-shot program run on the caller's
# thread, many on shot threads as well; a load alone runs without the lock too.
@pytest.mark.parametrize("program, iterations, shots", [
    ("loop", 0, 50), ("subroutine", 0, 50), ("per shot", 199999, 50), ("per shot", 1999, 2000), ("loop", 0, 0)])
def test_exit_while_a_daemon_thread_runs_a_program(tmp_path, program, iterations, shots):
    path = tmp_path / "program.qasm"
    path.write_text('OPENQASM 3;\ninclude "stdgates.inc";\nqubit[2] q;\nbit[2] c;\n' +
                    EXIT_PROGRAMS[program].replace("{n}", str(iterations)) + "\nc[1] = measure q[1];\n")
    outs = run_children(f"""
        {MEANWHILE}
        import HalcyonForgeLib as hfl
        backend = hfl.BackendV2()
        def run():
            if {shots}:
                backend.run({str(path)!r}, shots={shots})
            else:
                hfl.OpenQASM().load({str(path)!r})
            print("finished", flush=True)
        start_inside(run)
    """, 4 * EXIT_RUNS)
    for out in outs:
        assert_clean_exit(out)
        assert "finished" not in out.stdout


# Daemon threads that make and drop providers (one per worker, as the README
# shows) when the main thread exits with a code. A provider's drop lets the
# interpreter lock go while its report sender is joined; CPython ends a
# thread that asks for the lock back during finalisation, and that ended
# every such process with "terminate called without an active exception"
# (SIGABRT) instead of its code.
@pytest.mark.parametrize("make", ["hfl.HalcyonForgeProvider()", "hfl.HalcyonForgeProvider().get_backend()"])
def test_exit_while_daemon_threads_make_and_drop_providers(make):
    for out in run_children(f"""
        import sys, threading
        import HalcyonForgeLib as hfl
        # Every thread has made and dropped one before the exit comes.
        going = threading.Barrier(5)
        def work():
            {make}
            going.wait()
            while True:
                {make}
        for _ in range(4):
            threading.Thread(target=work, daemon=True).start()
        going.wait()
        sys.exit(3)
    """, 6 * EXIT_RUNS, parallel=JOBS):
        assert out.returncode == 3, (out.returncode, out.stderr[-3000:])
        assert "terminate" not in out.stderr and not SANITIZER_REPORT.search(out.stderr), out.stderr[-3000:]


# ---- out of memory --------------------------------------------------------------------


# What the child scripts under an address-space limit share; put ahead of a
# script (it holds no braces, so the script may be formatted afterwards).
CHILD_PRELUDE = """
    import ctypes, random, resource
    def mapped_bytes():
        return int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
    def cap_address_space(megabytes):
        # The limit: what is mapped now and megabytes more, or the limit in
        # force where that is lower (`ulimit -v` sets the hard limit too,
        # which only ever comes down); the limits it replaced come back.
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        cap = mapped_bytes() + int(megabytes * 2**20)
        if soft != resource.RLIM_INFINITY:
            cap = min(cap, soft)
        resource.setrlimit(resource.RLIMIT_AS, (cap, hard))
        return soft, hard
    class HeapInfo(ctypes.Structure):
        _fields_ = [(name, ctypes.c_size_t) for name in
                    ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
                     "fordblks", "keepcost")]
    libc = ctypes.CDLL(None)
    libc.mallinfo2.restype = HeapInfo
    def heap_bytes_in_use():
        # What the C library's heaps hand out now, mapped blocks included.
        # Not the mapped address space, which they reserve 64 MB at a time:
        # for a thread's first allocation, and for the main thread whenever
        # it finds the main heap busy (another thread holds it) or full, as
        # the timing of the threads has it.
        info = libc.mallinfo2()
        return info.uordblks + info.hblkhd
    def brickwork(n, probe_layer=-1, rotations=("ry",)):
        # Sixteen layers of random rotations (ry, or those named) on every
        # qubit and cx on alternate neighbours, then every qubit measured
        # into its bit; with a probe layer, qubit 0 is also measured into an
        # extra bit after that layer.
        rng = random.Random(7)
        qc = hfl.QuantumCircuit(n, n + 1 if probe_layer >= 0 else n)
        for layer in range(16):
            for k in range(n):
                for rotation in rotations:
                    getattr(qc, rotation)(rng.uniform(0, 3), k)
            for k in range(layer % 2, n - 1, 2):
                qc.cx(k, k + 1)
            if layer == probe_layer:
                qc.measure(0, n)
        qc.measure(list(range(n)), list(range(n)))
        return qc
"""


# A process's first run under an address-space limit set before the import
# (as `ulimit -v` does) or after it, a few to a few hundred MB above the size
# of the process then. The set-up of OpenBLAS and the OpenMP runtime that a
# first run made met the limit: OpenBLAS retried its buffer for ever, the
# OpenMP runtime ended the process when it could not start a worker, and a
# thread that could not start was a RuntimeError.
FIRST_RUN_UNDER_A_LIMIT = CHILD_PRELUDE + """
    if "{when}" == "before import":
        cap_address_space({extra})
    import HalcyonForgeLib as hfl
    if "{when}" == "after import":
        cap_address_space({extra})
    qc = hfl.QuantumCircuit(2, 2); qc.h(0); qc.cx(0, 1); qc.measure_all()
    try:
        counts = hfl.BackendV2().run(qc, shots=10, precision="{precision}", **{threads}).result().get_counts()
        print(sorted(counts), sum(counts.values()))
    except MemoryError:
        print("memory")
"""


# Before the import, the room starts above what loading the module and its
# libraries maps.
@pytest.mark.parametrize("when, extras", [("after import", [1, 5, 20, 50, 100, 150, 250, 500]),
                                          ("before import", [100, 150, 250, 500])])
def test_a_first_run_under_an_address_space_limit_gives_its_result_or_memory_error(when, extras):
    cases = [(extra, threads, precision) for extra in extras
             for threads, precision in [({"max_threads": 1}, "double"), ({"max_threads": 4}, "single"), ({}, "double")]]
    outs = map_children(lambda case: run_child(FIRST_RUN_UNDER_A_LIMIT.format(
        when=when, extra=case[0], threads=case[1], precision=case[2]), timeout=60), cases, 6)
    for case, out in zip(cases, outs):
        # Ten shots of a Bell pair all come out alike in one run of 512.
        assert out.returncode == 0 and out.stdout in (
            "['00', '11'] 10\n", "['00'] 10\n", "['11'] 10\n", "memory\n"), (
            case, out.returncode, out.stdout, out.stderr[-2000:])
    # The most room is enough for the run.
    assert all(out.stdout != "memory\n" for case, out in zip(cases, outs) if case[0] == 500), outs[-3:]


# A program that ran out of memory just above the size of the process, caught
# the MemoryError and ended. It must end: OpenBLAS's own threads, stuck
# taking their buffers under the limit, kept the exit waiting for them in
# about one process in six.
EXIT_AFTER_MEMORY_ERROR = CHILD_PRELUDE + """
    import HalcyonForgeLib as hfl
    cap_address_space(2)
    qc = hfl.QuantumCircuit(2, 2)
    try:
        while True:
            qc.cx(0, 1)
    except MemoryError:
        print("memory", flush=True)
"""


def test_a_process_that_caught_memory_error_under_a_limit_exits():
    try:
        outs = run_children(EXIT_AFTER_MEMORY_ERROR, 45, parallel=15, timeout=60)
    except subprocess.TimeoutExpired as e:
        pytest.fail(f"a child did not exit: {e.stdout!r}")
    for out in outs:
        assert out.returncode == 0 and out.stdout == "memory\n", (out.returncode, out.stdout, out.stderr[-2000:])


OUT_OF_MEMORY_RUN = CHILD_PRELUDE + """
    import HalcyonForgeLib as hfl
    backend = hfl.BackendV2()
    def circuit():
        return brickwork(14)
    small = hfl.QuantumCircuit(2, 2)
    small.h(0); small.cx(0, 1); small.measure_all()
    # Threads and runtimes are set up first, outside the limit.
    backend.run(small, shots=200, max_threads=4)
    backend.run(circuit(), shots=2, performance="LIBERAL", precision="{precision}")
    soft, hard = cap_address_space({extra})
    outcome = "finished"
    try:
        backend.run(circuit(), shots=20, performance="LIBERAL", precision="{precision}")
    except MemoryError:
        outcome = "memory"
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    counts = backend.run(small, shots=50).result().get_counts()
    print(outcome, sum(counts.values()), flush=True)
"""


@pytest.mark.parametrize("precision", ["single", "double"])
def test_running_out_of_memory_raises_memory_error_and_leaves_objects_usable(precision):
    # Limits from just above what is mapped to comfortably enough, so that
    # allocations at different places of the run (workspaces, decompositions,
    # sites) fail; every one must end in MemoryError with a usable backend.
    # Large blocks are mapped afresh each time, and every thread allocates
    # from the one main heap, trimmed at once (not from the freed memory of
    # the first run, nor from a thread's arena reserved in advance), so the
    # limit bites.
    outcomes = []
    for extra in [0, 0.25, 0.5, 0.75, 1, 1.5, 2, 512]:
        out = subprocess.run([sys.executable, "-c", textwrap.dedent(OUT_OF_MEMORY_RUN.format(
            extra=extra, precision=precision))], capture_output=True, text=True, timeout=120,
            env=dict(os.environ, MALLOC_MMAP_THRESHOLD_="65536", MALLOC_ARENA_MAX="1", MALLOC_TRIM_THRESHOLD_="0",
                     MALLOC_TOP_PAD_="0", **SMALL_ADDRESS_SPACE))
        assert out.returncode == 0, (extra, out.stderr[-2000:])
        # Nothing but the outcome: no library message about memory on either stream.
        assert out.stdout.strip().splitlines() == [out.stdout.strip()], out.stdout
        assert "memory" not in out.stderr.lower(), out.stderr[-2000:]
        outcome, shots = out.stdout.split()
        assert shots == "50"
        outcomes.append(outcome)
    assert outcomes[0] == "memory" and outcomes[-1] == "finished", outcomes


GROWTH_UNDER_A_CAP = CHILD_PRELUDE + """
    import HalcyonForgeLib as hfl
    backend = hfl.BackendV2()
    qc = hfl.QuantumCircuit(2, 2)
    qc.h(0); qc.cx(0, 1); qc.measure([0, 1], [0, 1])
    backend.run(qc, shots=200)  # threads set up first; the circuit now links its engine
    before = (qc.num_clbits, qc.qasm3())
    soft, hard = cap_address_space(512)
    for count, name in [(2**30, ""), (2**29, "big")]:
        try:
            qc.AddClBits(count, name)
            print("added", end=" ")
        except MemoryError:
            print("memory", end=" ")
        print((qc.num_clbits, qc.qasm3()) == before)
    counts = backend.run(qc, shots=200).result().get_counts()
    print(sorted(counts), sum(counts.values()))
    # The circuit's own bits fit under the limit; the engine's copy of them does not.
    wide = hfl.QuantumCircuit(1, 1)
    wide.AddClBits(40_000_000)
    try:
        job = backend.run(wide, shots=1)
        print("returned", job.status())
    except MemoryError:
        print("memory")
    del wide
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    print(sum(backend.run(qc, shots=5).result().get_counts().values()))
"""


def test_growth_that_runs_out_of_memory_changes_nothing():
    out = run_child(GROWTH_UNDER_A_CAP, env=ONE_HEAP)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.splitlines() == [
        "memory True",
        "memory True",
        "['00', '11'] 200",
        # A synchronous run whose engine cannot be made raises, as one whose
        # shots run out of memory does, instead of returning a failed job.
        "memory",
        "5",
    ]


RESTORED_RUN_UNDER_A_CAP = CHILD_PRELUDE + """
    import sys
    import HalcyonForgeLib as hfl
    backend = hfl.HalcyonForgeProvider().get_backend(precision="double")
    small = hfl.QuantumCircuit(2, 2)
    small.h(0); small.cx(0, 1); small.measure([0, 1], [0, 1])
    backend.run(small, shots=200, max_threads=4)  # threads and runtimes set up outside the limit
    qc = hfl.QuantumCircuit(simulation_state_file={path!r})
    qc.measure(list(range(qc.num_qubits)), list(range(qc.num_qubits)))
    soft, hard = cap_address_space({extra})
    outcomes = []
    for shots in (5, 150):  # one shot after another, then the shots drawn or run on a shot thread
        try:
            counts = backend.run(qc, shots=shots, performance="CUSTOM", threshold=128).result().get_counts()
            wrong = sum(n for bits, n in counts.items() if bits[-1] != "1")
            outcomes.append("ok" if wrong == 0 and sum(counts.values()) == shots else f"wrong:{{wrong}}")
        except MemoryError:
            outcomes.append("memory")
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    print(*outcomes, flush=True)
"""


def test_restored_runs_that_run_out_of_memory_never_start_from_zero(tmp_path):
    # A restored state of 18 qubits (about 2 MB at bond 128) whose qubit 0 is
    # |1>, product with the rest: every correct shot reads 1 there, a shot
    # started from |0...0> reads 0. Under limits from just above what is
    # mapped upwards, the copy that later shots start from, its restores and
    # the runs' own allocations fail in turn: each run ends in MemoryError or
    # counts only correct shots, and the child exits cleanly (no heap left
    # damaged by a failed restore).
    import random
    rng = random.Random(11)
    n = 18
    qc = hfl.QuantumCircuit(n, n)
    qc.x(0)
    for layer in range(20):
        for q in range(1, n):
            qc.ry(rng.uniform(0, 3), q)
            qc.rz(rng.uniform(0, 3), q)
        for q in range(1 + layer % 2, n - 1, 2):
            qc.cx(q, q + 1)
    path = str(tmp_path / "restored.state")
    with pytest.warns(RuntimeWarning, match="truncation"):
        result = hfl.HalcyonForgeProvider().get_backend(precision="double").run(
            qc, shots=1, performance="CUSTOM", threshold=128).result()
    result.SaveSystemStateToDiskFile(path)
    env = dict(os.environ, MALLOC_MMAP_THRESHOLD_="65536", MALLOC_ARENA_MAX="1", MALLOC_TRIM_THRESHOLD_="0",
               MALLOC_TOP_PAD_="0", **SMALL_ADDRESS_SPACE)
    extras = [k / 2 for k in range(21)] + [64]

    def child(extra):
        return subprocess.run([sys.executable, "-c", textwrap.dedent(RESTORED_RUN_UNDER_A_CAP.format(
            path=path, extra=extra))], capture_output=True, text=True, timeout=120, env=env)

    outs = map_children(child, extras, 3)
    outcomes = []
    for extra, out in zip(extras, outs):
        assert out.returncode == 0, (extra, out.stdout, out.stderr[-2000:])
        outcomes.append(out.stdout.split())
        assert set(outcomes[-1]) <= {"ok", "memory"}, (extra, outcomes[-1])
    assert outcomes[0] == ["memory", "memory"] and outcomes[-1] == ["ok", "ok"], outcomes


MID_CIRCUIT_RUN_UNDER_A_CAP = CHILD_PRELUDE + """
    import HalcyonForgeLib as hfl
    backend = hfl.BackendV2()
    # A warm-up of small gates only: no layer that needs a team of threads.
    small = hfl.QuantumCircuit(3, 3)
    small.h(0); small.measure(0, 0); small.cx(0, 1); small.measure_all()
    backend.run(small, shots=2000)
    qc = brickwork(12, probe_layer=11)
    soft, hard = cap_address_space({extra})
    outcomes = []
    for shots in (2, 150):  # the caller's thread, then shot threads
        try:
            counts = backend.run(qc, shots=shots).result().get_counts()
            outcomes.append("ok" if sum(counts.values()) == shots else "short")
        except MemoryError:
            outcomes.append("memory")
    print(*outcomes, flush=True)
"""


@pytest.mark.parametrize("extra, outcomes", [
    (0, {"memory"}),  # the limit is met
    (5, {"ok", "memory"}), (20, {"ok", "memory"}), (40, {"ok", "memory"})])
def test_runs_under_a_limit_after_small_warm_ups_end_in_outcomes_or_memory_error(extra, outcomes):
    # The threads a run needs beyond the warm-up's (the engine's team, shot
    # threads and theirs) are started under the limit: the OpenMP runtime ends
    # the process when it cannot start a team's workers, so none may be left
    # for then.
    out = run_child(MID_CIRCUIT_RUN_UNDER_A_CAP.format(extra=extra), env=ONE_HEAP)
    assert out.returncode == 0, (out.stdout, out.stderr[-2000:])
    assert set(out.stdout.split()) <= outcomes and len(out.stdout.split()) == 2, out.stdout


RUN_OUT_ON_A_THREAD = CHILD_PRELUDE + """
    import threading
    import HalcyonForgeLib as hfl
    def gate_loop():
        qc = hfl.QuantumCircuit(2, 2)
        while True:
            qc.cx(0, 1)
    if "{case}" == "gates":
        work = gate_loop
    elif "{case}" == "load":
        text = 'OPENQASM 3.0;\\ninclude "stdgates.inc";\\nqubit[2] q;\\nfor int i in [0:1999999] {{ cx q[0], q[1]; }}\\n'
        def work():
            hfl.OpenQASM().loads(text)
            return "result"
    else:
        backend = hfl.BackendV2()
        backend.run(brickwork(12), shots=10)  # a synchronous warm-up
        # With rx and rz, 16 qubits hold some 16 MB more than the warm-up.
        qc = brickwork({qubits}, rotations=("rx", "rz"))
        def work():
            job = backend.run(qc, shots=10, mode="{case}")
            job.result().get_counts()
            # An asynchronous run that runs out of memory ends its job in ERROR.
            return "failed job" if job.status() == hfl.JobStatus.ERROR else "result"
    outcome = []
    def attempt():
        try:
            outcome.append(work())
        except MemoryError:
            outcome.append("memory")
        except RuntimeError:
            outcome.append("load error")
    soft, hard = cap_address_space({extra})
    if "{where}" == "thread":
        # Started under the limit, with a stack of a known size.
        threading.stack_size(4 * 2**20)
        thread = threading.Thread(target=attempt)
        thread.start()
        thread.join()
    else:
        attempt()
    # OpenBLAS's own threads may then take their buffers at exit.
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    print(*outcome, flush=True)
"""


# A limit of a few tens of MB above what is mapped, set on the importing
# thread of a process in which nothing has thrown yet or for a Python thread
# that has never called in, and work that runs out of memory there; runs
# after a synchronous warm-up, whose team lives on the importing thread,
# from the job thread or another Python thread. The process used to end
# there: the C library made a thread's part of the C++ runtime's exception
# data at its first throw (the MemoryError's own, with no memory left) and
# exited when it could not (a Python thread whose first call was a run did
# so still); OpenMP could not start the new thread's team. Per kind of work,
# (MB above what is mapped, thread, qubits of the run, environment): a run
# that finishes proves nothing, so each kind meets the limit at least once
# (work on a thread started under the limit, whose own heap cannot be made,
# or a run of 16 qubits with one heap, always do).
RUN_OUT_CASES = {
    "gates": [(32, "main", 0, {}), (64, "thread", 0, SMALL_ADDRESS_SPACE)],
    "load": [(100, "main", 0, {}), (100, "thread", 0, SMALL_ADDRESS_SPACE)],
    "async": [(0, "main", 12, SMALL_ADDRESS_SPACE), (16, "main", 12, SMALL_ADDRESS_SPACE), (0, "main", 16, ONE_HEAP)],
    "sync": [(16, "thread", 12, SMALL_ADDRESS_SPACE), (16, "thread", 16, SMALL_ADDRESS_SPACE), (8, "thread", 16, ONE_HEAP)],
}


@pytest.mark.parametrize("case", RUN_OUT_CASES)
def test_running_out_of_memory_on_any_thread_leaves_the_process_running(case):
    # A load that runs out of memory is a MemoryError too, never a report of
    # a fault in the program's text; an asynchronous run ends its job in ERROR.
    allowed = {"result", "memory", "failed job"} if case == "async" else {"result", "memory"}
    outcomes = []
    for extra, where, qubits, env in RUN_OUT_CASES[case]:
        script = RUN_OUT_ON_A_THREAD.format(case=case, extra=extra, where=where, qubits=qubits)
        for out in run_children(script, 3, parallel=3, env=env):
            assert out.returncode == 0, (extra, where, out.stdout, out.stderr[-2000:])
            outcomes.append(out.stdout.rstrip().rpartition("\n")[2])
            assert outcomes[-1] in allowed, (extra, where, out.stdout)
    assert set(outcomes) != {"result"}, outcomes


def test_probabilities_too_large_for_memory_name_their_size():
    qc = hfl.QuantumCircuit(34, 0)
    result = hfl.BackendV2().run(qc, shots=1).result()
    with pytest.raises(MemoryError, match=r"probabilities of 34 qubits: \d+ bytes needed"):
        result.get_probabilities()
    # A small read-out of the same result still works.
    assert result.get_probabilities(qubits_list=[0, 1]) == pytest.approx([1, 0, 0, 0])


def test_probabilities_under_a_small_address_space_limit():
    # The probabilities of 26 qubits take 512 MB.
    out = run_child(CHILD_PRELUDE + """
    import HalcyonForgeLib as hfl
    result = hfl.BackendV2().run(hfl.QuantumCircuit(26, 0), shots=1).result()
    cap_address_space(256)
    try:
        result.get_probabilities()
        print("read")
    except MemoryError as e:
        print("memory", "bytes needed" in str(e))
    print(result.get_probabilities(qubits_list=[3]))
    """, env=SMALL_ADDRESS_SPACE)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.splitlines() == ["memory True", "[1.0, 0.0]"]


# An OpenQASM 3 program that needs more memory than there is, though its
# classical values stay within their bound: the load raises MemoryError
# wherever the allocation failed (a declaration, a subroutine's frame, an
# evaluation), never a fault of the program's text, and lets go of what the
# program held. Each program needs some 300 MB; 256 MB are left to it.
OPENQASM3_OUT_OF_MEMORY = CHILD_PRELUDE + """
    import HalcyonForgeLib as hfl
    path = {path!r}
    def run_file(text):
        with open(path, "w") as f:
            f.write(text)
        return backend.run(path, shots=1)
    header = 'OPENQASM 3.0;\\ninclude "stdgates.inc";\\nqubit q;\\n'
    big = "array[int[64], 13000000] "
    programs = [
        big + "a; " + big + "b; " + big + "c;",
        "def f() {{ " + big + "a; " + big + "b; " + big + "c; }} f();",
        "def f(int n) -> int {{ " + big + "a; return f(n + 1); }} int total = f(0);",
        big + "a; " + big + "b = a;",
    ]
    loader = hfl.OpenQASM()
    loader.loads(header + "x q;")  # set up first, outside the limit
    backend = hfl.BackendV2()
    run_file(header + "x q;").result()
    held = heap_bytes_in_use()
    soft, hard = cap_address_space(256)
    for call in (loader.loads, hfl.QuantumCircuit.from_qasm_str, run_file):
        for body in programs:
            try:
                call(header + body)
                print("loaded", end=" ")
            except MemoryError:
                print("memory", end=" ")
            except RuntimeError:
                print("refused", end=" ")
            # What the program held is gone, not kept by the loader.
            print(heap_bytes_in_use() - held < 64 * 2**20)
    print(loader.loads(header + "x q;").size())
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
"""


def test_an_openqasm3_load_that_runs_out_of_memory_raises_memory_error(tmp_path):
    out = run_child(OPENQASM3_OUT_OF_MEMORY.format(path=str(tmp_path / "program.qasm")), env=SMALL_ADDRESS_SPACE)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.splitlines() == ["memory True"] * 12 + ["1"], out.stdout


# The same for OpenQASM 2.0, through each of its roads: a load that runs out
# of memory raises MemoryError wherever the allocation failed (at some limits
# `loads` reported "E87: Error generating instruction ... incorrect register
# index", and from_qasm_str and file runs a fault of the program at every
# one). The limits sweep from a few MB to enough for loading the program of
# 200,000 statements (some 140 MB) on the thread a load runs on, whose stack
# (the 8 MB the child's main thread has left) is mapped too (a file run needs
# more for its run). Each attempt starts from what the one before gave back:
# a load that ran out of memory keeps none of it for the next. The child keeps to
# one heap: a second one, which the C library makes when another thread holds
# the main heap at that moment, reserves 64 MB at once and leaves too little
# for a load under the largest limit.
OPENQASM2_OUT_OF_MEMORY = CHILD_PRELUDE + """
    import HalcyonForgeLib as hfl
    path = {path!r}
    def program(statements):
        return 'OPENQASM 2.0;\\ninclude "qelib1.inc";\\nqreg q[2];\\n' + "h q[0];\\ncx q[0],q[1];\\n" * (statements // 2)
    backend = hfl.BackendV2()
    loader = hfl.qasm2()
    def run_file(text):
        with open(path, "w") as f:
            f.write(text)
        return backend.run(path, shots=1).result()
    calls = {{"loads": loader.loads, "from_qasm_str": hfl.QuantumCircuit.from_qasm_str, "run": run_file}}
    for call in calls.values():
        call(program(10))  # set up first, outside the limit
    text = program(200000)
    outcomes = {{name: set() for name in calls}}
    for extra in range(2, 220, 24):
        for name, call in calls.items():
            soft, hard = cap_address_space(extra)
            try:
                call(text)
                outcomes[name].add("loaded")
            except MemoryError:
                outcomes[name].add("memory")
            except RuntimeError:
                outcomes[name].add("refused")
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    for name in calls:
        print(name, *sorted(outcomes[name]))
    print(loader.loads(program(10)).size())
"""


def test_an_openqasm2_load_that_runs_out_of_memory_raises_memory_error(tmp_path):
    out = run_child(OPENQASM2_OUT_OF_MEMORY.format(path=str(tmp_path / "program.qasm")), env=ONE_HEAP)
    assert out.returncode == 0, out.stderr[-2000:]
    lines = out.stdout.splitlines()
    assert lines[:2] == ["loads loaded memory", "from_qasm_str loaded memory"], out.stdout
    assert lines[2] in ("run memory", "run loaded memory") and lines[3:] == ["10"], out.stdout



# Read-outs whose memory runs out, at any point of them, raise Python's own
# MemoryError: the lists of a result's 2,000,000 shots (pybind11's own list
# raised RuntimeError "Could not allocate list object!" in 3 of 33 rooms),
# the state vector of 16 qubits (RuntimeError "Insufficient memory for the
# statevector operation" in 1 of 40). Rooms from none to enough, each an
# address-space limit that leaves that much above what is mapped.
READ_OUTS_OUT_OF_MEMORY = CHILD_PRELUDE + """
    import HalcyonForgeLib as hfl
    backend = hfl.BackendV2()
    coin = hfl.QuantumCircuit(1, 1)
    coin.h(0)
    coin.measure(0, 0)
    shots = backend.run(coin, shots=2000000).result()
    wide = hfl.QuantumCircuit(16, 16)
    for k in range(16):
        wide.h(k)
    state = backend.run(wide, shots=1).result()
    state.get_statevector()  # what a first read-out sets up is not counted
    calls = {{"get_memory": (shots.get_memory, 8), "to_dict": (shots.to_dict, 8),
              "get_statevector": (state.get_statevector, 0.25)}}
    for name, (call, step) in calls.items():
        seen = set()
        for room in range(40):
            soft, hard = cap_address_space(room * step)
            try:
                call()
                seen.add("finished")
            except MemoryError:
                seen.add("MemoryError")
            except Exception as e:
                seen.add(type(e).__name__ + ": " + str(e))
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        print(name, "|".join(sorted(seen)), flush=True)
"""


def test_read_outs_that_run_out_of_memory_raise_memory_error():
    out = run_child(READ_OUTS_OUT_OF_MEMORY.format(), env=ONE_HEAP, timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    seen = dict(line.split(" ", 1) for line in out.stdout.splitlines())
    assert seen == {name: "MemoryError|finished" for name in ("get_memory", "to_dict", "get_statevector")}, out.stdout


# The density matrix of data(0) and of get_densitymatrix() follow one rule:
# where it does not fit, both raise MemoryError with the bytes it needs (the
# entry of data(0) was left out, silently, on a machine with less memory).
DENSITY_MATRIX_THAT_DOES_NOT_FIT = CHILD_PRELUDE + """
    import HalcyonForgeLib as hfl
    qc = hfl.QuantumCircuit(10, 10)
    for k in range(10):
        qc.h(k)
    result = hfl.BackendV2().run(qc, shots=1).result()
    print(sorted(result.data(0)) == sorted(["counts", "statevector", "probabilities", "amplitudes",
                                           "densitymatrix", "creg"]))
    soft, hard = cap_address_space(64)  # 4^10 entries need some 100 MB
    for call in (lambda: result.data(0), result.get_densitymatrix):
        try:
            call()
            print("finished")
        except MemoryError as e:
            print("MemoryError", str(e).split(" bytes needed")[0])
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    print("densitymatrix" in result.data(0))
"""


def test_a_density_matrix_that_does_not_fit_raises_memory_error_in_data_as_alone():
    out = run_child(DENSITY_MATRIX_THAT_DOES_NOT_FIT.format(), env=ONE_HEAP)
    assert out.returncode == 0, out.stderr[-2000:]
    lines = out.stdout.splitlines()
    assert lines[0] == lines[3] == "True", out.stdout
    refusal = "MemoryError Not enough memory for the density matrix of 10 qubits: "
    assert lines[1] == lines[2] and lines[1].startswith(refusal), out.stdout

# A load refused late, after it built a circuit of 300,000 instructions (some
# 200 MB), gives that memory back as a run does, on every load road of both
# dialects: it stayed with the process, resident, until a later run's end.
FAILED_LOAD_MEMORY_CHILD = """
    import contextlib, ctypes, gc, io, resource, sys
    import HalcyonForgeLib as hfl
    def resident():
        return int(open("/proc/self/statm").read().split()[1]) * resource.getpagesize() >> 20
    q2, q3 = sys.argv[1] + ".2.qasm", sys.argv[1] + ".3.qasm"
    text2 = 'OPENQASM 2.0;\\ninclude "qelib1.inc";\\nqreg q[2];\\n' + "h q[0];\\ncx q[0],q[1];\\n" * 150000 + "bogus q[0];\\n"
    text3 = 'OPENQASM 3.0;\\ninclude "stdgates.inc";\\nqubit[2] q;\\n' + "h q[0];\\ncx q[0], q[1];\\n" * 150000 + "bogus q[0];\\n"
    open(q2, "w").write(text2)
    open(q3, "w").write(text3)
    roads = {
        "qasm2.loads": lambda: hfl.qasm2().loads(text2),
        "qasm2.load": lambda: hfl.qasm2().load(q2),
        "from_qasm_str 2.0": lambda: hfl.QuantumCircuit.from_qasm_str(text2),
        "from_qasm_file 2.0": lambda: hfl.QuantumCircuit.from_qasm_file(q2),
        "OpenQASM.loads": lambda: hfl.OpenQASM().loads(text3),
        "OpenQASM.load": lambda: hfl.OpenQASM().load(q3),
        "from_qasm_str 3": lambda: hfl.QuantumCircuit.from_qasm_str(text3),
        "from_qasm_file 3": lambda: hfl.QuantumCircuit.from_qasm_file(q3),
    }
    hfl.qasm2().loads('OPENQASM 2.0;\\nqreg q[1];\\n')
    before = resident()
    for name, road in roads.items():
        with contextlib.redirect_stdout(io.StringIO()):
            try:
                road()
                print(name, "loaded")
                continue
            except RuntimeError:
                pass
        gc.collect()
        # Once the give-back's thread has answered what woke it (through
        # ctypes, not the module's interface).
        ctypes.CDLL(hfl.__file__).HalcyonForgeAwaitGiveBack(ctypes.c_double(60))
        print(name, resident() - before, flush=True)
"""


@pytest.mark.alone
def test_a_load_refused_late_gives_back_what_it_built(tmp_path):
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(FAILED_LOAD_MEMORY_CHILD), str(tmp_path / "program")],
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    lines = [line.rsplit(" ", 1) for line in out.stdout.splitlines()]
    assert len(lines) == 8 and all(grown != "loaded" and int(grown) < 48 for _, grown in lines), out.stdout


# The bound on what classical values hold: arrays that together pass 1 GiB,
# in recursion as at the top level, are refused with a report that names it
# (they took 7.1 GB and reported a missing return value, or a text fault
# under a memory limit), before they take much more.
# What aliases and array arguments hold counts too: a mutable array passed
# down a recursion (3.9 and 2.1 GB) and aliases that each double the one
# before (3.1 GB).
@pytest.mark.parametrize("body", [
    "def f(int n) -> int { array[int[64], 10000000] a; return f(n + 1); } int total = f(0);",
    " ".join(f"array[int[64], 10000000] a{k};" for k in range(40)),
    "def f(mutable array[bool, #dim=1] a, int n) { f(a, n + 1); } array[bool, 4000000] a; f(a, 0);",
    "def f(mutable array[int[64], #dim=1] a, int n) { f(a, n + 1); } array[int[64], 4000000] a; f(a, 0);",
    "let a0 = q; " + " ".join(f"let a{k} = a{k - 1} ++ a{k - 1};" for k in range(1, 41)),
])
def test_classical_values_are_refused_past_their_memory_bound(body):
    text = "OPENQASM 3.0;\nqubit q;\n" + body
    out = run_child(CHILD_PRELUDE + f"""
    import HalcyonForgeLib as hfl
    cap_address_space(3072)
    try:
        hfl.OpenQASM().loads({text!r})
    except RuntimeError:
        pass
    print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024, flush=True)
    """, env=SMALL_ADDRESS_SPACE)
    assert out.returncode == 0, out.stderr[-2000:]
    lines = out.stdout.splitlines()
    assert lines[0].startswith("Error E3: The program exceeds 1073741824 bytes of classical values. Found in line: 3 "), \
        out.stdout[:300]
    assert int(lines[-1]) < 1536


# Work that grows only with a program's length: a number of a million digits
# and a switch of 200,000 cases load in seconds (they took minutes, the time
# growing with the square of their length), and so does an OpenQASM 2.0
# program with a register for each of its 300,000 bits, each measured (100,000
# took 3.5 minutes: every declaration and statement looked through all the
# registers before it). The child writes the program. The C++ tests hold more
# of these shapes, with lowered bounds (tests/cpp/qasm3/program_limits_test.cpp).
@pytest.mark.parametrize("loader, make_text", [
    ("OpenQASM", '"OPENQASM 3.0;\\nqubit q;\\nfloat third = 0." + "3" * 1000000'
     ' + "; int bad = 0; if (third < 0.3 || third > 0.34) { bad = 1 / 0; }"'),
    ("OpenQASM", '"OPENQASM 3.0;\\nqubit q;\\nint hit = 0; switch (199998) { "'
     ' + " ".join(f"case {k} {{ hit = {k}; }}" for k in range(200000)) + " } if (hit != 199998) { hit = 1 / 0; }"'),
    ("qasm2", '\'OPENQASM 2.0;\\ninclude "qelib1.inc";\\nqreg q[1];\\n\''
     ' + "".join(f"creg c{k}[1];\\n" for k in range(300000))'
     ' + "".join(f"measure q[0] -> c{k}[0];\\n" for k in range(300000))'),
    # A bit register declared at 6000 sizes, in blocks one after another
    # (256 s: each declaration tried up to 6000 names, each looked for among
    # all the registers, and each new register laid all of them out again),
    # and parameter lists of 200,000 names (172 s and 32 s: each compared with
    # those before it).
    ("OpenQASM", '"OPENQASM 3.0;\\nqubit q;\\n" + "".join(f"{{ bit[{k}] b; }} " for k in range(1, 6001))'),
    ("OpenQASM", '"OPENQASM 3.0;\\nqubit q;\\ndef f(" + ", ".join(f"int p{k}" for k in range(200000)) + ") { }"'),
    ("qasm2", '\'OPENQASM 2.0;\\nqreg q[1];\\ngate g(\' + ", ".join(f"p{k}" for k in range(200000)) + ") a { }"'),
], ids=["million-digit number", "200k-case switch", "300k OpenQASM 2.0 registers", "bit registers of 6000 sizes",
        "def of 200k parameters", "OpenQASM 2.0 gate of 200k parameters"])
def test_long_programs_load_in_time_linear_in_their_length(loader, make_text):
    # The child may spend a minute of processor time, however busy the
    # machine (the kernel ends it past that); each takes a few seconds.
    out = run_child(f"""
        import resource
        resource.setrlimit(resource.RLIMIT_CPU, (60, resource.getrlimit(resource.RLIMIT_CPU)[1]))
        import HalcyonForgeLib as hfl
        hfl.{loader}().loads({make_text})
        print("loaded")
    """, timeout=600)
    assert out.returncode == 0 and out.stdout == "loaded\n", out.stdout[:300] + out.stderr[-2000:]


# ---- the interpreter stays responsive ------------------------------------------------


# The program the instruction limit is there for: refused, with a report that
# names the limit, before it takes 2 GB (it took 11.8 GB, and the report said
# "Insufficient memory"). The child's address space is capped so that a
# regression fails fast instead of taking the machine's memory.
def test_a_runaway_gate_loop_is_refused_by_the_instruction_limit_within_2_gb():
    out = run_child(CHILD_PRELUDE + """
    import HalcyonForgeLib as hfl
    cap_address_space(3072)
    try:
        hfl.OpenQASM().loads("OPENQASM 3.0;\\nqubit[1] q;\\nwhile (true) { x q[0]; }\\n")
    except (RuntimeError, MemoryError):
        pass
    print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024, flush=True)
    """, env=SMALL_ADDRESS_SPACE)
    assert out.returncode == 0, out.stderr[-2000:]
    lines = out.stdout.splitlines()
    assert lines[0].startswith("Error E3: The program exceeds 2000000 instructions. Found in line: 3 "), out.stdout
    assert int(lines[-1]) < 2048


def long_program(dialect):
    """A program that takes about a quarter of a second to load."""
    if dialect == 3:
        return 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit q;\nint i = 0;\nwhile (i < 150000) { i += 1; }\n'
    return 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\n' + "h q[0];\ncx q[0],q[1];\n" * 60000


LOADS = {
    "OpenQASM.loads": "hfl.OpenQASM().loads(text)",
    "OpenQASM.load": "hfl.OpenQASM().load(path)",
    "from_qasm_str": "hfl.QuantumCircuit.from_qasm_str(text)",
    "from_qasm_file": "hfl.QuantumCircuit.from_qasm_file(path)",
}


# The loads of an OpenQASM 2.0 loader object, `loader`.
QASM2_OBJECT_LOADS = {"qasm2.loads": "loader.loads(text)", "qasm2.load": "loader.load(path)"}


@pytest.mark.parametrize("call, dialect", [(call, 3) for call in LOADS] +
                         [(call, 2) for call in ("from_qasm_str", "from_qasm_file", *QASM2_OBJECT_LOADS)])
def test_other_python_threads_run_during_a_load(tmp_path, call, dialect):
    text = long_program(dialect)
    path = str(tmp_path / "long.qasm")
    with open(path, "w") as f:
        f.write(text)
    names = {"hfl": hfl, "text": text, "path": path, "loader": hfl.qasm2()}
    assert lets_other_threads_run(lambda: eval({**LOADS, **QASM2_OBJECT_LOADS}[call], names))


# A watchdog thread stops a runaway load with Ctrl-C: the thread must get to
# run during the load, and the load must look for the signal.
@pytest.mark.parametrize("call", LOADS)
def test_a_watchdog_thread_stops_a_runaway_load_with_ctrl_c(tmp_path, call):
    path = str(tmp_path / "runaway.qasm")
    text = 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit q;\nint i = 0;\nwhile (true) { i += 1; }\n'
    with open(path, "w") as f:
        f.write(text)
    out = run_child(f"""
        {MEANWHILE}
        import HalcyonForgeLib as hfl
        text, path = {text!r}, {path!r}
        print(ctrl_c_during(lambda: {LOADS[call]}), flush=True)
        print(hfl.OpenQASM().loads("OPENQASM 3.0;\\nqubit q;\\nx q;\\n").size())
    """, timeout=120)
    assert out.returncode == 0, out.stderr
    words = out.stdout.split()
    assert words[0] != "None" and float(words[0]) < CTRL_C_LATENCY and words[1] == "1", out.stdout


# About ten seconds of OpenQASM 2.0 in little memory: each call evaluates a
# deep expression of its gate's body.
SLOW_QASM2 = ('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\n' +
              "gate g(t) a { rx(" + "sin(" * 250 + "t" + ")" * 250 + ") a; }\n" + "g(0.5) q[0];\n" * 300000)
QASM2_LOADS = {call: LOADS[call] for call in ("from_qasm_str", "from_qasm_file")}
QASM2_LOADS["BackendV2.run"] = "hfl.BackendV2().run(path, shots=1)"
QASM2_LOADS.update(QASM2_OBJECT_LOADS)


@pytest.mark.parametrize("call", QASM2_LOADS)
def test_ctrl_c_and_exit_end_a_long_openqasm2_load(tmp_path, call):
    path = str(tmp_path / "slow.qasm")
    with open(path, "w") as f:
        f.write(SLOW_QASM2)
    out = run_child(f"""
        {MEANWHILE}
        import HalcyonForgeLib as hfl
        path = {path!r}
        text = open(path).read()
        loader = hfl.qasm2()
        print(ctrl_c_during(lambda: {QASM2_LOADS[call]}), flush=True)
        small = 'OPENQASM 2.0;\\ninclude "qelib1.inc";\\nqreg q[1];\\nx q[0];'
        print(hfl.QuantumCircuit.from_qasm_str(small).size(), loader.loads(small).size())
    """, timeout=120)
    assert out.returncode == 0, out.stderr
    words = out.stdout.split()
    # Nothing else is printed: no loader report, and the loader object loads again.
    assert words[0] != "None" and float(words[0]) < CTRL_C_LATENCY and words[1:] == ["1", "1"], out.stdout

    # The exit ends a daemon thread's load at its next statement instead of
    # waiting out its bound for it.
    for _ in range(EXIT_RUNS):
        out = run_child(f"""
            {EXIT_TIMER_BEFORE_IMPORT}
            {MEANWHILE}
            import HalcyonForgeLib as hfl
            {EXIT_TIMER_AFTER_IMPORT}
            path = {path!r}
            text = open(path).read()
            loader = hfl.qasm2()
            def load():
                {QASM2_LOADS[call]}
                print("finished", flush=True)
            start_inside(load)
        """)
        assert_exit_during_load(out)


def test_ctrl_c_in_the_openqasm3_attempt_of_a_text_without_header_reports_nothing_else():
    # from_qasm_str tries such a text as OpenQASM 2.0 first; that attempt's
    # report belongs to no answer when Ctrl-C ends the OpenQASM 3 one.
    # The signal comes once the load has worked for a fifth of a second of
    # processor time: the OpenQASM 2.0 attempt of so short a text is over by
    # then.
    out = run_child(f"""
        {MEANWHILE}
        import HalcyonForgeLib as hfl
        text = 'include "stdgates.inc";\\nqubit q;\\nint i = 0;\\nwhile (true) {{ i += 1; }}\\n'
        latency = ctrl_c_during(lambda: hfl.QuantumCircuit.from_qasm_str(text), after_cpu_seconds=0.2)
        print("finished" if latency is None else "interrupted", flush=True)
    """, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["interrupted"], out.stdout


# ---- deep nesting and small stacks --------------------------------------------------

# Programs nested far past the bounds, in each form and both dialects, with
# the report each ends with (None: it loads; bodies passed over open no
# scope). A hundred thousand `if (b)`, `else if` or `else` (300 KB to 1.2 MB
# of text) ended the process with SIGSEGV, on the main thread and on Python
# threads alike.
DEEP_NESTING = {
    "if (b) x 100000": ("OpenQASM", "bool b = false; " + "if (b) " * 100000 + ";", None),
    "else if x 100000": ("OpenQASM", "bool b = false; if (b) { }" + " else if (b) { }" * 100000,
                         "E48: The program exceeds 1000 nested scopes."),
    "else x 100000": ("OpenQASM", "bool b = false; " + "if (b) { } else " * 100000 + ";",
                      "E48: The program exceeds 1000 nested scopes."),
    "true if (b) x 100000": ("OpenQASM", "bool b = true; " + "if (b) " * 100000 + "x q;",
                             "E48: The program exceeds 1000 nested scopes."),
    "while x 100000": ("OpenQASM", "bool b = false; " + "while (b) " * 100000 + ";", None),
    "for x 100000": ("OpenQASM", "for int i in [0:0] " * 100000 + "x q;", "E48: The program exceeds 1000 nested scopes."),
    "blocks x 100000": ("OpenQASM", "{ " * 100000 + "x q;" + " }" * 100000,
                        "E48: The program exceeds 1000 nested scopes."),
    "deepest allowed": ("OpenQASM", "def g(int k) -> int { return k; } " + "switch (0) { case 0 { " * 999
                        + "int v = " + "g(" * 256 + "1" + ")" * 256 + ";" + " } }" * 999, None),
    "parentheses x 100000": ("OpenQASM", "float v = " + "(" * 100000 + "1" + ")" * 100000 + ";",
                             "E19: The expression exceeds 256 levels of nesting."),
    "qasm2 parentheses x 100000": ("qasm2", "rx(" + "(" * 100000 + "1" + ")" * 100000 + ") q[0];",
                                   "E19: The expression exceeds 256 levels of nesting."),
    "qasm2 gate chain of 1000": ("qasm2", "".join(f"gate g{k} a {{ {'x a' if k == 0 else f'g{k - 1} a'}; }}\n"
                                                  for k in range(1000)) + "g999 q[0];",
                                 "E36: The program exceeds 256 nested gate calls."),
    "qasm2 deepest allowed": ("qasm2", "gate g0(t) a { rx(" + "(" * 250 + "t" + ")" * 250 + ") a; }\n"
                              + "".join(f"gate g{k}(t) a {{ g{k - 1}(t) a; }}\n" for k in range(1, 256))
                              + "g255(" + "sin(" * 250 + "1" + ")" * 250 + ") q[0];", None),
}

DEEP_NESTING_CHILD = """
import contextlib, io, json, sys, threading
import HalcyonForgeLib as hfl
programs = json.loads(sys.stdin.read())
headers = {"OpenQASM": 'OPENQASM 3.0;\\ninclude "stdgates.inc";\\nqubit q;\\n',
           "qasm2": 'OPENQASM 2.0;\\ninclude "qelib1.inc";\\nqreg q[1];\\n'}
results = {}
def load_all():
    for label, (loader, body, _) in programs.items():
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            try:
                getattr(hfl, loader)().loads(headers[loader] + body)
                results[label] = None
            except RuntimeError:
                results[label] = printed.getvalue().split("\\n")[0]
if sys.argv[1] == "main":
    load_all()
else:
    if sys.argv[1] == "small":
        threading.stack_size(32768)
    thread = threading.Thread(target=load_all)
    thread.start()
    thread.join()
print(json.dumps(results))
"""


@pytest.mark.parametrize("where", ["main", "thread", "small"])
def test_deep_nesting_ends_with_the_report_of_its_bound_on_any_thread(where):
    import json
    out = subprocess.run([sys.executable, "-c", DEEP_NESTING_CHILD, where], input=json.dumps(DEEP_NESTING),
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    results = json.loads(out.stdout.splitlines()[-1])
    for label, (_, _, report) in DEEP_NESTING.items():
        if report is None:
            assert results[label] is None, (label, results[label])
        else:
            assert results[label] is not None and results[label].startswith("Error " + report), (label, results[label])


# Composites nested through the circuit API as deep as the bound lets them
# (200: an x inside 200 appended circuits) and one level more. Every
# operation on the deepest nest gives the independent answer (the x applied
# once, or twice for a repeat), on the main thread, on a Python thread and on
# one of the smallest stack; one more level is refused by whatever would make
# it. A run on the small stack ended the process with SIGSEGV at 200 levels,
# on the main thread at about 20,000 (the drawer and the destruction too).
DEEP_COMPOSITES_CHILD = """
import contextlib, io, json, math, sys, threading
import HalcyonForgeLib as hfl
REPORT = "The circuit would exceed 200 nested composite gates."
backend = hfl.HalcyonForgeProvider().get_backend()
def nest(inner, levels):
    c = inner
    for _ in range(levels):
        d = hfl.QuantumCircuit(c.num_qubits, c.num_clbits)
        d.append(c, list(range(c.num_qubits)), list(range(c.num_clbits)))
        c = d
    return c
def counts(c):
    return backend.run(c, shots=4).result().get_counts()
def measured(c):
    d = c.copy()
    d.measure(list(range(d.num_qubits)), list(range(d.num_qubits)))
    return d
def refusal(call):
    try:
        call()
    except RuntimeError as e:
        return str(e)
    return None
def work():
    results = {}
    x = hfl.QuantumCircuit(1, 1)
    x.x(0)
    deepest = nest(x, 200)
    results["run"] = counts(measured(deepest))
    results["copy"] = counts(measured(deepest.copy()))
    results["repeat"] = counts(measured(deepest.repeat(2)))
    results["reverse_ops"] = counts(measured(deepest.reverse_ops()))
    results["queries"] = [deepest.size(), deepest.depth(), deepest.count_ops(), deepest.num_parameters]
    # The control stays |0>: only a control active on |0> applies the x.
    for state in ("0", "1"):
        controlled = deepest.control(1, ctrl_state=state)
        controlled.measure(1, 0)
        results["control on " + state] = counts(controlled)
    drawn = io.StringIO()
    with contextlib.redirect_stdout(drawn):
        deepest.draw()
    results["drawn"] = len(str(deepest)) > 0 and drawn.getvalue().strip() == str(deepest).strip()
    text = measured(deepest).qasm()
    results["qasm"] = counts(hfl.QuantumCircuit.from_qasm_str(text))
    results["qasm3 gates"] = measured(deepest).qasm3().count("\\ngate ")
    results["inverse"] = refusal(deepest.inverse)
    # A circuit loaded from an OpenQASM 3 program looks for measured bits in
    # its composites when it runs.
    loaded = hfl.OpenQASM().loads('OPENQASM 3.0;\\nqubit[1] q;\\nbit[1] b;\\n')
    loaded.append(nest(x, 199), [0], [0])
    loaded.measure(0, 0)
    results["loaded"] = counts(loaded)
    theta = hfl.Parameter("theta")
    rx = hfl.QuantumCircuit(1, 1)
    rx.rx(theta, 0)
    symbolic = measured(nest(rx, 200))
    results["unassigned"] = refusal(lambda: counts(symbolic))
    results["assigned"] = counts(symbolic.assign_parameters({"theta": math.pi}))
    in_place = symbolic.copy()
    in_place.assign_parameters({"theta": math.pi}, inplace=True)
    results["assigned in place"] = counts(in_place)
    # One level more, by each way of making a composite.
    one_qubit = hfl.QuantumCircuit(1, 1)
    results["append"] = refusal(lambda: one_qubit.append(deepest, [0], [0]))
    results["compose"] = refusal(lambda: one_qubit.compose(deepest, [0], [0], inplace=True))
    results["to_gate"] = refusal(deepest.to_gate)
    results["untouched"] = one_qubit.size()
    # control makes a multi-controlled composite of an rccx composite.
    rccx = hfl.QuantumCircuit(3, 3)
    rccx.rccx(0, 1, 2)
    deep_rccx = nest(rccx, 199)
    results["control"] = refusal(lambda: deep_rccx.control(1))
    results["gate of the deepest"] = refusal(lambda: one_qubit.append(nest(x, 199).to_gate(), [0], [0]))
    del deepest, controlled, symbolic, in_place
    return results
if sys.argv[1] == "main":
    results = work()
else:
    if sys.argv[1] == "small":
        threading.stack_size(32768)
    box = {}
    thread = threading.Thread(target=lambda: box.update(work()))
    thread.start()
    thread.join()
    results = box
print(json.dumps(results))
"""

DEEP_COMPOSITES_REPORT = "The circuit would exceed 200 nested composite gates."


@pytest.mark.parametrize("where", ["main", "thread", "small"])
def test_composites_nested_to_the_bound_work_on_any_thread_and_one_more_level_is_refused(where):
    import json
    out = subprocess.run([sys.executable, "-c", DEEP_COMPOSITES_CHILD, where], capture_output=True, text=True,
                         timeout=300)
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    results = json.loads(out.stdout.splitlines()[-1])
    ones = {"1": 4}
    assert results == {
        "run": ones, "copy": ones, "repeat": {"0": 4}, "reverse_ops": ones,
        "queries": [1, 1, {"x": 1}, 0],
        "control on 0": ones, "control on 1": {"0": 4},
        "drawn": True, "qasm": ones, "qasm3 gates": 200,
        "inverse": "This circuit cannot be inverted", "loaded": ones,
        "unassigned": "This quantum circuit is parameterized. Assign values to the parameters using "
                      "'assign_parameters' before executing.",
        "assigned": ones, "assigned in place": ones,
        "append": DEEP_COMPOSITES_REPORT, "compose": DEEP_COMPOSITES_REPORT, "to_gate": DEEP_COMPOSITES_REPORT,
        "untouched": 0, "control": DEEP_COMPOSITES_REPORT, "gate of the deepest": None,
    }


# A load on a thread whose stack is too small for it runs on a thread of its
# own while the caller waits: Ctrl-C still reaches it (seen on the caller's
# thread), and the interpreter's exit still ends it. The main thread is given
# less stack than a load needs here, as `ulimit -s 1024` does.
def test_ctrl_c_and_exit_reach_a_load_handed_to_a_thread_of_its_own(tmp_path):
    import resource

    def small_main_stack():
        resource.setrlimit(resource.RLIMIT_STACK, (1 << 20, resource.getrlimit(resource.RLIMIT_STACK)[1]))

    path = str(tmp_path / "runaway.qasm")
    with open(path, "w") as f:
        f.write('OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit q;\nint i = 0;\nwhile (true) { i += 1; }\n')
    slow2 = str(tmp_path / "slow.qasm")
    with open(slow2, "w") as f:
        f.write(SLOW_QASM2)
    for load in ("hfl.OpenQASM().load(path)", "hfl.qasm2().load(slow2)", "hfl.QuantumCircuit.from_qasm_file(slow2)"):
        out = run_child(f"""
            {MEANWHILE}
            import HalcyonForgeLib as hfl
            path, slow2 = {path!r}, {slow2!r}
            print(ctrl_c_during(lambda: {load}), flush=True)
            print(hfl.OpenQASM().loads("OPENQASM 3.0;\\nqubit q;\\nx q;\\n").size())
        """, timeout=120, preexec_fn=small_main_stack)
        assert out.returncode == 0, (load, out.stderr)
        words = out.stdout.split()
        assert words[0] != "None" and float(words[0]) < CTRL_C_LATENCY and words[1] == "1", (load, out.stdout)
    for _ in range(EXIT_RUNS):
        out = run_child(f"""
            {EXIT_TIMER_BEFORE_IMPORT}
            {MEANWHILE}
            import threading
            import HalcyonForgeLib as hfl
            {EXIT_TIMER_AFTER_IMPORT}
            def load():
                hfl.OpenQASM().load({path!r})
                print("finished", flush=True)
            threading.stack_size(32768)
            start_inside(load)
        """)
        assert_exit_during_load(out)


def test_other_python_threads_run_during_a_synchronous_run():
    backend = hfl.BackendV2()
    qc = ghz(12)
    jobs = []
    # Shots one after the other on the caller's thread.
    assert lets_other_threads_run(lambda: jobs.append(backend.run(qc, shots=20000, max_threads=0)))
    assert all(job.done() for job in jobs)


CTRL_C_DURING_SHOTS = """
    {meanwhile}
    import HalcyonForgeLib as hfl
    backend = hfl.BackendV2()
    qc = hfl.QuantumCircuit(12, 12)
    for k in range(12):
        qc.h(k)
    for k in range(11):
        qc.cx(k, k + 1)
    qc.measure(list(range(12)), list(range(12)))
    print(ctrl_c_during(lambda: backend.run(qc, shots=30_000_000, max_threads={threads})), flush=True)
    counts = backend.run(qc, shots=10).result().get_counts()
    print(sum(counts.values()))
"""


@pytest.mark.parametrize("threads", [0, 4])
def test_ctrl_c_ends_a_long_synchronous_run_and_the_backend_stays_usable(threads):
    out = run_child(CTRL_C_DURING_SHOTS.format(meanwhile=MEANWHILE, threads=threads), timeout=120)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.split()
    assert lines[0] != "None" and float(lines[0]) < CTRL_C_LATENCY and lines[1] == "10", out.stdout


# The delays below outlast any test by far: a job still in one has not been
# woken.
LONG_DELAY_SECONDS = 3600


def test_a_running_job_is_cancelled_at_its_next_gate_and_a_delay_wakes():
    backend = hfl.BackendV2()
    qc = hfl.QuantumCircuit(1, 1)
    qc.delay(LONG_DELAY_SECONDS, 0, "s")
    qc.measure(0, 0)
    job = backend.run(qc, mode="async")
    while not job.running():
        time.sleep(0.01)
    job.cancel()
    job.wait_for_final_state(timeout=60, wait=0.02)
    assert job.status() == hfl.JobStatus.CANCELLED
    # The worker goes on with the next job.
    after = backend.run(bell(), shots=20, mode="async")
    after.wait_for_final_state(timeout=60, wait=0.02)
    assert sum(after.result().get_counts().values()) == 20


def test_dropping_a_backend_or_exiting_does_not_wait_for_a_running_delay():
    out = run_child(f"""
        import gc, time
        import HalcyonForgeLib as hfl
        backend = hfl.BackendV2()
        qc = hfl.QuantumCircuit(1, 1)
        qc.delay({LONG_DELAY_SECONDS}, 0, "s")
        job = backend.run(qc, mode="async")
        other = hfl.BackendV2().run(qc, mode="async")
        while not (job.running() and other.running()):
            time.sleep(0.01)
        del backend
        gc.collect()
        print("dropped", flush=True)
        # The dropped backend's worker keeps the job; cancelling it wakes the delay.
        job.cancel()
        job.wait_for_final_state(timeout=60, wait=0.02)
        print(job.status(), flush=True)
        # Exit with the other job still in its delay.
    """, timeout=300)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["dropped", "JobStatus.CANCELLED"]


# ---- output files ---------------------------------------------------------------------


def test_output_files_must_be_regular_files(tmp_path):
    backend = hfl.BackendV2()
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    # With a reader on the pipe, a run that opened it would write there and
    # succeed, instead of waiting for a reader for ever.
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        for path in [str(fifo), "/dev/full", "/dev/null", str(tmp_path)]:
            for mode in ("sync", "async"):
                with pytest.raises(RuntimeError, match="Error opening file"):
                    backend.run(bell(), shots=5, file=path, mode=mode)
    finally:
        os.close(reader)
    # A new file, and an existing regular one appended to, still work.
    target = tmp_path / "sub" / "out.txt"
    backend.run(bell(), shots=5, file=str(target))
    backend.run(bell(), shots=3, file=str(target))
    assert len(target.read_text().splitlines()) == 8


def test_a_failed_write_fails_the_run(tmp_path):
    out = run_child(f"""
        import resource, signal
        import HalcyonForgeLib as hfl
        qc = hfl.QuantumCircuit(2, 2)
        qc.h(0); qc.cx(0, 1); qc.measure_all()
        backend = hfl.BackendV2()
        backend.run(qc, shots=200, max_threads=4)  # the OpenMP runtime sets up its files first
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (100, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
        try:
            backend.run(qc, shots=200, file={str(tmp_path / 'sync.txt')!r})
            print("sync done")
        except RuntimeError as e:
            print("sync", e)
        job = backend.run(qc, shots=200, file={str(tmp_path / 'async.txt')!r}, mode="async")
        job.wait_for_final_state(timeout=30, wait=0.02)
        print("async", job.status())
    """)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines[0].startswith("sync Error writing to file: ") and lines[1] == "async JobStatus.ERROR"


# ---- non-finite angles and matrices ----------------------------------------------------


NAN, INF = float("nan"), float("inf")


@pytest.mark.parametrize("call", [
    lambda qc: qc.rx(NAN, 0),
    lambda qc: qc.ry(INF, 0),
    lambda qc: qc.p(-INF, [0, 1]),
    lambda qc: qc.u(1.0, NAN, 0.0, 0),
    lambda qc: qc.r(0.1, INF, 0),
    lambda qc: qc.rv(NAN, 0, 0, 0),
    lambda qc: qc.rv(1e300, 1e300, 0, 0),
    lambda qc: qc.crx(NAN, 0, 1),
    lambda qc: qc.cu(0.1, 0.2, 0.3, INF, 0, 1),
    lambda qc: qc.rzz(NAN, 0, 1),
    lambda qc: qc.unitary(0, 0, 0, 0, 0),
    lambda qc: qc.unitary(1, 1, 0, 1, 0),
    lambda qc: qc.unitary(NAN, 0, 0, 1, 0),
])
def test_non_finite_angles_and_non_unitary_matrices_are_refused(call):
    qc = hfl.QuantumCircuit(2, 2)
    with pytest.raises(ValueError, match="Invalid parameter"):
        call(qc)
    assert qc.size() == 0


def test_huge_finite_angles_give_finite_states_in_both_precisions():
    for precision in ["single", "double"]:
        qc = hfl.QuantumCircuit(1, 0)
        qc.u(1e308, 1e300, -1e300, 0)
        state = hfl.BackendV2().run(qc, precision=precision).result().get_statevector()
        assert all(math.isfinite(a.real) and math.isfinite(a.imag) for a in state)
        assert sum(abs(a) ** 2 for a in state) == pytest.approx(1, abs=1e-5)
    hfl.BackendV2().run(hfl.QuantumCircuit(1, 1), precision="single")


def test_unitary_accepts_a_unitary_matrix_within_tolerance():
    qc = hfl.QuantumCircuit(1, 0)
    s = 1 / math.sqrt(2)
    qc.unitary(s, s, s, -s + 1e-12, 0)
    assert qc.size() == 1


def test_non_finite_phases_are_refused():
    with pytest.raises(ValueError):
        hfl.QuantumCircuit(1, 0, global_phase=INF)
    qc = bell()
    with pytest.raises(ValueError):
        hfl.BackendV2().run(qc, global_phase=NAN)
    assert qc.global_phase == 0


# ---- global phases ----------------------------------------------------------------
# A phase is an angle: every entry point refuses NaN and infinity alike, and
# every finite phase runs, however large, as e^{i phase} computed by numpy.

PHASE_REFUSED = "Invalid global phase: it must be a finite number."
QASM2_BELL = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\nh q[0];\ncx q[0], q[1];\n'
QASM3_BELL = 'OPENQASM 3;\ninclude "stdgates.inc";\nqubit[2] q;\nh q[0];\ncx q[0], q[1];\n'


def phase_entry_points(tmp_path):
    """Calls that take a global phase, each on a Bell circuit or program."""
    files = {}
    for name, text in (("bell2.qasm", QASM2_BELL), ("bell3.qasm", QASM3_BELL)):
        files[name] = str(tmp_path / name)
        with open(files[name], "w") as handle:
            handle.write(text)
    state = str(tmp_path / "bell.state")
    hfl.BackendV2().run(bell(), shots=1).result().SaveSystemStateToDiskFile(state)
    return {
        "constructor": lambda phase: hfl.QuantumCircuit(2, 2, global_phase=phase),
        "constructor of qubits": lambda phase: hfl.QuantumCircuit(2, global_phase=phase),
        "constructor of registers": lambda phase: hfl.QuantumCircuit(hfl.QuantumRegister(2), global_phase=phase),
        "state-file constructor": lambda phase: hfl.QuantumCircuit(simulation_state_file=state, global_phase=phase),
        "run": lambda phase: hfl.BackendV2().run(bell(), global_phase=phase),
        "run of a file": lambda phase: hfl.BackendV2().run(files["bell3.qasm"], global_phase=phase),
        "from_qasm_file 2.0": lambda phase: hfl.QuantumCircuit.from_qasm_file(files["bell2.qasm"], phase),
        "from_qasm_file 3": lambda phase: hfl.QuantumCircuit.from_qasm_file(files["bell3.qasm"], phase),
        "from_qasm_str 2.0": lambda phase: hfl.QuantumCircuit.from_qasm_str(QASM2_BELL, phase),
        "from_qasm_str 3": lambda phase: hfl.QuantumCircuit.from_qasm_str(QASM3_BELL, phase),
        "from_qasm_str without a header": lambda phase: hfl.QuantumCircuit.from_qasm_str(
            QASM3_BELL.replace("OPENQASM 3;\n", ""), global_phase=phase),
        "OpenQASM.load": lambda phase: hfl.OpenQASM().load(files["bell3.qasm"], global_phase=phase),
        "OpenQASM.loads": lambda phase: hfl.OpenQASM().loads(QASM3_BELL, global_phase=phase),
    }


def test_a_global_phase_that_is_not_finite_is_refused_at_every_entry_point(tmp_path):
    for name, call in phase_entry_points(tmp_path).items():
        for phase in (NAN, INF, -INF):
            with pytest.raises(ValueError) as error:
                call(phase)
            assert str(error.value) == PHASE_REFUSED, (name, phase)
        call(0.25)


def bell_with_phase(phase):
    return np.array([1, 0, 0, 1]) * np.exp(1j * phase) / math.sqrt(2)


def phased_bells(phase):
    """(how, circuit, expected state): circuits that carry phase, or phases
    that combine past the range of a double, from every road a phase takes."""
    def gphase_program(*phases):
        return QASM3_BELL + "".join("gphase(%r);\n" % p for p in phases)

    def composed():
        qc = hfl.QuantumCircuit(2, 2, global_phase=phase)
        qc.compose(hfl.QuantumCircuit(2, 2, global_phase=phase), inplace=True)
        qc.h(0)
        qc.cx(0, 1)
        return qc

    def appended():
        sub = hfl.QuantumCircuit(2, 2, global_phase=phase)
        sub.h(0)
        sub.cx(0, 1)
        qc = hfl.QuantumCircuit(2, 2)
        qc.append(sub, [0, 1])
        return qc

    def repeated():
        sub = hfl.QuantumCircuit(2, 2, global_phase=phase)
        qc = sub.repeat(3)
        qc.h(0)
        qc.cx(0, 1)
        return qc

    def controlled():
        sub = hfl.QuantumCircuit(1, 1, global_phase=phase)
        sub.x(0)
        qc = hfl.QuantumCircuit(2, 1)
        qc.h(0)
        qc.compose(sub.control(1), [0, 1], inplace=True)
        return qc

    e = np.exp(1j * phase)
    return [
        ("constructor", ghz_with(hfl.QuantumCircuit(2, 2, global_phase=phase)), bell_with_phase(phase)),
        ("from_qasm_str 2.0", hfl.QuantumCircuit.from_qasm_str(QASM2_BELL, phase), bell_with_phase(phase)),
        ("OpenQASM.loads", hfl.OpenQASM().loads(QASM3_BELL, global_phase=phase), bell_with_phase(phase)),
        ("gphase statements", hfl.OpenQASM().loads(gphase_program(phase, phase)), bell_with_phase(0) * e * e),
        ("compose", composed(), bell_with_phase(0) * e * e),
        ("append", appended(), bell_with_phase(phase)),
        ("repeat", repeated(), bell_with_phase(0) * e ** 3),
        ("control", controlled(), np.array([1, 0, 0, e]) / math.sqrt(2)),
    ]


def ghz_with(qc):
    qc.h(0)
    qc.cx(0, 1)
    return qc


@pytest.mark.parametrize("precision,tolerance", [("double", 1e-12), ("single", 1e-6)])
def test_every_finite_global_phase_runs(precision, tolerance):
    backend = hfl.BackendV2()
    for phase in (2.5, 1e7 + 0.1, 1e17, 1e300, -1e308, 1.7976931348623157e308):
        for how, qc, expected in phased_bells(phase):
            state = backend.run(qc, shots=1, precision=precision).result().get_statevector()
            np.testing.assert_allclose(state, expected, atol=tolerance, err_msg=str((how, phase)))
        # The run's own phase, given with the run.
        qc = ghz_with(hfl.QuantumCircuit(2, 2))
        state = backend.run(qc, shots=1, precision=precision, global_phase=phase).result().get_statevector()
        np.testing.assert_allclose(state, bell_with_phase(phase), atol=tolerance, err_msg=str(phase))


def test_assigning_a_non_finite_value_is_refused():
    qc = hfl.QuantumCircuit(1, 1)
    qc.rx(hfl.Parameter("theta"), 0)
    for value in [NAN, INF]:
        with pytest.raises(ValueError, match="Invalid parameter"):
            qc.assign_parameters({"theta": value})
        with pytest.raises(ValueError, match="Invalid parameter"):
            qc.assign_parameters({"theta": value}, inplace=True)
    assert qc.assign_parameters({"theta": 0.5}).size() == 1
    with pytest.raises(RuntimeError, match="parameterized"):
        hfl.BackendV2().run(qc)


# ---- objects that were never initialised ------------------------------------------------


@pytest.mark.parametrize("call", [
    lambda: hfl.QuantumCircuit.__new__(hfl.QuantumCircuit).h(0),
    lambda: hfl.QuantumCircuit.__new__(hfl.QuantumCircuit).size(),
    lambda: hfl.QuantumCircuit.__new__(hfl.QuantumCircuit).name,
    lambda: hfl.Result.__new__(hfl.Result).get_counts(),
    lambda: hfl.JobV1.__new__(hfl.JobV1).done(),
    lambda: hfl.JobV1.__new__(hfl.JobV1).wait_for_final_state(),
    lambda: hfl.BackendV2.__new__(hfl.BackendV2).run(bell()),
    lambda: hfl.BackendV2().run(hfl.QuantumCircuit.__new__(hfl.QuantumCircuit)),
    lambda: hfl.HGate.__new__(hfl.HGate).condition(),
    lambda: hfl.Parameter.__new__(hfl.Parameter).__repr__(),
    lambda: hfl.QuantumRegister.__new__(hfl.QuantumRegister).size(),
    lambda: hfl.Options.__new__(hfl.Options).get("shots"),
    lambda: hfl.HalcyonForgeProvider.__new__(hfl.HalcyonForgeProvider).backends(),
    lambda: hfl.qasm2.__new__(hfl.qasm2).loads('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[1];\n'),
    lambda: hfl.OpenQASM.__new__(hfl.OpenQASM).loads("OPENQASM 3.0;\nqubit q;\n"),
])
def test_uninitialised_objects_raise_instead_of_touching_memory(call):
    with pytest.raises((TypeError, RuntimeError)):
        call()


# A Python class with both loader classes as bases holds a loader of each, and
# each base's __init__ makes its own (the second was refused as never made,
# and the first made twice).
def test_a_class_with_both_loader_classes_as_bases_makes_both_loaders():
    class Both(hfl.qasm2, hfl.OpenQASM):
        def __init__(self):
            hfl.qasm2.__init__(self)
            hfl.OpenQASM.__init__(self)

    for _ in range(3):
        both = Both()
        qc2 = hfl.qasm2.loads(both, 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\nh q[0];\ncx q[0],q[1];\n')
        qc3 = hfl.OpenQASM.loads(both, 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[3] q;\nx q[2];\n')
        assert (qc2.num_qubits, qc2.size(), qc3.num_qubits, qc3.size()) == (2, 2, 3, 1)
        del both


def test_a_job_whose_setstate_failed_stays_refused():
    job = hfl.JobV1.__new__(hfl.JobV1)
    with pytest.raises(Exception):
        job.__setstate__(("1", "not a status", False))
    with pytest.raises((TypeError, RuntimeError)):
        job.status()


# ---- names and text --------------------------------------------------------------------


@pytest.mark.parametrize("make", [
    lambda: hfl.QuantumCircuit(1, 0, name=b"\xff\xfe"),
    lambda: hfl.QuantumRegister(2, b"q\xc3"),
    lambda: hfl.ClassicalRegister(2, b"\xed\xa0\x80"),
    lambda: hfl.Parameter(b"\x80"),
    lambda: hfl.ParameterVector(b"v\xff", 2),
    lambda: bell().copy(b"\xc0\xaf"),
])
def test_names_that_are_not_utf8_are_refused(make):
    with pytest.raises(ValueError, match="UTF-8"):
        make()


QASM_NAMES_NOT_UTF8 = [
    (b'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q\xfe[1];\nh q\xfe[0];\n', "QASM2"),
    (b'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[1];\ngate g\xc3 a { h a; }\ng\xc3 q[0];\n', "QASM2"),
    (b'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[1] q\xfe;\nh q\xfe[0];\n', "OpenQASM 3"),
    (b'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit q;\ndef f() { int a\xed\xa0\x80 = 1; }\n', "OpenQASM 3"),
]


@pytest.mark.parametrize("program, dialect", QASM_NAMES_NOT_UTF8)
def test_qasm_names_that_are_not_utf8_are_refused_with_a_report(program, dialect, tmp_path, capsys):
    """Both loaders refuse such a name as a bad program, with a report (code,
    line, caret) and RuntimeError, whichever way the program is loaded."""
    path = tmp_path / "bad_name.qasm"
    path.write_bytes(program)
    line = program.splitlines()[2].decode("utf-8", "ignore")
    loaders = [lambda: hfl.QuantumCircuit.from_qasm_file(str(path))]
    loaders.append((lambda: hfl.qasm2().load(str(path))) if dialect == "QASM2"
                   else (lambda: hfl.OpenQASM().load(str(path))))
    for load in loaders:
        with pytest.raises(RuntimeError, match=f"Error importing {dialect}"):
            load()
        report = capsys.readouterr().out.splitlines()
        assert report[0].startswith("Error E1: The name is not valid UTF-8."), report
        assert "line: 3 " in report[0] or "line: 4 " in report[0] or "line: 5 " in report[0], report
        shown = [text for text in report[1:] if text and not text.strip() == "^"]
        assert shown and shown[0] in line + program.decode("utf-8", "ignore"), report
        assert any(text.strip() == "^" for text in report[1:]), report


@pytest.mark.parametrize("add", [
    lambda qc, label: qc.h(0, label=label),
    lambda qc, label: qc.rx(0.5, [0, 1], label=label),
    lambda qc, label: qc.cx(0, 1, label=label),
    lambda qc, label: qc.ccx(0, 1, 2, label=label),
    lambda qc, label: qc.mcx([0, 1], 2, label=label),
    lambda qc, label: qc.pauli([0, 1], "XZ", label=label),
    lambda qc, label: qc.barrier(label=label),
    lambda qc, label: qc.measure(0, 0, label=label),
    lambda qc, label: qc.to_gate(label=label),
])
def test_gate_labels_that_are_not_utf8_are_refused_before_the_circuit_changes(add):
    qc = hfl.QuantumCircuit(3, 3)
    qc.x(2)
    before = qc.qasm3()
    with pytest.raises(ValueError, match="Invalid label: the text is not valid UTF-8"):
        add(qc, b"g\xff")
    assert qc.size() == 1 and qc.qasm3() == before
    # Valid non-ASCII labels are kept as given.
    assert add(qc, "φ".encode()).label == "φ"


def test_non_ascii_parameter_names_stay_distinct_in_qasm():
    qc = hfl.QuantumCircuit(1, 0)
    qc.rx(hfl.Parameter("α"), 0)
    qc.ry(hfl.Parameter("β"), 0)
    text = qc.qasm3()
    inputs = [line for line in text.splitlines() if line.startswith("input")]
    assert len(inputs) == 2 and len(set(inputs)) == 2, text


def test_numbers_are_written_with_a_point_under_a_decimal_comma_locale(tmp_path):
    # A German locale compiled for this test alone (LOCPATH), so the test does
    # not depend on the locales the host has installed.
    made = subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", str(tmp_path / "de_DE.UTF-8")],
                          capture_output=True)
    if made.returncode not in (0, 1) or not (tmp_path / "de_DE.UTF-8").exists():
        pytest.skip("localedef cannot build a decimal-comma locale here")
    script = textwrap.dedent("""
        import locale
        import HalcyonForgeLib as hfl
        locale.setlocale(locale.LC_ALL, "de_DE.UTF-8")
        assert locale.localeconv()["decimal_point"] == ","
        qc = hfl.QuantumCircuit(1, 1)
        qc.rx(0.123456789, 0)
        qc.u(1.5, 2.25, 1e-7, 0)
        qc.measure(0, 0)
        print(qc.qasm())
        print(qc.qasm3())
        print(str(qc))
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60,
                         env=dict(os.environ, LOCPATH=str(tmp_path)))
    assert out.returncode == 0, out.stderr
    assert "1.23456788999999997e-01" in out.stdout and "2.25000000000000000e+00" in out.stdout
    assert not re.search(r"\d,\d", out.stdout)


def test_no_stray_lines_on_stderr_in_normal_runs():
    out = run_child("""
        import HalcyonForgeLib as hfl
        backend = hfl.BackendV2()
        qc = hfl.QuantumCircuit(3, 3)
        qc.measure_all()
        for mode in ["sync", "async"]:
            job = backend.run(qc, shots=500, max_threads=4, mode=mode)
            job.wait_for_final_state(timeout=60, wait=0.02)
            assert job.result().get_counts() == {"000": 500}, job.result().get_counts()
        job = backend.run(qc, shots=5)
        job.result().get_amplitude(0, 0)
        print("ok")
    """)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok" and out.stderr == ""

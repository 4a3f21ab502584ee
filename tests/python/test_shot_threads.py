"""A shot is a shot on whichever thread it runs: the shots of a file run
follow the law of their measurements on the caller's thread and on shot
threads alike, a finite program runs all its shots, the shot threads take
every program the caller's thread takes, and a run or a load that runs out
of memory gives the room it took back."""
import concurrent.futures
import math
import os
import resource
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import HalcyonForgeLib as hfl
import thread_refusal
from host_threads import host_processors, shot_threads

HEADER = 'OPENQASM 3.0;\ninclude "stdgates.inc";\n'

# Children side by side: as many as `make test` hands down (HFL_TEST_JOBS),
# else one per processor this process may use.
JOBS = max(int(os.environ.get("HFL_TEST_JOBS") or len(os.sched_getaffinity(0))), 1)


def counts_of(job, width):
    """The shots' values of the output register as integers, in shot order."""
    return np.array([int(bits[-width:], 2) for bits in job.result().get_memory()])


# A feed-forward loop: `turns` measurements of q after `gate`, each result
# counted and q put back to |0> on a 1; a second qubit whose read is certain
# (|1>) adds 2^20 to the count each time it reads 0, so a misread shows; a
# GHZ state measured at the end. The count of ones is Binomial(turns, p1),
# and the GHZ bits are 000 or 111 with probability 1/2 each.
FEED_FORWARD = HEADER + """
qubit q; qubit q2; qubit[3] g;
output bit[3] ghz; output bit[32] ones;
int n = 0;
for int k in [1:TURNS] {
  GATE q;
  bit b = measure q;
  if (b == 1) { n += 1; x q; }
  x q2;
  bit sure = measure q2;
  if (sure == 1) { x q2; } else { n += 1048576; }
}
ones = n;
h g[0]; cx g[0], g[1]; cx g[1], g[2];
ghz = measure g;
"""


@pytest.mark.parametrize("gate, p1, precision", [
    ("h", 0.5, "single"),
    ("ry(1.2)", math.sin(0.6) ** 2, "single"),
    ("ry(1.2)", math.sin(0.6) ** 2, "double"),
])
def test_the_shots_of_a_feed_forward_loop_follow_the_binomial_law(tmp_path, gate, p1, precision):
    # 800 shots on four shot threads (the first on the run's own thread).
    # Every shot's count lies within 6.5 standard deviations of the law's
    # mean (all 800 do by chance but once in 10^7 runs; the wrong counts lay
    # 11 to 95 away), their mean within 6 standard errors, and their
    # variance within 30% of the law's (6.7 standard errors of a sample
    # variance of 800 shots).
    turns, shots = 300, 800
    path = tmp_path / "loop.qasm"
    path.write_text(FEED_FORWARD.replace("TURNS", str(turns)).replace("GATE", gate))
    job = hfl.BackendV2().run(str(path), shots=shots, max_threads=4, precision=precision)
    assert job.status() == hfl.JobStatus.DONE, job.result().get_counts()
    values = counts_of(job, 35)
    assert len(values) == shots
    ones, ghz = values >> 3, values & 7  # the GHZ bits come last
    mean, variance = turns * p1, turns * p1 * (1 - p1)
    sd = math.sqrt(variance)
    assert ones.max() < turns + 1, "a certain read misread"
    outliers = [(k, int(v)) for k, v in enumerate(ones) if abs(v - mean) > 6.5 * sd]
    assert not outliers, outliers
    assert abs(ones.mean() - mean) < 6 * sd / math.sqrt(shots), ones.mean()
    assert abs(ones.var(ddof=1) / variance - 1) < 0.3, ones.var(ddof=1)
    assert set(ghz) <= {0, 7}, set(ghz)
    assert abs(np.count_nonzero(ghz == 7) - shots / 2) < 6 * math.sqrt(shots / 4)


# A program of 200 nested calls whose frames nest expressions (or blocks)
# as deeply as the first shot takes: every shot takes it too, on shot
# threads as on the run's own thread, whatever the caller's stack. The
# child finds the first shot's deepest by bisection (its reports printed on
# the way), then runs 103 shots there on `threads` threads (the first shot
# on the run's own thread, the others on shot threads unless there is one),
# from its main thread or from a thread of the given stack (kB).
DEEPEST_FRAMES_CHILD = """
    import sys, threading
    import HalcyonForgeLib as hfl
    kind, path, caller, mode, threads = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
    def program(k):
        call = "f(d - 1)"
        if kind == "levels":
            body = "acc = " + "(" * k + call + ")" * k + " + 1;"
        else:
            body = "{ " * k + "acc = " + call + " + 1;" + " }" * k
        return ('OPENQASM 3.0;\\ninclude "stdgates.inc";\\nqubit q;\\nbit c;\\noutput bit[16] n;\\n'
                "def f(int d) -> int { if (d <= 1) { return 1; } int acc = 0; " + body + " return acc; }\\n"
                "h q;\\nc = measure q;\\nif (c == 1) { x q; }\\nn = f(200);\\n")
    def first_shot_runs(k):
        open(path, "w").write(program(k))
        try:
            job = hfl.BackendV2().run(path, shots=1, mode=mode)
            job.result()  # a queued job's end
            return job.status() == hfl.JobStatus.DONE
        except RuntimeError:
            return False
    def deepest_and_all_shots():
        # The deepest the first shot runs, by bisection, below the bounds on
        # expression levels and scopes.
        low, high = 1, 255 if kind == "levels" else 999
        while low < high:
            middle = (low + high + 1) // 2
            low, high = (middle, high) if first_shot_runs(middle) else (low, middle - 1)
        open(path, "w").write(program(low))
        job = hfl.BackendV2().run(path, shots=103, max_threads=threads, mode=mode)
        result = job.result()
        print(low, job.status(), len(result.get_memory()), sorted(result.get_counts()), flush=True)
    if caller == "main":
        deepest_and_all_shots()
    else:
        threading.stack_size(int(caller) << 10)
        thread = threading.Thread(target=deepest_and_all_shots)
        thread.start()
        thread.join()
"""


def deepest_frames(tmp_path, kind, caller="main", mode="sync", threads=2, stack_limit=None):
    """The first shot's deepest, the run's status, its stored shots and
    counts there, and the codes of the reports of the first shots that went
    too deep."""
    hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
    if stack_limit is not None and hard != resource.RLIM_INFINITY and hard < stack_limit:
        pytest.skip("the hard stack limit is lower")
    limit = (lambda: resource.setrlimit(resource.RLIMIT_STACK, (stack_limit, hard))) if stack_limit else None
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(DEEPEST_FRAMES_CHILD), kind,
                          str(tmp_path / f"{kind} {caller} {mode} {threads}.qasm"), caller, mode, str(threads)],
                         capture_output=True, text=True, timeout=300, preexec_fn=limit)
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    deepest, status, stored, counts = out.stdout.splitlines()[-1].split(maxsplit=3)
    codes = {line.split(":")[0] for line in out.stdout.splitlines() if "nests too deeply for the stack" in line}
    return int(deepest), status, int(stored), counts, codes


@pytest.mark.parametrize("kind, shot_thread_bound", [("levels", 4), ("blocks", 36)])
def test_shot_threads_take_the_deepest_frames_the_first_shot_takes(tmp_path, kind, shot_thread_bound):
    # The child's main thread has a 16 MB stack: it takes more than a shot
    # thread of the module's own size took (4 levels or 36 blocks a frame,
    # refused with E19 after the first shot), and the run shows the
    # difference.
    deepest, status, stored, counts, _ = deepest_frames(tmp_path, kind, stack_limit=16 << 20)
    assert deepest > shot_thread_bound
    assert (status, stored) == ("JobStatus.DONE", 103)
    assert counts == "['0000000011001000']"


# Every stack a caller may have: threads of 32 kB (whose run has the
# module's smallest), of 4 to 7 MB, where shot threads had taken one block
# or level less than the first shot (37/36 blocks at 4 MB, 43/42 at 5 MB, 55/54
# at 6, 67/66 at 7, 21/20 levels at 16 MB, 737/736 blocks at 64 MB) and ended
# the job in ERROR after the first shot, and a main thread under `ulimit -s
# 1024`; sync and async runs, shot threads and the run's own thread alone.
# Each first shot that went too deep, wherever its stack ran out, reports it
# with one code (E48).
EVERY_STACK = [("blocks", caller, "sync", 2, None) for caller in ["32", "4096", "5120", "6144", "7168", "65536"]]
EVERY_STACK += [("blocks", "main", "sync", 2, 1 << 20), ("blocks", "5120", "async", 3, None),
                ("blocks", "6144", "sync", 1, None), ("levels", "32", "sync", 2, None),
                ("levels", "16384", "sync", 2, None), ("levels", "65536", "async", 2, None)]


@pytest.mark.alone
def test_every_shot_takes_the_deepest_frames_the_first_shot_takes_from_every_stack(tmp_path):
    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        outcomes = dict(zip(EVERY_STACK, pool.map(lambda case: deepest_frames(tmp_path, *case), EVERY_STACK)))
    wrong = {case: outcome for case, outcome in outcomes.items()
             if outcome[0] >= (255 if case[0] == "levels" else 999)  # the stack, not a bound, set the deepest
             or outcome[1:4] != ("JobStatus.DONE", 103, "['0000000011001000']") or outcome[4] != {"Error E48"}}
    assert not wrong, wrong


# ---- shot threads under an address-space limit -----------------------------------------

# A shot thread that cannot have its stack is not started: the threads that
# did start share the shots, and where none did, the run's own thread makes
# them; the run warns that fewer threads made its shots, and every shot is
# counted. Roads: a file run from a Python thread of 100 MB of stack, whose
# shot threads would each take a stack as large as the first shot's (the
# program nests 150 blocks in each of 200 recursive calls), and a circuit
# run of 1000 shots with a mid-circuit condition. The limit leaves the run
# `room` MB beyond what is mapped as it starts (and the 100 MB of the file
# run's own thread): no shot thread, some or all of them fit. Under such a
# limit the file run had ended in ERROR after its first shot (E48, its shot
# threads given a smaller stack, or "Job failed: std::bad_alloc"), and the
# circuit run had raised MemoryError.
FEWER_SHOT_THREADS_CHILD = """
    import resource, sys, threading, warnings
    import HalcyonForgeLib as hfl
    road, room, path = sys.argv[1], int(sys.argv[2]) << 20, sys.argv[3]
    def mapped():
        return int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
    def run():
        if road == "file":
            body = "{ " * 150 + "acc = f(d - 1) + 1;" + " }" * 150
            open(path, "w").write('OPENQASM 3.0;\\ninclude "stdgates.inc";\\nqubit q;\\nbit c;\\noutput bit[16] n;\\n'
                                  "def f(int d) -> int { if (d <= 1) { return 1; } int acc = 0; " + body
                                  + " return acc; }\\nx q;\\nc = measure q;\\nif (c == 1) { x q; }\\nn = f(200);\\n")
            call = lambda: hfl.BackendV2().run(path, shots=300, max_threads=8)
            extra = 100 << 20  # the run's own thread: a stack as large as this one's
        else:
            qc = hfl.QuantumCircuit(3, 3)
            qc.x(0); qc.measure(0, 0); qc.cx(0, 1).c_if(0, 1); qc.measure(1, 1); qc.h(2); qc.measure(2, 2)
            call = lambda: hfl.BackendV2().run(qc, shots=1000, max_threads=4)
            extra = 0
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (mapped() + extra + room, hard))
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            job = call()
        warned = [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)]
        print(repr((str(job.status()), len(job.result().get_memory()), job.result().get_counts(), warned)))
    if road == "file":
        threading.stack_size(100 << 20)
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
    else:
        run()
"""


def planned_shot_threads(road):
    """The shot threads a run of the table plans on this host, 0 where it
    plans none."""
    return shot_threads(300, 8) if road == "file" else shot_threads(1000, 4)


FEWER_SHOT_THREADS = [("file", 150, "none"), ("file", 250, "some"), ("file", 1000, "all"),
                      ("circuit", 6, "none"), ("circuit", 16, "some"), ("circuit", 200, "all")]


@pytest.mark.alone
def test_shot_threads_that_cannot_have_their_stack_leave_their_shots_to_the_others(tmp_path):
    needs_no_address_space_limit()

    def outcome(case):
        road, room, _ = case
        out = subprocess.run([sys.executable, "-c", textwrap.dedent(FEWER_SHOT_THREADS_CHILD), road, str(room),
                              str(tmp_path / f"{road} {room}.qasm")], capture_output=True, text=True, timeout=600)
        return out.stdout.splitlines()[-1] if out.returncode == 0 else ("failed", out.stderr[-1500:])

    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        outcomes = dict(zip(FEWER_SHOT_THREADS, pool.map(outcome, FEWER_SHOT_THREADS)))
    wrong = {}
    for (road, room, fit), seen in outcomes.items():
        if isinstance(seen, tuple):
            wrong[road, room] = seen
            continue
        status, stored, counts, warned = eval(seen)
        planned = planned_shot_threads(road)
        if road == "file":
            right = counts == {"0000000011001000": 300} and stored == 300  # f(200) = 200 in every shot
        else:
            # Bits 0 and 1 are certain, bit 2 is 0 or 1 with probability 1/2:
            # 6.5 standard deviations of 1000 shots.
            right = set(counts) <= {"011", "111"} and stored == 1000 and abs(counts.get("011", 0) - 500) < 103
        threads = [text for text in warned if "shot threads this run planned could be started" in text]
        why = "could be started (no room for their stacks, or no threads left)"
        if fit == "all" or planned == 0:
            expected = []
        elif fit == "none":
            expected = [f"None of the {planned} shot threads this run planned {why}: its shots were made one after "
                        "another on its own thread."]
        else:
            # Between one and all but one of them; with one planned, there is no "some".
            k = int(threads[0].split()[1]) if len(threads) == 1 and threads[0].startswith("Only ") else 0
            expected = [f"Only {k} of the {planned} shot threads this run planned {why}: its shots were made on "
                        f"{k} thread{'s' if k > 1 else ''}."] if 1 <= k < planned else ["1 to planned - 1 started"]
            if planned < 2:
                expected = threads
        if status != "JobStatus.DONE" or not right or threads != expected:
            wrong[road, room] = (status, stored, counts, warned)
    assert not wrong, wrong


# ---- shot threads that no thread can be had for ------------------------------------------

# Where the kernel refuses every new thread, at a limit on threads (EAGAIN),
# without memory for one (ENOMEM) or under a policy that refuses them
# (EPERM), the run's own thread makes every shot one after another, and the
# run says so in the same words on every road: a circuit whose tail holds
# only measurements (drawn from the state before them), one with a
# mid-circuit condition, and a file interpreted once per shot, each run
# synchronously and queued. A policy's refusal had ended a run that planned
# shot threads with "pthread_create: Operation not permitted" (a queued
# job in ERROR after its first shot), and a tail of measurements alone had
# made its shots on one thread without a word. One child per error number
# sets the filter once its backends (and their job-queue workers) exist.
REFUSED_SHOT_THREADS_CHILD = """
    import sys, warnings
    sys.path.insert(0, sys.argv[3])
    from thread_refusal import ERRORS, refuse_thread_starts
    import HalcyonForgeLib as hfl
    error, path = sys.argv[1], sys.argv[2]
    final = hfl.QuantumCircuit(2, 2)
    final.h(0); final.cx(0, 1); final.measure([0, 1], [0, 1])
    mid = hfl.QuantumCircuit(3, 3)
    mid.x(0); mid.measure(0, 0); mid.cx(0, 1).c_if(0, 1); mid.measure(1, 1); mid.h(2); mid.measure(2, 2)
    open(path, "w").write('OPENQASM 3.0;\\ninclude "stdgates.inc";\\nqubit[3] q;\\nbit[3] c;\\nx q[0];\\n'
                          'c[0] = measure q[0];\\nif (c[0] == 1) { x q[1]; }\\nc[1] = measure q[1];\\nh q[2];\\n'
                          'c[2] = measure q[2];\\n')
    backends = {"sync": hfl.BackendV2(), "async": hfl.BackendV2()}
    if not refuse_thread_starts(ERRORS[error], every_thread=True):
        print("no filter")
        sys.exit(0)
    for road, circuit in (("final", final), ("mid", mid), ("file", path)):
        for mode, backend in backends.items():
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                job = backend.run(circuit, shots=1000, max_threads=10, mode=mode)
                result = job.result()
            warned = [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)]
            print(repr((road, mode, str(job.status()), len(result.get_memory()), result.get_counts(), warned)),
                  flush=True)
"""


def refused_shot_threads_planned(road):
    """The shot threads that a run of 1000 shots and max_threads=10 plans on
    this host, 0 for none: as many as the host's processors less two allow,
    up to 10 (a tail drawn from the state before its measurements: up to
    15, one per 64 shots after the first, its share drawn on the run's own
    thread among them)."""
    threads = shot_threads(1000, 10)
    if threads == 0:
        return 0
    return min(host_processors() - 2, 999 // 64) if road == "final" else threads


@pytest.mark.parametrize("error", ["EAGAIN", "ENOMEM", "EPERM"])
def test_shot_threads_that_no_thread_can_be_had_for_leave_every_shot_to_the_runs_own_thread(tmp_path, error):
    if not thread_refusal.machine_known():
        pytest.skip("no table of this machine's system calls")
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(REFUSED_SHOT_THREADS_CHILD), error,
                          str(tmp_path / "feed_forward.qasm"), thread_refusal.HERE], capture_output=True, text=True,
                         timeout=300)
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    if out.stdout.strip() == "no filter":
        pytest.skip("this system refuses a filter of system calls")
    # Bell pairs for the tail of measurements; bits 0 and 1 certain and bit 2
    # even for the others. A half lies within 6.5 standard deviations of 500.
    laws = {"final": ({"00", "11"}, "00"), "mid": ({"011", "111"}, "011"), "file": ({"011", "111"}, "011")}
    why = "could be started (no room for their stacks, or no threads left)"
    seen = [eval(line) for line in out.stdout.splitlines()]
    assert [(road, mode) for road, mode, *_ in seen] == [(road, mode) for road in laws for mode in ("sync", "async")]
    wrong = []
    for road, mode, status, stored, counts, warned in seen:
        planned = refused_shot_threads_planned(road)
        expected = [f"None of the {planned} shot threads this run planned {why}: its shots were made one after "
                    "another on its own thread."] if planned else []
        outcomes, half = laws[road]
        right = (status == "JobStatus.DONE" and stored == 1000 and sum(counts.values()) == 1000
                 and set(counts) <= outcomes and abs(counts.get(half, 0) - 500) < 103)
        if not right or warned != expected:
            wrong.append((road, mode, status, stored, counts, warned))
    assert not wrong, wrong


# ---- memory ----------------------------------------------------------------------------

# Under an address-space limit, a run or a load that runs out of memory
# raises MemoryError, and the room it took comes back: the mapped and the
# resident size return to within 64 MB of what they were, and later runs
# (and loads) under the same limit run (the limit leaves the run or load
# 200 MB more than was mapped before it). The failed run's memory had stayed
# mapped (VmSize 953 MB of a 1000 MB limit), pinned at the heap's top by
# blocks the run's threads kept, and every later run raised MemoryError; a
# load on the caller's thread left 976 MB mapped and 744 MB resident the
# same way. Roads: a file run whose first shot's program grows past the
# limit, circuit runs (direct and queued) whose copy of a large circuit does
# not fit, and every load entry of both dialects (a file run of an OpenQASM
# 2.0 file among them, whose load comes before its run), from the main
# thread and from a thread of 32 kB of stack. A load's program is a few
# lines that make 1,900,000 gates: a loop, or 1900 calls of a gate of 1000.
MEMORY_GIVEN_BACK_CHILD = """
    import ctypes, resource, sys, threading
    def statm(field):
        return int(open("/proc/self/statm").read().split()[field]) * resource.getpagesize()
    # A process under a limit from its start, as under prlimit: the import
    # finds it in force.
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (statm(0) + (16 << 30), hard))
    import HalcyonForgeLib as hfl
    road, caller, path = sys.argv[1], sys.argv[2], sys.argv[3]
    small = hfl.QuantumCircuit(2, 2)
    small.h(0); small.cx(0, 1); small.measure([0, 1], [0, 1])
    backend = hfl.BackendV2()
    backend.run(small, shots=200, max_threads=4)
    reads = 'OPENQASM 3.0;\\ninclude "stdgates.inc";\\nqubit[2] q;\\nbit c;\\nh q[0];\\nc = measure q[0];\\n'
    open(path, "w").write(reads + "h q[1];\\n" * 3)
    backend.run(path, shots=200, max_threads=4)
    def qasm2(calls):
        return ('OPENQASM 2.0;\\ninclude "qelib1.inc";\\nqreg q[2];\\ngate g a { ' + "h a; " * 1000 + "}\\n"
                + "g q[1];\\n" * calls)
    def qasm3(calls):
        return 'OPENQASM 3.0;\\ninclude "stdgates.inc";\\nqubit[2] q;\\nfor int k in [1:%d] { h q[1]; }\\n' % (1000 * calls)
    def from_file(load):
        def written_and_loaded(text):
            open(path, "w").write(text)
            return load(path)
        return written_and_loaded
    loads = {
        "OpenQASM().loads": (qasm3, lambda text: hfl.OpenQASM().loads(text)),
        "OpenQASM().load": (qasm3, from_file(lambda name: hfl.OpenQASM().load(name))),
        "qasm2().loads": (qasm2, lambda text: hfl.qasm2().loads(text)),
        "qasm2().load": (qasm2, from_file(lambda name: hfl.qasm2().load(name))),
        "from_qasm_str 2.0": (qasm2, hfl.QuantumCircuit.from_qasm_str),
        "from_qasm_str 3": (qasm3, hfl.QuantumCircuit.from_qasm_str),
        "from_qasm_file 2.0": (qasm2, from_file(hfl.QuantumCircuit.from_qasm_file)),
        "from_qasm_file 3": (qasm3, from_file(hfl.QuantumCircuit.from_qasm_file)),
        "file run of 2.0": (qasm2, from_file(lambda name: backend.run(name, shots=1))),
    }
    later = [lambda: sum(hfl.BackendV2().run(small, shots=10).result().get_counts().values())] * 3
    if road in loads:
        program, load = loads[road]
        load(program(1))  # what a first load sets up is not counted
        attempt = lambda: load(program(1900))
        later.append(lambda: load(program(1)) is not None)
    elif road == "file":
        open(path, "w").write(reads + "h q[1];\\n" * 900000)
        attempt = lambda: backend.run(path, shots=1)
    else:
        large = hfl.QuantumCircuit.from_qasm_str('OPENQASM 2.0;\\ninclude "qelib1.inc";\\nqreg q[2];\\ncreg c[2];\\n'
                                                 + "h q[1];\\n" * 600000 + "measure q -> c;\\n")
        attempt = lambda: backend.run(large, shots=2, mode="sync" if road == "circuit" else "async").result()
    outcome = []
    def call():
        try:
            attempt()
            outcome.append("finished")
        except MemoryError:
            outcome.append("memory")
    before, before_resident = statm(0), statm(1)
    resource.setrlimit(resource.RLIMIT_AS, (before + (200 << 20), hard))
    if caller == "main":
        call()
    else:
        threading.stack_size(32768)
        thread = threading.Thread(target=call)
        thread.start()
        thread.join()
    # Once the give-back's thread has answered what woke it (through ctypes,
    # not the module's interface).
    ctypes.CDLL(hfl.__file__).HalcyonForgeAwaitGiveBack(ctypes.c_double(60))
    grown, grown_resident = (statm(0) - before) >> 20, (statm(1) - before_resident) >> 20
    done = []
    for then in later:
        try:
            done.append(then())
        except MemoryError:
            done.append("memory")
    print(outcome[0], grown, grown_resident, done, flush=True)
"""


def run_out_of_memory(tmp_path, road, caller):
    """The child's outcome, the growth of its mapped and resident size in MB,
    and what the runs (and the load) after it gave."""
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(MEMORY_GIVEN_BACK_CHILD), road, caller,
                          str(tmp_path / f"big {road} {caller}.qasm")], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, (road, caller, out.returncode, out.stderr[-2000:])
    outcome, grown, grown_resident, later = out.stdout.split(maxsplit=3)
    return outcome, int(grown), int(grown_resident), later.strip()


def needs_no_address_space_limit():
    if resource.getrlimit(resource.RLIMIT_AS)[0] != resource.RLIM_INFINITY:
        pytest.skip("an address-space limit is in force already")


@pytest.mark.alone
@pytest.mark.parametrize("road", ["file", "circuit", "queued circuit"])
def test_a_run_that_ran_out_of_memory_gives_its_room_back(tmp_path, road):
    needs_no_address_space_limit()
    outcome, grown, _, later = run_out_of_memory(tmp_path, road, "main")
    assert outcome == "memory", (outcome, grown, later)
    assert grown < 64, (outcome, grown, later)
    assert later == "[10, 10, 10]", (outcome, grown, later)


LOAD_ROADS = [(road, "main") for road in ["OpenQASM().loads", "OpenQASM().load", "qasm2().loads", "qasm2().load",
                                           "from_qasm_str 2.0", "from_qasm_str 3", "from_qasm_file 2.0",
                                           "from_qasm_file 3", "file run of 2.0"]]
LOAD_ROADS += [(road, "32 kB thread") for road in ["OpenQASM().loads", "from_qasm_file 2.0"]]


@pytest.mark.alone
def test_a_load_that_ran_out_of_memory_gives_its_room_back(tmp_path):
    needs_no_address_space_limit()
    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        outcomes = dict(zip(LOAD_ROADS, pool.map(lambda road: run_out_of_memory(tmp_path, *road), LOAD_ROADS)))
    wrong = {road: outcome for road, outcome in outcomes.items()
             if outcome[0] != "memory" or outcome[1] >= 64 or outcome[2] >= 64
             or outcome[3] != "[10, 10, 10, True]"}
    assert not wrong, wrong


# After a successful run, too, a session returns to near its footprint: the
# resident size that a run of a large program took (some 160 MB, on two shot
# threads: 102 shots are the fewest that start a second one) goes back once
# the run has ended, where it had stayed until malloc_trim.
@pytest.mark.alone
def test_a_large_file_run_leaves_the_resident_size_it_found(tmp_path):
    path = tmp_path / "large.qasm"
    path.write_text(HEADER + "qubit[2] q;\nbit c;\nh q[0];\nc = measure q[0];\nif (c == 1) { x q[0]; }\n"
                    + "h q[1];\n" * 150000)
    child = """
        import ctypes, resource, sys
        import HalcyonForgeLib as hfl
        def resident():
            return int(open("/proc/self/statm").read().split()[1]) * resource.getpagesize() >> 20
        backend = hfl.BackendV2()
        backend.run(sys.argv[2], shots=102, max_threads=2)
        before = resident()
        for shots in (1, 102):
            backend.run(sys.argv[1], shots=shots, max_threads=2)
        # Once the give-back's thread has answered what woke it.
        ctypes.CDLL(hfl.__file__).HalcyonForgeAwaitGiveBack(ctypes.c_double(60))
        print(before, resident(), resource.getrusage(resource.RUSAGE_SELF).ru_maxrss >> 10, flush=True)
    """
    small = tmp_path / "small.qasm"
    small.write_text(HEADER + "qubit[2] q;\nbit c;\nh q[0];\nc = measure q[0];\nif (c == 1) { x q[0]; }\n")
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(child), str(path), str(small)], capture_output=True,
                         text=True, timeout=300)
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    before, after, peak = map(int, out.stdout.split())
    assert peak - before > 100, out.stdout  # the runs did take room
    # Free memory goes back once the resident size lies 64 MB above the
    # footprint, and a little more comes and goes meanwhile.
    assert after - before < 80, out.stdout


# Memory that runs out in any shot of a file run is the caller's MemoryError,
# as in the first shot, and memory that runs out reaches Python as the
# MemoryError Python raises itself: no message that names the C++ library's
# exception. A shot after the first that ran out of memory had ended the job
# in ERROR with "Job failed: std::bad_alloc", and a MemoryError read
# "std::bad_alloc". The program's branch on a measured 1 makes 1,900,000
# gates, far beyond the 400 MB the limit leaves; the guide forces the first
# shot's 0, and of the later shots (39, or 299 on shot threads) one measures
# 1 but once in 2^39 runs.
OUT_OF_MEMORY_CHILD = """
    import resource, sys
    import HalcyonForgeLib as hfl
    road, path = sys.argv[1], sys.argv[2]
    header = 'OPENQASM 3.0;\\ninclude "stdgates.inc";\\nqubit[2] q;\\nbit c;\\nh q[0];\\nc = measure q[0];\\n'
    large = "for int k in [1:1900000] { h q[1]; }"
    backend = hfl.BackendV2()
    open(path, "w").write(header)
    backend.run(path, shots=200, max_threads=4)  # what a first run sets up is made outside the limit
    hfl.OpenQASM().loads(header)
    open(path, "w").write(header + large if road == "first shot" else header + "if (c == 1) { " + large + " }")
    calls = {
        "load": lambda: hfl.OpenQASM().loads(header + large),
        "first shot": lambda: backend.run(path, shots=5, max_threads=1),
        "later shot, the run's own thread": lambda: backend.run(path, shots=40, max_threads=1, guide=["0"]),
        "later shot, shot threads": lambda: backend.run(path, shots=300, max_threads=4, guide=["0"]),
    }
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
                                            + (400 << 20), hard))
    try:
        job = calls[road]()
        print(repr(("returned", str(job.status()) if hasattr(job, "status") else "")))
    except MemoryError as e:
        print(repr(("MemoryError", str(e))))
"""

OUT_OF_MEMORY_ROADS = ["load", "first shot", "later shot, the run's own thread", "later shot, shot threads"]


@pytest.mark.alone
def test_memory_that_runs_out_in_any_shot_is_a_memory_error_of_python(tmp_path):
    needs_no_address_space_limit()

    def outcome(road):
        out = subprocess.run([sys.executable, "-c", textwrap.dedent(OUT_OF_MEMORY_CHILD), road,
                              str(tmp_path / f"{road}.qasm")], capture_output=True, text=True, timeout=600)
        return eval(out.stdout.splitlines()[-1]) if out.returncode == 0 else ("failed", out.stderr[-1500:])

    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        outcomes = dict(zip(OUT_OF_MEMORY_ROADS, pool.map(outcome, OUT_OF_MEMORY_ROADS)))
    assert outcomes == {road: ("MemoryError", "") for road in OUT_OF_MEMORY_ROADS}, outcomes


# A layer wide enough for several threads takes the engine's threads, started
# at the import, and starts none. (The OpenMP runtime that ran such layers
# started a thread's workers at its first one and ended the process where it
# could not: EAGAIN aborted with "OMP: Error #34", EPERM with "#179".) Where
# every thread start is refused, a queued job's worker and another Python
# thread run their layers all the same, on every error number.
LAYERS_WITH_THREADS_REFUSED = """
    import random, sys, threading, warnings
    sys.path.insert(0, sys.argv[2])
    from thread_refusal import ERRORS, refuse_thread_starts
    import HalcyonForgeLib as hfl
    warnings.simplefilter("ignore")  # the truncation's
    rng = random.Random(7)
    n = 20
    qc = hfl.QuantumCircuit(n, n)
    for layer in range(12):
        for q in range(n):
            qc.ry(rng.uniform(0, 3), q)
        for q in range(layer % 2, n - 1, 2):
            qc.cx(q, q + 1)
    qc.measure(list(range(n)), list(range(n)))
    backends = {"sync": hfl.BackendV2(), "async": hfl.BackendV2()}
    def run(mode):
        job = backends[mode].run(qc, shots=3, mode=mode, precision="double")
        stored = len(job.result().get_memory())
        print(repr((mode, threading.current_thread() is threading.main_thread(), str(job.status()), stored)),
              flush=True)
    # The other Python thread exists before the filter, as a program's would.
    go = threading.Event()
    other = threading.Thread(target=lambda: (go.wait(), run("sync")))
    other.start()
    if not refuse_thread_starts(ERRORS[sys.argv[1]], every_thread=True):
        print("no filter")
        go.set()
        sys.exit(0)
    run("async")
    go.set()
    other.join()
    run("sync")
"""


@pytest.mark.parametrize("error", ["EAGAIN", "EPERM"])
def test_layers_run_where_every_thread_start_is_refused(error):
    if not thread_refusal.machine_known():
        pytest.skip("no table of this machine's system calls")
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(LAYERS_WITH_THREADS_REFUSED), error,
                          thread_refusal.HERE], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    if out.stdout.strip() == "no filter":
        pytest.skip("this system refuses a filter of system calls")
    seen = [eval(line) for line in out.stdout.splitlines()]
    done = ("JobStatus.DONE", 3)
    assert seen == [("async", True) + done, ("sync", False) + done, ("sync", True) + done]

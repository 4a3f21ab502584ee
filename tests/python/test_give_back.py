"""A long session returns near its footprint: whatever large memory the
module frees (a circuit's records, a run's copy of them, an engine, a
loader's program, a result) goes back to the system once freed, on every
road and whichever way its work ends: finished, failed, refused, cancelled,
interrupted by Ctrl-C, out of memory, or dropped by Python.

Each row of the table runs in a child interpreter of its own, which reads its
resident size from /proc/self/statm: before the road, after it (once the
threads that the road left freeing what it built have ended), and after a
later small run, which must not keep what the road left; then what a
malloc_trim of the child's own still hands back, which is what the road
failed to give back. That was hundreds of MB on most of these roads."""
import concurrent.futures
import json
import os
import subprocess
import sys
import textwrap

from threads_meanwhile import HERE as MEANWHILE_DIR

# Children side by side: as many as `make test` hands down (HFL_TEST_JOBS),
# else one per processor this process may use.
JOBS = max(int(os.environ.get("HFL_TEST_JOBS") or len(os.sched_getaffinity(0))), 1)

# What a malloc_trim of the child's own may still hand back once the road
# and a later run are over, in MB: what was freed since the heaps were last
# trimmed stays below the give-back's own bar of 64 MB.
UNTRIMMED = 64
# What may stay resident after a road, in MB: that, and the free top of each
# of the C library's per-thread heaps that the road's threads used. The
# library keeps such a top below its trim threshold (twice the largest block
# it lately mapped on its own, at most 64 MB: some tens of MB here) for later
# work in that heap, and no trim returns it.
KEPT = 160
# What a road must have taken at its peak, in MB, for its row to show
# anything: more than may stay.
TAKEN = 180

PRELUDE = """
import ctypes, gc, json, resource, sys, threading, time
sys.path.insert(0, {here!r})
from threads_meanwhile import ctrl_c_during
import HalcyonForgeLib as hfl

PAGE = resource.getpagesize()
PATH = {path!r}

def statm(field):
    return int(open("/proc/self/statm").read().split()[field]) * PAGE >> 20

def resident():
    return statm(1)

def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss >> 10

def threads():
    return int(open("/proc/self/status").read().split("Threads:")[1].split()[0])

def settle(count):
    # A load or file run stopped by Ctrl-C hands what it built to a thread of
    # its own, so that Ctrl-C reaches the caller at once, and that thread
    # gives it back once it has freed it; so does the Ctrl-C helper's
    # watchdog end.
    deadline = time.monotonic() + 60
    while threads() > count and time.monotonic() < deadline:
        time.sleep(0.01)

def under_limit(call, room_mb):
    # Under an address-space limit that leaves room_mb more than is mapped.
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, ((statm(0) + room_mb) << 20, hard))
    try:
        return call()
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))

def memory_error(call):
    try:
        call()
    except MemoryError:
        return "memory"
    return "finished"

def interrupted(call, after_cpu_seconds):
    # Not before the road has taken what its row needs to show anything,
    # however fast the machine works.
    stopped = ctrl_c_during(call, after_cpu_seconds, once=lambda: peak() - before >= {mark})
    return "interrupted" if stopped is not None else "finished"

# Programs of `calls` x 1000 X gates (some 540 bytes a record): a gate body
# expands fast, so a large circuit costs little time to make, and X gates
# little to run.
def program2(calls, tail=""):
    return ('OPENQASM 2.0;\\ninclude "qelib1.inc";\\nqreg q[2];\\ncreg c[2];\\ngate g a {{ ' + "x a; " * 1000
            + "}}\\n" + "g q[1];\\n" * calls + tail)

def program3(calls, tail=""):
    return ('OPENQASM 3.0;\\ninclude "stdgates.inc";\\nqubit[2] q;\\nbit[2] c;\\ngate g a {{ ' + "x a; " * 1000
            + "}}\\n" + "g q[1];\\n" * calls + tail)

def written(text):
    with open(PATH, "w") as f:
        f.write(text)
    return PATH

def loaded(calls, tail=""):
    return hfl.QuantumCircuit.from_qasm_str(program2(calls, tail + "measure q -> c;\\n"))

def final(job):
    job.wait_for_final_state(timeout=120, wait=0.01)
    return job.status().name

small = hfl.QuantumCircuit(1, 1)
small.measure(0, 0)
backend = hfl.BackendV2()
backend.run(small, shots=1)
backend.run(small, shots=1, mode="async").result()
backend.run(written(program3(0, "c[0] = measure q[0];\\n")), shots=1)
hfl.qasm2().loads(program2(1))
gc.collect()
before = resident()
threads_before = threads()
"""

EPILOGUE = """
outcome = road()
gc.collect()
taken = peak() - before
settle(threads_before)
left = resident() - before
backend.run(small, shots=1)
later = resident() - before
ctypes.CDLL(None).malloc_trim(0)
print(json.dumps([outcome, taken, left, later, later - (resident() - before)]), flush=True)
"""

HAND_BUILT = """
def hand_built():
    qc = hfl.QuantumCircuit(2, 2)
    for _ in range(150000):
        qc.h(0)
        qc.cx(0, 1)
    qc.measure(0, 0)
    return qc
"""

# The entries of a load, each given a program of `calls` x 1000 gates.
LOADS = {
    "OpenQASM().loads": "lambda calls, tail='': hfl.OpenQASM().loads(program3(calls, tail))",
    "OpenQASM().load": "lambda calls, tail='': hfl.OpenQASM().load(written(program3(calls, tail)))",
    "from_qasm_file": "lambda calls, tail='': hfl.QuantumCircuit.from_qasm_file(written(program2(calls, tail)))",
    "qasm2().loads": "lambda calls, tail='': hfl.qasm2().loads(program2(calls, tail))",
}

# How a load ends, and what the road then gives.
LOAD_ENDINGS = {
    "finished, dropped": ("""
        qc = load(400)
        del qc
        return "finished"
    """, "finished"),
    "refused late": ("""
        try:
            load(400, "bogus q[0];\\n")
        except RuntimeError:
            return "refused"
        return "finished"
    """, "refused"),
    "Ctrl-C": ("""
        return interrupted(lambda: load(1900), 1.0)
    """, "interrupted"),
    "out of memory": ("""
        return under_limit(lambda: memory_error(lambda: load(1900)), 300)
    """, "memory"),
}

# road: (code that defines road(), the outcome it must give)
ROWS = {
    ("hand-built circuit", "dropped"): ("""
        def road():
            qc = hand_built()
            del qc
            return "dropped"
    """, "dropped"),
    ("hand-built circuit", "dropped after a run"): ("""
        def road():
            qc = hand_built()
            status = backend.run(qc, shots=1).status().name
            del qc
            return status
    """, "DONE"),
    # A thread other than the main one never trims under the interpreter
    # lock: a thread of its own does.
    ("hand-built circuit", "dropped on another Python thread"): ("""
        def road():
            thread = threading.Thread(target=lambda: hand_built() and None)
            thread.start()
            thread.join()
            return "dropped"
    """, "dropped"),
    ("loaded circuit of 1,000,000 instructions", "dropped"): ("""
        def road():
            qc = loaded(1000)
            del qc
            return "dropped"
    """, "dropped"),
    ("file run", "finished, dropped"): ("""
        def road():
            job = backend.run(written(program3(400, "c = measure q;\\n")), shots=1)
            status = job.status().name
            del job
            return status
    """, "DONE"),
    ("file run", "Ctrl-C in its load"): ("""
        def road():
            path = written(program3(1900, "c = measure q;\\n"))
            return interrupted(lambda: backend.run(path, shots=1), 1.0)
    """, "interrupted"),
    # Interrupts one after another leave no more than one does.
    ("file run", "Ctrl-C in its load, three times"): ("""
        def road():
            path = written(program3(1900, "c = measure q;\\n"))
            return " ".join(interrupted(lambda: backend.run(path, shots=1), 1.0) for _ in range(3))
    """, "interrupted interrupted interrupted"),
    # Every shot reads a measured bit, so every shot loads the program: the
    # first is done in under a second of processor time.
    ("file run", "Ctrl-C in its shots"): ("""
        def road():
            path = written(program3(0, "c[0] = measure q[0];\\nif (c[0]) { x q[0]; }\\n" + "g q[1];\\n" * 400))
            return interrupted(lambda: backend.run(path, shots=1000, max_threads=1), 2.5)
    """, "interrupted"),
    ("run", "done"): ("""
        def road():
            qc = loaded(400)
            return backend.run(qc, shots=1).status().name
    """, "DONE"),
    ("run", "failed"): ("""
        def road():
            qc = loaded(400)
            try:
                return backend.run(qc, shots=1, file="/proc/no/such/dir/out.txt").status().name
            except RuntimeError:
                return "ERROR"
    """, "ERROR"),
    ("run", "Ctrl-C"): ("""
        def road():
            qc = loaded(400)
            qc.delay(3600, 0, "s")
            return interrupted(lambda: backend.run(qc, shots=1), 0.0)
    """, "interrupted"),
    ("run", "out of memory"): ("""
        def road():
            qc = loaded(400)
            return under_limit(lambda: memory_error(lambda: backend.run(qc, shots=1)), 100)
    """, "memory"),
    ("asynchronous job", "done"): ("""
        def road():
            qc = loaded(400)
            return final(backend.run(qc, shots=1, mode="async"))
    """, "DONE"),
    ("asynchronous job", "failed"): ("""
        def road():
            from threads_meanwhile import job_that_fails_as_it_starts
            return final(job_that_fails_as_it_starts(backend, loaded(400), PATH + ".out"))
    """, "ERROR"),
    ("asynchronous job", "cancelled while queued"): ("""
        def road():
            qc = loaded(400)
            blocking = hfl.QuantumCircuit(1, 1)
            blocking.delay(3600, 0, "s")
            blocker = backend.run(blocking, mode="async")
            job = backend.run(qc, shots=1, mode="async")
            job.cancel()
            blocker.cancel()
            final(blocker)
            return final(job)
    """, "CANCELLED"),
    ("asynchronous job", "cancelled while running"): ("""
        def road():
            qc = loaded(400)
            qc.delay(3600, 0, "s")
            job = backend.run(qc, shots=1, mode="async")
            while job.status() in (hfl.JobStatus.INITIALIZING, hfl.JobStatus.QUEUED):
                time.sleep(0.001)
            job.cancel()
            return final(job)
    """, "CANCELLED"),
    ("asynchronous job", "16 queued, done and dropped"): ("""
        def road():
            qc = loaded(30)
            blocking = hfl.QuantumCircuit(1, 1)
            blocking.delay(3600, 0, "s")
            blocker = backend.run(blocking, mode="async")
            jobs = [backend.run(qc, shots=1, mode="async") for _ in range(16)]
            blocker.cancel()
            statuses = {final(job) for job in jobs}
            del jobs, qc
            return " ".join(sorted(statuses))
    """, "DONE"),
    ("asynchronous job", "out of memory"): ("""
        def road():
            qc = loaded(400)
            return under_limit(lambda: memory_error(lambda: final(backend.run(qc, shots=1, mode="async"))), 100)
    """, "memory"),
}
for entry, load in LOADS.items():
    for ending, (body, outcome) in LOAD_ENDINGS.items():
        ROWS[(entry, ending)] = ("load = " + load + "\ndef road():" + textwrap.indent(textwrap.dedent(body), "    "),
                                 outcome)

# Under an address-space limit every allocation comes from the one main
# heap: a thread's own heap reserves its address space in advance, where the
# limit does not bite; and OpenBLAS keeps to the calling thread.
ONE_HEAP = {"MALLOC_ARENA_MAX": "1", "OPENBLAS_NUM_THREADS": "1"}


def run_row(row, tmp_path):
    code, _ = ROWS[row]
    script = (PRELUDE.format(here=MEANWHILE_DIR, path=str(tmp_path / ("_".join(row) + ".qasm")),
                             mark=TAKEN + 10)
              + HAND_BUILT + textwrap.dedent(code) + EPILOGUE)
    env = dict(os.environ, **(ONE_HEAP if "memory" in row[1] else {}))
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=600, env=env)
    if out.returncode != 0:
        return ["exit %d: %s" % (out.returncode, out.stderr[-1500:]), 0, 0, 0, 0]
    return json.loads(out.stdout.splitlines()[-1])


def test_every_road_gives_back_what_it_freed_whichever_way_it_ends(tmp_path):
    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        seen = dict(zip(ROWS, pool.map(lambda row: run_row(row, tmp_path), ROWS)))
    wrong = {}
    for row, (outcome, taken, left, later, untrimmed) in seen.items():
        if outcome != ROWS[row][1] or taken < TAKEN or max(left, later) >= KEPT or untrimmed >= UNTRIMMED:
            wrong[row] = {"outcome": outcome, "taken": taken, "left": left, "after a later run": later,
                          "untrimmed": untrimmed}
    assert not wrong, "\n" + "\n".join(f"{road} / {ending}: {facts}" for (road, ending), facts in wrong.items())

"""A long session returns near its footprint: whatever large memory the
module frees (a circuit's records, a run's copy of them, an engine, a
loader's program, a result, the copies that the writers, the drawer,
`control` and `to_gate` make, a read-out's work) goes back to the system
once freed, on every road and whichever way its work ends: finished, failed,
refused, cancelled, interrupted by Ctrl-C, out of memory, in a forked child,
or dropped by Python.

Each row of the table runs in a child interpreter of its own, which reads its
resident size from /proc/self/statm: before the road, and after it, once the
threads that the road left freeing what it built have ended and the
give-back's own thread has answered the wakes made so far and made a turn
of its timer (asked for at once rather than within the second; neither is
a look of the test's own): no later call of the module is needed for
anything to go back. Then what a malloc_trim of the child's own still hands back, which is
what the road failed to give back (that was hundreds of MB on most of these
roads), and the resident size after a later small run, which must not keep
what the road left."""
import concurrent.futures
import json
import os
import subprocess
import sys
import textwrap

import pytest

# Children side by side: as many as `make test` hands down (HFL_TEST_JOBS),
# else one per processor this process may use.
JOBS = max(int(os.environ.get("HFL_TEST_JOBS") or len(os.sched_getaffinity(0))), 1)

# Every test measures what a process gives back: `make test` runs them one
# at a time after the others (see conftest.py).
pytestmark = pytest.mark.alone

# What a malloc_trim of the child's own may still hand back once the road
# is over, in MB: what was freed since the heaps were last trimmed stays
# below the give-back's own bar of 64 MB.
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
import ctypes, gc, json, os, resource, signal, sys, threading, time
import HalcyonForgeLib as hfl

# Ctrl-C raises KeyboardInterrupt, as at a prompt, also where the test runs
# with SIGINT ignored (a background job of a shell without job control),
# which Python keeps.
signal.signal(signal.SIGINT, signal.default_int_handler)

PAGE = resource.getpagesize()
PATH = {path!r}

def statm(field):
    return int(open("/proc/self/statm").read().split()[field]) * PAGE >> 20

def resident():
    return statm(1)

def peak():
    # Of this process alone: getrusage's peak includes the parent's.
    return int(open("/proc/self/status").read().split("VmHWM:")[1].split()[0]) >> 10

def threads():
    return int(open("/proc/self/status").read().split("Threads:")[1].split()[0])

# Waits until the give-back's thread has answered every wake made before
# the call and made a turn of its timer (through ctypes, not the module's
# interface).
await_give_back = ctypes.CDLL(hfl.__file__).HalcyonForgeAwaitGiveBack
await_give_back.argtypes = [ctypes.c_double]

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

# Ctrl-C as the module's own checks see it, at its first check on this
# thread once the process has taken what the row needs to show anything:
# always inside the call, however fast the machine works. A call that ends
# before such a check is made again, larger.
interrupt_at_peak = ctypes.CDLL(hfl.__file__).HalcyonForgeInterruptAtPeak
interrupt_at_peak.argtypes = [ctypes.c_long]

def interrupted(call):
    for larger in (1, 2, 4):
        interrupt_at_peak(peak_before + {mark})
        try:
            call(larger)
        except KeyboardInterrupt:
            return "interrupted"
        finally:
            interrupt_at_peak(0)
    return "finished"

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

def warm():
    # What a first run, job and load set up for later ones (threads among
    # it) is not counted.
    backend.run(small, shots=1)
    backend.run(small, shots=1, mode="async").result()
    backend.run(written(program3(0, "c[0] = measure q[0];\\n")), shots=1)
    hfl.qasm2().loads(program2(1))
    gc.collect()

warm()
if FORK:
    # The road in a child forked from here, which reports its own figures;
    # the parent's threads stayed with it.
    child = os.fork()
    if child:
        os._exit(os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]) & 0xff)
    warm()
before = resident()
peak_before = max(peak(), before)
threads_before = threads()
"""

EPILOGUE = """
outcome = road()
gc.collect()
taken = peak() - before
settle(threads_before)
answered = await_give_back(60)
left = resident() - before
ctypes.CDLL(None).malloc_trim(0)
untrimmed = left - (resident() - before)
backend.run(small, shots=1)
later = resident() - before
print(json.dumps([outcome if answered else "no answer from the give-back", taken, left, later, untrimmed]),
      flush=True)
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
        return interrupted(lambda n: load(600 * n))
    """, "interrupted"),
    "out of memory": ("""
        return under_limit(lambda: memory_error(lambda: load(1900)), 300)
    """, "memory"),
    "finished, dropped, in a forked child": ("""
        qc = load(400)
        del qc
        return "finished"
    """, "finished"),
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
            run = lambda n: backend.run(written(program3(600 * n, "c = measure q;\\n")), shots=1)
            return interrupted(run)
    """, "interrupted"),
    # Interrupts one after another leave no more than one does.
    ("file run", "Ctrl-C in its load, three times"): ("""
        def road():
            run = lambda n: backend.run(written(program3(600 * n, "c = measure q;\\n")), shots=1)
            return " ".join(interrupted(run) for _ in range(3))
    """, "interrupted interrupted interrupted"),
    # Every shot reads a measured bit, so every shot loads the program: the
    # first is done in under a second of processor time.
    ("file run", "Ctrl-C in its shots"): ("""
        def road():
            path = written(program3(0, "c[0] = measure q[0];\\nif (c[0]) { x q[0]; }\\n" + "g q[1];\\n" * 400))
            return interrupted(lambda n: backend.run(path, shots=1000 * n, max_threads=1))
    """, "interrupted"),
    ("run", "done"): ("""
        def road():
            qc = loaded(400)
            return backend.run(qc, shots=1).status().name
    """, "DONE"),
    ("run", "done, in a forked child"): ("""
        def road():
            qc = loaded(400)
            return backend.run(qc, shots=1).status().name
    """, "DONE"),
    ("asynchronous job", "done, in a forked child"): ("""
        def road():
            qc = loaded(400)
            return final(backend.run(qc, shots=1, mode="async"))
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
            return interrupted(lambda n: backend.run(qc, shots=1))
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
# The writers and the drawer copy the circuit and build their text aside:
# each given a circuit of `calls` x 1000 instructions, written to a file or
# returned. (road, calls, whether an unbound parameter refuses it)
WRITERS = {
    "qasm()": ("lambda qc: qc.qasm()", 400, True),
    "qasm(filename=)": ("lambda qc: qc.qasm(filename=PATH + '.out')", 400, True),
    "qasm3()": ("lambda qc: qc.qasm3()", 400, False),
    "qasm3(filename=)": ("lambda qc: qc.qasm3(filename=PATH + '.out')", 400, False),
    "str(qc)": ("lambda qc: str(qc)", 300, False),
    "draw()": ("lambda qc: qc.draw()", 300, False),
    "draw(filename=)": ("lambda qc: qc.draw(filename=PATH + '.out')", 300, False),
}
WRITER_ENDINGS = {
    "finished": ("""
        qc = loaded({calls})
        write(qc)
        return "finished"
    """, "finished"),
    "refused partway": ("""
        qc = loaded({calls})
        qc.rx(hfl.Parameter("t"), 0)
        try:
            write(qc)
        except RuntimeError:
            return "refused"
        return "finished"
    """, "refused"),
    "Ctrl-C": ("""
        qc = loaded({calls})
        return interrupted(lambda n: write(qc))
    """, "interrupted"),
    "out of memory": ("""
        qc = loaded({calls})
        return under_limit(lambda: memory_error(lambda: write(qc)), 100)
    """, "memory"),
    "finished, in a forked child": ("""
        qc = loaded({calls})
        write(qc)
        return "finished"
    """, "finished"),
}
for entry, (write, calls, refusable) in WRITERS.items():
    for ending, (body, outcome) in WRITER_ENDINGS.items():
        if ending == "refused partway" and not refusable:
            continue
        ROWS[(entry, ending)] = ("write = " + write + "\ndef road():"
                                 + textwrap.indent(textwrap.dedent(body).format(calls=calls), "    "), outcome)

# control() copies the circuit and refuses it at its end, where a
# measurement stands.
for ending, (body, outcome) in {
    "refused at its end": ("""
        try:
            qc.control(1)
        except RuntimeError:
            return "refused"
        return "finished"
    """, "refused"),
    "Ctrl-C": ("""
        return interrupted(lambda n: qc.control(1))
    """, "interrupted"),
    "out of memory": ("""
        return under_limit(lambda: memory_error(lambda: qc.control(1)), 100)
    """, "memory"),
}.items():
    ROWS[("control(1)", ending)] = ("def road():\n    qc = loaded(300)\n"
                                    + textwrap.indent(textwrap.dedent(body), "    "), outcome)

ROWS[("to_gate()", "dropped")] = ("""
    def road():
        qc = loaded(400)
        gate = qc.to_gate()
        del gate, qc
        return "dropped"
""", "dropped")

# A program of one gate of 1,400,000 statements that nothing calls: the
# loader's program alone holds it.
PROGRAM_ONLY = """
def unused_gate(tail=""):
    return ('OPENQASM 2.0;\\ninclude "qelib1.inc";\\nqreg q[1];\\ncreg c[1];\\ngate big a { '
            + "x a; " * 1400000 + "}\\n" + tail)
"""
for entry, (call, outcome) in {
    "qasm2().loads": ("hfl.qasm2().loads(unused_gate())", "finished"),
    "from_qasm_str": ("hfl.QuantumCircuit.from_qasm_str(unused_gate())", "finished"),
    "from_qasm_file": ("hfl.QuantumCircuit.from_qasm_file(written(unused_gate()))", "finished"),
    "run(file)": ("backend.run(written(unused_gate('measure q -> c;\\n')), shots=1)", "finished"),
    "qasm2().loads refused at its end": ("hfl.qasm2().loads(unused_gate('bogus q[0];\\n'))", "refused"),
}.items():
    ROWS[("OpenQASM 2.0 program of an unused gate", entry)] = (PROGRAM_ONLY + f"""
def road():
    try:
        {call}
    except RuntimeError:
        return "refused"
    return "finished"
""", outcome)

# A state of 12 qubits, whose density matrix (16,777,216 entries) the
# read-out builds before Python's lists of it.
DENSITY = """
def density():
    qc = hfl.QuantumCircuit(12, 12)
    for k in range(12):
        qc.h(k)
    return backend.run(qc, shots=1).result()
"""
ROWS[("get_densitymatrix() of 12 qubits", "finished")] = (DENSITY + """
def road():
    result = density()
    rows = result.get_densitymatrix()
    del rows, result
    return "finished"
""", "finished")
ROWS[("get_densitymatrix() of 12 qubits", "Ctrl-C")] = (DENSITY + """
def road():
    result = density()
    return interrupted(lambda n: result.get_densitymatrix())
""", "interrupted")

# OpenQASM 3 gate definitions of long statements.
ROWS[("OpenQASM 3 gates of long statements", "finished")] = ("""
def road():
    statement = "rz(" + "+".join(["0.001"] * 100) + ") a; "
    gates = "".join(f"gate g{k} a {{ " + statement * 40 + "}\\n" for k in range(1600))
    hfl.OpenQASM().loads('OPENQASM 3.0;\\ninclude "stdgates.inc";\\nqubit[1] q;\\n' + gates)
    return "finished"
""", "finished")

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
    script = ("FORK = %r\n" % ("fork" in row[1])
              + PRELUDE.format(path=str(tmp_path / ("_".join(row).replace("/", "") + ".qasm")), mark=TAKEN + 10)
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


# Another pybind11 module imported first: pybind11 makes one base type per
# shared internals, with the deallocator of the module that made it, which
# this module's classes then inherit. Nothing of the give-back rests on
# that: a dropped circuit goes back all the same. The module is six lines,
# built here with the compiler the module was built with.
OTHER_MODULE = """
#include <pybind11/pybind11.h>
struct Thing {};
PYBIND11_MODULE(other_pybind_module, m) {
  pybind11::class_<Thing>(m, "Thing").def(pybind11::init<>());
}
"""

OTHER_FIRST_CHILD = """
import ctypes, gc, resource, sys
sys.path.insert(0, sys.argv[1])
import other_pybind_module
import HalcyonForgeLib as hfl
other_pybind_module.Thing()
def resident():
    return int(open("/proc/self/statm").read().split()[1]) * resource.getpagesize() >> 20
await_give_back = ctypes.CDLL(hfl.__file__).HalcyonForgeAwaitGiveBack
await_give_back.argtypes = [ctypes.c_double]
before = resident()
qc = hfl.QuantumCircuit(2, 2)
for _ in range(100000):
    qc.h(0)
    qc.cx(0, 1)
held = resident() - before
del qc
answered = await_give_back(60)
print(answered, held, resident() - before, flush=True)
"""


def test_a_drop_gives_back_after_another_pybind11_module_was_imported_first(tmp_path):
    import sysconfig

    import pybind11

    source = tmp_path / "other_pybind_module.cpp"
    source.write_text(OTHER_MODULE)
    target = tmp_path / ("other_pybind_module" + sysconfig.get_config_var("EXT_SUFFIX"))
    built = subprocess.run([os.environ.get("CXX", "g++"), "-O0", "-std=c++17", "-shared", "-fPIC",
                            "-I" + pybind11.get_include(), "-I" + sysconfig.get_paths()["include"],
                            str(source), "-o", str(target)], capture_output=True, text=True)
    assert built.returncode == 0, built.stderr[-2000:]
    out = subprocess.run([sys.executable, "-c", OTHER_FIRST_CHILD, str(tmp_path)], capture_output=True, text=True,
                         timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    answered, held, left = map(int, out.stdout.split())
    assert answered == 1 and held > 100 and left < 32, out.stdout


# A drop on the main thread followed by a wait (a sleep, a select, a lock's
# timeout) gives back meanwhile, with no later call of the module and no
# look of the test's own: the child waits, a slice at a time, until the
# resident size has come down (60 s at most), and says how it went.
DROP_THEN_WAIT_CHILD = """
import resource, select, sys, threading, time
import HalcyonForgeLib as hfl
def resident():
    return int(open("/proc/self/statm").read().split()[1]) * resource.getpagesize() >> 20
lock = threading.Lock()
lock.acquire()
waits = {"sleep": lambda: time.sleep(0.01), "select": lambda: select.select([], [], [], 0.01),
         "lock": lambda: lock.acquire(timeout=0.01)}
wait = waits[sys.argv[1]]
text = 'OPENQASM 2.0;\\ninclude "qelib1.inc";\\nqreg q[2];\\n' + "cx q[0],q[1];\\n" * 400000
hfl.QuantumCircuit.from_qasm_str(text[:200])
before = resident()
qc = hfl.QuantumCircuit.from_qasm_str(text)
held = resident() - before
del qc
deadline = time.monotonic() + 60
while resident() - before >= 32 and time.monotonic() < deadline:
    wait()
print(held, resident() - before, flush=True)
"""


def test_a_drop_followed_by_a_wait_gives_back_meanwhile():
    def child(wait):
        return subprocess.run([sys.executable, "-c", DROP_THEN_WAIT_CHILD, wait], capture_output=True, text=True,
                              timeout=300)
    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        outs = dict(zip(("sleep", "select", "lock"), pool.map(child, ("sleep", "select", "lock"))))
    seen = {wait: out.stdout.split() if out.returncode == 0 else out.stderr[-1000:] for wait, out in outs.items()}
    assert all(isinstance(figures, list) and int(figures[0]) > 200 and int(figures[1]) < 32
               for figures in seen.values()), seen

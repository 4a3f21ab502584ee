"""What a run hands back: the circuit's global phase in the state, jobs that
finish after their backend is dropped, result() waiting for a job that is
still queued or running, progress text without filler bytes, and read-outs
that let other Python threads run."""
import gc
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import HalcyonForgeLib as hfl
from test_backend import bell, blocking_circuit, slow_circuit
from threads_meanwhile import CTRL_C_LATENCY, lets_other_threads_run
from threads_meanwhile import HERE as MEANWHILE_DIR


# ---- global phase -------------------------------------------------------------


@pytest.mark.parametrize("precision, tol", [("double", 1e-15), ("single", 1e-7)])
def test_a_run_uses_the_circuits_global_phase_and_keeps_it(precision, tol):
    qc = hfl.QuantumCircuit(1, 0, global_phase=0.7)
    qc.h(0)
    state = hfl.BackendV2().run(qc, precision=precision).result().get_statevector()
    expected = np.exp(0.7j) * np.array([1, 1]) / np.sqrt(2)
    assert np.allclose(state, expected, atol=tol, rtol=0)
    assert qc.global_phase == 0.7


def test_an_explicit_global_phase_option_wins():
    qc = hfl.QuantumCircuit(2, 0, global_phase=0.7)
    qc.x(1)
    state = hfl.BackendV2().run(qc, precision="double", global_phase=-1.2).result().get_statevector()
    expected = np.zeros(4, dtype=complex)
    expected[2] = np.exp(-1.2j)
    assert np.allclose(state, expected, atol=1e-15, rtol=0)
    assert qc.global_phase == -1.2


# ---- jobs that finish ----------------------------------------------------------------


def test_a_job_on_a_temporary_backend_returns_all_its_counts():
    jobs = [hfl.HalcyonForgeProvider().get_backend().run(bell(), shots=300, mode="async") for _ in range(3)]
    jobs.append(hfl.BackendV2().run(bell(), shots=300, mode="async"))
    gc.collect()
    for job in jobs:
        counts = job.result().get_counts()
        assert job.done() and sum(counts.values()) == 300
        assert set(counts) <= {"00", "11"}


def test_result_of_a_queued_or_running_job_waits_for_its_counts():
    backend = hfl.BackendV2()
    running = backend.run(slow_circuit(0.3), mode="async")
    queued = backend.run(bell(), shots=500, mode="async")
    result = queued.result()
    assert queued.done() and running.done()
    assert result.success and sum(result.get_counts().values()) == 500
    assert abs(sum(result.get_probabilities()) - 1) < 1e-6


def test_result_of_a_cancelled_or_unrun_job_returns_at_once():
    backend = hfl.BackendV2()
    blocker = backend.run(blocking_circuit(), mode="async")
    cancelled = backend.run(bell(), mode="async")
    cancelled.cancel()
    assert not cancelled.result().success
    assert hfl.JobV1("x").result() is None
    blocker.cancel()
    blocker.wait_for_final_state(timeout=60, wait=0.05)
    assert blocker.cancelled()


# Every read-out of a job's final state, with what it says where the result
# no longer holds an engine for any cause but a cancel.
STATE_READOUTS = {
    "get_statevector": (lambda r, path: r.get_statevector(),
                        "Statevector is is no longer accessible for the given job."),
    "get_amplitude": (lambda r, path: r.get_amplitude(0, 0),
                      "Amplitude vector is no longer accessible for the given job."),
    "get_probabilities": (lambda r, path: r.get_probabilities(),
                          "Required data is no longer accessible for the given job."),
    "get_densitymatrix": (lambda r, path: r.get_densitymatrix(),
                          "Density Matrix is no longer accessible for the given job."),
    "get_classicalregister": (lambda r, path: r.get_classicalregister(),
                              "Amplitude vector is no longer accessible for the given job."),
    "get_fidelity": (lambda r, path: r.get_fidelity(), "Required data is no longer accessible for the given job."),
    "get_pauliexpectationvalue": (lambda r, path: r.get_pauliexpectationvalue("Z", [0], 0, 0),
                                  "Core engine released. Pauli Exepctation Value can no longer be calculaed for the "
                                  "given job."),
    "get_peakmemorysize": (lambda r, path: r.get_peakmemorysize(), None),
    "data": (lambda r, path: r.data(0), None),
    "SaveSystemStateToDiskFile": (lambda r, path: r.SaveSystemStateToDiskFile(path), None),
}


def refusals_of(result, tmp_path):
    said = {}
    for name, (read, _) in STATE_READOUTS.items():
        with pytest.raises(RuntimeError) as error:
            read(result, str(tmp_path / "state"))
        said[name] = str(error.value)
    assert not (tmp_path / "state").exists()
    return said


def test_every_read_out_of_a_cancelled_job_says_it_was_cancelled(tmp_path):
    # Cancelled while queued and while running: each read-out says why there
    # is no state, as data(0) says it (they said their engine was released).
    # A job that failed otherwise keeps each read-out's own words for that,
    # where completion-guarded ones give the failure.
    backend = hfl.BackendV2()
    running = backend.run(blocking_circuit(), mode="async")
    queued = backend.run(bell(), mode="async")
    out = tmp_path / "out.txt"
    failing = backend.run(bell(), shots=3, mode="async", file=str(out))
    out.unlink()
    out.mkdir()  # the job cannot open its file when it starts
    queued.cancel()
    while not running.running():
        pass
    running.cancel()
    failing.wait_for_final_state(timeout=60, wait=0.01)
    cancelled = "Job failed: The job was cancelled."
    for job in (queued, running):
        assert job.cancelled()
        assert refusals_of(job.result(), tmp_path) == dict.fromkeys(STATE_READOUTS, cancelled)
    assert failing.status() == hfl.JobStatus.ERROR
    failure = "Job failed: Error opening file: " + str(out) + " (not a regular file)"
    assert refusals_of(failing.result(), tmp_path) == {name: released or failure
                                                       for name, (_, released) in STATE_READOUTS.items()}


# A thread waits in result() for a queued job while another cancels it. On
# one processor the waiter, which slept while the cancelling thread kept the
# processor busy, runs as soon as the cancel wakes it, before the cancelling
# thread goes on: the result it is handed must say already what the status
# says. Trials whose waiter was not yet waiting are checked all the same.
CANCEL_WHILE_WAITED_FOR = """
import collections, os, sys, threading, time
os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
import HalcyonForgeLib as hfl
from test_backend import bell, blocking_circuit
path = sys.argv[1]
backend = hfl.BackendV2()
blocker = backend.run(blocking_circuit(), mode="async")
while not blocker.running():
    time.sleep(0.01)
seen = collections.Counter()
for trial in range(300):
    job = backend.run(bell(), shots=1, mode="async")
    told = []
    def wait():
        result = job.result()
        told.append(str(job.status()))
        for read in (lambda: result.data(0), lambda: result.SaveSystemStateToDiskFile(path)):
            try:
                read()
                told.append("no error")
            except RuntimeError as error:
                told.append(str(error))
    waiter = threading.Thread(target=wait)
    waiter.start()
    until = time.perf_counter() + 0.01
    while time.perf_counter() < until:
        pass
    job.cancel()
    waiter.join()
    seen[" | ".join(told)] += 1
blocker.cancel()
blocker.wait_for_final_state(timeout=60, wait=0.05)
print(dict(seen), os.path.exists(path))
"""


def test_a_cancelled_jobs_result_says_so_to_the_thread_waiting_for_it(tmp_path):
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(CANCEL_WHILE_WAITED_FOR),
                          str(tmp_path / "never.state")], capture_output=True, text=True, timeout=600,
                         cwd=MEANWHILE_DIR)
    assert out.returncode == 0, out.stderr[-2000:]
    cancelled = "Job failed: The job was cancelled."
    assert out.stdout.split("\n")[0] == str({" | ".join(["JobStatus.CANCELLED", cancelled, cancelled]): 300}) + \
        " False", out.stdout


def test_waiting_for_a_result_stops_on_ctrl_c():
    script = textwrap.dedent(f"""
        import os, sys, time
        sys.path.insert(0, {MEANWHILE_DIR!r})
        from threads_meanwhile import ctrl_c_during
        import HalcyonForgeLib as hfl
        qc = hfl.QuantumCircuit(1, 1)
        qc.delay(3600, 0, "s")
        job = hfl.BackendV2().run(qc, mode="async")
        while not job.running():
            time.sleep(0.01)
        print(ctrl_c_during(job.result), job.status(), flush=True)
        os._exit(0)
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    words = out.stdout.split()
    assert words[0] != "None" and float(words[0]) < CTRL_C_LATENCY and words[1] == "JobStatus.RUNNING", \
        (out.stdout, out.stderr)


def test_exit_with_jobs_of_dropped_backends_in_flight_is_clean():
    # Every job would wait an hour: queued jobs are cancelled at exit, and
    # running ones stop in their delay, or the child would never end.
    script = textwrap.dedent("""
        import HalcyonForgeLib as hfl
        qc = hfl.QuantumCircuit(1, 1)
        qc.delay(3600, 0, "s")
        qc.measure(0, 0)
        running = hfl.BackendV2().run(qc, mode="async")
        for _ in range(5):
            b = hfl.BackendV2()
            b.run(qc, mode="async")
            b.run(qc, mode="async")
            del b
        print("ok", flush=True)
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"


# ---- progress text ------------------------------------------------------------------


def test_progress_lines_carry_no_nul_or_padding(capfd):
    qc = hfl.QuantumCircuit(2, 2)
    qc.h(0)
    qc.cx(0, 1, label="a\0b")
    qc.measure_all()
    hfl.BackendV2().run(qc, shots=2, quiet=False)
    out = capfd.readouterr().out
    assert "\0" not in out
    lines = [line for line in out.split("\r") if line]
    assert lines[0].startswith("Exec: 1 of 4: h q[0]; Core:")
    assert out.endswith("\n")


# ---- read-outs and other threads ----------------------------------------------------


def entangled(n, layers=4, measured=True):
    """n qubits in a state of many bond values, each measured or not."""
    qc = hfl.QuantumCircuit(n, n)
    for layer in range(layers):
        for q in range(n):
            qc.ry(0.3 + 0.1 * q + layer, q)
        for q in range(layer % 2, n - 1, 2):
            qc.cx(q, q + 1)
    for q in range(n if measured else 0):
        qc.measure(q, q)
    return qc


@pytest.fixture(scope="module")
def results():
    backend = hfl.BackendV2()
    # Each read-out below takes milliseconds at least: a state read after
    # measurements is one shot's product state, so the state is read from an
    # unmeasured deep circuit (whose bonds are wide), and the shots from many.
    return {"shots": backend.run(entangled(16), shots=200_000).result(),
            "narrow": backend.run(entangled(10), shots=100).result(),
            "deep": backend.run(entangled(16, layers=24, measured=False), shots=1).result()}


READOUTS = {
    "get_statevector": ("deep", lambda r: r.get_statevector()),
    "get_probabilities": ("deep", lambda r: r.get_probabilities()),
    "get_probabilities of a few qubits": ("deep", lambda r: r.get_probabilities(qubits_list=[0, 5, 9, 15])),
    "get_densitymatrix": ("narrow", lambda r: r.get_densitymatrix()),
    "get_amplitude": ("shots", lambda r: r.get_amplitude(0, 0)),
    "data": ("narrow", lambda r: r.data(0)),
    "get_pauliexpectationvalue": ("deep", lambda r: r.get_pauliexpectationvalue("XZ" * 8, list(range(16)), 0, 0)),
    "get_counts": ("shots", lambda r: r.get_counts()),
    "get_memory": ("shots", lambda r: r.get_memory()),
    "results": ("shots", lambda r: r.results),
    "to_dict": ("shots", lambda r: r.to_dict()),
    "str": ("shots", str),
}


# get_fidelity and get_classicalregister let go of the lock too, but read one
# amplitude or the bits, in microseconds: whether another thread gets a turn
# within them is the system's choice.
@pytest.mark.parametrize("name", READOUTS)
def test_read_outs_let_other_python_threads_run(results, name):
    which, readout = READOUTS[name]
    result = results[which]
    expected = readout(result)
    made = []
    assert lets_other_threads_run(lambda: made.append(readout(result)))
    assert_same(made[-1], expected)


def assert_same(value, expected):
    """Equal, numbers within rounding (the engine's products may add in
    another order)."""
    if value == expected:
        return
    if isinstance(expected, dict):
        assert value.keys() == expected.keys()
        for key in expected:
            assert_same(value[key], expected[key])
    else:
        assert np.allclose(np.asarray(value), np.asarray(expected), rtol=0, atol=1e-9)


# What holds the engine of a result on another thread, and looks for Ctrl-C
# (which takes the interpreter lock) while it does.
ENGINE_HOLDERS = {
    "a read-out": "[result.get_probabilities() for _ in range(20)]",
    "a save": "[result.SaveSystemStateToDiskFile(path) for _ in range(20)]",
}


@pytest.mark.parametrize("holder", ENGINE_HOLDERS)
def test_addclbits_of_the_circuit_that_ran_waits_for_its_engine_without_the_lock(holder, tmp_path):
    # The circuit that ran links the engine that its result reads, and
    # AddClBits tells that engine its new bits: it waits for the engine,
    # which a thread that asks for the interpreter lock holds meanwhile.
    script = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {MEANWHILE_DIR!r})
        from threads_meanwhile import start_inside
        from test_job_results import entangled
        import HalcyonForgeLib as hfl
        path = {str(tmp_path / "state.bin")!r}
        qc = entangled(16, layers=24, measured=False)
        result = hfl.BackendV2().run(qc, shots=1).result()
        holder = start_inside(lambda: {ENGINE_HOLDERS[holder]}, daemon=False)
        for _ in range(20):
            qc.AddClBits(1, "")
        holder.join()
        print(qc.num_clbits, len(result.get_probabilities()))
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300,
                         cwd=MEANWHILE_DIR)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.split() == ["36", str(2 ** 16)]


def assert_ctrl_c_stops_a_read_out(setup):
    """Runs setup (code that defines read, a read-out) in a child process, then
    the read-out whole and once more with Ctrl-C sent as soon as it lets go of
    the lock. Processor time, not seconds: stopped at its first look for
    Ctrl-C, the read-out takes a fraction of its whole."""
    script = textwrap.dedent(f"""
        import collections, sys, time, warnings
        sys.path.insert(0, {MEANWHILE_DIR!r})
        from threads_meanwhile import ctrl_c_during
        from test_job_results import entangled
        import HalcyonForgeLib as hfl
        warnings.simplefilter("ignore")
    """) + textwrap.dedent(setup) + textwrap.dedent("""
        start = time.process_time()
        read()
        whole = time.process_time() - start
        start = time.process_time()
        latency = ctrl_c_during(read)
        print(latency is not None, whole, time.process_time() - start)
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300,
                         cwd=MEANWHILE_DIR)
    assert out.returncode == 0, out.stderr[-2000:]
    stopped, whole, interrupted = out.stdout.split()
    assert stopped == "True" and float(interrupted) < float(whole) / 2, out.stdout


def test_ctrl_c_stops_a_read_out():
    # The whole read-out, of every other qubit of a state of wide bonds,
    # takes about a second of processor time.
    assert_ctrl_c_stops_a_read_out("""
        result = hfl.BackendV2().run(entangled(40, layers=40, measured=False), shots=1).result()
        read = lambda: result.get_probabilities(qubits_list=list(range(0, 36, 2)))
    """)


@pytest.mark.parametrize("readout", ["get_counts()", "data(0)"])
def test_counts_of_many_shots_are_those_of_the_memory_and_ctrl_c_stops_them(readout):
    # A million shots of 20 uniform qubits: about 640,000 keys.
    assert_ctrl_c_stops_a_read_out(f"""
        qc = hfl.QuantumCircuit(20, 20)
        for q in range(20):
            qc.h(q)
        qc.measure_all()
        result = hfl.BackendV2().run(qc, shots=1_000_000).result()
        counts = result.get_counts()
        tally = collections.Counter(result.get_memory())
        assert counts == tally and list(counts) == sorted(tally), "counts differ from the memory's"
        read = lambda: result.{readout}
    """)


# The text form of 300,000 shots of 130 bits (39 MB), in a child: the memory
# it adds at its peak (the process's high-water mark, reset just before),
# then __str__ once more with Ctrl-C pending from its start (str() itself
# would look for it before calling __str__). The calls are made in turn from
# C (operator.call through itertools.starmap), with no Python code between
# them: the interrupt is first seen by a look for Ctrl-C inside __str__, or,
# where it makes none, at the start of after(), once __str__ has returned
# and marks has been told so.
TEXT_FORM = """
import _thread, itertools, operator, signal, time
import HalcyonForgeLib as hfl
signal.signal(signal.SIGINT, signal.default_int_handler)
qc = hfl.QuantumCircuit(130, 130)
for q in range(130):
    qc.h(q)
qc.measure_all()
result = hfl.BackendV2().run(qc, shots=300_000).result()

def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field + ":"))

before = status("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
text = str(result)
print(len(text), status("VmHWM") - before)
del text

def after():
    pass

# A read-out looks for Ctrl-C at most once in 50 ms: after a pause, its
# first look is due.
time.sleep(0.06)
marks = []
try:
    list(itertools.starmap(operator.call, [(_thread.interrupt_main,), (result.__str__,), (marks.append, "returned"),
                                           (after,)]))
    print("finished")
except KeyboardInterrupt:
    print("interrupted", *marks)
"""


def test_the_text_form_of_many_shots_stops_on_ctrl_c_and_holds_little_beside_its_text():
    out = subprocess.run([sys.executable, "-c", TEXT_FORM], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    sizes, outcome = out.stdout.splitlines()
    length, added = map(int, sizes.split())
    assert length > 300_000 * 131
    # The text once as it is made and once as the str returned, both for a
    # moment; not a copy for every piece it is made of.
    assert added < 2.5 * length, added / length
    assert outcome == "interrupted"

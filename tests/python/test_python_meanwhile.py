"""Python code that runs in the middle of a call: a signal handler run by the
call's look for Ctrl-C, a write to sys.stdout that the call prints through,
another Python thread while the call lets the interpreter lock go. Whatever
it does to what the call reads (clear the circuit, give it a bit and measure
into it, build it again, load on the same loader), the call sees the object
as it was or as it was left, never a mix and never freed records, and never
waits for itself. A wait for what another thread holds stops on Ctrl-C and
changes nothing."""
import concurrent.futures
import io
import os
import subprocess
import sys
import textwrap

import pytest

import HalcyonForgeLib as hfl
from threads_meanwhile import HERE as MEANWHILE_DIR


def run_child(script, *args, timeout=300):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script), *map(str, args)], capture_output=True,
                          text=True, timeout=timeout, cwd=MEANWHILE_DIR)


# Children side by side: as many as `make test` hands down (HFL_TEST_JOBS),
# else one per processor this process may use.
JOBS = max(int(os.environ.get("HFL_TEST_JOBS") or len(os.sched_getaffinity(0))), 1)


# Every walk of a circuit that looks for Ctrl-C as it goes is made on a
# circuit of 100,000 gates (long enough that a 1 ms alarm's handler runs in
# the middle of it: the quickest walk looks for Ctrl-C, every 50 ms, a few
# times along it) whose handler, at its first run, changes the circuit as
# argv[1] says, itself or through a second thread that it waits for. The
# call must return what the same call returns on the circuit as it was
# before, or as the handler left it. A walk that read the circuit across the
# handler crashed (the process died of SIGSEGV) or failed on a mix of old and
# new ("Invalid Classical Bit Index: 2").
WALKED = """
import io, os, signal, sys, threading
import HalcyonForgeLib as hfl
action, path = sys.argv[1], sys.argv[2]
template = hfl.QuantumCircuit(2, 2, name="walked")
for _ in range(100_000):
    template.x(0)

def change(qc):
    if action.endswith("clear"):
        qc.clear()
    elif action.endswith("bit"):
        qc.AddClBits(1)
        qc.measure(1, qc.num_clbits - 1)
    else:
        qc.clear()
        qc.h(1)
        qc.cx(1, 0)

def printed(call):
    real, sys.stdout = sys.stdout, io.StringIO()
    try:
        return call(), sys.stdout.getvalue()
    finally:
        sys.stdout = real

def written(call):
    text = call(path)
    with open(path, encoding="utf-8") as f:
        return text, f.read()

WALKS = {
    "qasm()": lambda qc: qc.qasm(),
    "qasm3()": lambda qc: qc.qasm3(),
    "qasm(filename=)": lambda qc: written(lambda p: qc.qasm(filename=p)),
    "qasm3(filename=)": lambda qc: written(lambda p: qc.qasm3(filename=p)),
    "str()": lambda qc: str(qc),
    "draw()": lambda qc: printed(qc.draw),
    "draw(filename=)": lambda qc: printed(lambda: written(lambda p: qc.draw(filename=p))),
    "control()": lambda qc: qc.control(1).qasm(),
}

def outcome(walk, qc):
    try:
        return WALKS[walk](qc)
    except RuntimeError as error:  # control() of a measurement
        return "RuntimeError: " + str(error)

go, changed = threading.Event(), threading.Event()
def changer():
    while True:
        go.wait()
        go.clear()
        change(walked[0])
        changed.set()
threading.Thread(target=changer, daemon=True).start()

for walk in WALKS:
    qc = template.copy()
    walked = [qc]
    before = outcome(walk, qc)
    handled = []
    def handler(signum, frame):
        if handled:
            return
        handled.append(True)
        if action.startswith("thread"):
            go.set()
            changed.wait()
        else:
            change(qc)
    signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
    try:
        during = outcome(walk, qc)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
    consistent = during == before or during == outcome(walk, qc)
    print(walk, "|", handled == [True], consistent, flush=True)
"""


@pytest.mark.alone
def test_a_handler_that_changes_the_circuit_meanwhile_is_never_seen_half_way(tmp_path):
    actions = ["clear", "bit", "rebuild", "thread clear"]
    with concurrent.futures.ThreadPoolExecutor(min(len(actions), JOBS)) as pool:
        outs = list(pool.map(lambda k: run_child(WALKED, actions[k], tmp_path / f"walked{k}.txt"),
                             range(len(actions))))
    for action, out in zip(actions, outs):
        assert out.returncode == 0, (action, out.stderr[-2000:])
        seen = dict(line.split(" | ") for line in out.stdout.splitlines())
        assert len(seen) == 8 and set(seen.values()) == {"True True"}, (action, out.stdout)


# A second load on the same loader, started by Python code that the first
# load runs on the same thread (argv[2]: a signal handler, or the sys.stdout
# that a report, a warning or a print statement is written to), is refused at
# once; it waited for itself for ever.
REENTERED = """
import io, signal, sys
import HalcyonForgeLib as hfl
loader_kind, trigger = sys.argv[1], sys.argv[2]
LONG3 = 'OPENQASM 3;\\ninclude "stdgates.inc";\\nqubit[2] q;\\nfor int i in [0:300000] { h q[0]; }\\n'
LONG2 = 'OPENQASM 2.0;\\ninclude "qelib1.inc";\\nqreg q[2];\\n' + 'h q[0];\\n' * 300000
TEXTS = {
    ("OpenQASM", "signal"): LONG3,
    ("OpenQASM", "warning"): 'OPENQASM 3;\\ninclude "stdgates.inc";\\nqubit[1] q;\\ndelay[100ns] q[0];\\n',
    ("OpenQASM", "print"): 'OPENQASM 3;\\ninclude "stdgates.inc";\\nqubit[1] q;\\nint n = 7;\\nprint(n);\\n',
    ("qasm2", "signal"): LONG2,
    ("qasm2", "report"): 'OPENQASM 2.0;\\ninclude "qelib1.inc";\\nqreg q[1];\\nnosuchgate q[0];\\n',
}
text = TEXTS[(loader_kind, trigger)]
loader = hfl.qasm2() if loader_kind == "qasm2" else hfl.OpenQASM()
started, inner = [], []

def again():
    if started:
        return
    started.append(True)
    try:
        loader.loads(text)
        inner.append("returned")
    except RuntimeError as error:
        inner.append(str(error))
        raise

class Stdout(io.StringIO):
    def write(self, s):
        again()
        return super().write(s)

if trigger == "signal":
    signal.signal(signal.SIGALRM, lambda signum, frame: again())
    signal.setitimer(signal.ITIMER_REAL, 0.01, 0.01)
else:
    sys.stdout = Stdout()
try:
    loader.loads(text)
    outer = "returned"
except RuntimeError as error:
    outer = str(error)
finally:
    signal.setitimer(signal.ITIMER_REAL, 0)
    sys.stdout = sys.__stdout__
print(inner, "|", outer)
"""


@pytest.mark.parametrize("loader_kind, trigger", [("OpenQASM", "signal"), ("OpenQASM", "warning"),
                                                  ("OpenQASM", "print"), ("qasm2", "signal"), ("qasm2", "report")])
def test_a_load_started_from_python_that_a_load_runs_is_refused(loader_kind, trigger):
    out = run_child(REENTERED, loader_kind, trigger, timeout=120)
    assert out.returncode == 0, out.stderr[-2000:]
    inner, outer = out.stdout.strip().split(" | ")
    refusal = "The loader is already in use by this thread."
    assert inner == repr([refusal]), out.stdout
    # What the handler or the write raised ends the first load as itself.
    assert outer == refusal, out.stdout


def test_the_optimiser_prints_once_the_circuit_is_renumbered():
    # The report goes through sys.stdout, whose write here builds the circuit
    # again: the renumbering must not land on the new records.
    qc = hfl.QuantumCircuit(6, 6)
    for a, b in [(0, 5), (0, 5), (1, 4), (2, 3), (0, 3), (0, 5)]:
        qc.cx(a, b)

    class Rebuilding(io.StringIO):
        rebuilt = False

        def write(self, s):
            if not Rebuilding.rebuilt:
                Rebuilding.rebuilt = True
                qc.clear()
                qc.x(0)
                qc.measure(list(range(6)), list(range(6)))
            return super().write(s)

    real, sys.stdout = sys.stdout, Rebuilding()
    try:
        costs = hfl.OptimizeQuantumCircuit(qc)
    finally:
        sys.stdout = real
    assert Rebuilding.rebuilt and costs[1] < costs[0]
    assert "x q[0];" in qc.qasm3().split("// Instructions")[1]
    assert hfl.BackendV2().run(qc, shots=20).result().get_counts() == {"000001": 20}


# A wait for the engine that another thread holds with a long read-out: Ctrl-C
# ends it at once, while that thread still holds the engine, and the call
# that waited leaves everything as it was. Before the calls start, the
# holder has done a tenth of a second of its read-out's work, which it does
# only while it holds the engine; they are made one after the other while it
# still holds it.
WAITS = """
import os, sys, time, warnings
from threads_meanwhile import ctrl_c_during, start_inside
from test_job_results import entangled
import HalcyonForgeLib as hfl
warnings.simplefilter("ignore")
path = sys.argv[1]
qc = entangled(40, layers=24, measured=False)
result = hfl.BackendV2().run(qc, shots=1).result()
CALLS = {
    "AddClBits": lambda: qc.AddClBits(1),
    "measure_all": lambda: qc.measure_all(),
    "a read-out": lambda: result.get_probabilities(qubits_list=[0, 1]),
    "a save": lambda: result.SaveSystemStateToDiskFile(path),
}
state = lambda: (qc.num_clbits, qc.size(), os.listdir(os.path.dirname(path)))
holding = [True]
def hold():
    result.get_probabilities(qubits_list=list(range(0, 40, 2)))
    holding[0] = False
start = time.process_time()
holder = start_inside(hold, daemon=False)
while time.process_time() - start < 0.1:
    time.sleep(0.005)
for name, call in CALLS.items():
    before = state()
    latency = ctrl_c_during(call)
    print(name, "|", latency is not None, holding[0], state() == before, flush=True)
holder.join()
"""


def test_ctrl_c_ends_a_wait_for_an_engine_while_another_thread_holds_it(tmp_path):
    out = run_child(WAITS, tmp_path / "state.bin")
    assert out.returncode == 0, out.stderr[-2000:]
    seen = dict(line.split(" | ") for line in out.stdout.splitlines())
    assert seen == dict.fromkeys(["AddClBits", "measure_all", "a read-out", "a save"], "True True True"), out.stdout


# Ctrl-C that comes as the wait for an engine ends: as soon as the call lets
# go of the interpreter lock to wait for the engine, the signal is sent and
# the job that holds the engine is cancelled, so the engine is let go within
# a delay slice of the signal, mostly before the waiting call's next look for
# Ctrl-C. The call ends with KeyboardInterrupt and the circuit as it was,
# every time the signal is sent. A job is running from the moment its worker
# starts it, a little before its worker takes the engine: a call made in
# between finds the engine free and returns before any signal, and the trial
# is made again (at most 20 times over, so a call that never waits for the
# engine fails the test).
CTRL_C_AS_THE_ENGINE_IS_LET_GO = """
import time
import HalcyonForgeLib as hfl
from threads_meanwhile import ctrl_c_during
from test_backend import blocking_circuit
backend = hfl.BackendV2()
CALLS = {"AddClBits": lambda qc: qc.AddClBits(1), "measure_all": lambda qc: qc.measure_all()}
for name, call in CALLS.items():
    outcomes = []
    for attempt in range(12 * 20):
        qc = blocking_circuit()
        job = backend.run(qc, mode="async")
        while not job.running():
            time.sleep(0.005)
        before = (qc.num_clbits, qc.size())
        signalled = []
        latency = ctrl_c_during(lambda: call(qc), then=lambda: (signalled.append(True), job.cancel()))
        job.cancel()
        job.wait_for_final_state(timeout=60, wait=0.01)
        if not signalled:
            continue
        if latency is None:
            outcomes.append("returned")
        else:
            outcomes.append("interrupted" if (qc.num_clbits, qc.size()) == before else "interrupted after the change")
        if len(outcomes) == 12:
            break
    print(name, "|", len(outcomes), sorted(set(outcomes)), flush=True)
"""


def test_ctrl_c_as_the_engine_is_let_go_leaves_the_circuit_as_it_was():
    out = run_child(CTRL_C_AS_THE_ENGINE_IS_LET_GO)
    assert out.returncode == 0, out.stderr[-2000:]
    seen = dict(line.split(" | ") for line in out.stdout.splitlines())
    assert seen == dict.fromkeys(["AddClBits", "measure_all"], "12 ['interrupted']"), out.stdout

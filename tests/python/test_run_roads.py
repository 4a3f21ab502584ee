"""One run, one set of rules, whatever the road: a circuit run synchronously
or queued, the circuit of from_qasm_str, a file that runs as one circuit,
synchronously or queued, and a file that reads a measured bit and so is
interpreted once per shot, on one thread, on shot threads and queued. Every
option is taken or refused alike on every road, with the same message, and
what a run gives back (counts, memory, the state and classical register its
read-outs show, the file's lines and their amplitudes, the progress lines)
agrees with a dense numpy computation of the circuit.

Then what one table cannot show: where a failed append leaves each road,
the queue that keeps synchronous runs out and queued ones behind, how many
threads max_threads gives a program's shots, the bits a program stores,
the phase a program sets after its first read, and the order in which a
guide forces outcomes."""
import collections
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
from host_threads import shot_threads
from test_backend import blocking_circuit, run_times

JOBS = max(int(os.environ.get("HFL_TEST_JOBS") or len(os.sched_getaffinity(0))), 1)
HEADER = 'OPENQASM 3.0;\ninclude "stdgates.inc";\n'
QUEUE_NOT_EMPTY = "The execution queue is not empty. Wait for completion or execute in async mode."

# ---- the circuit of every road ---------------------------------------------------------------

# Two qubits, entangled and turned, q0 measured, then (in the program read
# once per shot) a read of that bit, and q1 measured. The circuit's phase
# is set in two statements, one before the read and one after it: both
# count as a circuit's phase does, and a run's global_phase takes the place
# of both. The read changes nothing.
THETA0, THETA1, PHI, PHASE_BEFORE, PHASE_AFTER = 0.7, 0.4, 0.9, 0.15, 0.1
PHASE = PHASE_BEFORE + PHASE_AFTER
PROGRAM = HEADER + f"""qubit[2] q;
bit[2] c;
gphase({PHASE_BEFORE});
ry({THETA0}) q[0];
cx q[0], q[1];
ry({THETA1}) q[1];
rz({PHI}) q[1];
c[0] = measure q[0];
READ
gphase({PHASE_AFTER});
c[1] = measure q[1];
"""
WHOLE = PROGRAM.replace("READ\n", "")
PER_SHOT = PROGRAM.replace("READ", "if (c[0] == 1) { id q[1]; }")


def circuit():
    qc = hfl.QuantumCircuit(2, 2, global_phase=PHASE)
    qc.ry(THETA0, 0)
    qc.cx(0, 1)
    qc.ry(THETA1, 1)
    qc.rz(PHI, 1)
    qc.measure(0, 0)
    qc.id(1).c_if(0, 1)
    qc.measure(1, 1)
    return qc


def one_qubit(matrix, qubit):
    """On two qubits, basis index q1 * 2 + q0."""
    return np.kron(matrix, np.eye(2)) if qubit == 1 else np.kron(np.eye(2), matrix)


def ry(t):
    return np.array([[math.cos(t / 2), -math.sin(t / 2)], [math.sin(t / 2), math.cos(t / 2)]])


def rz(p):
    return np.diag([np.exp(-0.5j * p), np.exp(0.5j * p)])


CX = np.zeros((4, 4))
for _b in range(4):
    CX[((_b >> 1) ^ (_b & 1)) * 2 + (_b & 1), _b] = 1


def state_before_the_measurements(phase=PHASE, layout=None):
    """The state the measurements start from: the run's phase, and the
    qubits renamed by a final layout (qubit k holds what qubit layout[k] held)."""
    psi = np.zeros(4, complex)
    psi[0] = 1
    for gate in (one_qubit(ry(THETA0), 0), CX, one_qubit(ry(THETA1), 1), one_qubit(rz(PHI), 1)):
        psi = gate @ psi
    psi = psi * np.exp(1j * phase)
    if layout is not None:
        renamed = np.zeros(4, complex)
        for b in range(4):
            old = sum(((b >> k) & 1) << layout[k] for k in range(2))
            renamed[b] = psi[old]
        psi = renamed
    return psi


# ---- the roads -------------------------------------------------------------------------------

# target, and the options every run of the road takes unless the row gives them.
ROADS = {
    "circuit": ("circuit", {}),
    "circuit, async": ("circuit", {"mode": "async"}),
    "from_qasm_str": ("from_qasm_str", {}),
    "whole file": ("whole file", {}),
    "whole file, async": ("whole file", {"mode": "async"}),
    "per-shot file, one thread": ("per-shot file", {"max_threads": 1}),
    "per-shot file, shot threads": ("per-shot file", {"shots": 150, "max_threads": 8}),
    "per-shot file, async": ("per-shot file", {"mode": "async"}),
}


def run_on(road, options, folder, backend):
    """(job, result) of the road's run; a refusal raises."""
    target, given = ROADS[road]
    options = {"shots": 5, **given, **options}
    if target == "circuit":
        source = circuit()
    elif target == "from_qasm_str":
        source = hfl.QuantumCircuit.from_qasm_str(WHOLE)
    else:
        source = str(folder / ("whole.qasm" if target == "whole file" else "per_shot.qasm"))
    job = backend.run(source, **options)
    return job, job.result()  # a queued job's end


# ---- the rows: options, and what every road must give -----------------------------------------

def refused(kind, message):
    return ("refused", kind, message)


def ran(**checks):
    return ("ran", checks)


MAX_THREADS_REFUSAL = re.escape('Invalid input for "max_threads". Try with an integer 1 or an integer less than ') + \
    r"\d+"
ROWS = {
    "shots 3": ({"shots": 3}, ran()),
    "shots 0": ({"shots": 0}, refused(RuntimeError, re.escape('Invalid input for "shots". Try with an integer > 1.'))),
    "shots -3": ({"shots": -3}, refused(RuntimeError, re.escape('Invalid input for "shots". Try with an integer > 1.'))),
    "shots 'x'": ({"shots": "x"}, refused(RuntimeError, re.escape('Invalid input for "shots". Try with an integer > 1.'))),
    "global_phase 0.5": ({"global_phase": 0.5}, ran(phase=0.5)),
    "global_phase -2": ({"global_phase": -2.0}, ran(phase=-2.0)),
    "global_phase 0.5, amplitudes": ({"global_phase": 0.5, "generate_amplitude": True, "file": "FILE"},
                                     ran(phase=0.5, lines=True, amplitudes=True)),
    "global_phase nan": ({"global_phase": float("nan")},
                         refused(ValueError, re.escape("Invalid global phase: it must be a finite number."))),
    "global_phase 'abc'": ({"global_phase": "abc"}, refused(
        RuntimeError, re.escape('Invalid input for "global_phase". Try with a floating point value.'))),
    "final_layout [1, 0]": ({"final_layout": [1, 0]}, ran(layout=[1, 0])),
    "final_layout [0, 0]": ({"final_layout": [0, 0]}, refused(
        RuntimeError, re.escape('Invalid input for "final_layout". Try with an integer vector.'))),
    "final_layout of 3": ({"final_layout": [0, 1, 2]}, refused(
        RuntimeError, re.escape('Invalid input for "final_layout". Try with an integer vector.'))),
    "guide": ({"guide": ["01", "10", "11"]}, ran(guide=["01", "10", "11"])),
    "guide '2'": ({"guide": ["2"]}, refused(
        RuntimeError, re.escape('Invalid input for "guide". Try bitstrings of 0s and 1s.'))),
    "precision double": ({"precision": "double"}, ran(tolerance=1e-9)),
    "precision 'quad'": ({"precision": "quad"}, refused(
        RuntimeError, re.escape('Invalid input for "precision". Try either "single" or "double".'))),
    "performance HighestEfficiency": ({"performance": "HighestEfficiency"}, ran()),
    "performance CUSTOM, threshold 16": ({"performance": "CUSTOM", "threshold": 16}, ran()),
    "performance 'FAST'": ({"performance": "FAST"}, refused(RuntimeError, re.escape(
        'Invalid input for "performance". Try one of - "HighestEfficiency", "BalancedAccuracy", '
        '"HighestAccuracy", or , "Automatic".'))),
    "threshold 4.5": ({"performance": "CUSTOM", "threshold": 4.5}, refused(
        RuntimeError, re.escape('Invalid input for "threshold". Try with an integer > 8.'))),
    "max_threads 0, 150 shots": ({"shots": 150, "max_threads": 0}, ran()),
    "max_threads 8, 150 shots": ({"shots": 150, "max_threads": 8}, ran()),
    "max_threads 4.0": ({"max_threads": 4.0}, refused(RuntimeError, MAX_THREADS_REFUSAL)),
    "file": ({"file": "FILE"}, ran(lines=True)),
    "file, a directory": ({"file": "DIRECTORY"}, refused(RuntimeError, "Error opening file: .* \\(not a regular file\\)")),
    "file 5": ({"file": 5}, refused(TypeError, "expected str, bytes or os.PathLike object, not int")),
    "generate_amplitude": ({"generate_amplitude": True, "file": "FILE"}, ran(lines=True, amplitudes=True)),
    "generate_amplitude, 150 shots": ({"generate_amplitude": True, "file": "FILE", "shots": 150, "max_threads": 8},
                                      ran(lines=True, amplitudes=True)),
    "generate_amplitude 'yes'": ({"generate_amplitude": "yes"}, refused(
        RuntimeError, re.escape('Invalid input for "generate_amplitude". Try either True or False.'))),
    "mode 'later'": ({"mode": "later"}, refused(
        RuntimeError, re.escape('Invalid input for "mode". Try either "async" or "sync".'))),
    "quiet False": ({"quiet": False}, ran(progress=True)),
    "quiet 'no'": ({"quiet": "no"}, refused(
        RuntimeError, re.escape('Invalid input for "quiet". Try either True or False.'))),
}


def problems_of_a_run(road, options, checks, job, result, printed, path):
    """What the run gave that the numpy computation does not, as texts."""
    out = []
    shots = options.get("shots", ROADS[road][1].get("shots", 5))
    tolerance = checks.get("tolerance", 2e-5)
    psi = state_before_the_measurements(checks.get("phase", PHASE), checks.get("layout"))
    probabilities = np.abs(psi) ** 2
    if job.status() != hfl.JobStatus.DONE:
        return [f"status {job.status()}"]
    memory = list(result.get_memory())
    counts = result.get_counts()
    if len(memory) != shots or counts != dict(collections.Counter(memory)):
        out.append(f"memory {memory[:5]}... and counts {counts} of {shots} shots")
    impossible = [bits for bits in counts if probabilities[int(bits, 2)] < 1e-12]
    if impossible:
        out.append(f"impossible outcomes {impossible}")
    if shots >= 100:
        # Every count within 6 standard deviations of the law (each fails by
        # chance less than once in 10^8 runs).
        for b, p in enumerate(probabilities):
            seen = counts.get(format(b, "02b"), 0)
            if abs(seen - shots * p) > 6 * math.sqrt(shots * p * (1 - p)) + 1e-9:
                out.append(f"{format(b, '02b')} seen {seen} times of {shots}, p = {p:.4f}")
    guide = checks.get("guide")
    if guide and memory[:len(guide)] != guide:
        out.append(f"guided shots {memory[:len(guide)]}")
    # The state the read-outs show is one shot's, collapsed on the bits its
    # classical register holds: the amplitude of those bits, made unit.
    register = result.get_classicalregister()
    if result.data(0)["creg"] != register or register not in memory:
        out.append(f"register {register}, data creg {result.data(0)['creg']}")
    elif ROADS[road][0] == "per-shot file" and register != memory[0]:
        out.append(f"register {register} is not the first shot's {memory[0]}")
    else:
        b = int(register, 2)
        expected = np.zeros(4, complex)
        expected[b] = psi[b] / abs(psi[b])
        if not np.allclose(result.get_statevector(), expected, atol=tolerance):
            out.append(f"state {np.round(result.get_statevector(), 6)}, expected {np.round(expected, 6)}")
    if checks.get("lines"):
        lines = path.read_text().splitlines()
        if [line.split()[0] for line in lines] != memory:
            out.append(f"file lines {lines[:5]}...")
        if checks.get("amplitudes"):
            for line in lines:
                bits, re_part, im_part = line.split()
                amplitude = complex(float(re_part), float(im_part))
                if abs(amplitude - psi[int(bits, 2)]) > tolerance:
                    out.append(f"line {line}, amplitude {psi[int(bits, 2)]:.8f}")
                    break
    queued = options.get("mode", ROADS[road][1].get("mode")) == "async"
    if checks.get("progress"):
        # A run on the caller's thread shows its progress and ends the line;
        # a queued job prints nothing.
        shows = "\rExec: " in printed and printed.endswith("\n")
        if shows == queued:
            out.append(f"progress {printed[:80]!r}")
    elif printed:
        out.append(f"printed {printed[:80]!r}")
    return out


def test_every_option_is_taken_or_refused_alike_on_every_road(tmp_path, capsys):
    (tmp_path / "whole.qasm").write_text(WHOLE)
    (tmp_path / "per_shot.qasm").write_text(PER_SHOT)
    (tmp_path / "a directory").mkdir()
    backend = hfl.BackendV2()
    wrong = []
    for row, (given, verdict) in ROWS.items():
        for k, road in enumerate(ROADS):
            path = tmp_path / f"{row} {k}.txt"
            options = {key: str(path) if value == "FILE" else str(tmp_path / "a directory") if value == "DIRECTORY"
                       else value for key, value in given.items()}
            capsys.readouterr()
            try:
                job, result = run_on(road, options, tmp_path, backend)
            except (RuntimeError, ValueError, TypeError) as e:
                printed = capsys.readouterr().out
                if verdict[0] != "refused" or type(e) is not verdict[1] or not re.fullmatch(verdict[2], str(e)):
                    wrong.append((row, road, f"raised {type(e).__name__}: {e}"))
                elif printed:
                    wrong.append((row, road, f"refused, printing {printed[:80]!r}"))
                continue
            printed = capsys.readouterr().out
            if verdict[0] == "refused":
                wrong.append((row, road, f"ran, where it is refused with {verdict[2]}"))
                continue
            wrong += [(row, road, problem) for problem in
                      problems_of_a_run(road, options, verdict[1], job, result, printed, path)]
    assert not wrong, "\n".join(map(str, wrong))


# ---- a failed append --------------------------------------------------------------------------

# A file that takes no more lines (a file-size limit) ends every road the
# same way: a synchronous run raises "Error writing to file: <path>" and
# returns no job, a queued job ends in ERROR with it, on one thread and on
# shot threads alike, and a job keeps exactly the shots whose lines the file
# holds. A program read once per shot had returned a job in ERROR on one
# thread, raised on shot threads and raised in mode async.
FILE_SIZE_CHILD = """
    import os, resource, signal, sys
    import HalcyonForgeLib as hfl
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    folder, program = sys.argv[1], sys.argv[2]
    qc = hfl.QuantumCircuit(2, 2)
    qc.h(0); qc.cx(0, 1); qc.measure(0, 0); qc.id(1).c_if(0, 1); qc.measure(1, 1)
    roads = {
        "circuit": (qc, {"shots": 2000}),
        "circuit, async": (qc, {"shots": 2000, "mode": "async"}),
        "per-shot file, one thread": (program, {"shots": 400, "max_threads": 1}),
        "per-shot file, shot threads": (program, {"shots": 2000, "max_threads": 4}),
        "per-shot file, async": (program, {"shots": 400, "max_threads": 1, "mode": "async"}),
        "per-shot file, async on shot threads": (program, {"shots": 2000, "max_threads": 4, "mode": "async"}),
    }
    resource.setrlimit(resource.RLIMIT_FSIZE, (1001, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
    for name, (source, options) in roads.items():
        path = os.path.join(folder, name + ".out")
        try:
            job = hfl.BackendV2().run(source, file=path, **options)
            result = job.result()
            try:
                result.data(0)
                why = ""
            except RuntimeError as e:
                why = str(e)
            outcome = (job.status().name, why, len(result.get_memory()))
        except RuntimeError as e:
            outcome = ("raised", str(e), None)
        print(repr((name, path, outcome, open(path).read())), flush=True)
"""


def test_a_failed_append_ends_every_road_by_one_rule(tmp_path):
    program = tmp_path / "per_shot.qasm"
    program.write_text(HEADER + "qubit[2] q; bit[2] c; h q[0]; cx q[0], q[1]; c[0] = measure q[0]; "
                                "if (c[0] == 1) { id q[1]; } c[1] = measure q[1];\n")
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(FILE_SIZE_CHILD), str(tmp_path), str(program)],
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    seen = [eval(line) for line in out.stdout.splitlines() if line.startswith("(")]
    assert len(seen) == 6, out.stdout
    for name, path, (how, message, stored), text in seen:
        failure = "Error writing to file: " + path
        lines = text.split("\n")
        assert lines[-1] == "" and all(line in ("00", "11") for line in lines[:-1]), (name, text[-50:])
        assert len(text) > 1001 - 3, (name, len(text))  # as many whole lines as the limit takes
        if "async" in name:
            assert (how, message, stored) == ("ERROR", "Job failed: " + failure, len(lines) - 1), name
        else:
            assert (how, message) == ("raised", failure), name


# ---- the queue --------------------------------------------------------------------------------

def wait_until_running(job):
    deadline = time.monotonic() + 60
    while job.status() != hfl.JobStatus.RUNNING:
        assert time.monotonic() < deadline, job.status()
        time.sleep(0.005)


def test_a_waiting_job_keeps_every_synchronous_road_out_and_every_queued_one_behind(tmp_path, capsys):
    whole, per_shot, broken = tmp_path / "whole.qasm", tmp_path / "per_shot.qasm", tmp_path / "broken.qasm"
    whole.write_text(WHOLE)
    per_shot.write_text(PER_SHOT.replace("id q[1];", 'id q[1]; print("shot");'))
    broken.write_text(HEADER + "qubit q; nosuch q;\n")
    backend = hfl.BackendV2()
    blocker = backend.run(blocking_circuit(), mode="async")
    wait_until_running(blocker)
    waiting = backend.run(circuit(), shots=3, mode="async")
    try:
        capsys.readouterr()
        # Refused before anything is read, loaded or run: a program that would
        # not load, or prints, shows nothing.
        for source in [circuit(), hfl.QuantumCircuit.from_qasm_str(WHOLE), str(whole), str(per_shot), str(broken)]:
            with pytest.raises(RuntimeError, match=re.escape(QUEUE_NOT_EMPTY)):
                backend.run(source, shots=3)
        assert capsys.readouterr().out == ""
        behind = [backend.run(source, shots=3, mode="async") for source in [circuit(), str(whole), str(per_shot)]]
        assert [job.status() for job in behind] == [hfl.JobStatus.QUEUED] * 3
    finally:
        blocker.cancel()
    for job in [waiting] + behind:
        assert sum(job.result().get_counts().values()) == 3
        assert job.status() == hfl.JobStatus.DONE
    # Each ran once the one queued before it had ended.
    times = [run_times(job.result()) for job in [waiting] + behind]
    for (_, end), (start, _) in zip(times, times[1:]):
        assert start >= end


# ---- how many threads make a program's shots ----------------------------------------------------

# A program's shots print on the run's own thread and nowhere else, so the
# prints count the shots made there: max_threads 0 and 1 leave them all to
# it, as they leave a circuit's; more give the shots after the first to shot
# threads, where the host has them: its processor count less two, whatever
# CPU set the process runs in. max_threads=0 had taken the host's default
# for a program, on every road of it.
@pytest.mark.parametrize("mode", ["sync", "async"])
def test_max_threads_gives_a_programs_shots_the_threads_it_gives_a_circuits(tmp_path, capsys, mode):
    path = tmp_path / "per_shot.qasm"
    path.write_text(PER_SHOT.replace("READ", "") + 'print("shot");\n')
    backend = hfl.BackendV2()
    for max_threads, printed in [(0, 150), (1, 150), (8, 1 if shot_threads(150, 8) else 150)]:
        capsys.readouterr()
        job = backend.run(str(path), shots=150, max_threads=max_threads, mode=mode)
        job.result()
        shown = capsys.readouterr().out.count("shot")
        # A queued job's later shots run on the queue's worker, which prints
        # nothing: only the first shot, at the call.
        assert shown == (printed if mode == "sync" else 1), max_threads
        assert sum(job.result().get_counts().values()) == 150


# A warning that a queued job's later shot meets first (shot 1 takes the
# branch, shot 0 does not) is printed once, as the caller's thread fetches
# the result, where a synchronous run prints it as that shot is stored.
def test_a_queued_jobs_warnings_reach_the_caller_when_it_fetches_the_result(tmp_path, capsys):
    path = tmp_path / "warns.qasm"
    path.write_text(HEADER + "qubit q; bit c; h q; c = measure q; if (c == 1) { delay[10ns] q; }\n")
    warning = "Warning W85: Delay instruction is not supported."
    backend = hfl.BackendV2()
    job = backend.run(str(path), shots=4, guide=["0", "1", "1"], mode="async")
    assert warning not in capsys.readouterr().out
    assert job.result().get_memory()[:3] == ["0", "1", "1"]
    assert capsys.readouterr().out.count(warning) == 1
    job.result()
    assert capsys.readouterr().out == ""
    backend.run(str(path), shots=4, guide=["0", "1", "1"])
    assert capsys.readouterr().out.count(warning) == 1


# ---- what a program stores, and the phase it sets after its first read ----------------------------

# The bits a program stores are the shot's bits and its classical register
# on every road, also where it stores them after its first read (once per
# shot, over a bit that the read has measured already: a program that loads
# whole would discard that measurement's outcome instead). A program read
# once per shot had lost them from its register.
STORED = {
    "initialised": ('qubit[2] q; bit[3] c = "100"; x q[0]; c[0] = measure q[0]; READ c[1] = measure q[1];', "101"),
    "stored after the read": ("qubit[2] q; bit[3] c; x q[0]; c[0] = measure q[0]; READ c[2] = 1; "
                              "c[1] = measure q[1];", "101"),
    "stored over a measured bit": ("qubit[2] q; bit[2] c; x q[0]; x q[1]; c = measure q; READ c[1] = 0;", "01"),
}


@pytest.mark.parametrize("case", STORED)
def test_a_programs_stored_bits_are_its_shots_on_every_road(tmp_path, case):
    text, bits = STORED[case]
    whole, per_shot = tmp_path / "whole.qasm", tmp_path / "per_shot.qasm"
    whole.write_text(HEADER + text.replace("READ", ""))
    per_shot.write_text(HEADER + text.replace("READ", "if (c[0] == 1) { id q[0]; }"))
    backend = hfl.BackendV2()
    roads = {"per-shot file": lambda: backend.run(str(per_shot), shots=4),
             "per-shot file, shot threads": lambda: backend.run(str(per_shot), shots=150, max_threads=8),
             "per-shot file, async": lambda: backend.run(str(per_shot), shots=4, mode="async")}
    if case != "stored over a measured bit":
        roads["from_qasm_str"] = lambda: backend.run(hfl.QuantumCircuit.from_qasm_str(whole.read_text()), shots=4)
        roads["whole file"] = lambda: backend.run(str(whole), shots=4)
    for road, run in roads.items():
        result = run().result()
        assert set(result.get_counts()) == {bits}, road
        assert result.get_classicalregister() == bits and result.data(0)["creg"] == bits, road


def rv(vx, vy, vz):
    """exp(-i (v . sigma) / 2)."""
    angle = math.sqrt(vx * vx + vy * vy + vz * vz)
    n = np.array([vx, vy, vz]) / angle
    sigma = n[0] * np.array([[0, 1], [1, 0]]) + n[1] * np.array([[0, -1j], [1j, 0]]) + n[2] * np.diag([1, -1])
    return math.cos(angle / 2) * np.eye(2) - 1j * math.sin(angle / 2) * sigma


# A circuit whose qasm3() text turns a phase after its first read of a
# measured bit (rv is written as a call, after the condition, of a gate that
# holds its U and its phase): the file, read once per shot, ends in the
# circuit's state, phase and all, on one thread, on shot threads and queued.
# The file's state had missed that phase. (A run's own global_phase, which
# takes the place of a program's phase, is a row of the table above.)
def test_a_phase_set_after_the_first_read_counts_as_the_circuits(tmp_path):
    qc = hfl.QuantumCircuit(2, 1)
    qc.x(0)
    qc.measure(0, 0)
    qc.x(1).c_if(0, 1)
    qc.rv(0.3, 0.2, 0.1, 1)
    path = tmp_path / "feed_forward.qasm"
    qc.qasm3(filename=str(path))
    text = path.read_text()
    assert "gphase" in text.split("gate rv_1")[1].split("}")[0] and "rv_1 q[1];" in text.split("if")[1]
    expected = np.kron(rv(0.3, 0.2, 0.1) @ np.array([0, 1]), np.array([0, 1]))  # q1 = RV X|0>, q0 = |1>
    backend = hfl.BackendV2()
    for source in [qc, str(path)]:
        for options in [{"shots": 1}, {"shots": 150, "max_threads": 8}, {"shots": 2, "mode": "async"}]:
            state = backend.run(source, precision="double", **options).result().get_statevector()
            assert np.allclose(state, expected, atol=1e-12), (source, options, state, expected)


# ---- the order in which a guide forces outcomes --------------------------------------------------

# A Bell pair whose qubit 1 is measured before qubit 0, then qubit 0 flipped
# where bit 0 reads 1 and measured again. Consecutive measurements take
# their qubits in ascending order, so guide "01" forces qubit 0 to 1 first,
# which leaves qubit 1 no outcome but 1: bits 1, 1, then 0 after the flip,
# "011". A circuit and its own qasm3() file, read once per shot, force the
# same; the file had measured qubit 1 first ("000").
def test_a_guide_forces_the_same_outcomes_on_a_circuit_and_its_qasm3_file(tmp_path):
    qc = hfl.QuantumCircuit(2, 3)
    qc.h(0)
    qc.cx(0, 1)
    qc.measure(1, 0)
    qc.measure(0, 1)
    qc.x(0).c_if(0, 1)
    qc.measure(0, 2)
    path = tmp_path / "bell.qasm"
    qc.qasm3(filename=str(path))
    backend = hfl.BackendV2()
    for source in [qc, str(path)]:
        for options in [{}, {"shots": 150, "max_threads": 8}, {"mode": "async"}]:
            memory = backend.run(source, guide=["01", "10"], **{"shots": 2, **options}).result().get_memory()
            assert memory[:2] == ["011", "000"], (source, options)


# A call refused at the call leaves what it would have set as it was: the
# process-wide precision, and the circuit's phase and final layout, which a
# later run of the circuit would otherwise take from the refused call.
@pytest.mark.parametrize("mode", ["sync", "async"])
@pytest.mark.parametrize("why", ["a file that cannot be opened", "an unassigned parameter"])
def test_a_refused_run_changes_nothing(tmp_path, why, mode):
    backend = hfl.BackendV2()
    theta = 0.1234567890123
    probe = hfl.QuantumCircuit(1, 1)
    probe.rx(theta, 0)
    backend.run(probe, precision="single")
    qc = hfl.QuantumCircuit(2, 2, global_phase=0.3)
    qc.x(0)
    options = {"precision": "double", "global_phase": 1.0, "final_layout": [1, 0], "mode": mode}
    if why == "an unassigned parameter":
        qc.rx(hfl.Parameter("t"), 1)
    else:
        qc.rx(0.0, 1)
        options["file"] = str(tmp_path)  # a directory
    with pytest.raises(RuntimeError):
        backend.run(qc, **options)
    assert qc.global_phase == 0.3
    assert abs(backend.run(probe).result().get_statevector()[0] - math.cos(theta / 2)) > 1e-12
    runnable = qc.assign_parameters({"t": 0.0}) if why == "an unassigned parameter" else qc
    state = backend.run(runnable, precision="double").result().get_statevector()
    assert np.allclose(state, np.exp(0.3j) * np.eye(4)[1], atol=1e-12)

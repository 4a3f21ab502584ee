"""Loads and file runs against Ctrl-C and the printing they do: what Python
raises while it prints for a program comes back as itself, never as a fault
of the program; Ctrl-C reaches the caller as soon late in a long run as
early; a statement warns once, however often it runs, in a load and in a
file run of many shots; a file run prints what a program prints once for
each shot that prints."""
import collections
import os
import signal
import subprocess
import sys
import textwrap
import threading

import pytest

import HalcyonForgeLib as hfl

HEADER = 'OPENQASM 3.0;\ninclude "stdgates.inc";\n'
W85 = "Warning W85: Delay instruction is not supported. Found in line: "
W86 = "Warning W86: Extern statement is not supported. Found in line: "


class RefusingStdout:
    """A sys.stdout whose first write raises: with "ctrl-c" the signal is
    sent there and Python raises KeyboardInterrupt from inside the write, as
    when Ctrl-C comes while a program's text is printed; with "closed" the
    write fails as on a closed stream."""

    def __init__(self, how):
        self.how = how
        self.writes = 0

    def write(self, text):
        self.writes += 1
        if self.how == "ctrl-c":
            signal.raise_signal(signal.SIGINT)
            return len(text)
        raise ValueError("I/O operation on closed file.")

    def flush(self):
        pass


# Every kind of statement and moment at which a load or a file run prints:
# the warnings of `delay` and `extern` (in a loop that would run for half a
# minute), a `print` statement, the warnings a load gives at its start, an
# error report, and what a shot interpreted for the backend prints (roads
# that the program cannot take are left out).
PRINTING = {
    "delay": ("qubit q;\nwhile (true) { delay[1ns] q; }\n", "all"),
    "extern": ("qubit q;\nwhile (true) { extern f(int) -> int; }\n", "all"),
    "print": ("qubit q;\nint i = 0;\nwhile (true) { print(i); i += 1; }\n", "all"),
    "no qubits": ("int i = 1;\n", "all"),
    "without stdgates": ("qubit q;\nU(0, 0, 0) q;\n", "strict"),
    "report": ("qubit q;\nx q[5];\n", "all"),
    "shot's print": ("qubit q;\nbit c;\nh q;\nc = measure q;\nif (c == 1) { x q; }\nprint(c);\n", "run"),
    "shot's warning": ("qubit q;\nbit c;\nh q;\nc = measure q;\nif (c == 1) { x q; }\ndelay[1ns] q;\n", "run"),
}

ROADS = {
    "OpenQASM.loads": lambda text, path: hfl.OpenQASM().loads(text, strict=True),
    "OpenQASM.load": lambda text, path: hfl.OpenQASM().load(path, strict=True),
    "from_qasm_str": lambda text, path: hfl.QuantumCircuit.from_qasm_str(text),
    "from_qasm_file": lambda text, path: hfl.QuantumCircuit.from_qasm_file(path),
    "BackendV2.run": lambda text, path: hfl.BackendV2().run(path, shots=3, max_threads=1),
}


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("case", PRINTING)
@pytest.mark.parametrize("how, raised", [("ctrl-c", KeyboardInterrupt), ("closed", ValueError)])
def test_what_python_raises_while_it_prints_comes_back_as_itself(tmp_path, case, road, how, raised):
    body, roads = PRINTING[case]
    if road == "BackendV2.run" and roads == "strict" or roads == "run" and road != "BackendV2.run":
        pytest.skip("the program does not print on this road")
    text = ("OPENQASM 3.0;\n" if roads == "strict" else HEADER) + body
    path = tmp_path / "program.qasm"
    path.write_text(text)
    stdout, sys.stdout = sys.stdout, RefusingStdout(how)
    try:
        with pytest.raises(raised):
            ROADS[road](text, str(path))
        writes = sys.stdout.writes
    finally:
        sys.stdout = stdout
    assert writes == 1


# A statement in a loop or a subroutine warns once, where it stands, not on
# every turn or call (a runaway loop of `delay` wrote 1.29 GB of warnings).
def test_a_statement_warns_once_however_often_it_runs(tmp_path, capsys):
    body = ("qubit q;\ndef f() { extern g(int) -> int; }\n"
            "for int i in [1:1000] { delay[1ns] q;\n f(); }\n"
            "delay[2ns] q;\n")
    hfl.OpenQASM().loads(HEADER + body)
    lines = capsys.readouterr().out.splitlines()
    assert lines == ["Warning W85: Delay instruction is not supported. Found in line: 5.",
                     "Warning W86: Extern statement is not supported. Found in line: 4.",
                     "Warning W85: Delay instruction is not supported. Found in line: 7."], lines
    # Each load warns afresh.
    hfl.OpenQASM().loads(HEADER + body)
    assert len(capsys.readouterr().out.splitlines()) == 3


# A file run interprets its program once for each shot, the first shot
# being also the pass that tells a program that reads measured bits from one
# that runs as a circuit: each text comes once from each shot that prints
# (every shot on the caller's thread; shot threads print nothing), the
# same number of times before the program's first read of a measured bit as
# after it, and with the values measured (x makes the bit 1); each warning
# comes once for the run. A program that fails reports once, as a load when
# it fails before its first read, and a program that reads nothing prints
# once, as the load it is.
OUTPUT_ONCE = {
    "reads": ('print("before");\ndelay[1ns] q;\nx q;\nc = measure q;\nif (c == 1) { print("one"); }\n'
              "print(c);\ndef f(int k) { extern g(int) -> int; }\nf(1);\nf(2);\n", None,
              {"before": 1, W85 + "6 in the file: PATH.": 0, "one": 1, "1": 1, W86 + "11 in the file: PATH.": 0}),
    "fails after its read": ('print("before");\nx q;\nc = measure q;\nint zero = 0;\n'
                             "if (c == 1) { int k = 1 / zero; }\n", "Error executing the circuit", {"before": 1}),
    "fails before its read": ('print("before");\nint zero = 0;\nint k = 1 / zero;\nc = measure q;\n'
                              "if (c == 1) { x q; }\n", "Error loading OpenQASM file", {"before": 0}),
    "reads nothing": ('print("before");\ndelay[1ns] q;\nx q;\nc = measure q;\n', None,
                      {"before": 0, W85 + "6 in the file: PATH.": 0}),
}


def test_a_file_run_prints_once_for_each_shot_and_warns_once(tmp_path, capsys):
    path = tmp_path / "program.qasm"
    for case, (body, refusal, once) in OUTPUT_ONCE.items():
        path.write_text(HEADER + "qubit q;\nbit c;\n" + body)
        for shots, max_threads in ((5, 1), (301, 4)):
            if refusal:
                with pytest.raises(RuntimeError, match=refusal):
                    hfl.BackendV2().run(str(path), shots=shots, max_threads=max_threads)
            else:
                job = hfl.BackendV2().run(str(path), shots=shots, max_threads=max_threads)
                assert job.result().get_counts() == {"1": shots}
            lines = collections.Counter(capsys.readouterr().out.splitlines())
            # 1: once per shot that prints; 0: once for the run. The shots
            # that print are all or (on shot threads) the first.
            printing = lines["before"]
            assert printing in ((1, shots) if once["before"] else (1,)), (case, shots, lines)
            for text, per_shot in once.items():
                text = text.replace("PATH", str(path))
                assert lines[text] == (printing if per_shot else 1), (case, shots, text, lines)
            if refusal:
                reports = [line for line in lines if line.startswith("Error E20")]
                assert len(reports) == 1 and lines[reports[0]] == 1, (case, lines)


# A warning that only later shots meet, on the caller's thread or on shot
# threads (which print nothing themselves), comes once for the run, from the
# caller's thread: here the first shot measured 0 and passed the delay by.
def test_a_warning_that_only_later_shots_meet_comes_once(tmp_path, capsys):
    path = tmp_path / "later.qasm"
    path.write_text(HEADER + "qubit q;\nbit c;\nh q;\nc = measure q;\nif (c == 1) { delay[1ns] q; }\n")
    for shots, max_threads in ((40, 1), (400, 4)):
        # The first shot measures 0 once in two runs; thirty runs all
        # measure 1 first once in 2^30.
        for _ in range(30):
            job = hfl.BackendV2().run(str(path), shots=shots, max_threads=max_threads)
            if job.result().get_memory()[0] == "0":
                break
            capsys.readouterr()
        else:
            pytest.fail("every run's first shot measured 1")
        assert "1" in job.result().get_counts()  # some later shot met the delay
        assert capsys.readouterr().out.splitlines() == [W85 + "7 in the file: " + str(path) + "."]


# A warning met only by the later shot that then fails the run comes once,
# on one thread and on shot threads alike (a shot thread's failing shot took
# the warnings it met with it).
def test_a_warning_of_the_later_shot_that_fails_comes_once(tmp_path, capsys):
    path = tmp_path / "later.qasm"
    path.write_text(HEADER + "qubit q;\nbit c;\nint zero = 0;\nh q;\nc = measure q;\n"
                    "if (c == 1) { delay[1ns] q; int k = 1 / zero; }\n")
    for shots, max_threads in ((40, 1), (400, 4)):
        # The first shot measures 0 once in two runs; thirty runs all
        # measure 1 first once in 2^30.
        for _ in range(30):
            try:
                job = hfl.BackendV2().run(str(path), shots=shots, max_threads=max_threads)
                break
            except RuntimeError as e:
                assert str(e) == "Error executing the circuit"
                capsys.readouterr()
        else:
            pytest.fail("every run's first shot measured 1")
        assert job.status() == hfl.JobStatus.ERROR
        assert set(job.result().get_counts()) == {"0"}
        assert capsys.readouterr().out.splitlines() == [W85 + "8 in the file: " + str(path) + "."], max_threads


# A later shot that fails ends the job in ERROR with the shots before it
# kept; its report is the job's error, which data() raises with.
def test_the_report_of_a_later_shot_that_fails_is_the_jobs_error(tmp_path, capsys):
    path = tmp_path / "later.qasm"
    path.write_text(HEADER + "qubit q;\nbit c;\nint zero = 0;\nh q;\nc = measure q;\n"
                    "if (c == 1) { int k = 1 / zero; }\n")
    backend = hfl.BackendV2()
    # The first shot measures 0 once in two runs; twenty runs all fail in
    # the first shot once in 2^20.
    for _ in range(20):
        try:
            job = backend.run(str(path), shots=40, max_threads=1)
        except RuntimeError as e:
            assert str(e) == "Error executing the circuit"
            continue
        break
    else:
        pytest.fail("every run's first shot measured 1")
    capsys.readouterr()
    assert job.status() == hfl.JobStatus.ERROR
    assert set(job.result().get_counts()) == {"0"}
    with pytest.raises(RuntimeError) as failure:
        job.result().data(0)
    assert str(failure.value).startswith("Job failed: Error E20: Divide by zero. Found in line: 8 ")
    assert capsys.readouterr().out == ""


# Ctrl-C after a file run has read measured bits for a while: the shot has
# built a circuit of 1.2 million records and 600,000 registers by then,
# which took about a second of the main thread's work to let go before the
# interrupt reached the caller (the later, the longer). The child measures
# the processor time the main thread spends from the signal to
# KeyboardInterrupt, which a busy machine does not stretch as it does the
# time on the clock.
LATE_CTRL_C_CHILD = """
    import os, signal, sys, threading, time
    import HalcyonForgeLib as hfl
    ready = threading.Event()
    class Watch:
        def __init__(self, real):
            self.real = real
        def write(self, text):
            if "ready" in text:
                ready.set()
            return self.real.write(text)
        def flush(self):
            self.real.flush()
    sys.stdout = Watch(sys.stdout)
    main = threading.main_thread().ident
    main_clock = time.pthread_getcpuclockid(main)
    sent = []
    def interrupt():
        ready.wait()
        # Once the main thread has left the print and runs the program again
        # (a signal that came inside the print would be raised there).
        while sys._current_frames()[main].f_code.co_name in ("write", "flush"):
            time.sleep(0.001)
        sent.append(time.clock_gettime(main_clock))
        os.kill(os.getpid(), signal.SIGINT)
    threading.Thread(target=interrupt, daemon=True).start()
    try:
        hfl.BackendV2().run(sys.argv[1], shots=1)
        print("finished")
    except KeyboardInterrupt:
        print("latency", time.thread_time() - sent[0])
"""


def test_ctrl_c_late_in_a_long_file_run_comes_as_soon_as_early(tmp_path):
    path = tmp_path / "reads.qasm"
    path.write_text(HEADER + "qubit[2] q;\nint n = 0;\n"
                    "for int i in [1:600000] { h q[0]; if (measure q[0] == 1) { n += 1; } }\n"
                    'print("ready");\nint k = 0;\nwhile (true) { k += 1; }\n')
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(LATE_CTRL_C_CHILD), str(path)], capture_output=True,
                         text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    words = out.stdout.split()
    assert words[-2] == "latency", out.stdout[-500:]
    assert float(words[-1]) < 0.5, out.stdout[-500:]


# A file run reads its program and its includes once, at its call, and names
# every file there: every shot interprets the text the call read, whatever
# happens to the files during the run, and its lines go to the output file
# the call named. At the first shot's print (by then the call has read
# everything) another thread replaces the program and its include with
# os.replace (by a program of three bits, and a `flip` that does nothing),
# removes them, or moves the process to a directory that holds such files
# under the same names. Every shot of the program as the call read it
# measures 11 (flip is x, and the second flip follows the first bit); the
# run had taken the new program for most of its shots (one DONE job holding
# keys of two widths), and failed once the files were gone.
AT_THE_CALL = (HEADER + 'include "gates.inc";\nqubit[2] q;\nbit[2] c;\nflip q[0];\nc[0] = measure q[0];\n'
               'if (c[0] == 1) { flip q[1]; }\nc[1] = measure q[1];\nprint("shot");\n')
LATER = (HEADER + 'include "gates.inc";\nqubit[3] q;\nbit[3] c;\nc[0] = measure q[0];\n'
         "if (c[0] == 0) { flip q[2]; }\nc = measure q;\n")


class FirstWriteWaits:
    """A sys.stdout whose first write waits until `change` has run on
    another thread."""

    def __init__(self, change):
        self.change = change
        self.writes = 0

    def write(self, text):
        self.writes += 1
        if self.writes == 1:
            thread = threading.Thread(target=self.change)
            thread.start()
            thread.join()
        return len(text)

    def flush(self):
        pass


@pytest.mark.parametrize("change", ["replaced", "removed", "moved away"])
@pytest.mark.parametrize("mode, max_threads", [("sync", 1), ("sync", 4), ("async", 4)])
def test_every_shot_interprets_the_files_the_call_read(tmp_path, monkeypatch, change, mode, max_threads):
    here, elsewhere = tmp_path / "here", tmp_path / "elsewhere"
    for folder, program, flip in [(here, AT_THE_CALL, "x a;"), (elsewhere, LATER, "")]:
        folder.mkdir()
        (folder / "program.qasm").write_text(program)
        (folder / "gates.inc").write_text("gate flip a { " + flip + " }\n")
    monkeypatch.chdir(here)

    def act():
        if change == "replaced":
            for name in ["program.qasm", "gates.inc"]:
                os.replace(elsewhere / name, here / name)
        elif change == "removed":
            for name in ["program.qasm", "gates.inc"]:
                os.remove(here / name)
        else:
            os.chdir(elsewhere)

    stdout, sys.stdout = sys.stdout, FirstWriteWaits(act)
    try:
        job = hfl.BackendV2().run("program.qasm", shots=400, max_threads=max_threads, mode=mode, file="out.txt")
        job.wait_for_final_state(timeout=120, wait=0.01)
        writes = sys.stdout.writes
    finally:
        sys.stdout = stdout
    assert writes >= 1
    assert job.status() == hfl.JobStatus.DONE
    assert job.result().get_counts() == {"11": 400}
    assert (here / "out.txt").read_text() == "11\n" * 400
    assert not (elsewhere / "out.txt").exists()


# One call reads the working directory once: the program, its include and
# the output file are all found under what it read, while another thread
# moves the process between two directories. Each folder's program sets bit
# 1 and its include bit 0 to the folder's own value, so a shot tells where
# both came from; its line must be in that folder's out.txt. (The output
# file was named under a second reading: some calls wrote into the other
# folder's file.)
@pytest.mark.parametrize("program", ["one circuit", "per shot"])
def test_a_file_run_takes_one_working_directory_for_every_name(tmp_path, monkeypatch, program):
    folders = {"0": tmp_path / "zero", "1": tmp_path / "one"}
    read = "c[0] = measure q[0];\nif (c[0] == 1) { }\n" if program == "per shot" else ""
    for value, folder in folders.items():
        folder.mkdir()
        sets = "x q[1];\n" if value == "1" else ""
        (folder / "program.qasm").write_text(HEADER + 'include "gates.inc";\nqubit[2] q;\nbit[2] c;\n'
                                             + sets + "mark q[0];\n" + read + "c = measure q;\n")
        (folder / "gates.inc").write_text("gate mark a { " + ("x a;" if value == "1" else "") + " }\n")
    monkeypatch.chdir(folders["0"])
    stop = threading.Event()

    def move():
        while not stop.is_set():
            for folder in folders.values():
                os.chdir(folder)

    # Several movers: one of them is mostly inside a chdir, without Python's
    # lock, whatever the caller's thread is doing.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    movers = [threading.Thread(target=move) for _ in range(4)]
    for mover in movers:
        mover.start()
    backend = hfl.BackendV2()
    found = collections.Counter()
    try:
        for _ in range(150):
            found.update(backend.run("program.qasm", shots=1, file="out.txt").result().get_memory())
    finally:
        stop.set()
        for mover in movers:
            mover.join()
        sys.setswitchinterval(interval)
    assert set(found) <= {"00", "11"}, found
    for value, folder in folders.items():
        out = folder / "out.txt"
        lines = out.read_text().splitlines() if out.exists() else []
        assert lines == [value * 2] * found[value * 2]

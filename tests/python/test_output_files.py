"""Files the library writes (run output, OpenQASM text, drawings, state
files) and reads (state files, OpenQASM programs): only a regular file (or a
new one) is written or read, a FIFO or a device is refused at once, a reader
sees a whole file while another process replaces it, and the writing lets
other Python threads run and stops on Ctrl-C."""
import concurrent.futures
import inspect
import json
import os
import pathlib
import re
import stat
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import HalcyonForgeLib as hfl
from threads_meanwhile import CTRL_C_LATENCY
from threads_meanwhile import HERE as MEANWHILE_DIR

PER_SHOT_PROGRAM = ('OPENQASM 3;\ninclude "stdgates.inc";\n'
                    "qubit[2] q; bit c; x q[0]; c = measure q[0]; if (c == 1) { h q[1]; } "
                    "output bit res; res = measure q[0];")


def bell():
    qc = hfl.QuantumCircuit(2, 2)
    qc.h(0)
    qc.cx(0, 1)
    qc.measure([0, 1], [0, 1])
    return qc


def run_program_file(tmp_path, path, mode="sync", program=PER_SHOT_PROGRAM):
    source = tmp_path / "per_shot.qasm"
    source.write_text(program)
    return finished(hfl.BackendV2().run(str(source), shots=5, file=path, mode=mode))


def finished(job):
    job.wait_for_final_state(timeout=60, wait=0.01)
    return job


# Every writer: the call that writes the file at path, and the report of a
# path it refuses (a prefix, for the run's "... (not a regular file)"). A run
# refuses its file at the call in every mode: an asynchronous one returns no
# job.
WRITERS = {
    "run": (lambda tmp_path, path: hfl.BackendV2().run(bell(), shots=5, file=path), "Error opening file: {}"),
    "run async": (lambda tmp_path, path: finished(hfl.BackendV2().run(bell(), shots=5, file=path, mode="async")),
                  "Error opening file: {}"),
    "file run": (run_program_file, "Error opening file: {}"),
    "file run async": (lambda tmp_path, path: run_program_file(tmp_path, path, "async"), "Error opening file: {}"),
    "circuit file run async": (lambda tmp_path, path: run_program_file(tmp_path, path, "async", bell().qasm()),
                               "Error opening file: {}"),
    "qasm": (lambda tmp_path, path: bell().qasm(filename=path), "Unable to write the OpenQASM file: {}"),
    "qasm3": (lambda tmp_path, path: bell().qasm3(filename=path), "Unable to write the OpenQASM file: {}"),
    "draw": (lambda tmp_path, path: bell().draw(filename=path), "Unable to open file for writing circuit"),
    "state": (lambda tmp_path, path: hfl.BackendV2().run(bell(), shots=1).result().SaveSystemStateToDiskFile(path),
              "Unable to open the file: {}"),
}

# Opens the FIFO for reading: a writer that opened it for good is not kept
# waiting (the test then fails instead of hanging), and the bytes that reached
# the pipe are counted. A writer may open the pipe without waiting (to see
# what it is) and close it again, unwritten.
RESCUER = """
import sys
with open(sys.argv[1], "rb") as pipe:
    print(len(pipe.read()), flush=True)
"""


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_fifos_and_devices_are_refused_at_once(tmp_path, writer, capsys):
    call, refusal = WRITERS[writer]
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    rescuer = subprocess.Popen([sys.executable, "-c", RESCUER, str(fifo)], stdout=subprocess.PIPE, text=True)
    (tmp_path / "folder").mkdir()
    try:
        for path in [str(fifo), "/dev/null", "/dev/full", str(tmp_path / "folder")]:
            with pytest.raises(RuntimeError) as error:
                call(tmp_path, path)
            assert str(error.value).startswith(refusal.format(path)), (path, str(error.value))
    finally:
        rescuer.kill()
        rescuer.wait()
    assert rescuer.stdout.read() in ("", "0\n")  # nothing was written to the pipe
    assert capsys.readouterr().out == ""  # the drawing is not printed either


# The empty name is the default of run's file and of the writers' filename:
# it asks for no file, on every writer but the state file's, which must have
# one. Nothing is written and nothing refused; draw() prints its drawing, as
# it does without a file.
@pytest.mark.parametrize("name", ["", b""], ids=["str", "bytes"])
@pytest.mark.parametrize("writer", sorted(set(WRITERS) - {"state"}))
def test_the_empty_name_asks_for_no_file(tmp_path, monkeypatch, writer, name, capsys):
    if isinstance(name, bytes) and writer in ("qasm", "qasm3", "draw"):
        pytest.skip("the writers take their file name as str")
    call, _ = WRITERS[writer]
    source = tmp_path / "sources"
    source.mkdir()
    work = tmp_path / "work"
    work.mkdir()
    monkeypatch.chdir(work)
    result = call(source, name)
    if hasattr(result, "status"):
        assert result.status() == hfl.JobStatus.DONE, writer
    assert list(work.iterdir()) == []
    printed = capsys.readouterr().out
    assert printed.startswith("Circuit Name:") if writer == "draw" else printed == ""


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_only_the_state_file_and_the_run_output_make_missing_directories(tmp_path, writer, capsys):
    call, refusal = WRITERS[writer]
    path = tmp_path / "new" / "sub" / "out"
    if writer == "state" or "run" in writer:
        call(tmp_path, str(path))
        assert path.stat().st_size > 0
    else:
        with pytest.raises(RuntimeError) as error:
            call(tmp_path, str(path))
        assert str(error.value) == refusal.format(path)
        assert not (tmp_path / "new").exists()
    assert capsys.readouterr().out == ""


# An asynchronous run names its output file at its call: a process that
# moves to another directory before the job starts finds the lines where the
# call named them (they had gone to the new directory).
@pytest.mark.parametrize("road", ["circuit", "OpenQASM 2.0 file"])
def test_an_asynchronous_run_writes_where_its_call_named_the_file(tmp_path, monkeypatch, road):
    here, elsewhere = tmp_path / "here", tmp_path / "elsewhere"
    here.mkdir()
    elsewhere.mkdir()
    (here / "bell.qasm").write_text(bell().qasm())
    monkeypatch.chdir(here)
    backend = hfl.BackendV2()
    blocking = hfl.QuantumCircuit(1, 1)
    blocking.delay(3600, 0, "s")
    running = backend.run(blocking, mode="async")
    job = backend.run(bell() if road == "circuit" else "bell.qasm", shots=5, mode="async", file="out.txt")
    assert job.status() == hfl.JobStatus.QUEUED
    os.chdir(elsewhere)
    running.cancel()
    finished(job)
    assert job.status() == hfl.JobStatus.DONE
    assert len((here / "out.txt").read_text().splitlines()) == 5
    assert not (elsewhere / "out.txt").exists()


# A run's file= that cannot take a line (a file-size limit, RLIMIT_FSIZE)
# ends at its last whole line, and the failure names the path, on every
# road. The runs had left a part of a line at the end.
FILE_SIZE_CHILD = """
    import os, re, resource, sys
    import HalcyonForgeLib as hfl
    folder, program = sys.argv[1], sys.argv[2]
    qc = hfl.QuantumCircuit(2, 2)
    qc.h(0); qc.cx(0, 1); qc.measure([0, 1], [0, 1])
    def waited(job):
        job.wait_for_final_state(timeout=120, wait=0.01)
        stored = len(job.result().get_memory())
        try:
            job.result().data(0)
            return job.status().name, "", stored
        except RuntimeError as e:
            return job.status().name, str(e), stored
    roads = {
        "run": lambda path: waited(hfl.BackendV2().run(qc, shots=2000, file=path)),
        "run async": lambda path: waited(hfl.BackendV2().run(qc, shots=2000, file=path, mode="async")),
        "run async on shot threads": lambda path: waited(hfl.BackendV2().run(qc, shots=2000, file=path, mode="async",
                                                                             max_threads=4, generate_amplitude=True)),
        "amplitudes": lambda path: waited(hfl.BackendV2().run(qc, shots=2000, file=path, generate_amplitude=True)),
        "file run": lambda path: waited(hfl.BackendV2().run(program, shots=2000, file=path, max_threads=1)),
        "file run on shot threads": lambda path: waited(hfl.BackendV2().run(program, shots=2000, file=path,
                                                                            max_threads=4)),
    }
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (1001, hard))
    for name, road in roads.items():
        path = os.path.join(folder, name + ".out")
        with open(path, "w") as f:
            f.write("a line before\\n")
        try:
            outcome = road(path)
        except RuntimeError as e:
            outcome = "raised", str(e), None
        print(repr((name, path, outcome, open(path).read())), flush=True)
"""

AMPLITUDE_LINE = r"(00|11) 7\.0710\d{4}e-01 0\.00000000e\+00"
FILE_LINES = {"run": r"(00|11)", "run async": r"(00|11)", "run async on shot threads": AMPLITUDE_LINE,
              "amplitudes": AMPLITUDE_LINE, "file run": r"1", "file run on shot threads": r"1"}


def test_a_failed_append_leaves_the_last_whole_line_and_names_the_path(tmp_path, capsys):
    program = tmp_path / "per_shot.qasm"
    program.write_text(PER_SHOT_PROGRAM)
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(FILE_SIZE_CHILD), str(tmp_path), str(program)],
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    seen = [eval(line) for line in out.stdout.splitlines() if line.startswith("(")]
    assert [name for name, *_ in seen] == list(FILE_LINES), out.stdout
    for name, path, (how, message, stored), text in seen:
        failure = "Error writing to file: " + path
        assert (how, message) in (("raised", failure), ("ERROR", "Job failed: " + failure)), (name, how, message)
        lines = text.split("\n")
        assert lines[0] == "a line before" and lines[-1] == "", (name, text[-100:])
        assert all(re.fullmatch(FILE_LINES[name], line) for line in lines[1:-1]), (name, text[-100:])
        assert len(text) > 1001 - 40, (name, len(text))  # as many whole lines as the limit takes
        # A job that ended there counts the shots whose lines its file holds
        # (it had stored one more, whose line the file refused).
        if how == "ERROR":
            assert stored == len(lines) - 2, (name, stored, len(lines) - 2)


# Every call that reads a file named by its caller.
PATH_READERS = {
    "run": lambda path: hfl.BackendV2().run(path, shots=1),
    "from_qasm_file": hfl.QuantumCircuit.from_qasm_file,
    "qasm2.load": lambda path: hfl.qasm2().load(path),
    "OpenQASM.load": lambda path: hfl.OpenQASM().load(path),
    "restore": lambda path: hfl.QuantumCircuit(simulation_state_file=path),
}

# Opens the FIFO for writing and closes it: a reader that opened it for good
# is not kept waiting (the test then fails instead of hanging), and reads
# nothing.
FIFO_WRITER = """
import sys
open(sys.argv[1], "wb").close()
"""


@pytest.mark.parametrize("reader", sorted(PATH_READERS))
def test_readers_refuse_what_is_not_a_regular_file_at_once(tmp_path, reader, capsys):
    def refusal(path):
        with pytest.raises(RuntimeError) as error:
            PATH_READERS[reader](str(path))
        return (str(error.value) + capsys.readouterr().out).replace(str(path), "<path>")

    missing = refusal(tmp_path / "missing")
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    rescuer = subprocess.Popen([sys.executable, "-c", FIFO_WRITER, str(fifo)])
    try:
        for path in [fifo, tmp_path, "/dev/zero"]:
            assert refusal(path) == missing, path
    finally:
        rescuer.kill()
        rescuer.wait()


class FileSystemName:
    """A path-like object that is no pathlib.Path: only its __fspath__ names the file."""

    def __init__(self, path):
        self.path = path if isinstance(path, bytes) else str(path)

    def __fspath__(self):
        return self.path


# Every form in which Python's own file functions take a file name, each made
# from a str (which os.fsdecode made of the name's bytes).
NAME_FORMS = {"str": str, "pathlib.Path": pathlib.Path, "os.PathLike": FileSystemName, "bytes": os.fsencode,
              "bytearray": lambda name: bytearray(os.fsencode(name)),
              "os.PathLike of bytes": lambda name: FileSystemName(os.fsencode(name))}
# The bytes that each file's name starts with: ASCII, UTF-8, and bytes that
# are no UTF-8, which os.fsdecode gives as a str of escaped bytes.
NAME_STEMS = {"ASCII": b"", "UTF-8": "\u00e9\u03c8-".encode(), "not UTF-8": b"\xff\xfe\xe9-"}

QASM2_WITH_INCLUDE = 'OPENQASM 2.0;\ninclude "qelib1.inc";\ninclude "extra.inc";\nqreg q[2];\nflip q[1];\n'
QASM3_WITH_INCLUDE = 'OPENQASM 3;\ninclude "stdgates.inc";\ninclude "extra3.inc";\nqubit[2] q;\nflip q[1];\n'


@pytest.mark.parametrize("stem", sorted(NAME_STEMS))
@pytest.mark.parametrize("form", sorted(NAME_FORMS))
def test_every_file_name_is_taken_in_the_forms_pythons_file_functions_take(tmp_path, form, stem, capsys):
    folder = os.fsencode(tmp_path)

    def exact(leaf):
        """The bytes of the name every call must use for leaf."""
        return os.path.join(folder, NAME_STEMS[stem] + leaf.encode())

    def name(leaf):
        return NAME_FORMS[form](os.fsdecode(exact(leaf)))

    def read(leaf):
        with open(exact(leaf), "rb") as f:
            return f.read()

    qc = bell()
    # What each writer writes under the name is what it writes under a plain
    # name, and it is written at exactly those bytes.
    qc.qasm(filename=name("a.qasm"))
    qc.qasm3(filename=name("a3.qasm"))
    qc.draw(filename=name("a.txt"))
    for made, text in [("a.qasm", qc.qasm()), ("a3.qasm", qc.qasm3())]:
        assert read(made).decode() == text
    qc.draw(filename=str(tmp_path / "reference.txt"))
    assert read("a.txt") == (tmp_path / "reference.txt").read_bytes()
    hfl.BackendV2().run(qc, shots=5, file=name("keyword.out"))
    hfl.BackendV2().run(qc, 5, True, 3, True, True, False, name("positional.out"))
    run_program_file(tmp_path, name("program.out"))
    for made in ["keyword.out", "positional.out", "program.out"]:
        assert len(read(made).splitlines()) == 5, made
    unmeasured = hfl.QuantumCircuit(2, 2)
    unmeasured.h(0)
    unmeasured.cx(0, 1)
    hfl.BackendV2().run(unmeasured, shots=1).result().SaveSystemStateToDiskFile(name("a.state"))
    capsys.readouterr()

    # Each reader reads what it reads under a plain name, include files from
    # the directory named too. A loaded circuit is named after its file; the
    # bytes of that name that are no UTF-8 show as U+FFFD there.
    restored = hfl.QuantumCircuit(simulation_state_file=name("a.state"))
    np.testing.assert_allclose(hfl.BackendV2().run(restored, shots=1).result().get_statevector(),
                               [2 ** -0.5, 0, 0, 2 ** -0.5], atol=1e-12)
    for made in ["a.qasm", "a3.qasm"]:
        (tmp_path / ("plain_" + made)).write_bytes(read(made))
    loads = [(hfl.QuantumCircuit.from_qasm_file, "a.qasm"), (hfl.QuantumCircuit.from_qasm_file, "a3.qasm"),
             (hfl.qasm2().load, "a.qasm"), (hfl.OpenQASM().load, "a3.qasm")]
    for load, made in loads:
        loaded = load(name(made))
        assert loaded.name == os.path.basename(exact(made)).decode("utf-8", "replace"), (load, made)
        assert loaded.qasm3() == load(str(tmp_path / ("plain_" + made))).qasm3().replace(
            "plain_" + made, loaded.name), (load, made)
    assert sum(hfl.BackendV2().run(name("a3.qasm"), shots=4).result().get_counts().values()) == 4
    assert sum(hfl.BackendV2().run(name("a.qasm"), shots=4).result().get_counts().values()) == 4
    os.mkdir(exact("library"))
    for include in ["extra.inc", "extra3.inc"]:
        with open(os.path.join(exact("library"), include.encode()), "w") as f:
            f.write("gate flip a { x a; }\n")
    loaded = [hfl.qasm2().loads(QASM2_WITH_INCLUDE, include_path=name("library")),
              hfl.OpenQASM().loads(QASM3_WITH_INCLUDE, include_path=name("library"))]
    for circuit in loaded:
        np.testing.assert_allclose(hfl.BackendV2().run(circuit, shots=1).result().get_statevector(), [0, 0, 1, 0])


# Every call that names a file or a directory, given a name.
NAMING_CALLS = {
    "run(file=)": lambda tmp_path, name: hfl.BackendV2().run(bell(), shots=2, file=name),
    "run(..., file) by position": lambda tmp_path, name: hfl.BackendV2().run(bell(), 2, True, 3, True, True, False,
                                                                             name),
    "run(path)": lambda tmp_path, name: hfl.BackendV2().run(name, shots=2),
    "SaveSystemStateToDiskFile": lambda tmp_path, name: hfl.BackendV2().run(bell(), shots=1).result()
    .SaveSystemStateToDiskFile(name),
    "restore": lambda tmp_path, name: hfl.QuantumCircuit(simulation_state_file=name),
    "qasm": lambda tmp_path, name: bell().qasm(filename=name),
    "qasm3": lambda tmp_path, name: bell().qasm3(filename=name),
    "draw": lambda tmp_path, name: bell().draw(filename=name),
    "from_qasm_file": lambda tmp_path, name: hfl.QuantumCircuit.from_qasm_file(name),
    "qasm2.load": lambda tmp_path, name: hfl.qasm2().load(name),
    "OpenQASM.load": lambda tmp_path, name: hfl.OpenQASM().load(name),
    "qasm2.load(include_path=)": lambda tmp_path, name: hfl.qasm2().load(str(tmp_path / "a.qasm"),
                                                                         include_path=name),
    "OpenQASM.load(include_path=)": lambda tmp_path, name: hfl.OpenQASM().load(str(tmp_path / "a3.qasm"),
                                                                               include_path=name),
    "qasm2.loads(include_path=)": lambda tmp_path, name: hfl.qasm2().loads(bell().qasm(), include_path=name),
    "OpenQASM.loads(include_path=)": lambda tmp_path, name: hfl.OpenQASM().loads(bell().qasm3(), include_path=name),
}


@pytest.mark.parametrize("call", sorted(NAMING_CALLS))
def test_a_name_with_no_bytes_raises_unicode_encode_error_on_every_call(tmp_path, call):
    # As open() does: a lone surrogate has no bytes in the file-system
    # encoding (os.fsdecode never makes one). Nothing is written, in the
    # directory or where the process runs.
    (tmp_path / "a.qasm").write_text(bell().qasm())
    (tmp_path / "a3.qasm").write_text(bell().qasm3())
    before = sorted(os.listdir(tmp_path)), sorted(os.listdir("."))
    with pytest.raises(UnicodeEncodeError):
        open(str(tmp_path / "\ud800"), "w")
    with pytest.raises(UnicodeEncodeError):
        NAMING_CALLS[call](tmp_path, str(tmp_path / "\ud800"))
    assert (sorted(os.listdir(tmp_path)), sorted(os.listdir("."))) == before


# What is no name, and a name holding a NUL byte (which the system would take
# for the shorter name before it), are refused as open() refuses them, by
# every call; nothing is written, in the directory or where the process runs.
NO_NAMES = [1.5, None, memoryview(b"x"), 3]
NUL_NAMES = {"str": "a\0b", "bytes": b"a\0b", "os.PathLike": FileSystemName("a\0b")}


@pytest.mark.parametrize("call", sorted(NAMING_CALLS))
def test_what_is_no_name_and_a_nul_in_a_name_are_refused_as_open_refuses_them(tmp_path, call):
    (tmp_path / "a.qasm").write_text(bell().qasm())
    (tmp_path / "a3.qasm").write_text(bell().qasm3())
    before = sorted(os.listdir(tmp_path)), sorted(os.listdir("."))
    for value in NO_NAMES:
        with pytest.raises(TypeError):
            open(value, "w") if not isinstance(value, int) else os.fspath(value)
        # run(None) is a run of no circuit, which run refuses as such.
        with pytest.raises(RuntimeError if call == "run(path)" and value is None else TypeError):
            NAMING_CALLS[call](tmp_path, value)
    for form, value in NUL_NAMES.items():
        with pytest.raises(ValueError, match="^embedded null byte$"):
            open(value, "w")
        with pytest.raises(ValueError, match="^embedded null byte$"):
            NAMING_CALLS[call](tmp_path, value)
    assert (sorted(os.listdir(tmp_path)), sorted(os.listdir("."))) == before


def test_a_file_name_that_is_no_utf8_shows_in_reports_as_u_fffd(tmp_path, capsys):
    # Reports that name the file stay text: a name that is no UTF-8 used to
    # turn them into UnicodeDecodeError.
    missing = os.path.join(os.fsencode(tmp_path), b"\xff-gone", b"x.qasm")
    shown = os.fsdecode(missing).replace("\udcff", "\ufffd")
    # A run creates the directories its file needs: it fails under a file.
    blocked = os.path.join(os.fsencode(tmp_path), b"\xff-file", b"out")
    open(os.path.dirname(blocked), "wb").close()
    refusals = [
        (lambda: hfl.BackendV2().run(missing, shots=1), "Error loading OpenQASM file: " + shown + "\n"),
        (lambda: bell().qasm(filename=missing), "Unable to write the OpenQASM file: " + shown),
        (lambda: hfl.BackendV2().run(bell(), shots=1, file=blocked),
         "Error opening file: " + os.fsdecode(blocked).replace("\udcff", "\ufffd")),
    ]
    for call, message in refusals:
        with pytest.raises(RuntimeError) as error:
            call()
        assert str(error.value) == message
    capsys.readouterr()
    with pytest.raises(RuntimeError):
        hfl.QuantumCircuit.from_qasm_file(missing)
    assert "Error: Unable to open the file " + shown + "\n" in capsys.readouterr().out
    # A program at fault names its file the same way.
    for program, load in [('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[1];\nnosuch q[0];\n', hfl.qasm2().load),
                          ('OPENQASM 3;\nqubit[1] q;\nnosuch q[0];\n', hfl.OpenQASM().load)]:
        faulty = os.path.join(os.fsencode(tmp_path), b"\xff-faulty.qasm")
        with open(faulty, "w") as f:
            f.write(program)
        with pytest.raises(RuntimeError):
            load(faulty)
        report = capsys.readouterr().out
        assert " in the file " + os.fsdecode(faulty).replace("\udcff", "\ufffd") in report, report


def sizes_seen_during(path, call, attempts=20):
    """Runs call while another Python thread keeps looking at the sizes of the
    files in the directory of path; returns the sizes it saw at path and
    those of the other files. A call that holds the interpreter from opening
    the file to closing it shows none but the ones before and after. The call
    is made again until the other thread has seen a file beside the one at
    path, at most `attempts` times."""
    at_path, beside = set(), set()
    done = threading.Event()

    def watch():
        while not done.is_set():
            for entry in os.scandir(os.path.dirname(path)):
                try:
                    (at_path if entry.path == str(path) else beside).add(entry.stat().st_size)
                except FileNotFoundError:
                    pass

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        for _ in range(attempts):
            call()
            if beside:
                break
    finally:
        done.set()
        watcher.join()
    return at_path, beside


def long_named_circuit(registers, name_length):
    """Register names a megabyte long make a large file from a small circuit."""
    qc = hfl.QuantumCircuit(*[hfl.QuantumRegister(1, f"r{k}_" + "x" * name_length) for k in range(registers)],
                            hfl.ClassicalRegister(1, "c"))
    for k in range(registers):
        qc.h(k)
    return qc


@pytest.mark.parametrize("writer", ["qasm", "qasm3", "draw", "state"])
def test_other_python_threads_run_while_a_file_is_written(tmp_path, writer, capsys):
    path = tmp_path / "big"
    path.write_bytes(b"x")
    if writer == "draw":
        qc = long_named_circuit(10, 300_000)
        call = lambda: qc.draw(filename=str(path), fold=-1)  # noqa: E731
    elif writer == "state":
        result = hfl.BackendV2().run(long_named_circuit(30, 1_000_000), shots=1).result()
        call = lambda: result.SaveSystemStateToDiskFile(str(path))  # noqa: E731
    else:
        qc = long_named_circuit(30, 1_000_000)
        call = lambda: getattr(qc, writer)(filename=str(path))  # noqa: E731
    at_path, beside = sizes_seen_during(path, call)
    final = path.stat().st_size
    capsys.readouterr()
    assert final > 5_000_000
    # The new file was seen beside the old one while it was being written,
    # and the path held the whole old file or the whole new one throughout.
    assert beside, sorted(at_path)
    assert at_path <= {1, final}, sorted(at_path)
    assert os.listdir(tmp_path) == ["big"]


# The writers that replace the file at their path; a run appends to its file.
REPLACING = ["qasm", "qasm3", "draw", "state"]

FAILED_SAVES = """
import json, os, resource, signal, sys
import HalcyonForgeLib as hfl
directory = sys.argv[1]
qc = hfl.QuantumCircuit(2, 2)
qc.h(0)
qc.cx(0, 1)
qc.measure([0, 1], [0, 1])
result = hfl.BackendV2().run(qc, shots=1).result()
calls = {
    "qasm": lambda path: qc.qasm(filename=path),
    "qasm3": lambda path: qc.qasm3(filename=path),
    "draw": lambda path: qc.draw(filename=path),
    "state": lambda path: result.SaveSystemStateToDiskFile(path),
}
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
report = {}
for name in sys.argv[2:]:
    path = os.path.join(directory, name)
    calls[name](path)
    before = open(path, "rb").read()
    names = sorted(os.listdir(directory))
    # The same file again, under a file-size limit that stops it half way
    # (the soft limit only: a hard one never goes back up).
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (len(before) // 2, hard))
    try:
        calls[name](path)
        error = None
    except RuntimeError as e:
        error = str(e)
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
    report[name] = [error, open(path, "rb").read() == before, sorted(os.listdir(directory)) == names]
print(json.dumps(report))
"""


def test_a_failed_save_leaves_the_old_file_as_it_was(tmp_path):
    done = subprocess.run([sys.executable, "-c", FAILED_SAVES, str(tmp_path)] + REPLACING, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout.splitlines()[-1])
    for writer in REPLACING:
        # A state file's write fails with its own report, a drawing's with one
        # that names the file it could not write; the others' with the usual one.
        error = {"state": "Error writing to file.", "draw": f"Unable to write the drawing file: {tmp_path / writer}"}
        error = error.get(writer) or WRITERS[writer][1].format(tmp_path / writer)
        # The error raised; the old file byte for byte; nothing left beside it.
        assert report[writer] == [error, True, True], writer


@pytest.mark.parametrize("writer", REPLACING)
def test_a_replaced_file_keeps_its_link_and_permissions(tmp_path, writer, capsys):
    call = WRITERS[writer][0]
    real = tmp_path / "real"
    real.write_bytes(b"old")
    real.chmod(0o600)
    link = tmp_path / "link"
    link.symlink_to("real")
    call(tmp_path, str(link))
    capsys.readouterr()
    assert link.is_symlink() and os.readlink(link) == "real"
    assert len(real.read_bytes()) > 20
    assert stat.S_IMODE(real.stat().st_mode) == 0o600
    assert sorted(os.listdir(tmp_path)) == ["link", "real"]


def named_chain(name, size):
    """A GHZ circuit on size qubits, by name: two of them make files of two
    sizes that a reader tells apart."""
    qc = hfl.QuantumCircuit(size, size, name=name)
    qc.h(0)
    for q in range(size - 1):
        qc.cx(q, q + 1)
    return qc


def test_restores_while_others_save_see_a_whole_file(tmp_path):
    path = str(tmp_path / "shared.state")
    results = [hfl.BackendV2().run(named_chain(name, size), shots=1).result()
               for name, size in (("small", 2), ("large", 8))]
    results[0].SaveSystemStateToDiskFile(path)
    failures, seen = [], set()
    savers_left = [len(results)]
    lock = threading.Lock()
    # Every thread starts its work once all of them are there, and each
    # restorer reads at least once, however the threads are scheduled.
    start = threading.Barrier(len(results) + 2)

    def save(result):
        start.wait()
        try:
            for _ in range(50):
                result.SaveSystemStateToDiskFile(path)
        except RuntimeError as error:
            failures.append(str(error))
        finally:
            with lock:
                savers_left[0] -= 1

    def restore():
        start.wait()
        while True:
            try:
                seen.add(hfl.QuantumCircuit(simulation_state_file=path).name)
            except RuntimeError as error:
                failures.append(str(error))
            if not savers_left[0]:
                break

    threads = [threading.Thread(target=save, args=(r,)) for r in results]
    threads += [threading.Thread(target=restore) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    assert seen <= {"small", "large"} and seen
    assert os.listdir(tmp_path) == ["shared.state"]


# Another process replaces the file at argv[1] over and over, by the library's
# own writer for argv[2], with two circuits by turns, until its input closes.
REPLACER = """
import select, sys
import HalcyonForgeLib as hfl
path, kind = sys.argv[1], sys.argv[2]
""" + inspect.getsource(named_chain) + """
writes = []
for name, size in (("small", 2), ("large", 8)):
    qc = named_chain(name, size)
    if kind == "state":
        result = hfl.BackendV2().run(qc, shots=1).result()
        writes.append(lambda result=result: result.SaveSystemStateToDiskFile(path))
    else:
        writes.append(lambda qc=qc: qc.qasm(filename=path))
writes[0]()
print("ready", flush=True)
saves = 0
while not select.select([sys.stdin], [], [], 0)[0]:
    writes[saves % 2]()
    saves += 1
print(saves, flush=True)
"""

# What a reader makes of the file: the restored circuit's name, or the
# loaded circuit's width.
READERS = {
    "state": lambda path: hfl.QuantumCircuit(simulation_state_file=path).name,
    "qasm": lambda path: hfl.QuantumCircuit.from_qasm_file(path).num_qubits,
}


@pytest.mark.parametrize("kind, seen_whole", [("state", {"small", "large"}), ("qasm", {2, 8})])
def test_reads_while_another_process_replaces_the_file_see_one_file_or_the_other(tmp_path, kind, seen_whole):
    path = str(tmp_path / "shared")
    child = subprocess.Popen([sys.executable, "-c", REPLACER, path, kind], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    failures, seen = [], set()
    reads = 0
    try:
        assert child.stdout.readline().strip() == "ready"
        # Some hundreds of reads, and on until both files have been read.
        while (reads < 500 or len(seen) < 2) and reads < 1_000_000:
            try:
                seen.add(READERS[kind](path))
            except RuntimeError as error:
                failures.append(str(error))
            reads += 1
        child.stdin.close()
        saves = int(child.stdout.read())
        assert child.wait(timeout=60) == 0
    finally:
        child.kill()
        child.wait()
    assert failures == []
    assert saves > 0 and seen == seen_whole
    assert os.listdir(tmp_path) == ["shared"]


# A circuit of argv[3] times (cx, rz), whose drawing or OpenQASM text takes
# seconds to make; the call named by argv[1] is started on it and interrupted
# as soon as it runs, and the file it writes (argv[2]) holds "old" before.
# What draw() prints is counted. argv[4] holds threads_meanwhile.py.
INTERRUPTED_WRITER = """
import io, signal, sys
sys.path.insert(0, sys.argv[4])
from threads_meanwhile import ctrl_c_at_first_check, ctrl_c_during
import HalcyonForgeLib as hfl
signal.signal(signal.SIGINT, signal.default_int_handler)
call, path, pairs = sys.argv[1], sys.argv[2], int(sys.argv[3])
qc = hfl.QuantumCircuit(4, 4)
for _ in range(pairs):
    qc.cx(0, 1)
    qc.rz(0.5, 1)
# The writers let other threads run once they have copied the circuit, and a
# watchdog thread's Ctrl-C reaches them; the drawer's Ctrl-C comes at its
# first look for signals.
calls = {
    "draw(filename=)": (ctrl_c_at_first_check, lambda: qc.draw(filename=path)),
    "draw()": (ctrl_c_at_first_check, lambda: qc.draw()),
    "qasm()": (ctrl_c_during, lambda: qc.qasm()),
    "qasm3(filename=)": (ctrl_c_during, lambda: qc.qasm3(filename=path)),
    "str()": (ctrl_c_at_first_check, lambda: str(qc)),
}
report, sys.stdout = sys.stdout, io.StringIO()
interrupt, work = calls[call]
latency = interrupt(work)
if latency is None:
    print("finished", file=report, flush=True)
else:
    print("interrupted", latency, len(sys.stdout.getvalue()), file=report, flush=True)
"""


# Pairs that make each call last seconds without a Ctrl-C (the text takes
# less time to make than the drawing).
@pytest.mark.parametrize("call, pairs", [("draw(filename=)", 100_000), ("draw()", 100_000), ("qasm()", 300_000),
                                         ("qasm3(filename=)", 300_000), ("str()", 200_000)])
def test_ctrl_c_stops_a_writer_at_once_and_leaves_the_old_file(tmp_path, call, pairs):
    path = tmp_path / "out"
    path.write_bytes(b"old")
    out = subprocess.run([sys.executable, "-c", INTERRUPTED_WRITER, call, str(path), str(pairs), MEANWHILE_DIR],
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr[-2000:]
    outcome = out.stdout.split()
    assert outcome[0] == "interrupted", outcome
    # Stopped where it was: nothing printed, the file not replaced, and no
    # part of a new one left beside it.
    assert outcome[2] == "0"
    assert path.read_bytes() == b"old"
    assert os.listdir(tmp_path) == ["out"]
    assert float(outcome[1]) < CTRL_C_LATENCY


# The writers that put a new file in place of the old one, of a circuit of
# `pairs` (cx, rz) pairs, for the child interpreters below.
WRITERS_OF = """
import functools, io, sys
import HalcyonForgeLib as hfl

def writers_of(path, pairs):
    qc = hfl.QuantumCircuit(4, 4)
    for _ in range(pairs):
        qc.cx(0, 1)
        qc.rz(0.5, 1)
    state = hfl.BackendV2().run(qc, shots=1).result()
    return qc, {
        "SaveSystemStateToDiskFile": functools.partial(state.SaveSystemStateToDiskFile, path),
        "qasm(filename=)": functools.partial(qc.qasm, filename=path),
        "qasm(formatted=True, filename=)": functools.partial(qc.qasm, True, path),
        "qasm3(filename=)": functools.partial(qc.qasm3, filename=path),
        "draw(filename=)": functools.partial(qc.draw, filename=path),
    }
"""


# Each writer of argv[2] is called with Ctrl-C pending from its start,
# several times over, the file holding "old" before each. operator.call
# through itertools.starmap makes the calls in turn from C, with no Python
# code between them: the interrupt is pending when the writer starts, and is
# first seen by a look for Ctrl-C that the writer makes or, where it makes
# none, at the start of after(), once the writer has returned. The qasm()
# just before looks for Ctrl-C too, so that the writer's own looks, at most
# one in 50 ms, come too late for its short write unless one is made just
# before the file is put in place. Then once more without Ctrl-C.
INTERRUPTED_AT_THE_END = WRITERS_OF + """
import _thread, itertools, json, operator, os, signal
signal.signal(signal.SIGINT, signal.default_int_handler)
path = sys.argv[1]
qc, writers = writers_of(path, 1_000)
report, sys.stdout = sys.stdout, io.StringIO()  # what the writers print

def after():
    pass

def attempt(write, interrupted):
    with open(path, "wb") as f:
        f.write(b"old")
    steps = [(qc.qasm,)] + [(_thread.interrupt_main,)] * interrupted + [(write,), (after,)]
    try:
        list(itertools.starmap(operator.call, steps))
        outcome = "returned"
    except KeyboardInterrupt:
        outcome = "interrupted"
    with open(path, "rb") as f:
        old = f.read() == b"old"
    return [outcome, "old" if old else "new", sorted(os.listdir(os.path.dirname(path)))]

name = sys.argv[2]
print(json.dumps([attempt(writers[name], True) for _ in range(8)] + [attempt(writers[name], False)]), file=report)
"""


@pytest.mark.parametrize("writer", ["SaveSystemStateToDiskFile", "qasm(filename=)", "qasm(formatted=True, filename=)",
                                    "qasm3(filename=)", "draw(filename=)"])
def test_an_interrupted_write_raises_only_where_the_old_file_stands(tmp_path, writer):
    # Ctrl-C is looked at once more just before the new file takes the old
    # one's place, after anything the call prints: KeyboardInterrupt means
    # the old file stands, and a call that returns has put the new one in.
    path = tmp_path / "out"
    out = subprocess.run([sys.executable, "-c", INTERRUPTED_AT_THE_END, str(path), writer],
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    *interrupted, plain = json.loads(out.stdout)
    assert interrupted == [["interrupted", "old", ["out"]]] * len(interrupted)
    assert plain == ["returned", "new", ["out"]]


# The writer argv[2] is called argv[3] times, the file at argv[1] holding
# "old" before each, while another Python thread sends SIGINT once per call
# at a random moment within the call's length. That thread spins in Python
# code, so it takes the interpreter whenever the writer lets it go and holds
# it until the writer asks for it back: a signal can come at any point where
# the writer runs without the lock, and in the wait for the lock after it.
# The handler raises only during the call, up to the first statement after it.
CTRL_C_BESIDE_A_THREAD = WRITERS_OF + """
import json, os, random, signal, threading, time
path, name, trials = sys.argv[1], sys.argv[2], int(sys.argv[3])
write = writers_of(path, 200)[1][name]
report, sys.stdout = sys.stdout, io.StringIO()  # what the writers print
in_call = [False]

def handler(signum, frame):
    if in_call[0]:
        raise KeyboardInterrupt

signal.signal(signal.SIGINT, handler)
write()
with open(path, "rb") as f:
    size = len(f.read())  # a state file's date and time change, not its size
go, sent, span = threading.Event(), threading.Event(), [None]

def pester():
    rng = random.Random(7)
    while True:
        go.wait()
        go.clear()
        if span[0] == 0:
            return
        deadline = time.perf_counter() + (rng.uniform(0, span[0]) if span[0] else 0.05)
        while time.perf_counter() < deadline:
            pass
        if span[0]:
            os.kill(os.getpid(), signal.SIGINT)
        sent.set()

def beside(call):
    sent.clear()
    go.set()
    call()
    sent.wait()

thread = threading.Thread(target=pester)
thread.start()
# The call's length beside the spinning thread, without signals.
longest = 0.0
for _ in range(3):
    start = time.perf_counter()
    beside(write)
    longest = max(longest, time.perf_counter() - start)
span[0] = 1.2 * longest

def attempt():
    with open(path, "wb") as f:
        f.write(b"old")
    in_call[0] = True
    try:
        write()
        in_call[0] = False
        outcome = "returned"
    except KeyboardInterrupt:
        in_call[0] = False
        outcome = "interrupted"
    with open(path, "rb") as f:
        got = f.read()
    return outcome + " " + ("old" if got == b"old" else "new" if len(got) == size else "other")

outcomes = {}
for _ in range(trials):
    outcome = []
    beside(lambda: outcome.append(attempt()))
    outcomes[outcome[0]] = outcomes.get(outcome[0], 0) + 1
span[0] = 0
go.set()
thread.join()
print(json.dumps([outcomes, sorted(os.listdir(os.path.dirname(path)))]), file=report)
"""


@pytest.mark.parametrize("writer", ["SaveSystemStateToDiskFile", "qasm(filename=)", "qasm(formatted=True, filename=)",
                                    "qasm3(filename=)", "draw(filename=)"])
def test_ctrl_c_at_any_moment_raises_only_where_the_old_file_stands(tmp_path, writer):
    # The last look for Ctrl-C and the replacing are made holding the
    # interpreter, which the call keeps until it returns: no other thread's
    # Python code runs in between, and a Ctrl-C that comes after that look is
    # raised after the call. It used to be raised by the call too when it
    # came while the call waited for the interpreter after the replacing
    # (about one call in five here).
    path = tmp_path / "out"
    out = subprocess.run([sys.executable, "-c", CTRL_C_BESIDE_A_THREAD, str(path), writer, "60"],
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    outcomes, left = json.loads(out.stdout)
    assert set(outcomes) == {"interrupted old", "returned new"}, outcomes
    assert left == ["out"]


# Daemon threads write files over and over, each its own (the state of 16
# qubits after 16 layers of random rotations and CX gates, some 500 kB; a
# circuit's OpenQASM 2 and 3 text and its drawing, which draw also prints),
# when the program ends: at the end of its script, by sys.exit, or by an
# exception nothing catches. Each file held "old" before, and each write was
# seen under way (its new file beside it) before the end came. The script
# writes each file once first beside it, whole, for the test to compare.
EXIT_WHILE_WRITING = """
import os, random, sys, threading, time, warnings
import HalcyonForgeLib as hfl
directory, ending = sys.argv[1], sys.argv[2]
warnings.simplefilter("ignore")  # the run's cut of tiny singular values
report, sys.stdout = sys.stdout, open(os.devnull, "w")  # what draw prints
rng = random.Random(5)
chain = hfl.QuantumCircuit(16, 16)
for layer in range(16):
    for q in range(16):
        chain.ry(rng.uniform(0, 3), q)
        chain.rz(rng.uniform(0, 3), q)
    for q in range(layer % 2, 15, 2):
        chain.cx(q, q + 1)
state = hfl.BackendV2().run(chain, shots=1).result()
text = hfl.QuantumCircuit(4, 4)
for _ in range(5000):
    text.cx(0, 1)
    text.rz(0.5, 1)
writers = {
    "run.state": state.SaveSystemStateToDiskFile,
    "circuit.qasm": lambda path: text.qasm(filename=path),
    "circuit.qasm3": lambda path: text.qasm3(filename=path),
    "circuit.txt": lambda path: text.draw(filename=path),
}
for name, write in writers.items():
    write(os.path.join(directory, name + ".whole"))
    with open(os.path.join(directory, name), "wb") as f:
        f.write(b"old")

def keep_writing(write, path):
    while True:
        write(path)

for name, write in writers.items():
    threading.Thread(target=keep_writing, args=(write, os.path.join(directory, name)), daemon=True).start()
seen = set()
deadline = time.monotonic() + 60
while len(seen) < len(writers) and time.monotonic() < deadline:
    seen.update(name for entry in os.listdir(directory) for name in writers if entry.startswith("." + name + "."))
print(" ".join(sorted(seen)), file=report, flush=True)
if ending == "sys.exit":
    sys.exit(0)
if ending == "raise":
    raise RuntimeError("the end")
"""


# The exit ends the writes as Ctrl-C ends them: the new file goes, and the
# file at the path is the old one or the whole new one. The threads, which
# the exit ends in their writes, left their new files beside the files
# (every time, with any ending), and a thread that the exit met as it took
# its last look for Ctrl-C, holding the interpreter, kept the exit waiting
# for ever (one exit in three).
def test_an_exit_while_threads_write_files_leaves_each_old_or_whole_and_nothing_beside(tmp_path):
    endings = {"script end": 0, "sys.exit": 0, "raise": 1}
    names = ["circuit.qasm", "circuit.qasm3", "circuit.txt", "run.state"]

    def end(ending):
        directory = tmp_path / ending.replace(" ", "_")
        directory.mkdir()
        out = subprocess.run([sys.executable, "-c", EXIT_WHILE_WRITING, str(directory), ending],
                             capture_output=True, text=True, timeout=300)
        files = {}
        for entry in sorted(os.listdir(directory)):
            if entry.endswith(".whole"):
                continue
            got = (directory / entry).read_bytes()
            whole = (directory / (entry + ".whole")).read_bytes() if entry in names else None
            # A state file's date and time change from one save to the next, not its size.
            same = got == whole or (entry == "run.state" and whole is not None and len(got) == len(whole))
            files[entry] = "old" if got == b"old" else "whole" if same else "other"
        return out.returncode, out.stdout.split(), files, out.stderr

    with concurrent.futures.ThreadPoolExecutor(len(endings)) as pool:
        seen = dict(zip(endings, pool.map(end, endings)))
    for ending, (code, written, files, stderr) in seen.items():
        assert code == endings[ending] and written == names, (ending, code, written, stderr[-2000:])
        assert sorted(files) == names and set(files.values()) <= {"old", "whole"}, (ending, files)
        assert "terminate" not in stderr, (ending, stderr[-2000:])

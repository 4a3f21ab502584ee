"""Files the library writes (run output, OpenQASM text, drawings, state
files): only a regular file or a new one is written, a FIFO or a device is
refused at once, and the writing lets other Python threads run."""
import os
import subprocess
import sys
import threading
import time

import pytest

import HalcyonForgeLib as hfl

PER_SHOT_PROGRAM = ('OPENQASM 3;\ninclude "stdgates.inc";\n'
                    "qubit[2] q; bit c; x q[0]; c = measure q[0]; if (c == 1) { h q[1]; } "
                    "output bit res; res = measure q[0];")


def bell():
    qc = hfl.QuantumCircuit(2, 2)
    qc.h(0)
    qc.cx(0, 1)
    qc.measure([0, 1], [0, 1])
    return qc


def run_program_file(tmp_path, path):
    program = tmp_path / "per_shot.qasm"
    program.write_text(PER_SHOT_PROGRAM)
    return hfl.BackendV2().run(str(program), shots=5, file=path)


# Every writer: the call that writes the file at path, and the report of a
# path it refuses (a prefix, for the run's "... (not a regular file)").
WRITERS = {
    "run": (lambda tmp_path, path: hfl.BackendV2().run(bell(), shots=5, file=path), "Error opening file: {}"),
    "file run": (run_program_file, "Error opening file: {}"),
    "qasm": (lambda tmp_path, path: bell().qasm(filename=path), "Unable to write the OpenQASM file: {}"),
    "qasm3": (lambda tmp_path, path: bell().qasm3(filename=path), "Unable to write the OpenQASM file: {}"),
    "draw": (lambda tmp_path, path: bell().draw(filename=path), "Unable to open file for writing circuit"),
    "state": (lambda tmp_path, path: hfl.BackendV2().run(bell(), shots=1).result().SaveSystemStateToDiskFile(path),
              "Unable to open the file: {}"),
}

# Opens the FIFO for reading after a few seconds: a writer stuck in its open
# is let go (the test then fails instead of hanging), and the bytes that
# reached the pipe are counted.
RESCUER = """
import sys, time
time.sleep(3)
with open(sys.argv[1], "rb") as pipe:
    print(len(pipe.read()), flush=True)
"""


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_fifos_and_devices_are_refused_at_once(tmp_path, writer, capsys):
    call, refusal = WRITERS[writer]
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    rescuer = subprocess.Popen([sys.executable, "-c", RESCUER, str(fifo)], stdout=subprocess.PIPE, text=True)
    try:
        for path in [str(fifo), "/dev/null", "/dev/full"]:
            start = time.monotonic()
            with pytest.raises(RuntimeError) as error:
                call(tmp_path, path)
            assert time.monotonic() - start < 1.0, path
            assert str(error.value).startswith(refusal.format(path)), (path, str(error.value))
    finally:
        rescuer.kill()
        rescuer.wait()
    assert rescuer.stdout.read() == ""  # it never got a writer
    assert capsys.readouterr().out == ""  # the drawing is not printed either


def sizes_seen_during(path, call):
    """Runs call while another Python thread keeps looking at the size of the
    file at path; returns the sizes it saw. A call that holds the interpreter
    from opening the file to closing it shows none but the ones before and
    after."""
    seen = set()
    done = threading.Event()

    def watch():
        while not done.is_set():
            try:
                seen.add(os.stat(path).st_size)
            except FileNotFoundError:
                pass

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        call()
    finally:
        done.set()
        watcher.join()
    return seen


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
    seen = sizes_seen_during(path, call)
    final = path.stat().st_size
    capsys.readouterr()
    assert final > 5_000_000
    # A size other than the old file's and the new one's was seen while the
    # file was being replaced.
    assert seen - {1, final}, sorted(seen)

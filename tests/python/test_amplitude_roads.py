"""The amplitude of a stored bit string is its amplitude in the state before
the first measurement, on every road: one shot and many, shots drawn from
that state, walked on the caller's thread or on shot threads, queued jobs,
file runs of qasm() and qasm3() text, and programs interpreted once per shot
because they read a measured bit. get_amplitude, the amplitudes of data()
and the lines of generate_amplitude=True, file= are checked against the
state before the measurements, worked out with numpy."""
import pytest

import HalcyonForgeLib as hfl
from test_execution import build, close

TOL = 1e-7
HEADER = 'OPENQASM 3.0;\ninclude "stdgates.inc";\n'
GATES = [("h", [], [0]), ("ry", [1.0], [1]), ("cx", [], [0, 2])]


def measured_at_the_end():
    qc, _ = build(GATES, 3)
    for q in range(3):
        qc.measure(q, q)
    return qc


def gates_after_the_first_measurement():
    # q0 is measured first; then q1 turns and q2 is flipped back where q0
    # read 1, so "001" and "011" are stored with amplitude 0 before the
    # measurements, though the shots that store them end in those states.
    m = hfl.ClassicalRegister(1, "m")
    qc = hfl.QuantumCircuit(hfl.QuantumRegister(3, "q"), m, hfl.ClassicalRegister(2, "c"))
    for name, angles, qubits in GATES:
        getattr(qc, name)(*angles, *qubits)
    qc.measure(0, 0)
    qc.h(1)
    qc.x(2).c_if(m, 1)
    qc.measure(1, 1)
    qc.measure(2, 2)
    return qc


# A circuit, and a program that builds it while it runs: it reads a measured
# bit, so it is interpreted once for each shot.
CIRCUITS = {
    "measured at the end": (
        measured_at_the_end,
        "qubit[3] q; bit[3] c; h q[0]; ry(1.0) q[1]; cx q[0], q[2]; c = measure q; if (c[0] == 1) { }"),
    "gates after the first measurement": (
        gates_after_the_first_measurement,
        "qubit[3] q; bit[3] c; h q[0]; ry(1.0) q[1]; cx q[0], q[2]; c[0] = measure q[0]; h q[1]; "
        "if (c[0] == 1) { x q[2]; } c[1] = measure q[1]; c[2] = measure q[2];"),
}

# source: the circuit, its qasm() or qasm3() text in a file, or the program
# in a file; then the run's options ("lines": generate_amplitude=True, file=).
ROADS = {
    "one shot": ("circuit", {"shots": 1}),
    "one shot, lines": ("circuit", {"shots": 1, "lines": True}),
    "three shots, lines": ("circuit", {"shots": 3, "lines": True}),
    "150 shots drawn": ("circuit", {"shots": 150, "max_threads": 4}),
    "150 shots on the caller's thread, lines": ("circuit", {"shots": 150, "max_threads": 1, "lines": True}),
    "150 shots on shot threads, lines": ("circuit", {"shots": 150, "max_threads": 4, "lines": True}),
    "async, one shot, lines": ("circuit", {"shots": 1, "mode": "async", "lines": True}),
    "async, 150 shots, lines": ("circuit", {"shots": 150, "max_threads": 4, "mode": "async", "lines": True}),
    "qasm() file, one shot, lines": ("qasm", {"shots": 1, "lines": True}),
    "qasm() file, three shots, lines": ("qasm", {"shots": 3, "lines": True}),
    "qasm3() file, one shot, lines": ("qasm3", {"shots": 1, "lines": True}),
    "qasm3() file, 150 shots, lines": ("qasm3", {"shots": 150, "max_threads": 4, "lines": True}),
    "program, one shot": ("program", {"shots": 1}),
    "program, one shot, lines": ("program", {"shots": 1, "lines": True}),
    "program, three shots, lines": ("program", {"shots": 3, "lines": True}),
    "program, 150 shots on shot threads, lines": ("program", {"shots": 150, "max_threads": 4, "lines": True}),
    "program, async, three shots, lines": ("program", {"shots": 3, "mode": "async", "lines": True}),
}


def state_before_the_measurements():
    _, ref = build(GATES, 3)
    return ref.psi


def test_the_reference_state():
    # |amplitude| 0.6205 for 000 and 101, 0.339 for 010 and 111, 0 elsewhere.
    psi = abs(state_before_the_measurements())
    assert close(psi[[0b000, 0b101, 0b010, 0b111]], [0.6205446, 0.6205446, 0.3390050, 0.3390050], 1e-6)
    assert close(psi[[0b001, 0b011, 0b100, 0b110]], [0] * 4, 1e-12)


@pytest.mark.parametrize("road", list(ROADS))
@pytest.mark.parametrize("circuit", list(CIRCUITS))
def test_a_stored_bit_strings_amplitude_is_that_before_the_first_measurement(tmp_path, circuit, road):
    make, program = CIRCUITS[circuit]
    source, options = ROADS[road]
    options = dict(options)
    psi = state_before_the_measurements()
    lines = tmp_path / "lines.txt"
    if options.pop("lines", False):
        options.update(generate_amplitude=True, file=str(lines))
    if source == "circuit":
        target = make()
    else:
        target = tmp_path / "source.qasm"
        target.write_text(HEADER + program if source == "program" else getattr(make(), source)())
        target = str(target)
    job = hfl.BackendV2().run(target, precision="double", **options)
    if options.get("mode") == "async":
        job.wait_for_final_state(timeout=120, wait=0.01)
    result = job.result()
    memory = result.get_memory()
    assert len(memory) == options["shots"]
    keys = list(result.get_counts())
    expected = [psi[int(key, 2)] for key in keys]
    assert close(result.get_amplitude(0, 0), expected, TOL)
    assert close([complex(*pair) for pair in result.data(0)["amplitudes"]], expected, TOL)
    if "file" in options:
        written = lines.read_text().splitlines()
        assert [line.split()[0] for line in written] == memory
        for line in written:
            bits, re_part, im_part = line.split()
            assert abs(complex(float(re_part), float(im_part)) - psi[int(bits, 2)]) < TOL, line


@pytest.mark.parametrize("shots", [1, 3, 150])
def test_a_circuit_that_measures_first_reads_amplitudes_of_the_state_it_started_from(shots):
    # Nothing comes before the first measurement: the state then is |00>,
    # whatever the gates after it leave (a shot that stores "11" ends in |11>).
    qc = hfl.QuantumCircuit(2, 2)
    qc.measure(0, 0)
    qc.h(0)
    qc.cx(0, 1)
    qc.measure(0, 0)
    qc.measure(1, 1)
    result = hfl.BackendV2().run(qc, shots=shots, precision="double").result()
    keys = list(result.get_counts())
    assert set(keys) <= {"00", "11"}
    assert close(result.get_amplitude(0, 0), [1.0 if key == "00" else 0.0 for key in keys], TOL)

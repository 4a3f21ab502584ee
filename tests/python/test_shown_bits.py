"""Which classical bits a circuit shows (its output registers, the registers
that discard what they receive, the values stored in its bits) is one fact on
every road: a circuit restored from a state file counts the bits the saved
one counts, with its stored values; the writers and the drawer read the
restored circuit as the saved one; qasm() refuses what an OpenQASM 2.0 text
would count otherwise; a result's register text shows what its counts show;
and the amplitude file and get_amplitude name an amplitude by the same bits.
The expected bits are worked out by hand from each program, the amplitudes
with numpy."""
import math
import random

import numpy as np
import pytest

import HalcyonForgeLib as hfl
from test_state_file import build_header, parse_header

HEADER = 'OPENQASM 3.0;\ninclude "stdgates.inc";\n'
SHOTS = 3


def load(body):
    return hfl.QuantumCircuit.from_qasm_str(HEADER + body)


def from_python():
    # A circuit built in Python that takes a program's stored values by compose.
    qc = hfl.QuantumCircuit(2, 2)
    qc.compose(load('qubit[2] q; bit[2] c = "01";'), inplace=True)
    qc.x(1)
    qc.measure(1, 1)
    return qc


def with_register_added(body):
    # A register added from Python to a program's circuit, and measured into.
    qc = load(body)
    qc.AddClBits(1, "extra")
    qc.measure(1, qc.num_clbits - 1)
    return qc


def plain():
    qc = hfl.QuantumCircuit(2, 2)
    qc.x(0)
    qc.measure(0, 0)
    return qc


def output_refusal(output, other):
    return ("OpenQASM 2.0 cannot express the output register %s, beside which %s is not counted, as every "
            "classical bit it declares is counted; use qasm3()." % (output, other))


def stored_refusal(bit):
    return "OpenQASM 2.0 cannot express the value 1 stored in classical bit %s; use qasm3()." % bit


# make: the circuit; counts: the one key of its run; restored: the key of a
# run of the restored circuit as it comes (the stored values of the bits
# shown); remeasured: the key once each classical bit k is measured again
# from qubit k % n, in the saved and the restored circuit alike (every
# program ends in a basis state); version: the state file's; qasm: the
# refusal of qasm() of the restored circuit, None where it writes a text.
CASES = {
    # c (bit 0), o (bit 1, the output), discarded (bit 2): o alone is counted.
    "an output beside a register and a discarding measurement": dict(
        make=lambda: load("qubit[3] q; bit[1] c; output bit[1] o; x q[0]; x q[1]; c[0] = measure q[1]; "
                          "o[0] = measure q[0]; measure q[2];"),
        counts="1", restored="0", remeasured="1", version=b"00.03.000", qasm=output_refusal("o", "c")),
    # c (bit 0), discarded (bit 1).
    "a measurement without a target": dict(
        make=lambda: load("qubit[2] q; bit[1] c; x q[0]; measure q[1]; c[0] = measure q[0];"),
        counts="1", restored="0", remeasured="1", version=b"00.03.000", qasm=None),
    # o[0] holds the stored 1 from the start of each shot; the measurement
    # it took over writes the discarded bit 2.
    "a store that takes over a measured bit": dict(
        make=lambda: load("qubit[2] q; output bit[2] o; x q[1]; o[0] = measure q[0]; o[0] = 1; "
                          "o[1] = measure q[1];"),
        counts="11", restored="01", remeasured="10", version=b"00.03.000", qasm=stored_refusal("o[0]")),
    # c[0] stores 0, which only the newest version says.
    "stored values": dict(
        make=lambda: load('qubit[2] q; bit[2] c = "10";'),
        counts="10", restored="10", remeasured="00", version=b"00.04.000", qasm=stored_refusal("c[1]")),
    "stored ones alone": dict(
        make=lambda: load('qubit[2] q; bit[2] c; c[1] = 1;'),
        counts="10", restored="10", remeasured="00", version=b"00.03.000", qasm=stored_refusal("c[1]")),
    # The block's bit b is its own register, which the program never shows.
    "a block's bit": dict(
        make=lambda: load("qubit[2] q; bit[1] c; x q; for int i in [0:0] { bit b; b = measure q[1]; } "
                          "c[0] = measure q[0];"),
        counts="1", restored="0", remeasured="1", version=b"00.03.000", qasm=None),
    "every register an output": dict(
        make=lambda: load("qubit[2] q; output bit[1] a; output bit[1] b; x q[1]; a[0] = measure q[0]; "
                          "b[0] = measure q[1];"),
        counts="10", restored="00", remeasured="10", version=b"00.03.000", qasm=None),
    "values composed into a circuit built in Python": dict(
        make=from_python, counts="11", restored="01", remeasured="10", version=b"00.04.000",
        qasm=stored_refusal("meas[0]")),
    # Counted beside the program's bit registers, as by a circuit made
    # otherwise; beside output registers, not.
    "a register added from Python to a program's circuit": dict(
        make=lambda: with_register_added("qubit[2] q; bit[1] c; x q; c[0] = measure q[0];"),
        counts="11", restored="00", remeasured="11", version=b"00.02.000", qasm=None),
    "a register added from Python beside an output": dict(
        make=lambda: with_register_added("qubit[2] q; output bit[1] o; x q; o[0] = measure q[0];"),
        counts="1", restored="0", remeasured="1", version=b"00.03.000", qasm=output_refusal("o", "extra")),
    "a circuit that marks nothing": dict(
        make=plain, counts="01", restored="00", remeasured="01", version=b"00.02.000", qasm=None),
}


def run(qc, shots=SHOTS):
    return hfl.BackendV2().run(qc, shots=shots, precision="double").result()


def only_key(result):
    counts = result.get_counts()
    assert len(counts) == 1 and sum(counts.values()) == SHOTS, counts
    key = next(iter(counts))
    assert result.get_memory() == [key] * SHOTS
    return key


def remeasure(qc):
    for clbit in range(qc.num_clbits):
        qc.measure(clbit % qc.num_qubits, clbit)
    return qc


def declarations(text):
    """The registers and stored values a qasm3() text declares."""
    return text.split("// Register definitions\n", 1)[1].split("\n\n", 1)[0]


def writer_texts(qc):
    """What every writer makes of qc: qasm3(), qasm() (or its refusal) and the drawing."""
    try:
        qasm = qc.qasm()
    except RuntimeError as error:
        qasm = error
    return qc.qasm3(), qasm, str(qc)


@pytest.mark.parametrize("case", list(CASES))
def test_a_restored_circuit_shows_the_bits_the_saved_one_shows(tmp_path, case):
    expect = CASES[case]
    saved = expect["make"]()
    result = run(saved)
    key = only_key(result)
    assert key == expect["counts"]
    # The register text shows what the counts show, on every read-out.
    assert result.get_classicalregister() == key
    assert result.data(0)["creg"] == key
    assert repr(result).endswith(",classical_bits = %d)" % len(key))
    # Its texts reload to its counts, or qasm() refuses it.
    qasm3, qasm, _ = writer_texts(saved)
    assert only_key(run(hfl.QuantumCircuit.from_qasm_str(qasm3))) == key
    if isinstance(qasm, str):
        assert only_key(run(hfl.QuantumCircuit.from_qasm_str(qasm))) == key
    else:
        assert str(qasm).startswith("OpenQASM 2.0 cannot express ")

    path = tmp_path / "saved.state"
    result.SaveSystemStateToDiskFile(str(path))
    assert parse_header(path.read_bytes())["version"] == expect["version"]
    restored = hfl.QuantumCircuit(simulation_state_file=str(path))
    assert only_key(run(restored)) == expect["restored"]
    assert run(restored).get_classicalregister() == expect["restored"]

    # Every writer reads the restored circuit as it reads the saved one
    # without its instructions, and qasm3() reloads to the same counts. The
    # restored circuit stores every value the saved one stores, where its
    # empty copy keeps only those its instructions leave (none of a bit they
    # measure): the texts differ in those alone.
    empty = saved.copy_empty_like()
    qasm3, qasm, drawing = writer_texts(restored)
    empty_qasm3, empty_qasm, empty_drawing = writer_texts(empty)
    assert (str(qasm), drawing) == (str(empty_qasm), empty_drawing)
    assert declarations(qasm3) == declarations(saved.qasm3())
    assert qasm3.replace(declarations(qasm3), "") == empty_qasm3.replace(declarations(empty_qasm3), "")
    assert only_key(run(hfl.QuantumCircuit.from_qasm_str(qasm3))) == expect["restored"]
    if expect["qasm"] is None:
        assert only_key(run(hfl.QuantumCircuit.from_qasm_str(qasm))) == expect["restored"]
    else:
        assert str(qasm) == expect["qasm"]
    # A circuit made from the restored one shows its bits too.
    assert only_key(run(restored.control(1))) == expect["restored"]

    # The same measurements added to both count the same bits.
    assert only_key(run(remeasure(saved.copy()))) == expect["remeasured"]
    assert only_key(run(remeasure(restored))) == expect["remeasured"]


def test_random_programs_restore_to_the_bits_they_show(tmp_path):
    """Programs of outputs, plain registers, measurements with and without a
    target, stores and block bits: the restored circuit and the loaded one,
    each with every classical bit measured again, count alike, and the
    restored one counts the bits the program shows, worked out here."""
    rng = random.Random(88)
    path = str(tmp_path / "random.state")
    for trial in range(40):
        n = rng.randint(1, 3)
        lines = ["qubit[%d] q;" % n]
        registers = []  # name, size, output
        for k in range(rng.randint(1, 3)):
            size, output = rng.randint(1, 2), rng.random() < 0.4
            lines.append("%sbit[%d] r%d;" % ("output " if output else "", size, k))
            registers.append(("r%d" % k, size, output))
        ones = [rng.random() < 0.5 for _ in range(n)]
        lines += ["x q[%d];" % q for q in range(n) if ones[q]]
        for _ in range(rng.randint(0, 4)):
            roll, q = rng.random(), rng.randrange(n)
            name, size, _ = rng.choice(registers)
            if roll < 0.2:
                lines.append("measure q[%d];" % q)
            elif roll < 0.3:
                lines.append("for int i in [0:0] { bit b; b = measure q[%d]; }" % q)
            elif roll < 0.75:
                lines.append("%s[%d] = measure q[%d];" % (name, rng.randrange(size), q))
            else:
                lines.append("%s[%d] = %d;" % (name, rng.randrange(size), rng.randint(0, 1)))
        text = "\n".join(lines)
        saved = load(text)
        run(saved).SaveSystemStateToDiskFile(path)
        restored = hfl.QuantumCircuit(simulation_state_file=path)
        # The program's registers come first, in their order; each bit k then
        # holds qubit k % n, and the outputs alone show when there are some.
        shown = [r for r in registers if r[2]] or registers
        expected, start = "", 0
        for name, size, output in registers:
            if (name, size, output) in shown:
                expected = "".join("1" if ones[(start + i) % n] else "0" for i in range(size))[::-1] + expected
            start += size
        assert only_key(run(remeasure(restored))) == expected, text
        assert only_key(run(remeasure(saved))) == expected, text


def test_files_of_earlier_versions_restore_with_plain_registers(tmp_path):
    saved = CASES["an output beside a register and a discarding measurement"]["make"]()
    result = run(saved)
    path = tmp_path / "marked.state"
    result.SaveSystemStateToDiskFile(str(path))
    data = path.read_bytes()
    h = parse_header(data)
    assert h["marks"] == [0, 1, 2] and h["ones"] == []
    payload = data[h["end"]:]
    for version in (b"00.02.000", b"00.01.000"):
        old = tmp_path / ("old" + version.decode() + ".state")
        old.write_bytes(build_header(h, version=version) + payload)
        restored = hfl.QuantumCircuit(simulation_state_file=str(old))
        # As such files always restored: three plain registers, all counted.
        assert only_key(run(restored)) == "000"
        assert "output" not in restored.qasm3()
        assert only_key(run(remeasure(restored))) == "011"


def test_damaged_marks_are_refused(tmp_path):
    saved = load('qubit[2] q; bit[1] c; output bit[1] o = "1"; x q[0];')
    path = tmp_path / "marked.state"
    run(saved).SaveSystemStateToDiskFile(str(path))
    data = path.read_bytes()
    h = parse_header(data)
    assert (h["marks"], h["ones"]) == ([0, 1], [1])
    payload = data[h["end"]:]
    v3 = b"00.03.000"
    cases = [
        (dict(marks=[0]), "Invalid file provided."),
        (dict(marks=[0, 1, 0]), "Invalid file provided."),
        (dict(marks=[0, 5]), "Invalid file provided."),
        (dict(ones=[2]), "Invalid file provided."),
        (dict(ones=[1, 0]), "Invalid file provided."),
        (dict(ones=[1, 1]), "Invalid file provided."),
    ]
    for index, (fields, message) in enumerate(cases):
        damaged = tmp_path / ("damaged%d.state" % index)
        damaged.write_bytes(build_header(dict(h, **fields), version=v3) + payload)
        with pytest.raises(RuntimeError) as error:
            hfl.QuantumCircuit(simulation_state_file=str(damaged))
        assert str(error.value) == message, fields
    # A count of stored ones beyond the bytes that remain, and every cut of
    # the header, are short reads.
    count_at = h["end"] - 16 - 8 * (1 + len(h["layout"])) - 8 * (1 + len(h["ones"]))
    huge = bytearray(data)
    huge[count_at:count_at + 8] = (1 << 62).to_bytes(8, "little")
    short = [bytes(huge)] + [data[:cut] for cut in range(0, h["end"], 5)]
    for index, bytes_ in enumerate(short):
        damaged = tmp_path / ("short%d.state" % index)
        damaged.write_bytes(bytes_)
        with pytest.raises(RuntimeError, match="^Error reading from file$"):
            hfl.QuantumCircuit(simulation_state_file=str(damaged))


def test_qasm_refuses_outputs_beside_other_registers():
    # The circuit counts o alone; a 2.0 text of it would count c too.
    mixed = load("qubit[2] q; bit[1] c; output bit[1] o; x q[1]; c[0] = measure q[1]; o[0] = measure q[0];")
    assert only_key(run(mixed)) == "0"
    with pytest.raises(RuntimeError) as error:
        mixed.qasm()
    assert str(error.value) == output_refusal("o", "c")
    # Outputs that are all the registers change nothing a 2.0 text counts.
    outputs = load("qubit[2] q; output bit[1] a; output bit[1] b; x q[1]; a[0] = measure q[0]; "
                   "b[0] = measure q[1];")
    assert only_key(run(hfl.QuantumCircuit.from_qasm_str(outputs.qasm()))) == only_key(run(outputs)) == "10"


# ---- amplitudes ------------------------------------------------------------

def ry_pair(a, b):
    """ry(a) on qubit 0 and ry(b) on qubit 1 from |00>, index = q1 q0."""
    f0 = [math.cos(a / 2), math.sin(a / 2)]
    f1 = [math.cos(b / 2), math.sin(b / 2)]
    return np.array([f0[i & 1] * f1[i >> 1] for i in range(4)], dtype=complex)


def plus_on_qubit_0():
    return np.array([1, 1, 0, 0], dtype=complex) / math.sqrt(2)


# A program, the state before its first measurement (None: the bits it shows
# name no basis state, and both roads refuse), and the roads it runs on.
AMPLITUDE_CASES = {
    "one bit shown of two qubits": (
        "qubit[2] q; bit[1] c; ry(0.5) q[0]; ry(1.2) q[1]; c[0] = measure q[0]; measure q[1];",
        None, ["circuit", "file"]),
    "a bit per qubit beside a discarding measurement": (
        "qubit[2] q; bit[2] c; ry(0.5) q[0]; ry(1.2) q[1]; measure q[0]; c[0] = measure q[0]; "
        "c[1] = measure q[1];",
        ry_pair(0.5, 1.2), ["circuit", "file"]),
    "outputs of a bit per qubit beside another register": (
        "qubit[2] q; output bit[2] o; bit[1] c; ry(0.5) q[0]; ry(1.2) q[1]; c[0] = measure q[1]; "
        "o[0] = measure q[0]; o[1] = measure q[1];",
        ry_pair(0.5, 1.2), ["circuit", "file"]),
    # Reads a measured bit: interpreted once per shot. A shot that reads 1
    # flips q1 and stores "11", whose amplitude before the measurements is 0.
    "a program interpreted once per shot": (
        "qubit[2] q; output bit[2] o; bit[1] c; h q[0]; c[0] = measure q[0]; if (c[0] == 1) { x q[1]; } "
        "o[0] = measure q[0]; o[1] = measure q[1];",
        plus_on_qubit_0(), ["file"]),
    "the same with one output bit": (
        "qubit[2] q; output bit[1] o; bit[1] c; h q[0]; c[0] = measure q[0]; if (c[0] == 1) { x q[1]; } "
        "o[0] = measure q[1];",
        None, ["file"]),
}


@pytest.mark.parametrize("case", list(AMPLITUDE_CASES))
def test_the_amplitude_file_and_get_amplitude_name_amplitudes_by_the_bits_shown(tmp_path, case):
    body, psi, roads = AMPLITUDE_CASES[case]
    program = tmp_path / "program.qasm"
    program.write_text(HEADER + body)
    backend = hfl.BackendV2()
    for road in roads:
        source = load(body) if road == "circuit" else str(program)
        plain_result = backend.run(source, shots=40, precision="double").result()
        lines = tmp_path / (road + ".txt")
        if psi is None:
            with pytest.raises(RuntimeError, match="^Invalid measurement string$"):
                plain_result.get_amplitude(0, 0)
            assert plain_result.data(0)["amplitudes"] == []
            with pytest.raises(RuntimeError, match="^Invalid measurement string$"):
                backend.run(load(body) if road == "circuit" else str(program), shots=40, precision="double",
                            generate_amplitude=True, file=str(lines))
            assert not lines.exists() or lines.read_text() == ""
            continue
        keys = list(plain_result.get_counts())
        expected = [psi[int(key, 2)] for key in keys]
        np.testing.assert_allclose(plain_result.get_amplitude(0, 0), expected, atol=1e-7)
        np.testing.assert_allclose([complex(*pair) for pair in plain_result.data(0)["amplitudes"]], expected,
                                   atol=1e-7)
        source = load(body) if road == "circuit" else str(program)
        result = backend.run(source, shots=40, precision="double", generate_amplitude=True,
                             file=str(lines)).result()
        written = lines.read_text().splitlines()
        assert [line.split()[0] for line in written] == result.get_memory()
        by_key = dict(zip(result.get_counts(), result.get_amplitude(0, 0)))
        for line in written:
            bits, re_part, im_part = line.split()
            value = complex(float(re_part), float(im_part))
            assert abs(value - psi[int(bits, 2)]) < 1e-7, (road, line)
            assert abs(value - by_key[bits]) < 1e-7, (road, line)

"""A condition on a classical register compares the integer of all the
register's bits with its value. A value has 64 bits, so a register with any
bit from 64 on set equals none, and one the register's bits cannot spell
holds never. The same on every road a condition takes: a
circuit's run on the caller's thread, on shot threads and as a queued job,
the OpenQASM 2.0 loader's circuit of the written text, and the OpenQASM 3
interpreter's run of it."""
import pytest

import HalcyonForgeLib as hfl

# (register width, bits set, condition value)
CASES = [
    (64, [63], 2**63),
    (64, list(range(64)), 2**64 - 1),
    (64, [], 0),
    (65, [64], 0),
    (65, [], 0),
    (65, list(range(64)), 2**64 - 1),
    (65, list(range(65)), 2**64 - 1),
    (65, [63, 64], 2**63),
    (130, [129], 0),
    (130, [3, 64], 8),
    (130, [3], 8),
    (130, [63], 2**63),
    (3000, [2999], 0),
    (3000, [0, 1], 3),
    # Values the register's bits cannot spell never hold; the OpenQASM 2.0
    # loader refused them (E37), so the text the writers made of them did
    # not load again. 9 on three bits is no 1 cut to the width.
    (1, [], 2),
    (1, [0], 2),
    (1, [0], 3),
    (3, [0], 9),
    (4, [], 16),
    (4, [0, 1, 2, 3], 16),
    (4, [0, 1, 2, 3], 2**64 - 1),
]


def conditioned_x(width, set_bits, value):
    """x on qubit 1 under `w == value`, after the bits set_bits of the
    width-bit register w read 1; qubit 1 is then measured into o."""
    w = hfl.ClassicalRegister(width, "w")
    o = hfl.ClassicalRegister(1, "o")
    qc = hfl.QuantumCircuit(hfl.QuantumRegister(2, "q"), w, o)
    qc.x(0)
    for bit in set_bits:
        qc.measure(0, bit)
    qc.x(1).c_if(w, value)
    qc.measure(1, width)
    return qc


def run_road(backend, qc, road, tmp_path, shots, **options):
    """The memory of qc's shots, run by the road named."""
    if road.startswith("file"):
        path = tmp_path / "conditioned.qasm"
        path.write_text(qc.qasm3() if road == "file, OpenQASM 3" else qc.qasm())
        return backend.run(str(path), shots=shots, **options).result().get_memory()
    if road == "qasm2 loader":
        qc = hfl.qasm2().loads(qc.qasm())
    elif road == "from_qasm_str":
        qc = hfl.QuantumCircuit.from_qasm_str(qc.qasm())
    elif road == "shot threads":
        options["max_threads"] = 4
    elif road == "async":
        job = backend.run(qc, shots=shots, mode="async", **options)
        job.wait_for_final_state(timeout=120, wait=0.01)
        return job.result().get_memory()
    options.setdefault("max_threads", 1)
    return backend.run(qc, shots=shots, **options).result().get_memory()


ROADS = ["caller", "async", "qasm2 loader", "from_qasm_str", "file, OpenQASM 2.0", "file, OpenQASM 3"]


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("case", CASES, ids=lambda c: "w%d=%s==%d" % (c[0], "+".join(map(str, c[1])) or "0", c[2]))
def test_a_condition_compares_every_bit_of_its_register(backend, tmp_path, case, road):
    width, set_bits, value = case
    register = sum(2**b for b in set_bits)
    expected = str(int(register == value)) + "".join("1" if b in set_bits else "0" for b in reversed(range(width)))
    memory = run_road(backend, conditioned_x(width, set_bits, value), road, tmp_path, 3)
    assert memory == [expected] * 3


@pytest.mark.parametrize("precision", ["double", "single"])
@pytest.mark.parametrize("road", ["caller", "shot threads", "async", "qasm2 loader", "file, OpenQASM 3"])
@pytest.mark.parametrize("width", [65, 130])
def test_shots_that_set_a_high_bit_skip_the_condition_on_zero(backend, tmp_path, width, road, precision):
    # h, then a measurement into bit 64 decides each shot: the x under
    # `w == 0` runs exactly in the shots that read 0, on every shot thread
    # and in every later shot.
    w = hfl.ClassicalRegister(width, "w")
    o = hfl.ClassicalRegister(1, "o")
    qc = hfl.QuantumCircuit(hfl.QuantumRegister(2, "q"), w, o)
    qc.h(0)
    qc.measure(0, 64)
    qc.x(1).c_if(w, 0)
    qc.measure(1, width)
    shots = 400
    memory = run_road(backend, qc, road, tmp_path, shots, precision=precision)
    assert len(memory) == shots
    high = width - 1 - 64  # bit 64 in the text, after o
    seen = set()
    for shot in memory:
        o_bit, w_bits = shot[0], shot[1:]
        assert w_bits[:high] + w_bits[high + 1:] == "0" * (width - 1), shot
        assert o_bit == ("0" if w_bits[high] == "1" else "1"), shot
        seen.add(w_bits[high])
    assert seen == {"0", "1"}  # each with probability 1/2: both fail to show once in 2^399

"""The values a circuit stores in its classical bits, 0 as well as 1, and
when it stores them: a circuit made of two attached circuits counts as the
two programs written as one text, or the attach is refused; a program read
shot by shot stores what it stored itself, never a shot's outcome, as the
same program run whole does, in its state file too; and qasm3() writes the
bits that store a value, and only those, so that its text reloads to them.
The expected counts come from the one text, run on the file road, which
reads the measured bits a test needs shot by shot; every program here is
deterministic."""
import random
import re
import subprocess
import sys
import textwrap

import pytest

import HalcyonForgeLib as hfl
from test_state_file import build_header, parse_header

HEADER = 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[2] q;\nbit[2] c;\n'
SHOTS = 3
BEHIND = ("The attached circuit stores {v} in classical bit c[0], which this circuit already measures or tests: "
          "only a circuit attached at the front can bring that value.")
FRONT = ("This circuit stores {v} in classical bit c[0], which the circuit attached at the front measures or "
         "tests: only a circuit attached behind can leave that value in place.")


def run(qc_or_path):
    return hfl.BackendV2().run(qc_or_path, shots=SHOTS, precision="double").result()


def only_key(result):
    counts = result.get_counts()
    assert len(counts) == 1 and sum(counts.values()) == SHOTS, counts
    return next(iter(counts))


# A part of a program: stores first, then records. ("store", bit, value),
# ("x", qubit), ("measure", qubit, bit), ("test", bit, value, qubit) for
# `if (c[bit] == value) x q[qubit];`.
def part_text(part):
    lines = []
    for op in part:
        if op[0] == "store":
            lines.append("c[%d] = %d;" % op[1:])
        elif op[0] == "x":
            lines.append("x q[%d];" % op[1])
        elif op[0] == "measure":
            lines.append("c[%d] = measure q[%d];" % (op[2], op[1]))
        else:
            lines.append("if (c[%d] == %d) { x q[%d]; }" % op[1:])
    return "\n".join(lines) + "\n"


def part_circuit(part):
    """The circuit of a part: its stores loaded as an OpenQASM 3 program
    stores them, its records added after them."""
    stores = [op for op in part if op[0] == "store"]
    qc = hfl.QuantumCircuit.from_qasm_str(HEADER + part_text(stores))
    for op in part:
        if op[0] == "x":
            qc.x(op[1])
        elif op[0] == "measure":
            qc.measure(op[1], op[2])
        elif op[0] == "test":
            qc.x(op[3]).c_if(op[1], op[2])
    return qc


def one_text_key(tmp_path, first, second):
    path = tmp_path / "one_text.qasm"
    path.write_text(HEADER + part_text(first) + part_text(second))
    return only_key(run(str(path)))


def stores(v):
    # The part that stores v in c[0]; its own records never touch c[0].
    return [("store", 0, v), ("x", 1), ("measure", 1, 1)]


# What the other part does with c[0], and whether its records see the start
# of c[0] (those that measure or test it).
USES = {
    "measures": [("x", 0), ("measure", 0, 0)],
    "measures 0": [("measure", 0, 0)],
    "tests for 1": [("test", 0, 1, 1), ("measure", 1, 1)],
    "tests for 0": [("test", 0, 0, 1), ("measure", 1, 1)],
    "stores 0": [("store", 0, 0)],
    "stores 1": [("store", 0, 1)],
    "leaves it": [("x", 1)],
}


def attach(host, other, how):
    if how == "append":
        host.append(other)
    else:
        host.compose(other, front=how == "compose front", inplace=True)


def refused(how, stored_by, v, use):
    """The refusal the attach meets, by the rule written out: a value stored
    after records that measure the bit, or that test it while it holds
    another value, has no place in the circuit."""
    stored_later = (stored_by == "other") != (how == "compose front")
    if not stored_later:
        return None  # the records that use the bit come after the value, as in the text
    if use.startswith("measures") or (use.startswith("tests") and v == 1):
        return (FRONT if how == "compose front" else BEHIND).format(v=v)
    return None


CASES = [(how, stored_by, v, use) for how in ("append", "compose", "compose front")
         for stored_by in ("host", "other") for v in (0, 1) for use in USES]


def check_attach(tmp_path, how, host_part, other_part, message):
    """The attach is refused with message, leaving the host as it was, or
    the host counts as the one text of both parts in the order they run."""
    host, other = part_circuit(host_part), part_circuit(other_part)
    before = host.qasm3()
    if message is not None:
        with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
            attach(host, other, how)
        assert host.qasm3() == before
        return
    attach(host, other, how)
    first, second = (other_part, host_part) if how == "compose front" else (host_part, other_part)
    expected = one_text_key(tmp_path, first, second)
    assert only_key(run(host)) == expected
    # The text of the whole says what it stores, and reloads to the same counts.
    assert only_key(run(hfl.QuantumCircuit.from_qasm_str(host.qasm3()))) == expected


@pytest.mark.parametrize("how,stored_by,v,use", CASES, ids=["-".join(map(str, c)) for c in CASES])
def test_an_attached_store_counts_as_one_text_or_is_refused(tmp_path, how, stored_by, v, use):
    storing, using = stores(v), USES[use]
    host_part, other_part = (storing, using) if stored_by == "host" else (using, storing)
    check_attach(tmp_path, how, host_part, other_part, refused(how, stored_by, v, use))


# Stores whose value nothing sees, and tests that read the value either way.
MORE = {
    # The attached circuit measures the bit before anything reads it: its
    # store brings nothing, behind a host that measures the bit too.
    "a store its own measurement overwrites": ("append", [("x", 0), ("measure", 0, 0)],
                                               [("store", 0, 0), ("measure", 0, 0)], None),
    # A host bit that stores 1 already may be tested before a 1 is stored.
    "a test of the value the host stores already": ("append", [("store", 0, 1), ("test", 0, 1, 1)],
                                                    [("store", 0, 1)], None),
    "a test of another value than the host stores": ("append", [("store", 0, 0), ("test", 0, 0, 1)],
                                                     [("store", 0, 1)], BEHIND.format(v=1)),
    # At the front: the host's store that its own measurement overwrites
    # gives way to what the attached circuit leaves, which its test reads.
    "a front circuit tests a host store that nothing sees": (
        "compose front", [("store", 0, 1), ("measure", 1, 0)], [("test", 0, 0, 1), ("measure", 1, 1)], None),
    "a front circuit that stores the value the host stores and tests it": (
        "compose front", [("store", 0, 1)], [("store", 0, 1), ("test", 0, 1, 1), ("measure", 1, 1)], None),
    "a front circuit that stores another value and tests it": (
        "compose front", [("store", 0, 1)], [("store", 0, 0), ("test", 0, 0, 1), ("measure", 1, 1)],
        FRONT.format(v=1)),
    "both store: the later wins behind": ("compose", [("store", 0, 1)], [("store", 0, 0)], None),
    "both store: the later wins at the front": ("compose front", [("store", 0, 0)], [("store", 0, 1)], None),
}


@pytest.mark.parametrize("case", list(MORE))
def test_stores_nothing_sees_and_tests_of_the_same_value(tmp_path, case):
    check_attach(tmp_path, *MORE[case])


def measuring_composite(condition=None):
    """A circuit that holds, as one attached circuit, x q[0] and a
    measurement of q[0] into c[0], the whole under `condition` (bit, value)."""
    inner = hfl.QuantumCircuit(hfl.QuantumRegister(2, "q"), hfl.ClassicalRegister(2, "c"))
    inner.x(0)
    inner.measure(0, 0)
    gate = inner.to_gate()
    if condition is not None:
        gate.c_if(*condition)
    qc = hfl.QuantumCircuit(hfl.QuantumRegister(2, "q"), hfl.ClassicalRegister(2, "c"))
    qc.append(gate, [0, 1], [0, 1])
    return qc


def test_records_inside_attached_circuits_and_under_conditions():
    # A measurement inside an attached circuit measures the bit too.
    host = measuring_composite()
    with pytest.raises(RuntimeError, match="^" + re.escape(BEHIND.format(v=0)) + "$"):
        host.append(part_circuit([("store", 0, 0)]))
    # A register condition of an OpenQASM 2.0 program tests each of its bits.
    tested = hfl.QuantumCircuit.from_qasm_str(
        'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\ncreg c[2];\nif (c == 0) x q[1];\n')
    with pytest.raises(RuntimeError, match="^" + re.escape(BEHIND.format(v=1)) + "$"):
        tested.compose(part_circuit([("store", 0, 1)]), inplace=True)
    # A measurement that may not run leaves the stored value seen: under a
    # condition of its own, or inside a conditioned attached circuit.
    conditioned = part_circuit([("store", 0, 1)])
    conditioned.measure(0, 0).c_if(1, 1)
    inside = part_circuit([("store", 0, 1)])
    inside.compose(measuring_composite(condition=(1, 1)), inplace=True)
    for other in (conditioned, inside):
        host = part_circuit([("measure", 0, 0)])
        with pytest.raises(RuntimeError, match="^" + re.escape(BEHIND.format(v=1)) + "$"):
            host.append(other)
        with pytest.raises(RuntimeError, match="^A gate cannot carry .*c\\[0\\] holds 1"):
            other.to_gate()
    # A gate stores nothing, but at the front its records meet the host's
    # values as an attached circuit's do; behind, the host's values came first.
    inner = hfl.QuantumCircuit(hfl.QuantumRegister(2, "q"), hfl.ClassicalRegister(2, "c"))
    inner.measure(0, 0)
    for how in ("compose front", "compose"):
        host = part_circuit([("store", 0, 1)])
        if how == "compose front":
            with pytest.raises(RuntimeError, match="^" + re.escape(FRONT.format(v=1)) + "$"):
                host.compose(inner.to_gate(), [0, 1], [0, 1], front=True, inplace=True)
        else:
            host.compose(inner.to_gate(), [0, 1], [0, 1], inplace=True)
            assert only_key(run(host)) == "00"
    # One inside an attached circuit that always runs overwrites the value
    # before anything sees it: behind a measurement of the bit, the counts
    # are the one text's, where the store comes between the two measurements.
    overwritten = part_circuit([("store", 0, 0)])
    overwritten.compose(measuring_composite(), inplace=True)
    host = part_circuit([("measure", 0, 0)])
    host.append(overwritten)
    assert only_key(run(host)) == "01"


def test_each_attach_meets_what_the_host_does_now():
    """However the host changed since the attach before: a condition given
    to one of its gates tests the bit from then on, and a measurement that
    remove_final_measurements took out of an attached circuit no longer
    measures it."""
    host = part_circuit([])
    gate = host.x(1)
    host.compose(part_circuit([("store", 0, 1)]), inplace=True)
    gate.c_if(0, 1)
    with pytest.raises(RuntimeError, match="^" + re.escape(BEHIND.format(v=0)) + "$"):
        host.compose(part_circuit([("store", 0, 0)]), inplace=True)
    # A test of the value the bit holds already keeps its meaning.
    host.append(part_circuit([("store", 0, 1), ("measure", 1, 1)]))
    assert only_key(run(host)) == "11"

    host = part_circuit([("x", 1)])
    host.compose(measuring_composite(), inplace=True)
    with pytest.raises(RuntimeError, match="^" + re.escape(BEHIND.format(v=1)) + "$"):
        host.compose(part_circuit([("store", 0, 1)]), inplace=True)
    host.remove_final_measurements()
    host.compose(part_circuit([("store", 0, 1), ("measure", 1, 1)]), inplace=True)
    assert only_key(run(host)) == "11"


def test_a_gate_and_a_repetition_refuse_stored_values_their_records_see():
    # A stored 0 the records never overwrite is a value too.
    zero = part_circuit([("store", 0, 0), ("x", 1)])
    with pytest.raises(RuntimeError, match="^" + re.escape(
            "A gate cannot carry the values stored in the circuit's classical bits (c[0] holds 0); append or "
            "compose the circuit itself.") + "$"):
        zero.to_gate()
    # One its own measurement overwrites first is no refusal: it goes with the gate.
    part_circuit([("store", 0, 1), ("measure", 0, 0)]).to_gate()
    # Each repetition of the text stores again what the one before measured.
    measured = part_circuit([("store", 0, 1), ("test", 0, 1, 1), ("measure", 1, 0)])
    with pytest.raises(RuntimeError, match="^" + re.escape(
            "The repeated circuit stores 1 in classical bit c[0], which it also measures: only its first "
            "repetition can bring that value.") + "$"):
        measured.repeat(2)
    assert only_key(run(measured.repeat(1))) == "01"
    # Where no record writes the bit, a repetition reads the same value.
    tested = part_circuit([("store", 0, 1), ("test", 0, 1, 1)])
    assert only_key(run(tested.repeat(2))) == "01"
    # control keeps the stored 0: the controlled circuit is refused behind a
    # measurement of the bit as the circuit is.
    host = hfl.QuantumCircuit(hfl.QuantumRegister(3, "q"), hfl.ClassicalRegister(2, "c"))
    host.measure(1, 0)
    with pytest.raises(RuntimeError, match="^" + re.escape(BEHIND.format(v=0)) + "$"):
        host.compose(zero.control(1), inplace=True)


# ------------------------------------------------------------------ qasm3() of stored zeros

def test_qasm3_writes_each_stored_value_and_reloads_to_it():
    # (what the text declares, whether c[0] stores a value)
    cases = {
        # Every bit stores a value: one literal.
        'bit[2] c = "10";': ('bit[2] c = "10";\n', True),
        # Some bits store one: each alone, the others store nothing.
        "bit[2] c; c[0] = 0;": ("bit[2] c;\nc[0] = 0;\n", True),
        "bit[2] c; c[1] = 1;": ("bit[2] c;\nc[1] = 1;\n", False),
        "output bit[3] c; c[2] = 0; c[0] = 1;": ("output bit[3] c;\nc[0] = 1;\nc[2] = 0;\n", True),
    }
    for body, (declared, stores_c0) in cases.items():
        loaded = hfl.QuantumCircuit.from_qasm_str('OPENQASM 3.0;\nqubit[1] q;\n' + body)
        text = loaded.qasm3()
        assert "\n" + declared + "\n" in text, body
        again = hfl.QuantumCircuit.from_qasm_str(text)
        assert again.qasm3().split("*/", 1)[1] == text.split("*/", 1)[1], body
        # The reloaded circuit stores in c[0] what the loaded one stores:
        # behind a measurement of the bit, a stored value is refused, and a
        # bit that stores nothing takes the attach.
        for circuit in (loaded, again):
            host = hfl.QuantumCircuit(hfl.QuantumRegister(1, "h"), hfl.ClassicalRegister(loaded.num_clbits, "m"))
            host.measure(0, 0)
            if stores_c0:
                with pytest.raises(RuntimeError, match=r"^The attached circuit stores [01] in classical bit m\[0\]"):
                    host.compose(circuit, inplace=True)
            else:
                host.compose(circuit, inplace=True)
    # qasm() writes a stored 0 as the 0 a creg holds, and reloads to the same counts.
    loaded = hfl.QuantumCircuit.from_qasm_str('OPENQASM 3.0;\nqubit[1] q;\nbit[2] c = "00";\nx q[0];\n')
    assert "creg c[2];\n" in loaded.qasm()
    assert only_key(run(hfl.QuantumCircuit.from_qasm_str(loaded.qasm()))) == "00"


# ------------------------------------------------------------------ per-shot state files

# (a program that reads a measured bit, the same program with the read
# decided as its shots decide it, the key its restored circuit counts: the
# values the program stored, no outcome).
PER_SHOT = {
    "stores nothing": (
        "x q[0]; c[0] = measure q[0]; if (c[0]) { x q[1]; } c[1] = measure q[1];",
        "x q[0]; c[0] = measure q[0]; x q[1]; c[1] = measure q[1];", "00"),
    "a measured register read whole": (
        "x q; c = measure q; if (c == 3) { x q[0]; }",
        "x q; c = measure q; x q[0];", "00"),
    "stores 1 after the read": (
        "x q[0]; c[0] = measure q[0]; if (c[0]) { c[1] = 1; }",
        "x q[0]; c[0] = measure q[0]; c[1] = 1;", "10"),
    "stores 0 after the read": (
        "x q[0]; x q[1]; c[1] = measure q[1]; if (c[1]) { c[0] = 0; }",
        "x q[0]; x q[1]; c[1] = measure q[1]; c[0] = 0;", "00"),
    "initialised, then measured and read": (
        'c = "10"; x q[0]; c[0] = measure q[0]; if (c[0]) { x q[1]; }',
        'c = "10"; x q[0]; c[0] = measure q[0]; x q[1];', "10"),
    "a read bit stored over": (
        "x q[0]; c[0] = measure q[0]; if (c[0]) { x q[1]; } c[0] = 0; c[1] = measure q[1];",
        "x q[0]; c[0] = measure q[0]; x q[1]; c[0] = 0; c[1] = measure q[1];", "00"),
}

RESTORE_CHILD = """
import sys
import HalcyonForgeLib as hfl
backend = hfl.HalcyonForgeProvider().get_backend(precision="double")
restored = hfl.QuantumCircuit(simulation_state_file=sys.argv[1])
print(backend.run(restored, shots=3).result().get_counts())
"""


@pytest.mark.parametrize("case", list(PER_SHOT))
def test_a_per_shot_state_file_stores_what_the_program_stored(tmp_path, case):
    per_shot, whole, restored_key = PER_SHOT[case]
    files = {}
    for road, body in (("per shot", per_shot), ("whole", whole)):
        program = tmp_path / (road.replace(" ", "_") + ".qasm")
        program.write_text(HEADER + body + "\n")
        result = run(str(program))
        state = tmp_path / (road.replace(" ", "_") + ".state")
        result.SaveSystemStateToDiskFile(str(state))
        files[road] = (only_key(result), state)
    (per_shot_key, per_shot_file), (whole_key, whole_file) = files["per shot"], files["whole"]
    assert per_shot_key == whole_key
    header = parse_header(per_shot_file.read_bytes())
    assert header["version"] == parse_header(whole_file.read_bytes())["version"]
    assert header.get("ones", []) == parse_header(whole_file.read_bytes()).get("ones", [])
    for state in (per_shot_file, whole_file):
        restored = hfl.QuantumCircuit(simulation_state_file=str(state))
        assert only_key(run(restored)) == restored_key, state
        child = subprocess.run([sys.executable, "-c", textwrap.dedent(RESTORE_CHILD), str(state)],
                               capture_output=True, text=True, timeout=120)
        assert child.returncode == 0, child.stderr
        assert child.stdout.strip() == str({restored_key: SHOTS}), state


def random_program(rng):
    """A deterministic program of x, measurements, stores and ifs on three
    bits, the same program with each if decided as its shots decide it, the
    key it counts and the key its restored circuit counts (what the program
    stored, else 0)."""
    qubits, bits, stored = [0, 0], [0, 0, 0], [None, None, None]
    measured = set()  # the bits a measurement wrote last, which an if mostly reads
    per_shot, whole = [], []
    for _ in range(rng.randint(3, 9)):
        roll, q, k, v = rng.random(), rng.randrange(2), rng.randrange(3), rng.randint(0, 1)
        if roll >= 0.7 and measured and rng.random() < 0.7:
            k = rng.choice(sorted(measured))
        if roll < 0.25:
            qubits[q] ^= 1
            statement = decided = "x q[%d];" % q
        elif roll < 0.5:
            bits[k] = qubits[q]
            measured.add(k)
            statement = decided = "c[%d] = measure q[%d];" % (k, q)
        elif roll < 0.7:
            bits[k], stored[k] = v, v
            measured.discard(k)
            statement = decided = "c[%d] = %d;" % (k, v)
        elif roll < 0.85:
            statement = "if (c[%d]) { x q[%d]; }" % (k, q)
            decided = "x q[%d];" % q if bits[k] else ""
            if bits[k]:
                qubits[q] ^= 1
        else:
            m = rng.randrange(3)
            statement = "if (c[%d]) { c[%d] = %d; }" % (k, m, v)
            decided = "c[%d] = %d;" % (m, v) if bits[k] else ""
            if bits[k]:
                bits[m], stored[m] = v, v
                measured.discard(m)
        per_shot.append(statement)
        whole.append(decided)
    key = "".join(map(str, reversed(bits)))
    restored = "".join("0" if s is None else str(s) for s in reversed(stored))
    return "\n".join(per_shot), "\n".join(whole), key, restored


def test_random_programs_read_shot_by_shot_save_what_they_run_whole_save(tmp_path):
    rng = random.Random(94)
    header = 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[2] q;\nbit[3] c;\n'
    for trial in range(40):
        per_shot, whole, key, restored_key = random_program(rng)
        headers = {}
        for road, body in (("per_shot", per_shot), ("whole", whole)):
            program = tmp_path / ("%s%d.qasm" % (road, trial))
            program.write_text(header + body + "\n")
            result = run(str(program))
            assert only_key(result) == key, (road, body)
            state = tmp_path / ("%s%d.state" % (road, trial))
            result.SaveSystemStateToDiskFile(str(state))
            headers[road] = parse_header(state.read_bytes())
            assert only_key(run(hfl.QuantumCircuit(simulation_state_file=str(state)))) == restored_key, (road, body)
        for field in ("version", "ones", "zeros"):
            assert headers["per_shot"].get(field) == headers["whole"].get(field), (field, per_shot)


def test_state_files_keep_stored_zeros_and_refuse_damaged_ones(tmp_path):
    saved = hfl.QuantumCircuit.from_qasm_str('OPENQASM 3.0;\nqubit[1] q;\nbit[3] c; c[0] = 0; c[1] = 1; x q[0];\n')
    path = tmp_path / "zeros.state"
    run(saved).SaveSystemStateToDiskFile(str(path))
    data = path.read_bytes()
    h = parse_header(data)
    assert (h["version"], h["ones"], h["zeros"]) == (b"00.04.000", [1], [0])
    restored = hfl.QuantumCircuit(simulation_state_file=str(path))
    assert restored.qasm3().split("*/", 1)[1] == saved.copy_empty_like().qasm3().split("*/", 1)[1]
    # The restored circuit stores the 0 as the saved one does.
    host = hfl.QuantumCircuit(hfl.QuantumRegister(1, "q"), hfl.ClassicalRegister(3, "c"))
    host.measure(0, 0)
    with pytest.raises(RuntimeError, match="^" + re.escape(BEHIND.format(v=0)) + "$"):
        host.compose(restored, inplace=True)
    payload = data[h["end"]:]
    # The same file in version 3 has no room for the zeros: it restores with the one alone.
    older = tmp_path / "older.state"
    older.write_bytes(build_header(h, version=b"00.03.000") + payload)
    assert "\nbit[3] c;\nc[1] = 1;\n" in hfl.QuantumCircuit(simulation_state_file=str(older)).qasm3()
    for index, zeros in enumerate(([1], [0, 0], [2, 0], [3], [0, 2, 5])):
        damaged = tmp_path / ("damaged%d.state" % index)
        damaged.write_bytes(build_header(dict(h, zeros=zeros), version=b"00.04.000") + payload)
        with pytest.raises(RuntimeError, match=r"^Invalid file provided\.$"):
            hfl.QuantumCircuit(simulation_state_file=str(damaged))
    # A count of zeros beyond the bytes that remain, and every cut, are short reads.
    count_at = h["end"] - 16 - 8 * (1 + len(h["layout"])) - 8 * (1 + len(h["zeros"]))
    huge = bytearray(data)
    huge[count_at:count_at + 8] = (1 << 62).to_bytes(8, "little")
    for index, bytes_ in enumerate([bytes(huge)] + [data[:cut] for cut in range(0, h["end"], 5)]):
        short = tmp_path / ("short%d.state" % index)
        short.write_bytes(bytes_)
        with pytest.raises(RuntimeError, match="^Error reading from file$"):
            hfl.QuantumCircuit(simulation_state_file=str(short))

"""What an OpenQASM 3 load decided from classical bits that nothing of the
program had written: a condition on such a bit, or a store that reads one
(`c[0] ^= 1;`, `c[1] = c[0];`). The loaded circuit keeps only the outcome,
and the value it read beside its stored values, so that a use of it as a
part either counts as the one text of the parts, run as a file, or is
refused with a message that names the bit. Every program here is
deterministic; the expected refusals are worked out from what each part
reads, stores and measures, written beside its text."""
import random
import re

import pytest

import HalcyonForgeLib as hfl
from test_state_file import parse_header
from test_stored_values import HEADER, only_key, run


def load(body):
    return hfl.QuantumCircuit.from_qasm_str(HEADER + body)


def file_key(tmp_path, *bodies):
    path = tmp_path / "one_text.qasm"
    path.write_text(HEADER + "\n".join(bodies) + "\n")
    return only_key(run(str(path)))


class Part:
    """A program's text and what its load does with c: the bits it reads
    before writing them (all read 0 here), the values it stores last and
    whether its own measurement overwrites them, the bits it measures, the
    qubits it acts on."""

    def __init__(self, text, reads=(), stores=None, measures=(), used=()):
        self.text, self.reads, self.stores = text, set(reads), dict(stores or {})
        self.measures, self.used = set(measures), set(used)

    def seen_stores(self):
        # A store its own measurement overwrites (every part here measures
        # after it stores) is seen by nothing.
        return {b: v for b, v in self.stores.items() if b not in self.measures}


READERS = {
    "xor": Part("c[0] ^= 1;", reads={0}, stores={0: 1}),
    "copy": Part("c[1] = c[0];", reads={0}, stores={1: 0}),
    "not": Part("c = ~c;", reads={0, 1}, stores={0: 1, 1: 1}),
    "or": Part("c[1] |= 1;", reads={1}, stores={1: 1}),
    "and": Part("c[0] &= 1;", reads={0}, stores={0: 0}),
    "shift": Part("c <<= 1;", reads={0, 1}, stores={0: 0, 1: 0}),
    "taken if": Part("if (c[0] == 0) x q[1];", reads={0}, used={1}),
    "untaken if": Part("if (c[1] == 1) { x q[1]; }", reads={1}),
    "if, then measure": Part("reset q[0]; if (c[0] == 0) x q[0]; c[0] = measure q[0];", reads={0},
                             measures={0}, used={0}),
    "store, then read": Part("c[0] = 1; if (c[0] == 1) x q[1];", stores={0: 1}, used={1}),
}

CONTEXTS = {
    "stores 1": Part("c[0] = 1;", stores={0: 1}),
    "stores 0": Part("c[0] = 0;", stores={0: 0}),
    "measures 1": Part("x q[0]; c[0] = measure q[0];", measures={0}, used={0}),
    "measures c[1]": Part("c[1] = measure q[1];", measures={1}, used={1}),
    "leaves c": Part("x q[1];", used={1}),
}

STORE_BEHIND = ("The attached circuit stores {v} in classical bit c[{b}], which this circuit already measures or "
                "tests: only a circuit attached at the front can bring that value.")
STORE_FRONT = ("This circuit stores {v} in classical bit c[{b}], which the circuit attached at the front measures "
               "or tests: only a circuit attached behind can leave that value in place.")
READ_BEHIND = ("The attached circuit read 0 from classical bit c[{b}] when it was loaded, {what} this circuit "
               "{does}: only a circuit attached at the front keeps that value there.")
READ_FRONT = ("This circuit read 0 from classical bit c[{b}] when it was loaded, {what} the circuit attached at "
              "the front {does}: only a circuit attached behind keeps that value there.")


def met(earlier, b):
    """How the earlier part meets a read of 0 in bit b: None where it leaves
    the bit as it found it or stores 0 there, else the words of the refusal."""
    if b in earlier.measures:
        return {"what": "which", "does": "measures"}
    if earlier.stores.get(b, 0) == 1:
        return {"what": "where", "does": "stores 1"}
    return None


def refusal(earlier, later, front):
    """The message an attach gives where later's text follows earlier's,
    worked out by the rules: a stored value that the later part's records see
    must not pass the earlier part's measurements, and what the later part's
    load read must be what the earlier part leaves."""
    for b, v in sorted(later.seen_stores().items()):
        if b in earlier.measures:
            return (STORE_FRONT if front else STORE_BEHIND).format(v=v, b=b)
    for b in sorted(later.reads):
        words = met(earlier, b)
        if words is not None:
            return (READ_FRONT if front else READ_BEHIND).format(b=b, **words)
    return None


ATTACH_CASES = [(how, reader, context) for how in ("compose", "append", "compose front")
                for reader in READERS for context in CONTEXTS]


@pytest.mark.parametrize("how,reader,context", ATTACH_CASES, ids=["-".join(c) for c in ATTACH_CASES])
def test_an_attached_load_counts_as_the_one_text_or_is_refused(tmp_path, how, reader, context):
    # The reader's text always follows the context's: attached behind it, or
    # as the host of a context attached at the front.
    earlier, later = CONTEXTS[context], READERS[reader]
    front = how == "compose front"
    host, other = (load(later.text), load(earlier.text)) if front else (load(earlier.text), load(later.text))
    message = refusal(earlier, later, front)
    before = host.qasm3()
    if message is not None:
        with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
            if how == "append":
                host.append(other)
            else:
                host.compose(other, front=front, inplace=True)
        assert host.qasm3() == before
        return
    if how == "append":
        host.append(other)
    else:
        host.compose(other, front=front, inplace=True)
    expected = file_key(tmp_path, earlier.text, later.text)
    assert only_key(run(host)) == expected
    # What it read travels with the made circuit: behind a measurement of
    # every bit it read, the made circuit is refused as the reader is.
    # (Where it stores a value its records see, that value is refused first.)
    if later.reads and not earlier.stores and not earlier.measures & later.reads:
        measuring = load("c[0] = measure q[0]; c[1] = measure q[1];")
        what = "read 0 from" if not later.seen_stores() else "(read 0 from|stores [01] in)"
        with pytest.raises(RuntimeError, match=r"^The attached circuit %s classical bit c\[\d\]" % what):
            measuring.compose(host, inplace=True)


@pytest.mark.parametrize("reader", list(READERS))
def test_a_repetition_a_gate_and_the_whole_measurements_of_a_load(tmp_path, reader):
    part = READERS[reader]
    circuit = load(part.text)
    # repeat: each repetition but the first reads what the one before left.
    message = None
    for b in sorted(part.reads):
        if b in part.measures:
            message = ("The repeated circuit read 0 from classical bit c[%d] when it was loaded, which it also "
                       "measures: only its first repetition reads that value there." % b)
        elif part.stores.get(b, 0) == 1:
            message = ("The repeated circuit read 0 from classical bit c[%d] when it was loaded, where it also "
                       "stores 1: only its first repetition reads that value there." % b)
        if message:
            break
    if message is not None:
        with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
            circuit.repeat(2)
    else:
        assert only_key(run(circuit.repeat(2))) == file_key(tmp_path, part.text, part.text)
        assert only_key(run(circuit.repeat(1))) == file_key(tmp_path, part.text)
    # to_gate: a gate is records alone, attached wherever its caller puts it.
    if part.seen_stores():
        with pytest.raises(RuntimeError, match=r"^A gate cannot carry the values stored"):
            circuit.to_gate()
    elif part.reads:
        with pytest.raises(RuntimeError, match="^" + re.escape(
                "A gate cannot carry what the circuit read from its classical bits when it was loaded (c[%d] read "
                "0); append or compose the circuit itself." % min(part.reads)) + "$"):
            circuit.to_gate()
    else:
        host = load("")
        host.append(circuit.to_gate(), [0, 1], [0, 1])
        assert only_key(run(host)) == file_key(tmp_path, part.text)
    # measure_all and measure_active measure after everything the load read.
    every = "c[0] = measure q[0]; c[1] = measure q[1];"
    active = " ".join("c[%d] = measure q[%d];" % (k, k) for k in sorted(part.used))
    assert only_key(run(circuit.measure_all(inPlace=False))) == file_key(tmp_path, part.text, every)
    assert only_key(run(circuit.measure_active(inPlace=False))) == file_key(tmp_path, part.text, active)
    in_place = load(part.text)
    in_place.measure_all()
    assert only_key(run(in_place)) == file_key(tmp_path, part.text, every)
    # control (of a part without measurements and resets, which it refuses)
    # keeps what the load read, and what it stored.
    if part.reads and not part.measures:
        host = hfl.QuantumCircuit(hfl.QuantumRegister(3, "q"), hfl.ClassicalRegister(2, "c"))
        host.x(0)
        host.measure(0, min(part.reads))
        what = "read 0 from" if not part.seen_stores() else "(read 0 from|stores [01] in)"
        with pytest.raises(RuntimeError, match=r"^The attached circuit %s classical bit c\[\d\]" % what):
            host.compose(circuit.control(1), inplace=True)


def test_what_a_load_read_travels_with_every_copy_and_reads_after_its_own_stores_are_none():
    reader = load("c[1] = c[0];")
    measuring = hfl.QuantumCircuit(hfl.QuantumRegister(2, "q"), hfl.ClassicalRegister(2, "c"))
    measuring.measure(0, 0)
    makers = {
        "copy": lambda qc: qc.copy(),
        "copy_empty_like": lambda qc: qc.copy_empty_like(),
        "inverse": lambda qc: qc.inverse(),
        "reverse_ops": lambda qc: qc.reverse_ops(),
        "reverse_bits": lambda qc: qc.reverse_bits(),
        "repeat": lambda qc: qc.repeat(2),
        "assign_parameters": lambda qc: qc.assign_parameters({}),
        "remove_final_measurements": lambda qc: qc.remove_final_measurements(False),
        "measure_all": lambda qc: qc.measure_all(inPlace=False),
    }
    for name, make in makers.items():
        made = make(reader)
        with pytest.raises(RuntimeError, match=r"^The attached circuit read 0 from classical bit c\[0\]"):
            measuring.copy().compose(made, inplace=True)
    # Without records, only stored values can depend on what was read: a
    # circuit that stores nothing keeps no read.
    for empty in (lambda qc: qc.copy_empty_like(), lambda qc: (qc.clear(), qc)[1]):
        emptied = empty(load("if (c[0] == 0) x q[1];"))
        measuring.copy().compose(emptied, inplace=True)
        emptied.to_gate()
    # A read of a value the program stored itself decides nothing about
    # what comes before it: the store stands at the start as every store does.
    own = load("c[0] = 1; c[1] = c[0]; if (c[1] == 1) x q[1]; c[1] = measure q[1];")
    host = load("c[0] = 0;")
    host.compose(own, inplace=True)
    assert only_key(run(host)) == "11"
    # A read of a measured bit is no load's: the text runs as a file, and the
    # measured bits never count as read.
    # A print reads nothing the circuit keeps, whatever it prints.
    for printing in ("print(c);", "print(~c);", "print(int(c), c[0]);"):
        print_only = load(printing)
        measuring.copy().compose(print_only, inplace=True)
        print_only.to_gate()


def test_a_python_condition_and_its_qasm3_text_as_parts(tmp_path):
    # The condition on a bit nothing wrote is decided when the text loads:
    # the reload keeps what it read, and an attach behind a measurement of
    # the bit is refused, where the circuit itself reads the measured bit.
    qc = hfl.QuantumCircuit(2, 2)
    qc.x(1).c_if(0, 1)
    reload = hfl.QuantumCircuit.from_qasm_str(qc.qasm3())
    assert only_key(run(reload)) == only_key(run(qc)) == "00"

    def measured_host():
        host = hfl.QuantumCircuit(2, 2)
        host.x(0)
        host.measure(0, 0)
        return host

    host = measured_host()
    host.compose(qc, inplace=True)
    host.measure(1, 1)
    assert only_key(run(host)) == "11"
    with pytest.raises(RuntimeError, match=re.escape(
            "The attached circuit read 0 from classical bit meas[0] when it was loaded, which this circuit "
            "measures")):
        measured_host().compose(reload, inplace=True)


def state_file_header_and_key(tmp_path, circuit, name):
    path = tmp_path / (name + ".state")
    run(circuit).SaveSystemStateToDiskFile(str(path))
    header = parse_header(path.read_bytes())
    restored = hfl.QuantumCircuit(simulation_state_file=str(path))
    return (header["version"], header.get("ones", []), header.get("zeros", [])), only_key(run(restored))


# (host part, attached part): the made circuit and the one text save the same state.
# The restored circuit counts the last value the text stores, which a
# measurement after it overwrote or not.
STATE_CASES = {
    "a store the attached circuit's measurement overwrites": ("c[0] = 0;", "c[0] = 1; c[0] = measure q[0];", "01"),
    "the same behind a measurement of the bit": ("x q[0]; c[0] = measure q[0];",
                                                 "c[0] = 1; c[0] = measure q[1];", "01"),
    "a store the host's measurement overwrote": ("c[1] = 1; x q[0]; c[1] = measure q[1];", "c[0] = 1;", "11"),
    "stores nothing overwrites": ("c[0] = 0;", "c[1] = 1; x q[0];", "10"),
}
# The same with the second text's circuit as the host, the first attached at its front.
FRONT_STATE_CASES = {
    "a host store behind a measurement of the bit": ("x q[0]; c[0] = measure q[0];",
                                                      "c[0] = 1; c[0] = measure q[1];", "01"),
    "a host store behind a store of the bit": ("c[0] = 0; x q[1];", "c[0] = 1; c[0] = measure q[0];", "01"),
}


@pytest.mark.parametrize("front,case", [(False, c) for c in STATE_CASES] + [(True, c) for c in FRONT_STATE_CASES])
def test_a_made_circuit_saves_the_state_its_one_text_saves(tmp_path, front, case):
    host_text, other_text, expected = (FRONT_STATE_CASES if front else STATE_CASES)[case]
    if front:
        made = load(other_text)
        made.compose(load(host_text), front=True, inplace=True)
    else:
        made = load(host_text)
        made.compose(load(other_text), inplace=True)
    one_text = load(host_text + "\n" + other_text)
    assert only_key(run(made)) == only_key(run(one_text))
    # The same stored values and the same restored counts (the one text may
    # hold a bit of its own that takes a measurement its store overwrote).
    made_state = state_file_header_and_key(tmp_path, made, "made")
    one_text_state = state_file_header_and_key(tmp_path, one_text, "one_text")
    assert (made_state[0][1:], made_state[1]) == (one_text_state[0][1:], one_text_state[1])
    assert made_state[1] == expected
    path = tmp_path / "file.qasm"
    path.write_text(HEADER + host_text + "\n" + other_text + "\n")
    state = tmp_path / "file.state"
    run(str(path)).SaveSystemStateToDiskFile(str(state))
    assert only_key(run(hfl.QuantumCircuit(simulation_state_file=str(state)))) == made_state[1]


def test_a_store_the_attached_circuit_overwrites_stays_for_a_removal_of_its_measurement(tmp_path):
    # The text without its final measurement leaves the stored value: the
    # made circuit keeps it as the loaded one text does.
    host_text, other_text = "c[0] = 0;", "c[0] = 1; c[0] = measure q[0];"
    made = load(host_text)
    made.compose(load(other_text), inplace=True)
    one_text = load(host_text + "\n" + other_text)
    expected = file_key(tmp_path, host_text, "c[0] = 1;")
    for circuit in (made, one_text):
        assert only_key(run(circuit.remove_final_measurements(False))) == expected == "01"


def test_a_saved_state_keeps_the_values_its_run_started_with(tmp_path):
    # What a circuit stores after its run (carried by an attach that adds a
    # bit, which the run's engine then counts too) is no part of that run's
    # state; what it stored before, and a measurement added after, change
    # nothing of it either.
    cases = [
        (load("x q[0];"), lambda qc: qc.compose(load("c[0] = 1; measure q[1];"), inplace=True), "00"),
        (load("c[0] = 1; x q[1];"), lambda qc: qc.measure_all(), "01"),
    ]
    for circuit, change, restored in cases:
        result = run(circuit)
        change(circuit)
        path = tmp_path / "state"
        result.SaveSystemStateToDiskFile(str(path))
        assert only_key(run(hfl.QuantumCircuit(simulation_state_file=str(path)))).endswith(restored)


# ------------------------------------------------------------------ the empty copy

def declarations(text):
    """The registers and stored values a qasm3() text declares."""
    return text.split("// Register definitions\n", 1)[1].split("\n\n", 1)[0]


def attached_to_empty_copy(circuit, how):
    made = circuit.copy_empty_like()
    if how == "append":
        made.append(circuit)
    else:
        made.compose(circuit, front=how == "compose front", inplace=True)
    return made


def outcome_behind(host, circuit):
    """What attaching circuit behind host gives: the refusal, or the key."""
    try:
        host.compose(circuit, inplace=True)
    except RuntimeError as error:
        return str(error)
    return only_key(run(host))


# A program's text: the key it counts, the key its empty copy counts alone
# (the values of the bits its text leaves as it found them or stored them),
# and the key a circuit restored from its state counts (the last value the
# text stores in each bit, measured or not), each worked out from the text.
EMPTY_COPY_CASES = {
    "c[0] ^= 1;": ("01", "00", "01"),
    "c = ~c;": ("11", "00", "11"),
    "c[0] = !c[0];": ("01", "00", "01"),
    "while (c[0] == 0) { c[0] = 1; x q[0]; }": ("01", "00", "01"),
    "if (c[0] == 0) x q[0]; c[0] = 1;": ("01", "00", "01"),
    # The records measure a bit the load read and stored.
    "c[0] ^= 1; c[0] = measure q[0];": ("00", "00", "01"),
    # A stored 0 the records measure, made of a read of another bit.
    "c[1] = c[0]; x q[1]; c[1] = measure q[1];": ("10", "00", "00"),
    # The value read stored again: both stay, with the read.
    "c[0] &= 1; c[1] = !c[0];": ("10", "10", "10"),
    # A stored value the records test, then measure.
    "c[0] = 1; if (c[0] == 1) x q[1]; c[1] = measure q[1]; c[0] = measure q[0];": ("10", "00", "01"),
    "c[1] = 1; x q[0];": ("10", "10", "10"),
    "if (c[1] == 0) { x q[1]; } c[1] = measure q[1]; c[0] = 1;": ("11", "01", "01"),
}
EMPTY_COPY_ROADS = [(text, how) for text in EMPTY_COPY_CASES for how in ("compose", "append", "compose front")]


@pytest.mark.parametrize("text,how", EMPTY_COPY_ROADS, ids=["%s-%s" % road for road in EMPTY_COPY_ROADS])
def test_a_loaded_circuit_attached_to_its_own_empty_copy_is_itself(tmp_path, text, how):
    key, empty_key, restored_key = EMPTY_COPY_CASES[text]
    circuit = load(text)
    empty = circuit.copy_empty_like()
    assert only_key(run(empty)) == empty_key
    # clear() leaves what the empty copy keeps.
    cleared = circuit.copy()
    cleared.clear()
    assert cleared.qasm3() == empty.qasm3()
    made = attached_to_empty_copy(circuit, how)
    assert only_key(run(made)) == only_key(run(circuit)) == key
    # Its text stores what the circuit's does and reloads to the same counts.
    assert declarations(made.qasm3()) == declarations(circuit.qasm3())
    assert only_key(run(hfl.QuantumCircuit.from_qasm_str(made.qasm3()))) == key
    # Its state file keeps the circuit's values.
    made_state = state_file_header_and_key(tmp_path, made, "made")
    assert made_state == state_file_header_and_key(tmp_path, circuit, "circuit")
    assert made_state[1] == restored_key
    # It keeps what the load read: behind measurements of both bits it is
    # refused, or counts, as the circuit is.
    measuring = "x q[0]; c[0] = measure q[0]; c[1] = measure q[1];"
    assert outcome_behind(load(measuring), made) == outcome_behind(load(measuring), circuit)
    cleared.compose(circuit, inplace=True)
    assert only_key(run(cleared)) == key


def random_reading_program(rng):
    """A deterministic program on qubit[2] q and bit[3] c, the key it counts,
    kept statement by statement (qubits stay basis states, a measurement or
    store writes its bit, the last write counts), and whether a store of it
    reads a bit (never one a measurement wrote)."""
    qubits, bits, measured = [0, 0], [0, 0, 0], set()
    lines, reading = [], False

    def reading_store():
        free = [k for k in range(3) if k not in measured]
        if not free:
            return None
        s, k, v, j = rng.choice(free), rng.randrange(3), rng.randint(0, 1), rng.randrange(2)
        kind = rng.choice(["^=", "|=", "&=", "!", "copy", "~", "if", "while"])
        if kind in ("^=", "|=", "&="):
            bits[s] = {"^=": bits[s] ^ v, "|=": bits[s] | v, "&=": bits[s] & v}[kind]
            return "c[%d] %s %d;" % (s, kind, v)
        if kind in ("!", "copy"):
            bits[k] = 1 - bits[s] if kind == "!" else bits[s]
            return "c[%d] = %sc[%d];" % (k, "!" if kind == "!" else "", s)
        if kind == "~":
            if measured:
                return None
            bits[:] = [1 - b for b in bits]
            return "c = ~c;"
        if kind == "if":
            if bits[s] == v:
                bits[k] = 1 - v
            return "if (c[%d] == %d) { c[%d] = %d; }" % (s, v, k, 1 - v)
        if bits[s] == v:
            bits[s], qubits[j] = 1 - v, qubits[j] ^ 1
        return "while (c[%d] == %d) { c[%d] = %d; x q[%d]; }" % (s, v, s, 1 - v, j)

    for _ in range(rng.randint(2, 7)):
        roll, j, k, v = rng.random(), rng.randrange(2), rng.randrange(3), rng.randint(0, 1)
        line = None
        if roll < 0.45:
            line = reading_store()
            reading = reading or line is not None
        elif roll < 0.6:
            qubits[j] ^= 1
            line = "x q[%d];" % j
        elif roll < 0.8:
            bits[k] = qubits[j]
            measured.add(k)
            line = "c[%d] = measure q[%d];" % (k, j)
        elif roll < 0.9:
            bits[k] = v
            line = "c[%d] = %d;" % (k, v)
        else:
            free = [b for b in range(3) if b not in measured]
            if free:
                s = rng.choice(free)
                if bits[s] == v:
                    qubits[j] ^= 1
                line = "if (c[%d] == %d) x q[%d];" % (s, v, j)
        if line:
            lines.append(line)
    return " ".join(lines), "".join(str(b) for b in reversed(bits)), reading


def test_random_loaded_programs_attach_to_their_empty_copies_as_themselves():
    rng = random.Random(103)
    header = 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[2] q;\nbit[3] c;\n'
    tried = 0
    while tried < 300:
        text, key, reading = random_reading_program(rng)
        if not reading:
            continue
        tried += 1
        circuit = hfl.QuantumCircuit.from_qasm_str(header + text)
        assert only_key(run(circuit)) == key, text
        for how in ("compose", "append", "compose front"):
            made = attached_to_empty_copy(circuit, how)
            assert only_key(run(made)) == key, (text, how)
            assert declarations(made.qasm3()) == declarations(circuit.qasm3()), (text, how)


# ------------------------------------------------------------------ stored values through a gate

PART_HEADER = HEADER.replace("bit[2] c;", "bit[2] d;")

# (host text, part text in d, which lands on c bit for bit; the key and the
# restored key of the one text with the part behind, then at the front,
# worked out from the texts, None where the attach is refused): a part whose
# stored value its own measurement overwrites, which the one text keeps.
GATE_CASES = {
    "the host measures another bit": ("x q[0]; c[0] = measure q[0];", "d[1] = 1; d[1] = measure q[0];",
                                      ("11", "10"), ("01", "10")),
    "a stored 0": ("x q[1];", "d[0] = 0; d[0] = measure q[1];", ("01", "00"), ("00", "00")),
    "the host stores the other value": ("c[1] = 0; x q[0];", "d[1] = 1; d[1] = measure q[0];", ("10", "10"), None),
    "the host measures the bit": ("c[1] = measure q[1];", "d[1] = 1; x q[0]; d[1] = measure q[0];",
                                  ("10", "10"), ("00", "10")),
}
GATE_ROADS = {
    "append": lambda host, part, front: host.append(part),
    "compose": lambda host, part, front: host.compose(part, front=front, inplace=True),
    "append gate": lambda host, part, front: host.append(part.to_gate(), [0, 1], [0, 1]),
    "compose gate": lambda host, part, front: host.compose(part.to_gate(), [0, 1], [0, 1], front=front,
                                                           inplace=True),
}
GATE_ROAD_CASES = [(case, road, front) for case in GATE_CASES for road in GATE_ROADS for front in (False, True)
                   if not (front and road.startswith("append"))]


def one_text_file_state(tmp_path, first, second):
    """The key, the stored values and the restored key of the one text of
    two parts, run as a file."""
    path = tmp_path / "one_text.qasm"
    text = HEADER + first + "\n" + second + "\n"
    path.write_text(text)
    result = run(str(path))
    state = tmp_path / "one_text.state"
    result.SaveSystemStateToDiskFile(str(state))
    header = parse_header(state.read_bytes())
    restored = only_key(run(hfl.QuantumCircuit(simulation_state_file=str(state))))
    return only_key(result), declarations(load(first + "\n" + second).qasm3()), \
        (header.get("ones", []), header.get("zeros", [])), restored


@pytest.mark.parametrize("case,road,front", GATE_ROAD_CASES, ids=["%s-%s-%s" % c for c in GATE_ROAD_CASES])
def test_a_gate_carries_the_stored_values_its_one_text_keeps(tmp_path, case, road, front):
    host_text, part_text, behind_keys, front_keys = GATE_CASES[case]
    keys = front_keys if front else behind_keys
    # The circuit road is refused where the gate road is, with the same message.
    circuit_host = load(host_text)
    try:
        circuit_host.compose(hfl.QuantumCircuit.from_qasm_str(PART_HEADER + part_text), front=front, inplace=True)
        refusal = None
    except RuntimeError as error:
        refusal = str(error)
    host = load(host_text)
    before = host.qasm3()
    part = hfl.QuantumCircuit.from_qasm_str(PART_HEADER + part_text)
    if refusal is not None:
        # A host's stored value that the part at the front measures.
        assert keys is None
        with pytest.raises(RuntimeError, match="^" + re.escape(refusal) + "$"):
            GATE_ROADS[road](host, part, front)
        assert host.qasm3() == before
        return
    GATE_ROADS[road](host, part, front)
    first, second = (part_text.replace("d[", "c["), host_text) if front else (host_text, part_text.replace("d[", "c["))
    key, stored, marks, restored = one_text_file_state(tmp_path, first, second)
    assert (key, restored) == keys
    assert only_key(run(host)) == key
    assert declarations(host.qasm3()) == stored
    path = tmp_path / "made.state"
    run(host).SaveSystemStateToDiskFile(str(path))
    header = parse_header(path.read_bytes())
    assert (header.get("ones", []), header.get("zeros", [])) == marks
    assert only_key(run(hfl.QuantumCircuit(simulation_state_file=str(path)))) == restored

"""A program loaded from OpenQASM 3 keeps the outcomes it discards (a
measurement without a target, one whose bit a store took over, one into a
block's own register beside the program's bits) in classical bits of its own
that nothing shows. They stay its own on every road that makes a circuit of
it: measure_all and measure_active measure into the bits the circuit shows
and add the rest, compose, append (of the circuit or of its gate) land them
where outcomes stay discarded, and repeat carries them. Each result counts as
the one program text that says the same, run as a file, and so does the
text its qasm3() writes."""
import pytest

import HalcyonForgeLib as hfl

HEADER = 'OPENQASM 3.0;\ninclude "stdgates.inc";\n'
SHOTS = 3


def load(body):
    return hfl.QuantumCircuit.from_qasm_str(HEADER + body)


def counts(qc):
    return hfl.HalcyonForgeProvider().get_backend().run(qc, shots=SHOTS).result().get_counts()


def file_counts(tmp_path, body):
    path = tmp_path / "program.qasm"
    path.write_text(HEADER + body + "\n")
    return hfl.BackendV2().run(str(path), shots=SHOTS).result().get_counts()


def reloaded_counts(qc):
    return counts(hfl.QuantumCircuit.from_qasm_str(qc.qasm3()))


def python_circuit(qubits, clbits, flips, measured):
    qc = hfl.QuantumCircuit(qubits, clbits)
    for q in flips:
        qc.x(q)
    for q, c in measured:
        qc.measure(q, c)
    return qc


# Each program ends in a basis state, so every road counts one key. decl:
# the declarations; body: the rest; shown: the bits a run shows, in order
# (qubit k of measure_all lands on the k-th); used: the qubits its gates use;
# outputs: whether the bits shown are output registers; host: what the host
# of an attach, which has the program's declarations, does itself.
PROGRAMS = {
    # c (bits 0, 1), discarded (bit 2).
    "a measurement without a target": dict(
        decl="qubit[3] q; bit[2] c;", body="x q[0]; x q[2]; measure q[2]; c[0] = measure q[0];",
        shown=["c[0]", "c[1]"], used=[0, 2], outputs=False, host="x q[1]; c[1] = measure q[1];"),
    # c[0] stores 0; the measurement it took over writes discarded (bit 2).
    "a store over a measured bit": dict(
        decl="qubit[3] q; bit[2] c;", body="x q[0]; x q[1]; c[0] = measure q[1]; c[0] = 0; c[1] = measure q[0];",
        shown=["c[0]", "c[1]"], used=[0, 1], outputs=False, host="x q[1]; c[1] = measure q[1];"),
    # The block's b measures into a register that discards (bit 2), as the
    # program's output is its own c.
    "a block's bit beside the program's bits": dict(
        decl="qubit[3] q; bit[2] c;", body="x q[1]; for int i in [1:1] { bit b; b = measure q[1]; } c[1] = measure q[1];",
        shown=["c[0]", "c[1]"], used=[1], outputs=False, host="x q[1]; c[1] = measure q[1];"),
    # Two registers that discard: discarded (bit 2) and the block's (bit 3).
    "two registers that discard": dict(
        decl="qubit[3] q; bit[2] c;",
        body="x q[0]; measure q[0]; for int i in [1:1] { bit b; b = measure q[0]; } c[0] = measure q[0];",
        shown=["c[0]", "c[1]"], used=[0], outputs=False, host="x q[1]; c[1] = measure q[1];"),
    # c (bit 0), discarded (bit 1), d (bit 2): the host, of the same
    # declarations, has the register that discards too.
    "a bit that discards between the program's bits": dict(
        decl="qubit[3] q; bit[1] c; measure q[2]; bit[1] d;", body="x q[0]; x q[1]; d[0] = measure q[1];",
        shown=["c[0]", "d[0]"], used=[0, 1], outputs=False, host="x q[2]; c[0] = measure q[2];"),
    # o (bit 0, the output), c (bit 1, not shown), discarded (bit 2).
    "an output beside a register and a discarding measurement": dict(
        decl="qubit[3] q; output bit[1] o; bit[1] c;",
        body="x q[0]; x q[2]; c[0] = measure q[2]; o[0] = measure q[0]; measure q[1];",
        shown=["o[0]"], used=[0, 2], outputs=True, host="x q[1]; o[0] = measure q[1];"),
}


def measured_text(program, qubits):
    # The statements that measure the qubits as measure_all places them: qubit
    # k on the k-th bit shown, the rest on a new register after every bit.
    shown = program["shown"]
    extra = 3 - len(shown)
    text = ""
    if extra > 0:
        text += ("output " if program["outputs"] else "") + "bit[%d] meas; " % extra
    for k in qubits:
        text += "%s = measure q[%d]; " % (shown[k] if k < len(shown) else "meas[%d]" % (k - len(shown)), k)
    return text


def host_of(program):
    return load(program["decl"] + program["host"])


def measure_all_in_place(program):
    qc = load(program["decl"] + program["body"])
    assert qc.measure_all() is qc
    return qc


def measure_all_copy(program):
    qc = load(program["decl"] + program["body"])
    before = (qc.num_clbits, qc.qasm3())
    result = qc.measure_all(False)
    assert (qc.num_clbits, qc.qasm3()) == before
    return result


def measure_active_copy(program):
    qc = load(program["decl"] + program["body"])
    result = qc.measure_active(False)
    assert result is not qc
    return result


def measure_active_in_place(program):
    qc = load(program["decl"] + program["body"])
    qc.measure_active()
    return qc


def attached(how):
    def attach(program):
        host = host_of(program)
        source = load(program["decl"] + program["body"])
        if how == "compose":
            host.compose(source, inplace=True)
        elif how == "compose front":
            host.compose(source, front=True, inplace=True)
        elif how == "append":
            host.append(source)
        elif how == "append to_gate":
            host.append(source.to_gate())
        elif how == "compose to_gate":
            host.compose(source.to_gate(), qubits=[0, 1, 2], inplace=True)
        elif how == "compose twice":
            bits = host.num_clbits
            host.compose(source, inplace=True)
            host.compose(source, inplace=True)
            # The second lands its discarded outcomes where the first did (or
            # both where the host's own are).
            assert host.num_clbits - bits == (0 if "measure" in program["decl"] else 1)
        return host
    return attach


def repeated(program):
    return load(program["decl"] + program["body"]).repeat(2)


# (make the circuit, the text that says the same after the declarations)
ROADS = {
    "measure_all": (measure_all_in_place, lambda p: p["body"] + measured_text(p, range(3))),
    "measure_all(False)": (measure_all_copy, lambda p: p["body"] + measured_text(p, range(3))),
    "measure_active": (measure_active_in_place, lambda p: p["body"] + measured_text(p, p["used"])),
    "measure_active(False)": (measure_active_copy, lambda p: p["body"] + measured_text(p, p["used"])),
    "compose": (attached("compose"), lambda p: p["host"] + p["body"]),
    "compose front": (attached("compose front"), lambda p: p["body"] + p["host"]),
    "compose twice": (attached("compose twice"), lambda p: p["host"] + p["body"] + p["body"]),
    "append": (attached("append"), lambda p: p["host"] + p["body"]),
    "append to_gate": (attached("append to_gate"), lambda p: p["host"] + p["body"]),
    "compose to_gate": (attached("compose to_gate"), lambda p: p["host"] + p["body"]),
    "repeat": (repeated, lambda p: p["body"] + p["body"]),
}


@pytest.mark.parametrize("road", list(ROADS))
@pytest.mark.parametrize("name", list(PROGRAMS))
def test_a_program_that_discards_counts_as_its_text_on_every_road(tmp_path, name, road):
    program = PROGRAMS[name]
    make, text = ROADS[road]
    if "to_gate" in road and name == "a store over a measured bit":
        # A gate is records alone: the value the store leaves in c[0] has no
        # place in it.
        with pytest.raises(RuntimeError, match=r"A gate cannot carry the values stored"):
            make(program)
        return
    qc = make(program)
    expected = file_counts(tmp_path, program["decl"] + text(program))
    assert len(expected) == 1
    assert counts(qc) == expected
    # The text the circuit writes says the same: it measures into no bit
    # that discards by name, and declares none.
    assert "discarded" not in qc.qasm3() and "b___" not in qc.qasm3()
    assert reloaded_counts(qc) == expected


@pytest.mark.parametrize("statements", [
    "measure q[1]; x q[0]; x q[1];",
    "c[0] = measure q[1]; c[0] = 0; x q[0]; x q[1];",
])
@pytest.mark.parametrize("method, in_place", [("measure_all", True), ("measure_all", False),
                                              ("measure_active", True), ("measure_active", False)])
def test_measure_all_of_a_program_that_discards_counts_as_the_circuit_built_in_python(statements, method,
                                                                                      in_place):
    qc = load("qubit[2] q; bit[1] c; " + statements)
    assert qc.num_clbits == 2  # c and the bit that discards
    result = getattr(qc, method)(in_place)
    python = hfl.QuantumCircuit(hfl.QuantumRegister(2, "q"), hfl.ClassicalRegister(1, "c"))
    python.x(0)
    python.x(1)
    getattr(python, method)()
    assert counts(python) == {"11": SHOTS}
    assert counts(result) == counts(python)
    # Qubit 1 goes to the new register, never to the bit that discards.
    assert "measure q[1] -> meas[0];" in result.qasm3()
    assert reloaded_counts(result) == {"11": SHOTS}


def test_measure_all_of_a_controlled_circuit_leaves_its_discarding_register_alone():
    # A block's bit that nothing measures still has its register, which
    # discards; control copies it with its mark.
    source = load("qubit[2] q; bit[1] c; x q[0]; for int i in [1:1] { bit b; }")
    assert source.num_clbits == 2
    controlled = source.control(1)
    assert controlled.num_clbits == 2
    controlled.measure_all()
    # Three qubits: c takes the first, and a new register the other two. The
    # control holds |0>, so nothing flips.
    assert controlled.num_clbits == 4
    assert counts(controlled) == {"000": SHOTS}


def test_a_clbit_list_places_the_kept_bits_or_every_bit(tmp_path):
    program = PROGRAMS["a measurement without a target"]
    body = program["decl"] + program["body"]
    # A bit for each kept bit: c[0] of the source on c[1] of the host; the
    # outcome that discards stays discarded.
    for attach in (lambda host: host.append(load(body), [0, 1, 2], [1, 0]),
                   lambda host: host.compose(load(body), [0, 1, 2], [1, 0], inplace=True),
                   lambda host: host.append(load(body).to_gate(), [0, 1, 2], [1, 0]),
                   lambda host: host.compose(load(body).to_gate(), [0, 1, 2], [1, 0], inplace=True)):
        host = load(program["decl"])
        attach(host)
        expected = file_counts(tmp_path, program["decl"] + "x q[0]; x q[2]; measure q[2]; c[1] = measure q[0];")
        assert counts(host) == expected == {"10": SHOTS}
        assert reloaded_counts(host) == expected
    # A bit for every bit, the one that discards on the host's own that
    # discards: as the program.
    for attach in (lambda host: host.append(load(body), [0, 1, 2], [0, 1, 2]),
                   lambda host: host.compose(load(body), [0, 1, 2], [0, 1, 2], inplace=True),
                   lambda host: host.append(load(body).to_gate(), [0, 1, 2], [0, 1, 2])):
        host = load(body).copy_empty_like()
        attach(host)
        assert host.num_clbits == 3
        assert counts(host) == {"01": SHOTS}


def unchanged(qc):
    return (qc.num_clbits, qc.qasm3())


PROGRAM_WITH_HIDDEN_BIT = "qubit[3] q; bit[2] c; x q[0]; x q[2]; measure q[2]; c[0] = measure q[0];"


def read_hidden_bit():
    # A condition that Python puts on the bit that discards (bit 2).
    qc = load(PROGRAM_WITH_HIDDEN_BIT)
    qc.x(1).c_if(2, 1)
    return qc


LIST_ONTO_KEPT_BIT = (r"^The clbit list puts classical bit discarded\[0\] of the attached (circuit|gate), which "
                      r"discards its outcomes, on classical bit meas\[2\] of this circuit, which keeps them: list a "
                      r"bit that discards for it, or list bits for the other classical bits of the attached "
                      r"(circuit|gate) alone\.$")
KEPT_ONTO_DISCARDING = (r"^The clbit list puts an outcome that the attached (circuit|gate) keeps on classical bit "
                        r"discarded\[0\] of this circuit, which discards the outcomes it receives: list a bit that "
                        r"keeps them for it\.$")
READ_HIDDEN_BIT = (r"^A condition of the attached (circuit|gate) reads classical bit discarded\[0\], which discards "
                   r"its outcomes, and which therefore cannot share a bit of this circuit with other discarded "
                   r"outcomes: give it a bit of this circuit that discards, in a clbit list with a bit for each "
                   r"classical bit of the attached (circuit|gate)\.$")


@pytest.mark.parametrize("make_host, attach, message", [
    (lambda: hfl.QuantumCircuit(3, 3), lambda h: h.append(load(PROGRAM_WITH_HIDDEN_BIT), [0, 1, 2], [0, 1, 2]),
     LIST_ONTO_KEPT_BIT),
    (lambda: hfl.QuantumCircuit(3, 3),
     lambda h: h.compose(load(PROGRAM_WITH_HIDDEN_BIT), [0, 1, 2], [0, 1, 2], inplace=True), LIST_ONTO_KEPT_BIT),
    (lambda: hfl.QuantumCircuit(3, 3),
     lambda h: h.append(load(PROGRAM_WITH_HIDDEN_BIT).to_gate(), [0, 1, 2], [0, 1, 2]), LIST_ONTO_KEPT_BIT),
    (lambda: hfl.QuantumCircuit(3, 3),
     lambda h: h.compose(load(PROGRAM_WITH_HIDDEN_BIT).to_gate(), [0, 1, 2], [0, 1, 2], inplace=True),
     LIST_ONTO_KEPT_BIT),
    # The host's own bit that discards leaves it two bits for the three kept ones.
    (lambda: load("qubit[3] q; bit[2] c; measure q[0];"), lambda h: h.append(hfl.QuantumCircuit(3, 3)),
     r"^Input circuit has a wider number of classical bits and hence can't attach: classical bit discarded\[0\] "
     r"of this circuit discards the outcomes it receives\.$"),
    (lambda: load("qubit[3] q; bit[2] c; measure q[0];"), lambda h: h.compose(hfl.QuantumCircuit(3, 3), inplace=True),
     r"^Input circuit has a wider number of qubits or classical bits and hence can't attach: classical bit "
     r"discarded\[0\] of this circuit discards the outcomes it receives\.$"),
    (lambda: load("qubit[3] q; bit[2] c; measure q[0];"),
     lambda h: h.append(hfl.QuantumCircuit(3, 3).to_gate()),
     r"^Input Gate has a wider number of classical bits and hence can't attach: classical bit discarded\[0\] of "
     r"this circuit discards the outcomes it receives\.$"),
    # A list that puts an outcome the attached circuit keeps on the host's
    # bit that discards: it would be lost.
    (lambda: load("qubit[2] q; bit[1] c; measure q[0];"),
     lambda h: h.compose(python_circuit(2, 1, [1], [(1, 0)]), [0, 1], [1], inplace=True), KEPT_ONTO_DISCARDING),
    (lambda: load("qubit[2] q; bit[1] c; measure q[0];"),
     lambda h: h.append(python_circuit(2, 1, [1], [(1, 0)]), [0, 1], [1]), KEPT_ONTO_DISCARDING),
    (lambda: load("qubit[2] q; bit[1] c; measure q[0];"),
     lambda h: h.append(python_circuit(2, 1, [1], [(1, 0)]).to_gate(), [0, 1], [1]),
     KEPT_ONTO_DISCARDING.replace("(circuit|gate)", "gate")),
    # Discarded outcomes share one bit of the host: one that a condition
    # reads cannot.
    (lambda: hfl.QuantumCircuit(3, 2), lambda h: h.compose(read_hidden_bit(), inplace=True), READ_HIDDEN_BIT),
    (lambda: hfl.QuantumCircuit(3, 2), lambda h: h.append(read_hidden_bit()), READ_HIDDEN_BIT),
    (lambda: hfl.QuantumCircuit(3, 2), lambda h: h.append(read_hidden_bit().to_gate()), READ_HIDDEN_BIT),
], ids=["append list", "compose list", "append gate list", "compose gate list", "append to a narrow host",
        "compose onto a narrow host", "append a gate to a narrow host", "compose a kept bit onto a discarding one",
        "append a kept bit onto a discarding one", "append a gate's kept bit onto a discarding one", "compose reads",
        "append reads", "append gate reads"])
def test_a_refusal_that_bits_which_discard_cause_names_the_bit_and_changes_nothing(make_host, attach, message):
    host = make_host()
    before = unchanged(host)
    with pytest.raises(RuntimeError, match=message):
        attach(host)
    assert unchanged(host) == before


def test_a_condition_on_a_discarding_bit_attaches_where_a_list_places_it():
    # With a bit for every bit, the one read lands on the host's own bit that
    # discards, alone: the host runs the program's records as they were.
    host = load(PROGRAM_WITH_HIDDEN_BIT).copy_empty_like()
    host.append(read_hidden_bit(), [0, 1, 2], [0, 1, 2])
    assert counts(host) == counts(read_hidden_bit()) == {"01": SHOTS}


def test_the_hosts_bits_that_discard_take_no_outcome_it_would_count(tmp_path):
    decl = "qubit[3] q; bit[1] c; measure q[2]; bit[1] d;"  # c, discarded, d
    # A circuit built in Python: its bit 1 lands on d, the host's second bit
    # that keeps its outcomes, not on the one that discards.
    other = python_circuit(3, 2, [0, 1], [(0, 0), (1, 1)])
    for attach in (lambda host: host.compose(other, inplace=True), lambda host: host.append(other),
                   lambda host: host.append(other.to_gate())):
        host = load(decl)
        attach(host)
        expected = file_counts(tmp_path, decl + "x q[0]; x q[1]; c[0] = measure q[0]; d[0] = measure q[1];")
        assert counts(host) == expected == {"11": SHOTS}
        assert reloaded_counts(host) == expected
    # A host whose bit that discards a condition reads takes a register of
    # its own for the outcomes the attached circuit discards.
    host = read_hidden_bit()
    host.compose(load(PROGRAM_WITH_HIDDEN_BIT), inplace=True)
    assert host.num_clbits == 4
    # The host flips q0 and q2, measures q2 (1) into its bit that discards,
    # so its condition flips q1; the attached program flips q0 and q2 back.
    assert counts(host) == {"00": SHOTS}


def test_circuits_built_in_python_measure_and_attach_as_before():
    # measure_all and measure_active: qubit i into bit i, the missing bits in
    # a new register after the others.
    qc = python_circuit(3, 1, [0, 2], [])
    qc.measure_all()
    assert qc.num_clbits == 3 and counts(qc) == {"101": SHOTS}
    assert "measure q[0] -> meas[0];\nmeasure q[1] -> meas_0[0];\nmeasure q[2] -> meas_0[1];\n" in qc.qasm3()
    qc = python_circuit(4, 0, [1, 3], [])
    qc.measure_active()
    assert qc.num_clbits == 4 and counts(qc) == {"1010": SHOTS}
    # Attaches land bit j on bit j, or where the list says.
    host = python_circuit(2, 2, [], [])
    host.compose(python_circuit(2, 1, [1], [(1, 0)]), clbits=[1], inplace=True)
    assert counts(host) == {"10": SHOTS}
    host = python_circuit(3, 3, [], [])
    host.append(python_circuit(2, 2, [0], [(0, 1)]))
    host.append(python_circuit(2, 2, [1], [(1, 0)]).to_gate(), [1, 2], [2, 0])
    assert counts(host) == {"110": SHOTS}
    # The messages of a host too narrow stand as they were.
    for attach, message in [
            (lambda h: h.append(hfl.QuantumCircuit(2, 3)),
             "Input circuit has a wider number of classical bits and hence can't attach."),
            (lambda h: h.compose(hfl.QuantumCircuit(2, 3)),
             "Input circuit has a wider number of qubits or classical bits and hence can't attach."),
            (lambda h: h.append(hfl.QuantumCircuit(2, 3).to_gate()),
             "Input Gate has a wider number of classical bits and hence can't attach."),
            (lambda h: h.append(hfl.QuantumCircuit(2, 2), [0, 1], [0]), "The clbit list is not of the correct size"),
            (lambda h: h.compose(hfl.QuantumCircuit(2, 2), [0, 1], [0]),
             "The classical register size of the other circuit is larger.")]:
        with pytest.raises(RuntimeError) as caught:
            attach(hfl.QuantumCircuit(2, 2))
        assert str(caught.value) == message

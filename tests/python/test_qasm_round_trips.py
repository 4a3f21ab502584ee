"""One circuit on every road: what a program stored in its bits, parameter
vectors beside parameters named like their elements, circuit names that hold
comment marks.

Each program of the table is loaded on every road, written by both writers
and loaded again, attached to other circuits by compose and append and
written again, and the counts of every road are held against the program's
distribution, which a dense numpy state vector and the language's rule for
bits give here: a bit keeps the last value the program stored in it (its
initialiser, a store) unless a measurement writes it, and a program counts
its output registers, or all its bit registers when it declares none,
element 0 last. Every OpenQASM 3 text written is parsed by the reference
parser as well."""
import contextlib
import io
import math
import re

import numpy as np
import pytest

import HalcyonForgeLib as hfl
from test_text_qasm import assert_valid_qasm3

BACKEND = hfl.BackendV2()
SHOTS = 64  # each outcome of the table has probability 1/2 or 1: one is missed with odds 2^-64


# ------------------------------------------------------------------ the programs and their reference

X = np.array([[0, 1], [1, 0]], dtype=complex)
H = np.array([[1, 1], [1, -1]], dtype=complex) / math.sqrt(2)


class Program:
    """A program of x, h and cx gates, measurements after them and stores of
    bit values; `registers` are (name, size, initial bits or None, output),
    `aliases` (alias, register) pairs declared with `let`. The statements
    `after` the measurements are, in order:
      ("store", name, index, value)      name[index] = value;  (name a register or an alias)
      ("measure", qubit, name, index)    name[index] = measure q[qubit];
      ("measure register", name)         name = measure q;     (as many qubits as bits)
      ("discard", qubit)                 measure q[qubit];
      ("gate", gate, *qubits)            an x, h or cx
      ("if", name, index, gate, qubit)   if (name[index]) { gate q[qubit]; }
      ("block", turns, statements)       for int i in [1:turns] { bit b; statements }
    where a block's statements are these again, and may name its own `b`."""

    def __init__(self, name, qubits, registers, gates, measures, stores=(), after=(), aliases=()):
        self.name, self.qubits, self.registers = name, qubits, registers
        self.gates, self.measures, self.stores = gates, measures, stores
        self.after, self.aliases = after, aliases

    def statement_text(self, statement):
        kind, *args = statement
        if kind == "store":
            return f"{args[0]}[{args[1]}] = {args[2]};"
        if kind == "measure":
            return f"{args[1]}[{args[2]}] = measure q[{args[0]}];"
        if kind == "measure register":
            return f"{args[0]} = measure q;"
        if kind == "discard":
            return f"measure q[{args[0]}];"
        if kind == "gate":
            return f"{args[0]} " + ", ".join(f"q[{q}]" for q in args[1:]) + ";"
        if kind == "if":
            return f"if ({args[0]}[{args[1]}]) {{ {args[2]} q[{args[3]}]; }}"
        turns, statements = args
        return f"for int i in [1:{turns}] {{ bit b; " + " ".join(map(self.statement_text, statements)) + " }"

    def text(self):
        lines = ["OPENQASM 3.0;", 'include "stdgates.inc";', f"qubit[{self.qubits}] q;"]
        for name, size, initial, output in self.registers:
            value = "" if initial is None or output else f' = "{initial}"'
            lines.append(f"{'output ' if output else ''}bit[{size}] {name}{value};")
            if output and initial is not None:
                lines.append(f'{name} = "{initial}";')
        lines += [f"let {alias} = {register};" for alias, register in self.aliases]
        lines += [f"{register}[{index}] = {value};" for register, index, value in self.stores]
        for gate, *qubits in self.gates:
            lines.append(self.statement_text(("gate", gate, *qubits)))
        lines += [self.statement_text(("measure", *m)) for m in self.measures]
        lines += [self.statement_text(statement) for statement in self.after]
        return "\n".join(lines) + "\n"

    def stored(self):
        """Each register's bits as the program leaves them before the gates, element 0 first."""
        bits = {}
        for name, size, initial, _ in self.registers:
            bits[name] = [int(c) for c in reversed(initial)] if initial else [0] * size
        for register, index, value in self.stores:
            bits[register][index] = value
        return bits

    def statements(self):
        return ([("gate", *g) for g in self.gates] + [("measure", *m) for m in self.measures] + list(self.after))

    def walk(self):
        """The program run on a dense state vector, every measurement a split
        of the branch it meets: the branches [(weight, bits)] it ends in, and
        what the walk met: a read of a bit whose last write is a measurement
        (which a load refuses), and measurements whose outcome nothing shows
        (a store took their bit over, or they had no target or a block's bit)."""
        owner = dict(self.aliases)
        state = np.zeros(2 ** self.qubits, dtype=complex)
        state[0] = 1.0
        branches = [(state, self.stored())]
        pending = set()  # (register, index) whose last write is a measurement
        met = {"reads": False, "discards": False}

        def apply(matrix, qubits, psi):
            tensor = psi.reshape([2] * self.qubits)  # axis k is qubit n - 1 - k
            axis = [self.qubits - 1 - q for q in qubits]
            if len(qubits) == 2:
                moved = np.moveaxis(tensor, axis, (0, 1)).copy()
                moved[1] = moved[1][::-1]
                return np.moveaxis(moved, (0, 1), axis).reshape(-1)
            return np.moveaxis(np.tensordot(matrix, tensor, axes=([1], [axis[0]])), 0, axis[0]).reshape(-1)

        def measure(qubit, target):
            nonlocal branches
            split = []
            for psi, bits in branches:
                for outcome in (0, 1):
                    kept = np.array([a if (k >> qubit) & 1 == outcome else 0 for k, a in enumerate(psi)])
                    if np.vdot(kept, kept).real < 1e-12:
                        continue
                    new_bits = {name: list(values) for name, values in bits.items()}
                    if target is not None:
                        new_bits[target[0]][target[1]] = outcome
                    split.append((kept, new_bits))
            branches = split

        def run(statement):
            nonlocal branches
            kind, *args = statement
            if kind == "gate":
                gate, *qubits = args
                matrix = {"x": X, "h": H, "cx": None}[gate]
                branches = [(apply(matrix, qubits, psi), bits) for psi, bits in branches]
            elif kind == "store":
                target = (owner.get(args[0], args[0]), args[1])
                if target in pending:
                    met["discards"] = True
                    pending.discard(target)
                for _, bits in branches:
                    bits[target[0]][target[1]] = args[2]
            elif kind == "measure":
                target = (owner.get(args[1], args[1]), args[2])
                pending.add(target)
                measure(args[0], target)
            elif kind == "measure register":
                for k in range(self.qubits):
                    run(("measure", k, args[0], k))
            elif kind == "discard":
                met["discards"] = True
                measure(args[0], None)
            elif kind == "if":
                target = (owner.get(args[0], args[0]), args[1])
                met["reads"] |= target in pending
                branches = [(apply({"x": X, "h": H}[args[2]], [args[3]], psi) if bits[target[0]][target[1]] else psi,
                             bits) for psi, bits in branches]
            else:
                turns, statements = args
                for _ in range(turns):
                    # A fresh b each turn: its earlier turn's measurement is
                    # not its value, and the program's output never shows it.
                    pending.discard(("b", 0))
                    for _, bits in branches:
                        bits["b"] = [0]
                    for inner in statements:
                        met["discards"] |= inner[0] == "measure" and inner[2] == "b"
                        run(inner)
                for _, bits in branches:
                    del bits["b"]

        for statement in self.statements():
            run(statement)
        return [(np.vdot(psi, psi).real, bits) for psi, bits in branches], met

    def distribution(self):
        """{key: probability} of the program's counts."""
        outputs = [r for r in self.registers if r[3]] or self.registers
        out = {}
        for p, bits in self.walk()[0]:
            key = "".join(str(b) for name, *_ in outputs for b in bits[name])[::-1]
            out[key] = out.get(key, 0.0) + p
        return out

    def final_values(self):
        """Each register's bits as its circuit keeps them: the program's
        values with every store made, which measurements leave as they are."""
        bits = self.stored()
        owner = dict(self.aliases)

        def store(statement):
            if statement[0] == "store":
                bits[owner.get(statement[1], statement[1])][statement[2]] = statement[3]
            elif statement[0] == "block":
                for inner in statement[2]:
                    if inner[1] != "b":
                        store(inner)
        for statement in self.after:
            store(statement)
        return bits

    def stores_a_one(self):
        return any(any(bits) for bits in self.final_values().values())

    def reads_measured_bits(self):
        return self.walk()[1]["reads"]

    def discards(self):
        return self.walk()[1]["discards"]

    def outputs_are_all_bits(self):
        return not any(r[3] for r in self.registers)


PROGRAMS = [
    Program("initialiser", 1, [("c", 2, "10", False)], [("x", 0)], [(0, "c", 0)]),
    Program("output register", 1, [("o", 2, "10", True)], [("x", 0)], [(0, "o", 0)]),
    Program("store in a superposition", 1, [("c", 3, None, False)], [("h", 0)], [(0, "c", 0)], [("c", 2, 1)]),
    Program("stored, then measured", 1, [("c", 1, "1", False)], [], [(0, "c", 0)]),
    Program("output beside a register", 2, [("o", 2, None, True), ("c", 2, "11", False)], [("x", 0)],
            [(0, "o", 0), (1, "c", 0)], [("o", 1, 1)]),
    Program("bell with a high bit", 2, [("c", 3, "100", False)], [("h", 0), ("cx", 0, 1)],
            [(0, "c", 0), (1, "c", 1)]),
    Program("two registers", 2, [("a", 1, "1", False), ("b", 2, "01", False)], [("x", 0)], [(1, "b", 1)]),
    Program("wide register", 1, [("c", 70, None, False)], [("x", 0)], [(0, "c", 0)], [("c", 69, 1), ("c", 64, 1)]),
    Program("store undone", 1, [("c", 2, "11", False)], [("h", 0)], [(0, "c", 0)], [("c", 1, 0)]),
    Program("no stored value", 2, [("c", 2, None, False)], [("x", 1)], [(0, "c", 0), (1, "c", 1)]),
    # A store after a measurement takes the bit over; the measurement still
    # collapses its qubit, which a later h turns into a fair coin.
    Program("stored over a measurement", 1, [("o", 2, None, True)], [("x", 0)], [(0, "o", 0), (0, "o", 1)],
            after=[("store", "o", 0, 0)]),
    Program("stored 1 over a coin", 1, [("o", 2, None, True)], [("h", 0)], [(0, "o", 0), (0, "o", 1)],
            after=[("store", "o", 0, 1)]),
    Program("one bit of a register measurement", 2, [("c", 2, None, False)], [("x", 0), ("x", 1)], [],
            after=[("measure register", "c"), ("store", "c", 1, 0)]),
    Program("stored through an alias", 1, [("c", 2, "10", False)], [("x", 0)], [(0, "c", 0)],
            after=[("store", "a", 0, 0)], aliases=[("a", "c")]),
    Program("the collapse stays", 1, [("c", 2, None, False)], [("h", 0)], [(0, "c", 0)],
            after=[("store", "c", 0, 1), ("gate", "h", 0), ("measure", 0, "c", 1)]),
    Program("measured again after a store", 1, [("c", 1, None, False)], [("x", 0)], [(0, "c", 0)],
            after=[("store", "c", 0, 0), ("measure", 0, "c", 0)]),
    Program("a stored bit read", 2, [("c", 2, None, False)], [("h", 0)], [(0, "c", 0)],
            after=[("store", "c", 0, 1), ("if", "c", 0, "x", 1), ("measure", 1, "c", 1)]),
    # Measurements without a target, and into a block's own bit.
    Program("measured without a target", 1, [("c", 1, None, False)], [("h", 0)], [],
            after=[("discard", 0), ("gate", "h", 0), ("measure", 0, "c", 0)]),
    Program("a block's bit", 2, [("c", 2, "10", False)], [("h", 0)], [],
            after=[("block", 2, [("measure", 0, "b", 0)]), ("measure", 0, "c", 0)]),
    Program("a block's bit read afresh", 2, [("o", 2, None, True)], [("x", 0)], [],
            after=[("block", 2, [("if", "b", 0, "x", 1), ("measure", 0, "b", 0)]), ("measure", 1, "o", 1)]),
    # Programs that read a measured bit run on the file road alone, once per
    # shot, where a store after the run still takes the bit over.
    Program("read, then stored over", 2, [("c", 2, None, False)], [("h", 0)], [(0, "c", 0)],
            after=[("if", "c", 0, "x", 1), ("measure", 1, "c", 1), ("store", "c", 1, 0)]),
    Program("read, then measured and discarded", 2, [("o", 2, None, True)], [("h", 0)], [(0, "o", 0)],
            after=[("if", "o", 0, "x", 1), ("discard", 1), ("measure", 1, "o", 1), ("store", "o", 0, 1)]),
]


def counts(circuit, shots=SHOTS, **options):
    return BACKEND.run(circuit, shots=shots, **options).result().get_counts()


def assert_follows(got, distribution, where):
    """Every key the distribution gives appears and no other: SHOTS shots
    miss an outcome of probability 1/2 with odds 2^-64."""
    assert set(got) == set(distribution), f"{where}: {got} against {distribution}"


# The roads a text takes to its counts: a load and a run of the circuit, or
# the run of the file.
def _loaded(load):
    def road(text, path):
        path.write_text(text)
        return counts(load(text, str(path)))
    return road


def _file_run(text, path):
    path.write_text(text)
    return BACKEND.run(str(path), shots=SHOTS).result().get_counts()


LOAD_ROADS = {
    "from_qasm_str": _loaded(lambda text, path: hfl.QuantumCircuit.from_qasm_str(text)),
    "from_qasm_file": _loaded(lambda text, path: hfl.QuantumCircuit.from_qasm_file(path)),
    "OpenQASM.loads": _loaded(lambda text, path: hfl.OpenQASM().loads(text)),
    "OpenQASM.load": _loaded(lambda text, path: hfl.OpenQASM().load(path)),
    "BackendV2.run(path)": _file_run,
}


def quietly(call):
    with contextlib.redirect_stdout(io.StringIO()):
        return call()


# ------------------------------------------------------------------ loads and both writers

DISCARD_REFUSAL = (r"^OpenQASM 2\.0 cannot express the measurement of q\[\d+\] that discards its outcome, as every "
                   r"classical bit it writes is counted; use qasm3\(\)\.$")


@pytest.mark.parametrize("program", PROGRAMS, ids=lambda p: p.name)
def test_a_programs_stored_bits_survive_every_load_and_both_writers(program, tmp_path):
    distribution = program.distribution()
    path = tmp_path / "program.qasm"
    if program.reads_measured_bits():
        # Interpreted per shot: every load refuses it (E83).
        assert_follows(_file_run(program.text(), path), distribution, "BackendV2.run(path)")
        for road, run in LOAD_ROADS.items():
            if road != "BackendV2.run(path)":
                with pytest.raises(RuntimeError):
                    quietly(lambda: run(program.text(), path))
        return
    for road, run in LOAD_ROADS.items():
        assert_follows(quietly(lambda: run(program.text(), path)), distribution, road)
    # Many shots take the roads that draw a measurement tail without walking
    # it; a queued job runs on the backend's own thread.
    loaded = quietly(lambda: hfl.QuantumCircuit.from_qasm_str(program.text()))
    for options in ({"shots": 400, "max_threads": 8}, {"shots": 400, "max_threads": 0}, {"mode": "async"}):
        assert_follows(counts(loaded, **options), distribution, f"run {options}")
    assert_follows(counts(loaded.copy()), distribution, "copy")

    text3 = loaded.qasm3()
    assert_valid_qasm3(text3)
    for road, run in LOAD_ROADS.items():
        assert_follows(quietly(lambda: run(text3, path)), distribution, f"qasm3() then {road}")
    # What the text says is what the circuit holds: written again, the same
    # (but for the circuit's name in the header).
    body = lambda text: text.split("*/", 1)[1]
    assert body(quietly(lambda: hfl.QuantumCircuit.from_qasm_str(text3)).qasm3()) == body(text3)

    if program.stores_a_one():
        with pytest.raises(RuntimeError, match=r"^OpenQASM 2\.0 cannot express the value 1 stored in classical bit "
                                               r"\w+\[\d+\]; use qasm3\(\)\.$"):
            loaded.qasm()
    elif program.discards():
        with pytest.raises(RuntimeError, match=DISCARD_REFUSAL):
            loaded.qasm()
    else:
        text2 = loaded.qasm()
        for road, load in (("qasm2().loads", hfl.qasm2().loads), ("from_qasm_str", hfl.QuantumCircuit.from_qasm_str)):
            assert_follows(counts(quietly(lambda: load(text2))), distribution, f"qasm() then {road}")


def test_the_written_values_read_as_the_program_wrote_them():
    loaded = quietly(lambda: hfl.QuantumCircuit.from_qasm_str(PROGRAMS[0].text()))
    assert '\nbit[2] c = "10";\n' in loaded.qasm3()
    loaded = quietly(lambda: hfl.QuantumCircuit.from_qasm_str(PROGRAMS[1].text()))
    assert '\noutput bit[2] o;\no = "10";\n' in loaded.qasm3()
    # Bits the program stored nothing in store nothing in the text either:
    # each stored bit is written alone.
    loaded = quietly(lambda: hfl.QuantumCircuit.from_qasm_str(PROGRAMS[7].text()))
    assert '\nbit[70] c;\nc[64] = 1;\nc[69] = 1;\n' in loaded.qasm3()


# ------------------------------------------------------------------ compose and append

def attached(program, how):
    """The host of the loaded program attached by `how`, and where each of
    the program's bits lands in the host."""
    source = quietly(lambda: hfl.QuantumCircuit.from_qasm_str(program.text()))
    bits = sum(size for _, size, *_ in program.registers)
    host = hfl.QuantumCircuit(hfl.QuantumRegister(program.qubits + 1, "h"), hfl.ClassicalRegister(bits + 2, "hc"))
    shifted_qubits = list(range(1, program.qubits + 1))
    shifted_bits = list(range(2, bits + 2))
    if how == "compose":
        host.compose(source)
        landing = list(range(bits))
    elif how == "compose front":
        # The host measures into the first landing bit after the attached
        # circuit, whatever that circuit stores or measures there.
        host.x(0)
        host.measure(0, shifted_bits[0])
        host.compose(source, shifted_qubits, shifted_bits, front=True)
        landing = shifted_bits
    elif how == "compose onto other bits":
        host.compose(source, shifted_qubits, shifted_bits[::-1], inplace=True)
        landing = shifted_bits[::-1]
    else:
        host.append(source, shifted_qubits, shifted_bits)
        landing = shifted_bits
    return host, bits + 2, landing


def host_distribution(program, width, landing, how):
    out = {}
    for key, p in program.distribution().items():
        bits = ["0"] * width
        for j, bit in enumerate(reversed(key)):
            bits[landing[j]] = bit
        if how == "compose front":
            bits[landing[0]] = "1"  # the host's own x and measurement of qubit 0
        host_key = "".join(reversed(bits))
        out[host_key] = out.get(host_key, 0.0) + p
    return out


@pytest.mark.parametrize("how", ["compose", "compose front", "compose onto other bits", "append"])
@pytest.mark.parametrize("program", [p for p in PROGRAMS if p.outputs_are_all_bits() and not p.discards()
                                     and not p.reads_measured_bits()], ids=lambda p: p.name)
def test_compose_and_append_carry_the_stored_bits(program, how):
    host, width, landing = attached(program, how)
    distribution = host_distribution(program, width, landing, how)
    assert_follows(counts(host), distribution, how)
    text3 = host.qasm3()
    assert_valid_qasm3(text3)
    assert_follows(counts(quietly(lambda: hfl.QuantumCircuit.from_qasm_str(text3))), distribution, f"{how}, qasm3()")
    if not program.stores_a_one():
        assert_follows(counts(quietly(lambda: hfl.qasm2().loads(host.qasm()))), distribution, f"{how}, qasm()")


@pytest.mark.parametrize("how", ["compose", "append"])
@pytest.mark.parametrize("program", [p for p in PROGRAMS if p.discards() and not p.reads_measured_bits()],
                         ids=lambda p: p.name)
def test_a_circuit_that_discards_attached_where_its_registers_are_counts_alike(program, how):
    # Attached to a circuit that holds its own registers (the bit that
    # discards among them), it counts as the program does, and so does the
    # text written of the whole.
    source = quietly(lambda: hfl.QuantumCircuit.from_qasm_str(program.text()))
    host = source.copy_empty_like()
    getattr(host, how)(source)
    distribution = program.distribution()
    assert_follows(counts(host), distribution, how)
    text3 = host.qasm3()
    assert_valid_qasm3(text3)
    assert_follows(counts(quietly(lambda: hfl.QuantumCircuit.from_qasm_str(text3))), distribution, f"{how}, qasm3()")


def test_a_discarded_outcome_stays_discarded_where_it_lands():
    # `measure q;` measures |1> into the bit that discards; c is measured too.
    text = 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit q;\nbit c;\nx q;\nmeasure q;\nc = measure q;\n'
    source = quietly(lambda: hfl.QuantumCircuit.from_qasm_str(text))
    assert source.num_clbits == 2 and counts(source) == {"1": SHOTS}
    # The drawing, like the counts and the text, has no bit of it.
    assert str(source).splitlines()[1:] == ["       ┌───┐┌───┐┌───┐ ",
                                            "q[0]: ■┤ X ├┤ M ├┤ M ├ ",
                                            "       └───┘└───┘└─╥─┘ ",
                                            "c: 1/ ■════════════╩══ ",
                                            "                   0   "]
    # Attached to a circuit that holds its registers, it still discards.
    same = source.copy_empty_like()
    same.compose(source)
    assert counts(same) == {"1": SHOTS}
    assert "measure q[0];\n" in same.qasm3() and "discarded" not in same.qasm3()
    # A host of two counted bits: c lands on hc[0], and the outcome that the
    # source discards stays discarded, on a bit the host adds for it, never
    # on hc[1], which counts.
    host = hfl.QuantumCircuit(hfl.QuantumRegister(1, "hq"), hfl.ClassicalRegister(2, "hc"))
    host.compose(source)
    assert counts(host) == {"01": SHOTS}
    assert "\nmeasure hq[0];\nmeasure hq[0] -> hc[0];\n" in host.qasm3()
    assert counts(quietly(lambda: hfl.QuantumCircuit.from_qasm_str(host.qasm3()))) == {"01": SHOTS}


def test_a_value_the_host_already_uses_refuses_the_attach_and_leaves_the_host():
    source = quietly(lambda: hfl.QuantumCircuit.from_qasm_str(PROGRAMS[0].text()))  # c[1] holds 1
    for use in ("measure", "condition"):
        host = hfl.QuantumCircuit(hfl.QuantumRegister(1, "q"), hfl.ClassicalRegister(2, "m"))
        if use == "measure":
            host.measure(0, 1)
        else:
            host.x(0).c_if(1, 0)
        before = host.qasm3()
        for attach in (lambda: host.append(source), lambda: host.compose(source)):
            with pytest.raises(RuntimeError, match=re.escape(
                    "The attached circuit stores 1 in classical bit m[1], which this circuit already measures or "
                    "tests: only a circuit attached at the front can bring that value.")):
                attach()
            assert host.qasm3() == before
    # A bit that holds 1 already may be tested; one that only another bit's
    # measurement touches takes the value.
    host = quietly(lambda: hfl.QuantumCircuit.from_qasm_str(PROGRAMS[0].text()))
    host.x(0).c_if(1, 1)
    host.append(source)
    assert counts(host) == {"11": SHOTS}


def test_a_gate_cannot_carry_stored_bits_and_other_copies_keep_them():
    loaded = quietly(lambda: hfl.QuantumCircuit.from_qasm_str(
        'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[2] q;\nbit[2] c = "10";\nh q[0];\ncx q[0], q[1];\n'))
    with pytest.raises(RuntimeError, match=re.escape(
            "A gate cannot carry the values stored in the circuit's classical bits (c[1] holds 1); append or compose "
            "the circuit itself.")):
        loaded.to_gate()
    bell = np.array([1, 0, 0, 1]) / math.sqrt(2)
    made = {"copy": loaded.copy(), "copy_empty_like": loaded.copy_empty_like(), "inverse": loaded.inverse(),
            "repeat": loaded.repeat(2), "reverse_ops": loaded.reverse_ops(), "reverse_bits": loaded.reverse_bits(),
            "control": quietly(lambda: loaded.control(1))}
    for name, circuit in made.items():
        assert counts(circuit) == {"10": SHOTS}, name
        assert '\nbit[2] ' in circuit.qasm3() and '= "10";\n' in circuit.qasm3(), name
    state = np.asarray(BACKEND.run(made["copy"], shots=1).result().get_statevector())
    assert abs(abs(np.vdot(bell, state)) - 1) < 1e-6


# ------------------------------------------------------------------ names

def test_a_vector_elements_formal_is_claimed_like_every_other_name():
    # sub turns qubit k by its k-th angle: the parameter th_0 stands beside
    # the element th[0], whose formal would read th_0 too, and th_1_1 beside
    # the formal that th[1] takes once th_1 ... is taken.
    th = hfl.ParameterVector("th", 2)
    angles = [th[0], hfl.Parameter("th_0"), th[1], hfl.Parameter("th_1_1")]
    sub = hfl.QuantumCircuit(4, 0, "sub")
    for k, angle in enumerate(angles):
        sub.rx(angle, k)
    qc = hfl.QuantumCircuit(4, 4, "main")
    qc.append(sub, [0, 1, 2, 3])
    qc.measure([0, 1, 2, 3], [0, 1, 2, 3])
    text = qc.qasm3()
    assert_valid_qasm3(text)
    formals = re.search(r"^gate sub\w* \(([^)]*)\)", text, re.M).group(1).split(", ")
    assert len(set(formals)) == 4, formals
    # The call names each angle as the text's inputs do: th[0] and th[1] of
    # the array, the two parameters by the names the writer gave them.
    call = re.search(r"^sub\w*\(([^)]*)\) ", text, re.M).group(1).split(", ")
    assert call[0] == "th[0]" and call[2] == "th[1]", call
    inputs = [{"param": "th", "values": [math.pi, 0.0]}, {"param": call[1], "values": [math.pi]},
              {"param": call[3], "values": [0.0]}]
    assert sorted(re.findall(r"^input .* (\w+);$", text, re.M)) == sorted(i["param"] for i in inputs)
    # Qubits 0 and 1 turn by pi: the reference is |0011>.
    expected = {"0011": SHOTS}
    assert counts(quietly(lambda: hfl.QuantumCircuit.from_qasm_str(text, inputs=inputs))) == expected
    assert counts(quietly(lambda: hfl.OpenQASM().loads(text, inputs=inputs))) == expected


@pytest.mark.parametrize("name", ["a/*b", "a*/b", "/*/", "*/*", "x/**/y", "a//*b", "/\n*", "**//", "/*" * 50,
                                  "*" * 7 + "/" * 7, "é/*ü"])
def test_a_circuit_name_never_opens_or_closes_the_header_comment(name):
    qc = hfl.QuantumCircuit(hfl.QuantumRegister(1, "q"), hfl.ClassicalRegister(1, "c"), name=name)
    qc.x(0)
    qc.measure(0, 0)
    text = qc.qasm3()
    written = text.split("\n")[1]
    assert written.startswith("Circuit: ")
    assert "/*" not in written and "*/" not in written, written
    assert_valid_qasm3(text)
    assert counts(quietly(lambda: hfl.QuantumCircuit.from_qasm_str(text))) == {"1": SHOTS}
    assert counts(quietly(lambda: hfl.OpenQASM().loads(text))) == {"1": SHOTS}

"""An index part selects the same elements on every road that reads it.

A register or a bit register reads `a:b:c` as start:step:stop and takes
brace lists of indices; an array reads `a:b:c` as start:stop:step and takes
no brace list (E21). Either may leave out its start and its stop (the first
and the last element, the last and the first for a negative step); a
negative index counts from the end; the stop is included. A part that
selects nothing, or walks with a step of 0, is refused with E23 wherever it
stands; an index outside the object is E26 for qubits and E41 for bits and
arrays.

The model below works out each index form by these readings, independently
of the system, and the table runs every form on every road that reads an
index part: value reads, conditions, stores, `let`, `print`, `for`,
`sizeof`, arguments, gate operands, `reset`, `measure`, slices of slices and
rows, each on the six roads a program takes (three loads, and file runs
whole, shot by shot and queued). Printed values are compared with the
model's; measured counts with a dense state vector worked out here."""
import contextlib
import io
import re

import numpy as np
import pytest

import HalcyonForgeLib as hfl

HEADER = 'OPENQASM 3.0;\ninclude "stdgates.inc";\n'
SIZE = 6
BITS = [1, 0, 1, 1, 0, 0]  # b[0] ... b[5]: no selection reads the same bits reversed
VALUES = [10, 11, 12, 13, 14, 15]
ROW = [20, 21, 22, 23, 24, 25]  # mm[1]
DECLARATIONS = (
    f'bit[{SIZE}] b = "{"".join(map(str, reversed(BITS)))}";\n'
    f"array[int, {SIZE}] ar = {{{', '.join(map(str, VALUES))}}};\n"
    f"array[int, 2, {SIZE}] mm = {{{{{', '.join(map(str, VALUES))}}}, {{{', '.join(map(str, ROW))}}}}};\n")

OUT_OF_RANGE, INDEX_FORMAT, QUBIT_INDEX, ARRAY_INDEX, NOT_AN_ARRAY, SHAPE = 23, 21, 26, 41, 42, 50
# One element is no set of values (a loop refuses it as it refuses a scalar)
# and takes no brace list (as no scalar does).
NO_SET, NO_LIST = 22, 32

# The text between the brackets: single indices, two and three parts,
# negative steps, omitted parts, brace lists, and each of them outside the
# object. Many read differently as a register's and as an array's.
FORMS = [
    "2", "-1", "6", "-7",
    "1:4", "-2:5", "3:3", "4:1",
    "0:2:5", "5:-2:0", "0:4:2", "1:2:1", "4:-1:1", "5:-1:0", "2:-1:0", "0:-1:5", "2:1:1",
    "0:0:2", "1:0:1", "0:0:9", "9:0:0",
    "2:", ":1", ":", "-2:", ":-2", "::2", "::-1", "::0", ":-1:0", "1::4", "4::-2",
    "{3, 2, 1, 0}", "{5, 0, 2}", "{1, 1}", "{-1}", "{}", "{0, 6}",
    "0:6", "-7:2", "1:2:9", "0:1:6",
]


class Refused(Exception):
    def __init__(self, code):
        super().__init__(code)
        self.code = code


# ------------------------------------------------------------------ the model

def index(text, n, outside):
    """A single index or a range's end: negative counts from the end."""
    v = int(text)
    v = v + n if v < 0 else v
    if not 0 <= v < n:
        raise Refused(outside)
    return v


def walk(start, step, stop):
    out = list(range(start, stop + (1 if step > 0 else -1), step))
    if not out:
        raise Refused(OUT_OF_RANGE)
    return out


def register_selection(form, n, outside):
    """The indices a register's index part selects (start:step:stop)."""
    if form.startswith("{"):
        inside = form[1:-1].strip()
        picked = [index(v, n, outside) for v in inside.split(",")] if inside else []
        if not picked:
            raise Refused(OUT_OF_RANGE)
        return picked
    parts = form.split(":")
    if len(parts) == 1:
        return [index(parts[0], n, outside)]
    start, step, stop = (parts[0], "", parts[1]) if len(parts) == 2 else parts
    step = int(step) if step else 1
    if step == 0:
        raise Refused(OUT_OF_RANGE)
    start = index(start, n, outside) if start else (0 if step > 0 else n - 1)
    stop = index(stop, n, outside) if stop else (n - 1 if step > 0 else 0)
    return walk(start, step, stop)


def array_selection(form, n):
    """The indices an array's index part selects (start:stop:step), and
    whether it names one element."""
    if form.startswith("{"):
        raise Refused(INDEX_FORMAT)
    parts = form.split(":")
    if len(parts) == 1:
        return [index(parts[0], n, ARRAY_INDEX)], True
    start, stop, step = parts + [""] * (3 - len(parts))
    step = int(step) if step else 1
    if step == 0:
        raise Refused(OUT_OF_RANGE)
    start = index(start, n, ARRAY_INDEX) if start else (0 if step > 0 else n - 1)
    stop = index(stop, n, ARRAY_INDEX) if stop else (n - 1 if step > 0 else 0)
    return walk(start, step, stop), False


def bits_text(bits):
    """How print shows bits: the highest selected first, braces around several."""
    text = "".join(str(bit) for bit in reversed(bits))
    return "{" + text + "}" if len(bits) > 1 else text


def values_text(values):
    text = " ,".join(map(str, values))
    return "{" + text + "}" if len(values) > 1 else text


# ------------------------------------------------------------------ dense reference

X = np.array([[0, 1], [1, 0]], dtype=complex)
CX = np.array([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 0, 1], [0, 0, 1, 0]], dtype=complex)


class Dense:
    """A state vector of q (qubits 0-5) and p (6-11), qubit k the k-th axis."""

    def __init__(self, n=2 * SIZE):
        self.n = n
        self.psi = np.zeros((2,) * n, dtype=complex)
        self.psi[(0,) * n] = 1

    def apply(self, matrix, *qubits):
        k = len(qubits)
        gate = matrix.reshape((2,) * 2 * k)
        moved = np.tensordot(gate, self.psi, axes=(list(range(k, 2 * k)), list(qubits)))
        self.psi = np.moveaxis(moved, list(range(k)), list(qubits))

    def x(self, q):
        self.apply(X, q)

    def cx(self, control, target):
        self.apply(CX, control, target)

    def one(self, q):
        """Whether qubit q is certainly 1 (the states here are basis states)."""
        p1 = float(np.sum(np.abs(np.take(self.psi, 1, axis=q)) ** 2))
        assert abs(p1 - round(p1)) < 1e-12
        return int(round(p1))

    def reset(self, q):
        if self.one(q):
            self.x(q)

    def prepare(self):
        for k, bit in enumerate(BITS):
            if bit:
                self.x(k)
        return self


PREPARE = "".join(f"x q_{{i}}[{k}]; " for k, bit in enumerate(BITS) if bit)  # q_i holds BITS


# ------------------------------------------------------------------ the roads
# A road is (reading, statement, shown, element): reading(form) gives the
# selection (and whether it names one element); the statement is formatted
# with the form f, the case's number i (names end in _i), the selection's
# size k (k1 = k - 1), the value v of b's selected bits, and the literal and
# the values a store of k elements takes; shown(selection) is what the
# statement shows: printed lines, or the bits of its bit register c_i
# (element 0 first). A road that takes no single element refuses one with
# `element`.

def bits(form):
    return register_selection(form, SIZE, ARRAY_INDEX), ":" not in form and not form.startswith("{")


def qubits(form):
    return register_selection(form, SIZE, QUBIT_INDEX), False


def array(base):
    return lambda form: array_selection(form, len(base))


def value_of(sel):
    """A selection of bits read as a number: its first bit the least significant."""
    return sum(BITS[j] << k for k, j in enumerate(sel))


def read_bits(sel):
    return [bits_text([BITS[j] for j in sel])]


def store_literal(k):
    """The bit string stored into k selected bits: bit m is 0 when m is 1 (mod 3)."""
    return '"' + "".join(str(int(m % 3 != 1)) for m in reversed(range(k))) + '"'


def stored_bits(sel):
    ss = [0] * SIZE
    for m, j in enumerate(sel):
        ss[j] = int(m % 3 != 1)  # a bit selected twice keeps the later value
    return [bits_text(ss)]


def flipped(sel):
    state = Dense()
    for j in sel:
        state.x(j)
    return [state.one(j) for j in range(SIZE)]


def copied(sel):
    """p after q[sel[k]] is copied into p[k]."""
    state = Dense().prepare()
    for k, j in enumerate(sel):
        state.cx(j, SIZE + k)
    return [state.one(SIZE + k) for k in range(SIZE)]


def after_reset(sel):
    state = Dense()
    for j in range(SIZE):
        state.x(j)
    for j in sel:
        state.reset(j)
    return [state.one(j) for j in range(SIZE)]


def measured(sel):
    state = Dense().prepare()
    return [state.one(j) for j in sel]


def measured_into(sel):
    """c after `measure q[0:k-1] -> c[F]`: c[F_k] takes q[k], the later kept."""
    state = Dense().prepare()
    c = [0] * SIZE
    for k, j in enumerate(sel):
        c[j] = state.one(k)
    return c


def array_stored(sel):
    out = list(VALUES)
    for m, j in enumerate(sel):
        out[j] = 30 + m
    return [values_text(out)]


def bumped(sel):
    out = list(VALUES)
    for j in sel:
        out[j] += 100
    return [values_text(out)]


def listed(base):
    return lambda sel: [values_text([base[j] for j in sel])]


def each(values):
    return lambda sel: [str(values[j]) for j in sel]


ARRAY_LIST = "{{" + ", ".join(map(str, VALUES)) + "}}"
C = f"bit[{SIZE}] c_{{i}}; "  # a result register as wide as q

ROADS = {
    # a bit register's bits
    ("bits", "value"): (bits, "uint uu_{i} = b[{f}]; print(uu_{i});", lambda s: [str(value_of(s))]),
    ("bits", "condition"): (bits, "if (b[{f}] == {v}) {{ print(1); }} else {{ print(0); }}", lambda s: ["1"]),
    ("bits", "truth"): (bits, "bool tt_{i} = b[{f}] == {v}; print(tt_{i});", lambda s: ["True"]),
    ("bits", "store"): (bits, "bit[6] ss_{i}; ss_{i}[{f}] = {literal}; print(ss_{i});", stored_bits),
    ("bits", "let"): (bits, "let al_{i} = b[{f}]; print(al_{i});", read_bits),
    ("bits", "print"): (bits, "print(b[{f}]);", read_bits),
    ("bits", "loop"): (bits, "for bit vv_{i} in b[{f}] {{ print(vv_{i}); }}", each(BITS), NO_SET),
    ("bits", "sizeof"): (bits, "print(sizeof(b[{f}]));", lambda s: [str(len(s))]),
    ("bits", "argument"): (bits, "show_bits_{k}(b[{f}]);", read_bits),
    # a qubit register's qubits
    ("qubits", "sizeof"): (qubits, "print(sizeof(q_{i}[{f}]));", lambda s: [str(len(s))]),
    ("qubits", "gate"): (qubits, C + "x q_{i}[{f}]; c_{i} = measure q_{i};", flipped),
    ("qubits", "gate pairs"): (qubits, C + PREPARE + "cx q_{i}[{f}], p_{i}[0:{k1}]; c_{i} = measure p_{i};", copied),
    ("qubits", "reset"): (qubits, C + "x q_{i}; reset q_{i}[{f}]; c_{i} = measure q_{i};", after_reset),
    ("qubits", "measure declaration"): (qubits, PREPARE + "bit[{k}] c_{i} = measure q_{i}[{f}];", measured),
    ("qubits", "measure assignment"): (qubits, "bit[{k}] c_{i}; " + PREPARE + "c_{i} = measure q_{i}[{f}];",
                                       measured),
    ("qubits", "measure arrow"): (qubits, "bit[{k}] c_{i}; " + PREPARE + "measure q_{i}[{f}] -> c_{i};", measured),
    ("qubits", "measure into bits"): (bits, C + PREPARE + "measure q_{i}[0:{k1}] -> c_{i}[{f}];", measured_into),
    ("qubits", "let"): (qubits, C + PREPARE + "let al_{i} = q_{i}[{f}]; cx al_{i}, p_{i}[0:{k1}]; "
                        "c_{i} = measure p_{i};", copied),
    ("qubits", "argument"): (qubits, C + PREPARE + "copy_{k}(q_{i}[{f}], p_{i}[0:{k1}]); c_{i} = measure p_{i};",
                             copied),
    # an array's elements
    ("array", "print"): (array(VALUES), "print(ar[{f}]);", listed(VALUES)),
    ("array", "loop"): (array(VALUES), "for int vv_{i} in ar[{f}] {{ print(vv_{i}); }}", each(VALUES), NO_SET),
    ("array", "sizeof"): (array(VALUES), "print(sizeof(ar[{f}]));", lambda s: [str(len(s))], ARRAY_INDEX),
    ("array", "copy"): (array(VALUES), "array[int, {k}] dd_{i} = ar[{f}]; print(dd_{i});", listed(VALUES),
                        NOT_AN_ARRAY),
    ("array", "store"): (array(VALUES), "array[int, 6] st_{i} = " + ARRAY_LIST + "; st_{i}[{f}] = {values}; "
                         "print(st_{i});", array_stored, NO_LIST),
    ("array", "argument"): (array(VALUES), "show_array(ar[{f}]);", listed(VALUES), SHAPE),
    ("array", "mutable argument"): (array(VALUES), "array[int, 6] st_{i} = " + ARRAY_LIST + "; bump(st_{i}[{f}]); "
                                    "print(st_{i});", bumped, SHAPE),
    ("array", "slice of a slice"): (array(VALUES[1:]), "print(ar[1:5][{f}]);", listed(VALUES[1:])),
    ("array", "row"): (array(ROW), "print(mm[1][{f}]);", listed(ROW)),
    ("array", "row dimension"): (array(ROW), "print(mm[1, {f}]);", listed(ROW)),
    ("array", "row loop"): (array(ROW), "for int vv_{i} in mm[1][{f}] {{ print(vv_{i}); }}", each(ROW), NO_SET),
}


def subroutines():
    out = [f"def show_bits_{k}(bit[{k}] pp) {{ print(pp); }}" for k in range(1, SIZE + 1)]
    out += [f"def copy_{k}(qubit[{k}] aa, qubit[{k}] bb) {{ cx aa, bb; }}" for k in range(1, SIZE + 1)]
    return out + ["def show_array(readonly array[int, #dim = 1] aa) { print(aa); }",
                  "def bump(mutable array[int, #dim = 1] aa) { for int k in [0:sizeof(aa) - 1] { aa[k] += 100; } }"]


class Case:
    """One form on one road: its statement, and what the model expects of
    it (printed lines, the bits of c_i, or a refusal's code)."""

    def __init__(self, key, form, i):
        reading, statement, show, *element = ROADS[key]
        self.description = f"{key[0]} {key[1]} [{form}]"
        self.counted = "c_{i}" in statement
        try:
            sel, one = reading(form)
            if one and element:
                raise Refused(element[0])
            self.expected, self.refusal = show(sel), None
        except Refused as refusal:
            # Refused before the sizes around the part matter.
            sel, self.expected, self.refusal = [0], None, refusal.code
        try:
            value = value_of(bits(form)[0])
        except Refused:
            value = 0
        self.statement = statement.format(f=form, i=i, k=len(sel), k1=len(sel) - 1, v=value,
                                          literal=store_literal(len(sel)),
                                          values="{" + ", ".join(str(30 + m) for m in range(len(sel))) + "}")
        self.registers = f"qubit[{SIZE}] q_{i};\nqubit[{SIZE}] p_{i};\n" if key[0] == "qubits" else ""


# ------------------------------------------------------------------ running a program on a road

# A program that reads a measured bit runs shot by shot on a file's road:
# this prefix makes it one, with its flag (classical bit 0, always 0).
SHOT_BY_SHOT = "qubit anc;\nbit flag;\nflag = measure anc;\nif (flag == 1) { x anc; }\n"
REPORT = re.compile(r"Error E(\d+): ")


def run_file(path, **kw):
    job = hfl.BackendV2().run(path, shots=1, max_threads=1, **kw)
    job.wait_for_final_state(timeout=120)
    return job.result().get_counts()


def run_circuit(circuit):
    return hfl.BackendV2().run(circuit, shots=1).result().get_counts()


# Each road gives the counts of one shot of the program.
ROADS_OF_A_PROGRAM = {
    "OpenQASM.loads": lambda text, path: run_circuit(hfl.OpenQASM().loads(text)),
    "OpenQASM.load": lambda text, path: run_circuit(hfl.OpenQASM().load(path)),
    "from_qasm_str": lambda text, path: run_circuit(hfl.QuantumCircuit.from_qasm_str(text)),
    "run": lambda text, path: run_file(path),
    "run shot by shot": lambda text, path: run_file(path),
    "run async": lambda text, path: run_file(path, mode="async"),
}


def program(table):
    """The program that runs the cases one after another: a quantum table
    declares its registers alone, so that the result's bits are those of
    its registers c_i one after another."""
    head = "".join(case.registers for case in table)
    if not any(case.counted for case in table):
        head = DECLARATIONS + head
    return "\n".join([head] + subroutines() + [case.statement for case in table]) + "\n"


def observe(road, table, path):
    """What the cases' program shows on the road: the lines it prints, or
    its result's bits (classical bit 0 first), or E and the code of its
    refusal."""
    return shown(road, program(table), any(case.counted for case in table), path)


def shown(road, body, counted, path):
    text = HEADER + (SHOT_BY_SHOT if road == "run shot by shot" else "") + body
    path.write_text(text)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        try:
            counts = ROADS_OF_A_PROGRAM[road](text, str(path))
        except RuntimeError:
            found = REPORT.search(out.getvalue())
            assert found, out.getvalue()
            return f"E{found.group(1)}"
    if not counted:
        return [line for line in out.getvalue().splitlines() if not line.startswith("Warning ")]
    assert len(counts) == 1, counts
    key = next(iter(counts))
    return [int(c) for c in reversed(key[:-1] if road == "run shot by shot" else key)]


def expected(table):
    return [value for case in table for value in case.expected]


@pytest.mark.parametrize("road", ROADS_OF_A_PROGRAM)
def test_an_index_part_selects_by_its_reading_on_every_road(tmp_path, road):
    path = tmp_path / "ranges.qasm"
    wrong = []
    for key in ROADS:
        table = [Case(key, form, i) for i, form in enumerate(FORMS)]
        # The forms the model takes run as one program, in order; each runs
        # alone when that program differs, to name the forms that differ.
        taken = [case for case in table if case.refusal is None]
        together = observe(road, taken, path) == expected(taken)
        found = len(wrong)
        for case in table:
            if case.refusal is None and together:
                continue
            got = observe(road, [case], path)
            want = case.expected if case.refusal is None else f"E{case.refusal}"
            if got != want:
                wrong.append(f"{case.description}: {got} instead of {want}")
        if not together and len(wrong) == found:
            wrong.append(f"{key}: the forms differ together, not alone")
    assert not wrong, "\n".join(wrong)


# A loop over a slice of a row takes two index parts, which the first pass
# reads to their end as the second does: the program's last statement was
# refused (E6) where any statement after it let it run, and a loop passed
# over in an untaken branch took its second part for its body.
@pytest.mark.parametrize("road", ROADS_OF_A_PROGRAM)
@pytest.mark.parametrize("statement, printed", [
    ("for int vv in mm[1][1:2] { print(vv); }", ["21", "22"]),
    ("for int vv in mm[1][1:4][::-2] { print(vv); }", ["24", "22"]),
    ("if (false) for int vv in mm[1][1:2] { print(vv); }", []),
    ("while (false) for int vv in mm[1][1:2] print(vv);", []),
])
def test_a_loop_over_a_slice_of_a_row_reads_alike_wherever_it_stands(tmp_path, road, statement, printed):
    path = tmp_path / "last.qasm"
    assert shown(road, DECLARATIONS + "qubit qq;\n" + statement, False, path) == printed
    assert shown(road, DECLARATIONS + "qubit qq;\n" + statement + "\nprint(99);", False, path) == printed + ["99"]


# A range of a loop's values walks with its step as an index part does: a
# step of 0 is refused with the same code, while a range of no values runs
# no turn (it selects no element of anything).
@pytest.mark.parametrize("road", ROADS_OF_A_PROGRAM)
def test_a_loop_range_with_a_step_of_0_is_refused_as_an_index_parts_is(tmp_path, road):
    path = tmp_path / "loop.qasm"
    for loop in ("int", "uint", "float"):
        for values in ("[0:0:2]", "[3:0:1]", "[0.5:0:2]" if loop == "float" else "[-1:0:-1]"):
            body = f"qubit qq;\nfor {loop} vv in {values} {{ print(vv); }}\n"
            assert shown(road, body, False, path) == f"E{OUT_OF_RANGE}", (loop, values)
        body = f"qubit qq;\nfor {loop} vv in [1:0] {{ print(vv); }}\nfor {loop} vv in [0:-1:1] {{ print(vv); }}\n"
        assert shown(road, body + "print(7);\n", False, path) == ["7"], loop

"""A table of angles at every width from 1 to 64, through every place an
angle is made, held or read: a declaration from a real, casts from bits and
from a uint, a copy, array elements, a subroutine's argument and return
value, comparisons, a gate parameter and `print`.

An angle[n] is n bits, k steps of 2^-n of a turn. The rows are the widths
times the step counts 0, 1, one below half a turn, half a turn, the largest
(all bits 1) and a random one. The expected answers come from a model in
Python's exact integers and fractions:
- an angle held anywhere keeps its k, read back through `bit[n]` (and
  `uint[n]`, a cast that moves the bits too);
- a real x becomes k = the steps it holds (x modulo 2 pi, times 2^n over
  2 pi, worked out exactly: exact_angles.py), cut toward zero, or the
  nearest step when x lies within 1e-12 radians of it;
- comparisons compare k;
- radians (a gate parameter, `print`) are k / 2^n of the turn 6.283185307179586,
  never 0 unless k is 0 and never a full turn;
- an array of one element, and a row or a column of one element, is an
  array: its element keeps k through brace lists, element and whole-array
  stores, copies, slices, sub-arrays, loops, compound assignments and
  array arguments;
- `&`, `|`, `^`, `~` and the shifts of angles work on their bits, and an
  integer-only operator (`%`, `&`, `!=`, a shift count) on an integer
  beside an angle works on the exact integer, here 2^53 + 3, which a double
  rounds to 2^53 + 4;
- an integer comparison stored into an angle is the truth 0 or 1, as radians.

tests/python/test_qasm3_angles.py runs a fixed sample of the table;
scripts/angle_table.py runs all of it and prints its counts.
"""
import contextlib
import io
import math
import random
import re
from fractions import Fraction

import HalcyonForgeLib as hfl
import exact_angles

HEADER = 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit q;\n'
WIDTHS = range(1, 65)
TURN = 6.283185307179586  # the full turn the system counts in, as a double
CONTEXTS = ("real", "bits", "uint", "copy", "array", "argument", "return", "comparison", "gate", "print",
            "one element", "one row", "bitwise", "integers")
WIDE = (1 << 53) + 3  # an int[64] that a double rounds to 2^53 + 4


def values(width, rng):
    """The step counts of a row: 0, 1, one below half a turn, half a turn, the largest and a random one."""
    half = 1 << (width - 1)
    return [("zero", 0), ("one", 1), ("below half", half - 1), ("half", half), ("largest", (1 << width) - 1),
            ("random", rng.getrandbits(width))]


def bits_text(k, width):
    return format(k, f"0{width}b")


def printed_bits(k, width):
    """How `print` writes a bit[width] register holding k."""
    return bits_text(k, width) if width == 1 else "{" + bits_text(k, width) + "}"


def steps_of_real(x, width):
    """The steps a real x holds at the width (exact_angles.steps_of_real)."""
    return exact_angles.steps_of_real(x, width)


def radians(k, width):
    """The exact radians of k steps (a Fraction)."""
    return Fraction(TURN) * k / 2**width


def radians_match(got, k, width, slack, below_turn=True):
    """Whether a real read from an angle is its radians: within `slack` of
    them, 0 only for k = 0 and (with `below_turn`) below a full turn."""
    if (got == 0) != (k == 0) or (below_turn and got >= TURN):
        return False
    return abs(Fraction(got) - radians(k, width)) <= slack


def real_text(k, width, between):
    """A real expression of k steps at the width, or of k and a half when `between`."""
    if between:
        return f"{2 * k + 1} * pi / 2**{width}", (2 * k + 1) * math.pi / 2.0**width
    return f"2 * pi * {k} / 2**{width}", 2 * math.pi * float(k) / 2.0**width


class Case:
    """One entry: its program lines, and either the line it prints or (for a
    gate parameter) the steps its rz gate turns by."""

    def __init__(self, lines, description, printed=None, gate_steps=None, width=None):
        self.lines, self.description = lines, description
        self.printed, self.gate_steps, self.width = printed, gate_steps, width


def subroutines():
    """The subroutines the argument and return columns call, one of each per width."""
    out = []
    for n in WIDTHS:
        out.append(f"def pass_{n}(angle[{n}] prm) -> angle[{n}] {{ return prm; }}")
        out.append(f"def tobits_{n}(angle[{n}] prm) -> bit[{n}] {{ return prm; }}")
        out.append(f"def frombits_{n}(bit[{n}] prm) -> angle[{n}] {{ return angle[{n}](prm); }}")
        out.append(f"def first_{n}(readonly array[angle[{n}], 1] prm) -> angle[{n}] {{ return prm[0]; }}")
        out.append(f"def twice_{n}(mutable array[angle[{n}], 1] prm) {{ prm[0] = prm[0] * 2; }}")
    return out


def case(context, n, label, k, i, rng):
    """The entry of one context for an angle[n] of k steps; names end in _i."""
    bits = bits_text(k, n)
    held = [f'bit[{n}] src_{i} = "{bits}";', f"angle[{n}] ang_{i} = angle[{n}](src_{i});"]
    what = f"width {n}, {label} ({k}): {context}"
    show = f"bit[{n}] out_{i} = {{}}; print(out_{i});"
    if context == "real":
        between = n <= 52 and rng.random() < 0.5
        text, x = real_text(k, n, between)
        expected = steps_of_real(x, n)
        return Case([f"angle[{n}] ang_{i} = {text};", show.format(f"ang_{i}")],
                    f"{what} from {text}", printed_bits(expected, n))
    if context == "bits":
        return Case(held + [show.format(f"ang_{i}")], what, printed_bits(k, n))
    if context == "uint":
        # and back: a cast between uint[n] and angle[n] moves the bits both ways
        return Case([f"uint[{n}] src_{i} = {k};", f"angle[{n}] ang_{i} = angle[{n}](src_{i});",
                     f"bit[{n}] out_{i} = ang_{i}; uint[{n}] back_{i} = uint[{n}](ang_{i}); print(out_{i}, back_{i});"],
                    what, printed_bits(k, n) + str(k))
    if context == "copy":
        return Case(held + [f"angle[{n}] cp_{i} = ang_{i};", f"angle[{n}] cp2_{i}; cp2_{i} = cp_{i};",
                            show.format(f"cp2_{i}")], what, printed_bits(k, n))
    if context == "array":
        lines = held + [f"array[angle[{n}], 3] arr_{i} = {{ang_{i}, 0, ang_{i}}};", f"arr_{i}[1] = ang_{i};",
                        f"angle[{n}] el_{i} = arr_{i}[2];", f"bit[{n}] o1_{i} = el_{i};",
                        f"bit[{n}] o2_{i} = arr_{i}[1];", f"bit[{n}] o3_{i} = arr_{i}[0];",
                        f"print(o1_{i}, o2_{i}, o3_{i});"]
        return Case(lines, what, printed_bits(k, n) * 3)
    if context == "argument":
        return Case(held + [show.format(f"tobits_{n}(ang_{i})")], what, printed_bits(k, n))
    if context == "return":
        lines = held + [f"angle[{n}] r1_{i} = pass_{n}(ang_{i});", f"angle[{n}] r2_{i} = frombits_{n}(src_{i});",
                        f"bit[{n}] o1_{i} = r1_{i};", f"bit[{n}] o2_{i} = r2_{i};", f"print(o1_{i}, o2_{i});"]
        return Case(lines, what, printed_bits(k, n) * 2)
    if context == "comparison":
        # Against the next step up (0 after the largest), a wider copy and itself.
        other = (k + 1) % 2**n
        lines = held + [f'bit[{n}] nb_{i} = "{bits_text(other, n)}";', f"angle[{n}] nx_{i} = angle[{n}](nb_{i});",
                        f"angle[64] wide_{i} = ang_{i};"]
        tests = [("==", other), ("!=", other), ("<", other), (">", other), ("<=", other), (">=", other)]
        names = []
        for j, (op, _) in enumerate(tests):
            lines.append(f"bool c{j}_{i} = ang_{i} {op} nx_{i};")
            names.append(f"c{j}_{i}")
        lines.append(f"bool cw_{i} = ang_{i} == wide_{i} && !(ang_{i} != wide_{i});")
        lines.append(f"int ci_{i} = 0; if (nx_{i} > ang_{i}) ci_{i} = 1; if (ang_{i} == ang_{i} + nx_{i} - nx_{i}) ci_{i} += 2;")
        lines.append(f"print({', '.join(names)}, cw_{i}, ci_{i});")
        ops = {"==": k == other, "!=": k != other, "<": k < other, ">": k > other, "<=": k <= other,
               ">=": k >= other}
        expected = "".join(str(ops[op]) for op, _ in tests) + "True" + str((1 if other > k else 0) + 2)
        return Case(lines, what, expected)
    if context == "gate":
        return Case(held + [f"rz(ang_{i}) q;"], what, gate_steps=k, width=n)
    if context == "one element":
        # Arrays of one element: a brace list, an element store, a whole-array
        # store, a copy, a slice, an argument, a compound assignment and a
        # subroutine that changes its array argument.
        names = [f"{p}_{i}" for p in ("oa", "ob", "oc", "od", "oe", "of", "og", "oh")]
        lines = held + [f"array[angle[{n}], 1] one_{i} = {{ang_{i}}};",
                        f"array[angle[{n}], 1] st_{i}; st_{i}[0] = ang_{i};",
                        f"array[angle[{n}], 1] wh_{i}; wh_{i} = {{ang_{i}}};",
                        f"array[angle[{n}], 1] cy_{i} = one_{i};",
                        f"array[angle[{n}], 1] sl_{i} = {{0}}; sl_{i}[0:0] = one_{i}[0:0];",
                        f"array[angle[{n}], 1] cm_{i} = {{ang_{i}}}; cm_{i}[0] += ang_{i}; cm_{i}[0] -= ang_{i};",
                        f"array[angle[{n}], 1] tw_{i} = {{ang_{i}}}; twice_{n}(tw_{i});"]
        sources = [f"one_{i}[0]", f"st_{i}[0]", f"wh_{i}[0]", f"cy_{i}[0]", f"sl_{i}[0]", f"first_{n}(one_{i})",
                   f"cm_{i}[0]", f"tw_{i}[0]"]
        lines += [f"bit[{n}] {name} = {source};" for name, source in zip(names, sources)]
        lines.append(f"print({', '.join(names)});")
        return Case(lines, what, printed_bits(k, n) * 7 + printed_bits(2 * k % 2**n, n))
    if context == "one row":
        # A column of rows of one element and a row of one column: sub-arrays,
        # chained and joined indices, a loop over a row and a row stored whole.
        names = [f"{p}_{i}" for p in ("ra", "rb", "rc", "rd", "re", "rf")]
        lines = held + [f"array[angle[{n}], 3, 1] col_{i} = {{{{0}}, {{ang_{i}}}, {{0}}}};",
                        f"array[angle[{n}], 1, 3] row_{i} = {{{{0, ang_{i}, 0}}}};",
                        f"array[angle[{n}], 1] sub_{i} = col_{i}[1];",
                        f"angle[{n}] lv_{i} = 0; for angle[{n}] vv_{i} in col_{i}[1] {{ lv_{i} = vv_{i}; }}",
                        f"col_{i}[2] = col_{i}[1];"]
        sources = [f"col_{i}[1][0]", f"col_{i}[1, 0]", f"row_{i}[0][1]", f"sub_{i}[0]", f"lv_{i}", f"col_{i}[2][0]"]
        lines += [f"bit[{n}] {name} = {source};" for name, source in zip(names, sources)]
        lines.append(f"print({', '.join(names)});")
        return Case(lines, what, printed_bits(k, n) * 6)
    if context == "bitwise":
        # Against another angle d, and beside an int[64] that only an integer holds.
        d = rng.getrandbits(n)
        mask = 2**n - 1
        lines = held + [f'bit[{n}] db_{i} = "{bits_text(d, n)}"; angle[{n}] d_{i} = angle[{n}](db_{i});',
                        f"int[64] w_{i} = {WIDE};"]
        results = [("ang_{i} & d_{i}", k & d), ("ang_{i} | d_{i}", k | d), ("ang_{i} ^ d_{i}", k ^ d),
                   ("~ang_{i}", ~k & mask), ("ang_{i} << 1", (k << 1) & mask), ("ang_{i} >> 1", k >> 1),
                   ("ang_{i} * (w_{i} % 4)", k * (WIDE % 4) & mask), ("ang_{i} * (w_{i} & 3)", k * (WIDE & 3) & mask),
                   (f"ang_{{i}} * (w_{{i}} != {WIDE + 1})", k),
                   ("(ang_{i} << (w_{i} & 3)) ^ d_{i}", ((k << (WIDE & 3)) & mask) ^ d)]
        names = []
        for j, (text, _) in enumerate(results):
            lines.append(f"angle[{n}] r{j}_{i} = {text.format(i=i)}; bit[{n}] b{j}_{i} = r{j}_{i};")
            names.append(f"b{j}_{i}")
        lines.append(f"print({', '.join(names)});")
        return Case(lines, what, "".join(printed_bits(v, n) for _, v in results))
    if context == "integers":
        # Comparisons of integers, and of integer-only results, stored into an angle.
        lines = [f"int[64] w_{i} = {WIDE};"]
        results = [(f"w_{i} != {WIDE + 1}", 1), (f"w_{i} == {WIDE + 1}", 0), (f"w_{i} % 4 > 2", 1),
                   (f"(w_{i} & 3) == 3", 1), (f"w_{i} >> 1 == {WIDE >> 1}", 1)]
        names = []
        for j, (text, _) in enumerate(results):
            lines.append(f"angle[{n}] r{j}_{i} = {text}; bit[{n}] b{j}_{i} = r{j}_{i};")
            names.append(f"b{j}_{i}")
        lines.append(f"print({', '.join(names)});")
        return Case(lines, what, "".join(printed_bits(steps_of_real(float(v), n), n) for _, v in results))
    # print
    return Case(held + [f"print(ang_{i});"], what, ("radians", k, n))


def cases(seed=20270115):
    """Every entry of the table. Each declares its own names, so any part of the table runs alone."""
    rng = random.Random(seed)
    out = []
    for n in WIDTHS:
        for label, k in values(n, rng):
            for context in CONTEXTS:
                out.append(case(context, n, label, k, len(out), rng))
    return out


def load(program):
    """Loads a program: (printed lines, circuit, error report or None)."""
    text = io.StringIO()
    with contextlib.redirect_stdout(text):
        try:
            circuit = hfl.OpenQASM().loads(program)
        except RuntimeError:
            return [], None, text.getvalue()
    return text.getvalue().splitlines(), circuit, None


def gate_angles(circuit):
    """The angles of the circuit's rz gates, in order, read from its OpenQASM 3 text."""
    out = []
    for line in circuit.qasm3().split("// Instructions", 1)[1].splitlines():
        m = re.match(r"\s*rz\((.*)\) q\[0\];", line)
        if m:
            out.append(float(eval(m.group(1), {"pi": math.pi})))
    return out


def judge(entry, got):
    """Whether what an entry printed, or its gate turned by, is right."""
    if entry.gate_steps is not None:
        # The written circuit gives 17 digits, or a multiple of pi within ten
        # machine epsilons of the angle (2*pi for a step short of a full turn).
        return radians_match(got, entry.gate_steps, entry.width, Fraction(1, 10**14), below_turn=False)
    if isinstance(entry.printed, tuple):
        _, k, n = entry.printed
        try:
            value = float(got)
        except ValueError:
            return False
        # 17 digits give the double back, which is the radians to two roundings.
        return radians_match(value, k, n, slack=Fraction(TURN) / 2**51)
    return got == entry.printed


def run(table, batch=150):
    """Runs the entries in programs of `batch` entries (a refused program is
    run again entry by entry). Returns (right, wrong) as lists of descriptions."""
    right, wrong = [], []
    definitions = "\n".join(subroutines()) + "\n"

    def check(chunk):
        program = HEADER + definitions + "\n".join(line for entry in chunk for line in entry.lines)
        printed, circuit, report = load(program)
        if report is not None:
            if len(chunk) == 1:
                wrong.append(f"{chunk[0].description}: refused: {report.strip().splitlines()[0]}")
                return
            for entry in chunk:
                check([entry])
            return
        printed = iter(printed)
        angles = iter(gate_angles(circuit))
        for entry in chunk:
            got = next(angles if entry.gate_steps is not None else printed, None)
            expected = entry.gate_steps if entry.gate_steps is not None else entry.printed
            if got is not None and judge(entry, got):
                right.append(entry.description)
            else:
                wrong.append(f"{entry.description}: got {got}, expected {expected}")

    for start in range(0, len(table), batch):
        check(table[start:start + batch])
    return right, wrong


# ------------------------------------------------ reals against exact arithmetic

EXACT_WIDTHS = range(42, 65)


# The double that comes nearest to a multiple of pi / 2 (6381956970095103
# 2^797 lies some 2^-61 radians from one): scaled by 2^-(n-1) it lies as near
# to half a step of angle[n] as a double comes.
NEAR_MULTIPLE_OF_PI = (6381956970095103, 797)


def exact_reals(n, rng, count):
    """Doubles for angle[n]: across the exponents, on and beside the steps,
    at and next to half steps, past many turns and negative, the doubles
    nearest pi and 2 pi, and the double nearest a multiple of pi / 2 scaled
    to lie nearest half a step."""
    m, e = NEAR_MULTIPLE_OF_PI
    out = [math.pi, 2 * math.pi, -math.pi, 1.0, 6.283185307179585, 1e17, -1e15, 1e300, 5e-324,
           math.ldexp(m, e), math.ldexp(m, e - n + 1), -math.ldexp(m, e - n + 1), math.ldexp(m, e - n)]
    step = 2 * math.pi / 2**n
    while len(out) < count:
        k = rng.getrandbits(n)
        out += [k * step, (k + 0.5) * step, math.nextafter((k + 0.5) * step, 0.0),
                rng.uniform(-1, 1) * 10.0 ** rng.randint(-20, 300)]
    return out[:count]


def exact_cases(seed=2027, per_width=169):
    """(width, real, expected steps) at every width from 42 to 64: from 42 up
    every real lies within the tolerance of a step and takes its nearest
    one, worked out with Python's integers (exact_angles.nearest_step)."""
    rng = random.Random(seed)
    return [(n, x, exact_angles.nearest_step(x, n)) for n in EXACT_WIDTHS for x in exact_reals(n, rng, per_width)]


def run_exact(cases, batch=2000):
    """Declares each real as an angle and reads its bits back; returns
    (right, wrong) as lists of descriptions."""
    right, wrong = [], []
    for start in range(0, len(cases), batch):
        chunk = cases[start:start + batch]
        lines = [f"angle[{n}] a{i} = {x!r}; bit[{n}] b{i} = a{i}; print(b{i});" for i, (n, x, _) in enumerate(chunk)]
        printed, _, report = load(HEADER + "\n".join(lines))
        assert report is None, report
        for (n, x, k), got in zip(chunk, printed):
            description = f"width {n}: {x!r}"
            if got == printed_bits(k, n):
                right.append(description)
            else:
                wrong.append(f"{description}: got {got}, expected {printed_bits(k, n)}")
    return right, wrong

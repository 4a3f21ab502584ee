"""A table of the roads a value takes besides a declaration, for every pair
of classical types at the edge widths: the value must arrive as the
declaration `T t = s;` stores it, or be refused where the language
refuses it.

Types: bit[n], int[n], uint[n] and angle[n] at the widths 1, 2, 31 to 33,
52 to 54, 63 and 64, bool, float[32], float[64], complex[float[32]] and
complex[float[64]] (a float[32] holds the nearest single of a double). Each source
value (the extremes of a width, a high bit alone, random bits; reals that
lie between integers, past 64 bits, near a full turn; complex values with
either part negative or zero; angles of one step, half a turn and the
largest) goes into each target type by these roads:

- declaration, the reference, worked out by the model below;
- loops: `for T v in` an array of one element, a row of a matrix, a set
  `{s}`, a range `[s:s]` (integer and real bounds), and the bits of a bit
  register;
- arguments: a scalar parameter, a readonly array parameter and a mutable
  one (whose value comes back converted into the caller's array), and
  expressions of the value given to a scalar parameter (`s + 0`, `-s`,
  `s != 0`), against the declaration of the same expression;
- copies: a row of a matrix and a slice of an array stored into an array
  of T, and a slice assignment;
- an initialiser list of T;
- a `return` of T;
- `switch` on the value against a case, as `==` decides it;
- an input of T given the value's text;
- compound assignments `t op= s`, against the plain form `t = t op s`;
- literals at the edges of int64 and uint64 read in declarations,
  comparisons, `if` and `switch`.

The model (Python's integers and fractions): a bit string is the
non-negative integer its bits spell; an int[n] keeps the low n bits in two's
complement, a uint[n] and a bit[n] the low n bits; a real becomes an
integer by its integer part when that is a 64-bit value of the target
(else error 23); a complex value is its real part, except that its truth
takes both parts; a real becomes an angle by the rule of exact_angles.py;
an angle[n] of k steps is k/2^n of the turn 6.283185307179586 as radians
(an int or uint takes their integer part), its k zero-extended or cut as
bits, and k shifted to another angle width; a bool is whether the value is
not zero. Where the language says a road converts otherwise, the model
says so: a loop's `bit` variable takes its value's truth, and a `bit[n]`
parameter given a variable takes a bit register of n bits alone (any
variable of one element for n = 1).

tests/python/test_qasm3_expressions.py runs the table;
scripts/conversion_table.py prints its counts.
"""
import contextlib
import io
import math
import random
import re
from fractions import Fraction

import numpy as np

import HalcyonForgeLib as hfl
import exact_angles

HEADER = 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit q;\n'
TURN = 6.283185307179586
EDGE_WIDTHS = (1, 2, 31, 32, 33, 52, 53, 54, 63, 64)
CONTEXTS = ("declaration", "cast", "array loop", "row loop", "set loop", "range loop", "register loop", "argument",
            "expression argument", "readonly argument", "mutable argument", "row copy", "slice copy", "slice store",
            "initialiser", "return", "switch", "input", "compound", "literal")
OUT_OF_RANGE = "Error E23: "
SIZE_MISMATCH = "Error E50: "
NOT_AN_INTEGER = "Error E41: "
UNSUPPORTED = "Error E48: "
LIST_VALUE = "Error E44: "
INVALID_OPERATOR = "Error E27: "


# ------------------------------------------------------------------ types

def types():
    out = []
    for kind in ("bit", "int", "uint", "angle"):
        out += [(kind, n) for n in EDGE_WIDTHS]
    return out + [("bool", 1), ("float", 32), ("float", 64), ("complex", 32), ("complex", 64)]


def type_text(t):
    kind, n = t
    return {"bit": f"bit[{n}]", "int": f"int[{n}]", "uint": f"uint[{n}]", "angle": f"angle[{n}]", "bool": "bool",
            "float": f"float[{n}]", "complex": f"complex[float[{n}]]"}[kind]


def tag(t):
    kind, n = t
    return f"{kind}{n}"


INTEGER_KINDS = ("bit", "int", "uint", "bool")


# ------------------------------------------------------------------ values
# A value is (type, v): an int for bit, int, uint, bool (0 or 1) and angle
# (its steps), a float for float, a pair of floats for complex.

def wrap_signed(v, n):
    v &= (1 << n) - 1
    return v - (1 << n) if v >> (n - 1) else v


def source_values(t, rng):
    kind, n = t
    if kind == "bool":
        return [0, 1]
    if kind == "float":
        return [narrowed(x, n) for x in (2.5, -2.5, -1.0, 1e17, 6.283185307179585, 1e19, 0.1)]
    if kind == "complex":
        return [(narrowed(re, n), narrowed(im, n)) for re, im in ((0.0, 1.0), (-1.0, 0.0), (2.0, 3.0), (-2.0, 3.0),
                                                                  (0.5, -1.0), (0.1, -0.2))]
    if kind == "int":
        return sorted({-(1 << (n - 1)), (1 << (n - 1)) - 1, rng.randint(-(1 << (n - 1)), (1 << (n - 1)) - 1)})
    if kind == "angle":
        return sorted({1, 1 << (n - 1), (1 << n) - 1, rng.getrandbits(n)})
    return sorted({(1 << n) - 1, 1 << (n - 1), rng.getrandbits(n)})  # bit, uint


def declare(t, v, name):
    """Lines that declare `name` of type t holding v."""
    kind, n = t
    text = type_text(t)
    if kind == "bit":
        return [f'{text} {name} = "{v:0{n}b}";']
    if kind == "int":
        # -2^63 itself is read by the literal rows; here it is made.
        literal = f"{v + 1} - 1" if v == -(1 << 63) else str(v)
        return [f"{text} {name} = {literal};"]
    if kind == "uint":
        return [f"{text} {name} = {v};"]
    if kind == "bool":
        return [f"bool {name} = {'true' if v else 'false'};"]
    if kind == "float":
        return [f"float[{n}] {name} = {real_literal(v)};"]
    if kind == "complex":
        return [f"complex[float[{n}]] {name} = {complex_literal(v)};"]
    return [f'angle[{n}] {name} = angle[{n}](bit[{n}]("{v:0{n}b}"));']


def real_literal(x):
    return repr(x) if x >= 0 else f"-{repr(-x)}"


def complex_literal(z):
    re, im = z
    return f"complex[float[64]]({real_literal(re)}) + {real_literal(im)}im" if im >= 0 else \
        f"complex[float[64]]({real_literal(re)}) - {real_literal(-im)}im"


def narrowed(x, n):
    """A double as a float[n] holds it: float[32] its nearest single."""
    if n == 64:
        return x
    with np.errstate(over="ignore"):
        return float(np.float32(x))


def radians(k, n):
    """What the system reads an angle[n] of k steps as (a double)."""
    if k == 0:
        return 0.0
    r = TURN * math.ldexp(float(k), -n)
    return r if r < TURN else math.nextafter(TURN, 0.0)


def as_real(t, v):
    """The value as a real, where it is read as one (a double)."""
    kind, n = t
    if kind in INTEGER_KINDS:
        return float(v)
    if kind == "float":
        return v
    if kind == "complex":
        return v[0]
    return radians(v, n)


def truth(t, v):
    kind, _ = t
    if kind == "complex":
        return v[0] != 0 or v[1] != 0
    if kind == "float":
        return v != 0
    return v != 0


class Refused(Exception):
    """The model's answer is a refusal whose report starts so."""

    def __init__(self, report):
        super().__init__(report)
        self.report = report


def integer_of_real(x, signed):
    if not math.isfinite(x):
        raise Refused(OUT_OF_RANGE)
    i = math.trunc(x)
    if signed and not -(1 << 63) <= i < 1 << 63:
        raise Refused(OUT_OF_RANGE)
    if not signed and not 0 <= i < 1 << 64:
        raise Refused(OUT_OF_RANGE)
    return i


def store(t, v, target):
    """What `target t = s;` holds, s of type t holding v."""
    kind, n = t
    tk, m = target
    if tk == "bool":
        return int(truth(t, v))
    if tk == "float":
        return narrowed(as_real(t, v), m)
    if tk == "complex":
        z = v if kind == "complex" else (as_real(t, v), 0.0)
        return narrowed(z[0], m), narrowed(z[1], m)
    if tk == "angle":
        if kind == "angle":
            return v << (m - n) if m >= n else v >> (n - m)
        return exact_angles.steps_of_real(as_real(t, v), m)
    # int, uint, bit targets
    if kind in INTEGER_KINDS:
        i = v
    elif kind == "angle":
        i = v if tk == "bit" else int(radians(v, n))  # its bits; else its radians' integer part
    else:
        i = integer_of_real(as_real(t, v), tk == "int" or (tk == "bit" and as_real(t, v) < 0))
    if tk == "int":
        return wrap_signed(i, m)
    return i & ((1 << m) - 1)


def cast(t, v, target):
    """What `T(s)` gives: as the store, but an angle and an integer type
    move the angle's steps as an integer (low bits, zero-extended)."""
    kind, n = t
    tk, m = target
    if kind == "angle" and tk in ("int", "uint", "bit"):
        return wrap_signed(v, m) if tk == "int" else v & ((1 << m) - 1)
    if tk == "angle" and kind in INTEGER_KINDS:
        return v & ((1 << m) - 1)
    return store(t, v, target)


def shown(target, v):
    """How print shows a variable of the target type holding v."""
    tk, m = target
    if tk == "bool":
        return "True" if v else "False"
    if tk == "float":
        return f"{v:.17e}"
    if tk == "complex":
        return f"({v[0]:.17e},{v[1]:.17e})"
    if tk == "bit":
        digits = format(v, f"0{m}b")
        return "{" + digits + "}" if m > 1 else digits
    if tk == "angle":
        return format(radians(v, m), ".17g")
    return str(v)


def expected(model):
    """A model's printed line, or its refusal."""
    try:
        return model()
    except Refused as refusal:
        return refusal


# ------------------------------------------------------------------ cases

class Case:
    """One entry: its program lines, the lines it prints (a list of strings),
    or the refusal its report starts with."""

    def __init__(self, lines, printed, description, definitions=()):
        self.lines, self.description, self.definitions = lines, description, definitions
        if isinstance(printed, Refused):
            self.printed, self.refusal = None, printed.report
        else:
            self.printed, self.refusal = printed, None


def argument_subroutines(target):
    """The subroutines the argument columns of a target type call."""
    text, name = type_text(target), tag(target)
    out = [f"def arg_{name}({text} prm) {{ print(prm); }}"]
    if target[0] != "bit":
        out.append(f"def ro_{name}(readonly array[{text}, 1] prm) {{ print(prm[0]); }}")
        out.append(f"def mu_{name}(mutable array[{text}, 1] prm) {{ print(prm[0]); }}")
    return out


class Names:
    """The names of one entry, all ending in its number: the value s, the
    target t, an array a and a loop variable v. The entries of a program
    each declare names of their own."""

    def __init__(self, i):
        self.i, self.s, self.t, self.a, self.v = i, f"s_{i}", f"t_{i}", f"a_{i}", f"v_{i}"


def road_cases(t, v, target, names):
    """The entries of one value and one target type."""
    out = []
    kind, n = t
    tk, m = target
    source_text, target_text = type_text(t), type_text(target)
    row = f"{source_text} {v!r} -> {target_text}"
    stored = expected(lambda: [shown(target, store(t, v, target))])

    subroutines = argument_subroutines(target)
    returning = f"def ret_{tag(t)}_{tag(target)}({source_text} prm) -> {target_text} {{ return prm; }}"

    def add(context, lines, printed):
        """lines(names) gives the entry's lines after the value's declaration."""
        e = Names(next(names))
        out.append(Case(declare(t, v, e.s) + lines(e), printed, f"{context}: {row}", subroutines + [returning]))

    add("declaration", lambda e: [f"{target_text} {e.t} = {e.s}; print({e.t});"], stored)
    add("cast", lambda e: [f"{target_text} {e.t} = {target_text}({e.s}); print({e.t});"],
        expected(lambda: [shown(target, cast(t, v, target))]))

    # Loops: a bit loop variable takes its value's truth.
    loop_value = expected(lambda: [loop_shown(target, int(truth(t, v)) if tk == "bit" else store(t, v, target))])
    loop = loop_type(target)
    if kind != "bit":
        add("array loop", lambda e: [f"array[{source_text}, 1] {e.a} = {{{e.s}}};",
                                     f"for {loop} {e.v} in {e.a} {{ print({e.v}); }}"], loop_value)
        add("row loop", lambda e: [f"array[{source_text}, 2, 1] {e.a} = {{{{{e.s}}}, {{{e.s}}}}};",
                                   f"for {loop} {e.v} in {e.a}[1] {{ print({e.v}); }}"], loop_value)
    else:
        picked = list(range(n)) if n <= 2 else [0, 1]
        bits = [(v >> j) & 1 for j in picked]
        add("register loop", lambda e: [f"for {loop} {e.v} in {e.s if n <= 2 else e.s + '[0:1]'} "
                                        f"{{ print({e.v}); }}"],
            expected(lambda: [loop_shown(target, store(("bit", 1), b, target)) for b in bits]))
    add("set loop", lambda e: [f"for {loop} {e.v} in {{{e.s}}} {{ print({e.v}); }}"], loop_value)
    if kind in ("int", "uint", "bool", "float", "bit"):
        # A range's bounds: an integer loop takes integers only.
        if tk in ("int", "uint") and kind == "float":
            range_value = Refused(NOT_AN_INTEGER)
        else:
            range_value = loop_value
        add("range loop", lambda e: [f"for {loop} {e.v} in [{e.s}:{e.s}] {{ print({e.v}); }}"], range_value)

    # Arguments.
    if tk == "bit" and (kind == "bit" and n != m or kind != "bit" and m != 1):
        # A variable given to a bit[m] parameter must have its m bits.
        argument = Refused(SIZE_MISMATCH)
    else:
        argument = stored
    add("argument", lambda e: [f"arg_{tag(target)}({e.s});"], argument)
    # An expression of the value converts as its declaration into the
    # parameter's type converts it, a bit parameter's too, whatever its
    # first operand is: the plain form is that declaration.
    for k, expression in enumerate(("{} + 0", "-{}", "{} != 0")):
        e = Names(next(names))
        declared = declare(t, v, e.s)
        plain = f"{target_text} xa_{e.i}_{k} = {expression.format(e.s)}; print(xa_{e.i}_{k});"
        out.append(Case(declared + [f"arg_{tag(target)}({expression.format(e.s)});"], ("plain", plain, declared),
                        f"expression argument: {row}, {expression.format('s')}", subroutines + [returning]))
    if tk != "bit" and kind != "bit":
        add("readonly argument", lambda e: [f"array[{source_text}, 1] {e.a} = {{{e.s}}};", f"ro_{tag(target)}({e.a});"],
            stored)
        back = expected(lambda: [shown(target, store(t, v, target)),
                                 shown(t, store(target, store(t, v, target), t))])
        add("mutable argument", lambda e: [f"array[{source_text}, 1] {e.a} = {{{e.s}}};",
                                           f"mu_{tag(target)}({e.a}); print({e.a}[0]);"], back)
        add("row copy", lambda e: [f"array[{source_text}, 1, 1] {e.a} = {{{{{e.s}}}}};",
                                   f"array[{target_text}, 1] {e.t} = {e.a}[0]; print({e.t}[0]);"], stored)
        add("slice copy", lambda e: [f"array[{source_text}, 2] {e.a} = {{{e.s}, {e.s}}};",
                                     f"array[{target_text}, 1] {e.t} = {e.a}[1:1]; print({e.t}[0]);"], stored)
        add("slice store", lambda e: [f"array[{source_text}, 2] {e.a} = {{{e.s}, {e.s}}};",
                                      f"array[{target_text}, 2] {e.t}; {e.t}[0:0] = {e.a}[1:1]; print({e.t}[0]);"],
            stored)
    if tk != "bit":
        # A value that does not fit inside a list is error 44.
        listed = Refused(LIST_VALUE) if isinstance(stored, Refused) else stored
        add("initialiser", lambda e: [f"array[{target_text}, 2] {e.t} = {{{e.s}, {e.s}}}; print({e.t}[1]);"],
            listed)
    add("return", lambda e: [f"{target_text} {e.t} = ret_{tag(t)}_{tag(target)}({e.s}); print({e.t});"], stored)
    return out


def loop_shown(target, v):
    """How print shows a loop variable of the target type: a bit one has one bit."""
    return shown(("bit", 1) if target[0] == "bit" else target, v)


def loop_type(target):
    """A loop variable's type: a bit loop variable has no width."""
    return "bit" if target[0] == "bit" else type_text(target)


def switch_cases(t, v, names):
    """`switch` on the value against a case of it and one beside it, as `==` has it."""
    kind, n = t
    row = f"{type_text(t)} {v!r}"
    out = []

    def add(case_value, printed, description):
        src = Names(next(names)).s
        out.append(Case(declare(t, v, src) + [f"switch ({src}) {{ case {case_value} {{ print(1); }} "
                                              f"default {{ print(0); }} }}"], printed, description))

    if kind in INTEGER_KINDS:
        for case_value, label in ((v, "its value"), (v ^ 1, "another")):
            add(case_value, [str(int(case_value == v))], f"switch: {row}, case of {label}")
        return out
    # A real, complex or angle control is no integer.
    add(2, Refused(NOT_AN_INTEGER), f"switch: {row}")
    return out


def input_cases(rng):
    """Inputs of each type given a text, converted as the store of the
    same number: (type, text, model)."""
    out = []
    texts = ["0", "1", "-1", "300", "-300", "9223372036854775807", "18446744073709551615", "2.5", "-2.5",
             "6.283185307179585", "1e17"]
    for i, target in enumerate(t for t in types() if t[0] != "bit"):
        for j, text in enumerate(texts):
            number = int(text) if text.lstrip("-").isdigit() else float(text)
            if isinstance(number, int):
                source = ("int", 64) if -(1 << 63) <= number < 1 << 63 else ("uint", 64)
            else:
                source = ("float", 64)
            value = expected(lambda: [shown(target, store(source, number, target))])
            name = f"in_{i}_{j}"
            out.append((name, text, Case([f"input {type_text(target)} {name}; print({name});"], value,
                                         f"input: {text} -> {type_text(target)}")))
    return out


COMPOUND_OPERATORS = ("+", "-", "*", "/", "%", "&", "|", "^", "<<", ">>")


def compound_cases(t, v, target, names):
    """`t op= s` printed beside `t = t op s`: the two must agree, refused or not."""
    out = []
    text = type_text(target)
    start = "3" if target[0] != "bool" else "true"
    for op in COMPOUND_OPERATORS:
        i = next(names)
        src, c = f"s_{i}", f"c_{i}"
        declared = declare(t, v, src)
        lines = declared + [f"{text} {c} = {start}; {c} {op}= {src}; print({c});"]
        description = f"compound: {text} {op}= {type_text(t)} {v!r}"
        if target[0] == "bit":
            # A bit register combines its bits with the value as a store into
            # its width has it, or shifts them by an integer count; it has
            # no arithmetic.
            out.append(Case(lines, expected(lambda: [shown(target, bits_compound(op, 3, t, v, target))]),
                            description))
            continue
        out.append(Case(lines, ("plain", f"{text} {c} = {start}; {c} = {c} {op} {src}; print({c});", declared),
                        description))
    return out


def bits_compound(op, bits, t, v, target):
    """`c op= s` of a bit register c holding bits."""
    m = target[1]
    if op in ("&", "|", "^"):
        other = store(t, v, target)
        return {"&": bits & other, "|": bits | other, "^": bits ^ other}[op]
    if op in ("<<", ">>"):
        kind = t[0]
        if kind not in INTEGER_KINDS:
            raise Refused(OUT_OF_RANGE)  # a count is a whole number
        count = wrap_signed(v, t[1]) if kind == "int" else v
        if count < 0:
            raise Refused(OUT_OF_RANGE)
        if count >= m:
            return 0
        shifted = bits << count if op == "<<" else bits >> count
        return shifted & ((1 << m) - 1)
    raise Refused(INVALID_OPERATOR)


LITERALS = (-(1 << 63), -(1 << 63) + 1, (1 << 63) - 1, 1 << 63, (1 << 64) - 1)


def literal_cases():
    """Literals at the int64 and uint64 edges, read where they stand."""
    out = []
    for i, lit in enumerate(LITERALS):
        text = str(lit)
        for j, target in enumerate((("int", 64), ("uint", 64), ("float", 64), ("bit", 64), ("int", 32))):
            source = ("int", 64) if lit < 1 << 63 else ("uint", 64)
            value = expected(lambda: [shown(target, store(source, lit, target))])
            out.append(Case([f"{type_text(target)} l_{i}_{j} = {text}; print(l_{i}_{j});"], value,
                            f"literal: {text} -> {type_text(target)}"))
        for j, other in enumerate(LITERALS):
            name = f"lc_{i}_{j}"
            holder = "int[64]" if other < 1 << 63 else "uint[64]"
            made = f"{other + 1} - 1" if other == -(1 << 63) else str(other)
            lines = [f"{holder} {name} = {made};",
                     f"bool {name}_e = {name} == {text}; print({name}_e);",
                     f"bool {name}_l = {name} < {text}; print({name}_l);",
                     f"int {name}_i = 0; if ({name} == {text}) {name}_i = 1; print({name}_i);",
                     f"int {name}_s = 0; switch ({name}) {{ case {text} {{ {name}_s = 1; }} }} print({name}_s);"]
            out.append(Case(lines, [str(other == lit), str(other < lit), str(int(other == lit)),
                                    str(int(other == lit))], f"literal: {made} against {text}"))
    return out


def cases(seed=20270301):
    rng = random.Random(seed)
    out = []
    names = iter(range(10**9))
    for t in types():
        for v in source_values(t, rng):
            out += switch_cases(t, v, names)
            for target in types():
                out += road_cases(t, v, target, names)
            for target in (("int", 32), ("uint", 8), ("float", 64), ("complex", 64), ("bool", 1), ("angle", 8),
                           ("bit", 8)):
                out += compound_cases(t, v, target, names)
    for name, text, case in input_cases(rng):
        case.inputs = [(name, text)]
        out.append(case)
    out += literal_cases()
    return out


# ------------------------------------------------------------------ the run

def load(program, inputs=None):
    """(printed lines, error report or None)."""
    text = io.StringIO()
    with contextlib.redirect_stdout(text):
        try:
            hfl.OpenQASM().loads(program, inputs=inputs or [])
        except RuntimeError:
            return [], text.getvalue()
    return text.getvalue().splitlines(), None


def observe(programs, batch=200):
    """What each program (lines, definitions, inputs) prints, or the first
    line of its report when it is refused: a list of (printed lines, report
    or None). Programs run together in batches. A refused batch names the
    line of the program that was refused: that program runs again alone, the
    programs before it keep what they printed before the report where they
    printed all of it (else they run again), and those after it run again
    together (a report that names no line splits the batch in halves)."""
    results = [None] * len(programs)

    def attempt(indices):
        """(printed lines, None, None) of a batch that loads, else (the
        lines printed before the report, the report's first line, the
        position in indices of the program refused or None)."""
        definitions = []
        for k in indices:
            for d in programs[k][1]:
                if d not in definitions:
                    definitions.append(d)
        inputs = [{"param": name, "values": [text]} for k in indices for name, text in programs[k][2]]
        head = HEADER + "\n".join(definitions) + "\n"
        printed, report = load(head + "\n".join(line for k in indices for line in programs[k][0]), inputs)
        if report is None:
            return printed, None, None
        lines = report.strip().splitlines()
        at = next((j for j, line in enumerate(lines) if line.startswith("Error E")), None)
        first, printed = (lines[0] if lines else "", []) if at is None else (lines[at], lines[:at])
        found = re.search(r"Found in line: (\d+)", first)
        if found is None:
            return printed, first, None
        line = int(found.group(1)) - head.count("\n")
        for position, k in enumerate(indices):
            line -= sum(text.count("\n") + 1 for text in programs[k][0])
            if line <= 0:
                return printed, first, position
        return printed, first, None

    def keep(indices, printed):
        # Each program's lines, counted by what it must print; a program
        # whose count is not known takes the rest when it is the only one.
        lines = iter(printed)
        for k in indices:
            count = programs[k][3]
            results[k] = ([next(lines, None) for _ in range(count)] if count is not None else list(lines), None)

    def go(indices):
        if not indices:
            return
        printed, report, culprit = attempt(indices)
        if report is None:
            keep(indices, printed)
        elif len(indices) == 1:
            results[indices[0]] = ([], report)
        elif culprit is None:
            go(indices[:len(indices) // 2])
            go(indices[len(indices) // 2:])
        else:
            before = indices[:culprit]
            counts = [programs[k][3] for k in before]
            if None not in counts and len(printed) >= sum(counts):
                keep(before, printed)
            else:  # refused before it ran: a fault the reader finds
                go(before)
            go([indices[culprit]])
            go(indices[culprit + 1:])

    for start in range(0, len(programs), batch):
        go(list(range(start, min(start + batch, len(programs)))))
    return results


def run(table, batch=200):
    """Runs the cases. Returns (right, refused as expected, wrong) as lists of
    descriptions."""
    right, refused, wrong = [], [], []
    # The plain forms that compound assignments are judged against, first.
    plain = [case for case in table if isinstance(case.printed, tuple)]
    plain_results = observe([(case.printed[2] + [case.printed[1]], [], [], 1) for case in plain], batch)
    wanted = {id(case): result for case, result in zip(plain, plain_results)}
    programs = []
    for case in table:
        if id(case) in wanted:
            printed, report = wanted[id(case)]
            count = None if report is not None else len(printed)
        else:
            count = None if case.printed is None else len(case.printed)
        programs.append((case.lines, case.definitions, getattr(case, "inputs", []), count))
    batched = [k for k, p in enumerate(programs) if p[3] is not None]
    alone = [k for k, p in enumerate(programs) if p[3] is None]
    results = [None] * len(programs)
    for k, r in zip(batched, observe([programs[k] for k in batched], batch)):
        results[k] = r
    for k, r in zip(alone, observe([programs[k] for k in alone], batch=1)):
        results[k] = r
    for case, (got, report) in zip(table, results):
        if id(case) in wanted:
            want, refusal = wanted[id(case)]
            refusal = refusal.split(":", 1)[0] + ": " if refusal is not None else None
        else:
            want, refusal = case.printed, case.refusal
        if report is not None:
            if refusal is not None and report.startswith(refusal):
                refused.append(case.description)
            else:
                wrong.append(f"{case.description}: refused: {report}")
        elif want is None:
            wrong.append(f"{case.description}: gave {got}, expected the refusal {refusal}")
        elif got == want:
            right.append(case.description)
        else:
            wrong.append(f"{case.description}: gave {got}, expected {want}")
    return right, refused, wrong

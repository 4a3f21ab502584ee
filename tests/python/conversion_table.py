"""A table of conversions between the types that hold integers exactly:
`bit[n]`, `int[n]`, `uint[n]` and `bool` (and `float[64]`, where an integer
becomes a real), at widths 1 to 64, in every context that converts a value:

- declaration (`T t = s;`), store (`T t; t = s;`) and cast (`T t = T(s);`);
- arrays: a brace list of an array of one or of several elements and of one
  or of several dimensions, a store into one of its elements, and an
  element of such an array as the source;
- subroutines: the value as an argument of a parameter of the target type,
  and as the returned value of a subroutine of the target type;
- real contexts: a `float[64]` store and an `rz` angle of the value itself
  and of an integer-only operator on it (`%`, `&`, `|`, `^`, the shifts,
  the comparisons), whose result is worked out on the integer before it
  becomes a real;
- a complex context: a `complex[float[64]]` store of the same integer-only
  operators and comparisons, worked out on the integer too, whose result is
  the real part;
- `print` of the source, whole and as an array element.

Each row is a source type, width and value, and a target type and width.
The expected value is worked out with Python's ints from the language's
rules: a bit string is the non-negative integer its bits spell, an `int[n]`
keeps the low n bits of a value in two's complement, a `uint[n]` and a
`bit[n]` keep its low n bits, a `bool` is whether it is not zero, and a
`float[64]` is the nearest double of the exact integer. Integer operators
follow the integer rules (a remainder takes the dividend's sign, `>>` of a
negative int repeats the sign), and a comparison compares the values
themselves. The values are chosen where a rounded or a cut value answers
wrongly: the extremes of each width, a high bit alone, 2^53 + 1 where a
double rounds, and random bits.

The one refusal the language makes here is a bit register of another width
(or a number) given to a `bit[m]` parameter: an argument of an array
parameter must have its shape (error 50).

tests/python/test_qasm3_expressions.py runs a fixed sample of the table;
scripts/conversion_table.py runs all of it and prints its counts.
"""
import contextlib
import io
import random
import re

import HalcyonForgeLib as hfl

HEADER = 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit q;\n'
WIDTHS = list(range(1, 65))
SOURCE_KINDS = ("bit", "int", "uint", "bool")
TARGET_KINDS = ("bit", "int", "uint", "bool", "float")
# The shapes of the arrays: one element, several, one element in two
# dimensions, several in two, one column.
SHAPES = ((1,), (3,), (1, 1), (2, 3), (3, 1))
OPERATORS = ("%", "&", "|", "^", "<<", ">>", "==", "!=", "<", ">=")
CONTEXTS = ("declaration", "store", "cast", "array", "element store", "array source", "argument", "return",
            "real", "complex", "gate", "print")
SIZE_MISMATCH = "Error E50: "


# ---------------------------------------------------------------- the model

def wrap_signed(v, n):
    v &= (1 << n) - 1
    return v - (1 << n) if v >> (n - 1) else v


def convert(v, kind, width):
    """The value v (an exact integer) as a `kind[width]` holds it."""
    if kind == "int":
        return wrap_signed(v, width)
    if kind in ("uint", "bit"):
        return v & ((1 << width) - 1)
    if kind == "bool":
        return int(v != 0)
    return float(v)


def shown(value, kind, width):
    """What `print` shows of a variable of the kind holding value."""
    if kind == "bool":
        return "True" if value else "False"
    if kind == "float":
        return f"{value:.17e}"
    if kind == "bit":
        digits = format(value, f"0{width}b")
        return "{" + digits + "}" if width > 1 else digits
    return str(value)


def integer_kind(kind, v):
    """Whether an expression reads the source as an int ("s") or a uint ("u"):
    a uint is one; a bit string of 2^63 or more only fits one."""
    return "u" if kind == "uint" or (kind == "bit" and v >> 63) else "s"


def operate(kind, v, op, k):
    """The exact integer of `s op k` (k a small non-negative int literal)."""
    word = v & ((1 << 64) - 1)
    unsigned_kind = integer_kind(kind, v) == "u"
    unsigned = unsigned_kind and v >> 63  # a uint past 2^63 makes the operation unsigned
    if op in ("==", "!=", "<", ">="):
        return int({"==": v == k, "!=": v != k, "<": v < k, ">=": v >= k}[op])
    if op == "%":
        r = abs(v) % k
        return r if v >= 0 else -r
    if op in ("&", "|", "^"):
        p = {"&": word & k, "|": word | k, "^": word ^ k}[op]
        return p if unsigned else wrap_signed(p, 64)
    if op == "<<":
        p = (word << k) & ((1 << 64) - 1) if k < 64 else 0
        return p if unsigned_kind else wrap_signed(p, 64)
    if unsigned_kind:  # ">>"
        return word >> k if k < 64 else 0
    return v >> k if k < 64 else (-1 if v < 0 else 0)


# ------------------------------------------------------------- the program

def type_text(kind, width):
    return {"bit": f"bit[{width}]", "int": f"int[{width}]", "uint": f"uint[{width}]", "bool": "bool",
            "float": "float[64]"}[kind]


def literal(kind, v, width):
    if kind == "bit":
        return '"' + format(v, f"0{width}b") + '"'
    if kind == "bool":
        return "true" if v else "false"
    return str(v)


def source_values(kind, width, rng):
    """Values of a source of the kind and width where cut or rounded values go wrong."""
    if kind == "bool":
        return [0, 1]
    if kind == "int":
        low, high = -(1 << (width - 1)), (1 << (width - 1)) - 1
    else:
        low, high = 0, (1 << width) - 1
    values = {low, high, rng.randint(low, high)}
    if width > 1:
        values.add((1 << (width - 1)) if kind != "int" else -(1 << (width - 1)) + 1)
    if width >= 55:
        values.add((1 << 53) + 1)
    return sorted(values)


def target_widths(kind, width, rng):
    if kind in ("bool", "float"):
        return [0]
    return sorted({width, 1, 64, rng.randint(1, 64)})


def index_of(shape, rng):
    """How a program names a random element of an array of the shape (a[i, j]
    or a[i][j] alike)."""
    position = [rng.randrange(d) for d in shape]
    if len(shape) == 1:
        return f"[{position[0]}]"
    if rng.random() < 0.5:
        return "[" + ", ".join(map(str, position)) + "]"
    return "".join(f"[{p}]" for p in position)


def brace_list(shape, item):
    if len(shape) == 1:
        return "{" + ", ".join([item] * shape[0]) + "}"
    return "{" + ", ".join([brace_list(shape[1:], item)] * shape[0]) + "}"


class Case:
    """One entry: its program lines, the context, and what it must give: a
    printed line (or an `rz` angle), or a refusal whose report starts so."""

    def __init__(self, lines, expected, description, gate=False, refusal=None):
        self.lines, self.expected, self.description = lines, expected, description
        self.gate, self.refusal = gate, refusal


def cases(seed=20261215):
    rng = random.Random(seed)
    out = []
    names = iter(range(10 ** 9))

    def add(lines, expected, context, description, gate=False, refusal=None):
        out.append(Case(lines, expected, f"{context}: {description}", gate, refusal))

    for source in SOURCE_KINDS:
        for width in ([1] if source == "bool" else WIDTHS):
            source_type = type_text(source, width)
            for v in source_values(source, width, rng):
                row = f"{source_type} {v}"

                # Each entry declares names of its own, as the entries of a
                # program must.
                def declared(n):
                    return f"{source_type} s{n} = {literal(source, v, width)};"

                n = next(names)
                add([declared(n), f"print(s{n});"], shown(v, source, width), "print", row)
                n = next(names)
                add([declared(n), f"rz(s{n}) q;"], f"{float(v):.17e}", "gate", row, gate=True)
                for op in OPERATORS:
                    k = rng.randint(0, 70) if op in ("<<", ">>") else (
                        rng.choice([max(v, 0), max(v, 0) + 1, 3]) if op in ("==", "!=", "<", ">=")
                        else rng.randint(1, 9))
                    if k >= 1 << 64:
                        k = 3
                    exact = operate(source, v, op, k)
                    n = next(names)
                    add([declared(n), f"float[64] f{n} = s{n} {op} {k}; print(f{n});"], f"{float(exact):.17e}",
                        "real", f"{row} {op} {k}")
                    n = next(names)
                    add([declared(n), f"complex[float[64]] z{n} = s{n} {op} {k}; print(z{n});"],
                        f"({float(exact):.17e},{0.0:.17e})", "complex", f"{row} {op} {k}")
                    if rng.random() < 0.3:
                        n = next(names)
                        add([declared(n), f"rz(s{n} {op} {k}) q;"], f"{float(exact):.17e}", "gate",
                            f"{row} {op} {k}", gate=True)
                if source != "bit":
                    # The source as an element of an array of each shape.
                    for shape in SHAPES:
                        index = index_of(shape, rng)
                        dims = ", ".join(map(str, shape))
                        items = brace_list(shape, literal(source, v, width))
                        n = next(names)
                        add([f"array[{source_type}, {dims}] a{n} = {items};", f"print(a{n}{index});"],
                            shown(v, source, width), "print", f"{row} in an array {shape}")
                        if rng.random() < 0.4:
                            n = next(names)
                            add([f"array[{source_type}, {dims}] a{n} = {items};", f"rz(a{n}{index}) q;"],
                                f"{float(v):.17e}", "gate", f"{row} in an array {shape}", gate=True)
                for target in TARGET_KINDS:
                    for m in target_widths(target, width, rng):
                        target_type = type_text(target, m)
                        value = convert(v, target, m)
                        text = shown(value, target, m)
                        what = f"{row} -> {target_type}"
                        for context in ("declaration", "store", "cast", "argument", "return"):
                            n = next(names)
                            s, t = f"s{n}", f"t{n}"
                            lines = [f"{source_type} {s} = {literal(source, v, width)};"]
                            refusal = None
                            if context == "declaration":
                                lines.append(f"{target_type} {t} = {s};")
                            elif context == "store":
                                lines.append(f"{target_type} {t}; {t} = {s};")
                            elif context == "cast":
                                lines.append(f"{target_type} {t} = {target_type}({s});")
                            elif context == "argument":
                                lines.append(f"def g{n}({target_type} par) -> {target_type} {{ return par; }} "
                                             f"{target_type} {t} = g{n}({s});")
                                count = width if source == "bit" else 1
                                if target == "bit" and count != m:
                                    refusal = SIZE_MISMATCH
                            else:
                                lines.append(f"def g{n}({source_type} par) -> {target_type} {{ return par; }} "
                                             f"{target_type} {t} = g{n}({s});")
                            lines.append(f"print({t});")
                            add(lines, text, context, what, refusal=refusal)
                        if target == "bit":
                            continue  # no array holds bits
                        # Arrays of the target type: a brace list, and a store into an element.
                        shape = SHAPES[rng.randrange(len(SHAPES))]
                        dims = ", ".join(map(str, shape))
                        n = next(names)
                        s, t = f"s{n}", f"t{n}"
                        index = index_of(shape, rng)
                        add([f"{source_type} {s} = {literal(source, v, width)};",
                             f"array[{target_type}, {dims}] {t} = {brace_list(shape, s)}; print({t}{index});"],
                            text, "array", f"{what} in an array {shape}")
                        shape = SHAPES[rng.randrange(len(SHAPES))]
                        dims = ", ".join(map(str, shape))
                        n = next(names)
                        s, t = f"s{n}", f"t{n}"
                        index = index_of(shape, rng)
                        add([f"{source_type} {s} = {literal(source, v, width)};",
                             f"array[{target_type}, {dims}] {t}; {t}{index} = {s}; print({t}{index});"],
                            text, "element store", f"{what} in an array {shape}")
                        if source != "bit":
                            # An element of an array of the source type, converted, and the
                            # array as the argument of an array parameter of the target type.
                            shape = SHAPES[rng.randrange(len(SHAPES))]
                            dims = ", ".join(map(str, shape))
                            n = next(names)
                            index = index_of(shape, rng)
                            items = brace_list(shape, literal(source, v, width))
                            array = f"array[{source_type}, {dims}] a{n} = {items}"
                            add([array + ";", f"{target_type} t{n} = a{n}{index}; print(t{n});"],
                                text, "array source", f"{what} from an array {shape}")
                            shape = SHAPES[rng.randrange(len(SHAPES))]
                            dims = ", ".join(map(str, shape))
                            n = next(names)
                            index = index_of(shape, rng)
                            add([f"array[{source_type}, {dims}] a{n} = {brace_list(shape, literal(source, v, width))};",
                                 f"def g{n}(readonly array[{target_type}, {dims}] par) -> {target_type} "
                                 f"{{ return par{index}; }} {target_type} t{n} = g{n}(a{n}); print(t{n});"],
                                text, "argument", f"{what} as an array {shape}")
    return out


# ------------------------------------------------------------------ the run

def load(program):
    """Loads a program: (what it printed, the circuit's rz angles, the error
    report or None)."""
    text = io.StringIO()
    circuit = None
    with contextlib.redirect_stdout(text):
        try:
            circuit = hfl.OpenQASM().loads(program)
        except RuntimeError:
            pass
    lines = text.getvalue().splitlines()
    if circuit is None:
        return [], [], "\n".join(lines)
    # The OpenQASM 3 text: a program's stored bits, which OpenQASM 2.0 cannot
    # write, leave its gates as they are.
    angles = re.findall(r"^rz\(([^)]*)\)", circuit.qasm3(), re.MULTILINE)
    return lines, angles, None


def run(table, batch=300):
    """Runs the cases in programs of `batch` cases, and those that the
    language refuses one at a time; a program that is refused is run again
    in halves down to single cases. Returns (right, refused as expected,
    wrong) as lists of descriptions."""
    right, refused, wrong = [], [], []

    def judge(chunk):
        program = HEADER + "\n".join(line for case in chunk for line in case.lines)
        printed, angles, report = load(program)
        if report is not None:
            if len(chunk) > 1:
                judge(chunk[:len(chunk) // 2])
                judge(chunk[len(chunk) // 2:])
                return
            case = chunk[0]
            if case.refusal is not None and report.startswith(case.refusal):
                refused.append(case.description)
            else:
                wrong.append(f"{case.description}: refused: {report.splitlines()[0] if report else ''}")
            return
        got = {False: iter(printed), True: iter(angles)}
        for case in chunk:
            line = next(got[case.gate], None)
            if case.refusal is not None:
                wrong.append(f"{case.description}: loaded, expected the refusal {case.refusal}")
            elif line == case.expected:
                right.append(case.description)
            else:
                wrong.append(f"{case.description}: gave {line}, expected {case.expected}")

    # A refusal ends the program it is in: the cases refused as expected
    # would cut every batch they were in short.
    for case in table:
        if case.refusal is not None:
            judge([case])
    accepted = [case for case in table if case.refusal is None]
    for start in range(0, len(accepted), batch):
        judge(accepted[start:start + batch])
    return right, refused, wrong

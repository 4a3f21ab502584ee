"""A table of comparisons that cross the widths of bit strings (1 to 70 and
100), the kinds of operand (a bit register, a bit-string literal, a cast to
bit[n], an int or uint variable of another width) and the contexts that take
a comparison's truth (`if`, `while`, `bool`, `int`, `uint` and `float`
stores, a store into one bit, `switch`).

Each case compares two operands of which at least one is a bit string, and
its expected answer is worked out with Python's ints: a bit string is the
non-negative integer its bits spell, an int variable its signed value. The
operand values are chosen where a rounded or a cut value answers wrongly:
equal values, values that differ in their highest bit, their lowest bit or
one bit between, integers whose low bits (or two's complement) match the bit
string's while their values differ.

tests/python/test_qasm3_expressions.py runs a fixed sample of the table;
scripts/comparison_table.py runs all of it and prints its counts.
"""
import contextlib
import io
import random

import HalcyonForgeLib as hfl

HEADER = 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit q;\n'
WIDTHS = list(range(1, 71)) + [100]
KINDS = ("register", "literal", "cast", "integer")
OPS = ("==", "!=", "<", ">=")
CONTEXTS = ("if", "while", "bool", "int", "uint", "float", "bit", "switch")
PYTHON_OPS = {"==": lambda a, b: a == b, "!=": lambda a, b: a != b, "<": lambda a, b: a < b,
              ">=": lambda a, b: a >= b}
# The report of a refusal that names the 64-bit limit.
LIMIT_REPORT = "exceeds 64 bits"


class Operand:
    """One side of a comparison: its text, the declarations it needs and its value."""

    def __init__(self, text, declarations, value):
        self.text, self.declarations, self.value = text, declarations, value


def bits_text(value, width):
    return format(value, f"0{width}b") if width else ""


def bit_string_operand(kind, value, width, name, rng):
    """A bit string of `width` bits holding `value`, as a register, a literal or a cast."""
    if kind == "register":
        return Operand(name, [f'bit[{width}] {name} = "{bits_text(value, width)}";'], value)
    if kind == "literal":
        return Operand(f'"{bits_text(value, width)}"', [], value)
    # A cast cuts its argument to the width: the argument's higher bits differ from zero.
    high = rng.getrandbits(8) | 1
    if width <= 56:
        source = value | (high << width)
        if rng.random() < 0.5:
            signed = source - (1 << 64) if source >> 63 else source
            declaration = f"int[64] {name} = {signed};"
        else:
            declaration = f"uint[64] {name} = {source};"
    else:
        wider = width + 5
        source = value | (rng.getrandbits(5) << width)
        declaration = f'bit[{wider}] {name} = "{bits_text(source, wider)}";'
    return Operand(f"bit[{width}]({name})", [declaration], value)


def integer_operand(value, width, name, rng):
    """An int or uint variable of another width than the bit string's, holding
    the bit string's value where it fits, else what a cut or a two's
    complement would mistake for it."""
    widths = [k for k in (width - 1, width + 1, rng.randint(1, 64)) if 1 <= k <= 64 and k != width]
    k = rng.choice(widths or [64 if width != 64 else 63])
    low = value & ((1 << k) - 1)
    if rng.random() < 0.5:
        return Operand(name, [f"uint[{k}] {name} = {low};"], low)
    signed = low - (1 << k) if low >> (k - 1) else low
    return Operand(name, [f"int[{k}] {name} = {signed};"], signed)


def value_pairs(width, rng):
    """Values (a, b) of two bit strings of the width: equal, and differing in
    their highest bit, their lowest bit and one bit between."""
    a = rng.getrandbits(width) | (1 << (width - 1)) if rng.random() < 0.7 else (1 << width) - 1
    between = rng.randrange(width)
    return [(a, a), (a, a ^ (1 << (width - 1))), (a, a ^ 1), (a, a ^ (1 << between))]


def statement(context, op, left, right, result):
    """The statement that takes the comparison's truth in the context, and prints it."""
    comparison = f"{left.text} {op} {right.text}"
    if context == "if":
        return f"int {result} = 0; if ({comparison}) {result} = 1; print({result});"
    if context == "while":
        return f"int {result} = 0; while ({comparison}) {{ {result} += 1; break; }} print({result});"
    if context == "switch":
        return (f"int {result} = 0; switch ({left.text}) {{ case {right.text} {{ {result} = 1; }} "
                f"default {{ {result} = 2; }} }} print({result});")
    type_name = {"bool": "bool", "int": "int", "uint": "uint", "float": "float", "bit": "bit"}[context]
    return f"{type_name} {result} = {comparison}; print({result});"


def printed(context, truth):
    """What the statement prints for a truth."""
    if context == "bool":
        return "True" if truth else "False"
    if context == "float":
        return f"{float(truth):.17e}"
    if context == "switch":
        return "1" if truth else "2"
    return "1" if truth else "0"


def operand(kind, value, width, name, rng):
    if kind == "integer":
        return integer_operand(value, width, name, rng)
    return bit_string_operand(kind, value, width, name, rng)


def cases(seed=20261214):
    """Every case of the table: (program lines, expected line, description).
    Each case declares its own operands, so any part of the table runs alone."""
    rng = random.Random(seed)
    out = []
    for width in WIDTHS:
        for left_kind in KINDS:
            for right_kind in KINDS:
                if left_kind == "integer" and right_kind == "integer":
                    continue  # no bit string takes part
                for a, b in value_pairs(width, rng):
                    for context in CONTEXTS:
                        for op in ("==",) if context == "switch" else OPS:
                            n = len(out)
                            left = operand(left_kind, a, width, f"l{n}", rng)
                            right = operand(right_kind, b, width, f"m{n}", rng)
                            truth = PYTHON_OPS[op](left.value, right.value)
                            lines = left.declarations + right.declarations
                            lines.append(statement(context, op, left, right, f"r{n}"))
                            out.append((lines, printed(context, truth),
                                        f"width {width}: {left_kind} {op} {right_kind} in {context} "
                                        f"({left.value} vs {right.value})"))
    return out


def load_printing(program):
    """Loads a program, giving what it printed and the error report (None when it loaded)."""
    text = io.StringIO()
    with contextlib.redirect_stdout(text):
        try:
            hfl.OpenQASM().loads(program)
            failed = False
        except RuntimeError:
            failed = True
    lines = text.getvalue().splitlines()
    if failed:
        return [], "\n".join(lines)
    return lines, None


def run(table, batch=400):
    """Runs the cases in programs of `batch` cases; a program that is refused
    is run again case by case. Returns (right, refused with the named limit,
    wrong) as lists of descriptions."""
    right, refused, wrong = [], [], []

    def judge(chunk):
        program = HEADER + "\n".join(line for case in chunk for line in case[0])
        got, report = load_printing(program)
        if report is not None:
            if len(chunk) == 1:
                (refused if LIMIT_REPORT in report else wrong).append(chunk[0][2] + " refused: " + report)
                return
            for case in chunk:
                judge([case])
            return
        for (_, expected, description), line in zip(chunk, got):
            (right if line == expected else wrong).append(f"{description}: printed {line}, expected {expected}")
        if len(got) != len(chunk):
            wrong.extend(case[2] + ": not printed" for case in chunk[len(got):])

    for start in range(0, len(table), batch):
        judge(table[start:start + batch])
    return right, refused, wrong

"""OpenQASM 3 expressions evaluated by the interpreter, cross-checked against
Python's own reading of the same text.

The generator writes random integer and real expressions with only the
parentheses that precedence needs. For the operators used here OpenQASM 3 and
Python agree on precedence and associativity (`**` binds tighter than a
prefix minus and associates to the right), so Python's parser reads the text
the same way; the reference then evaluates Python's syntax tree with the
language's own rules: `%` is fmod (the remainder takes the dividend's sign)
and `/` divides reals. Each value reaches Python as the angle of an `rz`
gate, read back from the circuit's OpenQASM 3 text.

In an integer context (here an `int` initialiser) the same texts, with `/`
added, are integer arithmetic: `/` truncates toward zero as in C, and the
reference uses Python's exact integers with that rule.
"""
import ast
import math
import operator
import random
import re

import pytest

import HalcyonForgeLib as hfl

HEADER = 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit q;\n'
LIMIT = 2.0**52  # every intermediate value stays exact in a double

# OpenQASM 3 precedence of the operators generated, tightest last.
PRECEDENCE = {"|": 1, "^": 2, "&": 3, "<<": 4, ">>": 4, "+": 5, "-": 5, "*": 6, "/": 6, "%": 6, "unary": 7, "**": 8}
INT_OPS = ["+", "-", "*", "%", "**", "&", "|", "^", "<<", ">>"]
INT_CONTEXT_OPS = INT_OPS + ["/"]
REAL_OPS = ["+", "-", "*", "/", "%", "**"]
REAL_LITERALS = ["0.5", "1.25", "2.0", "3", "0.1", "7", "2.5e1", "1e-2", "4.75", "10"]


class Rejected(Exception):
    """The generated expression leaves the range where the comparison is exact."""


def generate(rng, depth, integer, ops=None):
    """(text, precedence) of a random expression."""
    ops = ops or (INT_OPS if integer else REAL_OPS)
    if depth == 0 or rng.random() < 0.25:
        return (str(rng.randint(0, 20)) if integer else rng.choice(REAL_LITERALS)), 9
    if rng.random() < 0.15:
        op = rng.choice(["-", "~"] if integer else ["-"])
        text, prec = generate(rng, depth - 1, integer, ops)
        operand = text if prec >= PRECEDENCE["unary"] else f"({text})"
        return op + (" " if operand[0] in "-~" else "") + operand, PRECEDENCE["unary"]
    op = rng.choice(ops)
    p = PRECEDENCE[op]
    left, lp = generate(rng, depth - 1, integer, ops)
    if op in ("**", "<<", ">>"):
        right, rp = str(rng.randint(0, 3 if op == "**" else 7)), 9
    else:
        right, rp = generate(rng, depth - 1, integer, ops)
    if op == "**":
        left = left if lp > p else f"({left})"
        right = right if rp >= PRECEDENCE["unary"] else f"({right})"
    else:
        left = left if lp >= p else f"({left})"
        right = right if rp > p else f"({right})"
    return f"{left} {op} {right}", p


def check(value):
    if isinstance(value, float) and not math.isfinite(value):
        raise Rejected()
    if abs(value) > LIMIT:
        raise Rejected()
    return value


def language_mod(a, b):
    if b == 0:
        raise Rejected()
    r = math.fmod(a, b)
    return int(r) if isinstance(a, int) and isinstance(b, int) else r


def language_div(a, b):
    if b == 0:
        raise Rejected()
    return a / b


def truncating_div(a, b):
    """Integer division rounding toward zero, as C and the language's int `/`."""
    if b == 0:
        raise Rejected()
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


BINARY = {
    ast.Add: operator.add, ast.Sub: operator.sub, ast.Mult: operator.mul, ast.Div: language_div,
    ast.Mod: language_mod, ast.Pow: operator.pow, ast.BitAnd: operator.and_, ast.BitOr: operator.or_,
    ast.BitXor: operator.xor, ast.LShift: operator.lshift, ast.RShift: operator.rshift,
}


def reference(node, int_context=False):
    """The value of Python's syntax tree under the language's rules."""
    if isinstance(node, ast.Expression):
        return reference(node.body, int_context)
    if isinstance(node, ast.Constant):
        return node.value
    if isinstance(node, ast.UnaryOp):
        v = reference(node.operand, int_context)
        return check(-v if isinstance(node.op, ast.USub) else ~v)
    if isinstance(node, ast.BinOp):
        a, b = reference(node.left, int_context), reference(node.right, int_context)
        operation = truncating_div if int_context and isinstance(node.op, ast.Div) else BINARY[type(node.op)]
        try:
            return check(operation(a, b))
        except (OverflowError, ZeroDivisionError):
            raise Rejected()
    raise AssertionError(ast.dump(node))


def cases(seed, count, integer, int_context=False):
    rng = random.Random(seed)
    out = []
    while len(out) < count:
        text, _ = generate(rng, 4, integer, INT_CONTEXT_OPS if int_context else None)
        try:
            out.append((text, float(reference(ast.parse(text, mode="eval"), int_context))))
        except Rejected:
            pass
    return out


def rz_angles(circuit):
    text = circuit.qasm3().split("// Instructions", 1)[1]
    angles = []
    for line in text.splitlines():
        m = re.match(r"\s*rz\((.*)\) q\[0\];", line)
        if m:
            angles.append(float(eval(m.group(1), {"pi": math.pi})))
    return angles


@pytest.mark.parametrize("integer, seed", [(True, 12), (False, 34)])
def test_random_expressions_agree_with_python(integer, seed):
    expressions = cases(seed, 300, integer)
    for start in range(0, len(expressions), 50):
        batch = expressions[start:start + 50]
        program = HEADER + "\n".join(f"rz({text}) q;" for text, _ in batch)
        got = rz_angles(hfl.OpenQASM().loads(program))
        assert len(got) == len(batch)
        for (text, expected), value in zip(batch, got):
            if integer:
                assert value == expected, text
            else:
                assert value == pytest.approx(expected, rel=1e-12, abs=1e-300), text


def test_random_int_declarations_use_truncating_integer_arithmetic():
    expressions = cases(56, 300, True, int_context=True)
    # The integer rules matter here: many texts have another value under real division.
    assert sum(value != real_division_value(text) for text, value in expressions) > 20
    for start in range(0, len(expressions), 50):
        batch = expressions[start:start + 50]
        program = HEADER + "\n".join(f"int v{k} = {text}; rz(v{k}) q;" for k, (text, _) in enumerate(batch))
        got = rz_angles(hfl.OpenQASM().loads(program))
        assert len(got) == len(batch)
        for (text, expected), value in zip(batch, got):
            assert value == expected, text


def real_division_value(text):
    """The text's value with `/` dividing reals (None where that has no integer meaning)."""
    try:
        return float(reference(ast.parse(text, mode="eval")))
    except (Rejected, TypeError):
        return None


def test_the_generator_covers_every_operator():
    texts = " ".join(text for text, _ in cases(12, 300, True) + cases(34, 300, False)
                     + cases(56, 300, True, int_context=True))
    for op in INT_CONTEXT_OPS + REAL_OPS:
        assert f" {op} " in texts, op
    assert "~" in texts and "-(" in texts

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

An integer expression stored into `bit[n]` (or into bits of one), or cast to
`bit[n]`, is that integer, and its bits are its low n bits in two's
complement: Python's `value & ((1 << n) - 1)` of the reference's value, read
back through `print` and through the program's output bits.
"""
import ast
import functools
import math
import operator
import random
import re

import pytest

import HalcyonForgeLib as hfl
import comparison_table
import conversion_table
import road_table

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


COMPARE = {ast.Eq: operator.eq, ast.NotEq: operator.ne, ast.Lt: operator.lt, ast.Gt: operator.gt,
           ast.LtE: operator.le, ast.GtE: operator.ge}


def reference(node, int_context=False, env=None):
    """The value of Python's syntax tree under the language's rules; names
    are looked up in env, and a comparison is 1 or 0."""
    if isinstance(node, ast.Expression):
        return reference(node.body, int_context, env)
    if isinstance(node, ast.Constant):
        return node.value
    if isinstance(node, ast.Name):
        return env[node.id]
    if isinstance(node, ast.Compare) and len(node.ops) == 1:
        a, b = reference(node.left, int_context, env), reference(node.comparators[0], int_context, env)
        return int(COMPARE[type(node.ops[0])](a, b))
    if isinstance(node, ast.UnaryOp):
        v = reference(node.operand, int_context, env)
        return check(-v if isinstance(node.op, ast.USub) else ~v)
    if isinstance(node, ast.BinOp):
        a, b = reference(node.left, int_context, env), reference(node.right, int_context, env)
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


# ------------------------------------------------------------- stores into bits


def declared_value(type_name, text, env):
    """The value an int or uint declaration holds: wrapped to its width."""
    m = re.fullmatch(r"(?:const )?(u?int)(?:\[(\d+)\])?", type_name)
    signed, width = m.group(1) == "int", int(m.group(2) or 64)
    value = reference(ast.parse(text, mode="eval"), True, env) & ((1 << width) - 1)
    return value - (1 << width) if signed and value >> (width - 1) else value


def low_bits(text, env, n):
    """The expression's low n bits as the program prints them, most significant first."""
    value = reference(ast.parse(text, mode="eval"), True, env)
    value = math.trunc(value) if isinstance(value, float) else int(value)
    return format(value & ((1 << n) - 1), f"0{n}b")


BIT_STORES = [
    # (declarations, integer expression, n)
    ([("int[3]", "v", "-2")], "v", 8),
    ([("int[3]", "v", "-83")], "v", 4),  # -83 wraps to -3 in 3 bits, which sign-extends to 1101
    ([], "~5", 8),
    ([], "~0", 8),
    ([("int", "m", "~5")], "m", 8),
    ([("const int", "k4", "-9883304413761")], "k4 % 7", 8),  # -2: the remainder keeps the dividend's sign
    ([], "-2", 8),
    ([], "0 >> 31", 8),
    ([], "-16 >> 2", 8),  # arithmetic shift
    ([], "-1 << 4", 8),
    ([], "~(1 << 7)", 8),
    ([], "7 / -2", 8),  # truncating division: -3
    ([], "-7 % 3", 8),
    ([], "-(2 ** 10) + 1", 12),
    ([("int[8]", "i", "100")], "i * 3", 16),  # the expression is 64-bit; only the store cuts
    ([("uint[8]", "w", "250")], "w + 10 - 300", 16),
    ([("int", "a", "3")], "(a > 4)", 1),
    ([("int", "a", "3")], "a == 3", 2),
    ([("int", "a", "3")], "a - 4 ^ 6", 8),
    ([], "-3", 70),  # beyond 64 bits an int's sign repeats...
    ([("uint", "w", "18446744073709551615")], "w", 70),  # ...and a uint's zero
    ([], "-2.7", 8),  # a float truncates toward zero, as for an int
    ([], "true", 3),
]


def bit_store_program(declarations, text, n):
    """Every form of store into bits, each printed on its line: a declaration,
    an assignment, a compound assignment and a store into one element."""
    lines = [f"{type_name} {name} = {value};" for type_name, name, value in declarations]
    lines += [f"bit[{n}] b1 = {text}; print(b1);",
              f"bit[{n}] b2; b2 = {text}; print(b2);",
              f'bit[{n}] b3 = "{"1" * n}"; b3 ^= {text}; print(b3);',
              f"bit[3] b4; b4[1] = {text}; print(b4);"]
    return HEADER + "\n".join(lines)


def expected_low_bits(declarations, text, n):
    """The low n bits of the expression's value worked out in Python, their
    complement, and how print shows n bits."""
    env = {"true": 1, "false": 0}
    for type_name, name, value in declarations:
        env[name] = declared_value(type_name, value, env)
    expected = low_bits(text, env, n)
    flipped = "".join("1" if b == "0" else "0" for b in expected)
    braces = (lambda bits: bits) if n == 1 else (lambda bits: "{" + bits + "}")
    return expected, flipped, braces


@pytest.mark.parametrize("declarations, text, n", BIT_STORES, ids=[f"{c[1]} into {c[2]}" for c in BIT_STORES])
def test_integer_expressions_store_their_low_bits(declarations, text, n, capsys):
    expected, flipped, braces = expected_low_bits(declarations, text, n)
    hfl.OpenQASM().loads(bit_store_program(declarations, text, n))
    assert capsys.readouterr().out.splitlines() == [braces(expected), braces(expected), braces(flipped),
                                                    "{0" + expected[-1] + "0}"]


def test_random_integer_expressions_store_their_low_bits(capsys):
    expressions = [text for text, _ in cases(78, 240, True, int_context=True)]
    assert sum(low_bits(text, {}, 64)[0] == "1" for text in expressions) > 20  # negatives are common
    for n in (8, 64, 70):
        for start in range(0, len(expressions), 60):
            batch = expressions[start:start + 60]
            program = HEADER + "\n".join(f"bit[{n}] b{k} = {text}; print(b{k});" for k, text in enumerate(batch))
            hfl.OpenQASM().loads(program)
            got = capsys.readouterr().out.splitlines()
            assert got == ["{" + low_bits(text, {}, n) + "}" for text in batch]


def test_stored_bits_are_the_programs_output_bits():
    backend = hfl.HalcyonForgeProvider().get_backend()
    qc = hfl.QuantumCircuit.from_qasm_str(
        HEADER + "int[3] v = -83; output bit[8] res = -2; output bit[4] low; low = v; bit[2] other = 3;")
    # The output variables only, the first one's element 0 the last character.
    assert backend.run(qc, shots=3).result().get_counts() == {low_bits("-3", {}, 4) + low_bits("-2", {}, 8): 3}


def test_bit_parameters_and_results_store_integer_values_alike(capsys):
    hfl.OpenQASM().loads(HEADER + "def keep(bit[8] value) -> bit[8] { return value; }\n"
                         "def negated(int a) -> bit[4] { return -a; }\n"
                         "def whole() -> bit { return -2; }\n"  # no width given: the value keeps all its bits
                         "bit[8] kept = keep(-3); print(kept); bit[4] neg = negated(3); print(neg); int whole_value = whole(); print(whole_value);")
    assert capsys.readouterr().out.splitlines() == [
        "{" + low_bits("-3", {}, 8) + "}", "{" + low_bits("-3", {}, 4) + "}", "-2"]


def wide_bit_string_comparisons():
    """Rows for the table below: bit strings compared wherever a truth is
    taken (`if`, `while`, `switch`, `bool`, `int`, `float` and one-bit
    stores), the truth worked out with Python's ints. They compared as
    doubles (2**54 and 2**54 - 1 were equal, 54 ones unequal to themselves),
    on their low 64 bits past 64 (two bit[65] registers differing in bit 64
    were equal, a switch matched the low bits), or, stored into one bit, as
    bit vectors whose lengths took part."""
    rows = []
    for width, x, y in [(55, 2**54, 2**54 - 1), (54, 2**54 - 1, 2**54 - 1), (60, 2**59, 2**59 + 1),
                        (64, 2**63, 2**63 + 1), (64, 2**64 - 1, 2**64 - 1), (64, 2**64 - 2, 2**64 - 1),
                        (65, 2**64 + 1, 1), (65, 2**64 + 1, 2**64 + 1), (100, 2**99, 2**99 + 2**70),
                        (100, 2**99 + 5, 2**99 + 5)]:
        bx, by = format(x, f"0{width}b"), format(y, f"0{width}b")
        same = x == y
        rows += [
            (f'bit[{width}] b = "{bx}"; int hit = 0; if (b == "{by}") hit = 1; print(hit);', str(int(same))),
            (f'bit[{width}] b = "{bx}"; int hit = 0; if ("{by}" != b) hit = 1; print(hit);', str(int(not same))),
            (f'bit[{width}] b = "{bx}"; int k = 0; while (b != "{by}") {{ k += 1; b = "{by}"; }} print(k);',
             str(int(not same))),
            (f'bit[{width}] b = "{bx}"; bool eq = b == "{by}"; bool ne = b != "{by}"; print(eq, " ", ne);',
             f"{same} {not same}"),
            (f'bool eq = "{bx}" == "{by}"; print(eq);', str(same)),
            (f'int hit = "{bx}" != "{by}"; print(hit);', str(int(not same))),
            (f'bit[{width}] b = "{bx}"; float f = b == "{by}"; print(f);', f"{float(same):.17e}"),
            (f'bit[{width}] b = "{bx}"; bit[{width}] c = "{by}"; bit e = b == c; bit n = b != c; print(e, " ", n);',
             f"{int(same)} {int(not same)}"),
            (f'bit[{width}] b = "{bx}"; bit[{width}] c = "{by}"; bool lt = b < c; float ge = b >= c; '
             f'print(lt, " ", ge);', f"{x < y} {float(x >= y):.17e}"),
            (f'bit[{width}] b = "{bx}"; int k = 0; switch (b) {{ case "{by}" {{ k = 1; }} default {{ k = 2; }} }} '
             f'print(k);', "1" if same else "2"),
        ]
        if not same:  # two case values, distinct at any width
            rows.append((f'int k = 0; switch (1) {{ case "{bx}" {{ k = 1; }} case "{by}" {{ k = 2; }} }} print(k);',
                         "1" if x == 1 else "2" if y == 1 else "0"))
    ones = "1" * 54
    rows += [(f'int hit = 0; if (bit[54](-1) == "{ones}") hit = 1; print(hit);', "1"),
             (f'bool ne = bit[54](-1) != "{ones}"; print(ne);', "False")]
    # A bit string against an integer of another width: by the values, in
    # every context alike (one bit took the bit vectors' lengths).
    for decl, value in [("uint[64]", 10), ("int[32]", 10), ("uint", 10), ("uint[8]", 10), ("uint[4]", 10),
                        ("int[4]", -6), ("int[32]", -6), ("uint[3]", 2), ("int[64]", -1)]:
        same = value == 0b1010
        rows += [(f'bit[4] la = "1010"; {decl} rb = {value}; bit vv = la == rb; bit ww = la != rb; '
                  f'bool bb = la == rb; int hit = 0; if (la == rb) hit = 1; print(vv, " ", ww, " ", bb, " ", hit);',
                  f"{int(same)} {int(not same)} {same} {int(same)}")]
    ones64 = "1" * 64
    rows += [(f'bit[64] b = "{ones64}"; int[64] mm = -1; uint[64] uu = 18446744073709551615; '
              f'bool neg = b == mm; bool pos = b == uu; bit one = uu == mm; print(neg, " ", pos, " ", one);',
              "False True 0")]
    # Equal 60-bit values, one of them cast from a uint: the cast went through a double.
    la = "111100110010000011001101010101101101000101000100011101011011"
    rbu = 1094951770202064731
    assert int(la, 2) == rbu
    rows += [(f'bit[60] la = "{la}"; uint[64] rbu = {rbu}; float[64] ff = la == bit[60](rbu); '
              f'float[64] gg = la != bit[60](rbu + 1); float[64] hh = la == rbu; print(ff, " ", gg, " ", hh);',
              f"{1.0:.17e} {1.0:.17e} {1.0:.17e}")]
    return rows


def rotated(bits, count, right):
    """The bit string rotated by Python's exact count modulo its width."""
    n = len(bits)
    k = (-count if right else count) % n
    return bits[k:] + bits[:k]


# Counts stay integers: rotations are taken modulo the width exactly, and a
# shift by the width or more moves every bit out (>> of a negative int gives -1).
COUNTS = [
    ('bit[8] cc = "00000011"; uint[64] kk = 18446744073709551615; bit[8] dd = rotr(cc, kk); print(dd);',
     "{" + rotated("00000011", 2**64 - 1, True) + "}"),
    ('bit[8] cc = "00000011"; bit[8] dd = rotl(cc, 9223372036854775809); print(dd);',
     "{" + rotated("00000011", 2**63 + 1, False) + "}"),
    ('bit[8] cc = "00000011"; int[64] kk = -9223372036854775807; bit[8] dd = rotl(cc, kk); print(dd);',
     "{" + rotated("00000011", -(2**63 - 1), False) + "}"),
    ('bit[8] cc = "00000011"; bit[8] dd = rotl(cc, 9007199254740993); print(dd);',
     "{" + rotated("00000011", 2**53 + 1, False) + "}"),
    (f'bit[65] big = "{format(2**64 + 3, "065b")}"; bit[8] dd = rotl("00000011", big); print(dd);',
     "{" + rotated("00000011", 2**64 + 3, False) + "}"),
    ("int[64] a = 1 << 64; int[64] b = -8 >> 64; int[64] c = -8 >> 63; uint[64] d = 18446744073709551615 >> 64; "
     "print(a, \" \", b, \" \", c, \" \", d);", "0 -1 -1 0"),
    ("int[8] a = 1; a <<= 8; int[8] b = -100; b >>= 9; uint[8] c = 255; c >>= 8; print(a, \" \", b, \" \", c);",
     "0 -1 0"),
    ('bit[8] a = "11111111"; a <<= 8; bit[8] b = "11111111" >> 18446744073709551615; print(a, " ", b);',
     "{00000000} {00000000}"),
]


# ------------------------------------------------------------- casts into bits

# An integer cast to bit[n] is the integer's low n bits, as a store is; these
# were read as bit strings of the literals' own lengths, or refused.
CAST_ONLY = [
    ([], "-5", 8),
    ([], "(8 << 1) % 219063", 12),
    ([], "(~14 * 0x9) << 6", 64),
    ([("int", "ii", "3")], "-ii", 6),
    ([], "(1 | 2)", 4),
    ([], "~5 ^ 12", 1),
]
CASTS = BIT_STORES + CAST_ONLY


def cast_program(declarations, text, n):
    """The cast in every place it may stand, each printed on its line: alone in
    a declaration and an assignment, combined with a bit string, read back as
    a number, and stored into a slice."""
    lines = [f"{type_name} {name} = {value};" for type_name, name, value in declarations]
    lines += [f"bit[{n}] c1 = bit[{n}]({text}); print(c1);",
              f"bit[{n}] c2; c2 = bit[{n}]({text}); print(c2);",
              f'bit[{n}] c3 = bit[{n}]({text}) ^ "{"1" * n}"; print(c3);',
              f"uint c4 = uint(bit[{n}]({text})); print(c4);",
              f"bit[{n + 2}] c5; c5[1:{n}] = bit[{n}]({text}); print(c5);"]
    return HEADER + "\n".join(lines)


@pytest.mark.parametrize("declarations, text, n", CASTS, ids=[f"bit[{c[2]}]({c[1]})" for c in CASTS])
def test_integer_casts_to_bits_keep_their_low_bits(declarations, text, n, capsys):
    expected, flipped, braces = expected_low_bits(declarations, text, n)
    hfl.OpenQASM().loads(cast_program(declarations, text, n))
    assert capsys.readouterr().out.splitlines() == [braces(expected), braces(expected), braces(flipped),
                                                    str(int(expected[-64:], 2)), "{0" + expected + "0}"]


def test_random_integer_casts_to_bits_keep_their_low_bits(capsys):
    expressions = [text for text, _ in cases(90, 150, True, int_context=True)]
    assert sum(low_bits(text, {}, 64)[0] == "1" for text in expressions) > 10  # negatives are common
    for n in (8, 64, 70):
        for start in range(0, len(expressions), 50):
            batch = expressions[start:start + 50]
            program = HEADER + "\n".join(f"bit[{n}] b{k} = bit[{n}]({text}); print(b{k}); "
                                         f"bit[{n}] n{k} = ~bit[{n}]({text}); print(n{k});"
                                         for k, text in enumerate(batch))
            hfl.OpenQASM().loads(program)
            got = capsys.readouterr().out.splitlines()
            expected = []
            for text in batch:
                bits = low_bits(text, {}, n)
                expected += ["{" + bits + "}", "{" + "".join("1" if b == "0" else "0" for b in bits) + "}"]
            assert got == expected


def bits_of(value, n):
    return "{" + format(value & ((1 << n) - 1), f"0{n}b") + "}"


# (program, printed), each printed by the one test below.
PRINTED_BITS = [
    # An expression with a bit-string operand keeps the bit vector's length,
    # so `~` and shifts act within its bits.
    ('bit[4] c = "0101"; bit[8] d = ~c; print(d);', "{00001010}"),
    ('bit[4] c = "0101"; bit[8] d = c << 2; print(d);', "{00000100}"),
    ('bit[8] d = "0011" | "0100"; print(d);', "{00000111}"),
    ('bit[4] c = "0101"; bit[8] d = c ++ c; print(d);', "{01010101}"),
    ("int[8] i = 100; bit[8] d = ~i[0:3]; print(d);", "{00001011}"),
    ("angle[4] a = pi; bit[4] d = a; print(d);", "{1000}"),
    # a bit variable named e is a name, read as any other
    ('bit[4] e = "0101"; bit[8] d = ~e; print(d, " ", e);', "{00001010} {0101}"),
    # Integer casts to bits inside larger expressions.
    ('bit[8] b = bit[8](~5) | "00000001"; print(b);', bits_of(~5 | 1, 8)),
    ("bit[4] b = bit[4](-1) ^ bit[4](3); print(b);", bits_of(-1 ^ 3, 4)),
    ("bit[8] b = bit[8](-5) + 1; print(b);", bits_of(-5 + 1, 8)),
    ("bit[8] b = bit[8](bit[4](-1)); print(b);", bits_of(-1 & 15, 8)),
    ('bit[8] b = "11110000"; b ^= bit[8](-5); print(b);', bits_of(0b11110000 ^ -5, 8)),
    ('bit[3] b = "000"; b[1] = bit[4](-1); print(b);', "{010}"),
    ("int i = int(bit[8](-5)); print(i);", str(-5 & 255)),
    ("int n = popcount(bit[8](-1)); print(n);", "8"),
    ("bit[8] b = bit[8](-2.7); print(b);", bits_of(-2, 8)),
    ("bool flag = true; bit[3] b = bit[3](flag); print(b);", bits_of(1, 3)),
    ("bit b = bit(-1); print(b);", "1"),
    ('int m = -6; bit[4] b = "0000"; if (bit[4](m) == "1010") b = "1111"; print(b);', "{1111}"),
    ("def neg(int a) -> bit[4] { return bit[4](-a); } bit[4] b = neg(3); print(b);", bits_of(-3, 4)),
    ("def keep(bit[8] a) -> bit[8] { return a; } bit[8] b = keep(bit[8](-3)); print(b);", bits_of(-3, 8)),
    # A cast of bits keeps them, zero-filled or cut to the width.
    ('bit[4] b = bit[4]("0101"); print(b);', "{0101}"),
    ('bit[4] c = "0101"; bit[8] b = bit[8](c); print(b);', "{00000101}"),
    ('bit[4] c = "0101"; bit[2] b = bit[2](c); print(b);', "{01}"),
    ('bit[8] c = "10101111"; bit[8] b = bit[8](c[2:5]); print(b);', "{00001011}"),
    ('bit[4] c = "0101"; bit[8] b = bit[8](~c); print(b);', "{00001010}"),
    ("angle[4] a = pi; bit[4] b = bit[4](a); print(b);", "{1000}"),
    # Compared as a truth, a bit string is its exact value at every width.
    *wide_bit_string_comparisons(),
    *COUNTS,
]


@pytest.mark.parametrize("program, printed", PRINTED_BITS)
def test_bit_strings_and_casts_to_bits_print_their_bits(program, printed, capsys):
    hfl.OpenQASM().loads(HEADER + program)
    assert capsys.readouterr().out == printed + "\n"


def probe_angles(body):
    return rz_angles(hfl.OpenQASM().loads(HEADER + body))


def refusal_code(body, capsys):
    with pytest.raises(RuntimeError, match="Error importing OpenQASM 3 source file."):
        hfl.OpenQASM().loads(HEADER + body)
    return int(re.match(r"Error E(\d+): ", capsys.readouterr().out).group(1))


# Every road that reads a quoted literal, {L} standing for it, with the rz
# angles that the literal "10" gives (concatenation puts the left operand's
# bits lowest), and where bits are read.
LITERAL_ROADS = [
    ("bit[4] b = {L}; rz(b) q;", [2.0], True),
    ("bit[4] b; b = {L}; rz(b) q;", [2.0], True),
    ("bit[4] b; b[1:2] = {L}; rz(b) q;", [4.0], True),
    ("bit[4] b = bit[4]({L}); rz(b) q;", [2.0], True),
    ('bit[4] b = {L} ++ "1"; rz(b) q;', [6.0], True),
    ('bit[2] b = "01"; b |= {L}; rz(b) q;', [3.0], True),
    ("int i = popcount({L}); rz(i) q;", [1.0], True),
    ("def f(bit[2] bb) {{ rz(bb) q; }} f({L});", [2.0], True),
    ("int i = {L}; rz(i) q;", [2.0], False),
    ("rz({L}) q;", [2.0], False),
    ("complex cc = {L}; rz(real(cc)) q;", [2.0], False),
    ("float ff = 1; ff += {L}; rz(ff - 1) q;", [2.0], False),
    ("bool t2 = {L} == 2; rz(t2) q;", [1.0], False),
    ("if ({L} == 2) {{ rz(1) q; }}", [1.0], False),
    ("switch (2) {{ case {L} {{ rz(1) q; }} }}", [1.0], False),
    ("for int i in {{{L}}} {{ rz(i) q; }}", [2.0], False),
]


# A bit string is digits with single underscores between them; one that
# begins or ends with an underscore, doubles one, a lone one and the empty
# string are refused on every road: E42 where bits are read, where a number
# is E18 (an unknown name) or, for "", E21.
@pytest.mark.parametrize("road, expected, bits", LITERAL_ROADS)
def test_bit_string_literals_are_one_form_on_every_road(road, expected, bits, capsys):
    for literal in ['"10"', '"1_0"']:
        assert probe_angles(road.format(L=literal)) == expected, literal
    for literal in ['"_10"', '"10_"', '"1__0"', '"0__1_0"', '"_"', '""']:
        code = refusal_code(road.format(L=literal), capsys)
        assert code == (42 if bits else 21 if literal == '""' else 18), literal


# Every form of a real literal takes the suffix "im": its imaginary part,
# read by Python's own number parser, on every road a complex value takes.
IMAGINARY_LITERALS = ["2", "1e5", "1E5", "1.5e2", "1e+5", "1e-5", "1.", "1.e2", "1_000", "1_0e1", "0x10", "0b11",
                      "0o17"]
IMAGINARY_ROADS = [
    "complex cc = {L}im; rz(imag(cc)) q;",
    "complex[float[32]] cc = {L} im; rz(imag(cc)) q;",
    "complex cc; cc = 1 + {L}im; rz(imag(cc)) q;",
    "complex cc = 1; cc += {L}im; rz(imag(cc)) q;",
    "array[complex[float[64]], 2] ca = {{1, {L}im}}; rz(imag(ca[1])) q;",
    "for complex cc in {{{L}im}} {{ rz(imag(cc)) q; }}",
    "def f(complex cc) {{ rz(imag(cc)) q; }} f({L}im);",
    "rz(imag({L}im)) q;",
]


@pytest.mark.parametrize("road", IMAGINARY_ROADS)
def test_imaginary_literals_take_every_form_of_a_real_one(road):
    for literal in IMAGINARY_LITERALS:
        value = float(int(literal, 0)) if literal[:2] in ("0x", "0b", "0o") else float(literal)
        assert probe_angles(road.format(L=literal)) == pytest.approx([value], rel=1e-6), literal


# sizeof of what an alias can name equals sizeof of the alias: each index
# list read as start:step:stop, counted here by Python's range.
SIZEOF_SELECTIONS = [
    ("b[1:3]", len(range(1, 4))),
    ("b[0:2:4]", len(range(0, 5, 2))),
    ("b[4:-1:1]", len(range(4, 0, -1))),
    ("b[1]", 1),
    ("b[-1]", 1),
    ("b[{0, 3, 3}]", 3),
    ("b ++ c", 5 + 2),
    ("b[0:1] ++ c[1] ++ b", 2 + 1 + 5),
    ("qr[1:3]", 3),
    ("qr[{4, 0}] ++ q", 3),
]


@pytest.mark.parametrize("selection, size", SIZEOF_SELECTIONS)
def test_sizeof_takes_what_an_alias_can_name(selection, size):
    body = f"qubit[5] qr; bit[5] b; bit[2] c; let al = {selection}; rz(sizeof({selection})) q; rz(sizeof(al)) q;"
    assert probe_angles(body) == [size, size]


@pytest.mark.parametrize("body, expected", [
    # an array's index parts leave a sub-array (a slice reads start:stop:step,
    # the stop included); "," then picks its dimension
    ("array[int, 2, 3, 4] a; rz(sizeof(a[1])) q; rz(sizeof(a[0:1], 2)) q; rz(sizeof(a[1][1:2])) q;", [3, 4, 2]),
    ("bit[5] b; rz(sizeof(b[1:3], 0)) q; int n = sizeof(b[1:3]); rz(n) q; bool t2 = sizeof(b[1:3]) == 3; rz(t2) q;",
     [3, 3, 1]),
])
def test_sizeof_of_selections_in_every_context(body, expected):
    assert probe_angles(body) == expected


@pytest.mark.parametrize("body, code", [
    ("bit[5] b; rz(sizeof(b[3:1])) q;", 23),  # no element, which no alias names either
    ("bit[5] b; rz(sizeof(b[5])) q;", 41),
    ("bit[5] b; rz(sizeof(b[1:3], 1)) q;", 41),
    ("bit[5] b; qubit[2] qq; rz(sizeof(b ++ qq)) q;", 55),
    ("bit[5] b; qubit[2] qq; rz(sizeof(qq ++ b)) q;", 29),
    ("array[int, 2, 3] a; rz(sizeof(a[2])) q;", 41),
    ("array[int, 2, 3] a; rz(sizeof(a[1, 2])) q;", 41),
])
def test_sizeof_refuses_what_no_alias_names(body, code, capsys):
    assert refusal_code(body, capsys) == code


def test_comparisons_across_widths_operands_and_contexts_are_exact():
    """A fixed sample of the table of comparisons (comparison_table.py):
    widths 1 to 70 and 100, registers, literals, casts and integers of other
    widths, every context. Each answer is exact, or a refusal that names the
    64-bit limit; scripts/comparison_table.py runs the whole table."""
    table = comparison_table.cases()
    sample = random.Random(41).sample(table, len(table) // 4)
    right, refused, wrong = comparison_table.run(sample)
    assert not wrong, f"{len(wrong)} of {len(sample)} wrong, among them: {wrong[:5]}"
    assert len(right) + len(refused) == len(sample)


@pytest.mark.parametrize("program, code", [
    ('bit[4] c = "0101"; bit[8] b = bit[4](c) | "00000001";', 50),  # a bit-string cast keeps its width
    ('bit[8] b = bit[4](-1) | "001";', 50),
    ("bit[8] b = bit[8](1.0 / 0.0);", 23),
])
def test_faulty_casts_to_bits_are_refused(program, code, capsys):
    with pytest.raises(RuntimeError, match="Error importing OpenQASM 3 source file."):
        hfl.OpenQASM().loads(HEADER + program)
    assert f"Error E{code}: " in capsys.readouterr().out


def test_conversions_across_types_widths_arrays_and_contexts_are_exact():
    """The whole table of conversions (conversion_table.py): bit[n], int[n],
    uint[n] and bool of widths 1 to 64 into each of them and float[64], in
    declarations, stores, casts, arrays of one and of several elements and
    dimensions, subroutine arguments and results, real and complex contexts
    (integer-only operators among them), gate parameters and print. Each entry is exact, or
    the one refusal the language makes there: a bit parameter given another
    width (E50)."""
    table = conversion_table.cases()
    right, refused, wrong = conversion_table.run(table)
    assert not wrong, f"{len(wrong)} of {len(table)} wrong, among them: {wrong[:5]}"
    assert len(right) + len(refused) == len(table)


# The road table, made once per process, and run in parts that can run side
# by side.
ROAD_PARTS = 4


@functools.lru_cache(maxsize=1)
def road_cases():
    return road_table.cases()


@pytest.mark.parametrize("part", range(ROAD_PARTS), ids=[f"part {k + 1} of {ROAD_PARTS}" for k in range(ROAD_PARTS)])
def test_every_road_a_value_takes_gives_what_its_declaration_stores(part):
    """The whole table of roads (road_table.py): every pair of bit[n],
    int[n], uint[n], angle[n], bool, float[32], float[64] and both complex
    types at the edge widths, through casts, loops over arrays, rows, sets,
    ranges and registers, arguments (scalars, readonly and mutable arrays,
    expressions of the value given to a scalar or bit parameter), row and
    slice copies, initialiser lists, returns, switch, inputs and compound
    assignments, and literals at the int64 edges (107,780 entries, a
    quarter in each part). Each gives what the declaration stores (its
    model), or the refusal the language makes there."""
    whole = road_cases()
    table = whole[part * len(whole) // ROAD_PARTS:(part + 1) * len(whole) // ROAD_PARTS]
    right, refused, wrong = road_table.run(table)
    assert not wrong, f"{len(wrong)} of {len(table)} wrong, among them: {wrong[:5]}"
    assert len(right) + len(refused) == len(table)


# Values that passed through a scalar or a double between two types that
# hold integers exactly, and what the program prints now.
VALUES_KEPT = [
    # An array of one element is an array: read, store, compound assignment,
    # comparison, slice, print, in every element type.
    ("array[int[32], 1] ar = {7}; print(ar[0]); int vv = ar[0]; print(vv);", "7\n7"),
    ("array[int[32], 1] ar = {-3}; print(ar[0]); ar[0] += 1; print(ar[0]);", "-3\n-2"),
    ("array[int[32], 1] ar; ar[0] = 7; print(ar[0]); print(ar);", "7\n7"),
    ("array[int[32], 1] ar = {7}; int res = 0; if (ar[0] == 7) res = 1; print(res);", "1"),
    ("array[angle[8], 1] aa = {pi / 2}; print(aa[0]);", "1.5707963267948966"),
    ("array[bool, 1] bb = {true}; print(bb[0]);", "True"),
    ("array[uint[8], 1] uu = {200}; uu[0] >>= 1; print(uu[0]);", "100"),
    ("array[int[32], 3] ar3 = {7, 8, 9}; array[int[32], 1] br = ar3[1:1]; print(br[0]);", "8"),
    ("def f(readonly array[int[32], 1] a) -> int { return a[0] + sizeof(a); } "
     "array[int[32], 1] ar = {7}; int vv = f(ar); print(vv);", "8"),
    ("def f(mutable array[int[32], 1] a) { a[0] = 9; } array[int[32], 1] ar = {7}; f(ar); print(ar[0]);", "9"),
    # Rows and columns of one element, and chained index parts.
    ("array[int[32], 3, 1] ar = {{5}, {6}, {7}}; print(ar[1][0]); print(ar[1, 0]);", "6\n6"),
    ("array[int[32], 1, 1] ar = {{7}}; int vv = ar[0, 0]; print(vv); ar[0][0] = 8; print(ar);", "7\n8"),
    ("array[int[32], 2, 3] ar = {{1, 2, 3}, {4, 5, 6}}; for int[32] vv in ar[1] { print(vv); } print(ar[1]);",
     "4\n5\n6\n{4 ,5 ,6}"),
    ("array[int[32], 2, 3] ar = {{1, 2, 3}, {4, 5, 6}}; int vv = ar[0:1][1][2]; print(vv);", "6"),
    # Integers inside real values: comparisons and the integer-only
    # operators are worked out on the integers.
    ("int[64] aa = 9007199254740993; float[64] ff = aa > 9007199254740992; print(ff);", "1.00000000000000000e+00"),
    ("int[64] aa = 9007199254740993; float[64] ff = aa != 9007199254740992; print(ff);", "1.00000000000000000e+00"),
    ("int[64] aa = 9007199254740993; float[64] ff = aa % 2; print(ff); ff = aa & 1; print(ff);",
     "1.00000000000000000e+00\n1.00000000000000000e+00"),
    ("uint[64] uu = 18446744073709551615; float[64] ff = uu % 1000; print(ff);", "6.15000000000000000e+02"),
    ("int[64] aa = 9007199254740993; float[64] ff = 0; ff += aa % 2; print(ff);", "1.00000000000000000e+00"),
    ("int[64] ii = 1000000000000000; int[64] jj = 1000000000000001; float ff = ii == jj; print(ff);",
     "0.00000000000000000e+00"),
    # A truth stored into bits, in parentheses or not.
    ('bit[3] cr = "101"; int kk = 4; bit[2] dd; dd[1] = (cr == "101" && kk != -1); print(dd);', "{10}"),
    ('bit[3] cr = "101"; int vv = 3; bit[2] dd = "11"; dd[1] = (cr == "1011" && ((vv + vv) & vv) != 3); print(dd);',
     "{01}"),
    ('bit[3] cr = "101"; int kk = 4; bit bb = ((cr == "101") && (kk != -1)); print(bb);', "1"),
    # Cast widths are the declarations', and the constants' own letters.
    ("uint uu = 5; bool bb = bit[4097](uu) == 5; print(bb);", "True"),
    ("float ff = π / 2 + τ - τ; print(ff); float gg = ℇ; print(gg);",
     "1.57079632679489656e+00\n2.71828182845904509e+00"),
    ("def f(int[9] par) -> uint[12] { return par; } uint[12] uu = f(-1); print(uu);", "4095"),
]


@pytest.mark.parametrize("program, printed", VALUES_KEPT)
def test_values_keep_their_type_and_bits(program, printed, capsys):
    hfl.OpenQASM().loads(HEADER + program)
    assert capsys.readouterr().out == printed + "\n"


def test_real_contexts_keep_integers_in_gate_parameters():
    circuit = hfl.OpenQASM().loads(HEADER + "int[64] aa = 9007199254740993; rz(aa >= 9007199254740993) q; "
                                   "rz(aa & 1) q; rz(mod(aa, 2)) q; rz(-aa % 3) q; rz(7 / 2) q;")
    assert rz_angles(circuit) == [1.0, 1.0, 1.0, 0.0, 3.5]


# Programs that were accepted (or refused for another reason) and are
# refused with a report that says what is wrong.
REFUSED = [
    ("array[int[32], 2, 2] ar = {1, 2, 3, 4};",
     "E50: The initializer list has a value where dimension 1 of the array takes a list."),
    ("array[int[32], 2, 2] ar = {{1, 2, 3}, {4}};",
     "E50: The initializer list has more than 2 elements in dimension 2 of the array."),
    ("array[int[32], 2, 2] ar = {{1, 2}, {4}};",
     "E50: The initializer list has 1 element in dimension 2 of the array, which has 2."),
    ("array[int[32], 2] ar = {{1, 2}};", "E50: The initializer list nests deeper than the array's 1 dimension."),
    ("array[int[32], 2] ar = {1, 2, 3};", "E50: The initializer list has more than 2 elements in dimension 1"),
    ("array[int[32], 2, 2] ar; ar = {1, 2, 3, 4};", "E50: The initializer list has a value where dimension 1"),
    ("array[int[32], 2, 3] ar; ar[1] = {1, 2};", "E50: The initializer list has 2 elements in dimension 1"),
    ("array[int[32], 3] ar = {1, 2, 3}; print(ar[1.5]);", "E41: An index must be an integer."),
    ("array[int[32], 3] ar = {1, 2, 3}; int vv = ar[0:1.0];", "E41: An index must be an integer."),
    ('bit[3] cr = "101"; int vv = cr[pi];', "E41: An index must be an integer."),
    ("array[int[32], 1] ar = {7}; int vv = ar;", "E41: Invalid array index."),
    ("def f(readonly array[int[32], 1] a) { } int vv = 1; f(vv);", "E50: Data size mismatch"),
    ("uint uu = 5; bool bb = bit[1048577](uu) == 5;", "E23: The cast exceeds 1048576 bits."),
    ("int kk = int[65](3);", "E23: The number provided is out of range."),
    ("int kk = 8; kk = kk >> -1;", "E23: A shift count must not be negative."),
    ("int kk = 8; kk <<= -1;", "E23: A shift count must not be negative."),
    ('bit[100] ww = "1' + "0" * 99 + '"; array[int, 3] ar = {1, 2, 3}; print(ar[ww]);',
     "E23: The value of the bit string exceeds 64 bits."),
    ('bit[100] ww = "1' + "0" * 99 + '"; h q[ww];', "E23: The value of the bit string exceeds 64 bits."),
    ('const bit[100] ww = "1' + "0" * 99 + '"; bit[ww] cc;', "E23: The value of the bit string exceeds 64 bits."),
]


@pytest.mark.parametrize("program, report", REFUSED)
def test_faulty_values_are_refused_with_what_is_wrong(program, report, capsys):
    with pytest.raises(RuntimeError, match="Error importing OpenQASM 3 source file."):
        hfl.OpenQASM().loads(HEADER + program)
    assert f"Error {report}" in capsys.readouterr().out


def test_a_refused_line_is_shown_as_written(capsys):
    """The line a report shows keeps its characters of several bytes, and the
    caret stands under the character at fault."""
    line = "float φφ = π; int kk = φφ x;"
    with pytest.raises(RuntimeError):
        hfl.OpenQASM().loads(HEADER + line)
    report = capsys.readouterr().out.splitlines()
    assert report[0].startswith("Error E9: Semicolon expected.")
    assert report[2] == line
    assert report[3] == " " * line.index("x") + "^"

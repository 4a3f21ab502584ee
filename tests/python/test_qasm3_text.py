"""Every character of an OpenQASM 3 program is read or refused, on every
road a program takes (a load of a text or a file, the circuit class's
loaders, a file run on a backend, synchronous or queued, whole or shot by
shot): annotations, the words of numbers, and the open ends of register
slices. What the language allows loads, as the reference parser (openqasm3)
confirms; the values are worked out here, by Python's own number reader and
by counting indices."""
import contextlib
import io
import random
import re

import numpy as np
import pytest

import HalcyonForgeLib as hfl
from qasm_reference import reference_parse

HEADER = 'OPENQASM 3.0;\ninclude "stdgates.inc";\n'
PLACE = re.compile(r"Error E(\d+): .*? Found in line: (\d+) .*?\n\n.*\n( *)\^\n")
# The report of a shot that a file run makes one by one, as the shot's
# exception carries it: its line follows the place with no blank line between.
SHOT_PLACE = re.compile(r"Error E(\d+): .*? Found in line: (\d+) .*?\n\n?.*\n( *)\^\n")

# A program that reads a measured bit runs on a file's road once per shot:
# this prefix sends a program there, and leaves its flag at 0.
SHOT_BY_SHOT = "flag = measure anc;\nif (flag == 1) { x anc; }\n"

# Each road takes the keyword arguments of a load (the inputs) after the text and the file.
LOAD_ROADS = {
    "OpenQASM.loads": lambda text, path, **kw: hfl.OpenQASM().loads(text, **kw),
    "OpenQASM.load": lambda text, path, **kw: hfl.OpenQASM().load(path, **kw),
    "from_qasm_str": lambda text, path, **kw: hfl.QuantumCircuit.from_qasm_str(text, **kw),
    "from_qasm_file": lambda text, path, **kw: hfl.QuantumCircuit.from_qasm_file(path, **kw),
}
RUN_ROADS = {
    "run": lambda text, path, **kw: hfl.BackendV2().run(path, shots=2, max_threads=1, **kw),
    "run async": lambda text, path, **kw: hfl.BackendV2().run(path, shots=2, max_threads=1, mode="async", **kw),
}


def reference_parses(text):
    pytest.importorskip("openqasm3")
    with contextlib.redirect_stderr(io.StringIO()):  # the parser writes its complaints there
        try:
            reference_parse(text)
        except Exception:  # noqa: BLE001 - any refusal of the reference parser
            return False
    return True


def places_of_refusal(tmp_path, text, pattern=PLACE, **kw):
    """{road: (code, line, column of the caret)} of the report with which each
    road refuses the text. On every road the report's character position is
    the caret's column: it was 1 to 5 columns past it in the reports of a
    text (`loads`, `from_qasm_str`), where file loads and runs named the
    caret's own."""
    path = tmp_path / "program.qasm"
    path.write_text(text)
    places = {}
    for name, road in {**LOAD_ROADS, **RUN_ROADS}.items():
        out = io.StringIO()
        with contextlib.redirect_stdout(out), pytest.raises(RuntimeError):
            job = road(text, str(path), **kw)
            job.wait_for_final_state(timeout=60)  # not reached: the load is refused first
        found = pattern.search(out.getvalue())
        assert found, (name, out.getvalue())
        code, line, indent = found.groups()
        position = int(re.search(r"at character position: (\d+)", found.group(0)).group(1))
        assert position == len(indent) + 1, (name, out.getvalue())
        places[name] = (int(code), int(line), len(indent) + 1)
    return places


def place_of(text, offset):
    """(line, column) of the character at offset, as reports count them."""
    return text.count("\n", 0, offset) + 1, offset - text.rfind("\n", 0, offset)


def counts_key(ones, width):
    """The key of a result whose classical bits `ones` (global indices) are 1."""
    return "".join("1" if k in ones else "0" for k in reversed(range(width)))


def counts_on_every_road(tmp_path, text, load=True):
    """{road: counts} of the text run as a file, and as a loaded circuit
    where a load can take the program (it cannot read a measured bit, and
    its circuit holds measurements only, no classical stores)."""
    path = tmp_path / "program.qasm"
    path.write_text(text)
    counts = {}
    if load and SHOT_BY_SHOT not in text:
        circuit = hfl.OpenQASM().loads(text)
        counts["OpenQASM.loads"] = hfl.BackendV2().run(circuit, shots=2).result().get_counts()
    for name, road in RUN_ROADS.items():
        job = road(text, str(path))
        job.wait_for_final_state(timeout=60)
        counts[name] = job.result().get_counts()
    return counts


def printed(text):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        hfl.OpenQASM().loads(text)
    return out.getvalue().split()


# ---------------------------------------------------------------------------
# Annotations. `@` and its keyword are one word at the start of a statement,
# and the rest of the line is the annotation's; the statement it annotates
# follows on a later line. An `@` that no keyword follows at once took the
# rest of its line, statements and braces too, without a word: it is refused
# with E22 under the `@`, on every road, whether the statement runs or is
# passed over.

STRAY_AT = [
    "x q[0]; @ x q[1];",
    "print(1); @ print(2);",
    "if (true) { print(1); @ print(2); }\nprint(3);\n}",
    "if (false) { x q[0]; @ x q[1]; }\nx q[0];\n}",
    "if (true) @ x q[0];",
    "if (false) x q[0]; else @ x q[1];",
    "for int i in [0:1] { @ x q[i]; }",
    "while (false) { @ x q[0]; }",
    "switch (1) { case 1 { @ x q[0]; } }",
    "box { @ x q[0]; }",
    "gate g a { @ x a; }\ng q[0];",
    "def f() { @ x q[0]; }\nf();",
    "def f() { @ x q[0]; }",
    "@\nx q[0];",
    "@\tx q[0];",
    "@1a x q[0];",
    '@"a" x q[0];',
    "@@a x q[0];",
    "x q[0];\n@ }",
]


def refused_where_it_stands(tmp_path, body, at, shot_by_shot):
    """Asserts that every road refuses the body, after the declarations, with
    E22 under its character at `at`."""
    prefix = HEADER + "qubit[2] q;\nqubit anc;\nbit flag;\n" + (SHOT_BY_SHOT if shot_by_shot else "")
    text = prefix + body + "\n"
    assert not reference_parses(text)
    expected = (22, *place_of(text, len(prefix) + at))
    places = places_of_refusal(tmp_path, text)
    assert places == dict.fromkeys(places, expected)


@pytest.mark.parametrize("shot_by_shot", [False, True], ids=["whole", "shot by shot"])
@pytest.mark.parametrize("body", STRAY_AT)
def test_an_at_sign_without_its_keyword_is_refused_where_it_stands(tmp_path, body, shot_by_shot):
    stray = next(m.start() for m in re.finditer("@", body) if not re.match(r"@[A-Za-z_]", body[m.start():]))
    refused_where_it_stands(tmp_path, body, stray, shot_by_shot)


# Programs with annotations, each with the qubits its x gates flip: an
# annotation's text may hold anything (braces, quotes), and the statement
# after it, on a later line, is the one it belongs to, also as the body of a
# branch or a loop.
ANNOTATED = [
    ("@foo x q[1];\nx q[0];", {0}),
    ('@foo.bar baz\n@_q2 "open\n@\u03c0 { ( [\nx q[2];', {2}),
    ("if (true) { x q[0]; @foo }\nx q[1];\n}", {0, 1}),
    ("if (false) { x q[0]; @foo }\nx q[1];\n}\nx q[2];", {2}),
    ("if (false) @foo\nx q[0];\nx q[1];", {1}),
    ("if (true) @foo\nx q[0];\nx q[2];", {0, 2}),
    ("if (false) x q[0]; else @foo\nx q[1];", {1}),
    ("for int i in [0:1] { @foo {\nx q[i]; }", {0, 1}),
    ("while (false) { @foo }\nx q[0]; }\nx q[2];", {2}),
    ("gate g a { @foo }\nx a; }\ng q[2];", {2}),
    ("def f(qubit a) { @foo }\nx a; }\nf(q[1]);", {1}),
    ("def f(qubit a) { @foo }\nx a; }\nx q[0];", {0}),
]


@pytest.mark.parametrize("shot_by_shot", [False, True], ids=["whole", "shot by shot"])
@pytest.mark.parametrize("body, flipped", ANNOTATED)
def test_annotations_take_their_line_and_belong_to_the_next_statement(tmp_path, body, flipped, shot_by_shot):
    declarations = "qubit[3] q;\nqubit anc;\nbit[3] c;\nbit flag;\n"
    text = HEADER + declarations + (SHOT_BY_SHOT if shot_by_shot else "") + body + "\nc = measure q;\n"
    assert reference_parses(text)
    counts = counts_on_every_road(tmp_path, text)
    assert counts == dict.fromkeys(counts, {counts_key(flipped, 4): 2})


# A pragma's line is its own text too, in a block passed over as in one that
# runs: a brace there closed the block early when the block was passed over.
PRAGMA_LINES = [
    ("if ({cond}) {{\npragma foo }}\nx q[0];\n}}\nx q[1];", {0, 1}, {1}),
    ("if ({cond}) {{\n#pragma foo {{ }}\nx q[0];\n}}\nx q[1];", {0, 1}, {1}),
    ("if ({cond}) {{ pragma foo\n}}\nx q[0];", {0}, {0}),
    ("if (!{cond}) x q[1]; else {{ pragma foo }}\n}}\nx q[0];", {0}, {0, 1}),
]


@pytest.mark.parametrize("body, flipped_if_true, flipped_if_false", PRAGMA_LINES)
def test_a_pragma_takes_its_line_in_a_body_that_runs_and_in_one_passed_over(
        tmp_path, body, flipped_if_true, flipped_if_false):
    declarations = "qubit[3] q;\nqubit anc;\nbit[3] c;\nbit flag;\n"
    for cond, flipped in (("true", flipped_if_true), ("false", flipped_if_false)):
        text = HEADER + declarations + body.format(cond=cond) + "\nc = measure q;\n"
        counts = counts_on_every_road(tmp_path, text)
        assert counts == dict.fromkeys(counts, {counts_key(flipped, 4): 2}), cond


# A pragma is a statement of the program or of a block, never the body of an
# `if`, an `else`, a `for` or a `while`: there the body was the pragma, and
# the statement after it ran whatever the condition (`if (false)`, a pragma
# line, then `print(5);` printed 5), or once after a loop. It is refused with
# E22 under it, where the body runs and where it is passed over (an untaken
# branch, a subroutine never called, a block that never runs), on every road.
PRAGMA_BODIES = [
    # (statements with "|" before the refused pragma)
    "if (true)\n|pragma vendor note\nx q[0];",
    "if (false)\n|pragma vendor note\nx q[0];",
    "if (true) x q[0]; else |pragma foo\nx q[1];",
    "if (false) x q[0]; else |pragma foo\nx q[1];",
    "if (false) x q[0]; else if (true) |#pragma foo\nx q[1];",
    "if (true) @note\n|pragma foo\nx q[0];",
    "for int i in [0:1]\n|pragma foo\nx q[i];",
    "for int i in {0, 1} |pragma foo\nx q[i];",
    "while (false) |pragma foo\nx q[0];",
    "if (true) { if (true)\n|pragma foo\nx q[0]; }",
    "if (false) { if (true) x q[0]; else |pragma foo }\nx q[1]; }",
    "{ while (false) |#pragma foo\nx q[0]; }",
    "def f() { for int i in [0:1] |pragma foo\nx q[i]; }",
    "def f() { if (true) @note {\n|pragma foo\nx q[0]; }",
    "box { if (flag == 1) |pragma foo\nx q[0]; }",
    "if (false) { for int i in {0, 1} |pragma foo\nx q[i]; }",
    "array[int, 2, 2] m = {{1, 2}, {3, 4}};\nif (false) { for int v in m[1][0:1] |pragma foo\nx q[0]; }",
    "if (false) { for int v in m |pragma foo\nx q[0]; }",
]


@pytest.mark.parametrize("shot_by_shot", [False, True], ids=["whole", "shot by shot"])
@pytest.mark.parametrize("body", PRAGMA_BODIES)
def test_a_pragma_is_no_statement_body(tmp_path, body, shot_by_shot):
    refused_where_it_stands(tmp_path, body.replace("|", "") + "\nprint(5);", body.index("|"), shot_by_shot)


# A quoted text is a value, never a name: `bit[2] "c";` declared c, and a
# gate or a subroutine could be named so.
QUOTED_NAMES = [
    'bit[2] "c";',
    'int "k" = 1;',
    'const int "k" = 1;',
    'qubit "r";',
    'let "a" = q;',
    'gate "g" a { x a; }',
    'def "f"() { }',
    'array[int[8], 2] "ar";',
]


@pytest.mark.parametrize("statement", QUOTED_NAMES)
def test_a_quoted_text_names_nothing(tmp_path, statement):
    text = HEADER + "qubit[2] q;\n" + statement + "\n"
    assert not reference_parses(text)
    places = places_of_refusal(tmp_path, text)
    quote = len(HEADER + "qubit[2] q;\n") + statement.index('"')
    assert all(code in (1, 40) and line == place_of(text, quote)[0] for code, line, _ in places.values()), places


# ---------------------------------------------------------------------------
# Numbers. A number is one word: `e` or `E` marks its exponent only right
# after its digits and right before the exponent's sign or digits, and a
# blank, a line end or a comment ends it. `float f = 1.5 E + 2;` was 150 and
# `int k = 2 e 3;` 2000; now the word after the number is refused as the
# language refuses it.

SPLIT_NUMBERS = [
    # (statement with "|" before the character the report's caret stands under, code)
    ("float f = 1.5 |E + 2;", 9),
    ("int k = 2 |e 3;", 9),
    ("float f = 2 |e3;", 9),
    ("float f = 1.5|e 2;", 21),
    ("float f = 1.5e|+ 2;", 21),
    ("float f = 1.5e|-/**/3;", 21),
    ("float f = 2|e\n3;", 21),
    ("float f = 1 |.5;", 9),
    ("float f = 1. |5;", 9),
    ("rx(2 |e 3) q;", 7),
    ("rx(1.5|e 2) q;", 21),
    # A gate body's text is refused under the parenthesis that closes it.
    ("gate g a { rx(1.5e 2|) a; }", 21),
    ("gate g a { rx(1 .5|) a; }", 7),
]


@pytest.mark.parametrize("statement, code", SPLIT_NUMBERS)
def test_a_number_ends_where_its_characters_stop_standing_together(tmp_path, statement, code):
    text = HEADER + "qubit q;\n" + statement.replace("|", "") + "\n"
    assert not reference_parses(text)
    line, column = place_of(text, len(HEADER + "qubit q;\n") + statement.index("|"))
    places = places_of_refusal(tmp_path, text)
    assert places == dict.fromkeys(places, (code, line, column))


# `e` and `E` stay names wherever no number stands right before them.
def test_names_spelt_e_still_follow_numbers_with_an_operator_between():
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        hfl.OpenQASM().loads(HEADER + 'float e = 2; float v = 1.5 * e; print(v, " ", 2*e, " ", e+1, " ", 2e+1);'
                             ' qubit[2] E; x E[1];')
    assert out.getvalue().split() == ["3.00000000000000000e+00", "4.00000000000000000e+00",
                                      "3.00000000000000000e+00", "2.00000000000000000e+01"]


# A float literal takes single underscores between the digits of every part:
# its integer part, its fraction and its exponent. `_` next to the point, the
# exponent's mark or sign, at either end, or doubled, is no literal.
LITERALS = {
    "1.2_5": 1.25, "1.5e1_0": 1.5e10, "1_0.2_5": 10.25, "0.0_5": 0.05, "1_0e1_0": 1e11, "1.5E-1_0": 1.5e-10,
    "2.0_0e+0_1": 20.0, "1_2_3.4_5_6": 123.456, "1_0.": 10.0, "0_0.0_1E0_2": 1.0, "1.e1_0": 1e10,
}
NOT_LITERALS = ["1._5", "1_.5", "1.5_", "1.5e_1", "1.5_e1", "1.5e+_1", "1.5e1_", "1.5e1__0", "0.0__5", "1.2__5"]


def rx_angle(circuit):
    line = circuit.qasm3().split("// Instructions", 1)[1].split()[0]
    return float(re.match(r"rx\((.*)\)", line).group(1))


# Each literal where a number is read: a gate's parameter, a declaration, a
# gate body's parameter text, a subroutine's return value and an imaginary
# part; on the text and the file roads.
LITERAL_PLACES = {
    "parameter": "rx({}) q;",
    "declaration": "float ff = {}; rx(ff) q;",
    "gate body": "gate g a {{ rx({}) a; }} g q;",
    "return": "def f() -> float {{ return {}; }} float ff = f(); rx(ff) q;",
    "imaginary": "complex zz = {}im; rx(imag(zz)) q;",
}


@pytest.mark.parametrize("place", LITERAL_PLACES)
def test_underscores_join_the_digits_of_every_part_of_a_float_literal(tmp_path, place):
    path = tmp_path / "program.qasm"
    for literal, value in LITERALS.items():
        assert float(literal) == value  # Python's reader takes the same underscores
        text = HEADER + "qubit q;\n" + LITERAL_PLACES[place].format(literal) + "\n"
        assert reference_parses(text), literal
        path.write_text(text)
        for name, road in LOAD_ROADS.items():
            assert rx_angle(road(text, str(path))) == value, (literal, name)
    for literal in NOT_LITERALS:
        text = HEADER + "qubit q;\n" + LITERAL_PLACES[place].format(literal) + "\n"
        assert not reference_parses(text), literal
        places = places_of_refusal(tmp_path, text)
        assert len(set(places.values())) == 1, (literal, places)


# A literal whose text the reader converts (an integer in another base or
# with underscores, a bit string) is worth the same wherever a number is
# read: a gate body's parameter text kept the converted text, so there "11"
# turned by eleven, not 3, and an integer past 64 bits by its value wrapped
# to 64 bits instead of being refused (E23). An integer in another base takes
# no fraction or exponent: `0x1F.5` was read as 31.5, `0b1.1` as 1.1.
# Python's int() works the values out.
CONVERTED = {"0x1F": int("1F", 16), "0XfF": int("fF", 16), "0o17": int("17", 8), "0b1_01": int("101", 2),
             "1_000": 1000, "0x1Fe2": int("1Fe2", 16), "0xFFFF_FFFF_FFFF_FFFF": 2**64 - 1, '"11"': int("11", 2),
             '"0110"': int("0110", 2)}
CONVERTED_REFUSED = {"0x1_0000_0000_0000_0000": 23, "0b1" + "0" * 64: 23, "0x1F.5": None, "0b1.1": None,
                     "0o7.5e1": None}
CONVERTED_PLACES = {name: LITERAL_PLACES[name] for name in ("parameter", "declaration", "gate body", "return")}
CONVERTED_PLACES["gate body's argument"] = "gate g(th) a {{ rx(th) a; }} g({}) q;"


@pytest.mark.parametrize("place", CONVERTED_PLACES)
def test_a_converted_literal_reads_alike_wherever_a_number_is_read(tmp_path, place):
    path = tmp_path / "program.qasm"
    for literal, value in CONVERTED.items():
        text = HEADER + "qubit q;\n" + CONVERTED_PLACES[place].format(literal) + "\n"
        path.write_text(text)
        for name, road in LOAD_ROADS.items():
            assert rx_angle(road(text, str(path))) == float(value), (literal, name)
    for literal, code in CONVERTED_REFUSED.items():
        text = HEADER + "qubit q;\n" + CONVERTED_PLACES[place].format(literal) + "\n"
        places = places_of_refusal(tmp_path, text)
        assert len(set(places.values())) == 1, (literal, places)
        if code is not None:
            assert {found[0] for found in places.values()} == {code}, (literal, places)


# Random float literals, a fixed set of them, with underscores anywhere:
# Python's float() reads the language's literal (digits with single
# underscores between them, in each part), so it tells which ones are
# literals and what they are worth; every other one is refused.
def random_literal(rng):
    digits = lambda low: "".join(rng.choice("0123456789") for _ in range(rng.randint(low, 3)))  # noqa: E731
    text = digits(1)
    if rng.random() < 0.7:
        text += "." + digits(0)
    if rng.random() < 0.5:
        text += rng.choice("eE") + rng.choice(["", "+", "-"]) + digits(1)[:2]
    for _ in range(rng.choice([0, 1, 1, 2, 2, 3])):
        at = rng.randint(0, len(text))
        text = text[:at] + "_" + text[at:]
    return text


def test_random_float_literals_load_as_python_reads_them():
    rng = random.Random(20240611)
    literals = sorted({random_literal(rng) for _ in range(1500)})
    separated = refused = 0
    for literal in literals:
        try:
            value = float(literal)
        except ValueError:
            value = None
        program = HEADER + f"qubit q;\nrx({literal}) q;\n"
        with contextlib.redirect_stdout(io.StringIO()):
            try:
                angle = rx_angle(hfl.OpenQASM().loads(program))
            except RuntimeError:
                angle = None
        assert angle == value, literal
        separated += value is not None and "_" in literal
        refused += value is None
    assert separated > 100 and refused > 500  # both kinds were drawn
    # The reference parser agrees on a sample of them (one that begins with
    # "_" is a name to it, which no program declared).
    for literal in [text for text in literals if not text.startswith("_")][::40]:
        try:
            float(literal)
            valid = True
        except ValueError:
            valid = False
        assert reference_parses(HEADER + f"qubit q;\nrx({literal}) q;\n") == valid, literal


# ---------------------------------------------------------------------------
# Register slices. A range may leave out its start and its stop: they are the
# first and the last element (the last and the first for a negative step), on
# registers and bit registers as on arrays. A register's index list reads
# a:b:c as start:step:stop, as the language does, so `::2` stops at 2.

SLICES = ["2:", ":1", ":", "::2", "-2:", ":-3", "1::4", ":-1:0", "4::-2", "3:"]
SIZE = 6
ONES = {1, 4, 5}  # the bits of b set before a statement that reads them


def selected(form, n=SIZE):
    """The indices a slice selects, by the rule above."""
    parts = form.split(":")
    start, step, stop = (parts[0], "", parts[1]) if len(parts) == 2 else parts
    step = int(step) if step else 1
    start = int(start) if start else (0 if step > 0 else n - 1)
    stop = int(stop) if stop else (n - 1 if step > 0 else 0)
    start, stop = start % n, stop % n
    return list(range(start, stop + (1 if step > 0 else -1), step))


# Each place a register slice stands, with the global classical bits (b 0-5,
# c 6-11, flag 12) that end at 1, given the selected indices; the last
# places store classical values alone, which a load shows by printing them.
SLICE_PLACES = {
    "gate": ("x q[{s}]; c = measure q;", lambda idx: {6 + i for i in idx}),
    "let": ("let al = q[{s}]; x al; c = measure q;", lambda idx: {6 + i for i in idx}),
    "measure arrow": ("x q; measure q[{s}] -> c[{s}];", lambda idx: {6 + i for i in idx}),
    "measure assignment": ("x q; c[{s}] = measure q[{s}];", lambda idx: {6 + i for i in idx}),
    "reset": ("x q; reset q[{s}]; c = measure q;", lambda idx: {6 + i for i in range(SIZE) if i not in idx}),
    "bit read and write": ("c[{s}] = b[{s}];", lambda idx: {6 + i for i in idx if i in ONES}),
    "expression": ("if (popcount(b[{s}]) == {n}) {{ flag = 1; }}", lambda idx: {12}),
    "expression, a count off": ("if (popcount(b[{s}]) == {n} + 1) {{ flag = 1; }}", lambda idx: set()),
}
CLASSICAL_PLACES = ("bit read and write", "expression", "expression, a count off")


def slice_program(place, form, shot_by_shot):
    statement, _ = SLICE_PLACES[place]
    idx = selected(form)
    body = statement.format(s=form, n=len(set(idx) & ONES))
    text = (HEADER + f"qubit[{SIZE}] q;\nqubit anc;\nbit[{SIZE}] b;\nbit[{SIZE}] c;\nbit flag;\n"
            + (SHOT_BY_SHOT if shot_by_shot else ""))
    if place not in CLASSICAL_PLACES:
        return text + body + "\n"
    return text + "".join(f"b[{i}] = 1; " for i in sorted(ONES)) + "\n" + body + "\nprint(c);\nprint(flag);\n"


@pytest.mark.parametrize("shot_by_shot", [False, True], ids=["whole", "shot by shot"])
@pytest.mark.parametrize("place", SLICE_PLACES)
def test_a_register_slice_with_open_ends_selects_from_the_first_or_to_the_last(tmp_path, place, shot_by_shot):
    classical = place in CLASSICAL_PLACES
    for form in SLICES:
        text = slice_program(place, form, shot_by_shot)
        assert reference_parses(text), form
        key = counts_key((ONES if classical else set()) | SLICE_PLACES[place][1](selected(form)), 2 * SIZE + 1)
        with contextlib.redirect_stdout(io.StringIO()):
            counts = counts_on_every_road(tmp_path, text, load=not classical)
        assert counts == dict.fromkeys(counts, {key: 2}), (form, counts)
        if classical and not shot_by_shot:
            assert printed(text) == ["{" + key[1:7] + "}", key[0]], form  # c, most significant bit first; flag
        # The same indices written out select the same qubits and bits.
        written = text.replace(f"[{form}]", "[{" + ", ".join(map(str, selected(form))) + "}]")
        with contextlib.redirect_stdout(io.StringIO()):
            assert counts_on_every_road(tmp_path, written, load=not classical) == counts, form


def test_a_barrier_over_a_slice_spans_the_selected_qubits():
    for form in SLICES:
        text = HEADER + f"qubit[{SIZE}] q;\nbarrier q[{form}];\n"
        lines = hfl.OpenQASM().loads(text).qasm3().split("// Instructions", 1)[1].split("\n")
        assert [line for line in lines if line] == [f"barrier q[{i}];" for i in selected(form)], form


# A three-part range names its stop: `1:2:` and `::` are no ranges.
@pytest.mark.parametrize("form", ["1:2:", "::", ":1:", "1::"])
def test_a_range_that_ends_in_a_colon_is_refused(tmp_path, form):
    text = HEADER + f"qubit[{SIZE}] q;\nx q[{form}];\n"
    assert not reference_parses(text)
    places = places_of_refusal(tmp_path, text)
    assert len(set(places.values())) == 1 and next(iter(places.values()))[1] == 4


# ---------------------------------------------------------------------------
# A refusal names its own fault. What a failure records for its report (the
# code, how far the caret moves back, the bound it passed) belongs to the
# statement that made it, and a look that fails and is passed over leaves
# nothing behind: a bit register that pass 1 looks at left the back-off of
# its name, which moved the caret of a later refusal that records none of
# its own; a gate body whose value fault waits for a call left its report
# ("A shift count must not be negative."), which a later refusal that
# records no code of its own reported. Each fault is refused where it
# stands after a statement of every kind pass 1 reads (names are long, so
# that a back-off left behind shows), in pass 1 and in pass 2, on every road
# (shot by shot, a load without a backend is refused at the read of the
# measured bit first: the file runs show the fault).

BEFORE = [
    "int counter;",
    "int counter = 2;\nx q[0];",
    "uint[8] counter = 3;",
    "float ratio = 1.5;",
    "angle[8] theta = pi / 2;",
    "complex cvalue = 1 + 2im;",
    "bool flagged = true;",
    "bit flagged;",
    'bit[3] flagged = "101";\nx q[0];',
    "creg flagged[3];",
    "output bit[4] flagged;",
    "qreg extra[2];",
    "qubit[3] extra;",
    "const int limit = 3;",
    'const bit[2] mask = "10";',
    "const array[int, 2] table = {1, 2};",
    "const int width = sizeof(q[0:1]);",
    "input bit given_bit;",
    "input int given_int;",
    "input array[int, 2] given_array;",
    "array[int[8], 2, 3] grid;",
    "array[float, 2] grid = {1.0, 2.0};",
    "gate twist(theta) a, b { rx(theta) a; cx a, b; }",
    "gate skewed b { rx(2 >> -1) b; }",
    "def bump(int k) -> int { return k + 1; }",
    'include "stdgates.inc";',
    "let first = q[0];",
]
INPUTS = [{"param": "given_bit", "values": [1]}, {"param": "given_int", "values": [3]},
          {"param": "given_array", "values": [1, 2]}]

FAULTS = [
    # (statement with "|" before the character the report's caret stands under, code)
    # Refused in pass 2.
    ("|5 = 3;", 22),
    ('|"counter" = 3;', 1),
    ("int val = 1 / |0;", 20),
    ("print(|nothing);", 18),
    ('bit[2] val = |"012";', 42),
    ("cx q[0]|;", 73),
    ("rx(0.5, |1) q[0];", 88),
    ("if (true) { |5 = 3; }", 22),
    ("def fv() { |5 = 3; }\nfv();", 22),
    ("gate gv a { |foo a; }", 22),
    ("x q[0];\n|break;", 105),
    ("float ff = 1|e_304;", 9),
    ('bit[3] bb = |"";', 42),
    ("bit[2] cc;\ncc[0] = measure $9|9;", 78),
    ("switch (1) { case 1.|5 { } }", 41),
    # Refused in pass 1: a constant's value, a gate's signature, a register's
    # size, an include, and a program that ends inside a statement.
    ("const int val = 1 / |0;", 20),
    ("const int val = |;", 32),
    ("gate gv(a, |a) b { }", 2),
    ("qubit[1.|5] r;", 12),
    ('include "|missing.inc";', 89),
    ("x q[0|]", 6),
    ("if (true) |{", 6),
]


@pytest.mark.parametrize("shot_by_shot", [False, True], ids=["whole", "shot by shot"])
@pytest.mark.parametrize("fault, code", FAULTS)
def test_a_refusal_names_its_own_fault_after_any_statement(tmp_path, fault, code, shot_by_shot):
    declarations = "qubit[2] q;\nbit[2] c;\nqubit anc;\nbit flag;\n" + (SHOT_BY_SHOT if shot_by_shot else "")
    wrong = {}
    for before in BEFORE:
        prefix = HEADER + declarations + before + "\n"
        text = prefix + fault.replace("|", "")
        expected = (code, *place_of(text, len(prefix) + fault.index("|")))
        places = places_of_refusal(tmp_path, text, SHOT_PLACE if shot_by_shot else PLACE, inputs=INPUTS)
        if shot_by_shot:
            places = {road: places[road] for road in RUN_ROADS}
        if places != dict.fromkeys(places, expected):
            wrong[before] = (expected, places)
    assert not wrong, wrong


# A gate whose body holds a value fault that waits for a call loads when
# nothing calls it: the report its check met and passed over refused the bit
# declarations after it (E23).
def test_a_value_fault_left_for_a_call_refuses_nothing_after_it(tmp_path):
    text = (HEADER + "qubit[2] q;\ngate skewed b { rx(2 >> -1) b; }\nbit[2] flags;\nx q[1];\n"
            "flags = measure q;\n")
    counts = counts_on_every_road(tmp_path, text)
    assert counts == dict.fromkeys(counts, {counts_key({1}, 2): 2})



# ---------------------------------------------------------------------------
# A size, a width or a count is an integer. A real value there (`1.5`, and
# `2.0`, a float constant, `3/2.0` as well) was cut to its integer part: a
# register of one qubit for `qubit[1.5]`, an int[8] for `int[8.5]`. It is
# refused by its type, with the code and caret that a negative value there
# gets, on every road; an integer expression in the same place (`3/2`
# divides integers) keeps loading with the size it stands for.

SIZE_PRELUDE = "const float F = 2.0;\nconst int N = 2;\nqubit[12] qr;\nbit[12] out;\nqubit anc;\nbit flag;\n"
# (value, the integer it stands for; None: a real value)
SIZE_VALUES = [("1.5", None), ("2.0", None), ("F", None), ("3/2.0", None),
               ("3/2", 1), ("N", 2), ("2", 2), ("0x2", 2)]


def tenth_kept(n):
    """What `real(z) == 0.1` prints for a float of 32 * n bits that holds 0.1."""
    return "1" if float(np.array(0.1, dtype=f"float{32 * n}")) == 0.1 else "0"


def wraps(n):
    """What 7 stored in an n-bit uint prints."""
    return {"printed": [str(7 % 2**n)]}


# (statements with {v} for the value and "|" after the character that the
# caret of its refusal stands under; code; what an integer value n makes of
# the program: its qubit count, what it prints, or the qubits of qr it sets).
# Around an integer value the program takes what n asks for: {n} itself, the
# n {controls} (or their {indices}) among qr[0] and qr[5], an array of n
# {dims}.
SIZE_SITES = [
    ("qubit[{v}|] qq;", 12, lambda n: {"qubits": 12 + 1 + n}),
    ("qreg qq[{v}|];", 12, lambda n: {"qubits": 12 + 1 + n}),
    ("bit[{v}|] b;\nprint(sizeof(b));", 12, lambda n: {"printed": [str(n)]}),
    ("creg c[{v}|];\nprint(sizeof(c));", 12, lambda n: {"printed": [str(n)]}),
    ("uint[{v}|] k = 7;\nprint(k);", 12, wraps),
    ("complex[float[{v} * 32|]] zz = 0.1;\nprint(real(zz) == 0.1);", 12, lambda n: {"printed": [tenth_kept(n)]}),
    ("array[uint[8], {v}|] a;\nprint(sizeof(a));", 66, lambda n: {"printed": [str(n)]}),
    ("array[uint[{v}|], 1] a = {{7}};\nprint(a[0]);", 12, wraps),
    ("def fn(qubit[{v}|] pp) {{ x pp; }}\nfn(qr[{{{indices}}}]);", 12, lambda n: {"ones": {0, 5} if n == 2 else {5}}),
    ("def fn(bit[{v}|] pp) -> int {{ return sizeof(pp); }}\nbit[{n}] b;\nint k = fn(b);\nprint(k);", 12,
     lambda n: {"printed": [str(n)]}),
    ("def fn(uint[{v}|] pp) -> uint {{ return pp; }}\nuint k = fn(7);\nprint(k);", 21, wraps),
    ("def fn() -> uint[{v}|] {{ return 7; }}\nuint k = fn();\nprint(k);", 21, wraps),
    ("def fn(readonly array[uint[8], {v}|] pp) -> int {{ return sizeof(pp); }}\narray[uint[8], {n}] a;\n"
     "int k = fn(a);\nprint(k);", 66, lambda n: {"printed": [str(n)]}),
    ("def fn(readonly array[uint[8], #dim = {v}|] pp) -> int {{ return sizeof(pp, {n} - 1); }}\n"
     "array[uint[8], {dims}] a;\nint k = fn(a);\nprint(k);", 66, lambda n: {"printed": ["3"]}),
    ("def fn(readonly array[uint[{v}|], 1] pp) -> uint {{ return pp[0]; }}\narray[uint[8], 1] a = {{7}};\n"
     "uint k = fn(a);\nprint(k);", 21, wraps),
    ("x qr[0];\nx qr[5];\nctrl({v}|) @ x {controls}, qr[11];", 12, lambda n: {"ones": {0, 5, 11}}),
    ("negctrl({v}|) @ x {controls}, qr[11];", 12, lambda n: {"ones": {11}}),
    ("x ${v}|;", 78, lambda n: {"ones": {n}}),
    ("print(uint[{v}|](7));", 12, wraps),
    ("for uint[{v}|] i in {{7}} {{ print(i); }}", 12, wraps),
    ("for complex[float[{v} * 32|]] zz in {{0.1}} {{ print(real(zz) == 0.1); }}", 45,
     lambda n: {"printed": [tenth_kept(n)]}),
    ("array[uint[8], 2, 3] a;\nprint(sizeof(a, {v} - 1|));", 41, lambda n: {"printed": [["2", "3"][n - 1]]}),
]


def size_program(site, value, n, shot_by_shot=False):
    """The program of a site with the value in place, and the offset of the
    character that the caret of its refusal stands under."""
    chosen = [0, 5][2 - n:]
    body = site.format(v=value, n=n, controls=", ".join(f"qr[{k}]" for k in chosen),
                       indices=", ".join(map(str, chosen)), dims=", ".join(["2", "3"][2 - n:]))
    prefix = HEADER + SIZE_PRELUDE + (SHOT_BY_SHOT if shot_by_shot else "")
    return prefix + body.replace("|", "") + "\nout = measure qr;\n", len(prefix) + body.index("|") - 1


def what_a_load_makes(text):
    """Its qubit count, what it prints, and the qubits of qr it sets (the
    first 12 classical bits, `out`, hold them)."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        circuit = hfl.OpenQASM().loads(text)
    counts = hfl.BackendV2().run(circuit, shots=2).result().get_counts()
    (key,) = counts
    return {"qubits": circuit.num_qubits, "printed": out.getvalue().split(),
            "ones": {k for k in range(12) if key[-1 - k] == "1"}}


@pytest.mark.parametrize("site, code, makes", SIZE_SITES,
                         ids=[next(line for line in site.split("\n") if "{v}" in line) for site, _, _ in SIZE_SITES])
def test_a_size_a_width_or_a_count_is_an_integer(tmp_path, site, code, makes):
    wrong = {}
    for value, n in SIZE_VALUES:
        if n is not None:
            made = what_a_load_makes(size_program(site, value, n)[0])
            expected = makes(n)
            if {key: made[key] for key in expected} != expected:
                wrong[value] = (expected, made)
            continue
        for shot_by_shot in (False, True):
            text, caret = size_program(site, value, 2, shot_by_shot)
            places = places_of_refusal(tmp_path, text, SHOT_PLACE if shot_by_shot else PLACE)
            if shot_by_shot:
                places = {road: places[road] for road in RUN_ROADS}
            expected = (code, *place_of(text, caret))
            if places != dict.fromkeys(places, expected):
                wrong[value, shot_by_shot] = (expected, places)
    assert not wrong, wrong


# A power is any real number: a whole one, however it is written, applies
# the gate that many times, and only a fraction is beyond the interpreter
# (E12). A count of inversions is an integer, as a count of controls is. In
# a gate body, a qubit is named by a whole literal (a register's index or a
# `$`), as outside a body: `2.0` is refused there as `1.5` is.
WHOLE_OR_NOT = [
    # (statements, "|" after the character the caret stands under; the times
    # qr[11] is flipped, None: refused with E12)
    ("pow(2.0|) @ x qr[11];", 2),
    ("pow(F|) @ x qr[11];", 2),
    ("pow(3 / 1.0|) @ x qr[11];", 3),
    ("pow(3|) @ x qr[11];", 3),
    ("pow(1.5|) @ x qr[11];", None),
    ("pow(3/2.0|) @ x qr[11];", None),
    ("inv(1|) @ x qr[11];", 1),
    ("inv(N / 2|) @ x qr[11];", 1),
    ("inv(1.0|) @ x qr[11];", None),
    ("inv(F / 2|) @ x qr[11];", None),
    ("gate g a {{ x $11|; }}\ng qr[0];", 1),
    ("gate g a {{ x $2.0|; }}\ng qr[0];", None),
    ("gate g a {{ x $1.1e1|; }}\ng qr[0];", None),
    ("gate g a {{ x qr[11|]; }}\ng qr[0];", 1),
    ("gate g a {{ x qr[11.0|]; }}\ng qr[0];", None),
    ("gate g a {{ x qr[1.5|]; }}\ng qr[0];", None),
]


@pytest.mark.parametrize("statements, flips", WHOLE_OR_NOT)
def test_a_power_may_be_real_where_a_count_or_a_qubit_may_not(tmp_path, statements, flips):
    text, caret = size_program(statements, "", 2)
    if flips is None:
        places = places_of_refusal(tmp_path, text)
        assert places == dict.fromkeys(places, (12, *place_of(text, caret)))
    else:
        assert what_a_load_makes(text)["ones"] == ({11} if flips % 2 else set())

"""Control flow that leaves text behind it, on every road (a file run in
single and double precision, `OpenQASM().loads`, `from_qasm_str` and
`from_qasm_file`):

- `end` in a subroutine ends the program wherever the call stands, in a
  value too: nothing after it runs, nothing is stored, and the circuit is
  what was built before it;
- after a loop's last turn the reader stands after the whole body, however
  the turn was left (`continue`, `break` or the body's end), `else`
  branches of a body without braces included;
- text passed over after a `continue`, whose blocks a switch passed over
  before, is read as it was read before those ends were kept.

The expected outcome of each row is worked out by hand from the program."""
import contextlib
import io
import re

import pytest

import HalcyonForgeLib as hfl

HEADER = 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[2] q;\nbit[2] c;\n'


def outcomes(text, tmp_path):
    """{road: (counts, printed lines) or the report's "E<code>"}."""
    path = tmp_path / "program.qasm"
    path.write_text(text)
    out = {}
    roads = {
        "single": lambda: hfl.BackendV2().run(str(path), shots=1, precision="single"),
        "double": lambda: hfl.BackendV2().run(str(path), shots=1, precision="double"),
        "loads": lambda: hfl.BackendV2().run(hfl.OpenQASM().loads(text), shots=1),
        "from_qasm_str": lambda: hfl.BackendV2().run(hfl.QuantumCircuit.from_qasm_str(text), shots=1),
        "from_qasm_file": lambda: hfl.BackendV2().run(hfl.QuantumCircuit.from_qasm_file(str(path)), shots=1),
    }
    for road, run in roads.items():
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            try:
                counts = run().result().get_counts()
            except RuntimeError:
                counts = None
        if counts is None:
            found = re.search(r"Error (E\d+):", printed.getvalue())
            assert found, (road, printed.getvalue())
            out[road] = found.group(1)
        else:
            out[road] = (counts, printed.getvalue().splitlines())
    return out


def assert_every_road(text, tmp_path, expected):
    got = outcomes(text, tmp_path)
    wrong = {road: result for road, result in got.items() if result != expected}
    assert not wrong, f"expected {expected}, got {wrong} for\n{text}"


# ---------------------------------------------------------------- end in a value

ENDING = ("def f(int a) -> int { end; return a; }\n"
          "def g(int a) -> int { return f(a) + 1; }\n"
          "def d(int a) -> int { int held = f(a); return held; }\n"
          "def later(int a) -> int { if (a == 2) { end; } return a; }\n"
          "int k = 0;\n"
          "x q[0];\nc[0] = measure q[0];\n"
          'print("before");\n')
AFTER = "x q[1];\nc[1] = measure q[1];\nprint(k);\n"

# Where the call stands; each program ends at it, as `end;` in its place does.
END_ROWS = {
    "statement": "f(1);",
    "initialiser": "int v = f(1);",
    "assignment": "k = f(1);",
    "compound assignment": "k += f(1);",
    "bit store": "c[1] = f(1);",
    "if condition": "if (f(1) == 1) { k = 7; }",
    "while condition": "while (f(1) > 5) { k = 7; }",
    "switch value": "switch (f(1)) { case 1 { k = 7; } default { k = 8; } }",
    "range bound": "for int i in [0:f(1)] { k += 1; }",
    "range start in a step": "for int i in [f(1):1:3] { k += 1; }",
    "set element": "for int i in {2, f(1)} { k += 1; }",
    "gate argument": "rx(f(1)) q[1];",
    "qubit index": "x q[f(1)];",
    "binary operand": "k = 2 * f(1) + 1;",
    "comparison operand": "bool b = 3 < f(1);",
    "array initialiser": "array[int[32], 2] a = {f(1), 2};",
    "subroutine argument": "f(f(1));",
    "another subroutine's return": "k = g(1);",
    "initialiser in another subroutine": "k = d(1);",
    "block in a loop": "for int i in [0:1] { { if (true) { k = f(i); } } }",
    "body without braces": "for int i in [0:1] if (true) k = f(i); else k = 9;",
    "case of a switch in a loop": "for int i in [0:1] switch (i) { case 0 { k = 2 + f(i); } default { } }",
    "while body": "while (k < 3) k += f(1);",
    "box": "box { k = f(1); }",
}


@pytest.mark.parametrize("statement", END_ROWS.values(), ids=END_ROWS.keys())
def test_end_in_a_subroutine_ends_the_program_wherever_the_call_stands(statement, tmp_path):
    text = HEADER + ENDING + statement + "\n" + AFTER
    assert_every_road(text, tmp_path, ({"01": 1}, ["before"]))


def test_end_in_a_call_of_a_later_turn_ends_there(tmp_path):
    # Turns 0 and 1 run whole (q[1] flipped twice); turn 2's call ends it.
    text = HEADER + ENDING + "for int i in [0:3] {\n  k += later(i);\n  x q[1];\n  print(k);\n}\n" + AFTER
    assert_every_road(text, tmp_path, ({"01": 1}, ["before", "0", "1"]))


# ------------------------------------------------- the reader after a loop's last turn

# (loop, what n is after it); n starts at 0 and the print after the loop
# shows that the text after the body is read as the next statement.
LOOP_ROWS = [
    ("for int i in [0:2] if (i == 2) continue; else n += 1;", 2),
    ("for int i in [0:2] if (i == 2) continue; else if (i == 1) n += 10; else n += 1;", 11),
    ("for int i in [0:2] if (i == 2) { continue; } else n += 1;", 2),
    ("for int i in [0:2] if (i == 2) continue; else { n += 1; }", 2),
    ("for int i in [0:2] if (i != 9) continue; else n += 1;", 0),
    ("for int i in [4:-2:0] if (i == 0) continue; else n += i;", 6),
    ("for int i in [0:3:7] if (i == 6) continue; else n += 1;", 2),
    ("for int i in {3, 1, 2} if (i == 2) continue; else n += i;", 4),
    ("for int i in [0:2] if (i == 2) break; else n += 1;", 2),
    ("for int i in [0:2] if (i == 0) break; else n += 1;", 0),
    ("for int i in [0:1] for int j in [0:1] if (j == 1) continue; else n += 1;", 2),
    ("for int i in [0:1] for int j in [0:1] if (i == 1) continue; else if (j == 0) n += 1; else n += 10;", 11),
    ("for int i in [0:2] switch (i) { case 2 { continue; } default { n += 1; } }", 2),
    ("for int i in [0:2] switch (i) { case 0, 2 { break; } default { n += 1; } }", 0),
    ("for int i in [1:0] if (true) continue; else n = 5;", 0),
    ("if (true) for int i in [0:1] continue; else n = 5;", 0),
    ("if (true) for int i in [0:1] if (i == 1) continue; else n += 1; else n = 5;", 1),
    ("if (false) n = 5; else for int i in [0:1] if (i == 1) continue; else n += 1;", 1),
    ("int w = 0;\nwhile (w < 3) if (w == 2) { w += 1; continue; } else w += 1;\nn = w;", 3),
    ("int w = 0;\nwhile (w < 3) { w += 1; if (w == 3) continue; n += 1; }", 2),
]


@pytest.mark.parametrize("loop,n", LOOP_ROWS)
def test_after_a_loop_the_reader_stands_after_the_whole_body(loop, n, tmp_path):
    text = HEADER + "int n = 0;\n" + loop + "\nprint(n);\nx q[1];\nc[1] = measure q[1];\n"
    assert_every_road(text, tmp_path, ({"10": 1}, [str(n)]))


# ------------------------------------------------------ ends kept of blocks passed over

# Text a continue leaves, holding an opening that a case block which does
# not run leaves open: the reading after the continue reads the case block
# with it, as it did before the ends of case blocks were kept, and the
# annotation after it takes its line.
OPEN_IN_A_CASE = {
    "if": ("case 0 { if ( }", ")"),
    "while": ("case 0 { while ( }", ")"),
    "for": ("case 0 { for int j in [0:1 }", "]"),
    "default": ("default { if ( }", ")"),
}


@pytest.mark.parametrize("opening,closing", OPEN_IN_A_CASE.values(), ids=OPEN_IN_A_CASE.keys())
def test_text_after_a_continue_reads_as_it_did_without_kept_ends(opening, closing, tmp_path):
    text = (HEADER + "int k = 1;\nfor int i in [0:1] {\n  switch (k) { case 1 {\n    continue;\n"
            f"    switch (k) {{ {opening} }}\n    {closing} @a {{\n    x q[0];\n  }} }}\n}}\n")
    assert_every_road(text, tmp_path, ({"00": 1}, []))

"""One text, one report: a statement is refused with the same code under the
same character at the top level, as a body without braces that runs, and in
a file run, shot by shot; a body passed over (`if (false)`), which runs and
looks up nothing, reports the first fault of its grammar, which is the same
one wherever the statement's text has no fault of a value before it. A load,
which cannot read a measured bit, reads the statement that would read one
whole first, and the rest of the program, so that a fault of the text is
reported as a file run reports it; E83 is left for a sound text."""
import contextlib
import io
import re

import pytest

import HalcyonForgeLib as hfl

HEADER = ('OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[2] q;\nbit[2] c;\nbit b1;\nint k;\n'
          'def fq(qubit a) { x a; }\ndef fi(int a) { }\ngate g2 a { x a; }\n')


def marked(text):
    """The text without its "|" marker, and the line and column (from 1) of
    the character after the marker."""
    at = text.index("|")
    text = text[:at] + text[at + 1:]
    return text, text.count("\n", 0, at) + 1, at - text.rfind("\n", 0, at)


def report(text, tmp_path, file_run):
    """(code, line, column) of the report that refuses the program, None
    where it loads (or runs); the caret must stand under that column."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        try:
            if file_run:
                path = tmp_path / "program.qasm"
                path.write_text(text)
                hfl.BackendV2().run(str(path), shots=2)
            else:
                hfl.OpenQASM().loads(text)
        except RuntimeError:
            pass
        else:
            return None
    printed = out.getvalue()
    found = re.search(r"Error E(\d+): .* Found in line: (\d+) at character position: (\d+)", printed)
    assert found, printed
    lines = printed.splitlines()
    caret = next(k for k, line in enumerate(lines) if re.fullmatch(r" *\^", line))
    assert len(lines[caret]) == int(found.group(3)), printed
    return tuple(int(g) for g in found.groups())


# Where a statement S stands: its text there, and whether it runs.
PLACES = {
    "top level": ("{s}", True),
    "body taken": ("if (true) {s}", True),
    "body passed over": ("if (false) {s}", False),
    "else passed over": ("if (true) {{ }} else {s}", False),
}

# (statement, "|" before the character the caret stands under, code; and
# what a body passed over gives: SAME, LOADS where the fault is one of a
# value or of a gate's counts that the grammar leaves to the call, or the
# grammar's own fault, marked likewise, where the first fault where the
# statement runs is a value's)
SAME, LOADS = None, "loads"
ROWS = [
    # a fault after a measured bit's read, which a load cannot make: the
    # load reads on to it (a block passed over is passed over by its braces)
    ("{ if (measure $0|x1 == 1) x q[1]; }", 7, LOADS),
    ("{ if (measure q[0]|x1 == 1) x q[1]; }", 7, LOADS),
    ("int v = measure $0|x1;", 9, SAME),
    ("for int i in [0:0] { if (measure $1|_0 == 1) x q[1]; }", 7, LOADS),
    # a quoted text is bits where bits are read, a number in an index
    ('c = |"12";', 42, SAME),
    ('bit bb = c["12|"];', 18, SAME),
    ('b1 = 1 + |"12";', 42, SAME),
    ('print(1 + "12|");', 18, SAME),
    ('c = {1, |"12"};', 44, SAME),
    # a bit's measurement is the whole value it stores
    ("c[0] = measure q[0] |+ 1;", 9, SAME),
    # an index part selects from a name alone
    ("x $1|[0];", 76, SAME),
    ("fq($1|[0]);", 7, SAME),
    ("int v = 1|[0];", 9, SAME),
    ("rx(1|[0]) q[0];", 7, SAME),
    ("x q[1|[0]];", 11, SAME),
    ("int v = (k)|[0];", 9, SAME),
    # what a name is decides the statement, as where it runs
    ("|q[0];", 1, SAME),
    ("c|;", 27, SAME),
    ("fq(q[0]) |x q[1];", 9, SAME),
    ("fi(|$1);", 32, SAME),
    ("g2|;", 74, SAME),
    ("x q[0, |1 +];", 11, SAME),
    ("k = c[|];", 18, SAME),
    ("k = c[0, |,];", 11, SAME),
    # two faults: the first in reading order where the statement runs
    ("x $p|i 1;", 78, ("x $pi |1;", 76)),
    ("reset $p|i;", 78, SAME),
    ("reset $-|1;", 78, SAME),
    ("x $p|i;", 78, LOADS),
    ("x $-|1;", 78, LOADS),
    # a missing operand where the reader finds it lacking, at the ";"
    ("cx q[0], |;", 73, LOADS),
    ("cx q[0],|;", 73, LOADS),
    ("cx q[0] ,|;", 73, LOADS),
    ("cx q[0]|;", 73, LOADS),
    ("cx q[0] /* c */ |;", 73, LOADS),
    ("cx q[0], q[1], |q[0];", 73, LOADS),
    # a parameter count in the parameter list
    ("rx(1, |2) q[0];", 88, LOADS),
    ("rx(|) q[0];", 88, LOADS),
    ("rx |q[0];", 88, LOADS),
    ("U(pi, 0, |) q[0];", 88, SAME),
    ("U(1, 2, 3, |4) q[0];", 88, SAME),
    ("gphase|;", 88, SAME),
    ("g2(|0.1) q[0];", 25, LOADS),
    ("rx(1, |2)\n  q[0];", 88, LOADS),
]


@pytest.mark.parametrize("statement, code, unrun", ROWS)
def test_a_statement_gets_one_report_wherever_it_stands(statement, code, unrun, tmp_path):
    wrong = []
    for place, (form, runs) in PLACES.items():
        written, wanted = statement, code
        if not runs and unrun == LOADS:
            wanted = None
        elif not runs and unrun is not SAME:
            written, wanted = unrun
        text, line, column = marked(HEADER + form.format(s=written) + "\nx q[0];\n")
        expected = None if wanted is None else (wanted, line, column)
        roads = {"load": False, "file run": True} if runs else {"load": False}
        for road, file_run in roads.items():
            got = report(text, tmp_path, file_run)
            if got != expected:
                wrong.append(f"{place}, {road}: {got}, not {expected}")
    assert not wrong, "\n".join(wrong)


# A load stops where the program reads a measured bit; it reads the statement
# that reads it whole, and what follows, before it says the program needs a
# run. Each program has a fault of its text after that point (marked), in
# every kind of body, a declaration's value and a `return`: the load reports
# it as the file run does. Without the fault, the load refuses with E83 and
# the file run runs.
MEASURED = "c[0] = measure q[0];\n"
NEEDS_RUN = [
    ("{ if (measure $0|x1 == 1) x q[1]; }", "{ if (measure $0 == 1) x q[1]; }", 7),
    ("{ if (measure q[0]|x1 == 1) x q[1]; }", "{ if (measure q[0] == 1) x q[1]; }", 7),
    ("int v = measure $0|x1;", "int v = measure $0;", 9),
    ("for int i in [0:0] { if (measure $1|_0 == 1) x q[1]; }", "for int i in [0:0] { if (measure $1 == 1) x q[1]; }",
     7),
    ("if (c[0] == 1) x q[1] |x q[0];", "if (c[0] == 1) x q[1]; x q[0];", 76),
    ("while (c[0] == 1) { c[0] = 0; } |5 = 3;", "while (c[0] == 1) { c[0] = 0; } x q[0];", 22),
    ("if (true) { int v = c[0] + |; }", "if (true) { int v = c[0] + 1; }", 32),
    ("switch (k) { case 0 { rx(c[0]) q[0] |1; } }", "switch (k) { case 0 { rx(c[0]) q[0]; } }", 76),
    ("box { x q[c[0]] |q[1]; }", "box { x q[c[0]]; }", 76),
    ("def m() -> bit { return measure q[1] |1; }\nb1 = m();", "def m() -> bit { return measure q[1]; }\nb1 = m();", 9),
    ("int v = c[0];\nx q[0] |1;", "int v = c[0];\nx q[0];", 76),
    ("int v = c[0];\nif (false) rx(1, 2) q[0] |q[1];", "int v = c[0];\nif (false) rx(1, 2) q[0];", 76),
    ("int v = c[0];\ngate gz a { cx a|; }", "int v = c[0];\ngate gz a { cx a, a; }", 73),
]


@pytest.mark.parametrize("faulty, sound, code", NEEDS_RUN)
def test_a_load_reports_the_texts_fault_before_it_needs_a_run(faulty, sound, code, tmp_path):
    text, line, column = marked(HEADER + MEASURED + faulty + "\n")
    assert report(text, tmp_path, False) == (code, line, column)
    assert report(text, tmp_path, True) == (code, line, column)
    text = HEADER + MEASURED + sound + "\n"
    assert report(text, tmp_path, False)[0] == 83
    assert report(text, tmp_path, True) is None


# Text that a reader comes back to, read once: the rest of blocks that a
# break, a continue or an `end` leaves, passed over by their braces from
# where the statement stopped (an annotation's or a pragma's line is still
# its own text there, and a fault after the nest is still found); a loop's
# body without braces after a break; a while's body after its last test; the
# cases of switches nested in a case that runs; and the statements a refused
# load reads on from, each from where the one it holds ended. Each text gets
# the report (marked) that reading it from the start of every level gave.
READ_AGAIN_HEADER = 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[2] q;\nbit c;\nint k = 1;\nint n = 0;\n'
READ_AGAIN = [
    ("for int i in [0:1] { { { break; } \n@ann { ( text\n x q[0]; } x q[1]; }", None),
    ("for int i in [0:1] { { continue; \n#pragma { \n } x q[1]; }", None),
    ("for int i in [0:1] { if (k == 1) { break; } else \n|#pragma p\n x q[0]; }", 22),
    ("for int i in [0:1] { { break; } ( [ x q[1]; }", None),
    ("for int i in [0:1] { { break; }|", 6),  # | last: the end of the input
    ("{ { end; } } x q[0] junk;", None),
    ("for int i in [0:1] if (k == 1) { break; } else x q[0] |junk;", 76),
    ("for int i in [0:2] if (n == 1) break; else n += 1;", None),
    ("for int i in [0:2] if (n == 1) { break; } else { n += 1; } x q[0] |junk;", 76),
    ("while (n < 2) if (true) n += 1; else x q[0] |junk;", 76),
    ("while (n < 2) { n += 1; } x q[0] |junk;", 76),
    ("while (n < 2) if (n < 5) { n += 1; continue; } else { x q[0]; }", None),
    ("while (n < 2) { n += 1; \n@ann } {\n |}", 22),
    ("switch (k) { case 1 { switch (k) { case 0 { ( } case 1 { x q[0]; } default { [ } } } default { } }", None),
    ("switch (k) { case 1 { switch (k) { case 1 { \n#pragma {\n } } } }", None),
    ("switch (k) { case 0 { } default { switch (n) { case 0 { for int v in {1, 2} { x q[0]; } } } } }", None),
    ("switch (k) { case 1 { switch (k) { case 1 { x q[0] |junk; } } } }", 76),
    ("switch (k) { case 1 { switch (k) { case 2 { x q[0] junk; } case 1 { } } } }", None),
    ("c = measure q[0]; { { if (c == 1) { x q[1]; } x q[0]; } x q[0] |junk; }", 76),
    ("c = measure q[0]; if (k == 1) if (k == 1) if (c == 1) x q[1]; else x q[0] |junk;", 76),
    ("c = measure q[0]; for int i in [0:0] { switch (k) { case 1 { if (c == 1) { } } case 2 { ( } } } x q[1] |junk;",
     76),
    ("c = measure q[0]; while (n < 1) { n += 1; { if (c == 1) { } } \n@ann {\n |} x q[0] junk;", 22),
    ("c = measure q[0]; box { { if (c =|= 1) { } } \n#pragma x\n }", 83),
]


@pytest.mark.parametrize("body, code", READ_AGAIN)
def test_text_read_again_gets_the_report_of_text_read_once(body, code, tmp_path):
    if code is None:
        assert report(READ_AGAIN_HEADER + body + "\n", tmp_path, False) is None
    else:
        written = body[:-1] + "\n|" if body.endswith("|") else body + "\n"
        text, line, column = marked(READ_AGAIN_HEADER + written)
        assert report(text, tmp_path, False) == (code, line, column)

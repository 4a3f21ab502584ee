"""The place a report gives is the caret's column: both count the characters
of the line as the report shows it, a character of several bytes once and a
control character, which the shown line leaves out, not at all. So it is in
both dialects, on every road a program takes, for a fault found where it
stands and for a comment left open, on a line of any length; and the line
shown is the line of the fault, never joined to another."""
import contextlib
import io
import random
import re

import pytest

import HalcyonForgeLib as hfl
from test_qasm3_passed_over_table import places

HEADERS = {"qasm2": 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[1];\n',
           "qasm3": 'OPENQASM 3;\ninclude "stdgates.inc";\nqubit[1] q;\n'}

ROADS = {
    "loads": lambda dialect, text, path: (hfl.qasm2() if dialect == "qasm2" else hfl.OpenQASM()).loads(text),
    "load": lambda dialect, text, path: (hfl.qasm2() if dialect == "qasm2" else hfl.OpenQASM()).load(path),
    "from_qasm_str": lambda dialect, text, path: hfl.QuantumCircuit.from_qasm_str(text),
    "from_qasm_file": lambda dialect, text, path: hfl.QuantumCircuit.from_qasm_file(path),
    "BackendV2.run": lambda dialect, text, path: hfl.BackendV2().run(path, shots=1),
}

LONG = "é" * 300
# (dialect, the line at fault, the text the caret stands under)
CASES = [
    ("qasm3", "/* é中 */ float ff = 1e_304;", "e_304"),
    ("qasm3", "/* ab */ float ff = 1e_304;", "e_304"),
    ("qasm3", "/* \x01\x02\x7f */ float ff = 1e_304;", "e_304"),
    ("qasm3", "/* π😀 */ x q[4];", "4]"),
    ("qasm3", f"/* {LONG} */ float ff = 1e_304;", "e_304"),
    # a comment left open is reported where it opens
    ("qasm3", "x q; /* é中 \x01 never closed", "/* é中"),
    ("qasm3", f"/* {LONG} */ x q; /* open", "/* open"),
    ("qasm2", "x q[0]; /* é中 \x01 never closed", "/* é中"),
    ("qasm2", "/* π😀 /* nested */ never closed", "/* π😀 /*"),
    ("qasm2", "/* π😀 */ h q[4];", "4]"),
    ("qasm2", "/* \x01\x02 */ h q[4];", "4]"),
    ("qasm2", f"/* {LONG} */ h q[4];", "4]"),
]


def shown(line):
    """The line as a report shows it: control characters left out."""
    return "".join(c for c in line if c == "\t" or not (ord(c) < 32 or ord(c) == 127))


def report(road, dialect, text, tmp_path):
    path = tmp_path / "program.qasm"
    path.write_bytes(text.encode())
    out = io.StringIO()
    with contextlib.redirect_stdout(out), pytest.raises(RuntimeError):
        ROADS[road](dialect, text, str(path))
    return out.getvalue()


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("dialect, line, target", CASES)
def test_the_number_and_the_caret_count_the_characters_the_line_shows(dialect, line, target, road, tmp_path):
    text = HEADERS[dialect] + line + "\n"
    printed = report(road, dialect, text, tmp_path)
    number = int(re.search(r"at character position: (\d+)", printed).group(1))
    assert number == shown(line).index(target) + 1, printed
    lines = printed.splitlines()
    caret = next(k for k, text_line in enumerate(lines) if re.fullmatch(r" *\^", text_line))
    column = len(lines[caret])
    # The line shown may be a window of a long one: the caret stands under
    # the same character, which the number names in the whole line.
    assert lines[caret - 1][column - 1:].startswith(target), printed
    if len(shown(line)) < 200:
        assert column == number, printed


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("dialect", ["qasm2", "qasm3"])
def test_a_fault_in_the_first_line_shows_that_line_alone(dialect, road, tmp_path):
    # The program's last line has no line end: the pass that found the
    # fault reads its first line afresh.
    first = HEADERS[dialect].replace("\n", " ") + "h q[4];"
    text = first + "\nx q[0];"
    printed = report(road, dialect, text, tmp_path)
    lines = printed.splitlines()
    caret = next(k for k, text_line in enumerate(lines) if re.fullmatch(r" *\^", text_line))
    assert lines[caret - 1].startswith("OPENQASM"), printed
    # the index outside its register, in both dialects
    assert int(re.search(r"at character position: (\d+)", printed).group(1)) == first.index("4]") + 1


# A fault found while the reader looks past the end of its line (an operator
# that may be the first of two or three characters, a comment's opening)
# shows that line, in any style of line ends, however many blank lines follow.
# (dialect, the lines after the header, the line at fault, the text the caret stands under)
LOOK_AHEAD_CASES = [
    ("qasm3", ["bit[3] c+", "int x;"], 0, "+"),
    ("qasm3", ["bit[3] c+", "", "", "int x;"], 0, "+"),
    ("qasm3", ["h q*;", "x q;"], 0, "*"),
    ("qasm3", ["h q->", "x q;"], 0, "->"),
    ("qasm3", ["x q;", "h q<<", "", "x q;"], 1, "<<"),
    ("qasm3", ["x q; /*", "", "x q;"], 0, "/*"),
    ("qasm2", ["h q[0]+", "x q[0];"], 0, "+"),
]
LINE_ENDS = {"LF": "\n", "CR LF": "\r\n", "CR": "\r", "LF CR": "\n\r"}


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("line_end", LINE_ENDS)
@pytest.mark.parametrize("dialect, lines, at_fault, target", LOOK_AHEAD_CASES)
def test_a_fault_the_reader_finds_looking_past_its_line_shows_that_line(dialect, lines, at_fault, target, line_end,
                                                                         road, tmp_path):
    end = LINE_ENDS[line_end]
    head = HEADERS[dialect].splitlines()
    text = end.join(head + lines) + end
    printed = report(road, dialect, text, tmp_path)
    shown_lines = printed.splitlines()
    caret = next(k for k, text_line in enumerate(shown_lines) if re.fullmatch(r" *\^", text_line))
    line = lines[at_fault]
    assert shown_lines[caret - 1] == line, printed
    assert int(re.search(r"in line: (\d+)", printed).group(1)) == len(head) + at_fault + 1, printed
    number = int(re.search(r"at character position: (\d+)", printed).group(1))
    assert number == len(shown_lines[caret]) == line.index(target) + 1, printed


# Broken programs made at random from sound ones: whatever the fault, the
# line a report shows is the program's line that the report names, and its
# caret stands on that line, at the number the report gives.
SOUND = {
    "qasm2": ['OPENQASM 2.0;', 'include "qelib1.inc";', 'qreg q[3];', 'creg c[3];', 'h q[0];', 'cx q[0],q[1];',
              'u3(0.1, pi/2, -pi*2) q[2];', 'gate g(t) a, b { cx a, b; rz(t) b; }', 'g(0.2) q[0], q[2];',
              'measure q[0] -> c[0];', 'if (c == 1) x q[1];', 'barrier q;'],
    "qasm3": ['OPENQASM 3;', 'include "stdgates.inc";', 'qubit[3] iq;', 'bit[3] c;', 'int x = 2;', 'h iq[0];',
              'cx iq[0], iq[1];', 'x = x * 3 + 1;', 'c[0] = measure iq[0];', 'rz(0.5 * x) iq[2];',
              'float f = 1.5e3;', 'if (x > 1) { x iq[1]; }', 'for int i in [0:2] { h iq[i]; }',
              'gate g(t) a, b { cx a, b; rz(t) b; }', 'g(0.1) iq[0], iq[2];', 'uint[8] u = 0x1f;',
              'bool bb = x == 3;', 'int k = 1_000 + 0o17 * 0b1_1;', 'bit[2] bs = "01";', 'float ff = 1_0.5e1_0;'],
}
NOISE = list("+-*/%=<>!&|^~;,()[]{}.:@#$\"'") + ["//", "/*", "*/", "**", "<<", ">>=", "->", "e", "1", "x", " "]


def broken_program(rng, dialect):
    lines = list(SOUND[dialect])
    for _ in range(rng.randint(1, 2)):
        k = rng.randrange(2, len(lines))
        line = lines[k]
        # The end of a line half the time: where the reader looks past it.
        at = len(line) if rng.random() < 0.5 else rng.randrange(len(line) + 1)
        cut = rng.choice([0, 0, 1])
        lines[k] = line[:at] + rng.choice(NOISE) + line[at + cut:]
    end = rng.choice(list(LINE_ENDS.values()))
    if rng.random() < 0.3:
        end *= 2
    return end.join(lines) + rng.choice(["", end])


def test_the_line_a_report_shows_is_the_line_it_names_in_broken_programs_made_at_random():
    rng = random.Random(8923)
    wrong = []
    for _ in range(1500):
        dialect = rng.choice(sorted(SOUND))
        text = broken_program(rng, dialect)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            try:
                (hfl.qasm2() if dialect == "qasm2" else hfl.OpenQASM()).loads(text)
                continue
            except RuntimeError:
                pass
        printed = out.getvalue()
        place = re.search(r"in line: (\d+) at character position: (\d+)", printed)
        if place is None:
            continue  # a report of the whole program, with no line
        number, column = int(place.group(1)), int(place.group(2))
        lines = printed.split("\n")
        caret = next(k for k, text_line in enumerate(lines) if re.fullmatch(r" *\^", text_line))
        source = re.split(r"\r\n|\n\r|\r|\n", text)
        line = shown(source[number - 1]) if number <= len(source) else None
        if lines[caret - 1] != line or len(lines[caret]) != column or column > len(line) + 1:
            wrong.append(f"{text!r}:\n{printed}")
    assert not wrong, f"{len(wrong)} reports:\n" + "\n".join(wrong[:5])


# A token whose text the reader converts (a number in another base or with
# underscores, a quoted bit string) is shown and counted as the program
# writes it: the report's line is the program's line, and its caret stands
# under the first character of the token at fault (`… 0x31;` was shown for
# `… 0x1F;`, `11000` for `1_000`, `"001` for `"01"`, the caret inside).
# (the line at fault, the text the caret stands under, the report's code and message)
E9 = "E9: Semicolon expected."
WRITTEN_TOKENS = [
    ("int[32] a = 1 0x1F;", "0x1F", E9),
    ("int[32] a = 1 0XfF;", "0XfF", E9),
    ("int[32] a = 1 0o17;", "0o17", E9),
    ("int[32] a = 1 0b1_01;", "0b1_01", E9),
    ("int[32] a = 1 1_000;", "1_000", E9),
    ("bit[2] a = 1 \"01\";", "\"01\"", E9),
    ("bit[2] a = \"01\" \"10\";", "\"10\"", E9),
    ("bit[2] a = \"01\" /* \"1\" */ \"10\";", "\"10\";", E9),
    ("float a = 1 1_0.5e1_0;", "1_0.5e1_0", E9),
    ("float a = 0x1F.5;", ".5", E9),
    ("complex[float[64]] a = 1 0x10im;", "0x10im", E9),
    ("int[32] a = 0x1F 1_0;", "1_0", E9),
    ("int[32] a = 0x1F + 1_000 + \"01\" + nope;", "nope;", "E18: Undefined or invalid parameter."),
    ("print(\"ab\" 0x1F);", "0x1F", "E7: Right parenthesis expected."),
    ("rz(0b1_0000000000000000000000000000000000000000000000000000000000000000) q;", "0b1_",
     "E23: The number provided is out of range."),
    ("qubit[0x2] rr; x rr[0b1_0];", "0];", "E26: Invalid Register Name."),
]


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("line, target, message", WRITTEN_TOKENS)
def test_a_report_shows_a_converted_token_as_the_program_writes_it(line, target, message, road, tmp_path):
    text = HEADERS["qasm3"] + line + "\n"
    printed = report(road, "qasm3", text, tmp_path)
    column = line.index(target) + 1
    place = " in the code." if road in ("loads", "from_qasm_str") else f" in the file {tmp_path / 'program.qasm'}"
    assert printed == (f"Error {message} Found in line: 4 at character position: {column}{place}\n\n"
                       f"{line}\n" + " " * (column - 1) + "^\n"), printed


# Every refusal's caret stands where the token at fault starts, as the token
# recorded it when it was read, wherever the reader has gone on to since: a
# caret was 24 columns to the left of a `while` or `box` without its bracket
# and of a `#` without `pragma`, one column to the left of a `;` at fault (on
# a blank, or the character before it), and of a name declared twice.
# (dialect, the line with "|" before the token at fault, code)
TOKEN_FAULTS = [
    # a bracket or a word missing after a keyword, far from the line's start
    ("qasm3", "int k = 0; if (false) for int i in [0:1] while |k x q[0];", 4),
    ("qasm3", "int k = 0; while |k x q[0];", 4),
    ("qasm3", "{ int k = 0; bit[2] c; box |x q[0]; }", 8),
    ("qasm3", "int k = 0; if (false) if (false) box |x q[0];", 8),
    ("qasm3", "x q[0]; x q[0]; x q[0]; x q[0]; # |foo", 84),
    ("qasm3", "x q[0]; x q[0]; x q[0]; { x q[0]; # |foo }", 84),
    ("qasm3", "def ff(int aa, int bb, int cc, |nosuch dd) { }", 42),
    ("qasm3", "def ff(int aa) -> |nosuch { }", 42),
    # a name declared twice
    ("qasm3", "int kk = 0; int |kk;", 2),
    ("qasm3", "qubit[1] |q;", 2),
    ("qasm3", "int q2 = 0; let |q2 = q;", 2),
    # a ";" at fault
    ("qasm3", "x q[0|;];", 11),
    ("qasm3", "duration |;du2", 1),
    ("qasm3", "if (false) duration du2 = |;", 19),
    ("qasm3", "int j = |;", 32),
    ("qasm3", "int j = 1 + |;", 32),
    ("qasm3", "delay[|;] q[0];", 19),
    ("qasm3", "box[|;] { }", 19),
    ("qasm3", "bit[1] c; c[0] = measure |;", 29),
    ("qasm3", "print(|;);", 32),
    ("qasm2", "h q[0|;];", 18),
    ("qasm2", "creg c[1]; measure q[0] -> |;", 28),
    ("qasm2", "rx(|;) q[0];", 19),
    ("qasm2", "creg c[1]; if (c==|;) x q[0];", 12),
    ("qasm2", "include |;", 13),
    # other tokens at fault
    ("qasm3", "float ff = 1|e_304;", 9),
    ("qasm3", "rx(0.5 |q[0];", 7),
    ("qasm3", "x q[0], |,;", 76),  # a comma may end the list, a second one stands for an operand
    ("qasm3", "int j = 1 + |nosuch;", 18),
    ("qasm2", "rx(0.5 |q[0];", 18),
    # a definition's "{" missing where it should stand (it was reported at
    # the end of the input), and an OpenQASM 2.0 gate that nothing declares,
    # under its name (it was under the operand's "]")
    ("qasm3", "def ff(qubit a) |x a; x q[0]; x q[0];", 8),
    ("qasm3", "def ff(qubit a) -> int[32] |x a; x q[0];", 8),
    ("qasm3", "def ff |x a; x q[0];", 4),
    ("qasm2", "|foo q[0];", 24),
    ("qasm2", "|foo(0.5) q[0], q[0];", 24),
    ("qasm2", "creg c[1]; if (c==1) |foo q[0];", 24),
    ("qasm2", "opaque op a; |op q[0];", 24),
    # a word an index part cannot take, an array's as a register's (the
    # array's was under the word's last character)
    ("qasm3", "x q[0 |foo];", 11),
    ("qasm3", "bit[1] c; c[0 |foo] = 1;", 11),
    ("qasm3", "array[int, 2, 2] m; int v = m[1, 0 |foo];", 11),
    ("qasm3", "array[int, 2, 2] m; m[0 |foo, 1] = 1;", 11),
    # an array is sliced, never indexed by a set
    ("qasm3", "array[int, 2] m; for int i in m[|{1, 0}] { }", 21),
    # an operand missing at the ";" is found there (the caret was on the blank before it)
    ("qasm3", "cx q[0], |;", 73),
    ("qasm3", "cx q[0] |;", 73),
    ("qasm3", "cx q[0],\t|;", 73),
    ("qasm3", "cx q[0], /* c */|;", 73),
    ("qasm2", "cx q[0] |;", 73),
    # what stands where a subroutine's name should, not the word after it
    ("qasm3", "def |1 f(qubit b) { }", 1),
    ("qasm3", "def |1.5 f(qubit b) { }", 1),
    ("qasm3", "def |(qubit b) { }", 1),
    # a word after a physical qubit, as after a register's index part
    ("qasm3", "if (measure $0|x1 == 1) x q[0];", 7),
    ("qasm3", "if (measure q[0]|x1 == 1) x q[0];", 7),
    # a quoted value that is no bit string where bits are read, under its opening quote
    ("qasm3", "bit[4] b = |\"_1\";", 42),
    ("qasm3", "bit[4] b = 1 ++ |\"_1\";", 42),
]


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("dialect, line, code", TOKEN_FAULTS)
def test_a_refusals_caret_stands_where_the_token_at_fault_starts(dialect, line, code, road, tmp_path):
    shown_line = line.replace("|", "")
    printed = report(road, dialect, HEADERS[dialect] + shown_line + "\n", tmp_path)
    column = line.index("|") + 1
    found = re.search(r"Error E(\d+): .*in line: (\d+) at character position: (\d+)", printed)
    assert found and tuple(map(int, found.groups())) == (code, 4, column), printed
    assert printed.endswith(f"\n\n{shown_line}\n" + " " * (column - 1) + "^\n"), printed


# A value the statement cannot take is reported under its last character:
# the end of its last token, which the reader recorded as it read it, so a
# comment or a line end between the value and what follows it moves the
# caret nowhere (it stood under the `/` of a `*/`, or on the next line's
# `]` or `;`).
# (the lines at fault, "|" after the character the caret stands under, code)
VALUE_FAULTS = [
    ("qubit[1.5| /* c */] rr;", 12),
    ("qubit[1.5| // c\n] rr;", 12),
    ("qubit[1.5|\n] rr;", 12),
    ("int[65|\n] i;", 23),
    ("x q[0.5|\n];", 41),
    ("x q[2 * 0.25|] /* c */;", 41),
    ("int v = 1 /\n 0|\n;", 20),
    ("int v = 1 / 0| + 2;", 20),
    ("int v = 1 / 0x0|;", 20),
    ("for int i in [0:1.5|\n] x q[0];", 41),
    ("switch (1.5|\n) { case 1 { } }", 41),
    ("print(uint[1.5|](7));", 12),
    # an index outside its register, bit variable or array, wherever it is
    # read: under the index, not the "]" after it
    ("x q[5|];", 26),
    ("x q[ 1 + 4| ];", 26),
    ("x q[-3|];", 26),
    ("x q[5|\n];", 26),
    ("cx q[0], q[17|];", 26),
    ("x q[0:5|];", 26),
    ("x q[{0, 5|}];", 26),
    ("x q[0][5|];", 26),
    ("reset q[5|];", 26),
    ("barrier q[5|];", 26),
    ("let qa = q[5|];", 26),
    ("bit[2] c; measure q[5|] -> c[0];", 26),
    ("bit[2] c; measure q[0] -> c[5|];", 41),
    ("bit[2] c; c[0] = measure q[5|];", 26),
    ("bit[2] c; c[5|] = 1;", 41),
    ("bit[2] c; c[0:5|] = 0;", 41),
    ("bit[2] c; if (c[5|] == 1) x q[0];", 41),
    ("array[int, 2] ar; ar[5|] = 1;", 41),
    ("array[int, 2] ar; int k = ar[0:7|];", 41),
    ("array[int, 2, 2] ar; int k = ar[1, 5|];", 41),
    # what an index's expression cannot take keeps its own report in an
    # array's index part, as in a register's (it was E21 there)
    ("x q[0++|];", 48),
    ("array[int, 2, 2] ar; int k = ar[1, 0++|];", 48),
    ("array[int, 2, 2] ar; int k = ar[0++|, 1];", 48),
    ("array[int, 2] ar; ar[1 / 0|] = 1;", 20),
    # a quoted value that is no bit string where a number is read, under
    # its closing quote wherever it stands (it was under the token before
    # it; more places below)
    ('int v = 1 + "12"|;', 18),
    ('x q[1 + "12"|];', 18),
    ('array[int, 2] ar; int v = ar["12"|];', 18),
    ('bit[2] c; int v = c["_1"|];', 18),
]


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("lines, code", VALUE_FAULTS)
def test_a_value_at_fault_is_reported_under_its_last_character(lines, code, road, tmp_path):
    printed = report(road, "qasm3", HEADERS["qasm3"] + lines.replace("|", "") + "\n", tmp_path)
    before = lines[:lines.index("|")].split("\n")
    line, column = lines.replace("|", "").split("\n")[len(before) - 1], len(before[-1])
    found = re.search(r"Error E(\d+): .*in line: (\d+) at character position: (\d+)", printed)
    assert found and tuple(map(int, found.groups())) == (code, 3 + len(before), column), printed
    assert printed.endswith(f"\n\n{line}\n" + " " * (column - 1) + "^\n"), printed


# A quoted value that is no bit string is refused under the same character
# where its statement runs and where it is passed over (the body of a branch
# not taken, a loop that does not turn).
# (declarations, the statement with "|" after the caret's character, code)
QUOTED_VALUES = [
    ("", 'int v = "12"|;', 18),
    ("", 'int v = 1 + "12"|;', 18),
    ("", 'int v = -"12"|;', 18),
    ("int k = 1; ", 'int v = k + "12"|;', 18),
    ("", 'x q[1 + "12"|];', 18),
    ("array[int, 2] ar; ", 'int v = ar["12"|];', 18),
    ("", 'int v = ""|;', 21),
    ("", 'bit[4] b = 1 ++ "|_1";', 42),
]


@pytest.mark.parametrize("declarations, statement, code", QUOTED_VALUES)
def test_a_quoted_value_is_refused_under_it_where_it_runs_and_where_it_is_passed_over(declarations, statement, code,
                                                                                       tmp_path):
    text = statement.replace("|", "")
    wrong = []
    for place, program, _ in places(text):
        line = declarations + program
        column = line.index(text) + statement.index("|")
        printed = report("loads", "qasm3", HEADERS["qasm3"] + line + "\n", tmp_path)
        found = re.search(r"Error E(\d+): .*at character position: (\d+)", printed)
        if not found or tuple(map(int, found.groups())) != (code, column):
            wrong.append(f"{place}: {line!r}\n{printed}")
    assert not wrong, "\n".join(wrong)


# A fault on a line that an include starts is reported on that whole line,
# at its own column, whether the caret goes under a value, a token or where
# the reader stands: the report is the one of the same line with the
# included statement written in the include's place. The end of the
# included file took what was read of the line from the report (` int v =
# 1 / 0;` was shown, with the caret at 15).
AFTER_AN_INCLUDE = [
    ("qasm3", "int v = 1 / 0;"), ("qasm3", "cx q[0], q;"), ("qasm3", "bit[3] cc+"), ("qasm3", "x q[0]; x q[2];"),
    ("qasm2", "cx q[0], q;"), ("qasm2", "creg d[1]; measure q[0] -> d;"), ("qasm2", "x q[0]; x q[2];"),
]


@pytest.mark.parametrize("road", ["load", "from_qasm_file", "BackendV2.run"])
@pytest.mark.parametrize("dialect, statements", AFTER_AN_INCLUDE)
def test_a_fault_on_a_line_an_include_starts_shows_that_whole_line(dialect, statements, road, tmp_path):
    (tmp_path / "p.inc").write_text("x q[0];")
    header = HEADERS[dialect].replace("q[1]", "q[2]")
    include, written = 'include "p.inc";', "x q[0];".ljust(len('include "p.inc";'))
    printed = report(road, dialect, header + include + " " + statements + "\n", tmp_path)
    alike = report(road, dialect, header + written + " " + statements + "\n", tmp_path)
    assert re.search(r"at character position: \d+", printed), printed
    assert printed == alike.replace(f"\n{written} ", f"\n{include} "), (printed, alike)


# After a loop's first turn a switch's case that does not run is passed over
# by going to its kept end: the reader lands on the line of the case's "}",
# and a fault found there later in the turn shows that line, whole or as
# the window of a long one, with the number and the caret of the same text
# read without a jump. The third turn faults (q[2] of two qubits) on the
# line the jump lands on, whatever stands before the "}" on it and however
# the lines end.
# (what stands before the kept "}" on its line; a line end in it ends the line before)
BEFORE_A_KEPT_END = {
    "short": "",
    "long comment": "/* " + "é" * 50_000 + " */",
    "long line of gates": "x q[0]; " * 2500,
    "tabs and form feeds": "\t/*\f*/\tx q[0];\t",
    "comment across lines": "/* " + "é" * 3000 + "{LINE END}" + "中" * 3000 + " */",
}


def jump_program(before_end, end, after_end="x q[i];", next_line=None):
    landing = "        case 1 { x q[0]; " + before_end.replace("{LINE END}", end) + " } } " + after_end
    lines = ["OPENQASM 3;", 'include "stdgates.inc";', "qubit[2] q;", "for int i in [0:2] {", "  switch (0) {",
             "    case 0 {", "      switch (0) {", "        case 0 { }", landing, "    }", "    default { }", "  }",
             "}"]
    if next_line is not None:
        lines.insert(9, next_line)
    text = end.join(lines) + end
    number = len(end.join(lines[:9]).split(end))
    return text, number, landing.split(end)[-1]


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("line_end", LINE_ENDS)
@pytest.mark.parametrize("before_end", BEFORE_A_KEPT_END)
def test_a_fault_on_the_line_a_jump_lands_on_shows_that_line(before_end, line_end, road, tmp_path):
    text, number, line = jump_program(BEFORE_A_KEPT_END[before_end], LINE_ENDS[line_end])
    printed = report(road, "qasm3", text, tmp_path)
    assert int(re.search(r"in line: (\d+)", printed).group(1)) == number, printed
    column = int(re.search(r"at character position: (\d+)", printed).group(1))
    assert column == shown(line).index("i];") + 1, printed
    lines = printed.splitlines()
    caret = next(k for k, text_line in enumerate(lines) if re.fullmatch(r" *\^", text_line))
    assert lines[caret - 1][len(lines[caret]) - 1:].startswith("i];"), printed
    if len(shown(line)) < 200:
        assert lines[caret - 1] == shown(line), printed


# What the reader meets after such a jump names the line it lands on too:
# a warning given there (once, on the turn that first reaches it, though
# the reader has gone on to the line from a place on it), and a fault found
# after the reader read past the line's end and gave it back (an operator
# last on the line, whose second character it looks for), which shows the
# line with the number and the caret of the same line read without a jump.
# (what follows the kept "}" on the landing line, the next line, the text the caret stands under, warns)
AFTER_A_JUMP = [
    ("if (i == 1) { delay[1ns] q[0]; } x q[i];", None, "i];", True),
    ("n = 1 / (i - 2) +", "1;", ") +", False),
    ("if (i == 1) { delay[1ns] q[0]; } n = 1 / (i - 2) -", "1;", ") -", True),
]


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("line_end", LINE_ENDS)
@pytest.mark.parametrize("before_end", BEFORE_A_KEPT_END)
@pytest.mark.parametrize("after_end, next_line, target, warns", AFTER_A_JUMP)
def test_a_warning_and_a_line_end_given_back_after_a_jump_name_the_line_it_lands_on(after_end, next_line, target,
                                                                                    warns, before_end, line_end,
                                                                                    road, tmp_path):
    text, number, line = jump_program(BEFORE_A_KEPT_END[before_end], LINE_ENDS[line_end], after_end, next_line)
    text = text.replace("qubit[2] q;", "qubit[2] q;" + LINE_ENDS[line_end] + "int n = 0;")
    number += 1
    printed = report(road, "qasm3", text, tmp_path)
    file = "" if road in ("loads", "from_qasm_str") else f" in the file: {tmp_path / 'program.qasm'}"
    warning = f"Warning W85: Delay instruction is not supported. Found in line: {number}{file}.\n"
    assert printed.count("Warning") == int(warns) and printed.startswith(warning if warns else "Error"), printed
    assert int(re.search(r"Error E\d+: .* in line: (\d+)", printed).group(1)) == number, printed
    column = int(re.search(r"at character position: (\d+)", printed).group(1))
    assert column == shown(line).index(target) + 1, printed
    lines = printed.splitlines()
    caret = next(k for k, text_line in enumerate(lines) if re.fullmatch(r" *\^", text_line))
    assert lines[caret - 1][len(lines[caret]) - 1:].startswith(target), printed
    if len(shown(line)) < 200:
        assert lines[caret - 1] == shown(line), printed


@pytest.mark.parametrize("road", ["load", "from_qasm_file", "BackendV2.run"])
def test_a_fault_after_a_jump_in_an_included_file_shows_its_line(road, tmp_path):
    text, number, line = jump_program(BEFORE_A_KEPT_END["long comment"], "\r\n")
    body = text.split("\r\n", 3)[3]
    (tmp_path / "loop.inc").write_bytes(body.encode())
    alone = report(road, "qasm3", text, tmp_path)
    printed = report(road, "qasm3", 'OPENQASM 3;\ninclude "stdgates.inc";\nqubit[2] q;\ninclude "loop.inc";\n', tmp_path)
    assert re.search(rf"in line: {number - 3} at character position: \d+ in the file \S*loop.inc\n", printed), printed
    assert printed.split("\n", 1)[1] == alone.split("\n", 1)[1], (printed, alone)

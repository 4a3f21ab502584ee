"""A statement that is passed over is read with the grammar of the
statement that runs, and with nothing else: the same time units, in a
duration alone, the same lists (a comma before the closing token where the
running reader takes one), the same index parts, `for` headers and ranges,
the same types of a declaration and of an `extern`, the same clauses of a
`switch`, number literals, arguments of the built-in functions, quoted
values and counts of the language's own gates, and no definition for a
body. Each statement listed below is loaded where it runs and in
every place a statement is passed over or read before it runs (the body
without braces of an `if`, an `else`, a `while` and a `for`, taken or not,
nested), and the loads must agree: a valid statement loads everywhere,
makes the circuit and prints what its run makes and prints where it runs,
and nothing where it does not; an invalid one is refused everywhere with
one code, its caret at one column. Durations are read in every timing statement and in a gate body,
and their rows go through the same places."""
import contextlib
import io
import re

import openqasm3
import pytest

import HalcyonForgeLib as hfl

HEADER = 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[2] q;\n'


def outcome(program):
    """What a load of the program gives: the instruction lines of its
    circuit and the lines it prints (warnings left out), or the code of the
    report that refuses it, "E<code>"."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        try:
            circuit = hfl.OpenQASM().loads(HEADER + program)
        except RuntimeError:
            return "E" + re.search(r"Error E(\d+): ", out.getvalue()).group(1)
    lines = circuit.qasm3().split("// Instructions\n", 1)[1].strip().splitlines()
    printed = [line for line in out.getvalue().splitlines() if line and not line.startswith("Warning ")]
    return lines, printed


# Where a statement S stands: whether it runs there, and the program text.
RUNS = {
    "alone": "{s}",
    "if (true)": "if (true) {s}",
    "else of if (false)": "if (false) {{ }} else {s}",
    "for, one turn": "for int jj in [0:0] {s}",
    "if (true) if (true)": "if (true) if (true) {s}",
}
PASSED_OVER = {
    "if (false)": "if (false) {s}",
    "else of if (true)": "if (true) {{ }} else {s}",
    "while (false)": "while (false) {s}",
    "for, no turn": "for int jj in [0:-1] {s}",
    "if (false) if (true)": "if (false) if (true) {s}",
    "if (false) for": "if (false) for int jj in {{0, 1,}} {s}",
    "while (false) else": "while (false) if (true) x q[0]; else {s}",
}


def places(statement):
    for name, form in RUNS.items():
        yield name, form.format(s=statement), True
    for name, form in PASSED_OVER.items():
        yield name, form.format(s=statement), False


def disagreements(setup, statement, expected):
    """The places where the statement loads otherwise than expected: as it
    does alone where it runs, and as the setup alone where it does not."""
    if isinstance(expected, str):
        wanted = {True: expected, False: expected}
    else:
        wanted = {True: expected, False: outcome(setup)}
    wrong = []
    for name, text, runs in places(statement):
        got = outcome(setup + text + "\n")
        if got != wanted[runs]:
            wrong.append(f"{name}: {text!r} gives {got}, not {wanted[runs]}")
    return wrong


X01 = ["x q[0];", "x q[1];"]
MEASURE01 = ["measure q[0] -> c[0];", "measure q[1] -> c[1];"]
SUBROUTINES = ("def f(int a, int b) -> int { print(a + b); return a + b; }\n"
               "def g(int a) { print(a); }\ngate gg(th) a { rx(th) a; }\nbit[2] c;\nint k;\n")

# (statement, what it gives alone: instruction lines and printed lines, or a code)
STATEMENTS = [
    # a list that ends in a comma, where the list that runs takes one
    ("x q[{0, 1,}];", (X01, [])),
    ("x q[{1,}];", (["x q[1];"], [])),
    ("measure q[{0, 1,}] -> c;", (MEASURE01, [])),
    ("for int i in {0, 1,} x q[i];", (X01, [])),
    ("for int i in {0, 1,} { x q[i]; }", (X01, [])),
    ("for int i in [0:1] for int j in {1,} x q[j];", (["x q[1];", "x q[1];"], [])),
    ("g(4,);", ([], ["4"])),
    ("k = f(1, 2,);", ([], ["3"])),
    ("rx(f(1, 2,)) q[0];", (["rx(3.00000000000000000e+00) q[0];"], ["3"])),
    ("print(5, 6,);", ([], ["56"])),
    ("array[int, 2] aa = {1, 2,};", ([], [])),
    ("array[int, 2, 2] aa = {{1, 2,}, {3, 4},};", ([], [])),
    ("extern ex(int, ) -> bit;", ([], [])),
    ("extern ex(readonly array[int[8], 2], );", ([], [])),
    ("extern ex(creg[2], mutable array[int, #dim = 1], duration) -> bit[2];", ([], [])),
    ("extern ex(readonly array[bit, 2], mutable array[complex[float[64]], #dim = 2]);", ([], [])),
    # the element types of an array where its declaration runs
    ("array[uint[8], 2, 2] aa;", ([], [])),
    ("array[complex[float[32]], 2] aa = {1, 2im};", ([], [])),
    # the ranges an index part takes: each part may be left out but the
    # last after a second colon
    ("x q[:];", (X01, [])),
    ("x q[1:];", (["x q[1];"], [])),
    ("x q[:0];", (["x q[0];"], [])),
    ("x q[0::1];", (X01, [])),
    ("x q[1:-1:0];", (["x q[1];", "x q[0];"], [])),
    ("for int i in [1:-1:0] x q[i];", (["x q[1];", "x q[0];"], [])),
    # constant durations
    ("const duration cd = 10ns;", ([], [])),
    ("const duration cd = 2 * 10ns;", ([], [])),
    ("const stretch cst = 5ns;", ([], [])),
    # `for` headers of every type a loop takes
    ("for int[8] i in [0:1] x q[i];", (X01, [])),
    ("for uint i in {1, 0} x q[i];", (["x q[1];", "x q[0];"], [])),
    ("for bool b in {true} x q[0];", (["x q[0];"], [])),
    ("for float[64] v in [0:1:1] rx(v) q[0];",
     (["rx(0.00000000000000000e+00) q[0];", "rx(1.00000000000000000e+00) q[0];"], [])),
    ("for complex[float[64]] zz in {1, 2im} x q[0];", (["x q[0];", "x q[0];"], [])),
    ("for bit b in c x q[0];", (["x q[0];", "x q[0];"], [])),
    # what the statement that runs refuses, refused where it does not too
    ("for garbage ( ] in [0:1] x q[0];", "E18"),
    ("for in [0:1] x q[0];", "E18"),
    ("for ] ] ] in {1} x q[0];", "E18"),
    ("for duration d in {1ns} x q[0];", "E18"),
    ("for int i [0:1] x q[0];", "E60"),
    ("for int i in x q[0];", "E22"),
    ("for bit[2] b in c x q[0];", "E22"),
    ("for int x in [0:1] rx(1) q[0];", "E22"),
    ("rx(0.5,,) q[0];", "E19"),
    ("gg(1,,) q[0];", "E19"),
    ("extern ex(qubit) -> int;", "E42"),
    ("extern ex(int) -> qubit;", "E42"),
    ("extern ex(array[int[8], 2]);", "E42"),
    ("extern ex() -> array[int[8], 2];", "E42"),
    ("extern ex(bit) -> creg;", "E42"),
    ("extern ex(readonly array[int, 2]) -> readonly array[int, 2];", "E42"),
    ("extern ex(,);", "E67"),
    ("extern ex(int,,);", "E67"),
    ("extern ex(readonly array[qubit, 2]);", "E42"),
    ("extern ex(readonly array[array[int, 2], 2]);", "E42"),
    ("extern ex(readonly array[creg, 2]);", "E42"),
    ("array[qubit, 2] aa;", "E42"),
    ("array[creg, 2] aa;", "E42"),
    ("array[duration, 2] aa;", "E42"),
    ("array[bit, 2] aa;", "E42"),
    ("array[array[int, 2], 2] aa;", "E42"),
    ("array[readonly array[int, 2], 2] aa;", "E42"),
    ("array[nosuch, 2] aa;", "E42"),
    ("array[int, #dim = 1] aa;", "E12"),
    ("const readonly array[int, 2] aa = {1, 2};", "E67"),
    ("const qubit qq = 1;", "E67"),
    ("x q[0:1:];", "E32"),
    ("x q[1::];", "E32"),
    ("x q[::];", "E32"),
    ("c[0:1:] = 0;", "E32"),
    ("measure q[::] -> c;", "E32"),
    # a loop's range is one range with every part written
    ("for int i in [0:1,0:1] x q[0];", "E11"),
    ("for int i in [0:1:1:1] x q[0];", "E11"),
    ("for int i in [0:1:] x q[0];", "E32"),
    ("for int i in [] x q[0];", "E32"),
    # a time unit belongs to a duration alone
    ("rx(10ns) q[0];", "E7"),
    ("k = 10ns;", "E9"),
    ("k = 10 ns;", "E9"),
    ("c[0] = 1s;", "E9"),
    ("x q[1ns];", "E11"),
    ("print(10ns);", "E7"),
    ("if (1ns == 1) x q[0];", "E7"),
    ("delay(10ns) q[0];", "E7"),
    ("k = duration(3);", "E32"),
    # a definition is no body
    ("if (true) def ff() { }", "E22"),
    ("while (false) def ff() { }", "E22"),
    ("if (false) gate ] ] ] { } x q[0];", "E22"),
    # a set of indices names one index at least
    ("x q[{}];", "E23"),
    ("measure q[{}] -> c;", "E23"),
    ("c[{}] = 0;", "E23"),
    ("let qq = q[{}];", "E23"),
    # a duration's name declares nothing a statement reads, and the names in
    # a duration are never looked up: a built-in gate's word is one too
    ("stretch cs = 5ns;", ([], [])),
    ("const stretch cs = 5ns;", ([], [])),
    ("duration h = 1ns;", ([], [])),
    ("delay[2 * cs] q[0];", ([], [])),
    ("box[2 * cs + 1ns] { x q[0]; }", (["x q[0];"], [])),
    # a switch's clauses: `case` and its values (the last one followed by a
    # comma too) or `default`, each with its block, and nothing between them
    ("switch (k) { case 0, { x q[0]; } default { x q[1]; } }", (["x q[0];"], [])),
    ("switch (k) { }", ([], [])),
    ("switch (k) { case 1 x q[0]; }", "E8"),
    ("switch (k) { default }", "E8"),
    ("switch (k) { case 1, 2 3 { } }", "E8"),
    ("switch (k) { case { } }", "E62"),
    ("switch (k) { case , { } }", "E32"),
    ("switch (k) { case 1 { } x q[0]; case 2 { } }", "E51"),
    ("switch (k) { default { } default { } }", "E61"),
    # number literals, converted as where they run
    ("k = 1e;", "E21"),
    ("k = 1.5e+;", "E21"),
    ("rx(1e) q[0];", "E21"),
    ("x q[1e];", "E21"),
    ("print(1.e);", "E21"),
    ("k = 99999999999999999999999;", "E23"),
    ("k = 0xFFFFFFFFFFFFFFFFFF;", "E23"),
    ("k = 0x;", "E18"),
    ("k = 1_;", "E18"),
    # the built-in functions' arguments: one, two for mod and rotl, the name
    # sizeof measures; pow is a modifier's word alone; a cast takes one
    ("k = sizeof(c, 0);", ([], [])),
    ("k = sizeof();", "E65"),
    ("k = sizeof(1);", "E65"),
    ("k = sizeof(c, 0, 1);", "E7"),
    ("k = sizeof(c ++ 1);", "E55"),
    ("k = popcount();", "E32"),
    ("k = popcount(c, 1);", "E7"),
    ("k = mod(5);", "E43"),
    ("k = mod(5 2);", "E43"),
    ("k = rotl(c, 1, 2);", "E7"),
    ("rx(sin(1, 2)) q[0];", "E7"),
    ("rx(sin()) q[0];", "E19"),
    ("k = pow(2, 1);", "E32"),
    ("rx(pow(2, 1)) q[0];", "E19"),
    ("k = int(1, 2);", "E7"),
    ("k = int();", "E32"),
    # the counts of the language's own gates, which no program defines again
    ("gphase(0.5);", ([], [])),
    ("U(1, 2, 3) q[0];", (["u(1.00000000000000000e+00, 2.00000000000000000e+00, 3.00000000000000000e+00) q[0];"], [])),
    ("gphase;", "E88"),
    ("gphase(1, 2);", "E88"),
    ("gphase(1) q[0];", "E73"),
    ("U(1, 2) q[0];", "E88"),
    ("U(1, 2, 3) q[0], q[1];", "E73"),
    ("barrier(1) q[0];", "E88"),
    # a quoted value is a bit string, refused as bits where bits are read and
    # as no number where a number is; print shows any text
    ('bit[2] bs = "1_0";', ([], [])),
    ('print("hi");', ([], ["hi"])),
    ('bit[2] bs = "012";', "E42"),
    ('bit[2] bs = "01_";', "E42"),
    ('int i2 = "12";', "E18"),
    ('int i2 = "";', "E21"),
    ('rx("2") q[0];', "E18"),
    # a declaration's value as the declaration that runs reads it: a brace
    # list is an array's alone, and an array's list reports every fault in
    # it as E44, under the value that holds it (a value's own fault and
    # place were reported, and a scalar's list loaded)
    ("int i2 = {1, 2};", "E32"),
    ("const int i2 = {1};", "E32"),
    ("bit[2] bs = {1, 0};", "E32"),
    ("array[int, 2] aa = {1, 2 +};", "E44"),
    ("array[int, 2] aa = {1 2};", "E44"),
    ("array[int, 2] aa = {1, ;", "E44"),
    ("array[int, 2] aa = {,};", "E44"),
    ("array[int, 2, 2] aa = {{1, 2}, {3, sin(}};", "E44"),
    ('const array[int, 2] aa = {1, "12"};', "E44"),
    ('array[bool, 2] ab = {true, "12"};', "E44"),
    # what fails in a value is reported with the code of what reads it: a
    # statement's value E32, a gate's parameter E19, a modifier's E18, a
    # width E12
    ("k = 1 +;", "E32"),
    ("if (1 +) x q[0];", "E32"),
    ("x q[];", "E32"),
    ("ctrl(1e) @ x q[0], q[1];", "E18"),
    ("ctrl() @ x q[0], q[1];", "E18"),
    ("pow() @ x q[0];", "E18"),
    ("int[1e] i2;", "E12"),
    ("int[sin()] i2;", "E12"),
    ("for int[1 +] i in [0:1] x q[0];", "E12"),
    # a physical qubit in each statement that takes a qubit: after a gate's
    # "$" an expression, after measure's and reset's the digits of a number
    ("reset $1;", (["reset q[1];"], [])),
    ("measure $1 -> c[0];", (["measure q[1] -> c[0];"], [])),
    ("c[1] = measure $0;", (["measure q[0] -> c[1];"], [])),
    ("measure $1;", (["measure q[1];"], [])),
    ("x $k + 1;", (["x q[1];"], [])),
    ("x $;", "E78"),
    ("reset $;", "E78"),
    ("reset $1.5;", "E78"),
    ("measure $k -> c[0];", "E78"),
    # a measurement's arrow and its target; a subroutine's call
    ("measure q[0] c[0];", "E64"),
    ("measure q[0] -> ;", "E28"),
    ("k = f 1;", "E4"),
]


@pytest.mark.parametrize("statement, expected", STATEMENTS)
def test_a_statement_loads_alike_where_it_runs_and_where_it_is_passed_over(statement, expected):
    assert outcome(SUBROUTINES + statement + "\n") == expected
    assert not disagreements(SUBROUTINES, statement, expected)


def refusal_place(program):
    """The code of the report that refuses the program, and the line and
    column its caret stands at."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out), pytest.raises(RuntimeError):
        hfl.OpenQASM().loads(HEADER + program)
    found = re.search(r"Error E(\d+): .* Found in line: (\d+) at character position: (\d+)", out.getvalue())
    return "E" + found.group(1), int(found.group(2)), int(found.group(3))


# A statement refused where it is passed over is refused at the place where
# it is refused when it runs, not only with its code: on a line of its own
# after the statement that holds it, the caret stands at the same column of
# that line in every place.
@pytest.mark.parametrize("statement", [s for s, expected in STATEMENTS if isinstance(expected, str)])
def test_a_refused_statement_is_refused_at_one_place_wherever_it_stands(statement):
    def lined(form):
        return SUBROUTINES + form.replace(" {s}", "\n{s}").format(s=statement) + "\n"
    code, line, column = refusal_place(SUBROUTINES + "\n" + statement + "\n")
    wrong = []
    for name, form in list(RUNS.items())[1:] + list(PASSED_OVER.items()):
        program = lined(form)
        # the statement's own line: the line after the one that holds it
        at = program.count("\n", 0, program.index(statement)) + HEADER.count("\n") + 1
        got = refusal_place(program)
        if got[0] != code or got[2] != column or (got[1] - at) != (line - (SUBROUTINES.count("\n") + 2 + HEADER.count("\n"))):
            wrong.append(f"{name}: {got}, not {(code, column)}")
    assert not wrong, "\n".join(wrong)


# A duration is read in each timing statement, a box and a gate body, with
# each time unit after a decimal number; a number in another base takes no
# unit.
DURATIONS = ["1s", "2.5s", "1e0s", "1.5e3s", "10ns", "1.5us", "1\u00b5s", "3ms", "7dt", "1_000ns", "2 * 1s + 5ns", "2 * cs + 1ns",
             "(1s)", "-1s"]
BASED_DURATIONS = ["0x10ns", "0b11us", "0o7ms", "0x1Fs", "0X10dt", "0x10 ns", "0b11 s", "2 * 0o7 ms"]
TIMING = [
    # (statement with the duration, what it gives alone)
    ("delay[{d}] q[0];", []),
    ("delay[{d}] q;", []),
    ("delay[{d}];", []),
    ("duration dd = {d};", []),
    ("stretch st = {d};", []),
    ("const duration cd = {d};", []),
    ("box[{d}] {{ x q[0]; }}", ["x q[0];"]),
]


@pytest.mark.parametrize("duration", DURATIONS + BASED_DURATIONS)
def test_a_duration_reads_alike_in_every_statement_and_place(duration):
    based = duration in BASED_DURATIONS
    wrong = []
    for form, lines in TIMING:
        statement = form.format(d=duration)
        expected = "E21" if based else (lines, [])
        got = outcome(statement + "\n")
        if got != expected:
            wrong.append(f"{statement!r} gives {got}, not {expected}")
        wrong += disagreements("", statement, expected)
    # in a gate body, called or not
    body = f"gate gd a {{ delay[{duration}] a; x a; }}\n"
    for program, expected in [(body, ([], [])), (body + "gd q[1];\n", (["x q[1];"], []))]:
        got = outcome(program)
        if got != ("E21" if based else expected):
            wrong.append(f"{program!r} gives {got}")
    assert not wrong, "\n".join(wrong)


# A gate body takes `delay` with its duration as the statement outside a
# body is taken: read, not run, warned of once; what the body's other
# statements do is the gate's. What would act in the duration, or a fault
# of its form, is refused where it stands, as outside a body.
@pytest.mark.parametrize("body, code", [
    ("delay[10ns] a, b; x a;", None),
    ("delay[th * 1ns] b; x a; delay[th * 2us] a;", None),
    ("delay[10ns]; x a;", None),
    ("delay[measure a] a; x a;", "E22"),
    ("delay[f(1, 2) * 1ns] a; x a;", "E22"),
    ("delay[10ns a; x a;", "E11"),
    ("delay[10ns] a x a;", "E76"),
])
def test_a_gate_body_takes_a_delay_with_its_duration(body, code):
    program = SUBROUTINES + f"gate gd(th) a, b {{ {body} }}\ngd(2) q[0], q[1];\ngd(3) q[1], q[0];\n"
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        try:
            circuit = hfl.OpenQASM().loads(HEADER + program)
        except RuntimeError:
            assert code is not None and f"Error {code}: " in out.getvalue()
            return
    assert code is None
    assert circuit.qasm3().split("// Instructions\n", 1)[1].split() == ["x", "q[0];", "x", "q[1];"]
    warnings = [line for line in out.getvalue().splitlines() if line.startswith("Warning W85")]
    assert warnings == ["Warning W85: Delay instruction is not supported. Found in line: 9."] * body.count("delay")


# A constant duration warns as a duration does, once, however often it runs.
def test_a_constant_duration_warns_once(capsys):
    hfl.OpenQASM().loads(HEADER + "for int i in [0:2] { const duration cd = 10ns; }\nconst stretch cst = 2 * 1s;\n")
    assert capsys.readouterr().out.splitlines() == [
        f"Warning W85: Delay instruction is not supported. Found in line: {line}." for line in (4, 5)]


# A loop over a set that ends in a comma is the loop over the set, on every
# road a program takes: each turn flips its qubit, and every shot measures 11.
def test_a_loop_over_a_set_ending_in_a_comma_on_every_road(tmp_path):
    text = HEADER + "bit[2] c;\nfor int i in {0, 1,} { x q[i]; }\nc = measure q;\n"
    path = tmp_path / "loop.qasm"
    path.write_text(text)
    for circuit in (hfl.OpenQASM().loads(text), hfl.OpenQASM().load(str(path)),
                    hfl.QuantumCircuit.from_qasm_str(text), hfl.QuantumCircuit.from_qasm_file(str(path))):
        assert circuit.qasm3().split("// Instructions\n", 1)[1].strip().splitlines() == X01 + MEASURE01
    assert hfl.BackendV2().run(str(path), shots=10).result().get_counts() == {"11": 10}


# The openqasm3 package's parser agrees with the statements listed above on
# what is valid OpenQASM 3: the statements that load, and the invalid forms
# of a header, a duration and an extern that both roads refuse.
REFERENCE_REFUSES = ["for garbage ( ] in [0:1] x q[0];", "for in [0:1] x q[0];", "for ] ] ] in {1} x q[0];",
                     "for int i [0:1] x q[0];", "extern ex(qubit) -> int;", "extern ex(int) -> qubit;",
                     "extern ex(array[int[8], 2]);", "extern ex() -> array[int[8], 2];", "extern ex(bit) -> creg;",
                     "delay[0x10ns] q[0];", "duration dd = 0b11us;", "box[0o7ms] { }", "delay[0x10 ns] q[0];",
                     "x q[0:1:];", "for int i in [0:1,0:1] x q[0];", "array[qubit, 2] aa;",
                     "extern ex(readonly array[array[int, 2], 2]);", "switch (k) { case 1 x q[0]; }",
                     "switch (k) { default }", "switch (k) { case { } }", "switch (k) { case 1 { } x q[0]; case 2 { } }",
                     "k = 1e;", "k = 1.5e+;", 'bit[2] bs = "012";', "gphase;", "k = sizeof();", "k = mod(5 2);",
                     "k = int(1, 2);", "ctrl() @ x q[0], q[1];", "measure q[0] c[0];"]


def parses(statement, before=HEADER + SUBROUTINES):
    try:
        openqasm3.parse(before + statement + "\n")
    except Exception:  # the parser's errors share no base class
        return False
    return True


def test_the_reference_parser_agrees_on_validity(capfd):
    # print and its text are the loader's own, and so is an expression after a gate's "$"
    own = {'print("hi");', "x $k + 1;"}
    valid = [s for s, expected in STATEMENTS if not isinstance(expected, str) and s not in own]
    valid += [form.format(d=d) for form, _ in TIMING for d in DURATIONS]
    assert [s for s in valid if not parses(s)] == []
    assert [s for s in REFERENCE_REFUSES if parses(s)] == []

"""Writes the reference pages docs/gates.md, docs/report-codes.md and
docs/run-options.md from the code that holds what they list:

- report codes: the rows of src/qasm/qasm_errors.def (code, name, message),
  with the texts kept below (REPORTS) that give each code, or why none does;
- run options: the option table of BackendV2.run (src/python/run_option_table.cpp),
  the defaults of RunOptions (src/execution/run_options.h) and the
  performance-mode names (src/execution/run_options.cpp), with the values and
  sentences kept below (RUN_OPTIONS);
- gates: the gate classes the installed module registers, the QuantumCircuit
  methods whose signatures return them, and what the OpenQASM writers,
  inverse() and control() make of a circuit of one such gate.

    python3 scripts/reference_pages.py            # rewrite the pages
    python3 scripts/reference_pages.py --check    # exit 1 if a page differs

tests/python/test_reference_pages.py fails when a page and its source disagree,
and runs every text and value the pages give.
"""
import argparse
import collections
import contextlib
import difflib
import io
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
ERRORS_DEF = ROOT / "src" / "qasm" / "qasm_errors.def"
GATE_TABLE = ROOT / "src" / "circuit" / "gate_table.def"
RUN_OPTION_TABLE = ROOT / "src" / "python" / "run_option_table.cpp"
RUN_OPTIONS_H = ROOT / "src" / "execution" / "run_options.h"
RUN_OPTIONS_CPP = ROOT / "src" / "execution" / "run_options.cpp"

DIALECT = {2: "OpenQASM 2.0", 3: "OpenQASM 3"}


def strip_comments(text):
    """C++ text without its // and /* */ comments (string literals kept)."""
    return re.sub(r'"(?:[^"\\\n]|\\.)*"|//[^\n]*|/\*.*?\*/',
                  lambda m: m.group(0) if m.group(0).startswith('"') else "", text, flags=re.S)


def c_string(literals):
    """The value of adjacent C string literals."""
    parts = re.findall(r'"((?:[^"\\]|\\.)*)"', literals)
    return "".join(re.sub(r"\\(.)", r"\1", p) for p in parts)


def cell(text):
    """Text for a Markdown table cell."""
    return text.replace("|", "\\|").replace("\n", " ")


def code(text):
    return "`" + text + "`"


# ---------------------------------------------------------------- report codes

def error_rows():
    """(code, name, message) of every row of the error table, in order."""
    rows = []
    for m in re.finditer(r'HFL_QASM_ERROR\(\s*(\w+)\s*,\s*(\d+)\s*,\s*((?:"(?:[^"\\]|\\.)*"\s*)+)\)',
                         strip_comments(ERRORS_DEF.read_text())):
        rows.append((int(m.group(2)), m.group(1), c_string(m.group(3))))
    return rows


class Text(collections.namedtuple("Text", "dialect text kind options shown message")):
    """A text that gives the code when it is loaded: `dialect` 3 with
    OpenQASM().loads, 2 with qasm2().loads, `options` the keywords of that
    call. kind "error" (the load prints "Error E<code>:" and raises) or
    "warning" (it prints "Warning W<code>:" and loads); `shown` is the report
    line of an error whose report gives no number; `message` what the report
    prints in the place of the table's message (a bound, the fault itself)."""

    def __new__(cls, dialect, text, kind="error", options=None, shown=None, message=None):
        return super().__new__(cls, dialect, text, kind, options or {}, shown, message)


class Bound(collections.namedtuple("Bound", "dialects what texts check")):
    """A code that bounds give: what they are, short texts that reach one,
    and (check) a program that reaches one, built for the test alone."""

    def __new__(cls, dialects, what, texts=(), check=None):
        return super().__new__(cls, dialects, what, tuple(texts), check)


# A guard: a code that the loaders store where no text is known to reach.
Guard = collections.namedtuple("Guard", "dialects why")
# A code that no loader stores.
Unused = collections.namedtuple("Unused", "why")

NO_READER = "no reader gives it"


def nested_qasm2_gates(depth):
    """An OpenQASM 2.0 program whose one call expands `depth` nested gate calls."""
    lines = ["OPENQASM 2.0;", "qreg q[1];", "gate g0 a { x a; }"]
    lines += [f"gate g{k} a {{ g{k - 1} a; }}" for k in range(1, depth)]
    lines.append(f"g{depth - 1} q[0];")
    return "\n".join(lines)


def nested_qasm3_scopes(depth):
    """An OpenQASM 3 program of `depth` blocks nested in each other."""
    return "qubit q; " + "{ " * depth + "x q; " + "} " * depth


Q2 = "OPENQASM 2.0; "
REPORTS = {
    0: Unused("The code of no fault: no report shows it."),
    1: [Text(3, "qubit q; foo q;"), Text(2, Q2 + "qreg [1];")],
    2: [Text(3, "qubit q; int k; int k;"), Text(2, Q2 + "qreg q[1]; qreg q[2];")],
    3: Bound({3}, "200 nested subroutine calls, 1 GiB of classical values, 2,000,000 instructions, "
                  "2,000,000 names and statements in definitions",
             [Text(3, "qubit q; def f() { f(); } f();",
                   message="The program exceeds 200 nested subroutine calls.")]),
    4: [Text(3, "qubit q; while true { }"), Text(2, Q2 + "gate g { }")],
    5: [Text(3, "qubit q; gate g(1) a { }"), Text(2, Q2 + "gate g a ;")],
    6: [Text(3, "qubit q; if (true) {"), Text(2, Q2 + "gate g a {")],
    7: [Text(3, "qubit q; int i = (1 + 2;"), Text(2, Q2 + "gate g(a b) q { }")],
    8: [Text(3, "qubit q; def f(qubit a) x a;")],
    9: [Text(3, "qubit q x q;"), Text(2, Q2 + "qreg q[1] x q[0];")],
    10: [Text(3, "qubit[2] q; gate g a { x q; }"), Text(2, Q2 + "qreg q;")],
    11: [Text(3, "qubit[2] q; x q[1;];"), Text(2, Q2 + "qreg q[1;")],
    12: [Text(3, "qubit[1.5] q;"), Text(2, Q2 + "qreg q[a];")],
    13: [Text(3, "qubit q; include stdgates.inc;"), Text(2, Q2 + "include qelib1.inc;")],
    14: [Text(3, 'qubit q; include "";')],
    15: Unused(NO_READER),
    16: Unused(NO_READER),
    17: [Text(3, "qubit q; x q;", "warning", {"strict": True}),
         Text(2, Q2 + "qreg q[1];", options={"strict": True},
              shown='Error: Default include file "qelib1.inc" is not included.')],
    18: [Text(3, "qubit q; rx(a) q;"), Text(2, Q2 + "qreg q[1]; x q[0] q[0];")],
    19: [Text(3, "qubit q; rx(1 +) q;"), Text(2, Q2 + "qreg q[1]; rx(1 +) q[0];")],
    20: [Text(3, "qubit q; int v = 1 / 0;")],
    21: [Text(3, "qubit q; float f = 1e999;"), Text(2, Q2 + "qreg q[1]; gate g a { rx(1e999) a; }")],
    22: [Text(3, "qubit q; gate g a { reset a; }"), Text(2, Q2 + "qreg q[1]; gate g a { measure a; }")],
    23: [Text(3, "qubit[2000] q;", message="The program exceeds 1000 qubits."),
         Text(2, Q2 + "qreg q[2]; x q[5];")],
    24: [Text(3, "qubit q; g q; gate g a { x a; }"), Text(2, Q2 + "qreg q[1]; foo q[0];")],
    25: [Text(3, "qubit q; gate g a { x a; } g(0.1) q;"), Text(2, Q2 + "qreg q[1]; x(1) q[0];")],
    26: [Text(3, "qubit[2] q; x q[5];"), Text(2, Q2 + "qreg q[1]; creg c[1]; measure r[0] -> c[0];")],
    27: [Text(3, "qubit q; int i; i ! 2;"), Text(2, Q2 + "qreg q[1]; creg c[1]; measure q[0] => c[0];")],
    28: [Text(3, "qubit q; measure q -> j;"), Text(2, Q2 + "qreg q[1]; if (q==1) x q[0];")],
    29: [Text(3, "int k = 1;", "warning"), Text(3, "qubit q; int i; measure i;"),
         Text(2, Q2 + "creg c[1];", shown="Error: At least one quantum register must be defined.")],
    30: [Text(3, "qubit[0] q;", "warning"),
         Text(2, Q2 + "qreg q[0];", shown="Error: At least one qubit must be defined.")],
    31: [Text(2, "OPENQASM 3.0; qreg q[1];"),
         Text(2, 'include "qelib1.inc"; qreg q[1];', options={"strict": True},
              shown="Error: The given file is not QASM 2.0 standard source file.")],
    32: [Text(3, "qubit q; int j = ;")],
    33: [Text(2, Q2 + "qreg q[1]; creg c[1]; if (c=1) x q[0];")],
    34: Unused(NO_READER),
    35: [Text(3, "qubit q; gate g a { g a; }"), Text(2, Q2 + "qreg q[1]; gate g a { g a; }")],
    36: Bound({2}, "256 nested gate calls, 2,000,000 instructions, 100,000,000 gate calls in expansions, "
                   "2,000,000 names and statements in definitions",
              check=(2, nested_qasm2_gates(257))),
    37: [Text(2, Q2 + "qreg q[1]; creg c[1]; if (c[3]==1) x q[0];")],
    38: Guard({2}, "a condition's register is looked up as the condition is read, where a register that "
                   "is none is E28 first."),
    39: [Text(3, "qubit q; creg c c;")],
    40: [Text(3, "qubit q; int;")],
    41: [Text(3, "qubit q; bit[2] c; c[5] = 1;")],
    42: [Text(3, 'qubit q; bit b = "2";')],
    43: [Text(3, "qubit q; array[int[8] 2] a;")],
    44: [Text(3, "qubit q; array[int[8], 2] a = {1 2};")],
    45: [Text(3, "qubit q; float[16] f;")],
    46: [Text(3, "qubit q; complex[int] z;")],
    47: [Text(3, "qubit q; complex[float x;")],
    48: Bound({3}, "1000 nested scopes, the stack of the thread that loads",
              [Text(3, "qubit q; int i = 1 ++ 2;")], check=(3, nested_qasm3_scopes(1001))),
    49: [Text(3, "qubit[2] q; bit[3] b = measure q;")],
    50: [Text(3, "qubit q; array[int[8], 3] a = {1, 2};",
              message="The initializer list has 2 elements in dimension 1 of the array, which has 3.")],
    51: [Text(3, "qubit q; int i = 1; switch (i) { case 1 { } ;")],
    52: [Text(3, "qubit q; array[float, 2] a; a[0][0] = 1;")],
    53: [Text(3, "qubit q; let a q;")],
    54: [Text(3, "qubit[2] q; let a = q[0] q[1];")],
    55: [Text(3, "qubit q; bit c; let a = c ++ q;")],
    56: [Text(3, "qubit q; const int k = 1; k = 2;")],
    57: Unused(NO_READER),
    58: [Text(3, "qubit[2] q; bit[3] c; measure q -> c;"), Text(2, Q2 + "qreg q[2]; creg c[1]; measure q -> c;")],
    59: Unused(NO_READER),
    60: [Text(3, "qubit q; for int i [0:1] { }")],
    61: [Text(3, "qubit q; int i = 1; switch (i) { default { } default { } }")],
    62: [Text(3, "qubit q; int i = 1; switch (i) { case { } }")],
    63: [Text(3, "qubit q; int i = 1; switch (i) { case 1 { } case 1 { } }")],
    64: [Text(3, "qubit q; measure q c;")],
    65: [Text(3, "qubit q; int i = sizeof(1);")],
    66: [Text(3, "qubit q; array[int[8], 0] a;")],
    67: [Text(3, "qubit q; const x = 1;")],
    68: [Text(3, "qubit q; def f(readonly array[int[8], #d = 1] a) { }")],
    69: Guard({3}, "a call is read as a subroutine's only where its name names one; any other name is E1 "
                   "or E18 first."),
    70: [Text(3, "qubit q; def f(int a) { } f();")],
    71: [Text(3, "qubit q; return;")],
    72: [Text(3, "qubit q; def f() -> int { x q; } int i = f();"),
         Text(3, "qubit q; def f() -> int { return; } int i = f();")],
    73: [Text(3, "qubit[2] q; cx q[0];"), Text(2, Q2 + "qreg q[2]; cx q[0];")],
    74: [Text(3, "qubit q; x;")],
    75: [Text(3, "qubit[2] q; qubit[3] w; gate g a, b { cx a, b; } g q, w;")],
    76: [Text(3, "qubit[2] q; x q[0] q[1];")],
    77: Unused(NO_READER),
    78: [Text(3, "qubit q; x $a;")],
    79: Unused(NO_READER),
    80: Guard({3}, "a file run's run of the simulator in the middle of a program fails for a reason that is "
                   "no fault of the program."),
    81: Unused(NO_READER + " (a row kept for its number)"),
    82: Unused(NO_READER + " (a row kept for its number)"),
    83: [Text(3, "qubit q; bit c; c = measure q; if (c) x q;")],
    84: [Text(3, "qubit q; #prag x;")],
    85: [Text(3, "qubit q; delay[10ns] q;", "warning")],
    86: [Text(3, "qubit q; extern f(int) -> int;", "warning")],
    87: [Text(3, "qubit[2] q; cx q[0], q[0];"), Text(2, Q2 + "qreg q[2]; cx q[0], q[0];")],
    88: [Text(3, "qubit q; rx(1, 2) q;")],
    89: [Text(3, 'qubit q; include "missing.inc";'), Text(2, Q2 + 'include "missing.inc";')],
    90: [Text(3, "qubit q; inv x q;")],
    91: [Text(3, "qubit[6] q; ctrl(5) @ x q;")],
    92: [Text(3, "qubit q; inv @ inv @ x q;")],
    93: [Text(3, "qubit q; pow(2) @ pow(2) @ x q;")],
    94: [Text(3, "qubit q; ctrl @ x q;")],
    95: [Text(3, "qubit[3] q; inv @ rccx q[0], q[1], q[2];")],
    96: [Text(3, "qubit[2] q; ctrl @ rv(0.1, 0.1, 0.1) q[0], q[1];")],
    97: [Text(3, "qubit q; input int i = 1;")],
    98: [Text(3, "qubit q; input qubit r;")],
    99: [Text(3, "qubit q; output qubit r;")],
    100: [Text(3, "qubit q; input array[int[8], 2] a;", options={"inputs": [{"param": "a", "values": [1, 2, 3]}]})],
    101: [Text(3, "qubit q; input int i;")],
    102: Guard({3}, "the circuit's register of a bit declaration is missing or of another size: an internal "
                    "fault."),
    103: [Text(3, 'qubit q; defcalgrammar "openpulse";')],
    104: [Text(3, "qubit q; continue;")],
    105: [Text(3, "qubit q; break;")],
    106: Unused(NO_READER),
    107: [Text(3, "qubit q; gate g a { } int g;")],
    108: [Text(3, "qubit q; def f() { } int f;")],
    109: [Text(3, "qubit q; int q;")],
    110: Guard({3}, "an `output` declaration anywhere but the program's top level is E22 first."),
    111: [Text(3, "qubit q; array[int[8], 2] a; int i = a[0, 0];")],
    112: Unused(NO_READER),
}


def report_texts(entry):
    """The texts of a REPORTS entry."""
    if isinstance(entry, list):
        return entry
    if isinstance(entry, Bound):
        return list(entry.texts)
    return []


def report_dialects(entry):
    if isinstance(entry, (Guard, Bound)):
        return set(entry.dialects) | {t.dialect for t in report_texts(entry)}
    return {t.dialect for t in report_texts(entry)}


def options_text(options):
    return ", ".join(f"{k}={v!r}" for k, v in options.items())


def text_cell(t):
    line = f"{DIALECT[t.dialect]}: {code(t.text)}"
    if t.options:
        line += f" with {code(options_text(t.options))}"
    if t.kind == "warning":
        line += " (warns and loads)"
    if t.shown:
        line += f", shown as {code(t.shown)}"
    if t.message:
        line += f', reported as "{t.message}"'
    return line


def kind_cell(entry):
    texts = report_texts(entry)
    if isinstance(entry, Unused):
        return "—"
    if not texts:
        return "error"
    kinds = collections.defaultdict(set)
    for t in texts:
        kinds[t.kind].add(t.dialect)
    if isinstance(entry, Bound):
        kinds["error"] |= set(entry.dialects)
    if len(kinds) == 1:
        return next(iter(kinds))
    parts = []
    for kind in ("warning", "error"):
        dialects = sorted(kinds[kind])
        where = "both dialects" if dialects == [2, 3] else DIALECT[dialects[0]]
        parts.append(f"{kind} in {where}")
    return ", ".join(parts)


def code_cell(number, entry):
    """The code as its reports print it: E<n> where one is an error, W<n>
    where one is a warning; the number alone where no report prints it."""
    kinds = {t.kind for t in report_texts(entry) if not t.shown}
    if isinstance(entry, (Bound, Guard)):
        kinds.add("error")
    return ", ".join(f"{letter}{number}" for kind, letter in (("error", "E"), ("warning", "W"))
                     if kind in kinds) or str(number)


def dialects_cell(entry):
    dialects = sorted(report_dialects(entry))
    if not dialects:
        return "—"
    return "both" if dialects == [2, 3] else DIALECT[dialects[0]]


def how_cell(entry):
    if isinstance(entry, Unused):
        return entry.why
    if isinstance(entry, Guard):
        return "No text reaches it: " + entry.why
    lines = [text_cell(t) for t in report_texts(entry)]
    if isinstance(entry, Bound):
        lines.append("A bound reached: " + entry.what + ".")
    return "<br>".join(cell(line) for line in lines)


REPORT_GROUPS = [(0, 19, "Codes 0 to 19"), (20, 39, "Codes 20 to 39"), (40, 59, "Codes 40 to 59"),
                 (60, 79, "Codes 60 to 79"), (80, 99, "Codes 80 to 99"), (100, 10**9, "Codes 100 and on")]

REPORT_INTRO = """\
# Report codes

Back to [the front page](../README.md).

Every report of the two OpenQASM readers carries a code of one table: the
code, its message, the dialects whose reader gives it, whether it is a
warning, and one short text that gives it. This page is made from that table
(`src/qasm/qasm_errors.def`) by `scripts/reference_pages.py`, and
`tests/python/test_reference_pages.py` loads every text below and checks the
code its report gives.

## Contents

- [Reading a report](#reading-a-report)
{contents}

## Reading a report

A load that fails prints its report and then raises `RuntimeError`:

```
Error E26: Invalid Register Name. Found in line: 1 at character position: 14 in the code.

qubit q; x q[5];
             ^
```

The first line has the code, `E` and its number, and the message of the
table; a report of a bound names the bound in the message's place (E36 "The
program exceeds 256 nested gate calls."), and a few name the fault itself
(E50 "The initializer list has 2 elements in dimension 1 of the array,
which has 3."). A warning is one line, `Warning W85: Delay instruction is
not supported. Found in line: 1.`, and the load goes on. A few OpenQASM 2.0
refusals print `Error:` and words of their own, with no number (`Error: At
least one qubit must be defined.`), and so does a file that cannot be
opened, in both dialects ("Error: Unable to open the file <path>": [A file
that cannot be opened](openqasm2.md#a-file-that-cannot-be-opened)).
Reports are printed through Python's `print`; where they stand and what the
caret marks: [Reports of a failed load](openqasm2.md#reports-of-a-failed-load)
and [OpenQASM 3: reports and bounds](openqasm3-reports.md).

Below, the code column shows a code as its reports print it, `E26` in an
error's and `W85` in a warning's (`E29, W29` where reports print both), and
the number alone where no report prints it; an error printed with no number
stands beside the text that gives it ("shown as"), and so does a message
printed in the place of the table's ("reported as"). An OpenQASM 3 text is
loaded with `hfl.OpenQASM().loads(text)` and an OpenQASM 2.0 text with
`hfl.qasm2().loads(text)` (`import HalcyonForgeLib as hfl`), with the
keywords given beside it. An OpenQASM 3 text without a qubit also prints the
warnings W29 and W30 first. A code whose only road is a bound names the bound
instead of a text ([the bounds](openqasm3-reports.md#bounds)); a code that a
loader keeps for a fault no known text reaches says why; and a code that no
loader uses says "no reader gives it".
"""


def report_codes_page():
    rows = error_rows()
    groups = [g for g in REPORT_GROUPS if any(g[0] <= r[0] <= g[1] for r in rows)]
    contents = "\n".join(f"- [{title}](#{title.lower().replace(' ', '-')})" for _, _, title in groups)
    out = [REPORT_INTRO.format(contents=contents)]
    for low, high, title in groups:
        out.append(f"## {title}\n")
        out.append("| Code | Message | Dialects | Kind | A text that gives it |")
        out.append("|---|---|---|---|---|")
        for number, name, message in rows:
            if not low <= number <= high:
                continue
            entry = REPORTS[number]
            out.append(f"| {code_cell(number, entry)} | {cell(message) if message else '(empty)'} | "
                       f"{dialects_cell(entry)} | {kind_cell(entry)} | {how_cell(entry)} |")
        out.append("")
    return "\n".join(out)


# ---------------------------------------------------------------- run options

def run_option_table():
    """(name, position) of every row of the run option table, in order;
    position None for a keyword."""
    text = strip_comments(RUN_OPTION_TABLE.read_text())
    body = text[text.index("kRunOptionTable[] = {"):]
    body = body[:body.index("};")]
    return [(m.group(1), None if m.group(2) == "kKeyword" else int(m.group(2)))
            for m in re.finditer(r'\{"(\w+)",\s*(\d+|kKeyword)\s*,', body)]


def run_option_defaults():
    """Field name -> its default as RunOptions writes it."""
    text = strip_comments(RUN_OPTIONS_H.read_text())
    body = text[text.index("struct RunOptions {"):]
    body = body[:body.index("};")]
    defaults = {}
    for m in re.finditer(r"^\s*[\w:<>, ]+?\s(\w+)(?:\s*=\s*([^;]+))?;", body, re.M):
        defaults[m.group(1)] = m.group(2).strip() if m.group(2) else None
    return defaults


def run_mode_names():
    text = strip_comments(RUN_OPTIONS_CPP.read_text())
    body = text[text.index("RunModeNames = {"):]
    return re.findall(r'"(\w+)"', body[:body.index("};")])


# What a value an option does not take raises: the exception, the values it
# is raised for (None: every other value the option does not take) and values
# that raise it, which the test runs.
Refusal = collections.namedtuple("Refusal", "error which samples")


class NoName:
    """An os.PathLike object whose __fspath__ gives no name."""

    def __fspath__(self):
        return 1

    def __repr__(self):  # a test's id, alike in every process
        return "NoName()"


def refused(*samples):
    return [Refusal(RuntimeError, None, list(samples))]


TRUTH_REFUSED = refused("x", [1])

# keyword: (the RunOptions field it sets, its values, a value the test runs
# with, what it does, its default, what a value it does not take raises). A
# default is read from RunOptions unless given here.
RunOption = collections.namedtuple("RunOption", "field values sample does default refused")
RUN_OPTIONS = {
    "shots": RunOption("shots", "an `int` of at least 1 (`True` is 1; a `float` is refused)", 3,
                       "The number of shots. A result keeps the first 100,000,000 bit strings "
                       "([Shots and results](runs.md#shots-and-results)).", None,
                       refused(0, 1.5, "3", None, 2**31)),
    "mode": RunOption("sync_mode", '`"sync"` or `"async"`, any letter case, `str` or `bytes`', "async",
                      "`async` queues the job on the backend's worker thread and returns at once; "
                      "`job.result()` waits for it ([Jobs](runs.md#jobs)).", '`"sync"`',
                      refused("later", 1, None)),
    "performance": RunOption("performance", "one of the mode names {modes}, any letter case, `str` or `bytes` "
                             "(an `int` is refused)", "fixed_128",
                             "Chooses the bond limit of the run from the circuit's qubit count "
                             "([Bond limits](runs.md#bond-limits)).", None,
                             refused("fast", 1, None)),
    "quiet": RunOption("quiet", "a truth value: `True`, `False`, `None` (false), a number or an object with "
                       "`__bool__` (a `str` or a list is refused)", False,
                       "`False` prints the progress of a synchronous run: a line for each "
                       "instruction it executes.", None, TRUTH_REFUSED),
    "defaults": RunOption("defaults", "a truth value", False,
                          "`False` lets large two-qubit blocks use the faster divide-and-conquer SVD "
                          "instead of JacobiSVD ([Decompositions](runs.md#decompositions)).", None, TRUTH_REFUSED),
    "generate_amplitude": RunOption("generate_amplitude", "a truth value", True,
                                    "With `file=`, writes each shot's amplitude next to its bits "
                                    "([Amplitudes](runs.md#amplitudes)).", None, TRUTH_REFUSED),
    "file": RunOption("file", "a file name: `str`, `bytes` or `os.PathLike`", "FILE",
                      "Writes a line for every shot to that file, which must be a regular file "
                      "([Files](runs.md#files)).", "no file",
                      [Refusal(TypeError, "what is no file name (`None`, a number, an `os.PathLike` whose "
                                          "`__fspath__` gives none)", [None, 1, NoName()]),
                       Refusal(ValueError, "a name holding a NUL character", ["a\0b", b"a\0b"]),
                       Refusal(UnicodeEncodeError, "a `str` that has no bytes in the file system's encoding "
                                                   "(a lone surrogate)", ["\ud800"]),
                       Refusal(RuntimeError, "a file it cannot open, a directory among them", ["."])]),
    "transfer_to_cpu": RunOption("transfer_to_cpu", "a truth value", False,
                                 "Recorded in the usage report; the run itself does not change.", None,
                                 TRUTH_REFUSED),
    "threshold": RunOption("threshold", "an `int` within 64 bits", 32,
                           'The bond limit of `performance="CUSTOM"` (64 where it is 0 or less); other '
                           "modes leave it unread ([Bond limits](runs.md#bond-limits)).", None,
                           refused(1.5, "3", None, 2**64)),
    "max_threads": RunOption("max_threads", "an `int` within 32 bits", 1,
                             "Bounds the shot threads a run shares its shots among: at most this many and "
                             "never more than the host's processors less two, which a value below 0 stands "
                             "for too; 0 or 1 makes every shot on the run's own thread "
                             "([Shot threads](runs.md#shot-threads)).", None,
                             refused(1.5, "2", None, 2**33)),
    "precision": RunOption("is_double_precision", '`"single"` or `"double"`, any letter case, `str` or `bytes`',
                           "double",
                           "The precision of this run and of every later run that does not choose one, on "
                           "every backend ([Process-wide precision](runs.md#process-wide-precision)).",
                           'the one chosen last, by a run or by `get_backend(precision=...)`; '
                           '`"single"` at first', refused("triple", 1, True, None)),
    "global_phase": RunOption("global_phase", "a finite number", 0.5,
                              "The global phase of the run, in place of the circuit's own "
                              "([Global phase](circuits.md#global-phase)).", "the circuit's phase",
                              [Refusal(ValueError, "NaN or an infinity",
                                       [float("nan"), float("inf"), float("-inf")]),
                               Refusal(RuntimeError, None, ["0.5", None, 1j])]),
    "final_layout": RunOption("final_layout", "a sequence of `int`: a permutation of the circuit's qubits",
                              [1, 0],
                              "Renames the qubits ahead of the first measurement or reset "
                              "([Final layouts](runs.md#final-layouts)).", "the circuit's layout",
                              refused([0, 0], [0], [0, 2], [0, 1.5], "01", None)),
    "guide": RunOption("guide", "a sequence of `str` or `bytes` made of `0` and `1`", ["11"],
                       "String i forces the outcomes of shot i, qubit k by its k-th character from the "
                       "right ([Guides](runs.md#guides)).", "none",
                       refused(["12"], [1], "11", None)),
    "OpenQASM": RunOption("OpenQASM_program", "`None` only (as if left out)", None,
                          "No program object can be passed yet.", "`None`", refused(1, "x")),
    "inputs": RunOption("inputs", 'a list of `{"param": name, "values": [...]}`', [],
                        "The input values of an OpenQASM 3 program run from its file "
                        "([Input values](openqasm3.md#input-values)); a circuit's run reads no input.",
                        "none",
                        [Refusal(KeyError, 'an entry without `"values"`', [[{"param": "n"}]]),
                         Refusal(RuntimeError, None, [1, None, [1], [{"values": [1]}]])]),
}

# option given by place: (what its place takes, values that it refuses with
# RuntimeError, which the test runs). The place of `file` refuses as the
# keyword does.
RUN_PLACES = {
    "shots": ("an `int`", [1.5, None]),
    "sync_mode": ("`True` (run now) or `False` (queue)", [1, None]),
    "performance": ("an `int` from 0 to 11", [12, -1, "FIXED_128"]),
    "quiet": ("`True` or `False`", [1, None]),
    "defaults": ("`True` or `False`", [1]),
    "generate_amplitude": ("`True` or `False`", [1]),
    "file": ("a file name", None),
    "transfer_to_cpu": ("`True` or `False`", [1]),
    "threshold": ("an `int`", [1.5, 2**40]),
    "max_threads": ("an `int`", [None, 2**40]),
    "is_double_precision": ("`True` (double) or `False` (single)", [1, None]),
}


def refused_cell(refusals):
    """`KeyError` for ...; `RuntimeError` for any other."""
    named = [f"{code(r.error.__name__)} for {r.which}" for r in refusals if r.which]
    rest = [code(r.error.__name__) + (" for any other" if named else "") for r in refusals if not r.which]
    return "; ".join(named + rest)


RUN_INTRO = """\
# Run options

Back to [the front page](../README.md).

`backend.run(qc, ...)` and `backend.run(path, ...)` take their options as
keywords (`run(qc, shots=1000, performance="FIXED_256")`), and the first
eleven also by their place after the circuit. This page is made from the
option table of `run` (`src/python/run_option_table.cpp`) and the defaults of
its options by `scripts/reference_pages.py`; `tests/python/test_reference_pages.py`
fails where the page and the table disagree, runs once with each keyword,
and checks what values each option does not take raise. Such a value is
refused before anything runs, with the exception the table names; a keyword
the table does not hold (`Shots`) is not read.

## Contents

- [Keywords](#keywords)
- [Values by place](#values-by-place)

## Keywords

A keyword wins over the value of its option given by place.

| Keyword | Values | Default | What it does | A value it does not take raises |
|---|---|---|---|---|
"""


def python_default(text):
    """A RunOptions default as Python writes it (true as True, 64 as 64)."""
    return code(text.capitalize() if text in ("true", "false") else text)


def run_options_page():
    table = run_option_table()
    defaults = run_option_defaults()
    modes = run_mode_names()
    out = [RUN_INTRO.rstrip("\n")]
    for name, position in table:
        if position is not None:
            continue
        option = RUN_OPTIONS[name]
        default = option.default
        if default is None:
            value = defaults[option.field]
            default = code(f'"{modes[int(value)]}"') if name == "performance" else python_default(value)
        values = option.values.replace("{modes}", ", ".join(code(m) for m in modes))
        out.append(f"| `{name}` | {cell(values)} | {cell(default)} | {cell(option.does)} | "
                   f"{cell(refused_cell(option.refused))} |")
    out.append("")
    out.append("## Values by place\n")
    out.append("`run(qc, 100, False)` runs 100 shots queued. A value by place passes a test of its type "
               "first: where an `int` is taken any `int` (`True` too) passes, where a truth value is taken "
               "only `True` or `False` does, and the place of `performance` takes a mode's number (its "
               "place among the names above, 0 to 11). A value that fails its test, or that its "
               "option does not take, raises `RuntimeError`; the place of `file` raises as the keyword "
               "does.\n")
    out.append("| Place | Option | Takes |")
    out.append("|---|---|---|")
    for name, position in table:
        if position is None:
            continue
        out.append(f"| {position + 1} | `{name}` | {RUN_PLACES[name][0]} |")
    out.append("")
    return "\n".join(out)


# ---------------------------------------------------------------- gates

QUBIT_ARGS = re.compile(r"(qubit\d?|control_qubit\d?|target_qubit\d?|control_qubits|qubit_list|qr|ar)$")
NOT_PARAMETERS = {"self", "label", "classical_bit", "ancilla_qubits", "mode", "use_basis_gates"}


def gate_classes(hfl):
    """The registered gate classes, in registration order."""
    return [name for name, value in vars(hfl).items()
            if isinstance(value, type) and issubclass(value, hfl.Gate) and value is not hfl.Gate]


def table_gate_classes():
    """The Python names of the gate table's classes, by their registration place."""
    found = re.findall(r'Class\(\w+,\s*"(\w+)",\s*(\d+)\)', strip_comments(GATE_TABLE.read_text()))
    return [name for name, order in sorted(found, key=lambda f: int(f[1])) if int(order) > 0]


def method_signatures(hfl):
    """method -> (returned class, its first signature's arguments as (name, type)),
    for the QuantumCircuit methods that return a gate class."""
    classes = set(gate_classes(hfl))
    out = {}
    for name in sorted(vars(hfl.QuantumCircuit)):
        doc = getattr(getattr(hfl.QuantumCircuit, name), "__doc__", None) or ""
        sigs = re.findall(r"^(?:\d+\. )?" + re.escape(name) + r"\((.*)\) -> HalcyonForgeLib\.(\w+)$", doc, re.M)
        returned = {r for _, r in sigs}
        if len(returned) == 1 and returned <= classes:
            args = [tuple(a.split(": ", 1)[0:2]) if ": " in a else (a, "") for a in sigs[0][0].split(", ")]
            out[name] = (returned.pop(), [(n, t.split(" = ")[0]) for n, t in args])
    return out


def sample_call(hfl, method, args, controls=2, width=3):
    """A circuit of one call of `method` (args from its signature): angles
    0.3, complex entries of a unitary X, qubits 0, 1, ...; a list of controls
    `controls` long; a qubit list `width` long."""
    values, qubits = [], 0
    for name, kind in args:
        if name == "self" or name in NOT_PARAMETERS - {"classical_bit"}:
            continue
        if name == "control_qubits":
            values.append(list(range(qubits, qubits + controls)))
            qubits += controls
        elif name == "qubit_list":
            values.append(list(range(qubits, qubits + width)))
            qubits += width
        elif QUBIT_ARGS.match(name):
            values.append(qubits)
            qubits += 1
        elif name == "classical_bit":
            values.append(0)
        elif kind == "complex":
            values.append({"element00": 0, "element0": 1, "element10": 1, "element11": 0}[name])
        elif name == "pauli_operator":
            values.append("X" * width)
        elif name == "duration":
            values.append(1)
        elif name == "unit":
            values.append("dt")
        else:
            values.append(0.3)
    qc = hfl.QuantumCircuit(max(qubits, 1), max(qubits, 1))
    if method == "barrier":
        values = [[0]]
    gate = getattr(qc, method)(*values)
    return qc, gate


def written_words(text):
    """The gate words of a written text's instructions, each with whether the
    text defines it."""
    defined = set(re.findall(r"^gate (\w+)", text, re.M))
    body = text.split("// Instructions", 1)[1]
    words = []
    for line in body.splitlines():
        m = re.match(r"([A-Za-z_]\w*)", line)
        if m and not line.startswith("//"):
            words.append((m.group(1), m.group(1) in defined))
    return words


def quietly(call):
    with contextlib.redirect_stdout(io.StringIO()):
        return call()


def writes(qc):
    """(OpenQASM 2.0 word, OpenQASM 3 word) of a one-gate circuit; a word
    with "(defined)" where the text defines it."""
    out = []
    for write in (qc.qasm, qc.qasm3):
        words = sorted(set(written_words(quietly(write))))
        out.append(", ".join(code(w) + (" (defined)" if d else "") for w, d in words))
    return tuple(out)


def takes(qc, operation):
    try:
        quietly(getattr(qc, operation))
        return "yes"
    except RuntimeError:
        return "no"


def summarise(outcomes, unit):
    """'1 control: a; 2 to 4: b; 5 or more: c' from [(count, text)]."""
    groups = []
    for count, text in outcomes:
        if groups and groups[-1][2] == text:
            groups[-1][1] = count
        else:
            groups.append([count, count, text])
    if len(groups) == 1:
        return groups[0][2]
    parts = []
    for k, (low, high, text) in enumerate(groups):
        if k == len(groups) - 1:
            span = f"{low} or more"
        else:
            span = f"{low}" if low == high else f"{low} to {high}"
        if k == 0:
            span += " " + (unit[:-1] if span == "1" else unit)
        parts.append(f"{span}: {text}")
    return "; ".join(parts)


# Control counts and list lengths a gate of a list of qubits is written and
# checked at.
LIST_SIZES = range(1, 7)


def gate_facts(hfl):
    """One row per gate class: (class, methods, qubits, parameters, OpenQASM
    2.0, OpenQASM 3, inverse, control)."""
    signatures = method_signatures(hfl)
    rows = []
    for cls in gate_classes(hfl):
        methods = [m for m, (c, _) in signatures.items() if c == cls]
        if not methods:
            rows.append((cls, "—", "—", "—", "—", "—", "—", "—"))
            continue
        # The method of a list of qubits, where there is one, says the most.
        listed = [m for m in methods if {"control_qubits", "qubit_list"} & {n for n, _ in signatures[m][1]}]
        first = (listed or methods)[0]
        args = signatures[first][1]
        names = [n for n, _ in args]
        others = [m for m in methods if m not in listed and listed]
        parameters = [n for n, _ in args if n not in NOT_PARAMETERS and not QUBIT_ARGS.match(n)]
        if "control_qubits" in names:
            qubits, unit, sizes = "controls + 1", "controls", LIST_SIZES
        elif "qubit_list" in names:
            qubits, unit, sizes = "as many as listed", "qubits", LIST_SIZES
        elif first == "barrier":
            qubits, unit, sizes = "as many as listed (all without a list)", None, [1]
        else:
            qubits, unit, sizes = str(sum(1 for n in names if QUBIT_ARGS.match(n))), None, [1]
        if others:
            qubits += " (" + ", ".join(
                f"{code(m)}: {sum(1 for n, _ in signatures[m][1] if QUBIT_ARGS.match(n))}" for m in others) + ")"
        facts = []
        for size in sizes:
            qc, _ = sample_call(hfl, first, args, controls=size, width=size)
            facts.append((size, writes(qc) + (takes(qc, "inverse"), takes(qc, "control"))))
        columns = []
        for k in range(4):
            column = [(size, f[k]) for size, f in facts]
            columns.append(summarise(column, unit) if unit else column[0][1])
        rows.append((cls, ", ".join(code(m) for m in methods), qubits,
                     ", ".join(code(p) for p in parameters) or "—", *columns))
    return rows


GATES_INTRO = """\
# Gates

Back to [the front page](../README.md).

Every gate class of the module, with the `QuantumCircuit` methods that
return it, its qubits and parameters, the names the OpenQASM 2.0 writer
(`qc.qasm()`) and the OpenQASM 3 writer (`qc.qasm3()`) give it, and whether
`qc.inverse()` and `qc.control()` take a circuit that holds it. This page is
made by `scripts/reference_pages.py` from the classes the module registers,
the signatures of its methods, and a one-gate circuit of each written out,
inverted and controlled; `tests/python/test_reference_pages.py` fails where the
page and the module disagree.

## Contents

- [Reading the table](#reading-the-table)
- [One qubit](#one-qubit)
- [Two qubits](#two-qubits)
- [Three qubits and more](#three-qubits-and-more)
- [Measurements, resets, barriers and built gates](#measurements-resets-barriers-and-built-gates)

## Reading the table

A name marked "(defined)" is written with a `gate` definition of its own in
the text, before the instructions; one without the mark is a gate of the
dialect's include file (`qelib1.inc`, `stdgates.inc`), or the dialect's own
word (`measure`, a `delay[...]` statement, or `U` where a gate is written as
the `U` call of its matrix, decomposed). A writer that numbers a
definition (`rv_1`) numbers each one it writes in a text. Where a gate takes
a list of control qubits or of qubits, the columns say what a call of 1 to
6 of them gives. `inverse()` refuses a circuit that holds a gate built from
other gates (its record is a composite) with "This circuit cannot be
inverted"; `control()` refuses the gates it cannot control with "Gate ... is
not supported at this time for this operation". A multi-controlled gate's
decompositions are described in [Multi-controlled gates and
circuit operations](operations.md).

"""

GATE_GROUPS = [("One qubit", lambda r: r[2] == "1" and r[0] not in ("MeasGate", "ResetGate", "DelayGate")),
               ("Two qubits", lambda r: r[2] == "2"),
               ("Three qubits and more", lambda r: r[2] not in ("1", "2", "—") and r[0] != "BarrierGate"),
               ("Measurements, resets, barriers and built gates", lambda r: True)]


def gates_page(hfl=None):
    if hfl is None:
        import HalcyonForgeLib as hfl
    rows = gate_facts(hfl)
    out = [GATES_INTRO]
    placed = set()
    for title, belongs in GATE_GROUPS:
        out.append(f"## {title}\n")
        if title.startswith("Measurements"):
            out.append("`DelayGate` waits ([Delays](runs.md#delays)); `UserGate` is a class no method "
                       "returns: `to_gate()` returns a `Gate`.\n")
        out.append("| Class | Methods | Qubits | Parameters | OpenQASM 2.0 | OpenQASM 3 | `inverse()` | `control()` |")
        out.append("|---|---|---|---|---|---|---|---|")
        for row in rows:
            if row[0] in placed or not belongs(row):
                continue
            placed.add(row[0])
            out.append("| " + " | ".join([code(row[0])] + [cell(c) for c in row[1:]]) + " |")
        out.append("")
    return "\n".join(out)


# ---------------------------------------------------------------- all pages

PAGES = {
    "docs/gates.md": gates_page,
    "docs/report-codes.md": report_codes_page,
    "docs/run-options.md": run_options_page,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", action="store_true", help="exit 1 where a page differs from what its source makes now")
    args = parser.parse_args()
    differ = False
    for path, make in PAGES.items():
        text = make()
        target = ROOT / path
        if args.check:
            old = target.read_text() if target.exists() else ""
            if old != text:
                differ = True
                sys.stdout.writelines(difflib.unified_diff(old.splitlines(True), text.splitlines(True),
                                                           path, "made from its source now"))
        else:
            target.write_text(text)
            print(f"wrote {path}")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())

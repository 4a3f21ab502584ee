"""OpenQASM 3 interpreter figures. Prints figures; asserts nothing.

(a) Load time of a generated program of N gate statements (default 20,000)
    with loops and subroutines, and of N plain gate statements, with
    qiskit.qasm3.loads side by side when it is installed (benchmark
    environment only: `pip install qiskit qiskit-qasm3-import`).
(b) Shots per second of BackendV2.run on a file whose program reads measured
    bits (repeat-until-success), interpreted once per shot, with the number
    of shot threads used.
(c) With --runaway: runaway programs, each in a child interpreter, with the
    time and the child's peak memory until a bound refuses them, and the
    report's first line: the work of a turn in steps (long statements and
    comments, deep parentheses, arrays made and copied, wide registers, names
    looked up, printing), the memory of classical values (recursion and
    declarations of large arrays and bit registers, aliases and array
    arguments), gate calls that multiply
    (nested empty gates, pow of an empty gate in a loop), statements nested
    100,000 deep in each form, includes that multiply (31 files, each
    including the next twice) and the counted bounds; programs whose work
    must grow only linearly with their length (a million-digit literal, a
    million-case switch), which load; and the shapes of names, scopes,
    parameters, registers and bits (a bit register declared at thousands
    of sizes, long names, loops inside deep blocks, gates of many parameters, long parameter
    lists, chains and joins of aliases), which load or meet a bound (about
    a quarter of an hour in all).
(d) With --long-line K: a loop of N iterations (--iterations) after a K KB block
    comment on the loop's own line, on the line before it, and on its
    line with the body on the next: the reader goes back on every iteration,
    and its cost must not grow with the length of the line.

    python bench/qasm3/qasm3_bench.py [--gates N] [--shots N] [--runaway]
                                      [--long-line K [--iterations N]]
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import time

import HalcyonForgeLib as hfl

try:
    from qiskit import qasm3 as qiskit_qasm3
except ImportError:  # the side-by-side column is left out
    qiskit_qasm3 = None

HEADER = 'OPENQASM 3.0;\ninclude "stdgates.inc";\n'


def plain_program(gates, qubits=24, seed=20261212):
    rng = random.Random(seed)
    lines = [HEADER, f"qubit[{qubits}] q;", f"bit[{qubits}] c;"]
    for _ in range(gates):
        a, b = rng.sample(range(qubits), 2)
        kind = rng.random()
        if kind < 0.4:
            lines.append(f"h q[{a}];")
        elif kind < 0.7:
            lines.append(f"rz({rng.uniform(-3, 3):.6f}) q[{a}];")
        else:
            lines.append(f"cx q[{a}], q[{b}];")
    lines.append("c = measure q;")
    return "\n".join(lines)


def structured_program(gates, qubits=24, seed=20261212):
    """About `gates` gate statements executed, through loops and subroutines."""
    rng = random.Random(seed)
    lines = [HEADER, f"qubit[{qubits}] q;", f"bit[{qubits}] c;",
             "def layer(qubit[2] pair, float[64] ang) { rz(ang) pair[0]; cx pair[0], pair[1]; }",
             "gate blk(theta) a, b { h a; rz(theta) b; cx a, b; }"]
    executed = 0
    while executed < gates:
        kind = rng.random()
        a, b = rng.sample(range(qubits), 2)
        if kind < 0.3:
            lines.append(f"for int k in [0:{qubits - 2}] {{ h q[k]; cx q[k], q[k + 1]; }}")
            executed += 2 * (qubits - 1)
        elif kind < 0.6:
            lines.append(f"layer(q[{{{a}, {b}}}], {rng.uniform(-3, 3):.6f});")
            executed += 2
        elif kind < 0.8:
            lines.append(f"blk({rng.uniform(-3, 3):.6f}) q[{a}], q[{b}];")
            executed += 3
        else:
            lines.append(f"int i{len(lines)} = 0; while (i{len(lines)} < 4) {{ x q[{a}]; i{len(lines)} += 1; }}")
            executed += 4
    lines.append("c = measure q;")
    return "\n".join(lines), executed


def timed(fn, repeat):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


BIG = "array[int[64], 10000000]"
RUNAWAY = {
    "x gate loop": "qubit q; while (true) { x q; }",
    "cx gate loop": "qubit[2] q; while (true) { cx q[0], q[1]; }",
    "ccx gate loop": "qubit[3] q; while (true) { ccx q[0], q[1], q[2]; }",
    "measure loop": "qubit q; bit c; while (true) { c = measure q; }",
    "i += 1 loop": "qubit q; int i = 0; while (true) { i += 1; }",
    "empty loop": "qubit q; while (true) { }",
    "nested for loops": "qubit q; for int a in [0:99999] { for int b in [0:99999] { } }",
    "for over 10^12": "qubit q; for int i in [0:1000000000000] { }",
    "fan-out calls": "qubit q; def f(int n) { if (n > 0) { f(n - 1); f(n - 1); } } f(40);",
    "50 statements": "qubit q; int j = 0; while (true) { " + "j += 1; " * 50 + "}",
    "a=b; x 250": "qubit q; int a; int b; while (true) { " + "a=b;" * 250 + " }",
    "if(b){} x 150": "qubit q; bool b = false; while (true) { " + "if(b){}" * 150 + " }",
    "{int a;} x 150": "qubit q; while (true) { " + "{int a;}" * 150 + " }",
    "2000-term sums": "qubit q; int j = 0; while (true) { j = " + "+".join(["1"] * 2000) + "; }",
    "1 MB comment": "qubit q; int i = 0; while (true) { i += 1; /*" + "x" * 1000000 + "*/ }",
    "10M array a turn": f"qubit q; for int i in [0:999999] {{ {BIG} a; }}",
    "1M array copies": "qubit q; array[int[64], 1000000] b; while (true) { array[int[64], 1000000] a = b; }",
    "1M-bit negation": "qubit q; bit[1048576] b; while (true) { b = ~b; }",
    "1M-bit reads": "qubit q; bit[1048576] b; int n = 0; while (true) { if (b == 0) { n += 1; } }",
    "print(1)": "qubit q; while (true) { print(1); }",
    "print 1M array": "qubit q; array[float[64], 1000000] a; while (true) { print(a); }",
    "200k declarations": "qubit q; " + " ".join(f"int v{k};" for k in range(200000)),
    "40k names, loop": "qubit q; " + " ".join(f"int v{k};" for k in range(40000)) + " while (true) { v39999 += 1; }",
    "100k gates": "qubit q; " + " ".join(f"gate g{k} a {{ }}" for k in range(100000)),
    "recursion, arrays": f"qubit q; def f(int n) -> int {{ {BIG} a; return f(n + 1); }} int total = f(0);",
    "40 big arrays": "qubit q; " + " ".join(f"{BIG} a{k};" for k in range(40)),
    "4M bools in calls": "qubit q; def f(mutable array[bool, #dim=1] a, int n) { f(a, n + 1); } "
                         "array[bool, 4000000] a; f(a, 0);",
    "4M ints in calls": "qubit q; def f(mutable array[int[64], #dim=1] a, int n) { f(a, n + 1); } "
                        "array[int[64], 4000000] a; f(a, 0);",
    "let doubling x40": "qubit q; let a0 = q; " + " ".join(f"let a{k} = a{k - 1} ++ a{k - 1};"
                                                        for k in range(1, 41)),
    "1M-digit literal": "qubit q; float third = 0." + "3" * 1000000 + ";",
    "1M-case switch": "qubit q; int hit = 0; switch (999999) { "
                      + " ".join(f"case {k} {{ hit = {k}; }}" for k in range(1000000)) + " }",
    "nested empty gates": "qubit q; gate g0 a { } "
                          + " ".join(f"gate g{k} a {{ g{k - 1} a; g{k - 1} a; }}" for k in range(1, 29)) + " g28 q;",
    "pow, empty gate": "qubit q; gate g0 a { } for int i in [0:1999999] { pow(1000000) @ g0 q; }",
    "1M bits a frame": "qubit q; def f(int n) { bit[1048576] b; f(n + 1); } f(0);",
    "300 1M-bit registers": "qubit q; " + " ".join(f"bit[1048576] b{k};" for k in range(300)),
    "255 parens a turn": "qubit q; while (true) { float e = " + "(" * 255 + "1.0" + ")" * 255 + "; }",
    "nested h gates": "qubit q; gate g0 a { h a; } "
                      + " ".join(f"gate g{k} a {{ g{k - 1} a; g{k - 1} a; }}" for k in range(1, 21)) + " g20 q;" * 6,
    # Names, scopes, parameters, registers and bits: what a lookup, a
    # declaration or a call does must not grow with how many there are.
    "bit[k] at 6000 sizes": "qubit q; " + " ".join(f"{{ bit[{k}] b; }}" for k in range(1, 6001)),
    "bit[k] twice, 3000 sizes": "qubit q; " + " ".join(f"{{ bit[{k}] b; bit[{k}] c; }}" for k in range(1, 3001)),
    "100k bits in a block": "qubit q; { " + " ".join(f"bit b{k};" for k in range(100000)) + " }",
    "100k empty qregs": "qubit q; " + " ".join(f"qubit[0] z{k};" for k in range(100000)) + " while (true) { h q; }",
    "1M bits measured": "qubit q; bit[1048576] c; for int i in [0:1048575] { c[i] = measure q; }",
    "100 kB gate name": lambda: HEADER + "qubit q; gate " + "g" * 100000 + " a { } gate c0 a { " + "g" * 100000
                                + " a; } " + " ".join(f"gate c{k} a {{ c{k - 1} a; c{k - 1} a; }}"
                                                      for k in range(1, 26)) + " c25 q;",
    "100 kB loop variable": "qubit q; for int " + "v" * 100000 + " in [0:100000000] { }",
    "995 blocks, sizeof": "qubit q; array[int, 4] a; int n; " + "{ " * 995
                          + "for int i in [0:100000000] { n = sizeof(a); }" + " }" * 995,
    "995 blocks, nop": "qubit[1000] q; " + "{ " * 995 + "while (true) { nop q; }" + " }" * 995,
    "300 params, 100 uses": "qubit q; gate g(" + ", ".join(f"p{k}" for k in range(300)) + ") a { "
                            + "gphase(p0); " * 100 + "} while (true) { g(" + ", ".join(["0.001"] * 300) + ") q; }",
    "def of 200k params": lambda: HEADER + "qubit q; def f(" + ", ".join(f"int p{k}" for k in range(200000))
                                  + ") { }",
    "gate of 200k params": lambda: HEADER + "qubit q; gate g(" + ", ".join(f"p{k}" for k in range(200000))
                                   + ") a { }",
    "10 kB def params": "qubit q; def f(" + ", ".join(f"int {'p' * 10000}{k}" for k in range(100)) + ") { } "
                        "while (true) { f(" + ", ".join(["0"] * 100) + "); }",
    "alias chain of 900": "qubit[1000] q; let a0 = q; " + " ".join(f"let a{k} = a{k - 1};" for k in range(1, 901))
                          + " while (true) { nop a900; }",
    "alias of 1000 parts": "qubit[1000] q; let a = " + " ++ ".join(f"q[{k}]" for k in range(1000))
                           + "; while (true) { nop a; }",
    # Statements nested without braces, 100,000 deep, in each form: refused at
    # the bound of 1000 nested scopes (they ended the process with SIGSEGV).
    "if(b) x 100k": "qubit q; bool b = false; " + "if(b)" * 100000 + ";",
    "else if x 100k": "qubit q; bool b = false; if(b){}" + "else if(b){}" * 100000,
    "if(b){}else x 100k": "qubit q; bool b = false; " + "if(b){}else " * 100000 + ";",
    "while(b) x 100k": "qubit q; bool b = false; " + "while(b)" * 100000 + ";",
    "for x 100k": "qubit q; " + "for int i in [0:0]" * 100000 + ";",
    "{ x 100k": "qubit q; " + "{" * 100000 + "}" * 100000,
}


def include_chain(directory, stem, last, body):
    """<stem>1.inc .. <stem><last>.inc in directory, each including the next
    twice, the last holding body: one include opens 2^last files."""
    for k in range(1, last):
        with open(os.path.join(directory, f"{stem}{k}.inc"), "w") as f:
            f.write(f'include "{stem}{k + 1}.inc";\ninclude "{stem}{k + 1}.inc";\n')
    with open(os.path.join(directory, f"{stem}{last}.inc"), "w") as f:
        f.write(body)
    return f'include "{stem}1.inc";\n'


# The child keeps the report's first line of what the load prints: a program
# that prints runs away with gigabytes of text, which neither it nor the
# parent (whose children inherit its peak memory) may hold.
RUNAWAY_CHILD = """
import resource, sys, time
import HalcyonForgeLib as hfl
class Reports:
    line = "(no report)"
    def write(self, text):
        if text.startswith("Error"):
            Reports.line = text.split(" Found in")[0]
        return len(text)
    def flush(self):
        pass
program = sys.stdin.read()
loader = getattr(hfl, sys.argv[1])()
sys.stdout = Reports()
t0 = time.perf_counter()
try:
    loader.loads(program, include_path=sys.argv[2])
except (RuntimeError, MemoryError):
    pass
seconds = time.perf_counter() - t0
sys.stdout = sys.__stdout__
print(seconds, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024, Reports.line)
"""


def runaway_figures(programs, loader="OpenQASM", include_path=""):
    """Loads each program with hfl.<loader>().loads in a child interpreter and
    prints its time, the child's peak memory and the report's first line. A
    program may be given as a function that makes it, so that a large text
    is made only for its own child (a child starts with the peak memory of
    its parent). Include files are looked up in include_path."""
    for label, program in programs.items():
        text = program() if callable(program) else program
        out = subprocess.run([sys.executable, "-c", RUNAWAY_CHILD, loader, include_path], input=text,
                             capture_output=True, text=True)
        del text
        seconds, peak, report = out.stdout.split(maxsplit=2)
        print(f"  {label:18s} {float(seconds):6.1f} s  peak {float(peak):6.0f} MB  {report.strip()}")


def runaway():
    print("(c) runaway programs until a bound refuses them (child interpreters)")
    runaway_figures({label: body if callable(body) else HEADER + body for label, body in RUNAWAY.items()})
    # Includes that multiply: each file includes the next twice.
    with tempfile.TemporaryDirectory() as directory:
        runaway_figures({
            "31 files, each twice": HEADER + "qubit q;\n" + include_chain(directory, "f", 31, "// last\n"),
            "and a gate in the last": HEADER + "qubit q;\n" + include_chain(directory, "g", 31, "x q;\n"),
        }, include_path=directory)


def long_line(kilobytes, iterations):
    print(f"(d) while loop of {iterations} iterations after a {kilobytes} KB comment")
    filler = "/*" + "x" * (kilobytes * 1024) + "*/ "
    loop = f"int i = 0; while (i < {iterations}) {{ i += 1; }}"
    body_below = f"int i = 0; while (i < {iterations}) {{\n i += 1; }}"
    for label, body in (("same line", filler + loop), ("line break before", filler + "\n" + loop),
                        ("body on next line", filler + body_below)):
        seconds = timed(lambda: hfl.OpenQASM().loads(HEADER + "qubit q; " + body), 1)
        print(f"  {label:18s} {seconds:7.2f} s  ({len(body) / 1024:.0f} KB line)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gates", type=int, default=20000)
    parser.add_argument("--shots", type=int, default=10000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--runaway", action="store_true")
    parser.add_argument("--long-line", type=int, default=0, metavar="K")
    parser.add_argument("--iterations", type=int, default=100000)
    args = parser.parse_args()
    if args.long_line:
        long_line(args.long_line, args.iterations)
        return

    print(f"(a) load time, {args.gates} gate statements")
    plain = plain_program(args.gates)
    structured, executed = structured_program(args.gates)
    for label, text, statements in (("plain", plain, args.gates), ("loops+subroutines", structured, executed)):
        ours = timed(lambda: hfl.OpenQASM().loads(text), args.repeat)
        line = f"  {label:18s} ours {ours * 1e3:9.1f} ms  {statements / ours:12,.0f} statements/s"
        if qiskit_qasm3 is not None:
            try:
                theirs = timed(lambda: qiskit_qasm3.loads(text), 1)
                line += f"   qiskit.qasm3.loads {theirs:8.2f} s  ratio {theirs / ours:8.1f}x"
            except Exception as exc:  # qiskit's importer lacks some statements
                line += f"   qiskit.qasm3.loads: {type(exc).__name__}"
        print(line)

    print(f"(b) BackendV2.run(file), repeat-until-success, {args.shots} shots")
    program = HEADER + "qubit q; bit c; h q; c = measure q; while (c == 0) { reset q; h q; c = measure q; }\n"
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "rus.qasm")
        with open(path, "w") as f:
            f.write(program)
        backend = hfl.HalcyonForgeProvider().get_backend()
        t0 = time.perf_counter()
        counts = backend.run(path, shots=args.shots).result().get_counts()
        elapsed = time.perf_counter() - t0
    processors = os.cpu_count() or 1
    host = processors if processors < 4 else processors - 2
    threads = max(1, min(host, 24, 10, -(-(args.shots - 1) // 100))) if args.shots > 101 else 1
    print(f"  {args.shots / elapsed:,.0f} shots/s ({elapsed:.2f} s), {threads} shot threads, counts {counts}")
    if args.runaway:
        runaway()


if __name__ == "__main__":
    main()

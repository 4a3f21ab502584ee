"""Load time and statement throughput of the OpenQASM 2.0 loader on the
largest programs of the test corpus and on a generated 100,000-gate program,
with qiskit's qasm2.loads side by side when qiskit is installed (benchmark
environment only: `pip install qiskit`). With --runaway: programs whose gate
definitions multiply, expressions and gate calls nested far past their
bounds and includes that multiply (31 files, each including the next twice),
each in a child interpreter, with the time and the child's peak memory until
a bound refuses them, and the report's first line (long gate names and gates
of many parameters among them), and programs that load in time that grows
with their length: a register for each of a million bits, a gate of 200,000
parameters, 100,000 registers of no qubits (about two minutes in all); then
files of the reader's largest size, 256 MB, each of one shape (statements
written out, broadcasts, barriers and measurements of whole registers,
conditions, definitions, a gate's body, signatures, registers of no qubits,
statements of millions of operands or values, long names and literals,
comments), loaded by a child that a watchdog stops past 6 GB or four minutes,
and the same for OpenQASM 3 programs (about ten minutes more).
Prints figures; asserts nothing.

    python bench/qasm/qasm2_bench.py [--repeat N] [--gates N] [--runaway]
"""
import argparse
import itertools
import os
import pathlib
import random
import subprocess
import sys
import tempfile
import time

import HalcyonForgeLib as hfl

try:
    import qiskit
    from qiskit import qasm2 as qiskit_qasm2
except ImportError:  # the side-by-side column is left out
    qiskit = None

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = ROOT / "tests" / "data" / "qasm2" / "mqt_bench"
sys.path.insert(0, str(ROOT / "bench" / "qasm3"))
from qasm3_bench import include_chain, runaway_figures  # noqa: E402

HEADER = 'OPENQASM 2.0;\ninclude "qelib1.inc";\n'


def nested_gates(depth, innermost, arguments="a"):
    """g0 with the innermost body, and g1 .. g<depth>, each calling the one before twice."""
    return f"gate g0 {arguments} {{ {innermost} }}\n" + "".join(
        f"gate g{k} {arguments} {{ g{k - 1} {arguments}; g{k - 1} {arguments}; }}\n" for k in range(1, depth + 1))


RUNAWAY = {
    "empty, 100 calls": HEADER + nested_gates(21, "") + "qreg q[1];\n" + "g21 q[0];\n" * 100,
    "empty, 1000 calls": HEADER + nested_gates(21, "") + "qreg q[1];\n" + "g21 q[0];\n" * 1000,
    "empty, depth 60": HEADER + nested_gates(60, "") + "qreg q[1];\ng60 q[0];\n",
    "h, 6 calls": HEADER + nested_gates(20, "h a;") + "qreg q[1];\n" + "g20 q[0];\n" * 6,
    "ccx, 1 call": HEADER + "qreg q[3];\n" + nested_gates(20, "ccx a, q[1], q[2];") + "g20 q[0];\n",
    "long angles": HEADER + "gate r(t) a { rz(" + "+".join(["t"] * 2000) + ") a; }\n"
                   + nested_gates(9, "r(0.5) a;") + "qreg q[1];\n" + "g9 q[0];\n" * 200,
    "64 qubits": HEADER + nested_gates(14, "", ", ".join(f"a{k}" for k in range(64))) + "qreg q[64];\n"
                 + ("g14 " + ", ".join(f"q[{k}]" for k in range(64)) + ";\n") * 200,
    # A gate of a 100,000-character name called through a chain of short
    # gates 2^24 times, and a gate of 300 parameters whose body uses one of
    # them 100 times called 2^14 times: what a call costs must not grow with
    # the name or the signature.
    "100 kB gate name": lambda: HEADER + "gate " + "g" * 100000 + " a { }\ngate c0 a { " + "g" * 100000 + " a; }\n"
                                + "".join(f"gate c{k} a {{ c{k - 1} a; c{k - 1} a; }}\n" for k in range(1, 25))
                                + "qreg q[1];\nc24 q[0];\n",
    "300 params, 100 uses": HEADER + "gate idle(t) a { }\ngate many(" + ", ".join(f"x{k}" for k in range(300))
                            + ") a { " + "idle(x0) a; " * 100 + "}\n"
                            + nested_gates(14, "many(" + ", ".join(["0.5"] * 300) + ") a;") + "qreg q[1];\ng14 q[0];\n",
    # Nesting far past the bounds: refused where they are met.
    "( x 100k": HEADER + "qreg q[1];\nrx(" + "(" * 100000 + "1" + ")" * 100000 + ") q[0];\n",
    "gate chain of 1000": HEADER + "gate g0 a { x a; }\n"
                          + "".join(f"gate g{k} a {{ g{k - 1} a; }}\n" for k in range(1, 1000)) + "qreg q[1];\ng999 q[0];\n",
    # Not runaways: a register for each bit, each measured, a gate of 200,000
    # parameters and 100,000 registers of no qubits before as many
    # statements load in time that grows with the file's length.
    "1M registers": lambda: HEADER + "qreg q[1];\n" + "".join(f"creg c{k}[1];\n" for k in range(1 << 20))
                            + "".join(f"measure q[0] -> c{k}[0];\n" for k in range(1 << 20)),
    "gate of 200k params": lambda: HEADER + "gate g(" + ", ".join(f"p{k}" for k in range(200000)) + ") a { }\n"
                                   + "qreg q[1];\n",
    "100k empty qregs": lambda: HEADER + "".join(f"qreg z{k}[0];\n" for k in range(100000)) + "qreg q[1];\n"
                                + "h q[0];\n" * 100000,
}


# Files of the reader's largest size (256 MB), each of one shape: a head,
# then a unit written as often as it fits (a function of k: the k-th unit),
# then a tail. Each must end within about a minute and 2 GB.
FULL_SIZE_BYTES = (256 << 20) - 4096
QASM3_HEADER = 'OPENQASM 3.0;\ninclude "stdgates.inc";\n'
FULL_SIZE_QASM2 = {
    "x q[0];": (HEADER + "qreg q[1];\n", "x q[0];\n", ""),
    "x q[0]; on one line": (HEADER + "qreg q[1];\n", "x q[0]; ", "\n"),
    "barrier q (1000)": (HEADER + "qreg q[1000];\n", "barrier q;\n", ""),
    "measure q -> c (1000)": (HEADER + "qreg q[1000];\ncreg c[1000];\n", "measure q -> c;\n", ""),
    "cx q, r (500)": (HEADER + "qreg q[500];\nqreg r[500];\n", "cx q, r;\n", ""),
    "measure q[0] -> c[0];": (HEADER + "qreg q[1];\ncreg c[1];\n", "measure q[0] -> c[0];\n", ""),
    "if (c == 1) x q[0];": (HEADER + "qreg q[1];\ncreg c[1];\n", "if (c == 1) x q[0];\n", ""),
    "reset q[0];": (HEADER + "qreg q[1];\n", "reset q[0];\n", ""),
    "gate definitions": (HEADER, lambda k: f"gate g{k} a {{ x a; }}\n", "qreg q[1];\n"),
    "opaque definitions": (HEADER, lambda k: f"opaque o{k} a;\n", "qreg q[1];\n"),
    "one gate's body": (HEADER + "gate g a { ", "x a; ", "}\nqreg q[1];\n"),
    "gate of many params": (HEADER + "gate g(p", lambda k: f"{k}, p", "x) a { }\nqreg q[1];\n"),
    "gate of many qubits": (HEADER + "gate g a", lambda k: f"{k}, a", "x { }\nqreg q[1];\n"),
    "empty qregs": (HEADER, lambda k: f"qreg z{k}[0];\n", "qreg q[1];\n"),
    "empty cregs": (HEADER + "qreg q[1];\n", lambda k: f"creg z{k}[0];\n", ""),
    "x of many operands": (HEADER + "qreg q[1];\nx q[0]", ", q[0]", ";\n"),
    "x of whole registers": (HEADER + "qreg q[1000];\nx q", ", q", ";\n"),
    "barrier, many operands": (HEADER + "qreg q[1];\nbarrier q[0]", ", q[0]", ";\n"),
    "x of empty registers": (HEADER + "qreg q[1];\nqreg z[0];\nx z", ", z", ";\n"),
    "user gate, many operands": (HEADER + "qreg q[1];\ngate g a { }\ng q[0]", ", q[0]", ";\n"),
    "rz of many values": (HEADER + "qreg q[1];\nrz(0", ", 0", ") q[0];\n"),
    "rz of a long sum": (HEADER + "qreg q[1];\nrz(0", "+0", ") q[0];\n"),
    "long literal": (HEADER + "qreg q[1];\nrz(0.", "3", ") q[0];\n"),
    "long gate name": (HEADER + "gate g", "g", " a { }\nqreg q[1];\n"),
    "long register name": (HEADER + "qreg q", "q", "[1];\n"),
    "comments": (HEADER + "qreg q[1];\n", "// x q[0];\n", ""),
}
FULL_SIZE_QASM3 = {
    "x q;": (QASM3_HEADER + "qubit q;\n", "x q;\n", ""),
    "barrier q (1000)": (QASM3_HEADER + "qubit[1000] q;\n", "barrier q;\n", ""),
    "measure q (1000)": (QASM3_HEADER + "qubit[1000] q;\nbit[1000] c;\n", "c = measure q;\n", ""),
    "i += 1;": (QASM3_HEADER + "qubit q;\nint i = 0;\n", "i += 1;\n", ""),
    "gate definitions": (QASM3_HEADER + "qubit q;\n", lambda k: f"gate g{k} a {{ x a; }}\n", ""),
    "one gate's body": (QASM3_HEADER + "qubit q;\ngate g a { ", "x a; ", "}\n"),
    "gate of many params": (QASM3_HEADER + "qubit q;\ngate g(p", lambda k: f"{k}, p", "x) a { }\n"),
    "subroutine definitions": (QASM3_HEADER + "qubit q;\n", lambda k: f"def f{k}() {{ }}\n", ""),
    "let aliases": (QASM3_HEADER + "qubit[2] q;\n", lambda k: f"let a{k} = q;\n", ""),
    "int declarations": (QASM3_HEADER + "qubit q;\n", lambda k: f"int v{k};\n", ""),
    "bit declarations": (QASM3_HEADER + "qubit q;\n", lambda k: f"bit b{k};\n", ""),
    "const declarations": (QASM3_HEADER + "qubit q;\n", lambda k: f"const int c{k} = 1;\n", ""),
    "barrier, many operands": (QASM3_HEADER + "qubit q;\nbarrier q", ", q", ";\n"),
    "comments": (QASM3_HEADER + "qubit q;\n", "// x q;\n", ""),
}

# The child prints its time, its peak memory and the first line of the
# report (what it printed, or the exception's message).
FULL_SIZE_CHILD = """
import resource, sys, time
import HalcyonForgeLib as hfl
class Reports:
    line = ""
    def write(self, text):
        if text.startswith("Error") and not Reports.line:
            Reports.line = text
        return len(text)
    def flush(self):
        pass
loader = getattr(hfl, sys.argv[1])()
sys.stdout = Reports()
t0 = time.perf_counter()
outcome = "loaded"
try:
    loader.load(sys.argv[2])
except MemoryError:
    outcome = "MemoryError"
except RuntimeError as e:
    outcome = Reports.line or str(e)
seconds = time.perf_counter() - t0
sys.stdout = sys.__stdout__
for place in (" Found in line", " in line:"):
    outcome = outcome.split(place)[0]
print(seconds, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024, outcome.splitlines()[0][:120])
"""


def write_full_size(path, head, unit, tail):
    """head, unit (or unit(k) for k = 0, 1, ...) as often as the file stays within FULL_SIZE_BYTES, tail."""
    with open(path, "w") as f:
        size = len(head) + len(tail)
        f.write(head)
        if isinstance(unit, str):
            chunk = unit * max(1, (1 << 20) // len(unit))
            while size + len(chunk) <= FULL_SIZE_BYTES:
                f.write(chunk)
                size += len(chunk)
            f.write(unit * ((FULL_SIZE_BYTES - size) // len(unit)))
        else:
            written = []
            for k in itertools.count():
                text = unit(k)
                if size + len(text) > FULL_SIZE_BYTES:
                    break
                written.append(text)
                size += len(text)
                if len(written) == 100000:
                    f.write("".join(written))
                    written = []
            f.write("".join(written))
        f.write(tail)


def resident_mb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def full_size_figures(shapes, loader, cap_mb=6000, cap_seconds=240):
    """Writes each shape as a file of about 256 MB and loads it with
    hfl.<loader>().load in a child, which a watchdog stops past cap_mb of
    memory or cap_seconds (so that a regression cannot take the machine)."""
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "shape.qasm")
        for label, (head, unit, tail) in shapes.items():
            write_full_size(path, head, unit, tail)
            child = subprocess.Popen([sys.executable, "-c", FULL_SIZE_CHILD, loader, path],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            start, peak, stopped = time.monotonic(), 0.0, ""
            while child.poll() is None:
                peak = max(peak, resident_mb(child.pid))
                if peak > cap_mb or time.monotonic() - start > cap_seconds:
                    stopped = f"stopped past {peak:.0f} MB after {time.monotonic() - start:.0f} s"
                    child.kill()
                time.sleep(0.05)
            out, err = child.communicate()
            if stopped or not out.strip():
                print(f"  {label:24s} {stopped or 'no figures: ' + err.strip()[-200:]}", flush=True)
                continue
            seconds, peak_mb, report = out.split(maxsplit=2)
            print(f"  {label:24s} {float(seconds):6.1f} s  peak {float(peak_mb):6.0f} MB  {report.strip()}",
                  flush=True)


def generated_program(gates, qubits=24, seed=20261212):
    rng = random.Random(seed)
    lines = ['OPENQASM 2.0;', 'include "qelib1.inc";', f"qreg q[{qubits}];", f"creg c[{qubits}];"]
    for _ in range(gates):
        kind = rng.random()
        a, b = rng.sample(range(qubits), 2)
        if kind < 0.3:
            lines.append(f"cx q[{a}],q[{b}];")
        elif kind < 0.5:
            lines.append(f"h q[{a}];")
        elif kind < 0.7:
            lines.append(f"rz({rng.uniform(-3.2, 3.2):.15f}) q[{a}];")
        elif kind < 0.85:
            lines.append(f"u3({rng.uniform(0, 3):.12f},{rng.uniform(-3, 3):.12f},pi/{rng.randint(1, 16)}) q[{a}];")
        elif kind < 0.95:
            lines.append(f"cp(-pi/{rng.randint(2, 64)}) q[{a}],q[{b}];")
        else:
            lines.append(f"ccx q[{a}],q[{b}],q[{rng.choice([q for q in range(qubits) if q not in (a, b)])}];")
    lines.append("measure q -> c;")
    return "\n".join(lines) + "\n"


def statements(text):
    return text.count(";") - 2  # the header and the include are not statements of the circuit


def best_time(load, text, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        load(text)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--gates", type=int, default=100_000)
    parser.add_argument("--largest", type=int, default=5)
    parser.add_argument("--runaway", action="store_true")
    args = parser.parse_args()
    if args.runaway:
        print("runaway gate definitions until a bound refuses them (child interpreters)")
        runaway_figures(RUNAWAY, "qasm2")
        # Includes that multiply: each file includes the next twice.
        with tempfile.TemporaryDirectory() as directory:
            runaway_figures({
                "31 files, each twice": HEADER + "qreg q[1];\n" + include_chain(directory, "f", 31, "// last\n"),
                "and a gate in the last": HEADER + "qreg q[1];\n" + include_chain(directory, "g", 31, "x q[0];\n"),
            }, "qasm2", include_path=directory)
        print("256 MB files of one shape each (child interpreters), OpenQASM 2.0")
        full_size_figures(FULL_SIZE_QASM2, "qasm2")
        print("the same, OpenQASM 3")
        full_size_figures(FULL_SIZE_QASM3, "OpenQASM")
        return

    # Gates record matrices in the precision of the latest run; use double, as a user comparing numbers would.
    hfl.BackendV2().run(hfl.QuantumCircuit(1, 1), precision="double")
    cases = [(path.name, path.read_text())
             for path in sorted(CORPUS.glob("*.qasm"), key=lambda p: p.stat().st_size, reverse=True)[:args.largest]]
    cases.append((f"generated_{args.gates}_gates", generated_program(args.gates)))

    print(f"qiskit: {qiskit.__version__ if qiskit else 'not installed'}; best of {args.repeat} runs")
    header = f"{'program':36} {'bytes':>9} {'stmts':>7} {'ours ms':>9} {'stmts/s':>11}"
    if qiskit:
        header += f" {'qiskit ms':>10} {'stmts/s':>11} {'ours/qiskit':>11}"
    print(header)
    for name, text in cases:
        n = statements(text)
        ours = best_time(lambda t: hfl.qasm2().loads(t), text, args.repeat)
        line = f"{name:36} {len(text):9d} {n:7d} {ours * 1e3:9.2f} {n / ours:11.0f}"
        if qiskit:
            # The legacy instructions give qiskit the same gate set as ours (p, u, cu, rxx, ... as built-ins).
            theirs = best_time(lambda t: qiskit_qasm2.loads(
                t, custom_instructions=qiskit_qasm2.LEGACY_CUSTOM_INSTRUCTIONS), text, args.repeat)
            line += f" {theirs * 1e3:10.2f} {n / theirs:11.0f} {ours / theirs:11.2f}"
        print(line)


if __name__ == "__main__":
    main()

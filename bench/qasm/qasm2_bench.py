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
parameters, 100,000 registers of no qubits (about two minutes in all).
Prints figures; asserts nothing.

    python bench/qasm/qasm2_bench.py [--repeat N] [--gates N] [--runaway]
"""
import argparse
import pathlib
import random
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

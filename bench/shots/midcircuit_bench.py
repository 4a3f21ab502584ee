"""Wall time of many shots of small circuits with mid-circuit measurements.

Two generated circuits, each a few hundred gates with measurements, resets
and gates conditioned on measured bits in the middle, in the manner of
semi-classical order finding and of error-correction rounds:

  qpe-5     5 qubits: qubit 0 is measured, reset and reused in each of 4
            rounds of controlled phases and Toffolis on the other four, and
            later rounds correct their phase by the earlier outcomes;
  adder-11  11 qubits: 3 rounds of a ripple-carry adder (majority and
            unmajority chains of Toffolis) whose sum bits are partly
            measured, reset and fed forward into the next round.

Each runs through BackendV2.run, in double precision, on three roads: the
circuit (loaded from its OpenQASM 2.0 text), the OpenQASM 2.0 file, and an
OpenQASM 3 file of the same program whose `if` statements read the measured
bits (interpreted once per shot); with all shot threads and with
max_threads=1. Where qiskit-aer can be imported (by AER_PYTHON, default this
interpreter), the same circuit runs on its matrix_product_state method with
all threads and with one, and the ratio Aer/ours is printed (above 1: ours is
faster). Every figure is the median of --repeat runs in one process after one
warm-up run; the processes of the roads and of Aer take turns, case by case.

Usage: PYTHONPATH=<dir holding HalcyonForgeLib> python bench/shots/midcircuit_bench.py
           [--shots 1000] [--repeat 5] [--cases qpe-5,adder-11] [--roads circuit,qasm2,qasm3]
Prints figures only; asserts nothing about time.
"""
import argparse
import os
import sys
import tempfile
import textwrap

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from aer_peer import aer_python, run_json  # noqa: E402

CASES = {"qpe-5": ("qpe", 5, 4), "adder-11": ("adder", 11, 3)}

# The circuits as text, shared by both simulators.
GENERATOR = textwrap.dedent('''
    import math
    import random


    def qpe_ops(n, rounds, seed=7):
        rng = random.Random(seed)
        work = list(range(1, n))
        ops = [("h", [], [q]) for q in work]
        for r in range(rounds):
            ops.append(("h", [], [0]))
            for i in range(len(work) - 1):
                a, b = work[i], work[i + 1]
                ops.append(("ccx", [], [0, a, b]))
                ops.append(("cu1", [rng.uniform(0.1, 3.0)], [0, a]))
                ops.append(("cx", [], [b, a]))
            for i, a in enumerate(work):
                ops.append(("h", [], [a]))
                for k, b in enumerate(work[i + 1:i + 4]):
                    ops.append(("cu1", [math.pi / 2 ** (k + 1)], [b, a]))
            for j in range(r):
                ops.append(("cond", j, "u1", [-math.pi / 2 ** (r - j)], [0]))
            ops.append(("h", [], [0]))
            ops.append(("measure", 0, r))
            ops.append(("reset", 0))
        return ops, rounds


    def adder_ops(n, rounds, seed=11):
        rng = random.Random(seed)
        pairs = (n - 1) // 2
        a = [1 + 2 * i for i in range(pairs)]
        b = [2 + 2 * i for i in range(pairs)]
        ops = []
        bit = 0
        for r in range(rounds):
            for q in (a if r == 0 else a[:1]):
                ops.append(("ry", [rng.uniform(0.2, 2.9)], [q]))
            carry = 0
            for i in range(pairs):
                ops += [("cx", [], [a[i], b[i]]), ("cx", [], [a[i], carry]), ("ccx", [], [carry, b[i], a[i]])]
                carry = a[i]
            for i in reversed(range(pairs)):
                prev = 0 if i == 0 else a[i - 1]
                ops += [("ccx", [], [prev, b[i], a[i]]), ("cx", [], [a[i], prev]), ("cx", [], [prev, b[i]])]
            for i in range(0, pairs, 2):
                ops += [("measure", b[i], bit), ("reset", b[i])]
                ops.append(("cond", bit, "x", [], [b[i + 1] if i + 1 < pairs else a[i]]))
                ops.append(("cond", bit, "u1", [rng.uniform(0.2, 2.9)], [a[i]]))
                bit += 1
        return ops, bit


    def build(kind, n, rounds):
        return qpe_ops(n, rounds) if kind == "qpe" else adder_ops(n, rounds)


    def text(name, params, qubits, rename=None, separator=","):
        p = "(" + ",".join("%.12f" % x for x in params) + ")" if params else ""
        return (rename or {}).get(name, name) + p + " " + separator.join("q[%d]" % q for q in qubits) + ";"


    def qasm2(kind, n, rounds):
        """One one-bit register per mid-circuit bit, as OpenQASM 2.0 conditions read whole registers."""
        ops, bits = build(kind, n, rounds)
        lines = ["OPENQASM 2.0;", 'include "qelib1.inc";', "qreg q[%d];" % n]
        lines += ["creg c%d[1];" % r for r in range(bits)] + ["creg w[%d];" % n]
        for op in ops:
            if op[0] == "measure":
                lines.append("measure q[%d] -> c%d[0];" % (op[1], op[2]))
            elif op[0] == "reset":
                lines.append("reset q[%d];" % op[1])
            elif op[0] == "cond":
                lines.append("if(c%d==1) " % op[1] + text(*op[2:]))
            else:
                lines.append(text(*op))
        lines.append("measure q -> w;")
        return "\\n".join(lines) + "\\n"


    def qasm3(kind, n, rounds):
        ops, bits = build(kind, n, rounds)
        rename = {"cu1": "cp", "u1": "p"}
        lines = ["OPENQASM 3.0;", 'include "stdgates.inc";', "qubit[%d] q;" % n, "bit[%d] c;" % bits,
                 "bit[%d] w;" % n]
        for op in ops:
            if op[0] == "measure":
                lines.append("c[%d] = measure q[%d];" % (op[2], op[1]))
            elif op[0] == "reset":
                lines.append("reset q[%d];" % op[1])
            elif op[0] == "cond":
                lines.append("if (c[%d] == 1) { %s }" % (op[1], text(*op[2:], rename=rename, separator=", ")))
            else:
                lines.append(text(*op, rename=rename, separator=", "))
        lines.append("w = measure q;")
        return "\\n".join(lines) + "\\n"
''')

TIMER = textwrap.dedent('''
    import json, statistics, sys, time

    def timed(run, repeat):
        run()  # warm-up: libraries loaded, threads started
        seconds = []
        for _ in range(repeat):
            start = time.perf_counter()
            outcomes = run()
            seconds.append(time.perf_counter() - start)
        return {"seconds": statistics.median(seconds), "spread": [min(seconds), max(seconds)],
                "outcomes": outcomes}
''')

OURS = GENERATOR + TIMER + textwrap.dedent('''
    import os, warnings
    import HalcyonForgeLib as hfl

    def main(kind, n, rounds, road, shots, threads, repeat, folder):
        backend = hfl.BackendV2()
        if road == "circuit":
            target = hfl.QuantumCircuit.from_qasm_str(qasm2(kind, n, rounds))
        else:
            target = os.path.join(folder, "%s%d-%s.qasm" % (kind, n, road))
            with open(target, "w") as out:
                out.write(qasm2(kind, n, rounds) if road == "qasm2" else qasm3(kind, n, rounds))
        options = {"shots": shots, "precision": "double"}
        if threads == 1:
            options["max_threads"] = 1
        def run():
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")  # a truncation warning is not a figure
                return len(backend.run(target, **options).result().get_counts())
        figures = timed(run, repeat)
        if road == "circuit":
            figures["gates"] = target.size()
        print(json.dumps(figures))

    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], int(sys.argv[5]), int(sys.argv[6]),
         int(sys.argv[7]), sys.argv[8])
''')

AER = GENERATOR + TIMER + textwrap.dedent('''
    from qiskit import qasm2 as qiskit_qasm2
    from qiskit_aer import AerSimulator

    def main(kind, n, rounds, road, shots, threads, repeat, folder):
        qc = qiskit_qasm2.loads(qasm2(kind, n, rounds), custom_instructions=qiskit_qasm2.LEGACY_CUSTOM_INSTRUCTIONS)
        sim = AerSimulator(method="matrix_product_state", max_parallel_threads=0 if threads != 1 else 1)
        def run():
            return len(sim.run(qc, shots=shots).result().get_counts())
        print(json.dumps(timed(run, repeat)))

    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], int(sys.argv[5]), int(sys.argv[6]),
         int(sys.argv[7]), sys.argv[8])
''')




def cell(r):
    if r is None:
        return "%9s" % "-"
    if "error" in r:
        return "%9s" % "error"
    return "%9.3f" % r["seconds"]


def ratio(a, b):
    """a / b of two figures, or '-'."""
    if not a or not b or "seconds" not in a or "seconds" not in b or b["seconds"] <= 0:
        return "%7s" % "-"
    return "%7.2f" % (a["seconds"] / b["seconds"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shots", type=int, default=1000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("--roads", default="circuit,qasm2,qasm3")
    args = parser.parse_args()
    aer = aer_python()
    roads = args.roads.split(",")
    print("HalcyonForgeLib BackendV2.run, double precision, %d shots, host threads %d, load %s" %
          (args.shots, os.cpu_count() or 0, " ".join("%.1f" % x for x in os.getloadavg())))
    print("qiskit-aer: %s" % ("matrix_product_state via " + aer + " (the circuit, from its OpenQASM 2.0 text)"
                              if aer else "not installed, no comparison"))
    print("seconds: median of %d runs after a warm-up; 'all': default threads, '1': max_threads=1 "
          "(Aer: max_parallel_threads)" % args.repeat)
    print("%-16s %-8s %9s %9s %7s   %9s %9s   %7s %7s" % ("case", "road", "all s", "1 s", "1/all", "aer all",
                                                         "aer 1", "aer/all", "aer/1"))
    with tempfile.TemporaryDirectory() as folder:
        for name in args.cases.split(","):
            kind, n, rounds = CASES[name]
            theirs = {}
            if aer:
                for threads in (0, 1):
                    theirs[threads] = run_json(aer, AER, [kind, n, rounds, "circuit", args.shots, threads,
                                                          args.repeat, folder])
            for road in roads:
                ours = {threads: run_json(sys.executable, OURS, [kind, n, rounds, road, args.shots, threads,
                                                                 args.repeat, folder]) for threads in (0, 1)}
                label = name
                if road == "circuit" and "gates" in ours[0]:
                    label += " (%d)" % ours[0]["gates"]
                print("%-16s %-8s %s %s %s   %s %s   %s %s" % (
                    label, road, cell(ours[0]), cell(ours[1]), ratio(ours[1], ours[0]),
                    cell(theirs.get(0)), cell(theirs.get(1)), ratio(theirs.get(0), ours[0]),
                    ratio(theirs.get(1), ours[1])), flush=True)


if __name__ == "__main__":
    main()

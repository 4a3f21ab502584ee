"""Wall time and peak memory of many-shot runs through BackendV2.run.

Cases: GHZ-n with measure_all for n = 50, 200, 1000 at 10,000 and 100,000
shots, and a 50-qubit brickwork at bond limit 64 with 10,000 shots. Each case
runs in a fresh interpreter so that its peak memory (maximum resident set) is
its own. Where qiskit-aer can be imported (by AER_PYTHON, default this
interpreter), the same circuits run on its matrix_product_state method and the
ratios are printed beside ours. After each case's timed run the same run
with one shot (which builds the state and draws a single shot) is timed too,
so that the cost of each further shot can be read apart from the state's.

Usage: PYTHONPATH=<dir holding HalcyonForgeLib> python bench/shots/shots_bench.py [--cases ghz,brick]
Prints figures only; asserts nothing about time.
"""
import argparse
import os
import sys
import textwrap

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from aer_peer import aer_python, run_json  # noqa: E402

GHZ_SIZES = (50, 200, 1000)
GHZ_SHOTS = (10000, 100000)
BRICK_QUBITS = 50
BRICK_LAYERS = 20
BRICK_CHI = 64
BRICK_SHOTS = 10000
SEED = 1234

# Circuit description shared by both simulators: a list of (gate, params, qubits).
CIRCUITS = textwrap.dedent("""
    import random

    def ghz(n):
        ops = [("h", [], [0])]
        ops += [("cx", [], [q, q + 1]) for q in range(n - 1)]
        return n, ops

    def brickwork(n, layers, seed):
        rng = random.Random(seed)
        ops = []
        for layer in range(layers):
            for q in range(n):
                ops.append(("ry", [rng.uniform(-3.14159, 3.14159)], [q]))
                ops.append(("rz", [rng.uniform(-3.14159, 3.14159)], [q]))
            for q in range(layer % 2, n - 1, 2):
                ops.append(("cx", [], [q, q + 1]))
        return n, ops
""")

OURS = CIRCUITS + textwrap.dedent("""
    import json, resource, sys, time
    import HalcyonForgeLib as hfl

    def run(kind, n, shots, chi):
        n, ops = ghz(n) if kind == "ghz" else brickwork(n, %(layers)d, %(seed)d)
        qc = hfl.QuantumCircuit(n, n)
        for name, params, qubits in ops:
            getattr(qc, name)(*params, *qubits)
        qc.measure_all()
        backend = hfl.BackendV2()
        def timed(k):
            start = time.perf_counter()
            if chi:
                job = backend.run(qc, shots=k, performance="CUSTOM", threshold=chi, precision="double")
            else:
                job = backend.run(qc, shots=k, precision="double")
            counts = job.result().get_counts()
            return time.perf_counter() - start, counts

        base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        seconds, counts = timed(shots)
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        # After the peak is read: the same run with one shot, whose time is
        # that of building the state.
        one_shot = min(timed(1)[0] for _ in range(2))
        ok = kind != "ghz" or set(counts) <= {"0" * n, "1" * n}
        print(json.dumps({"seconds": seconds, "one_shot": one_shot, "peak_kb": peak, "base_kb": base, "ok": ok,
                          "outcomes": len(counts)}))

    run(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
""") % {"layers": BRICK_LAYERS, "seed": SEED}

AER = CIRCUITS + textwrap.dedent("""
    import json, resource, sys, time
    from qiskit import QuantumCircuit
    from qiskit_aer import AerSimulator

    def run(kind, n, shots, chi):
        n, ops = ghz(n) if kind == "ghz" else brickwork(n, %(layers)d, %(seed)d)
        qc = QuantumCircuit(n)
        for name, params, qubits in ops:
            getattr(qc, name)(*params, *qubits)
        qc.measure_all()
        options = {"method": "matrix_product_state"}
        if chi:
            options["matrix_product_state_max_bond_dimension"] = chi
        sim = AerSimulator(**options)
        def timed(k):
            start = time.perf_counter()
            counts = sim.run(qc, shots=k, seed_simulator=%(seed)d).result().get_counts()
            return time.perf_counter() - start, counts

        base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        seconds, counts = timed(shots)
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        one_shot = min(timed(1)[0] for _ in range(2))
        ok = kind != "ghz" or set(counts) <= {"0" * n, "1" * n}
        print(json.dumps({"seconds": seconds, "one_shot": one_shot, "peak_kb": peak, "base_kb": base, "ok": ok,
                          "outcomes": len(counts)}))

    run(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
""") % {"layers": BRICK_LAYERS, "seed": SEED}


def run_case(python, program, kind, n, shots, chi):
    return run_json(python, program, [kind, n, shots, chi])


def show(label, shots, ours, aer):
    def cell(r):
        if r is None:
            return "%10s %10s %8s" % ("-", "-", "-")
        if "error" in r:
            return "%30s" % ("error: " + r["error"][:23])
        per_shot = max(r["seconds"] - r["one_shot"], 0.0) / max(shots - 1, 1) * 1e6
        return "%10.3f %10.1f %8.2f" % (r["seconds"], r["peak_kb"] / 1024.0, per_shot)

    ratio = "-"
    if ours and aer and "seconds" in ours and "seconds" in aer and ours["seconds"] > 0:
        ratio = "%.1f" % (aer["seconds"] / ours["seconds"])
    check = ""
    if ours and "ok" in ours and not ours["ok"]:
        check = "  WRONG OUTCOMES"
    print("%-28s %s   %s %8s%s" % (label, cell(ours), cell(aer), ratio, check), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cases", default="ghz,brick")
    parser.add_argument("--ghz-shots", default=",".join(str(s) for s in GHZ_SHOTS),
                        help="comma-separated shot counts of the GHZ cases")
    args = parser.parse_args()
    cases = []
    if "ghz" in args.cases:
        ghz_shots = [int(s) for s in args.ghz_shots.split(",")]
        cases += [("ghz", n, shots, 0) for n in GHZ_SIZES for shots in ghz_shots]
    if "brick" in args.cases:
        cases.append(("brick", BRICK_QUBITS, BRICK_SHOTS, BRICK_CHI))
    aer = aer_python()
    print("HalcyonForgeLib BackendV2.run, double precision, host threads %d" % (os.cpu_count() or 0))
    print("qiskit-aer: %s" % ("matrix_product_state via " + aer if aer else "not installed, no comparison"))
    print("seconds: run plus get_counts; peak: maximum resident set of the case's process (MB);")
    print("us/shot: (seconds - the best of two one-shot runs, which build the state) / (shots - 1)")
    print("%-28s %10s %10s %8s   %10s %10s %8s %8s" % ("case", "ours s", "ours MB", "us/shot", "aer s", "aer MB",
                                                     "us/shot", "aer/ours"))
    for kind, n, shots, chi in cases:
        label = ("GHZ-%d" % n if kind == "ghz" else "brickwork-%d chi=%d" % (n, chi)) + " x%d" % shots
        ours = run_case(sys.executable, OURS, kind, n, shots, chi)
        theirs = run_case(aer, AER, kind, n, shots, chi) if aer else None
        show(label, shots, ours, theirs)


if __name__ == "__main__":
    main()

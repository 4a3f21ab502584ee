"""Brickwork runs under each OMP_NUM_THREADS setting, side by side across
builds of the module.

A run's layers take as many threads as its own thread count asks for (the
processors less two), whatever OMP_NUM_THREADS said when the module was
imported: this prints, for each brickwork (qubits:bond:layers, ry and rz on
every qubit, then cx on every other pair) and each setting of the variable
(1, 2, 4, 8 and unset), the best wall time of a run with max_threads=8 and
its processor time over wall time (CPU/wall: about 1 for a run on one
thread). Each case runs in a fresh interpreter per build (the variable is
read as the module is imported), one warm-up run and then --runs timed
ones; the builds take turns, round after round, so that a drift of the
machine's speed reaches all of them alike. With two or more builds it
prints the ratio of the first build's time to each other build's.

--limit-gb G runs every case under an address-space limit of G GB
(`ulimit -v`), set before the import.

Usage:
    python bench/engine/omp_setting_bench.py --build new=/venv-a/bin/python \\
        --build previous=/venv-b/bin/python [--cases 40:16:14,40:64:16] \\
        [--omp 1,2,4,8,unset] [--rounds 3] [--runs 2] [--limit-gb 4]
Each --build is LABEL=PYTHON, an interpreter that imports its build of the
module (default: this interpreter, labelled "this"). Prints figures only;
asserts nothing about time.
"""
import argparse
import os
import resource
import sys
import textwrap

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from aer_peer import run_json  # noqa: E402

CASES = "40:16:14,40:64:16,30:128:17,50:64:16"
SETTINGS = "1,2,4,8,unset"
SEED = 1234

RUN = textwrap.dedent("""
    import json, random, sys, time
    import HalcyonForgeLib as hfl

    qubits, bond, layers, runs = (int(a) for a in sys.argv[1:5])
    precision = sys.argv[5]
    rng = random.Random(%(seed)d)
    qc = hfl.QuantumCircuit(qubits, qubits)
    for layer in range(layers):
        for q in range(qubits):
            qc.ry(rng.uniform(-3.14159, 3.14159), q)
            qc.rz(rng.uniform(-3.14159, 3.14159), q)
        for q in range(layer %% 2, qubits - 1, 2):
            qc.cx(q, q + 1)
    backend = hfl.BackendV2()

    def timed():
        wall, cpu = time.perf_counter(), time.process_time()
        backend.run(qc, shots=1, performance="CUSTOM", threshold=bond, precision=precision, max_threads=8).result()
        return time.perf_counter() - wall, time.process_time() - cpu

    timed()
    print(json.dumps([timed() for _ in range(runs)]))
""" % {"seed": SEED})


def environment(setting):
    env = {k: v for k, v in os.environ.items() if k != "OMP_NUM_THREADS"}
    if setting != "unset":
        env["OMP_NUM_THREADS"] = setting
    return env


def address_space_limit(gb):
    if not gb:
        return None
    limit = int(gb * (1 << 30))
    return lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", action="append", default=[], help="LABEL=PYTHON (repeatable)")
    parser.add_argument("--cases", default=CASES, help="qubits:bond:layers, comma-separated")
    parser.add_argument("--omp", default=SETTINGS, help="OMP_NUM_THREADS values, comma-separated (unset: none)")
    parser.add_argument("--rounds", type=int, default=3, help="interpreters per build and case")
    parser.add_argument("--runs", type=int, default=2, help="timed runs per interpreter")
    parser.add_argument("--precision", default="double", choices=["single", "double"])
    parser.add_argument("--limit-gb", type=float, default=0.0, help="address-space limit in GB (0: none)")
    args = parser.parse_args()
    builds = [tuple(b.split("=", 1)) for b in args.build] or [("this", sys.executable)]
    cases = [tuple(int(x) for x in c.split(":")) for c in args.cases.split(",")]
    settings = args.omp.split(",")
    limit = address_space_limit(args.limit_gb)

    load = " ".join("%.1f" % x for x in os.getloadavg())
    print("Brickwork runs, max_threads=8, %s precision, best of %d; %d processors for this process, load %s%s"
          % (args.precision, args.rounds * args.runs, len(os.sched_getaffinity(0)), load,
             ", address-space limit %g GB" % args.limit_gb if limit else ""))
    best = {}
    for qubits, bond, layers in cases:
        for setting in settings:
            times = {label: [] for label, _ in builds}
            for _ in range(args.rounds):
                for label, python in builds:
                    out = run_json(python, RUN, [qubits, bond, layers, args.runs, args.precision],
                                   env=environment(setting), preexec_fn=limit)
                    if isinstance(out, dict):
                        print("  %s %d:%d:%d OMP %s: %s" % (label, qubits, bond, layers, setting, out["error"]))
                        continue
                    times[label] += out
            for label, _ in builds:
                if times[label]:
                    best[(label, qubits, bond, layers, setting)] = min(times[label])

    name_width = max([len("build")] + [len(label) for label, _ in builds])
    print("\n%-*s  %-12s %s" % (name_width, "build", "case", "  ".join("OMP %-5s s  cpu/wall" % s for s in settings)))
    for label, _ in builds:
        for qubits, bond, layers in cases:
            cells = []
            for setting in settings:
                figure = best.get((label, qubits, bond, layers, setting))
                cells.append("%8.3f %5.2f" % (figure[0], figure[1] / figure[0]) if figure else "%14s" % "-")
            print("%-*s  %-12s %s" % (name_width, label, "%d:%d:%d" % (qubits, bond, layers), "   ".join(cells)))
    a = builds[0][0]
    for b, _ in builds[1:]:
        print("\ntime of %s over %s" % (a, b))
        print("%-12s %s" % ("case", " ".join("%8s" % ("OMP " + s) for s in settings)))
        for qubits, bond, layers in cases:
            cells = []
            for setting in settings:
                x = best.get((a, qubits, bond, layers, setting))
                y = best.get((b, qubits, bond, layers, setting))
                cells.append("%8.2f" % (x[0] / y[0]) if x and y else "%8s" % "-")
            print("%-12s %s" % ("%d:%d:%d" % (qubits, bond, layers), " ".join(cells)))

if __name__ == "__main__":
    main()

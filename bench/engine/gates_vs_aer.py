"""Time per two-qubit gate and long-range circuits, ours beside qiskit-aer's
matrix_product_state method, measured in the same run as ratios.

Per-gate case: 50-qubit brickwork of u3 on every qubit and cx on alternating
pairs, enough layers for the bonds to saturate at the bond limit chi; the
time per cx is (time of L + 8 layers - time of L layers) / (cx of 8 layers),
so the build-up does not count. Ours: double and single precision, the
default decomposition (defaults=True, one-sided Jacobi) and defaults=False
(divide and conquer above 4096 elements), all threads and one thread (the
process pinned to one core with taskset, and the run given max_threads=1; the
engine's layers use no more threads than the cores the process may run on,
so the pinned run is one engine thread). Aer: double precision, its own
defaults, same pinning. Peak memory is the process's maximum resident size,
the interpreter included; at large chi it is set by the gates: the state
and the workspaces of the threads that apply a layer's gates concurrently
(the canonicalisation before the final measurement works in place). Long-range
case: random two-qubit gates (cx between
random qubit pairs after random u3 layers), default mode, shots=1.

The machine may be shared: read the ratios, which come from runs made side
by side, rather than the absolute times. Each per-gate figure is the median
of --repeat estimates, the simulators taking turns within each repetition.
Aer runs in the interpreter AER_PYTHON names (default this one), so that it
can live in a benchmark environment of its own; without it there is no
comparison. --baseline DIR times a previous build of the module (the
directory that holds it) beside this one, as the ratio prev / ours.
Prints figures only.

Usage: PYTHONPATH=<module dir> python bench/engine/gates_vs_aer.py [--chi 16,32,64,128,256] [--quick]
           [--one-thread] [--repeat N] [--baseline DIR] [--skip-long]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import textwrap

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from aer_peer import aer_python  # noqa: E402

CIRCUITS = textwrap.dedent("""
    import random

    def brickwork(n, layers, seed):
        rng = random.Random(seed)
        ops = []
        for layer in range(layers):
            for q in range(n):
                ops.append(("u", [rng.uniform(0, 3.14), rng.uniform(0, 6.28), rng.uniform(0, 6.28)], [q]))
            for q in range(layer % 2, n - 1, 2):
                ops.append(("cx", [], [q, q + 1]))
        return ops

    def long_range(n, gates, seed):
        rng = random.Random(seed)
        ops = []
        for _ in range(gates):
            a, b = rng.sample(range(n), 2)
            ops.append(("u", [rng.uniform(0, 3.14), rng.uniform(0, 6.28), rng.uniform(0, 6.28)], [a]))
            ops.append(("u", [rng.uniform(0, 3.14), rng.uniform(0, 6.28), rng.uniform(0, 6.28)], [b]))
            ops.append(("cx", [], [a, b]))
        return ops
""")

RUNNER = CIRCUITS + textwrap.dedent("""
    import json, os, resource, sys, time
    sim, kind, n, size, chi, precision, defaults = sys.argv[1:8]
    n, size, chi = int(n), int(size), int(chi)
    ops = brickwork(n, size, 7) if kind == "brick" else long_range(n, size, 11)

    def fill(qc):
        for name, p, q in ops:
            if name == "u":
                qc.u(*p, *q)
            else:
                qc.cx(*q)
        qc.measure_all()
    if sim == "ours":
        import HalcyonForgeLib as hfl
        qc = hfl.QuantumCircuit(n, n)
        fill(qc)
        backend = hfl.BackendV2()
        kw = dict(shots=1, precision=precision, defaults=(defaults == "1"))
        if chi:
            kw.update(performance="CUSTOM", threshold=chi)
        if os.environ.get("BENCH_ONE_THREAD") == "1":
            # Pinning alone leaves the engine's team at processors - 2 threads
            # taking turns on the one core.
            kw.update(max_threads=1)
        start = time.perf_counter()
        backend.run(qc, **kw).result()
        seconds = time.perf_counter() - start
    else:
        from qiskit import QuantumCircuit
        from qiskit_aer import AerSimulator
        qc = QuantumCircuit(n)
        fill(qc)
        opts = dict(method="matrix_product_state")
        if chi:
            opts.update(matrix_product_state_max_bond_dimension=chi)
        backend = AerSimulator(**opts)
        start = time.perf_counter()
        backend.run(qc, shots=1).result()
        seconds = time.perf_counter() - start
    print(json.dumps({"seconds": seconds, "peak_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}))
""")


# Interpreters: ours (this one, or it with a previous build first on its
# path) and Aer's (None: not installed).
PYTHONS = {"ours": (sys.executable, None)}


def run(args, pin):
    python, path = PYTHONS[args[0]]
    if python is None:
        return None
    sim = "aer" if args[0] == "aer" else "ours"
    cmd = ([] if not pin else ["taskset", "-c", "3"]) + [python, "-c", RUNNER, sim] + [str(a) for a in args[1:]]
    env = dict(os.environ)
    if path:
        env["PYTHONPATH"] = path + os.pathsep + env.get("PYTHONPATH", "")
    if pin:
        env.update(BENCH_ONE_THREAD="1", OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=3600, env=env)
    if out.returncode != 0:
        return None
    return json.loads(out.stdout.strip().splitlines()[-1])


def per_gate_once(sim, chi, precision, defaults, pin, n=50):
    layers = 2
    while (1 << layers) < chi:
        layers += 1
    layers += 2
    a = run([sim, "brick", n, layers, chi, precision, defaults], pin)
    b = run([sim, "brick", n, layers + 8, chi, precision, defaults], pin)
    if a is None or b is None:
        return None, None
    cx = 4 * (n - 1)  # eight layers hold 4 (n - 1) cx
    return 1e3 * (b["seconds"] - a["seconds"]) / cx, b["peak_kb"] / 1024


def per_gate(cases, repeat):
    """Median ms per gate and the last peak of each case (sim, chi, precision, defaults, pin); the cases
    take turns within each repetition, so that a slow spell of a shared machine falls on all of them."""
    times = {case: [] for case in cases}
    peaks = {}
    for _ in range(repeat):
        for case in cases:
            ms, mb = per_gate_once(*case)
            if ms is not None:
                times[case].append(ms)
                peaks[case] = mb
    return {case: (statistics.median(t) if t else None, peaks.get(case)) for case, t in times.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--chi", default="16,32,64,128,256")
    parser.add_argument("--quick", action="store_true", help="double precision and all threads only")
    parser.add_argument("--skip-gates", action="store_true")
    parser.add_argument("--skip-long", action="store_true", help="no random long-range circuits")
    parser.add_argument("--one-thread", action="store_true", help="the pinned one-thread runs only")
    parser.add_argument("--repeat", type=int, default=1, help="estimates per figure (their median is printed)")
    parser.add_argument("--baseline", help="directory holding a previous build of the module")
    args = parser.parse_args()
    PYTHONS["aer"] = (aer_python(), None)
    PYTHONS["prev"] = (sys.executable if args.baseline else None, args.baseline)
    if PYTHONS["aer"][0] is None:
        print("qiskit-aer not installed for AER_PYTHON or this interpreter: no comparison")
    if not args.skip_gates:
        print("ms per two-qubit gate on saturated bonds (50 qubits), median of %d; ratios = Aer / ours and "
              "prev / ours, same pinning" % args.repeat)
        print("%5s %7s %8s %8s %10s %10s %8s %10s %8s %10s %10s" % (
            "chi", "prec", "defaults", "threads", "ours ms", "aer ms", "aer/ours", "prev ms", "prev/ours",
            "ours MB", "aer MB"))
        for chi in [int(c) for c in args.chi.split(",")]:
            pins = [False] if args.quick else [True] if args.one_thread else [False, True]
            for pin in pins:
                precisions = ["double"] if args.quick else ["double", "single"]
                cases = [("aer", chi, "double", "0", pin)]
                for precision in precisions:
                    for defaults in ("0", "1"):
                        cases += [(sim, chi, precision, defaults, pin) for sim in ("ours", "prev")]
                times = per_gate(cases, args.repeat)
                aer, aer_mb = times[cases[0]]
                for precision in precisions:
                    for defaults in ("0", "1"):
                        ours, ours_mb = times[("ours", chi, precision, defaults, pin)]
                        prev, _ = times[("prev", chi, precision, defaults, pin)]

                        def ratio(other):
                            return "%8.2f" % (other / ours) if ours and other else "%8s" % "-"

                        def ms(value):
                            return "%10.3f" % value if value else "%10s" % "-"
                        print("%5d %7s %8s %8s %s %s %s %s %s %10.1f %10.1f" % (
                            chi, precision, "True" if defaults == "1" else "False", "1" if pin else "all",
                            ms(ours), ms(aer), ratio(aer), ms(prev), ratio(prev), ours_mb or 0, aer_mb or 0))
                        sys.stdout.flush()
    if args.skip_long:
        return
    print()
    print("random long-range circuits, default mode (defaults=True), shots=1, all threads")
    print("%8s %6s %10s %10s %8s %10s %10s" % ("qubits", "gates", "ours s", "aer s", "ratio", "ours MB", "aer MB"))
    for n, gates in ((30, 30), (50, 40)):
        ours = run(["ours", "long", n, gates, 0, "double", "1"], False)
        aer = run(["aer", "long", n, gates, 0, "double", "1"], False)
        if ours and aer:
            print("%8d %6d %10.3f %10.3f %8.2f %10.1f %10.1f" % (n, gates, ours["seconds"], aer["seconds"],
                                                              aer["seconds"] / ours["seconds"],
                                                              ours["peak_kb"] / 1024, aer["peak_kb"] / 1024))
        sys.stdout.flush()


if __name__ == "__main__":
    main()

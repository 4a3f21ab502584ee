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
by side, rather than the absolute times. Prints figures only.

Usage: PYTHONPATH=<module dir> python bench/engine/gates_vs_aer.py [--chi 16,32,64,128,256] [--quick]
"""
import argparse
import json
import os
import subprocess
import sys
import textwrap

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


def run(args, pin):
    cmd = ([] if not pin else ["taskset", "-c", "3"]) + [sys.executable, "-c", RUNNER] + [str(a) for a in args]
    env = dict(os.environ)
    if pin:
        env.update(BENCH_ONE_THREAD="1", OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=3600, env=env)
    if out.returncode != 0:
        return None
    return json.loads(out.stdout.strip().splitlines()[-1])


def per_gate(sim, chi, precision, defaults, pin, n=50):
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--chi", default="16,32,64,128,256")
    parser.add_argument("--quick", action="store_true", help="double precision and all threads only")
    parser.add_argument("--skip-gates", action="store_true")
    args = parser.parse_args()
    if not args.skip_gates:
        print("ms per two-qubit gate on saturated bonds (50 qubits); ratio = Aer / ours, same pinning")
        print("%5s %7s %8s %8s %10s %10s %8s %10s %10s" % ("chi", "prec", "defaults", "threads", "ours ms", "aer ms",
                                                       "ratio", "ours MB", "aer MB"))
        for chi in [int(c) for c in args.chi.split(",")]:
            for pin in ([False] if args.quick else [False, True]):
                aer, aer_mb = per_gate("aer", chi, "double", "0", pin)
                for precision in (["double"] if args.quick else ["double", "single"]):
                    for defaults in ("0", "1"):
                        ours, ours_mb = per_gate("ours", chi, precision, defaults, pin)
                        ratio = aer / ours if ours and aer else float("nan")
                        print("%5d %7s %8s %8s %10.3f %10.3f %8.2f %10.1f %10.1f" % (
                            chi, precision, "True" if defaults == "1" else "False", "1" if pin else "all",
                            ours or float("nan"), aer or float("nan"), ratio, ours_mb or 0, aer_mb or 0))
                        sys.stdout.flush()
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

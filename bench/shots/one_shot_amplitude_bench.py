"""What keeping the state before the first measurement costs a run of one
shot: the time and the memory of run(shots=1) of a brickwork circuit that
measures every qubit at its end, beside the same circuit without the
measurements, for a few sizes. The state before the measurements is copied
once, so the measured run holds about one state more than the plain one.

Per case (qubits, layers, performance mode, precision double): the time of
the run (best of --repeat, each in the same child), the size of the state
(get_peakmemorysize), and the growth of the child's peak resident set over
the run (ru_maxrss, one fresh child per case and kind, so the figure is that
run's alone; the linear algebra's workspaces, which come and go, weigh more
in it than the copy at these sizes). With --before PYTHON (an interpreter
whose HalcyonForgeLib is an earlier build), each case runs in both and the
earlier figures follow.

Usage: PYTHONPATH=<dir holding HalcyonForgeLib> python bench/shots/one_shot_amplitude_bench.py
       [--before PYTHON] [--repeat 2]
Prints figures only; asserts nothing about time.
"""
import argparse
import json
import subprocess
import sys

CASES = [(16, 20, "FIXED_128"), (20, 30, "FIXED_256"), (24, 24, "FIXED_256")]

CHILD = r"""
import json, resource, sys, time, warnings
import numpy as np
import HalcyonForgeLib as hfl
n, layers, mode, measured, repeat = json.loads(sys.argv[1])
warnings.simplefilter("ignore")
rng = np.random.default_rng(1)
qc = hfl.QuantumCircuit(n, n)
for layer in range(layers):
    for q in range(n):
        qc.ry(float(rng.uniform(0, 3)), q)
    for q in range(layer % 2, n - 1, 2):
        qc.cx(q, q + 1)
if measured:
    for q in range(n):
        qc.measure(q, q)
backend = hfl.BackendV2()
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
best = float("inf")
for _ in range(repeat):
    start = time.perf_counter()
    result = backend.run(qc, shots=1, performance=mode, precision="double", quiet=True).result()
    best = min(best, time.perf_counter() - start)
    if measured:
        result.get_amplitude(0, 0)
    size = result.get_peakmemorysize()
    grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
    del result
print(json.dumps({"seconds": best, "state_mb": size / 2**20, "rss_mb": grown / 1024}))
"""


def measure(python, case, measured, repeat):
    n, layers, mode = case
    out = subprocess.run([python, "-c", CHILD, json.dumps([n, layers, mode, measured, repeat])],
                         capture_output=True, text=True, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--before", help="an interpreter whose HalcyonForgeLib is an earlier build")
    parser.add_argument("--repeat", type=int, default=2)
    args = parser.parse_args()
    builds = [("this build", sys.executable)] + ([("before", args.before)] if args.before else [])
    print(f"{'qubits':>6} {'layers':>6} {'mode':>9}  {'build':<10} {'kind':<9} {'time s':>8} {'state MB':>9} "
          f"{'RSS growth MB':>13}")
    for case in CASES:
        for label, python in builds:
            for measured in (False, True):
                figures = measure(python, case, measured, args.repeat)
                print(f"{case[0]:>6} {case[1]:>6} {case[2]:>9}  {label:<10} {'measured' if measured else 'plain':<9} "
                      f"{figures['seconds']:>8.3f} {figures['state_mb']:>9.1f} {figures['rss_mb']:>13.1f}")


if __name__ == "__main__":
    main()

"""Figures of BackendV2.run on OpenQASM 3 files that read measured bits, and
so are interpreted once per shot. Prints figures; asserts nothing.

(a) Measured bits read in a loop of N turns (4k, 8k, 32k and 64k by default),
    in three forms: a measurement assigned to a bit register and read in a
    condition, a measurement read inside a condition's expression (each read
    adds a bit register to the circuit), and a measurement as a gate's
    parameter. The time per turn must not grow with the turns.
(b) Runaway file runs, each in a child interpreter, with the time and the
    child's peak memory until a bound ends them and the report's first line:
    the three forms in `while (true)`, a loop whose measured reads run the
    simulator on entangled qubits (performance LIBERAL), and 16 shots of a
    program that takes seconds (a thread's shots share the step bound).

    python bench/qasm3/file_run_bench.py [--turns 4000,8000,32000,64000] [--runaway]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

import HalcyonForgeLib as hfl

HEADER = 'OPENQASM 3.0;\ninclude "stdgates.inc";\n'

FORMS = {
    "c = measure; if (c)": "qubit q; bit c; for int i in [1:{turns}] {{ c = measure q; if (c == 1) {{ x q; }} }}",
    "if (measure == 1)": "qubit q; int n = 0; for int i in [1:{turns}] {{ if (measure q[0] == 1) {{ n += 1; }} }}",
    "rx(measure)": "qubit q; for int i in [1:{turns}] {{ rx(measure q[0]) q[0]; }}",
}

RUNAWAY = {
    "c = measure; if (c)": ("qubit q; bit c; while (true) { c = measure q; if (c == 1) { x q; } }", {}),
    "if (measure == 1)": ("qubit q; int n = 0; while (true) { if (measure q[0] == 1) { n += 1; } }", {}),
    "rx(measure)": ("qubit q; while (true) { rx(measure q[0]) q[0]; }", {}),
    "entangled reads": ("qubit[20] q; bit c; while (true) { for int k in [0:18] { cx q[k], q[k+1]; "
                        "ry(0.7) q[k]; rz(0.3) q[k+1]; } c = measure q[0]; if (c == 1) { x q[0]; } }",
                        {"performance": "LIBERAL"}),
    "16 shots of ~5 s": ("qubit q; bit c; int i = 0; while (i < 3000000) { i += 1; } c = measure q; "
                         "if (c == 1) { x q; }", {"shots": 16}),
}

# The child prints the first line of what the run printed (the report) and
# how the run ended.
RUNAWAY_CHILD = """
import io, json, resource, sys, time
import HalcyonForgeLib as hfl
path, options = sys.argv[1], json.loads(sys.argv[2])
captured, sys.stdout = sys.stdout, io.StringIO()
t0 = time.perf_counter()
try:
    job = hfl.BackendV2().run(path, **options)
    ended = f"job {job.status().name}, {sum(job.result().get_counts().values())} shots kept"
except (RuntimeError, MemoryError) as e:
    ended = type(e).__name__
seconds = time.perf_counter() - t0
report = next((line.split(" Found in")[0] for line in sys.stdout.getvalue().splitlines()
               if line.startswith("Error")), "")
sys.stdout = captured
print(seconds, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024, ended + ";", report)
"""


def turns_figures(turns_list, directory):
    print("(a) measured reads in a loop, one shot (time per turn must stay flat)")
    backend = hfl.BackendV2()
    for label, body in FORMS.items():
        for turns in turns_list:
            path = os.path.join(directory, "turns.qasm")
            with open(path, "w") as f:
                f.write(HEADER + body.format(turns=turns))
            t0 = time.perf_counter()
            backend.run(path, shots=1).result()
            seconds = time.perf_counter() - t0
            print(f"  {label:22s} {turns:6d} turns {seconds:8.2f} s  {seconds / turns * 1e6:7.1f} us a turn")


def runaway_figures(directory):
    import json
    print("(b) runaway file runs until a bound ends them (child interpreters)")
    for label, (body, options) in RUNAWAY.items():
        path = os.path.join(directory, "runaway.qasm")
        with open(path, "w") as f:
            f.write(HEADER + body)
        out = subprocess.run([sys.executable, "-c", RUNAWAY_CHILD, path, json.dumps(options)],
                             capture_output=True, text=True)
        seconds, peak, rest = out.stdout.split(maxsplit=2)
        print(f"  {label:22s} {float(seconds):6.1f} s  peak {float(peak):6.0f} MB  {rest.strip()}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--turns", default="4000,8000,32000,64000")
    parser.add_argument("--runaway", action="store_true")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        turns_figures([int(t) for t in args.turns.split(",")], directory)
        if args.runaway:
            runaway_figures(directory)


if __name__ == "__main__":
    main()

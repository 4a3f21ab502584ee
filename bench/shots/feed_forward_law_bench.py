"""Long feed-forward loops on shot threads: how far the shots' counts stray
from the law of their measurements, and whether every shot runs.

Two programs, each run as a file with --shots shots on --threads shot
threads in each precision given:
  - "h": --turns turns (default 15,000) of h, measure, x on a 1, with a
    second qubit whose read is certain and adds 2^20 to the count when it
    reads 0; the count of ones is Binomial(turns, 1/2).
  - "ry": --turns turns of ry(1.2), measure, x on a 1, then a GHZ state
    measured; the count is Binomial(turns, sin(0.6)^2), the GHZ bits 000 or
    111.
For each run it prints the job's status and shots stored, the mean and the
sample variance of the counts against the law's, the shots beyond 6
standard deviations, and the time; then the pooled variance of each
program and precision over --runs runs.

Usage: PYTHONPATH=<dir holding HalcyonForgeLib> python bench/shots/feed_forward_law_bench.py
       [--turns 15000] [--shots 400] [--threads 4] [--runs 3] [--precisions single,double] [--programs h,ry]
Prints figures only; asserts nothing.
"""
import argparse
import math
import os
import tempfile
import time

import numpy as np

import HalcyonForgeLib as hfl

HEADER = 'OPENQASM 3.0;\ninclude "stdgates.inc";\n'
PROGRAMS = {
    "h": (HEADER + "qubit q; qubit q2; output bit[32] nn; int n = 0;\n"
          "for int k in [1:TURNS] {\n  h q; bit b = measure q; int one = 0;\n  if (b == 1) { one = 1; x q; }\n"
          "  x q2; bit dd = measure q2;\n  if (dd == 1) { x q2; } else { one += 1048576; }\n  n += one;\n}\nnn = n;\n",
          0.5, 0),
    "ry": (HEADER + "qubit[3] q; bit m; output bit[3] ghz; output bit[32] nn; int n = 0;\n"
           "for int k in [1:TURNS] { ry(1.2) q[0]; m = measure q[0]; if (m == 1) { n += 1; x q[0]; } }\n"
           "nn = n;\nreset q;\nh q[0]; cx q[0], q[1]; cx q[1], q[2];\nghz = measure q;\n",
           math.sin(0.6) ** 2, 3),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--turns", type=int, default=15000)
    parser.add_argument("--shots", type=int, default=400)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--precisions", default="single,double")
    parser.add_argument("--programs", default="h,ry")
    args = parser.parse_args()
    directory = tempfile.mkdtemp()
    print(f"turns {args.turns}, shots {args.shots}, shot threads {args.threads}, runs {args.runs}")
    for name in args.programs.split(","):
        text, p1, ghz_bits = PROGRAMS[name]
        path = os.path.join(directory, name + ".qasm")
        with open(path, "w") as f:
            f.write(text.replace("TURNS", str(args.turns)))
        mean, variance = args.turns * p1, args.turns * p1 * (1 - p1)
        sd = math.sqrt(variance)
        for precision in args.precisions.split(","):
            pooled = []
            for run in range(args.runs):
                start = time.perf_counter()
                job = hfl.BackendV2().run(path, shots=args.shots, max_threads=args.threads, precision=precision)
                seconds = time.perf_counter() - start
                memory = job.result().get_memory()
                values = np.array([int(bits, 2) for bits in memory])
                counts = values >> ghz_bits
                pooled.extend(counts.tolist())
                far = int(np.count_nonzero(np.abs(counts - mean) > 6 * sd))
                ghz = sorted(set((values & 7).tolist())) if ghz_bits else "-"
                print(f"{name:2} {precision:6} run {run}: {job.status()} {len(memory):5} shots, mean {counts.mean():9.1f}"
                      f" (law {mean:.1f}), variance {counts.var(ddof=1):8.1f} (law {variance:.1f}),"
                      f" beyond 6 sd {far}, max {counts.max()}, GHZ {ghz}, {seconds:.1f} s")
            pooled = np.array(pooled)
            se = variance * math.sqrt(2 / (len(pooled) - 1))
            print(f"{name:2} {precision:6} pooled over {len(pooled)} shots: variance {pooled.var(ddof=1):.1f}"
                  f" (law {variance:.1f} +- {se:.1f}), mean {pooled.mean():.1f}")


if __name__ == "__main__":
    main()

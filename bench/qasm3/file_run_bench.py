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
    simulator on entangled qubits (performance LIBERAL, until the bound on
    instructions), and 8 shots of a program that takes about two seconds
    (each shot meets the bounds on its own: all of them run).
(c) The cost of a shot of a small program that reads a measured bit, for
    20,000 shots on one and on four shot threads, with the stack limit of
    new threads as the process's RLIMIT_STACK gives it (8 MB by default,
    2 MB under `unlimited`, 1 MB under 1024): the shot threads are given a
    stack of their own, so no limit hands each shot's load to another thread.
(d) Ctrl-C late in a long file run: the latency from SIGINT to
    KeyboardInterrupt after the run has read N measured bits (the circuit
    the shot built grows with N; it is let go elsewhere).
(e) The peak memory of a file run of n shots against one shot, each in a
    child interpreter (ru_maxrss): a program of G gates (600,000 by default)
    that reads a measured bit, 1 and 3 shots on one thread; and a program of
    G / 10 gates, 1 shot and 1 + 100 k shots on k shot threads (k = 2, 4).
    A run that keeps one shot's circuit per thread that makes shots peaks
    near k times one shot.

    python bench/qasm3/file_run_bench.py [--turns 4000,8000,32000,64000] [--runaway] [--shots] [--late-ctrl-c]
                                         [--memory [--gates 600000]]
"""
import argparse
import os
import resource
import subprocess
import sys
import tempfile
import textwrap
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
    "8 shots of ~2 s": ("qubit q; bit c; int i = 0; while (i < 1200000) { i += 1; } c = measure q; "
                        "if (c == 1) { x q; }", {"shots": 8, "max_threads": 1}),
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


SHOTS_CHILD = """
import sys, time
import HalcyonForgeLib as hfl
path, threads = sys.argv[1], int(sys.argv[2])
backend = hfl.BackendV2()
backend.run(path, shots=200, max_threads=threads).result()
t0 = time.perf_counter()
backend.run(path, shots=20000, max_threads=threads).result()
print((time.perf_counter() - t0) / 20000 * 1e6)
"""


def shot_figures(directory):
    print("(c) cost of a shot of a small program that reads a measured bit, 20,000 shots")
    path = os.path.join(directory, "shot.qasm")
    with open(path, "w") as f:
        f.write(HEADER + "qubit[2] q; bit[2] c; h q[0]; c[0] = measure q[0]; if (c[0] == 1) { x q[1]; } "
                "c[1] = measure q[1];")
    hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
    for label, limit in (("default", None), ("unlimited", resource.RLIM_INFINITY), ("1024", 1 << 20)):
        if limit == resource.RLIM_INFINITY and hard != resource.RLIM_INFINITY:
            continue

        def set_limit(limit=limit):
            if limit is not None:
                resource.setrlimit(resource.RLIMIT_STACK, (limit, hard))

        figures = []
        for threads in (1, 4):
            out = subprocess.run([sys.executable, "-c", SHOTS_CHILD, path, str(threads)], capture_output=True,
                                 text=True, preexec_fn=set_limit)
            figures.append(f"{threads} thread{'s' if threads > 1 else ''} {float(out.stdout):6.1f} us a shot")
        print(f"  ulimit -s {label:10s} " + ",  ".join(figures))


LATE_CTRL_C_CHILD = """
import os, signal, sys, threading, time
import HalcyonForgeLib as hfl
ready = threading.Event()
class Watch:
    def __init__(self, real):
        self.real = real
    def write(self, text):
        if "ready" in text:
            ready.set()
        return self.real.write(text)
    def flush(self):
        self.real.flush()
sys.stdout = Watch(sys.stdout)
sent = []
def interrupt():
    ready.wait()
    main = threading.main_thread().ident
    while sys._current_frames()[main].f_code.co_name in ("write", "flush"):
        time.sleep(0.001)
    sent.append(time.perf_counter())
    os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=interrupt, daemon=True).start()
t0 = time.perf_counter()
try:
    hfl.BackendV2().run(sys.argv[1], shots=1)
except KeyboardInterrupt:
    sys.stdout = sys.stdout.real
    print(sent[0] - t0, time.perf_counter() - sent[0])
"""


def late_ctrl_c_figures(directory):
    print("(d) Ctrl-C after a file run has read N measured bits: SIGINT to KeyboardInterrupt")
    path = os.path.join(directory, "late.qasm")
    for turns in (10000, 100000, 300000, 900000):
        with open(path, "w") as f:
            f.write(HEADER + textwrap.dedent(f"""
                qubit[2] q; int n = 0;
                for int i in [1:{turns}] {{ h q[0]; if (measure q[0] == 1) {{ n += 1; }} }}
                print("ready"); int k = 0; while (true) {{ k += 1; }}
            """))
        out = subprocess.run([sys.executable, "-c", LATE_CTRL_C_CHILD, path], capture_output=True, text=True)
        ran, latency = (float(v) for v in out.stdout.split()[-2:])
        print(f"  {turns:7d} reads  interrupted after {ran:6.2f} s  latency {latency:6.3f} s")


MEMORY_CHILD = """
import resource, sys, time
import HalcyonForgeLib as hfl
path, shots, threads = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
t0 = time.perf_counter()
job = hfl.BackendV2().run(path, shots=shots, max_threads=threads)
kept = sum(job.result().get_counts().values())
print(time.perf_counter() - t0, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024, job.status().name, kept)
"""


def memory_program(gates):
    # 16 qubits; a read of a measured bit first, so that the program is
    # interpreted once per shot, then the gates, 16 to a loop turn.
    return HEADER + textwrap.dedent(f"""
        qubit[16] q; bit c;
        h q[0]; c = measure q[0]; if (c == 1) {{ x q[1]; }}
        for int i in [1:{max(gates // 16, 1)}] {{
          for int k in [0:15] {{ rz(0.001) q[k]; }}
        }}
    """)


def peak_of(path, shots, threads):
    out = subprocess.run([sys.executable, "-c", MEMORY_CHILD, path, str(shots), str(threads)],
                         capture_output=True, text=True)
    if out.returncode != 0 or not out.stdout.strip():
        raise RuntimeError(out.stderr.strip().splitlines()[-1] if out.stderr.strip() else "child failed")
    seconds, peak, status, kept = out.stdout.split()
    if status != "DONE" or int(kept) != shots:
        raise RuntimeError(f"run ended {status} with {kept} of {shots} shots")
    return float(seconds), float(peak)


def shot_threads_of(remaining, max_threads):
    # The shot threads a run takes for the shots after its first: one per
    # started hundred, at most max_threads, 24 and the processors less two.
    processors = os.cpu_count() or 1
    host = processors if processors < 4 else processors - 2
    return max(1, min(host, 24, max_threads, -(-remaining // 100)))


def memory_figures(directory, gates):
    print("(e) peak memory of a file run of n shots against one shot (child interpreters, ru_maxrss)")
    small = max(gates // 10, 16)
    cases = [(gates, [(3, 1)]),
             (small, [(1 + 100 * k, k) for k in (2, 4) if shot_threads_of(100 * k, k) == k])]
    for count, runs in cases:
        if not runs:
            continue
        path = os.path.join(directory, f"memory_{count}.qasm")
        with open(path, "w") as f:
            f.write(memory_program(count))
        one_seconds, one = peak_of(path, 1, 1)
        print(f"  {count:9,d} gates     1 shot  on 1 thread  {one_seconds:7.1f} s  peak {one:7.0f} MB")
        for shots, k in runs:
            seconds, peak = peak_of(path, shots, k)
            print(f"  {count:9,d} gates {shots:5d} shots on {k} thread{'s' if k > 1 else ' '} {seconds:7.1f} s  "
                  f"peak {peak:7.0f} MB  {peak / one:5.2f} x one shot")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--turns", default="4000,8000,32000,64000", help="'' for none")
    parser.add_argument("--runaway", action="store_true")
    parser.add_argument("--shots", action="store_true")
    parser.add_argument("--late-ctrl-c", action="store_true")
    parser.add_argument("--memory", action="store_true")
    parser.add_argument("--gates", type=int, default=600000)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        if args.turns:
            turns_figures([int(t) for t in args.turns.split(",")], directory)
        if args.runaway:
            runaway_figures(directory)
        if args.shots:
            shot_figures(directory)
        if args.late_ctrl_c:
            late_ctrl_c_figures(directory)
        if args.memory:
            memory_figures(directory, args.gates)


if __name__ == "__main__":
    main()

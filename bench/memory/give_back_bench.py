"""What the give-back of freed memory costs and what it returns, side by side
with the give-back on and off (HFL_GIVE_BACK=0, which also leaves the C
library's fast bins on). Prints figures; asserts nothing. Each road runs in a
child interpreter of its own, once with each setting, so that one road's
heap does not shape the next one's figures.

(a) A million `qc.x(0)`: the time per call.
(b) A run of a circuit of 400,000 instructions: the time of the run, its
    copy of the circuit made, walked and freed; the resident size above the
    start right after it, and once it has come down (sampled every 10 ms
    for 3 s: when it came within 64 MB of where the run found it).
(c) Build and drop of a circuit of 600,000 instructions, built on a thread
    of its own while another thread allocates all along (a list of four
    3,000-byte bytearrays at a time): the time of the drop itself, the
    longest pause of the allocating thread from the drop on (its excess over
    the drop is what the give-back cost it), and the resident size as in (b).
(d) The loop of a numeric program: a 16 MB numpy array made, summed and
    dropped, 12 ms of pure-Python work, then one small call of the module
    (`result.get_counts()`): the time of a step and the minor page faults it
    took, with and without the module call.
(e) Two runs of a circuit of 40 qubits at bond 256 (`performance=
    "FIXED_256"`), the first one's result dropped before the second: the
    peak resident size of each above where they started, and what stayed
    between them. The circuit keeps its last run's state; a copy of it
    (`backend.run(qc.copy())`) keeps it with the copy, which goes with the
    result.
(f) Roads of tests/python/test_give_back.py's table, larger: the resident
    size above the start once it has come down as in (b), after a loaded
    circuit of 1,200,000 instructions dropped, 16 asynchronous jobs of
    100,000 instructions done and dropped, a load refused late, a file run
    dropped.

Run it with the interpreter whose module is to be measured:

    python bench/memory/give_back_bench.py [--road calls] [--repeat 3]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import textwrap

CHILD_PRELUDE = """
import gc, resource, sys, threading, time
import HalcyonForgeLib as hfl
PAGE = resource.getpagesize()
def resident():
    return int(open("/proc/self/statm").read().split()[1]) * PAGE / 2**20
def hand_built(instructions):
    qc = hfl.QuantumCircuit(2, 2)
    for _ in range(instructions // 2):
        qc.h(0)
        qc.cx(0, 1)
    qc.measure(0, 0)
    return qc
def program2(calls, tail=""):
    return ('OPENQASM 2.0;\\ninclude "qelib1.inc";\\nqreg q[2];\\ncreg c[2];\\ngate g a, b { ' + "cx a, b; " * 1000
            + "}\\n" + "g q[0], q[1];\\n" * calls + tail)
def figure(name, value):
    # What the module prints (a run's progress, a refusal) is not a figure.
    print("= " + name + "\\t" + value, flush=True)
def come_down(base, within=64, seconds=3.0):
    # The resident size above base once it has come within `within` MB of
    # it, and after how long; or after `seconds`, where it did not.
    start = time.perf_counter()
    while True:
        grown = resident() - base
        elapsed = time.perf_counter() - start
        if grown < within or elapsed >= seconds:
            return grown, elapsed
        time.sleep(0.01)
def settled(base):
    grown, elapsed = come_down(base)
    return f"+{grown:6.1f} MB after {elapsed * 1e3:5.0f} ms"
small = hfl.QuantumCircuit(1, 1)
small.measure(0, 0)
backend = hfl.BackendV2()
backend.run(small, shots=1)
backend.run(small, shots=1, mode="async").result()
gc.collect()
before = resident()
"""

# Two runs at bond 256 of `circuit`, the first one's result dropped before
# the second, each road in a process of its own.
SECOND_RUN = """
    import random, warnings
    warnings.simplefilter("ignore")
    def peak():
        return int(open("/proc/self/status").read().split("VmHWM:")[1].split()[0]) / 1024
    def from_here():
        # The peak resident size from now on (the kernel's mark reset).
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    rng = random.Random(7)
    qc = hfl.QuantumCircuit(40, 40)
    for layer in range(24):
        for k in range(40):
            qc.ry(rng.uniform(0, 3.1), k)
        for k in range(layer % 2, 39, 2):
            qc.cx(k, k + 1)
    qc.measure(list(range(40)), list(range(40)))
    base = resident()
    from_here()
    result = backend.run({circuit}, shots=1, performance="FIXED_256").result()
    first = peak() - base
    del result
    gc.collect()
    kept = come_down(base, within=1, seconds=0.5)[0]
    from_here()
    result = backend.run({circuit}, shots=1, performance="FIXED_256").result()
    second = peak() - base
    figure("two runs of {road} at bond 256, the first result dropped",
           f"peaks +{{first:5.0f}} and +{{second:5.0f}} MB; +{{kept:5.0f}} MB kept between them")
"""

ROADS = {
    "calls": """
        qc = hfl.QuantumCircuit(1, 1)
        x = qc.x
        start = time.perf_counter()
        for _ in range(1000000):
            x(0)
        figure("a million qc.x(0), per call", f"{(time.perf_counter() - start) * 1e3:7.1f} ns")
    """,
    "run": """
        qc = hand_built(400000)
        held = resident()
        start = time.perf_counter()
        backend.run(qc, shots=1)
        took = time.perf_counter() - start
        right_after = resident() - held
        figure("run of 400,000 instructions", f"{took * 1e3:7.1f} ms")
        figure("  resident right after it", f"+{right_after:6.1f} MB")
        figure("  resident once it came down", settled(held))
    """,
    "drop": """
        holder = []
        builder = threading.Thread(target=lambda: holder.append(hand_built(600000)))
        builder.start()
        builder.join()
        stop = threading.Event()
        pauses = []
        def allocate():
            last = time.perf_counter()
            while not stop.is_set():
                junk = [bytearray(3000) for _ in range(4)]
                now = time.perf_counter()
                pauses.append((now - last, now))
                last = now
        ticker = threading.Thread(target=allocate)
        ticker.start()
        time.sleep(0.3)
        qc = holder.pop()
        start = time.perf_counter()
        del qc
        dropped = time.perf_counter() - start
        left, elapsed = come_down(before)
        time.sleep(max(0.0, 1.0 - elapsed))
        stop.set()
        ticker.join()
        longest = max(pause for pause, at in pauses if at >= start)
        figure("drop of 600,000 instructions", f"{dropped * 1e3:7.1f} ms")
        figure("  longest pause of an allocating thread", f"{longest * 1e3:7.1f} ms")
        figure("  resident once it came down", f"+{left:6.1f} MB after {elapsed * 1e3:5.0f} ms")
    """,
    "numpy": """
        import numpy as np
        result = backend.run(small, shots=1).result()
        for calls in (False, True):
            steps = []
            for step in range(60):
                faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
                start = time.perf_counter()
                a = np.ones(2 * 1024 * 1024)
                a.sum()
                del a
                end = time.perf_counter() + 0.012
                while time.perf_counter() < end:
                    pass
                if calls:
                    result.get_counts()
                steps.append((time.perf_counter() - start - 0.012,
                              resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults))
            steps = sorted(steps[10:])
            middle = steps[len(steps) // 2]
            figure(f"numpy step {'with' if calls else 'without'} a module call",
                   f"{middle[0] * 1e3:7.2f} ms, {middle[1]:5d} faults (median)")
    """,
    "second run": SECOND_RUN.format(road="the circuit", circuit="qc"),
    "second run of a copy": SECOND_RUN.format(road="a copy", circuit="qc.copy()"),
    "loaded": """
        qc = hfl.QuantumCircuit.from_qasm_str(program2(1200))
        del qc
        figure("a loaded circuit of 1,200,000 instructions dropped", settled(before))
    """,
    "jobs": """
        qc = hfl.QuantumCircuit.from_qasm_str(program2(100, "measure q -> c;\\n"))
        jobs = [backend.run(qc, shots=1, mode="async") for _ in range(16)]
        for job in jobs:
            job.wait_for_final_state(timeout=600, wait=0.01)
        del jobs, job, qc
        gc.collect()
        figure("16 asynchronous jobs of 100,000 instructions, dropped", settled(before))
    """,
    "refused": """
        try:
            hfl.qasm2().loads(program2(600, "bogus q[0];\\n"))
        except RuntimeError:
            pass
        figure("a load of 600,000 instructions refused late", settled(before))
    """,
    "file run": """
        path = sys.argv[1]
        with open(path, "w") as f:
            f.write(program2(600, "measure q -> c;\\n"))
        job = backend.run(path, shots=1)
        del job
        gc.collect()
        figure("a file run of 600,000 instructions, dropped", settled(before))
    """,
}

SETTINGS = {"give-back on": {}, "give-back off": {"HFL_GIVE_BACK": "0"}}


def run_road(name, setting, directory):
    script = CHILD_PRELUDE + textwrap.dedent(ROADS[name])
    env = dict(os.environ, **SETTINGS[setting])
    if not SETTINGS[setting]:
        env.pop("HFL_GIVE_BACK", None)
    out = subprocess.run([sys.executable, "-c", script, f"{directory}/program.qasm"], capture_output=True, text=True,
                         env=env)
    if out.returncode != 0:
        return [(name, f"exit {out.returncode}: {out.stderr[-300:]}")]
    return [tuple(line[2:].split("\t", 1)) for line in out.stdout.splitlines() if line.startswith("= ")]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--road", choices=list(ROADS), action="append")
    parser.add_argument("--repeat", type=int, default=1, help="runs of each road and setting, figures one per run")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        for name in args.road or ROADS:
            rows = {}
            for _ in range(args.repeat):
                for setting in SETTINGS:
                    for label, value in run_road(name, setting, directory):
                        rows.setdefault(label, {}).setdefault(setting, []).append(value)
            for label, values in rows.items():
                print(label, flush=True)
                for setting in SETTINGS:
                    print(f"    {setting:14s} " + " | ".join(values.get(setting, ["-"])), flush=True)


if __name__ == "__main__":
    main()

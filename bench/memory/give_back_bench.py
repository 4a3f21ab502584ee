"""What the give-back costs, and what each road leaves resident. Prints
figures; asserts nothing. Each road runs in a child interpreter of its own,
so that one road's heap does not shape the next one's figures.

(a) Beside a large drop: the time to drop a circuit of N instructions (300,000
    by default) made by hand, which frees its records and gives them back
    (the give-back looks at the heaps as Python lets go of the circuit);
    then the time of a malloc_trim(0) called
    from Python right after, which finds what the drop left (nothing to do
    where the drop gave back, the trim's own cost where it did not: most of
    it merging the freed blocks, which the heap's next large allocation does
    otherwise, and then handing their pages back); and the resident size
    above the start after both.
(b) Beside a large run: the time of a synchronous run of a circuit of N
    instructions (its copy of the circuit made, walked and freed, and given
    back), the explicit trim after it, and the resident size as in (a).
(c) Small calls: a million `qc.x(0)`, each a call that returns and a gate
    object let go of, where the give-back reads the processor's counter and
    now and then looks at the heaps: the time per call.
(d) The resident size above the start after roads of
    tests/python/test_give_back.py's table, larger: a loaded circuit of
    1,200,000 instructions dropped, 16 asynchronous jobs of 100,000
    instructions done and dropped, a load refused late, a file run dropped;
    and after a malloc_trim of the process's own, which returns what the
    road left free in the heaps (nothing, where it gave back; what stays is
    held, or kept at the free top of a heap the C library keeps for a thread
    of its own, which no trim returns).

Run it with the interpreter whose module is to be measured; against another
build, run it with that build's interpreter and compare the lines (--road
runs one road, for timing whole processes side by side).

    python bench/memory/give_back_bench.py [--instructions 300000] [--road calls]
"""
import argparse
import subprocess
import sys
import tempfile
import textwrap

CHILD_PRELUDE = """
import ctypes, gc, resource, sys, time
import HalcyonForgeLib as hfl
libc = ctypes.CDLL(None)
PAGE = resource.getpagesize()
def resident():
    return int(open("/proc/self/statm").read().split()[1]) * PAGE / 2**20
def hand_built(pairs):
    qc = hfl.QuantumCircuit(2, 2)
    for _ in range(pairs):
        qc.h(0)
        qc.cx(0, 1)
    qc.measure(0, 0)
    return qc
def program2(calls, tail=""):
    return ('OPENQASM 2.0;\\ninclude "qelib1.inc";\\nqreg q[2];\\ncreg c[2];\\ngate g a, b { ' + "cx a, b; " * 1000
            + "}\\n" + "g q[0], q[1];\\n" * calls + tail)
def figure(text):
    # What the module prints (a run's progress, a refusal) is not a figure.
    print("= " + text, flush=True)
def trimmed():
    start = time.perf_counter()
    libc.malloc_trim(0)
    return time.perf_counter() - start
def left(name):
    # What the road left resident, and what a trim of this process's own
    # still hands back: the rest is held, or kept at the tops of the C
    # library's per-thread heaps, which no trim returns.
    held = resident() - before
    trimmed()
    figure(f"{name}: resident +{held:6.1f} MB, +{resident() - before:6.1f} MB after a malloc_trim of its own")
small = hfl.QuantumCircuit(1, 1)
small.measure(0, 0)
backend = hfl.BackendV2()
backend.run(small, shots=1)
backend.run(small, shots=1, mode="async").result()
gc.collect()
before = resident()
"""

ROADS = {
    "drop": """
        qc = hand_built(N // 2)
        start = time.perf_counter()
        del qc
        # Where the heaps are trimmed at the next call (or the next bytecode),
        # that has run once this returns.
        small.num_qubits
        freed = time.perf_counter()
        # Before anything allocates: a large allocation would first merge the
        # freed blocks, the greater part of a trim's work.
        trim = trimmed()
        left = resident() - before
        figure(f"drop of {N} instructions: free and give back {(freed - start) * 1e3:7.1f} ms, "
               f"malloc_trim after it: {trim * 1e3:6.1f} ms, resident +{left:6.1f} MB")
    """,
    "run": """
        qc = hand_built(N // 2)
        held = resident()
        start = time.perf_counter()
        backend.run(qc, shots=1)
        took = time.perf_counter() - start
        left = resident() - held
        trim = trimmed()
        figure(f"run of {N} instructions:  {took * 1e3:8.1f} ms, resident +{left:6.1f} MB; "
              f"malloc_trim after it: {trim * 1e3:6.1f} ms, resident +{resident() - held:6.1f} MB")
    """,
    "calls": """
        qc = hfl.QuantumCircuit(1, 1)
        x = qc.x
        start = time.perf_counter()
        for _ in range(1000000):
            x(0)
        took = time.perf_counter() - start
        figure(f"a million qc.x(0): {took * 1e3:7.1f} ns each")
    """,
    "loaded": """
        qc = hfl.QuantumCircuit.from_qasm_str(program2(1200))
        del qc
        left("a loaded circuit of 1,200,000 instructions dropped")
    """,
    "jobs": """
        qc = hfl.QuantumCircuit.from_qasm_str(program2(100, "measure q -> c;\\n"))
        jobs = [backend.run(qc, shots=1, mode="async") for _ in range(16)]
        for job in jobs:
            job.wait_for_final_state(timeout=600, wait=0.01)
        del jobs, qc
        gc.collect()
        left("16 asynchronous jobs of 100,000 instructions, done and dropped")
    """,
    "refused": """
        try:
            hfl.qasm2().loads(program2(600, "bogus q[0];\\n"))
        except RuntimeError:
            pass
        left("a load of 600,000 instructions refused late")
    """,
    "file run": """
        path = sys.argv[1]
        with open(path, "w") as f:
            f.write(program2(600, "measure q -> c;\\n"))
        job = backend.run(path, shots=1)
        del job
        gc.collect()
        left("a file run of 600,000 instructions, dropped")
    """,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--instructions", type=int, default=300000)
    parser.add_argument("--road", choices=list(ROADS), action="append")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        for name in args.road or ROADS:
            road = ROADS[name]
            script = CHILD_PRELUDE + f"N = {args.instructions}\n" + textwrap.dedent(road)
            out = subprocess.run([sys.executable, "-c", script, f"{directory}/program.qasm"], capture_output=True,
                                 text=True)
            figures = [line[2:] for line in out.stdout.splitlines() if line.startswith("= ")]
            print("\n".join(figures) if out.returncode == 0 else f"{name}: exit {out.returncode}: {out.stderr[-500:]}",
                  flush=True)


if __name__ == "__main__":
    main()

"""How soon Ctrl-C ends the calls that take seconds. Each runs in a child
interpreter that this process sends SIGINT to after a delay, as a terminal
does (a signal sent from inside the child would wait for the interpreter
lock); the child reports when KeyboardInterrupt reached it. Prints figures;
asserts nothing.

(a) str(qc) of a circuit of N (cx, rz) pairs (default 100,000) on Q qubits
    (default 20): its time, the longest time it held the interpreter (a
    thread ticking every millisecond), the child's peak memory, and the
    latency from SIGINT to KeyboardInterrupt for a signal after 0.5 s.
(b) SaveSystemStateToDiskFile of the state of a 22-qubit brickwork of 30
    layers (performance LIBERAL, double precision; about 35 MB): its time and
    the latency for signals at several points, with whether the old file
    stayed and whether a new one was left beside it.
(c) A synchronous run of that brickwork: the latency for signals at several
    points, and the worst. A run stops within the two-qubit update under
    way, whose one decomposition of a block cannot be cut short.
(d) With --bond B[,B...]: a synchronous run of a brickwork of 24 qubits
    (--wide-qubits) whose middle bonds reach the bond limit B
    (performance="FIXED_<B>"), with the default settings (one-sided Jacobi
    for every block) and with defaults=False (divide and conquer for large
    blocks): the latency, median and largest, for signals sent from --after
    seconds on, once the blocks are of the largest size (a decomposition
    takes the cube of the limit: 2048 takes some 64 times as long as 512).
    The machine's load is printed beside the figures, which hold on a quiet
    machine only.

    python bench/shots/ctrl_c_bench.py [--pairs N] [--qubits Q] [--skip-state]
                                       [--bond 512[,1024]] [--tries 5] [--after 20]
                                       [--wide-qubits 24] [--only-bond]
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

# The child runs `attempt(call)` for each call the parent times: it says
# "go", and reports how the call ended and when (the monotonic clock is the
# machine's, shared with the parent).
CHILD_PRELUDE = """
import os, random, resource, signal, sys, threading, time
import HalcyonForgeLib as hfl
signal.signal(signal.SIGINT, signal.default_int_handler)
def attempt(call):
    print("go", flush=True)
    try:
        call()
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", time.monotonic(), flush=True)
    sys.stdin.readline()  # the parent's word to go on
def brickwork(n, layers):
    rng = random.Random(5)
    qc = hfl.QuantumCircuit(n, 0)
    for layer in range(layers):
        for k in range(n):
            qc.ry(rng.uniform(0, 3), k)
        for k in range(layer % 2, n - 1, 2):
            qc.cx(k, k + 1)
    return qc
"""

TEXT_CHILD = CHILD_PRELUDE + """
pairs, qubits = int(sys.argv[1]), int(sys.argv[2])
qc = hfl.QuantumCircuit(qubits, 0)
for k in range(pairs):
    qc.cx(k % (qubits - 1), k % (qubits - 1) + 1)
    qc.rz(0.1, k % qubits)
ticks, stop = [], threading.Event()
def beat():
    while not stop.is_set():
        ticks.append(time.monotonic())
        time.sleep(0.001)
beater = threading.Thread(target=beat)
beater.start()
t0 = time.monotonic()
text = str(qc)
t1 = time.monotonic()
stop.set()
beater.join()
inside = [t for t in ticks if t0 <= t <= t1]
gap = max(b - a for a, b in zip([t0] + inside, inside + [t1]))
del text
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(f"figures {t1 - t0:.2f} {gap:.2f} {peak:.0f}", flush=True)
attempt(lambda: str(qc))
"""

STATE_CHILD = CHILD_PRELUDE + """
path, delays = sys.argv[1], len(sys.argv) - 2
def fresh():
    # A fresh result each time: an interrupted save may leave the state part
    # way to the form it is saved in, and the next save would start further.
    return hfl.BackendV2().run(brickwork(22, 30), shots=1, performance="LIBERAL", precision="double").result()
result = fresh()
t0 = time.monotonic()
result.SaveSystemStateToDiskFile(path)
print(f"figures {time.monotonic() - t0:.2f} {os.path.getsize(path) / 2**20:.0f}", flush=True)
folder = os.path.dirname(path)
for _ in range(delays):
    result = fresh()
    with open(path, "wb") as f:
        f.write(b"old")
    attempt(lambda: result.SaveSystemStateToDiskFile(path))
    kept = open(path, "rb").read() == b"old"
    beside = [name for name in os.listdir(folder) if name != os.path.basename(path)]
    print(f"file {kept} {len(beside)}", flush=True)
"""

RUN_CHILD = CHILD_PRELUDE + """
qc = brickwork(22, 30)
run = lambda: hfl.BackendV2().run(qc, shots=1, performance="LIBERAL", precision="double")
t0 = time.monotonic()
run()
print(f"figures {time.monotonic() - t0:.2f}", flush=True)
for _ in range(len(sys.argv) - 1):
    attempt(run)
"""


# Brickwork of random ry layers and cx between neighbours: the middle bonds
# double every second layer until they reach the limit (at 24 qubits and a
# limit of 512, after about 24 layers), and every later cx of the middle
# decomposes a block of twice the limit on each side.
BOND_RUN_CHILD = CHILD_PRELUDE + """
qubits, layers, bond, defaults = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == "1"
qc = brickwork(qubits, layers)
run = lambda: hfl.BackendV2().run(qc, shots=1, performance="FIXED_%d" % bond, precision="double",
                                  defaults=defaults)
print("ready", flush=True)
for _ in range(int(sys.argv[5])):
    attempt(run)
"""


class Child:
    def __init__(self, script, *args):
        self.process = subprocess.Popen([sys.executable, "-W", "ignore", "-c", script, *map(str, args)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def line(self):
        return self.process.stdout.readline().split()

    def interrupt_after(self, delay):
        """SIGINT `delay` seconds after the child says go; the latency, or
        None when the call finished first."""
        assert self.line() == ["go"]
        time.sleep(delay)
        sent = time.monotonic()
        self.process.send_signal(signal.SIGINT)
        words = self.line()
        self.process.stdin.write("\n")
        self.process.stdin.flush()
        return float(words[1]) - sent if words[0] == "interrupted" else None

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pairs", type=int, default=100000)
    parser.add_argument("--qubits", type=int, default=20)
    parser.add_argument("--skip-state", action="store_true")
    parser.add_argument("--bond", default="", help="comma-separated bond limits for (d); none skips it")
    parser.add_argument("--wide-qubits", type=int, default=24)
    parser.add_argument("--tries", type=int, default=5)
    parser.add_argument("--after", type=float, default=20.0, help="seconds from the start of (d)'s runs to the "
                        "first signal (the bonds must have reached the limit by then)")
    parser.add_argument("--only-bond", action="store_true", help="run (d) alone")
    args = parser.parse_args()
    if args.only_bond:
        bond_runs(args)
        return

    child = Child(TEXT_CHILD, args.pairs, args.qubits)
    _, seconds, gap, peak = child.line()
    latency = child.interrupt_after(0.5)
    child.close()
    print(f"(a) str(qc), {args.pairs} (cx, rz) pairs on {args.qubits} qubits: {seconds} s, the interpreter held at "
          f"most {gap} s, peak {peak} MB; SIGINT after 0.5 s ends it "
          + (f"{latency:.2f} s later" if latency is not None else "never (it finished)"))
    if args.skip_state:
        return

    delays = (0.2, 0.8, 1.4, 2.0)
    with tempfile.TemporaryDirectory() as folder:
        child = Child(STATE_CHILD, os.path.join(folder, "run.state"), *delays)
        _, seconds, megabytes = child.line()
        print(f"(b) SaveSystemStateToDiskFile, 22-qubit brickwork of 30 layers: {seconds} s, {megabytes} MB")
        for delay in delays:
            latency = child.interrupt_after(delay)
            _, kept, beside = child.line()
            ended = f"{latency:.2f} s after SIGINT" if latency is not None else "finished"
            print(f"  SIGINT at {delay:.1f} s: {ended}, old file kept {kept}, files left beside it {beside}")
        child.close()

    child = Child(RUN_CHILD, *range(11))
    _, whole = child.line()
    print(f"(c) synchronous run of the same brickwork: {whole} s")
    worst = 0.0
    for k in range(1, 12):
        delay = float(whole) * k / 12
        latency = child.interrupt_after(delay)
        if latency is not None:
            worst = max(worst, latency)
        print(f"  SIGINT at {delay:5.1f} s: " + (f"{latency:.2f} s later" if latency is not None else "finished"))
    child.close()
    print(f"  worst {worst:.2f} s")
    bond_runs(args)


def bond_runs(args):
    for bond in [int(b) for b in args.bond.split(",") if b]:
        for defaults in (True, False):
            # Enough layers that the run is still at the limit when the last
            # signal comes; it never gets to its end.
            child = Child(BOND_RUN_CHILD, args.wide_qubits, 400, bond, int(defaults), args.tries)
            assert child.line() == ["ready"]
            latencies = []
            for k in range(args.tries):
                latency = child.interrupt_after(args.after + 1.7 * k)
                if latency is not None:
                    latencies.append(latency)
            child.close()
            load = " ".join(f"{v:.1f}" for v in os.getloadavg())
            setting = "default settings (Jacobi)" if defaults else "defaults=False"
            if latencies:
                latencies.sort()
                print(f"(d) synchronous run, {args.wide_qubits} qubits at bond {bond}, {setting}: SIGINT ends it "
                      f"{latencies[len(latencies) // 2]:.2f} s later (median of {len(latencies)}), at most "
                      f"{latencies[-1]:.2f} s; load average {load}, {os.cpu_count()} processors")
            else:
                print(f"(d) {args.wide_qubits} qubits at bond {bond}, {setting}: every run finished first")


if __name__ == "__main__":
    main()

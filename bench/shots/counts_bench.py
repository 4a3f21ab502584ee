"""The read-outs of many stored shots: get_counts, get_memory and data(),
beside collections.Counter(get_memory()) on the same result, in one run.

The circuit: H on each of Q qubits (default 20) and measure_all, run for
each shot count given (default 1,000,000 and 2,000,000), so that nearly
every key is distinct (892,000 keys of 2^20 at two million shots). For each
read-out: its time (best of --repeat), the longest time it held the
interpreter (the largest gap of a thread ticking every millisecond), and
the latency from SIGINT to KeyboardInterrupt for a signal sent a third of
the way into the call (at most 0.2 s) (each in a child interpreter that this process signals, as a
terminal does). "x Counter" divides Counter(get_memory())'s time by the
read-out's: above 1 the read-out is the faster.

Usage: PYTHONPATH=<dir holding HalcyonForgeLib> python bench/shots/counts_bench.py
       [--qubits Q] [--shots 1000000,2000000] [--repeat 2]
Prints figures only; asserts nothing about time.
"""
import argparse
import signal
import subprocess
import sys
import time

CHILD = """
import collections, json, signal, sys, threading, time
import HalcyonForgeLib as hfl
signal.signal(signal.SIGINT, signal.default_int_handler)
qubits, shots, repeat = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
qc = hfl.QuantumCircuit(qubits, qubits)
for q in range(qubits):
    qc.h(q)
qc.measure_all()
result = hfl.BackendV2().run(qc, shots=shots).result()
calls = {
    "get_counts": result.get_counts,
    "get_memory": result.get_memory,
    "Counter(get_memory())": lambda: collections.Counter(result.get_memory()),
    "data()": lambda: result.data(0),
}
keys = len(result.get_counts())
assert dict(collections.Counter(result.get_memory())) == result.get_counts()

def held(call):
    ticks, stop = [], threading.Event()
    def beat():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.001)
    beater = threading.Thread(target=beat)
    beater.start()
    time.sleep(0.01)
    t0 = time.monotonic()
    call()
    t1 = time.monotonic()
    stop.set()
    beater.join()
    inside = [t for t in ticks if t0 <= t <= t1]
    return max(b - a for a, b in zip([t0] + inside, inside + [t1]))

figures = {}
for name, call in calls.items():
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        value = call()
        best = min(best, time.perf_counter() - t0)
        del value
    figures[name] = {"seconds": best, "held": held(call)}
print(json.dumps({"keys": keys, "figures": figures}), flush=True)
# Then the parent signals one call at a time.
for name in ("get_counts", "get_memory", "data()"):
    print("go", flush=True)
    try:
        calls[name]()
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", time.monotonic(), flush=True)
    while True:
        try:
            sys.stdin.readline()  # the parent's word to go on, sent once it has signalled
            break
        except KeyboardInterrupt:  # a signal that came after the call
            pass
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qubits", type=int, default=20)
    parser.add_argument("--shots", default="1000000,2000000")
    parser.add_argument("--repeat", type=int, default=2)
    parser.add_argument("--delay", type=float, default=0.2)
    args = parser.parse_args()
    import json
    print("Read-outs of the shots of H on %d qubits, measure_all; times in s (best of %d)" %
          (args.qubits, args.repeat))
    print("%-10s %-8s %-22s %9s %10s %9s %11s" % ("shots", "keys", "read-out", "seconds", "x Counter", "held s",
                                                 "Ctrl-C s"))
    for shots in (int(s) for s in args.shots.split(",")):
        child = subprocess.Popen([sys.executable, "-W", "ignore", "-c", CHILD, str(args.qubits), str(shots),
                                  str(args.repeat)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        report = json.loads(child.stdout.readline())
        latency = {}
        for name in ("get_counts", "get_memory", "data()"):
            assert child.stdout.readline().split() == ["go"]
            time.sleep(min(args.delay, report["figures"][name]["seconds"] / 3))
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            words = child.stdout.readline().split()
            latency[name] = "%.3f" % (float(words[1]) - sent) if words[0] == "interrupted" else "finished"
            child.stdin.write("\n")
            child.stdin.flush()
        child.stdin.close()
        child.wait()
        counter = report["figures"]["Counter(get_memory())"]["seconds"]
        for name, f in report["figures"].items():
            print("%-10d %-8d %-22s %9.3f %10.2f %9.3f %11s" % (shots, report["keys"], name, f["seconds"],
                                                              counter / f["seconds"], f["held"],
                                                              latency.get(name, "-")), flush=True)


if __name__ == "__main__":
    main()

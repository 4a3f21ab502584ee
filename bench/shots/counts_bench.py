"""The read-outs of stored shots: get_counts beside collections.Counter(get_memory())
on the same result, from a few shots to millions, and the long read-outs of a
large result (their time, how long they hold the interpreter, and how soon
Ctrl-C stops them), in one run.

Counting, per case: H on every qubit and measure_all, so that nearly every
key is distinct (the hardest case for a count), run for the shot count of the
case: 8 shots of 20, 64 and 130 bits, 200,000 shots of 70 and 130 bits, and 1,000,000
and 2,000,000 shots of 20 bits (892,000 keys of 2^20 at two million). Each
figure is the best of --repeat, the two read-outs taking turns; a few shots
are timed over thousands of calls.
"x Counter" divides Counter(get_memory())'s time by get_counts': above 1
get_counts is the faster. With --before PYTHON (an interpreter whose
HalcyonForgeLib is an earlier build: a second venv, or a stashed wheel
installed into one), each case runs in both, in turn, and the earlier
build's figures are printed beside.

Long read-outs, per shot count of --shots (default 1,000,000 and 2,000,000,
of --qubits 20, and 200,000 of 130 bits for the text form): get_counts,
get_memory, data() and str(result): the time (best of --repeat), the longest
time the read-out held the interpreter (the largest gap of a thread ticking
every millisecond), and the latency from SIGINT to KeyboardInterrupt for a
signal sent a third of the way into the call (at most 0.2 s), each in a child
interpreter that this process signals, as a terminal does. With --before,
the earlier build's figures follow.

Usage: PYTHONPATH=<dir holding HalcyonForgeLib> python bench/shots/counts_bench.py
       [--before PYTHON] [--sections counts,long] [--qubits Q] [--shots 1000000,2000000] [--repeat 5]
Prints figures only; asserts nothing about time.
"""
import argparse
import json
import signal
import subprocess
import sys
import time

# (bits, shots) of the counting cases.
COUNT_CASES = [(20, 8), (64, 8), (130, 8), (70, 200000), (130, 200000), (20, 1000000), (20, 2000000)]

# Both children: the result of argv[2] shots of H on argv[1] qubits and
# measure_all, and argv[3], the number of timings to take the best of.
RESULT = """
import collections, json, signal, sys, threading, time
import HalcyonForgeLib as hfl
bits, shots, repeat = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
qc = hfl.QuantumCircuit(bits, bits)
for q in range(bits):
    qc.h(q)
qc.measure_all()
result = hfl.BackendV2().run(qc, shots=shots).result()
"""

COUNT_CHILD = RESULT + """
assert dict(collections.Counter(result.get_memory())) == result.get_counts()
# A few shots take microseconds: each figure is then the mean over many calls.
calls = max(1, 20000 // shots)

def timed(call):
    t0 = time.perf_counter()
    for _ in range(calls):
        call()
    return (time.perf_counter() - t0) / calls

# The two take turns, so that both meet the same state of the heap and the
# same load of the machine.
counts_best = counter_best = float("inf")
for _ in range(repeat):
    counts_best = min(counts_best, timed(result.get_counts))
    counter_best = min(counter_best, timed(lambda: collections.Counter(result.get_memory())))
print(json.dumps({"keys": len(result.get_counts()), "get_counts": counts_best, "counter": counter_best}),
      flush=True)
"""

LONG_CHILD = RESULT + """
signal.signal(signal.SIGINT, signal.default_int_handler)
calls = {
    "get_counts": result.get_counts,
    "get_memory": result.get_memory,
    "Counter(get_memory())": lambda: collections.Counter(result.get_memory()),
    "data()": lambda: result.data(0),
    "str(result)": lambda: str(result),
}
keys = len(result.get_counts())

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
for name in SIGNALLED:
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

SIGNALLED = ("get_counts", "get_memory", "data()", "str(result)")


def count_case(python, bits, shots, repeat):
    out = subprocess.run([python, "-W", "ignore", "-c", COUNT_CHILD, str(bits), str(shots), str(repeat)],
                         capture_output=True, text=True, check=True)
    return json.loads(out.stdout.splitlines()[-1])


def counting(builds, repeat):
    print("get_counts against Counter(get_memory()): H on every qubit, measure_all; seconds per call, best of %d"
          % repeat)
    head = "%-6s %-9s %-8s %12s %12s %10s" % ("bits", "shots", "keys", "Counter s", "get_counts s", "x Counter")
    if len(builds) > 1:
        head += " %16s %14s %14s" % ("before get_counts", "before x Counter", "after/before")
    print(head)
    for bits, shots in COUNT_CASES:
        # The builds run in turn, so that both meet the same load.
        figures = [count_case(python, bits, shots, repeat) for _, python in builds]
        now = figures[0]
        line = "%-6d %-9d %-8d %12.3g %12.3g %10.2f" % (bits, shots, now["keys"], now["counter"], now["get_counts"],
                                                        now["counter"] / now["get_counts"])
        if len(figures) > 1:
            then = figures[1]
            line += " %16.3g %14.2f %14.2f" % (then["get_counts"], then["counter"] / then["get_counts"],
                                              then["get_counts"] / now["get_counts"])
        print(line, flush=True)


def long_case(python, qubits, shots, repeat, delay):
    child_code = LONG_CHILD.replace("SIGNALLED", repr(SIGNALLED))
    child = subprocess.Popen([python, "-W", "ignore", "-c", child_code, str(qubits), str(shots), str(repeat)],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    report = json.loads(child.stdout.readline())
    latency = {}
    for name in SIGNALLED:
        assert child.stdout.readline().split() == ["go"]
        time.sleep(min(delay, report["figures"][name]["seconds"] / 3))
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        words = child.stdout.readline().split()
        latency[name] = "%.3f" % (float(words[1]) - sent) if words[0] == "interrupted" else "finished"
        child.stdin.write("\n")
        child.stdin.flush()
    child.stdin.close()
    child.wait()
    return report, latency


def long_readouts(builds, qubits, shot_counts, repeat, delay):
    print()
    print("Long read-outs: H on Q qubits, measure_all; times in s (best of %d)" % repeat)
    print("%-6s %-3s %-10s %-8s %-22s %9s %10s %9s %11s" % ("build", "Q", "shots", "keys", "read-out", "seconds",
                                                           "x Counter", "held s", "Ctrl-C s"))
    cases = [(qubits, shots) for shots in shot_counts] + [(130, 200000)]
    for q, shots in cases:
        for label, python in builds:
            report, latency = long_case(python, q, shots, repeat, delay)
            counter = report["figures"]["Counter(get_memory())"]["seconds"]
            for name, f in report["figures"].items():
                print("%-6s %-3d %-10d %-8d %-22s %9.3f %10.2f %9.3f %11s" % (
                    label, q, shots, report["keys"], name, f["seconds"], counter / f["seconds"], f["held"],
                    latency.get(name, "-")), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before", help="an interpreter whose HalcyonForgeLib is the earlier build")
    parser.add_argument("--sections", default="counts,long")
    parser.add_argument("--qubits", type=int, default=20)
    parser.add_argument("--shots", default="1000000,2000000")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--delay", type=float, default=0.2)
    args = parser.parse_args()
    builds = [("after", sys.executable)] + ([("before", args.before)] if args.before else [])
    sections = args.sections.split(",")
    if "counts" in sections:
        counting(builds, args.repeat)
    if "long" in sections:
        long_readouts(builds, args.qubits, [int(s) for s in args.shots.split(",")], args.repeat, args.delay)


if __name__ == "__main__":
    main()

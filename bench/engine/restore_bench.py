"""Saving and restoring a large state: the time of SaveSystemStateToDiskFile
and of QuantumCircuit(simulation_state_file=) for the same state, how long
another Python thread waits meanwhile, and how soon Ctrl-C stops a restore.

The state: a brickwork of N qubits (default 22) and L layers (default 24) of
random u3 on every qubit and cx between neighbours, run in double precision
with performance="FIXED_1024" (defaults=False, for divide-and-conquer
decompositions): the middle bonds reach 1024, a file of about 112 MB. The
restore reads the file and checks the chain it holds (its canonical form on
random vectors, its norm) before the circuit is made.

  first save  the first save of the result, which brings a chain that the
            run's cuts left off canonical form to that form first (once per
            result, as its first read-out would);
  save      best of --repeat saves of the result to a file in --dir;
  restore   best of --repeat restores of that file; "x save" divides by the
            save's time;
  other thread  the longest wait of a thread that ticks every millisecond
            while a restore runs (the restore lets the interpreter lock go);
  Ctrl-C    SIGINT sent --sigint-after seconds into a restore: the time
            until KeyboardInterrupt reaches the caller.

Usage: PYTHONPATH=<dir holding HalcyonForgeLib> python bench/engine/restore_bench.py
       [--qubits 22] [--layers 24] [--repeat 3] [--dir /tmp] [--sigint-after 0.05]
Prints figures only; asserts nothing about time.
"""
import argparse
import os
import signal
import tempfile
import threading
import time
import warnings

import numpy as np

import HalcyonForgeLib as hfl


def build(n, layers, seed=11):
    rng = np.random.default_rng(seed)
    qc = hfl.QuantumCircuit(n, n)
    for layer in range(layers):
        for q in range(n):
            qc.u3(*(float(a) for a in rng.uniform(0, 2 * np.pi, 3)), q)
        for q in range(layer % 2, n - 1, 2):
            qc.cx(q, q + 1)
    return qc


class Ticker:
    """A thread that wakes every millisecond and keeps its longest gap."""

    def __init__(self):
        self.longest = 0.0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        last = time.perf_counter()
        while not self._stop.is_set():
            time.sleep(0.001)
            now = time.perf_counter()
            self.longest = max(self.longest, now - last)
            last = now

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def best(f, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qubits", type=int, default=22)
    parser.add_argument("--layers", type=int, default=24)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--dir", default=tempfile.gettempdir())
    parser.add_argument("--sigint-after", type=float, default=0.05)
    args = parser.parse_args()

    qc = build(args.qubits, args.layers)
    t = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        result = hfl.BackendV2().run(qc, shots=1, performance="FIXED_1024", precision="double",
                                     defaults=False).result()
    run_time = time.perf_counter() - t
    path = os.path.join(args.dir, "restore_bench_%d.state" % os.getpid())
    try:
        first = best(lambda: result.SaveSystemStateToDiskFile(path), 1)
        save = best(lambda: result.SaveSystemStateToDiskFile(path), args.repeat)
        size = os.path.getsize(path)
        print(f"{args.qubits} qubits, {args.layers} layers, FIXED_1024, double: run {run_time:.1f} s, "
              f"file {size / 1e6:.0f} MB")
        print(f"first save: {first:.3f} s; save: {save:.3f} s")
        with Ticker() as ticker:
            restore = best(lambda: hfl.QuantumCircuit(simulation_state_file=path), args.repeat)
        print(f"restore: {restore:.3f} s ({restore / save:.1f} x save); another thread waited at most "
              f"{ticker.longest * 1e3:.0f} ms")
        # Ctrl-C: a timer sends SIGINT to the process, which Python delivers to
        # the main thread, inside the restore.
        sent = []
        timer = threading.Timer(args.sigint_after, lambda: (sent.append(time.perf_counter()),
                                                            os.kill(os.getpid(), signal.SIGINT)))
        timer.start()
        try:
            hfl.QuantumCircuit(simulation_state_file=path)
            ended = time.perf_counter()
            outcome = "the restore ended first,"
            try:
                timer.join()
                time.sleep(1)  # the signal that comes after the restore
            except KeyboardInterrupt:
                pass
        except KeyboardInterrupt:
            ended = time.perf_counter()
            outcome = "KeyboardInterrupt"
        timer.join()
        if sent:
            print(f"Ctrl-C {args.sigint_after:g} s into a restore: {outcome} {(ended - sent[0]) * 1e3:.0f} ms "
                  f"after the signal")
    finally:
        if os.path.exists(path):
            os.remove(path)


if __name__ == "__main__":
    main()

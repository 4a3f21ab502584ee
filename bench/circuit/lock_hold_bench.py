"""How long long calls keep other Python threads waiting: the result's
read-outs of a wide state and of many shots, control() of a long circuit,
and a synchronous run of a long circuit (whose copy of the circuit is made
with the lock held). For each call it prints the call's time and the longest time a
ticker thread (which wakes every millisecond) waited for the interpreter
lock during it: a call that holds the lock throughout shows its whole time,
one that lets it go while it computes shows only the stretches in which it
reads the circuit or makes the Python objects it returns (what it returns is
freed after the measurement).
Prints figures; asserts nothing.

    python bench/circuit/lock_hold_bench.py [--qubits 26] [--shots 1000000] [--pairs 196608]
                                            [--run-instructions 1200000] [--only TEXT]
"""
import argparse
import functools
import threading
import time

import HalcyonForgeLib as hfl


class Ticker:
    """A thread that wakes every millisecond and notes when."""

    def __init__(self):
        self.running = True
        self.ticks = []
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            time.sleep(0.001)
            self.ticks.append(time.perf_counter())

    def measure(self, call):
        """The call's seconds and the longest stretch between two ticks that
        overlaps it."""
        self.ticks.clear()
        time.sleep(0.01)
        start = time.perf_counter()
        made = call()
        end = time.perf_counter()
        time.sleep(0.01)  # the ticker's turn that ends the call's last stretch
        ticks = list(self.ticks)
        del made  # freed outside the measured stretch
        longest = max((b - a for a, b in zip(ticks, ticks[1:]) if b > start and a < end), default=end - start)
        return end - start, longest


def wide_state(n):
    qc = hfl.QuantumCircuit(n, n)
    for q in range(n):
        qc.h(q)
    for q in range(0, n - 1, 2):
        qc.cx(q, q + 1)
        qc.ry(0.3, q + 1)
    return qc


def many_shots(n):
    qc = hfl.QuantumCircuit(n, n)
    for q in range(n):
        qc.h(q)
        qc.measure(q, q)
    return qc


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--qubits", type=int, default=26)
    parser.add_argument("--shots", type=int, default=1_000_000)
    parser.add_argument("--pairs", type=int, default=196_608)
    parser.add_argument("--run-instructions", type=int, default=1_200_000)
    parser.add_argument("--only", default="", help="measure only the calls whose name holds this text")
    args = parser.parse_args()
    backend = hfl.BackendV2()

    @functools.cache
    def result_of(qc_maker, n):
        return backend.run(qc_maker(n), shots=1, precision="double").result()

    @functools.cache
    def shots():
        return backend.run(many_shots(24), shots=args.shots).result()

    @functools.cache
    def long():
        circuit = hfl.QuantumCircuit(4, 4)
        for _ in range(args.pairs):
            circuit.cx(0, 1)
            circuit.rz(0.5, 1)
        return circuit

    @functools.cache
    def to_run():
        circuit = hfl.QuantumCircuit(4, 4)
        for _ in range(args.run_instructions // 2):
            circuit.cx(0, 1)
            circuit.rz(0.5, 1)
        circuit.measure(0, 0)
        return circuit

    n = args.qubits
    calls = [
        (f"run(), {args.run_instructions:,} instructions, synchronous", to_run, lambda: backend.run(to_run(), shots=1)),
        (f"get_probabilities, {n} qubits", lambda: result_of(wide_state, n),
         lambda: result_of(wide_state, n).get_probabilities()),
        (f"get_pauliexpectationvalue, {n} qubits", lambda: result_of(wide_state, n),
         lambda: result_of(wide_state, n).get_pauliexpectationvalue("Z" * n, list(range(n)), 0, 0)),
        ("get_statevector, 16 qubits", lambda: result_of(wide_state, 16),
         lambda: result_of(wide_state, 16).get_statevector()),
        ("get_densitymatrix, 12 qubits", lambda: result_of(wide_state, 12),
         lambda: result_of(wide_state, 12).get_densitymatrix()),
        ("data(), 12 qubits", lambda: result_of(wide_state, 12), lambda: result_of(wide_state, 12).data(0)),
        (f"get_counts, {args.shots:,} shots", shots, lambda: shots().get_counts()),
        (f"get_memory, {args.shots:,} shots", shots, lambda: shots().get_memory()),
        (f"get_amplitude, {args.shots:,} shots", shots, lambda: shots().get_amplitude(0, 0)),
        (f"str(result), {args.shots:,} shots", shots, lambda: str(shots())),
        (f"control(1), {2 * args.pairs:,} records", long, lambda: long().control(1)),
        (f"control(2), {2 * args.pairs:,} records", long, lambda: long().control(2)),
    ]
    calls = [(name, setup, call) for name, setup, call in calls if args.only in name]
    ticker = Ticker()
    width = max(len(name) for name, _, _ in calls)
    print(f"{'call':<{width}}   seconds   longest wait of another thread")
    for name, setup, call in calls:
        setup()
        seconds, wait = ticker.measure(call)
        print(f"{name:<{width}}  {seconds:8.3f}  {wait:8.3f}", flush=True)
    ticker.running = False


if __name__ == "__main__":
    main()

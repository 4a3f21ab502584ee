"""Runs the brickwork circuits that engine_bench wrote with --circuit-dir on
qiskit-aer's matrix_product_state method, one thread, and prints its time per
two-qubit gate next to ours.

Benchmark environment only: qiskit-aer is never a dependency of the module or
its tests. Usage: python aer_compare.py CIRCUIT_DIR ENGINE_BENCH_OUTPUT
"""
import glob
import os
import re
import sys
import time

import numpy as np


def load(path):
    with open(path) as f:
        n, count = (int(v) for v in f.readline().split())
        gates = []
        for _ in range(count):
            values = f.readline().split()
            lower = int(values[0])
            parts = np.array([float(v) for v in values[1:]])
            matrix = (parts[0::2] + 1j * parts[1::2]).reshape(4, 4, order="F")
            gates.append((lower, matrix))
    return n, gates


def our_times(bench_output):
    """ms per gate of the whole circuit, per (chi, precision), BDCSVD rows."""
    times = {}
    with open(bench_output) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and fields[0].isdigit() and fields[2] == "bdc" and fields[4] != "-":
                times[(int(fields[0]), fields[1])] = float(fields[4])
    return times


def main():
    circuit_dir, bench_output = sys.argv[1], sys.argv[2]
    from qiskit import QuantumCircuit
    from qiskit_aer import AerSimulator
    import qiskit_aer

    ours = our_times(bench_output)
    print(f"qiskit-aer {qiskit_aer.__version__}, method matrix_product_state, 1 thread, default truncation")
    print(f"{'chi':>4}  {'prec':<6}  {'gates':>6}  {'aer ms/gate':>12}  {'ours ms/gate':>12}  {'aer/ours':>8}")
    files = sorted(glob.glob(os.path.join(circuit_dir, "brickwork_n*_chi*.txt")),
                   key=lambda p: int(re.search(r"chi(\d+)", p).group(1)))
    for path in files:
        chi = int(re.search(r"chi(\d+)", path).group(1))
        n, gates = load(path)
        qc = QuantumCircuit(n)
        for lower, matrix in gates:
            # Both use the first listed qubit as the low bit of the index.
            qc.unitary(matrix, [lower, lower + 1])
        qc.measure_all()
        for precision in ("double", "single"):
            sim = AerSimulator(method="matrix_product_state", precision=precision,
                               matrix_product_state_max_bond_dimension=chi,
                               max_parallel_threads=1, max_parallel_experiments=1, max_parallel_shots=1,
                               # Aer's memory estimate for this method ignores the bond limit and
                               # refuses 50 qubits; the state itself is small.
                               max_memory_mb=10**12)
            start = time.perf_counter()
            result = sim.run(qc, shots=1).result()
            wall = time.perf_counter() - start
            if not result.success:
                print(f"{chi:4d}  {precision:<6}  aer failed: {result.status}")
                continue
            taken = result.results[0].time_taken or wall
            aer_ms = 1e3 * taken / len(gates)
            key = (chi, "double" if precision == "double" else "float")
            our_ms = ours.get(key)
            ratio = f"{aer_ms / our_ms:8.2f}" if our_ms else f"{'-':>8}"
            our_text = f"{our_ms:12.4f}" if our_ms else f"{'-':>12}"
            print(f"{chi:4d}  {key[1]:<6}  {len(gates):6d}  {aer_ms:12.4f}  {our_text}  {ratio}", flush=True)


if __name__ == "__main__":
    main()

"""Pauli expectation values of one state: the time of each
get_pauliexpectationvalue, beside qiskit-aer's save_expectation_value on its
matrix_product_state method and quimb's CircuitMPS, where they are installed.

The state: a brickwork of N qubits (default 50) and L layers (default 20),
each a u3 of random angles on every qubit and then cx between neighbours
(even pairs in even layers, odd pairs in odd ones), in double precision at
bond limit B (default 64) in every simulator. The values: ten random 2-local
Pauli strings on random pairs of qubits (any distance apart: a value costs
the sites between its qubits) and a single Z in the middle.

Ours: the first read-out of the result is timed alone (where the run cut
weight it brings the chain to canonical form once, which every later
read-out reuses); then each value, best of --repeat calls. Aer's: a run with
the eleven save_expectation_value, each saved --aer-copies times, less the
same run with one Z on qubit 0 saved, divided by the values saved (best of
three runs each; enable_truncation off, or Aer simulates only the qubits
that the saved ones depend on). quimb's: local_expectation (normalized) on
the CircuitMPS after its gates (best of --repeat). Each simulator truncates
in its own way, so values agree only to the weight the runs cut; their
largest difference is printed.

Usage: PYTHONPATH=<dir holding HalcyonForgeLib> python bench/engine/pauli_bench.py
       [--qubits 50] [--layers 20] [--bond 64] [--repeat 5] [--seed 7] [--aer-copies 5]
Prints figures only; asserts nothing about time.
"""
import argparse
import time
import warnings

import numpy as np

import HalcyonForgeLib as hfl


def brickwork(n, layers, seed):
    rng = np.random.default_rng(seed)
    ops = []
    for layer in range(layers):
        for q in range(n):
            ops.append(("u3", [float(a) for a in rng.uniform(0, 2 * np.pi, 3)], [q]))
        for q in range(layer % 2, n - 1, 2):
            ops.append(("cx", [], [q, q + 1]))
    return ops


def pauli_strings(n, seed):
    rng = np.random.default_rng(seed + 1)
    strings = []
    for _ in range(10):
        a, b = (int(v) for v in rng.choice(n, 2, replace=False))
        strings.append(("".join(rng.choice(list("XYZ"), 2)), [a, b]))
    strings.append(("Z", [n // 2]))
    return strings


def best(f, repeat):
    times = []
    value = None
    for _ in range(repeat):
        t = time.perf_counter()
        value = f()
        times.append(time.perf_counter() - t)
    return min(times), value


def ours(ops, n, bond, strings, repeat):
    qc = hfl.QuantumCircuit(n, n)
    for name, params, qubits in ops:
        if name == "u3":
            qc.u3(*params, qubits[0])
        else:
            qc.cx(*qubits)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        t = time.perf_counter()
        result = hfl.BackendV2().run(qc, shots=1, performance="CUSTOM", threshold=bond, precision="double").result()
        run_time = time.perf_counter() - t
    cut = [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)]
    t = time.perf_counter()
    result.get_pauliexpectationvalue("Z", [0], 0, 0)
    first = time.perf_counter() - t
    rows = [best(lambda s=s, q=q: result.get_pauliexpectationvalue(s, q, 0, 0), repeat) for s, q in strings]
    return run_time, first, cut, rows


def aer(ops, n, bond, strings, copies):
    try:
        from qiskit import QuantumCircuit, transpile
        from qiskit.quantum_info import Pauli
        from qiskit_aer import AerSimulator
    except ImportError:
        return None
    simulator = AerSimulator(method="matrix_product_state", matrix_product_state_max_bond_dimension=bond,
                             matrix_product_state_truncation_threshold=1e-8, enable_truncation=False)

    def circuit(saves):
        qc = QuantumCircuit(n)
        for name, params, qubits in ops:
            if name == "u3":
                qc.u(*params, qubits[0])
            else:
                qc.cx(*qubits)
        for k, (letters, qubits) in enumerate(saves):
            qc.save_expectation_value(Pauli(letters), qubits, label=f"v{k}")
        return transpile(qc, simulator, optimization_level=0)

    def timed(qc):
        times, data = [], None
        for _ in range(3):
            t = time.perf_counter()
            data = simulator.run(qc, shots=1).result().data(0)
            times.append(time.perf_counter() - t)
        return min(times), data

    baseline, _ = timed(circuit([("Z", [0])]))
    full, data = timed(circuit(strings * copies))
    values = [complex(data[f"v{k}"]) for k in range(len(strings))]
    # The time of the eleven values once.
    return (full - baseline) / copies, baseline, values


def quimb_values(ops, n, bond, strings, repeat):
    try:
        import quimb
        import quimb.tensor as qtn
    except ImportError:
        return None
    try:
        # numpy's linear algebra on one thread, as ours runs: on a busy
        # machine a team per decomposition only waits for its cores.
        from threadpoolctl import threadpool_limits
        with threadpool_limits(1):
            return quimb_run(qtn, quimb, ops, n, bond, strings, repeat)
    except ImportError:
        return quimb_run(qtn, quimb, ops, n, bond, strings, repeat)


def quimb_run(qtn, quimb, ops, n, bond, strings, repeat):
    t = time.perf_counter()
    circ = qtn.CircuitMPS(n, max_bond=bond, cutoff=1e-8)
    for name, params, qubits in ops:
        if name == "u3":
            circ.apply_gate("U3", *params, qubits[0])
        else:
            circ.apply_gate("CX", *qubits)
    run_time = time.perf_counter() - t
    matrices = {"X": quimb.pauli("X"), "Y": quimb.pauli("Y"), "Z": quimb.pauli("Z")}
    rows = []
    for letters, qubits in strings:
        # The last letter belongs to the first listed qubit; quimb's kron(A,
        # B) puts A on the first site of `where`.
        where = tuple(qubits)
        ordered = matrices[letters[-1]]
        for letter in reversed(letters[:-1]):
            ordered = quimb.kron(ordered, matrices[letter])
        rows.append(best(lambda o=ordered, w=where: circ.local_expectation(o, w, normalized=True), repeat))
    return run_time, rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qubits", type=int, default=50)
    parser.add_argument("--layers", type=int, default=20)
    parser.add_argument("--bond", type=int, default=64)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--aer-copies", type=int, default=5)
    args = parser.parse_args()
    n = args.qubits
    ops = brickwork(n, args.layers, args.seed)
    strings = pauli_strings(n, args.seed)
    print(f"{n} qubits, {args.layers} layers, bond {args.bond}, double precision; "
          f"{len(strings) - 1} random 2-local strings and one Z")

    run_time, first, cut, rows = ours(ops, n, args.bond, strings, args.repeat)
    print(f"ours: run {run_time:.2f} s; first read-out {first * 1e3:.1f} ms (canonical form, once per result)"
          + (f"; {cut[0][:60]}..." if cut else "; no cut"))
    ours_2local = sum(t for t, _ in rows[:-1])
    peers = {}
    a = aer(ops, n, args.bond, strings, args.aer_copies)
    if a is None:
        print("qiskit-aer not installed: no comparison")
    else:
        peers["aer"] = a
    qm = quimb_values(ops, n, args.bond, strings, args.repeat)
    if qm is None:
        print("quimb not installed: no comparison")
    else:
        peers["quimb"] = qm

    print(f"{'string':>8} {'qubits':>10} {'span':>5} {'ours ms':>9} {'quimb ms':>9} {'ours':>12}"
          + ("".join(f" {k:>12}" for k in peers)))
    for k, ((letters, qubits), (t, value)) in enumerate(zip(strings, rows)):
        line = f"{letters:>8} {str(qubits):>10} {max(qubits) - min(qubits) + 1:>5} {t * 1e3:9.3f}"
        line += f" {qm[1][k][0] * 1e3:9.3f}" if qm else f" {'-':>9}"
        line += f" {value.real:12.3e}"
        if a:
            line += f" {a[2][k].real:12.3e}"
        if qm:
            line += f" {complex(qm[1][k][1]).real:12.3e}"
        print(line)
    ours_all = sum(t for t, _ in rows)
    print(f"ours: {ours_all * 1e3:.2f} ms for all {len(rows)}, {ours_2local * 1e3:.2f} ms for the 2-local ones; "
          f"the single Z {rows[-1][0] * 1e6:.0f} us")
    if a:
        print(f"aer: {a[0] * 1e3:.1f} ms for all {len(rows)} (its run {a[1]:.2f} s without them): ours is "
              f"{a[0] / ours_all:.1f}x as fast")
        diff = max(abs(v.real - av.real) for (_, v), av in zip(rows, a[2]))
        print(f"  largest difference of the values from aer's: {diff:.2g}")
    if qm:
        q_all = sum(t for t, _ in qm[1])
        q_2local = sum(t for t, _ in qm[1][:-1])
        print(f"quimb: {q_all * 1e3:.1f} ms for all {len(rows)} ({q_2local * 1e3:.1f} ms the 2-local ones): ours is "
              f"{q_all / ours_all:.1f}x as fast")
        diff = max(abs(v.real - complex(qv).real) for (_, v), (_, qv) in zip(rows, qm[1]))
        print(f"  largest difference of the values from quimb's: {diff:.2g}")


if __name__ == "__main__":
    main()

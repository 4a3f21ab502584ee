"""Marginal probabilities of chosen qubits of a long chain: time and peak
memory of get_probabilities(qubits_list=...), beside qiskit-aer's
matrix_product_state method on the same circuit.

The state: a brickwork of N qubits (default 60) and L layers (default 20) of
random ry, rz and nearest-neighbour cx, run by both simulators with the same
bond limit (--bond, default 64; 0 runs exactly, where L layers give bonds of
at most 2^(L/2)). Cases (the defaults are the three shapes of list: the two
end qubits, a block in the middle, a few qubits far apart):
  ends       the first and the last qubit, [0, N-1];
  spread k   k qubits spread evenly along the chain (0 ... N-1);
  block k    k consecutive qubits from the middle.
Each case runs in a fresh interpreter: our read-out is timed alone, and its
peak is the growth of the process's maximum resident set during the call
(the run's own peak is far below it); "x answer" divides that growth by the
size of the list handed back (2^k floats, 32 bytes each with their list
slots). Block cases run under an address-space cap (--cap-gb, default 4).
Aer's time of the read-out is that of a run with save_probabilities of the
list less that of the same run saving the probabilities of qubit 0 alone
(best of two each): a run that saves nothing is not simulated whole, and
qubit 0 at the end of the chain costs next to nothing. Its values are
checked against ours for the short lists (largest absolute difference).

Usage: PYTHONPATH=<dir holding HalcyonForgeLib> python bench/engine/marginals_bench.py
       [--no-ends] [--spread 6] [--block 12] [--bond 64] [--precision single|double]
(the memory cases of earlier rounds: --bond 8 --spread 4,6,7,8 --block 16,20,24)
Prints figures only; asserts nothing about time.
"""
import argparse
import os
import sys
import textwrap

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from aer_peer import aer_python, run_json  # noqa: E402

SEED = 4321

CIRCUIT = textwrap.dedent("""
    import json, random, resource, sys, time

    def brickwork(n, layers, seed):
        rng = random.Random(seed)
        ops = []
        for layer in range(layers):
            for q in range(n):
                ops.append(("ry", [rng.uniform(-3.14159, 3.14159)], [q]))
                ops.append(("rz", [rng.uniform(-3.14159, 3.14159)], [q]))
            for q in range(layer % 2, n - 1, 2):
                ops.append(("cx", [], [q, q + 1]))
        return ops

    n, layers, precision, cap = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    qubits, bond = json.loads(sys.argv[5]), int(sys.argv[6])
    if cap:
        resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    ops = brickwork(n, layers, SEED)
    def maxrss_kb():
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
""").replace("SEED", str(SEED))

OURS = CIRCUIT + textwrap.dedent("""
    import HalcyonForgeLib as hfl
    qc = hfl.QuantumCircuit(n, 0)
    for name, params, qs in ops:
        getattr(qc, name)(*params, *qs)
    limit = {"performance": "CUSTOM", "threshold": bond} if bond else {"performance": "LIBERAL"}
    result = hfl.BackendV2().run(qc, shots=1, precision=precision, **limit).result()
    base = maxrss_kb()
    start = time.perf_counter()
    try:
        values = result.get_probabilities(qubits_list=qubits)
    except MemoryError as e:
        print(json.dumps({"error": "MemoryError: " + str(e)}))
        sys.exit(0)
    seconds = time.perf_counter() - start
    peak = maxrss_kb()
    print(json.dumps({"seconds": seconds, "grown_kb": peak - base, "sum": sum(values),
                      "values": values if len(qubits) <= 10 else None}))
""")

AER = CIRCUIT + textwrap.dedent("""
    from qiskit import QuantumCircuit
    from qiskit_aer import AerSimulator
    plain = QuantumCircuit(n)
    for name, params, qs in ops:
        getattr(plain, name)(*params, *qs)
    # The base saves what costs nothing, so that both runs simulate the circuit.
    base_circuit = plain.copy()
    base_circuit.save_probabilities([0])
    saving = plain.copy()
    saving.save_probabilities(qubits)
    limit = {"matrix_product_state_max_bond_dimension": bond} if bond else {}
    sim = AerSimulator(method="matrix_product_state", precision=precision, **limit)
    def timed(qc):
        start = time.perf_counter()
        result = sim.run(qc, shots=1).result()
        return time.perf_counter() - start, result
    base_time = min(timed(base_circuit)[0] for _ in range(2))
    base = maxrss_kb()
    runs = [timed(saving) for _ in range(2)]
    peak = maxrss_kb()
    seconds = min(r[0] for r in runs) - base_time
    values = list(runs[0][1].data(0)["probabilities"])
    print(json.dumps({"seconds": seconds, "grown_kb": peak - base, "sum": float(sum(values)),
                      "values": [float(v) for v in values] if len(qubits) <= 10 else None}))
""")


def spread(n, k):
    return [round(i * (n - 1) / (k - 1)) for i in range(k)]


def block(n, k):
    first = n // 2 - k // 2
    return list(range(first, first + k))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qubits", type=int, default=60)
    parser.add_argument("--layers", type=int, default=20)
    parser.add_argument("--bond", type=int, default=64)
    parser.add_argument("--no-ends", action="store_true")
    parser.add_argument("--spread", default="6")
    parser.add_argument("--block", default="12")
    parser.add_argument("--precision", default="single")
    parser.add_argument("--cap-gb", type=float, default=4.0)
    args = parser.parse_args()
    n = args.qubits
    aer = aer_python()
    cap = int(args.cap_gb * 2 ** 30)
    bond = args.bond or 2 ** (args.layers // 2)
    print("get_probabilities on a %d-qubit brickwork of %d layers (bond <= %d%s), %s precision" %
          (n, args.layers, bond, "" if args.bond else ", exact", args.precision))
    print("qiskit-aer: %s" % ("matrix_product_state via " + aer if aer else "not installed, no comparison"))
    print("%-10s %9s %10s %9s   %9s %10s %9s %10s" % ("case", "ours s", "ours MB", "x answer", "aer s", "aer MB",
                                                     "aer/ours", "max |diff|"))
    cases = [] if args.no_ends else [("ends", 2)]
    cases += [("spread", int(k)) for k in args.spread.split(",") if k]
    cases += [("block", int(k)) for k in args.block.split(",") if k]
    for kind, k in cases:
        qubits = block(n, k) if kind == "block" else spread(n, k)
        case_cap = cap if kind == "block" else 0
        common = [n, args.layers, args.precision, case_cap, "[" + ",".join(map(str, qubits)) + "]", args.bond]
        ours = run_json(sys.executable, OURS, common)
        theirs = run_json(aer, AER, common) if aer else None
        answer_mb = 2 ** k * 32 / 2 ** 20

        def cell(r, with_ratio):
            if r is None:
                return "%9s %10s" % ("-", "-") + (" %9s" % "-" if with_ratio else "")
            if "error" in r:
                return "%-30s" % r["error"][:30]
            text = "%9.3f %10.1f" % (r["seconds"], r["grown_kb"] / 1024)
            if with_ratio:
                text += " %9.1f" % (r["grown_kb"] / 1024 / answer_mb)
            return text

        ratio, diff = "-", "-"
        if ours and theirs and "seconds" in ours and "seconds" in theirs and ours["seconds"] > 0:
            ratio = "%.2f" % (theirs["seconds"] / ours["seconds"])
            if ours.get("values") and theirs.get("values"):
                diff = "%.1e" % max(abs(a - b) for a, b in zip(ours["values"], theirs["values"]))
        label = kind if kind == "ends" else "%s %d" % (kind, k)
        print("%-10s %s   %s %9s %10s" % (label, cell(ours, True), cell(theirs, False), ratio, diff),
              flush=True)


if __name__ == "__main__":
    main()

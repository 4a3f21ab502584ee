"""What a state file that was altered on disk restores to: the file of a
6-qubit state (random ry, rz and cx gates, double precision) has the top bit
of each of its bytes flipped in turn, and each altered file is restored. The
script counts the files refused, those restored, and those restored to a
state whose fidelity with the saved one is below 0.99 (with the lowest). The
restore's check of the chain draws random probes, so a change at its
tolerance is refused in some runs and restored in others.

    python bench/engine/state_file_bitflips.py [--seeds 3] [--qubits 6] [--gates 30]

Prints figures only; asserts nothing.
"""
import argparse
import os
import tempfile
import warnings

import numpy as np

import HalcyonForgeLib as hfl


def random_circuit(n, gates, seed):
    rng = np.random.default_rng(seed)
    qc = hfl.QuantumCircuit(n, 0, "saved")
    for _ in range(gates):
        kind = rng.integers(3)
        if kind == 0:
            qc.ry(float(rng.uniform(0, 2 * np.pi)), int(rng.integers(n)))
        elif kind == 1:
            qc.rz(float(rng.uniform(0, 2 * np.pi)), int(rng.integers(n)))
        else:
            a, b = (int(v) for v in rng.choice(n, 2, replace=False))
            qc.cx(a, b)
    return qc


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seeds", type=int, default=3)
    parser.add_argument("--qubits", type=int, default=6)
    parser.add_argument("--gates", type=int, default=30)
    args = parser.parse_args()
    backend = hfl.HalcyonForgeProvider().get_backend(precision="double")
    with tempfile.TemporaryDirectory() as folder:
        saved, altered = os.path.join(folder, "saved.state"), os.path.join(folder, "altered.state")
        for seed in range(args.seeds):
            result = backend.run(random_circuit(args.qubits, args.gates, seed), shots=1).result()
            state = np.asarray(result.get_statevector())
            result.SaveSystemStateToDiskFile(saved)
            data = open(saved, "rb").read()
            refused = restored = 0
            low = []
            for at in range(len(data)):
                changed = bytearray(data)
                changed[at] ^= 0x80
                with open(altered, "wb") as f:
                    f.write(changed)
                try:
                    with warnings.catch_warnings():
                        warnings.simplefilter("ignore")
                        circuit = hfl.QuantumCircuit(simulation_state_file=altered)
                        other = np.asarray(backend.run(circuit, shots=1).result().get_statevector())
                except (RuntimeError, ValueError, MemoryError):
                    refused += 1
                    continue
                restored += 1
                if other.shape != state.shape:
                    low.append(0.0)
                    continue
                fidelity = abs(np.vdot(state, other)) ** 2 / (np.vdot(state, state).real * np.vdot(other, other).real)
                if fidelity < 0.99:
                    low.append(fidelity)
            lowest = f" ({min(low):.2g} at the lowest)" if low else ""
            print(f"seed {seed}: {len(data):,} one-bit changes, {refused:,} refused, {restored:,} restored, "
                  f"{len(low)} of them below fidelity 0.99{lowest}", flush=True)


if __name__ == "__main__":
    main()

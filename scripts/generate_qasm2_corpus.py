"""Regenerates the OpenQASM 2.0 test corpus under tests/data/qasm2/mqt_bench
with mqt-bench (a test-data generator only: `pip install mqt.bench`, which
brings qiskit). The files are committed, so the tests never need either."""
import pathlib
import shutil

from mqt.bench import BenchmarkLevel, get_benchmark
from qiskit import qasm2

OUT = pathlib.Path(__file__).resolve().parents[1] / "tests" / "data" / "qasm2" / "mqt_bench"

# (benchmark, sizes): algorithms whose circuits have no classical control flow.
CASES = [
    ("ghz", [3, 8, 12]), ("qft", [3, 6, 10]), ("qftentangled", [4, 8]), ("dj", [4, 9]), ("bv", [5, 11]),
    ("graphstate", [5, 10]), ("wstate", [3, 7]), ("grover", [3, 5]), ("qaoa", [4, 8]), ("vqe_su2", [4, 8]),
    ("vqe_real_amp", [5, 9]), ("vqe_two_local", [6]), ("qpeexact", [4, 7]), ("qpeinexact", [5]),
    ("ae", [4, 6]), ("qnn", [4, 6]), ("randomcircuit", [5, 10]), ("qwalk", [4]), ("draper_qft_adder", [6]),
    ("cdkm_ripple_carry_adder", [6]), ("half_adder", [5]), ("full_adder", [6]), ("hhl", [4]),
    ("shors_nine_qubit_code", [9]), ("seven_qubit_steane_code", [7]),
]


def main():
    if OUT.exists():
        shutil.rmtree(OUT)
    OUT.mkdir(parents=True)
    written = 0
    for name, sizes in CASES:
        for size in sizes:
            for level in (BenchmarkLevel.ALG, BenchmarkLevel.INDEP):
                try:
                    circuit = get_benchmark(name, level, size)
                    text = qasm2.dumps(circuit)
                except Exception as error:  # some sizes or levels do not exist for every algorithm
                    print(f"skipped {name} {size} {level.name}: {error}")
                    continue
                path = OUT / f"{name}_{level.name.lower()}_{circuit.num_qubits}.qasm"
                path.write_text(text)
                written += 1
    print(f"wrote {written} files to {OUT}")


if __name__ == "__main__":
    main()

#!/usr/bin/env bash
# Builds engine_bench, runs it for n = 50 at bond limits 16 to 256 in both
# precisions with BDCSVD and Jacobi, one thread, and, where qiskit-aer can be
# imported (PYTHON, default python3), runs the same circuits on its
# matrix_product_state method for comparison.
#
# Environment: BUILD_DIR (default build/bench), JOBS (compile jobs, default 3),
# PYTHON, CHI (default 16,32,64,128,256), QUBITS (default 50).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build/bench}
PYTHON=${PYTHON:-python3}
CHI=${CHI:-16,32,64,128,256}
QUBITS=${QUBITS:-50}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHFL_BUILD_BENCH=ON \
  -DHFL_BUILD_TESTS=OFF -DHFL_BUILD_MODULE=OFF >/dev/null
ninja -C "$BUILD_DIR" -j "${JOBS:-3}" engine_bench >/dev/null
out_dir=$(mktemp -d)
trap 'rm -rf "$out_dir"' EXIT
export OMP_NUM_THREADS=1
"$BUILD_DIR/bench/engine_bench" --qubits "$QUBITS" --chi "$CHI" --threads 1 --circuit-dir "$out_dir" \
  | tee "$out_dir/engine.txt"
if "$PYTHON" -c "import qiskit_aer" 2>/dev/null; then
  echo
  "$PYTHON" bench/engine/aer_compare.py "$out_dir" "$out_dir/engine.txt"
else
  echo
  echo "qiskit-aer not installed for $PYTHON: no comparison"
fi

// Dense unitaries of recorded circuits, multiplied out in the test from the
// records' matrices, and multi-controlled gates written from their definition.
#pragma once
#include <Eigen/Dense>
#include <cmath>
#include <complex>
#include <vector>

#include "circuit/instruction.h"

namespace dense {

using Cd = std::complex<double>;
using M = Eigen::MatrixXcd;
const Cd I1(0, 1);
const double kPi = std::acos(-1.0);

// A k-qubit matrix acting on the given qubits of an n-qubit register (qubit q
// is bit q of the basis index; qubits[0] is the low bit of the gate's index).
inline M Embed(const M& gate, const std::vector<uint64_t>& qubits, int n) {
  const int dim = 1 << n;
  M full = M::Zero(dim, dim);
  const int k = static_cast<int>(qubits.size());
  for (int col = 0; col < dim; ++col) {
    int sub_col = 0;
    for (int j = 0; j < k; ++j) sub_col |= ((col >> qubits[j]) & 1) << j;
    for (int sub_row = 0; sub_row < (1 << k); ++sub_row) {
      int row = col;
      for (int j = 0; j < k; ++j) {
        row &= ~(1 << qubits[j]);
        row |= ((sub_row >> j) & 1) << qubits[j];
      }
      full(row, col) += gate(sub_row, sub_col);
    }
  }
  return full;
}

// The matrix a record applies. cu1 records (id 46) hold the angle itself at
// (3,3); the engine applies its exponential, and so does this.
inline M RecordMatrix(const Instruction& r, bool single_precision) {
  M m = single_precision ? M(r.matrix_float.cast<Cd>()) : r.matrix_double;
  if (r.gate_id == 46) m(3, 3) = std::exp(I1 * m(3, 3).real());
  return m;
}

// The unitary of a record list applied in order (composites recursively).
inline M Multiply(const InstructionList& list, int n, bool single_precision = false) {
  M total = M::Identity(1 << n, 1 << n);
  for (const auto& record : list) {
    if (record->gate_id == 53) {
      total = Multiply(record->nested, n, single_precision) * total;
    } else {
      total = Embed(RecordMatrix(*record, single_precision), record->qubits, n) * total;
    }
  }
  return total;
}

// u on target when every control is 1.
inline M MultiControlled(const M& u, const std::vector<uint64_t>& controls, uint64_t target, int n) {
  const int dim = 1 << n;
  M full = M::Zero(dim, dim);
  for (int col = 0; col < dim; ++col) {
    bool fire = true;
    for (uint64_t c : controls) fire = fire && ((col >> c) & 1);
    if (!fire) {
      full(col, col) = 1;
      continue;
    }
    const int bit = (col >> target) & 1;
    for (int out = 0; out < 2; ++out) {
      const int row = (col & ~(1 << target)) | (out << target);
      full(row, col) = u(out, bit);
    }
  }
  return full;
}

inline M Mat2(Cd a, Cd b, Cd c, Cd d) {
  M m(2, 2);
  m << a, b, c, d;
  return m;
}
inline M X() { return Mat2(0, 1, 1, 0); }
inline M Y() { return Mat2(0, -I1, I1, 0); }
inline M Z() { return Mat2(1, 0, 0, -1); }
inline M H() { return Mat2(1, 1, 1, -1) / std::sqrt(2.0); }
inline M Phase(double a) { return Mat2(1, 0, 0, std::exp(I1 * a)); }
inline M RX(double a) { return Mat2(std::cos(a / 2), -I1 * std::sin(a / 2), -I1 * std::sin(a / 2), std::cos(a / 2)); }
inline M RY(double a) { return Mat2(std::cos(a / 2), -std::sin(a / 2), std::sin(a / 2), std::cos(a / 2)); }
inline M RZ(double a) { return Mat2(std::exp(-I1 * a / 2.0), 0, 0, std::exp(I1 * a / 2.0)); }
inline M U3(double t, double p, double l) {
  return Mat2(std::cos(t / 2), -std::exp(I1 * l) * std::sin(t / 2), std::exp(I1 * p) * std::sin(t / 2),
              std::exp(I1 * (p + l)) * std::cos(t / 2));
}
inline M SqrtX() { return Mat2(Cd(0.5, 0.5), Cd(0.5, -0.5), Cd(0.5, -0.5), Cd(0.5, 0.5)); }

inline double MaxDiff(const M& a, const M& b) { return (a - b).cwiseAbs().maxCoeff(); }

}  // namespace dense

// Dense unitaries of recorded circuits, multiplied out in the test from the
// records' matrices, and multi-controlled gates written from their definition.
#pragma once
#include <Eigen/Dense>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "circuit/gate_ids.h"
#include "circuit/gate_matrix_eigen.h"
#include "circuit/instruction.h"

namespace dense {

using Cd = std::complex<double>;
using M = Eigen::MatrixXcd;
const Cd I1(0, 1);
const double kPi = std::acos(-1.0);

// The matrix a record applies. cu1 records hold the angle itself at
// (3,3); the engine applies its exponential, and so does this.
inline M RecordMatrix(const Instruction& r, bool single_precision) {
  M m = single_precision ? M(AsEigen(r.matrix_float).cast<Cd>()) : M(AsEigen(r.matrix_double));
  if (r.gate_id == gate_id::kCU1) m(3, 3) = std::exp(I1 * m(3, 3).real());
  return m;
}

// Applies a k-qubit gate to every column of total (rows index the register).
inline void ApplyTo(M& total, const M& gate, const std::vector<uint64_t>& qubits) {
  const int k = static_cast<int>(qubits.size());
  const int dim = static_cast<int>(total.rows());
  int mask = 0;
  for (uint64_t q : qubits) mask |= 1 << q;
  std::vector<int> rows(1 << k);
  Eigen::VectorXcd in(1 << k);
  for (int base = 0; base < dim; ++base) {
    if (base & mask) continue;
    for (int sub = 0; sub < (1 << k); ++sub) {
      int row = base;
      for (int j = 0; j < k; ++j) row |= ((sub >> j) & 1) << qubits[j];
      rows[sub] = row;
    }
    for (int col = 0; col < total.cols(); ++col) {
      for (int sub = 0; sub < (1 << k); ++sub) in(sub) = total(rows[sub], col);
      const Eigen::VectorXcd out = gate * in;
      for (int sub = 0; sub < (1 << k); ++sub) total(rows[sub], col) = out(sub);
    }
  }
}

inline void ApplyList(M& total, const InstructionList& list, bool single_precision) {
  for (const auto& record : list) {
    if (record->gate_id == gate_id::kComposite) {
      total *= std::exp(I1 * record->global_phase);  // an attached circuit's phase
      ApplyList(total, record->nested, single_precision);
    } else {
      ApplyTo(total, RecordMatrix(*record, single_precision), record->qubits);
    }
  }
}

// The unitary of a record list applied in order (composites recursively).
inline M Multiply(const InstructionList& list, int n, bool single_precision = false) {
  M total = M::Identity(1 << n, 1 << n);
  ApplyList(total, list, single_precision);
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

// The dense unitary of qc controlled by n new low qubits in ctrl_state
// (character length-1-k belongs to control k; empty: all ones).
inline M ControlledDense(const M& u, double phase, int n, int m, const std::string& ctrl_state) {
  int active = (1 << n) - 1;
  if (!ctrl_state.empty()) {
    active = 0;
    for (int k = 0; k < n; ++k) active |= (ctrl_state[ctrl_state.size() - 1 - k] == '1') << k;
  }
  const int dim = 1 << (n + m);
  M full = M::Zero(dim, dim);
  for (int col = 0; col < dim; ++col) {
    if ((col & ((1 << n) - 1)) != active) {
      full(col, col) = 1;
      continue;
    }
    for (int out = 0; out < (1 << m); ++out) full((out << n) | active, col) = std::exp(I1 * phase) * u(out, col >> n);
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

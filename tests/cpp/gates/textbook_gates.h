// Gate matrices written from their textbook definitions (Pauli algebra,
// exponentials and Kronecker products), independent of the library's own
// formulas, plus small helpers to embed gates into a dense n-qubit unitary.
//
// Two-qubit matrices use the library's index convention: index = b_first +
// 2*b_second, so Op(second) (x) Op(first) in Kronecker order.
#pragma once
#include <Eigen/Dense>
#include <cmath>
#include <complex>

#include "circuit/gate_ids.h"
#include "circuit/gate_matrix_eigen.h"
#include "circuit/instruction.h"

namespace textbook {

using Cd = std::complex<double>;
using M = Eigen::MatrixXcd;
const Cd I1(0, 1);
const double kPi = std::acos(-1.0);

inline M Id2() { return M::Identity(2, 2); }
inline M PauliX() { M m(2, 2); m << 0, 1, 1, 0; return m; }
inline M PauliY() { M m(2, 2); m << 0, -I1, I1, 0; return m; }
inline M PauliZ() { M m(2, 2); m << 1, 0, 0, -1; return m; }
inline M Proj0() { M m = M::Zero(2, 2); m(0, 0) = 1; return m; }
inline M Proj1() { M m = M::Zero(2, 2); m(1, 1) = 1; return m; }

inline M Kron(const M& a, const M& b) {
  M k(a.rows() * b.rows(), a.cols() * b.cols());
  for (int i = 0; i < a.rows(); ++i)
    for (int j = 0; j < a.cols(); ++j) k.block(i * b.rows(), j * b.cols(), b.rows(), b.cols()) = a(i, j) * b;
  return k;
}

// Matrix exponential of -i (angle/2) P for an involutory Hermitian P (P^2 = I).
inline M RotationAbout(const M& pauli, double angle) {
  return std::cos(angle / 2) * M::Identity(pauli.rows(), pauli.cols()) - I1 * std::sin(angle / 2) * pauli;
}

inline M H() { return (PauliX() + PauliZ()) / std::sqrt(2.0); }
inline M Phase(double a) { M m = Id2(); m(1, 1) = std::exp(I1 * a); return m; }
inline M S() { return Phase(kPi / 2); }
inline M T() { return Phase(kPi / 4); }
inline M SX() { return std::exp(I1 * kPi / 4.0) * RotationAbout(PauliX(), kPi / 2); }  // sqrt(X)
inline M RX(double a) { return RotationAbout(PauliX(), a); }
inline M RY(double a) { return RotationAbout(PauliY(), a); }
inline M RZ(double a) { return RotationAbout(PauliZ(), a); }
inline M R(double theta, double phi) {
  return RotationAbout(std::cos(phi) * PauliX() + std::sin(phi) * PauliY(), theta);
}
inline M RV(double vx, double vy, double vz) {
  const double len = std::sqrt(vx * vx + vy * vy + vz * vz);
  if (len == 0) return Id2();
  return RotationAbout((vx * PauliX() + vy * PauliY() + vz * PauliZ()) / len, len);
}
// U(theta, phi, lambda) = e^{i(phi+lambda)/2} RZ(phi) RY(theta) RZ(lambda).
inline M U(double theta, double phi, double lambda) {
  return std::exp(I1 * ((phi + lambda) / 2)) * RZ(phi) * RY(theta) * RZ(lambda);
}
inline M U2(double phi, double lambda) { return U(kPi / 2, phi, lambda); }

// Two-qubit: control is the first qubit (low bit).
inline M Controlled(const M& u) { return Kron(Id2(), Proj0()) + Kron(u, Proj1()); }
inline M OnFirst(const M& a) { return Kron(Id2(), a); }
inline M OnSecond(const M& a) { return Kron(a, Id2()); }
inline M TwoQubitRotation(const M& pauli_first, const M& pauli_second, double a) {
  return RotationAbout(Kron(pauli_second, pauli_first), a);
}
inline M Swap() {
  // Swap = (I + XX + YY + ZZ)/2
  return (M::Identity(4, 4) + Kron(PauliX(), PauliX()) + Kron(PauliY(), PauliY()) + Kron(PauliZ(), PauliZ())) / 2.0;
}
// iSWAP = exp(i pi/4 (XX + YY)); XX and YY commute, so the exponential factors.
inline M ISwap() {
  return RotationAbout(Kron(PauliX(), PauliX()), -kPi / 2) * RotationAbout(Kron(PauliY(), PauliY()), -kPi / 2);
}
// Controlled-X with the control on the second qubit.
inline M ReverseCX() { return Kron(Proj0(), Id2()) + Kron(Proj1(), PauliX()); }
inline M DCX() { return ReverseCX() * Controlled(PauliX()); }  // cx(first, second), then cx(second, first)
// ECR = (IX - XY)/sqrt 2 with X on the first qubit in IX and Y on the first qubit in XY.
inline M ECR() { return (Kron(Id2(), PauliX()) - Kron(PauliX(), PauliY())) / std::sqrt(2.0); }

// A one- or two-qubit matrix acting on the given qubits of an n-qubit
// register (qubit q is bit q of the basis index).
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

// The unitary of a list of records applied in order (composites recursively),
// read from the double-precision matrices.
inline M Multiply(const InstructionList& list, int n) {
  M total = M::Identity(1 << n, 1 << n);
  for (const auto& record : list) {
    if (record->gate_id == gate_id::kComposite) {
      total = Multiply(record->nested, n) * total;
    } else {
      total = Embed(AsEigen(record->matrix_double), record->qubits, n) * total;
    }
  }
  return total;
}

}  // namespace textbook

// Eigen's side of a record's gate matrix, for the few readers that do linear
// algebra on it (tests included): a view that reads or writes the matrix in
// place, and the copy back from any Eigen expression. Kept out of
// circuit/gate_matrix.h so that the record header stays free of Eigen.
#pragma once
#include <complex>

#include "circuit/eigen_core.h"
#include "circuit/gate_matrix.h"

template <typename T>
using EigenGateMatrix = Eigen::Matrix<std::complex<T>, Eigen::Dynamic, Eigen::Dynamic>;

template <typename T>
Eigen::Map<const EigenGateMatrix<T>> AsEigen(const GateMatrix<T>& m) {
  return Eigen::Map<const EigenGateMatrix<T>>(m.data(), m.rows(), m.cols());
}

template <typename T>
Eigen::Map<EigenGateMatrix<T>> AsEigen(GateMatrix<T>& m) {
  return Eigen::Map<EigenGateMatrix<T>>(m.data(), m.rows(), m.cols());
}

// A copy of an Eigen matrix or expression of complex entries, in its own precision.
template <class Derived>
GateMatrix<typename Derived::Scalar::value_type> ToGateMatrix(const Eigen::MatrixBase<Derived>& m) {
  using T = typename Derived::Scalar::value_type;
  GateMatrix<T> out(m.rows(), m.cols());
  AsEigen(out) = m;
  return out;
}

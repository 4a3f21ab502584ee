// One site of the matrix-product state: one complex matrix per value of the
// physical index (rows: left bond, columns: right bond), plus the settings
// that travel with the site. The numeric kernels here are the building blocks
// of the engine's operations.
#pragma once
#include <complex>
#include <cstdint>
#include <vector>

#include "circuit/eigen_core.h"

template <typename T>
using EngineMatrix = Eigen::Matrix<std::complex<T>, Eigen::Dynamic, Eigen::Dynamic>;

// Eigen's resize frees the old buffer before it allocates the new one; when
// that allocation throws, the matrix keeps the freed pointer and frees it a
// second time later. Emptying the matrix first leaves a valid empty matrix
// behind instead, so running out of memory raises instead of crashing.
template <typename M>
void ResizeFresh(M& m, Eigen::Index rows, Eigen::Index cols) {
  if (m.rows() == rows && m.cols() == cols) return;
  if (m.size() != rows * cols) m.resize(0, 0);
  m.resize(rows, cols);
}

template <typename T>
class SiteTensor {
 public:
  using Matrix = EngineMatrix<T>;
  using Weights = std::vector<T>;

  std::vector<Matrix> matrices;
  uint64_t thread_count = 0;
  uint64_t max_thread_count = 1;
  int64_t bond_limit = 64;

  SiteTensor() = default;
  // A qubit in |0>: matrices [1] and [0], bond dimensions 1 and 1.
  SiteTensor(int64_t bond_limit, uint64_t thread_count, uint64_t max_thread_count);
  SiteTensor(const std::vector<Matrix>& matrices, int64_t bond_limit, uint64_t thread_count,
             uint64_t max_thread_count);

  // The weight vector {1} of a product-state bond; such a bond is never
  // multiplied or divided.
  static bool IsUnitBond(const Weights& w) { return w.size() == 1 && w[0] == T(1); }

  // matrices[idx[i]] := sum_t gate(i, t) * matrices[idx[t]] for i < gate.rows().
  void ApplyGate(const Matrix& gate, const std::vector<uint64_t>& idx);
  // matrices[i] := d(i, i) * matrices[i] for i < d.cols().
  void ApplyDiagonal(const Matrix& d);
  void ScaleRows(const Weights& w);
  void ScaleColumns(const Weights& w);
  void DivideRows(const Weights& w);
  void DivideColumns(const Weights& w);
  // out[i * nR + j] = L[i] * diag(lambda) * R[j].
  static void MergeTwoSites(const SiteTensor& left, const Weights& lambda, const SiteTensor& right,
                            std::vector<Matrix>& out);
  // out = sum_k L[k] * R[k]; throws std::runtime_error on mismatched tensors.
  static void Contract(const SiteTensor& left, const SiteTensor& right, Matrix& out);
  // The Pauli operator named by letter (X, Y, Z in either case) on the
  // physical index; any other letter is the identity.
  void ApplyPauli(char letter);

  // Bytes of matrix elements held.
  uint64_t ElementBytes() const;
};

extern template class SiteTensor<float>;
extern template class SiteTensor<double>;

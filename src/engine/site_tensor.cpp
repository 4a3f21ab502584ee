/*
 * Implements the numeric kernels on one matrix-product-state site: gates and Pauli operators mix
 * or scale the matrices along the physical index, bond weights scale or divide their rows or
 * columns. The four weight methods share one helper, which checks the weighted dimension of every
 * matrix before it writes, so a mismatch throws with the tensor unchanged. MergeTwoSites uses the
 * column scaling to absorb the weights between two sites before it multiplies them pairwise. Large
 * loops in the weight and one-qubit gate paths go through ForEachBlock.
 */
#include "engine/site_tensor.h"

#include <stdexcept>
#include <utility>

#include "engine/worker_pool.h"

namespace {

// Element loops below this many elements run serially: waking the engine's
// workers costs more than the loop. Each element is computed the same way
// either way, so the results do not depend on how many threads ran it.
constexpr int64_t kParallelElements = int64_t(1) << 18;

enum class WeightOp { kScaleRows, kScaleColumns, kDivideRows, kDivideColumns };

template <typename T>
void ApplyWeights(std::vector<EngineMatrix<T>>& matrices, const std::vector<T>& w, WeightOp op) {
  if (SiteTensor<T>::IsUnitBond(w) || matrices.empty()) return;
  const bool rows = op == WeightOp::kScaleRows || op == WeightOp::kDivideRows;
  for (const auto& m : matrices) {
    if (uint64_t(rows ? m.rows() : m.cols()) != w.size())
      throw std::invalid_argument("Bond weights do not match the site's bond dimension");
  }
  // The threshold is compared with the sum over all matrices: two of 512 x 256 hold 262144
  // elements together and just reach it.
  int64_t total = 0;
  for (const auto& m : matrices) total += m.size();
  const int64_t count = int64_t(matrices.size());
  const int64_t cols = matrices[0].cols();
  // Work items: (matrix, column) pairs, so that a team also helps a tensor of
  // two large matrices.
  const int64_t items = count * cols;
  // Each item writes one column of one matrix, so different items never touch the same element.
  // The split uses the first matrix's column count, which the others must share: with 4 columns,
  // item 6 is column 2 of matrix 1.
  auto body = [&](int64_t item) {
    EngineMatrix<T>& m = matrices[size_t(item / cols)];
    const int64_t c = item % cols;
    std::complex<T>* col = m.data() + c * m.rows();
    const int64_t r_count = m.rows();
    switch (op) {
      case WeightOp::kScaleRows:
        for (int64_t r = 0; r < r_count; ++r) col[r] *= w[size_t(r)];
        break;
      case WeightOp::kDivideRows:
        for (int64_t r = 0; r < r_count; ++r) col[r] /= w[size_t(r)];
        break;
      case WeightOp::kScaleColumns: {
        const T f = w[size_t(c)];
        for (int64_t r = 0; r < r_count; ++r) col[r] *= f;
        break;
      }
      case WeightOp::kDivideColumns: {
        const T f = w[size_t(c)];
        for (int64_t r = 0; r < r_count; ++r) col[r] /= f;
        break;
      }
    }
  };
  if (total >= kParallelElements) {
    ForEachBlock(items, [&body](int64_t begin, int64_t end) {
      for (int64_t item = begin; item < end; ++item) body(item);
    });
  } else {
    for (int64_t item = 0; item < items; ++item) body(item);
  }
}

}  // namespace

template <typename T>
SiteTensor<T>::SiteTensor(int64_t limit, uint64_t threads, uint64_t max_threads)
    : thread_count(threads), max_thread_count(max_threads), bond_limit(limit) {
  matrices.resize(2);
  matrices[0] = Matrix::Constant(1, 1, std::complex<T>(1, 0));
  matrices[1] = Matrix::Zero(1, 1);
}

template <typename T>
SiteTensor<T>::SiteTensor(const std::vector<Matrix>& m, int64_t limit, uint64_t threads, uint64_t max_threads)
    : matrices(m), thread_count(threads), max_thread_count(max_threads), bond_limit(limit) {}

template <typename T>
void SiteTensor<T>::ApplyGate(const Matrix& gate, const std::vector<uint64_t>& idx) {
  const int64_t rows = gate.rows(), cols = gate.cols();
  if (rows == 0) return;
  if (idx.size() < size_t(std::max(rows, cols)))
    throw std::invalid_argument("Gate index list is shorter than the gate");
  for (int64_t i = 0; i < std::max(rows, cols); ++i)
    if (idx[size_t(i)] >= matrices.size()) throw std::invalid_argument("Gate index outside the site");
  // The indices must differ because the in-place loop would otherwise read and write one matrix
  // through both pointers. A repeated index takes the general path below, where the later row's
  // result is the one that stays.
  if (rows == 2 && cols == 2 && idx[0] != idx[1]) {
    // The common one-qubit case: combine the two matrices element by element,
    // in place, without temporaries.
    Matrix& a0 = matrices[idx[0]];
    Matrix& a1 = matrices[idx[1]];
    if (a0.rows() != a1.rows() || a0.cols() != a1.cols())
      throw std::invalid_argument("Site matrices differ in shape");
    const std::complex<T> u00 = gate(0, 0), u01 = gate(0, 1), u10 = gate(1, 0), u11 = gate(1, 1);
    std::complex<T>* p0 = a0.data();
    std::complex<T>* p1 = a1.data();
    const int64_t size = a0.size();
    auto body = [&](int64_t e) {
      // Both old values are read first, since the first assignment overwrites an input of the
      // second.
      const std::complex<T> x0 = p0[e], x1 = p1[e];
      p0[e] = u00 * x0 + u01 * x1;
      p1[e] = u10 * x0 + u11 * x1;
    };
    if (size >= kParallelElements) {
      ForEachBlock(size, [&body](int64_t begin, int64_t end) {
        for (int64_t e = begin; e < end; ++e) body(e);
      });
    } else {
      for (int64_t e = 0; e < size; ++e) body(e);
    }
    return;
  }
  // The results wait in temporaries because a matrix replaced by one row can still be an input of
  // a later one; the swaps start once all rows are done. A 1 x 2 gate replaces just
  // matrices[idx[0]].
  std::vector<Matrix> tmp(static_cast<size_t>(rows));
  for (int64_t i = 0; i < rows; ++i) {
    tmp[size_t(i)] = gate(i, 0) * matrices[idx[0]];
    for (int64_t t = 1; t < cols; ++t) tmp[size_t(i)] += gate(i, t) * matrices[idx[size_t(t)]];
  }
  for (int64_t i = 0; i < rows; ++i) matrices[idx[size_t(i)]].swap(tmp[size_t(i)]);
}

template <typename T>
void SiteTensor<T>::ApplyDiagonal(const Matrix& d) {
  // Matrices beyond the diagonal stay as they are: a 2 x 2 d on four matrices scales the first
  // two.
  const int64_t count = std::min<int64_t>(d.cols(), int64_t(matrices.size()));
  for (int64_t i = 0; i < count; ++i) matrices[size_t(i)] *= d(i, i);
}

template <typename T>
void SiteTensor<T>::ScaleRows(const Weights& w) { ApplyWeights(matrices, w, WeightOp::kScaleRows); }
template <typename T>
void SiteTensor<T>::ScaleColumns(const Weights& w) { ApplyWeights(matrices, w, WeightOp::kScaleColumns); }
template <typename T>
void SiteTensor<T>::DivideRows(const Weights& w) { ApplyWeights(matrices, w, WeightOp::kDivideRows); }
template <typename T>
void SiteTensor<T>::DivideColumns(const Weights& w) { ApplyWeights(matrices, w, WeightOp::kDivideColumns); }

template <typename T>
void SiteTensor<T>::MergeTwoSites(const SiteTensor& left, const Weights& lambda, const SiteTensor& right,
                                  std::vector<Matrix>& out) {
  // The weights go into a copy so that left stays unchanged, and each left matrix is scaled once
  // instead of once per partner.
  SiteTensor weighted(left);
  weighted.ScaleColumns(lambda);
  const size_t nl = weighted.matrices.size(), nr = right.matrices.size();
  out.resize(nl * nr);
  // Each product has its shape set by ResizeFresh first: a product assigned
  // over a matrix of another shape could leave a freed buffer behind when
  // memory runs out.
  for (size_t i = 0; i < nl; ++i)
    for (size_t j = 0; j < nr; ++j) {
      // The right index runs fastest: with two matrices on each side, i = 1 and j = 0 land in
      // out[2]. noalias writes the product straight into m, so out must not be right's own
      // matrices.
      Matrix& m = out[i * nr + j];
      ResizeFresh(m, weighted.matrices[i].rows(), right.matrices[j].cols());
      m.noalias() = weighted.matrices[i] * right.matrices[j];
    }
}

template <typename T>
void SiteTensor<T>::Contract(const SiteTensor& left, const SiteTensor& right, Matrix& out) {
  if (left.matrices.empty() || right.matrices.empty() ||
      left.matrices[0].cols() != right.matrices[0].rows())
    throw std::runtime_error("left_columns != right_rows");
  if (left.matrices.size() != right.matrices.size()) throw std::runtime_error("left_size != right_size");
  // Summed in index order, so the result does not depend on a team size.
  ResizeFresh(out, left.matrices[0].rows(), right.matrices[0].cols());
  // ResizeFresh keeps the old values when the shape already fits, so the sum needs an explicit
  // zero start.
  out.setZero();
  for (size_t k = 0; k < left.matrices.size(); ++k) out.noalias() += left.matrices[k] * right.matrices[k];
}

template <typename T>
void SiteTensor<T>::ApplyPauli(char letter) {
  if (matrices.size() < 2) return;
  switch (letter) {
    case 'X':
    case 'x':
      matrices[0].swap(matrices[1]);
      break;
    case 'Y':
    case 'y':
      // Index 0 ends up with -i times the old matrix 1, and index 1 with i times the old matrix 0.
      // The factors go on before the swap, which is why they look reversed here.
      matrices[0] *= std::complex<T>(0, 1);
      matrices[1] *= std::complex<T>(0, -1);
      matrices[0].swap(matrices[1]);
      break;
    case 'Z':
    case 'z':
      matrices[1] = -matrices[1];
      break;
    default:
      break;
  }
}

template <typename T>
uint64_t SiteTensor<T>::ElementBytes() const {
  uint64_t bytes = 0;
  for (const auto& m : matrices) bytes += uint64_t(m.rows()) * uint64_t(m.cols()) * sizeof(std::complex<T>);
  return bytes;
}

template class SiteTensor<float>;
template class SiteTensor<double>;

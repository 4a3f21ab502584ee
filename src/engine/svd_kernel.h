// Singular value decomposition of the two-site blocks, with workspaces that an
// engine reuses from one update to the next. Eigen's decompositions are kept
// out of this header.
#pragma once
#include <Eigen/Core>
#include <memory>

#include "engine/site_tensor.h"

template <typename T>
class BlockDecomposer {
 public:
  using Matrix = EngineMatrix<T>;
  using RealVector = Eigen::Matrix<T, Eigen::Dynamic, 1>;

  BlockDecomposer();
  ~BlockDecomposer();
  BlockDecomposer(const BlockDecomposer&) = delete;
  BlockDecomposer& operator=(const BlockDecomposer&) = delete;

  // Thin decomposition block = U * diag(S) * V^H, singular values descending.
  // use_jacobi selects JacobiSVD, otherwise BDCSVD. Throws RunTimeError
  // "BDCSVD crashed" when BDCSVD fails, and a RunTimeError when JacobiSVD
  // reports a failure.
  void Compute(const Matrix& block, bool use_jacobi);
  const Matrix& U() const;
  const Matrix& V() const;
  const RealVector& S() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool used_jacobi_ = true;
};

extern template class BlockDecomposer<float>;
extern template class BlockDecomposer<double>;

// Sets Eigen's process-wide thread count to min(thread_count,
// omp_get_max_threads()), or to omp_get_max_threads() when thread_count is 0.
// Writes only when the value changes, under a lock, since every engine on
// every thread calls this before its decompositions.
void SetLinearAlgebraThreads(uint64_t thread_count);

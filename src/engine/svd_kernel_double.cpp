/*
 * Provides the double-precision decomposer and linear-algebra overloads, each forwarding its
 * arguments to a helper that the include brings in.
 */
#include "engine/svd_kernel_impl.inc"

template class BlockDecomposer<double>;

void ThinQr(const EngineMatrix<double>& block, EngineMatrix<double>& q, EngineMatrix<double>& r) {
  ThinQrOf(block, q, r);
}

void QrUpperFactor(EngineMatrix<double>& m) { QrUpperFactorOf(m); }

void MultiplyInto(Eigen::Index m, Eigen::Index k, Eigen::Index n, const std::complex<double>* a,
                  const std::complex<double>* b, std::complex<double>* out) {
  MultiplyIntoOf(m, k, n, a, b, out);
}

// The sizes come as m, n, k here but as m, k, n in MultiplyInto: a 2 x 3 by 3 x 4 product passes
// 2, 4, 3 here and 2, 3, 4 there.
void BlasMultiply(int m, int n, int k, const std::complex<double>* a, const std::complex<double>* b,
                  std::complex<double>* c) {
  Gemm(m, n, k, a, b, c);
}

void MultiplyRowBatch(int64_t count, int64_t depth, int64_t width, const std::complex<double>* rows,
                      const std::complex<double>* a, std::complex<double>* out, int64_t ld) {
  RowBatchProductOf(count, depth, width, rows, a, out, ld);
}

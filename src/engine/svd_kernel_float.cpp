#include <sys/resource.h>

#include <mutex>

#include "engine/svd_kernel_impl.inc"

template class BlockDecomposer<float>;

void ThinQr(const EngineMatrix<float>& block, EngineMatrix<float>& q, EngineMatrix<float>& r) {
  ThinQrOf(block, q, r);
}

void MultiplyInto(Eigen::Index m, Eigen::Index k, Eigen::Index n, const std::complex<float>* a,
                  const std::complex<float>* b, std::complex<float>* out) {
  MultiplyIntoOf(m, k, n, a, b, out);
}

namespace {

std::mutex& BlasTurnLock() {
  static std::mutex lock;
  return lock;
}

bool AddressSpaceLimited() {
  rlimit limit{};
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

}  // namespace

BlasTurn::BlasTurn() : locked_(AddressSpaceLimited()) {
  if (locked_) BlasTurnLock().lock();
}

BlasTurn::~BlasTurn() {
  if (locked_) BlasTurnLock().unlock();
}

// cblas's product, declared here rather than taken from cblas.h: which
// library's header that name finds depends on the machine's alternatives,
// while the module links OpenBLAS, which defines these.
extern "C" void cblas_cgemm(int order, int trans_a, int trans_b, int m, int n, int k, const void* alpha,
                            const void* a, int lda, const void* b, int ldb, const void* beta, void* c, int ldc);
extern "C" void cblas_zgemm(int order, int trans_a, int trans_b, int m, int n, int k, const void* alpha,
                            const void* a, int lda, const void* b, int ldb, const void* beta, void* c, int ldc);

namespace {

constexpr int kCblasRowMajor = 101, kCblasNoTrans = 111, kCblasTrans = 112;

// In row-major terms a (column after column) is its own transpose stored
// row after row, depth apart.
template <typename C, typename Gemm>
void RowBatchProduct(Gemm gemm, int64_t count, int64_t depth, int64_t width, const C* rows, const C* a, C* out,
                     int64_t ld) {
  UseOneBlasThreadPerCall();
  BlasTurn turn;
  const C one(1), zero(0);
  gemm(kCblasRowMajor, kCblasNoTrans, kCblasTrans, int(count), int(width), int(depth), &one, rows, int(depth), a,
       int(depth), &zero, out, int(ld));
}

}  // namespace

void MultiplyRowBatch(int64_t count, int64_t depth, int64_t width, const std::complex<float>* rows,
                      const std::complex<float>* a, std::complex<float>* out, int64_t ld) {
  RowBatchProduct(cblas_cgemm, count, depth, width, rows, a, out, ld);
}

void MultiplyRowBatch(int64_t count, int64_t depth, int64_t width, const std::complex<double>* rows,
                      const std::complex<double>* a, std::complex<double>* out, int64_t ld) {
  RowBatchProduct(cblas_zgemm, count, depth, width, rows, a, out, ld);
}

void KeepEigenOnCallingThread() {
  static std::once_flag once;
  std::call_once(once, [] { Eigen::setNbThreads(1); });
}

void BlasMultiply(int m, int n, int k, const std::complex<float>* a, const std::complex<float>* b,
                  std::complex<float>* c) {
  Gemm(m, n, k, a, b, c);
}

#include <sys/resource.h>

#include <atomic>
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

std::atomic<bool>& AddressSpaceLimitedAsLastRead() {
  static std::atomic<bool> limited(AddressSpaceLimited());
  return limited;
}

}  // namespace

void RefreshBlasTurnPolicy() {
  AddressSpaceLimitedAsLastRead().store(AddressSpaceLimited(), std::memory_order_relaxed);
}

BlasTurn::BlasTurn() : locked_(AddressSpaceLimitedAsLastRead().load(std::memory_order_relaxed)) {
  if (locked_) BlasTurnLock().lock();
}

BlasTurn::~BlasTurn() {
  if (locked_) BlasTurnLock().unlock();
}

void MultiplyRowBatch(int64_t count, int64_t depth, int64_t width, const std::complex<float>* rows,
                      const std::complex<float>* a, std::complex<float>* out, int64_t ld) {
  RowBatchProductOf(count, depth, width, rows, a, out, ld);
}

void KeepEigenOnCallingThread() {
  static std::once_flag once;
  std::call_once(once, [] { Eigen::setNbThreads(1); });
}

void BlasMultiply(int m, int n, int k, const std::complex<float>* a, const std::complex<float>* b,
                  std::complex<float>* c) {
  Gemm(m, n, k, a, b, c);
}

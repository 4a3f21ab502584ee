#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "circuit/address_space.h"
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

extern "C" void openblas_set_num_threads(int);

namespace {

// OpenBLAS's build for threads, linked into this program (CMakeLists.txt),
// starts a pool of threads in its own constructor unless OPENBLAS_NUM_THREADS
// is 1. This constructor runs before it (a priority runs ahead of the
// default) and sets the variable; UseOneBlasThreadPerCall puts it back as it
// was, so that the program and its child processes see their own. Plain
// values: a constructed object of this file would be built after this runs.
char* user_blas_threads = nullptr;
bool blas_threads_set = false;

__attribute__((constructor(101))) void StartOpenBlasWithoutPool() {
  if (const char* value = std::getenv("OPENBLAS_NUM_THREADS")) {
    user_blas_threads = strdup(value);
    if (!user_blas_threads) return;
  }
  blas_threads_set = setenv("OPENBLAS_NUM_THREADS", "1", 1) == 0;
}

}  // namespace

void UseOneBlasThreadPerCall() {
  static std::once_flag once;
  std::call_once(once, [] {
    openblas_set_num_threads(1);
    if (!blas_threads_set) return;
    if (user_blas_threads) {
      setenv("OPENBLAS_NUM_THREADS", user_blas_threads, 1);
      free(user_blas_threads);
      user_blas_threads = nullptr;
    } else {
      unsetenv("OPENBLAS_NUM_THREADS");
    }
  });
}

void KeepEigenOnCallingThread() {
  static std::once_flag once;
  std::call_once(once, [] { Eigen::setNbThreads(1); });
}

void BlasMultiply(int m, int n, int k, const std::complex<float>* a, const std::complex<float>* b,
                  std::complex<float>* c) {
  Gemm(m, n, k, a, b, c);
}

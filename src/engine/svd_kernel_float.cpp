#include <pthread.h>

#include <atomic>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "circuit/address_space.h"
#include "circuit/fork_handlers.h"
#include "engine/svd_kernel_impl.inc"

template class BlockDecomposer<float>;

void ThinQr(const EngineMatrix<float>& block, EngineMatrix<float>& q, EngineMatrix<float>& r) {
  ThinQrOf(block, q, r);
}

void QrUpperFactor(EngineMatrix<float>& m) { QrUpperFactorOf(m); }

void MultiplyInto(Eigen::Index m, Eigen::Index k, Eigen::Index n, const std::complex<float>* a,
                  const std::complex<float>* b, std::complex<float>* out) {
  MultiplyIntoOf(m, k, n, a, b, out);
}

namespace {

// Writer first: a fork that waits for the turns in progress keeps new ones
// out (see BlasTurn). A constant, made with the program.
pthread_rwlock_t blas_turns = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;

std::atomic<bool>& AddressSpaceLimitedAsLastRead() {
  static std::atomic<bool> limited(AddressSpaceLimited());
  return limited;
}
const MadeAtImport policy_made_at_import([] { AddressSpaceLimitedAsLastRead(); });
// Eigen keeps the cache sizes its products block for in a static of its own.
const MadeAtImport eigen_cache_sizes_made_at_import([] { Eigen::l1CacheSize(); });

}  // namespace

void RefreshBlasTurnPolicy() {
  AddressSpaceLimitedAsLastRead().store(AddressSpaceLimited(), std::memory_order_relaxed);
}

#ifndef NDEBUG
// The turns the calling thread holds: never more than one (see BlasTurn).
thread_local int held_turns = 0;
#endif

BlasTurn::BlasTurn() {
#ifndef NDEBUG
  assert(held_turns == 0 && "a BLAS turn taken inside another waits for a fork that waits for it");
  ++held_turns;
#endif
  if (AddressSpaceLimitedAsLastRead().load(std::memory_order_relaxed)) {
    pthread_rwlock_wrlock(&blas_turns);
  } else {
    pthread_rwlock_rdlock(&blas_turns);
  }
}

BlasTurn::~BlasTurn() {
  pthread_rwlock_unlock(&blas_turns);
#ifndef NDEBUG
  --held_turns;
#endif
}

void HoldBlasTurns() { pthread_rwlock_wrlock(&blas_turns); }

void ReleaseBlasTurns() { pthread_rwlock_unlock(&blas_turns); }

void ReleaseBlasTurnsInChild() {
  // The C library tells a writer's unlock by the thread's id, which the
  // child's one thread no longer has; no other thread is there to hold it.
  blas_turns = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
}

void MultiplyRowBatch(int64_t count, int64_t depth, int64_t width, const std::complex<float>* rows,
                      const std::complex<float>* a, std::complex<float>* out, int64_t ld) {
  RowBatchProductOf(count, depth, width, rows, a, out, ld);
}

extern "C" {
void openblas_set_num_threads(int);
// OpenBLAS's own load-time set-up (its constructor), which reads
// OPENBLAS_NUM_THREADS and starts the pool; a second call returns at once.
void gotoblas_init(void);
}

namespace {

// OpenBLAS's build for threads, linked into this program (CMakeLists.txt),
// starts a pool of threads as it is set up unless OPENBLAS_NUM_THREADS is 1.
// This constructor runs ahead of OpenBLAS's own (a priority runs ahead of
// the default), sets the variable, runs that set-up itself and puts the
// variable back as it was at once, so that the program and its child
// processes see their own value whether or not an engine is ever made (an
// import that the version check refuses, a program that only loads files);
// OpenBLAS's constructor then finds its work done. Were it ever to run
// first, the pool would start: the tests count the threads an import adds.
// A shared OpenBLAS (a build allowed to fall back to one) is set up before
// this program, and this changes nothing there. Plain C calls only: a
// constructed object of this file would be built after this runs.
__attribute__((constructor(101))) void StartOpenBlasWithoutPool() {
  const char* value = std::getenv("OPENBLAS_NUM_THREADS");
  char* user_value = nullptr;
  if (value) {
    user_value = strdup(value);
    // Without a copy the value could not be put back: leave it alone.
    if (!user_value) return;
  }
  if (setenv("OPENBLAS_NUM_THREADS", "1", 1) == 0) {
    gotoblas_init();
    if (user_value) {
      setenv("OPENBLAS_NUM_THREADS", user_value, 1);
    } else {
      unsetenv("OPENBLAS_NUM_THREADS");
    }
  }
  free(user_value);
}

}  // namespace

void UseOneBlasThreadPerCall() {
  static std::once_flag once;
  std::call_once(once, [] { openblas_set_num_threads(1); });
}

void KeepEigenOnCallingThread() {
  static std::once_flag once;
  std::call_once(once, [] { Eigen::setNbThreads(1); });
}

void BlasMultiply(int m, int n, int k, const std::complex<float>* a, const std::complex<float>* b,
                  std::complex<float>* c) {
  Gemm(m, n, k, a, b, c);
}

#include "engine/engine_runtimes.h"

#include <omp.h>

#include <complex>
#include <cstddef>
#include <mutex>
#include <new>

#include "circuit/address_space.h"
#include "circuit/fork_handlers.h"
#include "circuit/thread_data.h"
#include "engine/cpu_core_engine_internal.h"
#include "engine/worker_pool.h"

namespace {

// The buffer OpenBLAS 0.3 takes for its products on x86-64: 128 MiB and a
// page, from malloc; and a little more for malloc's own header and rounding.
constexpr size_t kBlasBufferRoom = (size_t(128) << 20) + (size_t(64) << 10);

// OpenBLAS takes the buffer of its first product from the system and keeps
// it for later ones (calls that take their BlasTurn under a limit reuse it);
// it retries a buffer it cannot have for ever. Where there is no room for it
// yet (a process started under a small limit), no engine can be made: the
// next engine tries again.
std::mutex blas_lock;
bool blas_ready = false;

std::mutex layer_record_lock;

void HoldBlasBuffer() {
  std::lock_guard<std::mutex> lock(blas_lock);
  if (blas_ready) return;
  if (!RoomFor(kBlasBufferRoom)) throw std::bad_alloc();
  const std::complex<double> a[4] = {}, b[4] = {};
  std::complex<double> c[4];
  {
    const BlasTurn turn;
    BlasMultiply(2, 2, 2, a, b, c);
  }
  blas_ready = true;
}

// A fork waits for the buffer's set-up, for the BLAS calls in progress and
// for a layer's record, so that the child finds all three free.
void HoldEngineLocks() {
  blas_lock.lock();
  HoldBlasTurns();
  layer_record_lock.lock();
}

void ReleaseEngineLocks() {
  layer_record_lock.unlock();
  ReleaseBlasTurns();
  blas_lock.unlock();
}

void ReleaseEngineLocksInChild() {
  layer_record_lock.unlock();
  ReleaseBlasTurnsInChild();
  blas_lock.unlock();
}

}  // namespace

void PrepareEngineRuntimes() {
  static std::once_flag once;
  std::call_once(once, [] {
    AddForkHandler({HoldEngineLocks, ReleaseEngineLocks, ReleaseEngineLocksInChild});
    ReserveThreadData();
    KeepEigenOnCallingThread();
    UseOneBlasThreadPerCall();
    // The buffer first: every engine needs it, while a smaller pool of
    // workers only slows runs down.
    try {
      HoldBlasBuffer();
    } catch (const std::bad_alloc&) {
    }
    PrepareRunThread();
    StartWorkerPool();
  });
  HoldBlasBuffer();
}

void PrepareRunThread() {
#pragma omp parallel num_threads(1)
  ReserveThreadData();
}

std::mutex& LayerRecordLock() { return layer_record_lock; }

#include "engine/engine_runtimes.h"

#include <omp.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <complex>
#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

#include "circuit/address_space.h"
#include "circuit/fork_handlers.h"
#include "circuit/thread_data.h"
#include "engine/cpu_core_engine_internal.h"

extern "C" {
// The stack size the LLVM OpenMP runtime gives its workers. Weak, as
// kmp_set_blocktime is.
size_t kmp_get_stacksize_s() __attribute__((weak));
}

namespace {

// The buffer OpenBLAS 0.3 takes for its products on x86-64: 128 MiB and a
// page, from malloc; and a little more for malloc's own header and rounding.
constexpr size_t kBlasBufferRoom = (size_t(128) << 20) + (size_t(64) << 10);
// What a worker of the OpenMP runtime takes beside its stack: the runtime's
// own data for it, its thread-local blocks, and its first allocations.
constexpr size_t kWorkerExtraRoom = size_t(1) << 20;
// The worker stack size of an OpenMP runtime that does not say.
constexpr size_t kDefaultWorkerStack = size_t(8) << 20;

// Whether the team has been started, its size, and whether the calling
// thread is the one whose team it is.
std::atomic<bool> team_started{false};
std::atomic<int> team_size{1};
thread_local bool owns_team = false;
// The workers a team of the calling thread is known to be able to have: its
// runtime started them, or as many were started for it just now.
thread_local int known_workers = 0;

void* NoWork(void*) { return nullptr; }

// Whether `count` threads can be started now: each is started with a small
// stack and ended at once.
bool ThreadsCanStart(int count) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, size_t(64) << 10);
  std::vector<pthread_t> started;
  bool all = true;
  try {
    started.reserve(size_t(count));
  } catch (const std::bad_alloc&) {
    all = false;
  }
  for (int k = 0; all && k < count; ++k) {
    pthread_t thread;
    if (pthread_create(&thread, &attr, NoWork, nullptr) != 0) {
      all = false;
      break;
    }
    started.push_back(thread);
  }
  for (pthread_t thread : started) pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return all;
}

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

// Runs a region of the calling thread's team on threads threads, in which
// each worker makes the per-thread data it would otherwise make at the first
// throw of a layer's task, and the room of a region inside a task
// (serialised there). GCC drops an empty region: each has a body.
void RunTeam(int threads) {
#pragma omp parallel num_threads(threads)
  {
    ReserveThreadData();
#pragma omp parallel num_threads(1)
    ReserveThreadData();
  }
}

// The OpenMP runtime starts the workers of a thread's team when a parallel
// region first needs them, and its own data (a serialised region's) at its
// first use; it ends the process when it cannot. The team is as large as
// the thread's default, which is as many as a layer asks for unless a run
// names more threads. Under a limit already in force it grows a worker at a
// time while there is room for one (each new worker's allocations take room
// the next one's stack might have needed).
void StartThreadTeam() {
  const int wanted = std::max(omp_get_max_threads(), 1);
  // Its workers sleep at once instead of spinning for the next region.
  if (kmp_set_blocktime) kmp_set_blocktime(0);
  int threads = 1;
  if (!AddressSpaceLimited()) {
    if (ThreadsCanStart(wanted - 1)) threads = wanted;
    if (threads > 1) RunTeam(threads);
  } else {
    ShareHeapsUnderLimit();
    const size_t stack = kmp_get_stacksize_s ? kmp_get_stacksize_s() : kDefaultWorkerStack;
    while (threads < wanted && RoomFor(stack + kWorkerExtraRoom)) RunTeam(++threads);
  }
  // A run on one thread serialises its regions on this one.
#pragma omp parallel num_threads(1)
  ReserveThreadData();
  team_size = threads;
  owns_team = true;
  known_workers = threads - 1;
  team_started = true;
}

// A fork waits for the buffer's set-up, for the BLAS calls in progress and
// for a layer's record, so that the child finds all three free. The child
// has no team started in advance (the runtime's workers stay with the
// parent, and it starts new ones as they are needed): under an
// address-space limit its layers keep to one thread, as those of a thread
// that owns no team do.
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
  team_size = 1;
  // The runtime's workers stayed with the parent.
  known_workers = 0;
}

}  // namespace

void PrepareEngineRuntimes() {
  static std::once_flag once;
  std::call_once(once, [] {
    AddForkHandler({HoldEngineLocks, ReleaseEngineLocks, ReleaseEngineLocksInChild});
    ReserveThreadData();
    KeepEigenOnCallingThread();
    UseOneBlasThreadPerCall();
    // The buffer first: every engine needs it, while a smaller team only
    // slows runs down.
    try {
      HoldBlasBuffer();
    } catch (const std::bad_alloc&) {
    }
    StartThreadTeam();
  });
  HoldBlasBuffer();
}

void PrepareRunThread() {
#pragma omp parallel num_threads(1)
  ReserveThreadData();
}

bool CallingThreadOwnsTeam() { return owns_team || !team_started; }

bool TeamWorkersCanStart(int threads) {
  const int workers = threads - 1;
  if (workers <= known_workers) return true;
  if (!ThreadsCanStart(workers - known_workers)) return false;
  known_workers = workers;
  return true;
}

int PreparedTeamSize() { return team_size; }

std::mutex& LayerRecordLock() { return layer_record_lock; }

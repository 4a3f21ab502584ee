#include "engine/worker_pool.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

#include "circuit/address_space.h"
#include "circuit/call_stack.h"
#include "circuit/fork_handlers.h"
#include "circuit/processors.h"
#include "circuit/thread_data.h"
#include "engine/engine_runtimes.h"

namespace {

// What a worker takes beside its stack: the C library's and the OpenMP
// runtime's data for it, its thread-local blocks, its first allocations.
constexpr size_t kWorkerExtraRoom = size_t(1) << 20;

// One call's work, on the calling thread's stack while it runs.
struct Work {
  explicit Work(const std::function<void(int, int)>& p) : part(p) {}
  const std::function<void(int, int)>& part;
  int parts = 1;
  // The helpers still running their parts (under the pool's lock), and the
  // caller's wait for them.
  int running = 0;
  std::condition_variable ended;
  std::atomic<bool> failed{false};
  std::exception_ptr error;
};

struct Worker {
  explicit Worker(int n) : number(n) {}
  const int number;  // in the order the workers were started
  // Set under the pool's lock by the call that takes the worker.
  Work* work = nullptr;
  int part = 0;
  std::condition_variable wake;
};

// Never destroyed (nor its workers, which wait on it): the process's exit
// neither joins them nor takes their data from under them.
struct WorkerPool {
  std::mutex mutex;
  std::vector<Worker*> idle;  // room for every worker, reserved before they start
  std::atomic<int> wanted{0};  // the workers the pool asks the system for
  // The workers of this process that have made their data and wait for
  // work, and the wait of the thread that starts them.
  int joined = 0;
  std::condition_variable joined_one;
  // Whether this process's workers have been started, and whether a thread
  // has taken it on to start them.
  std::atomic<bool> started{false};
  std::atomic<bool> starting{false};
};

void HoldPool();
void ReleasePool();
void ReleasePoolInChild();

WorkerPool& ThePool() { return MadeWithForkHandler<WorkerPool>({HoldPool, ReleasePool, ReleasePoolInChild}); }
const MadeAtImport pool_made_at_import([] { ThePool(); });

// A fork waits for the lock, which its holders keep for a few instructions,
// so that the child finds it free. The child has none of the workers: its
// first work that asks for helpers starts its own, each a Worker made
// afresh, and no Work of the parent's reaches it (the callers that wait on
// theirs stayed with the parent; the thread that forks runs no part). The
// start's condition variable may have a waiter that stayed with the parent
// too (a thread starting the workers of a child that forks again): the C
// library would have a broadcast to it wait for that waiter for ever, so
// the child's is made afresh.
void HoldPool() { ThePool().mutex.lock(); }
void ReleasePool() { ThePool().mutex.unlock(); }
void ReleasePoolInChild() {
  WorkerPool& pool = ThePool();
  pool.idle.clear();
  pool.joined = 0;
  // Dropped, not destroyed: destroying it would wait for its waiters.
  new (&pool.joined_one) std::condition_variable;
  pool.started.store(false);
  pool.starting.store(false);
  pool.mutex.unlock();
}

std::atomic<void (*)()> worker_start_hook{nullptr};

// Puts a worker among the idle ones, which are kept with the lowest number
// last, where work takes them from: the parts of one caller's work go to
// the same threads from one call to the next, and so do the workspaces a
// layer keeps for each part (warm in those threads' caches). Within the
// room reserved for every worker: nothing is allocated under the lock.
void PutBack(WorkerPool& pool, Worker* worker) {
  std::vector<Worker*>& idle = pool.idle;
  idle.insert(std::find_if(idle.begin(), idle.end(), [worker](const Worker* w) { return w->number < worker->number; }),
              worker);
}

// The calling thread's part, and whether it runs one now.
thread_local int current_part = 0;
thread_local bool in_part = false;
// The thread count of the run whose kernel the calling thread runs (LoopThreads).
thread_local uint64_t loop_thread_count = 0;

void RunPart(Work& work, int part) {
  current_part = part;
  in_part = true;
  try {
    work.part(part, work.parts);
  } catch (...) {
    if (!work.failed.exchange(true)) work.error = std::current_exception();
  }
  in_part = false;
  current_part = 0;
}

// Runs once the worker has made its data (StartThread's prepare).
void WorkerLoop(Worker* self) {
  if (void (*hook)() = worker_start_hook.load()) hook();
  WorkerPool& pool = ThePool();
  std::unique_lock<std::mutex> lock(pool.mutex);
  PutBack(pool, self);
  ++pool.joined;
  pool.joined_one.notify_all();
  for (;;) {
    self->wake.wait(lock, [self] { return self->work != nullptr; });
    Work& work = *self->work;
    self->work = nullptr;
    lock.unlock();
    RunPart(work, self->part);
    lock.lock();
    // Idle again before the caller hears of it, so that its next work finds
    // the worker there. The caller lets go of `work` once it holds the lock.
    PutBack(pool, self);
    if (--work.running == 0) work.ended.notify_one();
  }
}

// Starts the workers of this process, as many as the system lets it start;
// under an address-space limit, one at a time while there is room for one.
// Returns once each has made its data (its thread-local blocks, the OpenMP
// runtime's data for it): a limit set after the import would otherwise meet
// a worker still making them, and the C library ends the process where it
// cannot. The caller has set `starting`: one thread starts them, and work
// on other threads meanwhile takes those that are idle already.
void StartWorkers(WorkerPool& pool) {
  const bool limited = AddressSpaceLimited();
  const int wanted = pool.wanted.load();
  int started = 0;
  for (int k = 0; k < wanted; ++k) {
    if (limited && !RoomFor(kModuleThreadStackBytes + ThreadStackOverhead() + kWorkerExtraRoom)) break;
    Worker* worker = nullptr;
    ModuleThread thread;
    try {
      worker = new Worker(k);
      // Each registers with the OpenMP runtime as it starts (Eigen's
      // products ask it how many threads run), in room kept for it.
      thread = StartThread(PrepareRunThread, WorkerLoop, worker);
    } catch (const std::exception&) {
      // No room or no thread: the pool is as large as the system let it be.
      delete worker;
      break;
    }
    thread.detach();
    ++started;
  }
  {
    std::unique_lock<std::mutex> lock(pool.mutex);
    pool.joined_one.wait(lock, [&pool, started] { return pool.joined >= started; });
  }
  pool.started.store(true);
}

}  // namespace

void StartWorkerPool() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The OpenMP runtime is set up by now (this question does it where
    // nothing did before), its own fork handler added: it runs before the
    // module's, as when the module installs them at import. Its setting of
    // this thread says nothing of the pool's size: a pool as large as that
    // (none beside the caller at OMP_NUM_THREADS=1) would leave every run's
    // layers fewer threads than the run's own thread count asks for.
    (void)omp_get_max_threads();
    const int wanted = int(std::max<uint64_t>(ProcessorsAvailable(), 1) - 1);
    // Before the workers start: a child forked after that has none of
    // them, and only the pool's fork handler tells it so (a program of its
    // own that forks need not install the handlers).
    InstallForkHandlers();
    WorkerPool& pool = ThePool();
    try {
      pool.idle.reserve(size_t(wanted));
    } catch (const std::bad_alloc&) {
      return;
    }
    pool.starting.store(true);
    pool.wanted.store(wanted);
    StartWorkers(pool);
  });
}

void RunOnWorkers(int helpers, const std::function<void(int, int)>& part) {
  if (helpers <= 0 || in_part) {
    part(0, 1);
    return;
  }
  WorkerPool& pool = ThePool();
  // A forked child's first work: the pool was started in an earlier process.
  if (!pool.started.load() && pool.wanted.load() > 0 && !pool.starting.exchange(true)) StartWorkers(pool);
  Work work(part);
  std::vector<Worker*> taken;
  try {
    taken.reserve(size_t(std::min(helpers, pool.wanted.load())));
  } catch (const std::bad_alloc&) {
    part(0, 1);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    while (int(taken.size()) < helpers && !pool.idle.empty() && taken.size() < taken.capacity()) {
      Worker* worker = pool.idle.back();
      pool.idle.pop_back();
      worker->work = &work;
      worker->part = int(taken.size()) + 1;
      taken.push_back(worker);
    }
    work.parts = int(taken.size()) + 1;
    work.running = int(taken.size());
  }
  for (Worker* worker : taken) worker->wake.notify_one();
  RunPart(work, 0);
  {
    std::unique_lock<std::mutex> lock(pool.mutex);
    work.ended.wait(lock, [&work] { return work.running == 0; });
  }
  if (work.error) std::rethrow_exception(work.error);
}

int CurrentWorkerPart() { return current_part; }

void SetWorkerStartHookForTests(void (*hook)()) { worker_start_hook.store(hook); }

LoopThreads::LoopThreads(uint64_t thread_count) : saved_(loop_thread_count) { loop_thread_count = thread_count; }

LoopThreads::~LoopThreads() { loop_thread_count = saved_; }

void ForEachBlock(int64_t count, const std::function<void(int64_t, int64_t)>& body) {
  if (count <= 0) return;
  const int helpers = int(std::min<int64_t>(int64_t(RunThreads(loop_thread_count)) - 1, count - 1));
  RunOnWorkers(helpers, [count, &body](int part, int parts) {
    body(count * part / parts, count * (part + 1) / parts);
  });
}

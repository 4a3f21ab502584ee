// The engine's own threads for its parallel work: the updates of a wide
// layer, and the loops over large site matrices.
//
// The OpenMP runtime starts a team's workers when a region first needs them
// and ends the process when the system refuses one. A limit on threads
// (RLIMIT_NPROC, a container's limit on tasks) counts every thread of the
// user in every process, so no check made before such a start can promise
// it: other Python threads, queued jobs and other processes take the room
// meanwhile. The pool's workers are started once, each refusal handled, and
// kept for the life of the process; parallel work takes those that are idle
// when it begins and never starts a thread, so it needs nothing the system
// could refuse.
//
// How many threads a piece of work takes is its run's, never the OpenMP
// runtime's setting (OMP_NUM_THREADS, omp_set_num_threads), which nothing
// here reads. A run's thread count (the run settings' thread_count: the
// host's processors less two; on a shot thread, that thread's share of it)
// is copied into the EngineSettings of the run's engines, and each engine
// hands it to the pool with every piece of work: a wide layer asks
// RunOnWorkers for RunThreads(count) - 1 helpers (the count, within the
// processors the process may run on), and a
// kernel whose loops may be large runs under a LoopThreads of that count,
// which ForEachBlock reads on the calling thread. The pool is as large as
// the processors the process may run on allow, so that any run's count
// finds its workers there (those that other runs do not hold meanwhile).
#pragma once
#include <cstdint>
#include <functional>

// Starts the pool, once for the process (later calls do nothing): one
// worker fewer than the processors the process may run on
// (ProcessorsAvailable, read now), or as many of those as the system lets
// the process start; under an address-space limit, as many as leave room
// for their stacks. Installs the module's fork handlers first
// (InstallForkHandlers), without which a forked child would hand its work
// to the parent's workers. PrepareEngineRuntimes calls it, at import and in
// every program that makes an engine.
void StartWorkerPool();

// Runs part(k, parts) for every k below parts: part 0 on the calling thread,
// the others on idle workers of the pool, up to `helpers` of them (parts is
// one more than the workers it got, which may be none: several threads'
// work shares the pool). Returns once every part has ended, and then
// rethrows the first exception that a part threw. Parallel work inside a
// part runs on that part's thread alone. In a child forked after the pool
// started (the parent's workers stayed with the parent) the first call that
// asks for helpers starts the child's own workers, as StartWorkerPool did.
void RunOnWorkers(int helpers, const std::function<void(int part, int parts)>& part);

// The calling thread's part in the work of RunOnWorkers that it runs: 0 on
// the thread that called it, as on every thread outside such work.
int CurrentWorkerPart();

// For tests that hold a start of the workers part way: each worker of this
// process started later runs hook() first, before it joins the pool (null:
// nothing).
void SetWorkerStartHookForTests(void (*hook)());

// The thread count of the run whose kernel the calling thread runs, for the
// loops of ForEachBlock, while the object lives (the one it replaced comes
// back after it). Where none is in place, the count is 0: RunThreads(0)
// threads, those of a run given no count.
class LoopThreads {
 public:
  explicit LoopThreads(uint64_t thread_count);
  ~LoopThreads();
  LoopThreads(const LoopThreads&) = delete;
  LoopThreads& operator=(const LoopThreads&) = delete;

 private:
  const uint64_t saved_;
};

// Runs body(begin, end) over [0, count), cut into equal contiguous blocks,
// one for each part of RunOnWorkers with RunThreads of the calling thread's
// LoopThreads count less one helpers.
void ForEachBlock(int64_t count, const std::function<void(int64_t begin, int64_t end)>& body);

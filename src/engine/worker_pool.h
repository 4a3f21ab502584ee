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
// could refuse. How many threads work asks for is still the OpenMP
// runtime's setting of the calling thread (omp_get_max_threads, which
// omp_set_num_threads sets).
#pragma once
#include <cstdint>
#include <functional>

// Starts the pool, once for the process (later calls do nothing): as many
// workers as the calling thread's OpenMP setting asks for beside it, or as
// many of those as the system lets the process start; under an
// address-space limit, as many as leave room for their stacks. Installs the
// module's fork handlers first (InstallForkHandlers), without which a forked
// child would hand its work to the parent's workers. PrepareEngineRuntimes
// calls it, at import and in every program that makes an engine.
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

// Runs body(begin, end) over [0, count), cut into equal contiguous blocks,
// one for each part of RunOnWorkers with as many helpers as the calling
// thread's OpenMP setting asks for beside it.
void ForEachBlock(int64_t count, const std::function<void(int64_t begin, int64_t end)>& body);

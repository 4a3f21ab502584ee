// Shots on threads of their own: each thread makes a contiguous part of a
// run's shots with a runner of its own and hands its outcomes back whole; the
// caller's thread waits meanwhile and stores them, in shot order.
#pragma once
#include <complex>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "circuit/call_stack.h"
#include "execution/shot_source.h"

// At most one shot thread per started hundred of a run's shots after the
// first: a thread's engine (or interpreter), its copy of the starting state
// and its start cost more than fewer shots repay.
inline constexpr uint64_t kShotsPerThread = 100;

// The shot threads that make a run's shots after its first: one per started
// hundred of them, at most the run's shot-thread count; none (0) where every
// shot is made on the run's own thread: 100 shots or fewer, or a run whose
// max_threads leaves it no parallel shots (ShotThreadLimitFor). The one rule
// of every road.
uint64_t ShotThreadsFor(const RunContext& context, uint64_t shots);

// The warning that only `started` of the `planned` shot threads of a run
// could be started (0: none, and the run's own thread made the shots one
// after another), for the caller's thread to issue: the one text of every
// road whose shot threads did not all start.
std::string FewerShotThreadsWarning(uint64_t planned, uint64_t started);

// What one thread made.
struct ShotBatch {
  std::vector<std::string> bits;
  std::vector<std::complex<double>> amplitudes;
  double discarded_weight = 0.0;  // the largest any of its shots lost
  bool bond_limit_cut = false;
  std::vector<ShotNotice> notices;  // of its shots, in shot order (the failing one's too)
  // What ended the batch before its last shot; null when every shot ran.
  std::exception_ptr error;
};

// Makes the runner of one thread on the caller's thread. stop_check throws once
// the run is abandoned; a runner calls it within its shots as well.
using RunnerFactory = std::function<std::unique_ptr<ShotRunner>(const std::function<void()>& stop_check)>;

// What the shot threads of a run made.
struct ShotBatches {
  // One for each thread that started, in shot order; none when no thread
  // started, and the shots are then left to the caller.
  std::vector<ShotBatch> batches;
  // The warning that fewer threads than planned made the shots (empty when
  // every thread started), for the caller's thread to issue.
  std::string warning;
};

// Shots first .. first + count - 1 on up to `threads` threads. A thread that
// cannot be set up for want of memory (its runner, its stack, its data) or
// of threads, or, under an address-space limit, whose stack would not leave
// room for as much again, is not started, nor is any after it: the threads
// that did start share the shots, each a contiguous part, the first
// count % started one shot more than the others, so that no shot runs on a
// thread without the stack it was planned with; where none started, no shot
// is made. Either way the result carries a warning that says so. Each thread's
// failure ends its own batch only. The caller waits here, calling `check`
// about every 50 ms: when it throws, every thread stops at its next check
// and all are joined before the exception goes on. Each thread has all of
// `stack` bytes of stack for its shots (StartThreadWithExactStack). The
// threads that each shot's engine works with (worker_pool.h) are in the
// settings that `make_runner` gives it (ShotThreadTeam).
ShotBatches RunShotBatches(uint64_t threads, uint64_t first, uint64_t count, const RunnerFactory& make_runner,
                           const std::function<void()>& check, std::size_t stack = kModuleThreadStackBytes);

// The thread count of the engines of each of `threads` shot threads when
// the run's engines may use RunThreadCount(team) threads in all (team 0:
// the host's processors less two): those shared out, at least one each. Shot threads
// that each asked for all of them would only take turns on the same cores.
uint64_t ShotThreadTeam(uint64_t team, uint64_t threads);

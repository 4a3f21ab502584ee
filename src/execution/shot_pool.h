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

// Shots first .. first + count - 1 on `threads` threads (at least one): each
// takes a contiguous part, the first count % threads one shot more than the
// others, and its failure ends its own batch only. Returns the batches in
// shot order. The caller waits here, calling `check` about every 50 ms: when
// it throws, every thread stops at its next check and all are joined before
// the exception goes on. A thread that cannot start stops the started ones
// the same way, and the run ends in std::bad_alloc. Each thread's OpenMP team (the engine's concurrent layers
// and site loops) is `team` threads; 0 leaves the runtime's default. Each
// thread has `stack` bytes of stack for its shots (StartThreadWithStack).
std::vector<ShotBatch> RunShotBatches(uint64_t threads, uint64_t first, uint64_t count,
                                      const RunnerFactory& make_runner, const std::function<void()>& check,
                                      uint64_t team = 0, std::size_t stack = kModuleThreadStackBytes);

// The OpenMP team of each of `threads` shot threads when the run's engines
// may use `team` threads in all (0: the processors less two): the team
// shared out, at least one each; one under an address-space limit. Shot
// threads that each start a team of their own would only take turns on the
// same cores.
uint64_t ShotThreadTeam(uint64_t team, uint64_t threads);

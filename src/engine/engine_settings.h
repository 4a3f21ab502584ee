// Settings an engine works with. The execution layer copies them from the
// run settings when a job is created and hands them to the engine, so a run
// started meanwhile on another backend cannot change what a running job sees.
#pragma once
#include <cstdint>

struct EngineSettings {
  // The run's thread count: how many threads (the engine's own and the
  // pool's workers, worker_pool.h) its wide layers and large site loops
  // take, within the processors the process may run on (RunThreads); 0, the
  // host's processors less two. Copied into every new site tensor as well.
  uint64_t thread_count = 0;
  // Processor count; copied into every new site tensor.
  uint64_t max_thread_count = 1;
  // true: every decomposition uses JacobiSVD (run option "defaults");
  // false: blocks of 4097 elements or more use BDCSVD.
  bool always_jacobi = true;
  // A guide was given for this run: measurements take their outcomes from
  // the engine's guide_bitstrings.
  bool guide_present = false;
  // Diagnostics printed through Python's print only when quiet is false and
  // the engine runs on the caller's thread (sync_mode). Engines driven by a
  // worker or shot thread must be given sync_mode = false.
  bool quiet = true;
  bool sync_mode = true;
};

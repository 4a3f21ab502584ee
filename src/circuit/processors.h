// The processor counts that every count of the module's threads follows:
// the host's, from which a run's thread count and the limits of its shot
// threads are worked out, and those the process may run on, which no
// number of threads working at once exceeds (the engine's pool of workers,
// a run's layers and loops).
#pragma once
#include <cstdint>

// The processors the host has, as the standard thread library reports them
// (0 where that is unknown). A run's default thread count, the shot-thread
// limits and the max_threads message count from these, whatever affinity
// mask the process runs under.
uint64_t HostProcessors();

// The processors in this process's affinity mask (taskset, a container's
// cpuset: a process pinned to one processor gets 1), or HostProcessors
// where the mask cannot be read. Read afresh at each call.
uint64_t ProcessorsAvailable();

// A run's thread count: `thread_count`, or for 0 (the run settings' count on
// a host of two processors or fewer, or none given) the host's processors
// less two, and at least 1.
uint64_t RunThreadCount(uint64_t thread_count);

// The threads that a run whose thread count is `thread_count` works with at
// once: RunThreadCount, never more than the processors the process may run
// on (more would only take turns, each with a workspace of its own), and at
// least 1. A process pinned to 3 of 8 processors runs its layers on 3.
uint64_t RunThreads(uint64_t thread_count);

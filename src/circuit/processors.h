// The processors this process may run on, which every count of the
// module's threads follows: the engine's pool of workers, the threads a run
// takes by default, and the limits of its shot threads.
#pragma once
#include <cstdint>

// The processors in this process's affinity mask (taskset, a container's
// cpuset: a process pinned to one processor gets 1), or, where the mask
// cannot be read, the processors the host has (0 where that is unknown too).
// Read afresh at each call.
uint64_t ProcessorsAvailable();

// The threads that a run whose thread count is `thread_count` works with:
// that count, or, for 0 (the run settings' count on a host of two
// processors or fewer, or none given), the processors less two; never more
// than the processors available, and at least 1.
uint64_t RunThreads(uint64_t thread_count);

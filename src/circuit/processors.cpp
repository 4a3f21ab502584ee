/*
 * Works out thread counts from the host's processor count and the process's affinity mask.
 */
#include "circuit/processors.h"

#include <sched.h>

#include <algorithm>
#include <thread>

uint64_t HostProcessors() { return uint64_t(std::thread::hardware_concurrency()); }

uint64_t ProcessorsAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return uint64_t(std::max(CPU_COUNT(&set), 1));
  return HostProcessors();
}

uint64_t RunThreadCount(uint64_t thread_count) {
  if (thread_count != 0) return thread_count;
  const uint64_t processors = HostProcessors();
  // 8 processors give 6 threads; 2, 1 or an unknown 0 give 1, and the unsigned subtraction cannot
  // wrap.
  return processors > 2 ? processors - 2 : 1;
}

uint64_t RunThreads(uint64_t thread_count) {
  return std::max<uint64_t>(1, std::min(RunThreadCount(thread_count), std::max<uint64_t>(ProcessorsAvailable(), 1)));
}

#include "circuit/processors.h"

#include <sched.h>

#include <algorithm>
#include <thread>

uint64_t ProcessorsAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return uint64_t(std::max(CPU_COUNT(&set), 1));
  return uint64_t(std::thread::hardware_concurrency());
}

uint64_t RunThreads(uint64_t thread_count) {
  const uint64_t processors = ProcessorsAvailable();
  const uint64_t threads = thread_count != 0 ? thread_count : processors > 2 ? processors - 2 : 1;
  return std::max<uint64_t>(1, std::min(threads, std::max<uint64_t>(processors, 1)));
}

#include "execution/memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "circuit/errors.h"
#include "circuit/text_helpers.h"

namespace {

// Bytes mapped by this process (the first field of /proc/self/statm, in pages).
uint64_t MappedBytes() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return 0;
  unsigned long long pages = 0;
  const int read = std::fscanf(file, "%llu", &pages);
  std::fclose(file);
  if (read != 1) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// The kernel's estimate of memory that can be had without swapping
// (MemAvailable in /proc/meminfo); 0 when it cannot be read.
uint64_t KernelAvailableBytes() {
  std::FILE* file = std::fopen("/proc/meminfo", "r");
  if (file == nullptr) return 0;
  char line[256];
  uint64_t kilobytes = 0;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    unsigned long long value = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &value) == 1) {
      kilobytes = value;
      break;
    }
  }
  std::fclose(file);
  return kilobytes * 1024;
}

}  // namespace

uint64_t AvailableMemoryBytes() {
  uint64_t available = KernelAvailableBytes();
  if (available == 0) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    available = pages > 0 && page_size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size)
                                           : UINT64_MAX;
  }
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const uint64_t cap = static_cast<uint64_t>(limit.rlim_cur);
    const uint64_t mapped = MappedBytes();
    available = std::min(available, cap > mapped ? cap - mapped : 0);
  }
  return available;
}

void RequireMemory(double bytes, const std::string& what) {
  const uint64_t available = AvailableMemoryBytes();
  if (bytes <= static_cast<double>(available)) return;
  // Past 2^64 bytes (the probabilities of more than 58 qubits) no memory can
  // hold the request, and the digits of the estimate would say no more.
  const double beyond = std::ldexp(1.0, 64);
  const std::string needed =
      bytes > beyond ? std::string("more than 2^64") : FormatDouble(bytes, std::chars_format::fixed, 0);
  throw OutOfMemory("Not enough memory for " + what + ": " + needed + " bytes needed, " +
                    std::to_string(available) + " available.");
}

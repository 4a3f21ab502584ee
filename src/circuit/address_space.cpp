#include "circuit/address_space.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <new>

bool AddressSpaceLimited() {
  rlimit limit{};
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

KeptRoom::KeptRoom(size_t bytes) : bytes_(bytes) {
  if (!AddressSpaceLimited()) return;
  void* start = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (start == MAP_FAILED) throw std::bad_alloc();
  start_ = start;
}

KeptRoom::~KeptRoom() { GiveBack(); }

void KeptRoom::GiveBack() {
  if (start_) munmap(start_, bytes_);
  start_ = nullptr;
}

void ShareHeapsUnderLimit() {
  if (AddressSpaceLimited()) mallopt(M_ARENA_MAX, 1);
}

bool RoomFor(size_t bytes) {
  try {
    KeptRoom room(bytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void GiveBackFreeMemory() { malloc_trim(0); }

namespace {

// The resident size in pages, 0 where /proc does not say.
long ResidentPages() {
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  long size = 0, resident = 0;
  return std::sscanf(text, "%ld %ld", &size, &resident) == 2 ? resident : 0;
}

// The smallest resident size a run's end has found since the last give-back
// (0 before the first).
std::atomic<long> footprint{0};

}  // namespace

void GiveBackFreeMemoryAfterLargeWork() {
  const long page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
  const long threshold = (64l << 20) / page;
  const long resident = ResidentPages();
  if (resident == 0) {
    GiveBackFreeMemory();
    return;
  }
  const long last = footprint.load();
  if (last != 0 && resident - last <= threshold) {
    // A process that has let go of its own data since has a smaller footprint.
    if (resident < last) footprint.store(resident);
    return;
  }
  GiveBackFreeMemory();
  const long after = ResidentPages();
  footprint.store(after > 0 ? after : resident);
}

/*
 * Tests and holds room under RLIMIT_AS with PROT_NONE mappings, which count against the limit
 * without taking up memory.
 */
#include "circuit/address_space.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <new>

// A failed getrlimit counts as no limit.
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

// Clearing start_ lets the destructor run after an early call without unmapping the range twice.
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

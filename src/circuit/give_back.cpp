#include "circuit/give_back.h"

#include <malloc.h>

#include <atomic>

#include "circuit/thread_data.h"

namespace {

// What was freed since the heaps were last trimmed. Counting what the owners
// free, rather than comparing the resident size with what an earlier trim
// left, finds memory freed after a trim that ran while it was still held.
std::atomic<std::size_t> freed_since_trim{0};

std::atomic<TrimPlacement> trim_placement{nullptr};

thread_local int deferrals = 0;

// Adds bytes to the count, which stops at SIZE_MAX; returns the new count.
std::size_t Count(std::size_t bytes) noexcept {
  std::size_t now = freed_since_trim.load();
  std::size_t next;
  do {
    next = now > SIZE_MAX - bytes ? SIZE_MAX : now + bytes;
  } while (!freed_since_trim.compare_exchange_weak(now, next));
  return next;
}

// Merges the freed blocks of every heap and hands their whole pages back:
// about as long as freeing them took (0.1 s for 300,000 records), most of
// it the merging, which the heap's next large allocation does otherwise.
void TrimHeaps() { malloc_trim(0); }

TrimPlace PlaceOfTrim() noexcept {
  const TrimPlacement placement = trim_placement.load();
  if (placement == nullptr) return TrimPlace::kHere;
  try {
    return placement(&TrimHeaps);
  } catch (...) {
    return TrimPlace::kOwnThread;
  }
}

// False where no thread can be started (no room under an address-space
// limit). The thread shares nothing with the module but the heaps, so a fork
// while it runs leaves no state of it to mend.
bool TrimOnThreadOfItsOwn() noexcept {
  try {
    StartThread(nullptr, &TrimHeaps).detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

void GiveBackFreed(std::size_t bytes) noexcept {
  if (bytes == kAllItHeld) {
    freed_since_trim.store(0);
    TrimHeaps();
    return;
  }
  if (Count(bytes) < kGiveBackBytes || deferrals > 0) return;
  // Of the threads that find the count past the bar at once, the one that
  // takes it trims.
  const std::size_t taken = freed_since_trim.exchange(0);
  if (taken < kGiveBackBytes) {
    Count(taken);
    return;
  }
  switch (PlaceOfTrim()) {
    case TrimPlace::kArranged:
      return;
    case TrimPlace::kOwnThread:
      if (TrimOnThreadOfItsOwn()) return;
      break;
    case TrimPlace::kHere:
      break;
  }
  TrimHeaps();
}

std::size_t HeapBytes(const std::string& text) {
  // A string shorter than the string object keeps its characters in it.
  return text.capacity() < sizeof(std::string) ? 0 : text.capacity() + 1 + kHeapBlockOverhead;
}

std::size_t HeapBytes(const std::vector<std::string>& texts) {
  std::size_t bytes = texts.capacity() == 0 ? 0 : texts.capacity() * sizeof(std::string) + kHeapBlockOverhead;
  for (const std::string& text : texts) bytes += HeapBytes(text);
  return bytes;
}

GiveBackDeferral::GiveBackDeferral() noexcept { ++deferrals; }

GiveBackDeferral::~GiveBackDeferral() {
  if (--deferrals == 0) GiveBackFreed(0);
}

void SetTrimPlacement(TrimPlacement placement) { trim_placement.store(placement); }

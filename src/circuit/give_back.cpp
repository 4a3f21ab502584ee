#include "circuit/give_back.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "circuit/fork_handlers.h"

namespace give_back_detail {
std::atomic<std::uint64_t> next_look{0};
}  // namespace give_back_detail

namespace {
std::atomic<bool (*)()> held_lock_check{nullptr};
}  // namespace

namespace {

using give_back_detail::next_look;
using give_back_detail::Ticks;

// A look that took more ticks than this (some tens of microseconds) lets go
// of the caller's lock the next time.
constexpr std::uint64_t kLongLookTicks = 50000;

// What the last trim left, against which growth is measured; read and
// written by the thread that looks.
struct Baseline {
  // Free heap bytes: memory freed since grows them.
  std::size_t free = 0;
  // Resident bytes beyond those in use in the heaps: free pages that were
  // given back and have been touched again since (the same blocks taken and
  // freed again, which leaves the free bytes as they were) grow them.
  std::size_t resident_beyond_use = 0;
};

struct Looks {
  std::atomic<bool> looking{false};
  // Set by a look that found another under way: that one looks once more.
  std::atomic<bool> again{false};
  std::atomic<std::uint64_t> last_cost{0};
  Baseline baseline;
};

// A child forked while another thread looked finds no look under way.
void ForgetLookInChild();

Looks& TheLooks() { return MadeWithForkHandler<Looks>({nullptr, nullptr, ForgetLookInChild}); }

void ForgetLookInChild() {
  TheLooks().looking.store(false);
  TheLooks().again.store(false);
}

std::size_t ResidentBytes() noexcept {
  // Opened each time: a descriptor kept open would, in a forked child, still
  // read its parent.
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t got = read(fd, text, sizeof(text) - 1);
  close(fd);
  if (got <= 0) return 0;
  text[got] = '\0';
  char* end = nullptr;
  std::strtoull(text, &end, 10);  // the size of the address space
  const unsigned long long pages = std::strtoull(end, nullptr, 10);
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

struct HeapNow {
  std::size_t free;
  std::size_t used;
};

HeapNow Heap() noexcept {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
  const struct mallinfo2 info = mallinfo2();
  return {info.fordblks, info.uordblks + info.hblkhd};
#else
  return {0, 0};
#endif
}

void Trim(void*) {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

// One look, by the thread that holds `looking`; whether the heaps are due
// for a trim.
bool Look(Baseline& baseline) noexcept {
  const HeapNow heap = Heap();
  // Blocks taken again since the last trim lower the measure that later
  // frees grow.
  baseline.free = std::min(baseline.free, heap.free);
  if (heap.free <= kGiveBackBytes) return false;
  if (heap.free - baseline.free > kGiveBackBytes) return true;
  const std::size_t resident = ResidentBytes();
  const std::size_t beyond_use = resident > heap.used ? resident - heap.used : 0;
  baseline.resident_beyond_use = std::min(baseline.resident_beyond_use, beyond_use);
  return beyond_use - baseline.resident_beyond_use > kGiveBackBytes;
}

struct LookWork {
  Baseline* baseline;
  bool due;
};

void LookFor(void* work) {
  auto* look = static_cast<LookWork*>(work);
  look->due = Look(*look->baseline);
}

void RunWhereUnlocked(Unlocking unlocking, void (*work)(void*), void* argument) {
  if (unlocking != nullptr) {
    unlocking(work, argument);
  } else {
    work(argument);
  }
}

}  // namespace

void GiveBackFreeHeap(Unlocking unlocking) noexcept {
  if (unlocking == nullptr) {
    bool (*const held)() = held_lock_check.load();
    if (held != nullptr && held()) return;
  }
  Looks& looks = TheLooks();
  if (looks.looking.exchange(true, std::memory_order_acquire)) {
    looks.again.store(true);
    return;
  }
  try {
    do {
      looks.again.store(false);
      LookWork look{&looks.baseline, false};
      const std::uint64_t start = Ticks();
      if (looks.last_cost.load() > kLongLookTicks) {
        RunWhereUnlocked(unlocking, &LookFor, &look);
      } else {
        LookFor(&look);
      }
      const std::uint64_t end = Ticks();
      const std::uint64_t cost = end > start ? end - start : 0;
      looks.last_cost.store(cost);
      next_look.store(end + 100 * cost, std::memory_order_relaxed);
      if (look.due) {
        RunWhereUnlocked(unlocking, &Trim, nullptr);
        const HeapNow heap = Heap();
        const std::size_t resident = ResidentBytes();
        looks.baseline = {heap.free, resident > heap.used ? resident - heap.used : 0};
      }
    } while (looks.again.load());
  } catch (...) {
    // The unlocking's own failure (none is known): the next look tries again.
  }
  looks.looking.store(false, std::memory_order_release);
}

void SetHeldLockCheck(bool (*held)()) { held_lock_check.store(held); }

HeapReading ReadHeap() noexcept {
  const HeapNow heap = Heap();
  return {heap.free, heap.used, ResidentBytes()};
}

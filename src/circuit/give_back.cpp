#include "circuit/give_back.h"

#include <fcntl.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "circuit/fork_handlers.h"

namespace give_back_detail {
std::atomic<std::uint64_t> next_look{0};
}  // namespace give_back_detail

namespace {

using give_back_detail::next_look;
using give_back_detail::Ticks;

std::atomic<bool (*)()> held_lock_check{nullptr};

// A look that took longer than this lets go of the caller's lock the next
// time.
constexpr std::int64_t kLongLookNs = 20000;
// The first look after this long without one trims straight away.
constexpr std::int64_t kQuietNs = 10000000;
std::atomic<std::int64_t> quiet_ns{kQuietNs};
// A look that took longer than this trims, whatever it found.
constexpr std::int64_t kMergeLookNs = 1000000;

// Growth since the last trim from which the heaps are trimmed: half the
// bound, as the resident measure also moves with memory that is not the
// heaps' (Python's own, given back between two looks, hides as much freed
// heap), so that what stays free and resident keeps below the bound.
constexpr std::size_t kTrimGrowth = kGiveBackBytes / 2;

// Looks at frequent places take at most this share of the time.
constexpr std::int64_t kLookRateBound = 100;

std::int64_t ThreadCpuNs() noexcept {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::int64_t SteadyNs() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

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
  // Of the last look (read and written by the thread that looks): its
  // processor time, and its end.
  std::int64_t last_cost_ns = 0;
  std::uint64_t last_end_ticks = 0;
  // The first look's ticks and time, from which later looks tell how many
  // ticks a nanosecond takes (0 until a look 10 ms later has: 4 are
  // assumed meanwhile, more than any processor's counter runs at).
  std::uint64_t first_ticks = 0;
  std::int64_t first_ns = 0;
  double ticks_per_ns = 0;
  Baseline baseline;
};

// The ticks in `ns` nanoseconds.
std::uint64_t TicksIn(Looks& looks, std::int64_t ns) noexcept {
  const std::uint64_t ticks = Ticks();
  const std::int64_t now = SteadyNs();
  if (looks.first_ns == 0) {
    looks.first_ticks = ticks;
    looks.first_ns = now;
  } else if (looks.ticks_per_ns == 0 && now - looks.first_ns > 10000000 && ticks > looks.first_ticks) {
    looks.ticks_per_ns = static_cast<double>(ticks - looks.first_ticks) / static_cast<double>(now - looks.first_ns);
  }
  const double ticks_in = static_cast<double>(ns) * (looks.ticks_per_ns > 0 ? looks.ticks_per_ns : 4.0);
  return ticks_in < 1.8e19 ? static_cast<std::uint64_t>(ticks_in) : UINT64_MAX;
}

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
  // The free top of the main heap, which a trim unmaps: address space given
  // back too, which counts under an address-space limit.
  std::size_t top;
};

HeapNow Heap() noexcept {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
  const struct mallinfo2 info = mallinfo2();
  return {info.fordblks, info.uordblks + info.hblkhd, info.keepcost};
#else
  return {0, 0, 0};
#endif
}

// The C library leaves freed blocks of up to 128 bytes unmerged until a
// request for a large block merges them, and they keep the larger freed
// blocks beside them apart meanwhile: after a large free, hundreds of
// thousands of free blocks, which every walk of the heap (a look, a trim)
// visits one by one, a few hundred nanoseconds each (0.2 s after a circuit
// of 300,000 records). Such a request merges them in the calling thread's
// heap, which holds what that thread made (the main thread's records; a
// thread's own, as it ends), at about the cost of the trim that would merge
// them otherwise; with none to merge it costs some tens of nanoseconds.
void MergeOwnHeap() noexcept {
  // Past the largest block the thread's own cache hands out.
  constexpr std::size_t kLargeRequest = 4096;
  void* volatile block = std::malloc(kLargeRequest);
  std::free(block);
}

// One look, by the thread that holds `looking`; whether the heaps are due
// for a trim.
bool Look(Baseline& baseline) noexcept {
  MergeOwnHeap();
  const HeapNow heap = Heap();
  // Blocks taken again since the last trim lower the measure that later
  // frees grow.
  baseline.free = std::min(baseline.free, heap.free);
  if (heap.free <= kGiveBackBytes) return false;
  // Free blocks that have merged into the heap's top since the last trim
  // (where a small block kept them apart until a thread's cache let go of
  // it) leave the free bytes as they were.
  if (heap.free - baseline.free > kTrimGrowth || heap.top > kTrimGrowth) return true;
  const std::size_t resident = ResidentBytes();
  const std::size_t beyond_use = resident > heap.used ? resident - heap.used : 0;
  baseline.resident_beyond_use = std::min(baseline.resident_beyond_use, beyond_use);
  return beyond_use - baseline.resident_beyond_use > kTrimGrowth;
}

struct LookWork {
  Baseline* baseline;
  bool due = false;
  std::int64_t cost_ns = 0;  // of processor time, which a descheduled thread does not lengthen
};

void LookFor(void* argument) {
  auto& work = *static_cast<LookWork*>(argument);
  const std::int64_t start = ThreadCpuNs();
  work.due = Look(*work.baseline);
  work.cost_ns = ThreadCpuNs() - start;
}

// Trims, then measures afresh what later looks compare with; cost_ns is
// that of the reading, which is what the next look costs: the trim merges
// the small blocks that a large free leaves apart (hundreds of thousands
// of them after a circuit of 400,000 records), which every look walks.
void TrimFor(void* argument) {
  auto& work = *static_cast<LookWork*>(argument);
#ifdef __GLIBC__
  malloc_trim(0);
#endif
  const std::int64_t start = ThreadCpuNs();
  const HeapNow heap = Heap();
  const std::size_t resident = ResidentBytes();
  *work.baseline = {heap.free, resident > heap.used ? resident - heap.used : 0};
  work.cost_ns = ThreadCpuNs() - start;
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
    if (held != nullptr && held()) {
      LookAgainAtNextReturn();
      return;
    }
  }
  Looks* made = nullptr;
  try {
    made = &TheLooks();
  } catch (...) {
    // No memory for it yet (the first look, where memory ran out): a later
    // look makes it.
    return;
  }
  Looks& looks = *made;
  if (looks.looking.exchange(true, std::memory_order_acquire)) {
    looks.again.store(true);
    return;
  }
  try {
    do {
      looks.again.store(false);
      LookWork look{&looks.baseline};
      if (Ticks() - looks.last_end_ticks > TicksIn(looks, quiet_ns.load())) {
        // After a quiet spell a large free is as likely as not. A trim costs
        // what a reading does where little is free (a few microseconds: both
        // walk the free blocks), and after a large free it merges the blocks
        // that a reading would walk one by one first (0.25 s after a run's
        // copy of 400,000 records, in the heap of the thread that made it,
        // which MergeOwnHeap cannot reach).
        RunWhereUnlocked(unlocking, &TrimFor, &look);
      } else {
        // Under the caller's lock, unless the last look took long: letting go
        // of it at every turn of a loop of small calls would hand it to other
        // threads every few hundred microseconds.
        if (looks.last_cost_ns > kLongLookNs) {
          RunWhereUnlocked(unlocking, &LookFor, &look);
        } else {
          LookFor(&look);
        }
        // A look that walked many free blocks trims whatever it found: that
        // merges them, so that the next look is short again.
        if (look.due || look.cost_ns > kMergeLookNs) RunWhereUnlocked(unlocking, &TrimFor, &look);
      }
      looks.last_cost_ns = std::max<std::int64_t>(look.cost_ns, 0);
      looks.last_end_ticks = Ticks();
      next_look.store(looks.last_end_ticks + TicksIn(looks, kLookRateBound * looks.last_cost_ns),
                      std::memory_order_relaxed);
    } while (looks.again.load());
  } catch (...) {
    // The unlocking's own failure (none is known): the next look tries again.
  }
  looks.looking.store(false, std::memory_order_release);
}

void GiveBackAsThreadEnds() noexcept {
  GiveBackFreeHeap();
  LookAgainAtNextReturn();
}

void LookAgainAtNextReturn() noexcept { next_look.store(0, std::memory_order_relaxed); }

void SetHeldLockCheck(bool (*held)()) { held_lock_check.store(held); }

void SetQuietSpell(std::int64_t ns) { quiet_ns.store(ns < 0 ? kQuietNs : ns); }

HeapReading ReadHeap() noexcept {
  const HeapNow heap = Heap();
  return {heap.free, heap.used, ResidentBytes()};
}

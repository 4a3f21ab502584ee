#include "circuit/releasing_mutex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <stdexcept>

#include "circuit/fork_handlers.h"
#include "circuit/thread_data.h"

namespace {

std::atomic<MutexWait> installed_wait{nullptr};

// The word of a held mutex: bit 0 always set (so that its lower half, which
// sleepers wait on, is never 0), bit 1 while threads may sleep on it, then
// the fork generation the holder took it in, then the holder's number.
constexpr uint64_t kHeld = 1;
constexpr uint64_t kSleepers = 2;
constexpr int kGenerationShift = 2;
constexpr uint64_t kGenerationMask = (uint64_t{1} << 20) - 1;
constexpr int kThreadShift = 22;

// Numbers threads in the order they first take such a mutex: unlike a
// thread id, a number is never used again, and the thread that forks keeps
// its own in the child, where its fork generation differs.
std::atomic<uint64_t> threads_numbered{0};
thread_local uint64_t thread_number = 0;

uint64_t HolderName() {
  if (thread_number == 0) {
    // Often a Python thread's first touch of the module's thread data.
    ReserveThreadData();
    thread_number = threads_numbered.fetch_add(1) + 1;
  }
  return thread_number << kThreadShift | (ForkGeneration() & kGenerationMask) << kGenerationShift | kHeld;
}

// Whether a thread took it in a process that forked this one: that thread
// stayed there.
bool HeldBeforeFork(uint64_t state) {
  return state != 0 && (state >> kGenerationShift & kGenerationMask) != (ForkGeneration() & kGenerationMask);
}

static_assert(sizeof(std::atomic<uint64_t>) == sizeof(uint64_t) && std::atomic<uint64_t>::is_always_lock_free,
              "the state is a plain word that the kernel reads");

// The lower half of the word, which the kernel compares and sleeps on. A
// sleeper sleeps only while that half is as it read it, with the sleepers'
// flag, which only a held word has there: whoever holds the mutex then
// wakes it as it lets go, so a change after which no one would wake it
// never goes unseen.
uint32_t* LowerHalf(std::atomic<uint64_t>& state) {
  auto* halves = reinterpret_cast<uint32_t*>(&state);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return halves + 1;
#else
  return halves;
#endif
}

}  // namespace

MutexWait SetMutexWait(MutexWait wait) { return installed_wait.exchange(wait); }

void ReleasingMutex::lock() {
  const uint64_t self = HolderName();
  uint64_t seen = 0;
  if (state_.compare_exchange_strong(seen, self)) return;
  if ((seen & ~kSleepers) == self) throw std::runtime_error(reentry_message_);
  if (HeldBeforeFork(seen)) throw std::runtime_error(kHeldAcrossForkMessage);
  if (const MutexWait wait = installed_wait.load()) {
    wait(*this);
  } else {
    TakeWhenFree();
  }
}

bool ReleasingMutex::try_lock() {
  uint64_t seen = 0;
  return state_.compare_exchange_strong(seen, HolderName());
}

void ReleasingMutex::unlock() {
  // Once the word is cleared, another thread may take the mutex, let it go
  // and destroy it: only the kernel looks at the word after this.
  if ((state_.exchange(0) & kSleepers) != 0)
    syscall(SYS_futex, LowerHalf(state_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

bool ReleasingMutex::TakeWithin(std::chrono::milliseconds time) {
  const auto deadline = std::chrono::steady_clock::now() + time;
  return Take(&deadline);
}

void ReleasingMutex::TakeWhenFree() { Take(nullptr); }

bool ReleasingMutex::Take(const std::chrono::steady_clock::time_point* deadline) {
  // Taken with the sleepers' flag: other threads may still sleep on it, and
  // its holder wakes them all when it lets go.
  const uint64_t self = HolderName() | kSleepers;
  for (;;) {
    uint64_t seen = state_.load();
    if (seen == 0) {
      if (state_.compare_exchange_weak(seen, self)) return true;
      continue;
    }
    if ((seen | kSleepers) == self) throw std::runtime_error(reentry_message_);
    if (HeldBeforeFork(seen)) throw std::runtime_error(kHeldAcrossForkMessage);
    if ((seen & kSleepers) == 0) {
      if (!state_.compare_exchange_weak(seen, seen | kSleepers)) continue;
      seen |= kSleepers;
    }
    timespec left{};
    if (deadline != nullptr) {
      const auto rest = *deadline - std::chrono::steady_clock::now();
      if (rest <= std::chrono::steady_clock::duration::zero()) return false;
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(rest);
      left.tv_sec = static_cast<time_t>(seconds.count());
      left.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(rest - seconds).count());
    }
    // Returns at once where the word has changed since it was read, on a
    // wake, a signal or the time-out; the loop looks again in each case.
    syscall(SYS_futex, LowerHalf(state_), FUTEX_WAIT_PRIVATE, static_cast<uint32_t>(seen),
            deadline != nullptr ? &left : nullptr, nullptr, 0);
  }
}

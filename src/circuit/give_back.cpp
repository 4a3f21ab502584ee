#include "circuit/give_back.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "circuit/fork_handlers.h"
#include "circuit/thread_data.h"

namespace {

using Clock = std::chrono::steady_clock;

// Growth since the last trim from which the heaps are trimmed: half the
// bound, as the resident measure also moves with memory that is not the
// heaps' (Python's own, given back between two looks, hides as much freed
// heap), so that what stays free and resident keeps below the bound.
constexpr std::size_t kTrimGrowth = kGiveBackBytes / 2;

// Reported frees that add up to this wake the give-back.
constexpr std::size_t kWakeBytes = kGiveBackBytes / 4;

// A look walks every free block of every heap, holding each heap's lock
// meanwhile: the next one waits this many times as long as the last one's
// walk took, so that looks keep other threads' allocations waiting for at
// most a fiftieth of the time, however fragmented the heaps. The walk is
// timed by the processor time of the give-back's thread: what it spent
// waiting for a heap's lock (another thread freeing much) or for a
// processor (a loaded host) held up no one, and would only put off the
// look that the next free asks for.
constexpr int kLookSpacing = 50;
constexpr auto kLongestSpacing = std::chrono::seconds(10);

// How long the look after a thread's end waits for that thread to be gone.
constexpr auto kThreadEndWait = std::chrono::milliseconds(200);

// Where nothing woke it, the give-back reads the resident size this often,
// and looks where that lies kTrimGrowth above the lowest it has read since
// the last look (memory that was taken and may have been freed unreported),
// or kTrimGrowth below what it was at the last look (a look made while it
// was still taken, as a read-out built its answer, found nothing yet to
// trim). Every look starts both measures afresh: what a look found nothing
// to trim in (the program's own memory, in use or kept apart by blocks in
// use) is not looked at again until the resident size moves once more.
constexpr auto kDefaultTimer = std::chrono::seconds(1);

// Stack for the give-back's thread: it calls the C library and nothing deep.
constexpr std::size_t kGiveBackStackBytes = std::size_t{256} << 10;

// Threads whose end a look waits for (their kernel ids; 0: a free slot).
// More ending at once than this are not waited for.
constexpr int kEndingSlots = 32;

enum class Mode : int { kUnread, kOn, kOff };

std::atomic<Mode> mode{Mode::kUnread};

Mode ReadMode() {
  Mode seen = mode.load();
  if (seen != Mode::kUnread) return seen;
  const char* value = std::getenv("HFL_GIVE_BACK");
  const bool off = value != nullptr && (std::strcmp(value, "0") == 0 || strcasecmp(value, "off") == 0 ||
                                        strcasecmp(value, "no") == 0 || strcasecmp(value, "false") == 0);
  Mode expected = Mode::kUnread;
  mode.compare_exchange_strong(expected, off ? Mode::kOff : Mode::kOn);
  return mode.load();
}

// What the last trim left, against which growth is measured; read and
// written by the give-back's thread alone.
struct Baseline {
  // Free heap bytes: memory freed since grows them.
  std::size_t free = 0;
  // Resident bytes beyond those in use in the heaps: free pages that were
  // given back and have been touched again since (the same blocks taken and
  // freed again, which leaves the free bytes as they were) grow them.
  std::size_t resident_beyond_use = 0;
  // Bytes in use at the last look: what is freed after a trim that ran while
  // a free was under way elsewhere lowers them, where the part of it that
  // the heaps keep beside the trimmed free bytes barely grows those.
  std::size_t used = 0;
};

enum class ThreadState : int { kAbsent, kStarting, kRunning, kStopped };

struct GiveBack {
  std::mutex mutex;
  std::condition_variable woken;    // the thread waits on it
  std::condition_variable answered_changed;
  // Wakes so far, and those that a look has answered (under mutex).
  std::atomic<std::uint64_t> asked{0};
  std::uint64_t answered = 0;
  // Timer's turns asked for out of time (AwaitGiveBack), and those made
  // (under mutex).
  std::uint64_t turns_asked = 0;
  std::uint64_t turns_made = 0;
  // Whether a wake waits for the thread: wakes meanwhile only count.
  std::atomic<bool> pending{false};
  std::atomic<bool> stopping{false};
  std::atomic<ThreadState> state{ThreadState::kAbsent};
  ModuleThread thread;
  std::atomic<std::size_t> freed{0};
  std::atomic<pid_t> ending[kEndingSlots] = {};
  std::atomic<std::int64_t> timer_ms{std::chrono::milliseconds(kDefaultTimer).count()};
  std::atomic<std::int64_t> spacing_ms{0};  // 0: as the look's walk says
  std::atomic<std::uint64_t> looks{0};

  // The thread's own.
  Baseline baseline;
  std::size_t lowest_resident = 0;
  std::size_t resident_at_look = 0;
  Clock::time_point next_look{};
};

void HoldForFork();
void ReleaseAfterFork();
void ForgetThreadInChild();

// Never destroyed: the thread may run while the process's static objects go.
GiveBack& TheGiveBack() {
  return MadeWithForkHandler<GiveBack>({HoldForFork, ReleaseAfterFork, ForgetThreadInChild});
}
const MadeAtImport give_back_made_at_import([] { TheGiveBack(); });

// A fork waits for a wake or the thread's turn under the mutex, so that the
// child finds it free; never held while anything else is waited for.
void HoldForFork() { TheGiveBack().mutex.lock(); }
void ReleaseAfterFork() { TheGiveBack().mutex.unlock(); }

// The thread stayed with the parent: the child's first wake starts its own.
// The condition variables are made afresh, as the parent's thread may have
// been waiting on one, which the child would count as a waiter for ever.
// The child's first look is not held back by the spacing of its parent's
// last one: the memory it frees goes back at once.
void ForgetThreadInChild() {
  GiveBack& give_back = TheGiveBack();
  new (&give_back.woken) std::condition_variable();
  new (&give_back.answered_changed) std::condition_variable();
  give_back.next_look = Clock::time_point{};
  give_back.pending.store(false);
  give_back.answered = give_back.asked.load();
  give_back.turns_made = give_back.turns_asked;
  for (auto& slot : give_back.ending) slot.store(0);
  if (give_back.state.load() != ThreadState::kStopped) give_back.state.store(ThreadState::kAbsent);
  give_back.mutex.unlock();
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

// Whether the heaps are due for a trim: more than the bound free, and grown
// by more than half of it, free or resident beside what is in use, since
// the last trim (so that heaps that hold much free memory that is no longer
// resident are not trimmed over and over), or more than half of it freed
// since the last look, or at the main heap's top.
bool TrimDue(Baseline& baseline) noexcept {
  const HeapNow heap = Heap();
  // Blocks taken again since the last trim lower the measure that later
  // frees grow.
  baseline.free = std::min(baseline.free, heap.free);
  const std::size_t used_before = std::exchange(baseline.used, heap.used);
  if (heap.free <= kGiveBackBytes) return false;
  if (heap.free - baseline.free > kTrimGrowth || used_before > heap.used + kTrimGrowth || heap.top > kTrimGrowth)
    return true;
  const std::size_t resident = ResidentBytes();
  const std::size_t beyond_use = resident > heap.used ? resident - heap.used : 0;
  baseline.resident_beyond_use = std::min(baseline.resident_beyond_use, beyond_use);
  return beyond_use - baseline.resident_beyond_use > kTrimGrowth;
}

void Trim(Baseline& baseline) noexcept {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
  const HeapNow heap = Heap();
  const std::size_t resident = ResidentBytes();
  baseline = {heap.free, resident > heap.used ? resident - heap.used : 0, heap.used};
}

pid_t ThreadId() noexcept { return static_cast<pid_t>(syscall(SYS_gettid)); }

bool ThreadGone(pid_t tid) noexcept {
  return syscall(SYS_tgkill, getpid(), tid, 0) != 0 && errno == ESRCH;
}

// Waits until the threads that said they were ending have gone, at most
// kThreadEndWait in all (a thread's id that a new thread took meanwhile
// would keep it waiting for nothing).
void AwaitEndingThreads(GiveBack& give_back) noexcept {
  const Clock::time_point deadline = Clock::now() + kThreadEndWait;
  for (auto& slot : give_back.ending) {
    const pid_t tid = slot.load();
    if (tid == 0) continue;
    while (!ThreadGone(tid) && Clock::now() < deadline) usleep(500);
    slot.store(0);
  }
}

// The processor time the calling thread has used so far.
std::chrono::nanoseconds ThreadTime() noexcept {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A look, and the trim where one is due. Only the look's own walk spaces
// the next: a trim is made only where it returns much.
void Look(GiveBack& give_back) noexcept {
  const std::chrono::nanoseconds start = ThreadTime();
  const bool trim = TrimDue(give_back.baseline);
  const std::chrono::nanoseconds cost = ThreadTime() - start;
  if (trim) Trim(give_back.baseline);
  const std::size_t resident = ResidentBytes();
  give_back.lowest_resident = give_back.resident_at_look = resident;
  std::chrono::nanoseconds spacing = std::min<std::chrono::nanoseconds>(cost * kLookSpacing, kLongestSpacing);
  if (const std::chrono::milliseconds set(give_back.spacing_ms.load()); set.count() > 0) spacing = set;
  give_back.next_look = Clock::now() + std::chrono::duration_cast<Clock::duration>(spacing);
  give_back.looks.fetch_add(1);
}

// The timer's turn: a look only where the resident size lies kTrimGrowth
// above the lowest since the last look, or kTrimGrowth below what it was at
// the last look, which a read of /proc tells without touching the heaps (and
// so without their locks); no sooner than the last look's spacing allows.
void LookIfGrown(GiveBack& give_back) noexcept {
  const std::size_t resident = ResidentBytes();
  give_back.lowest_resident = std::min(give_back.lowest_resident, resident);
  const bool grown = resident - give_back.lowest_resident > kTrimGrowth;
  const bool fallen = resident + kTrimGrowth < give_back.resident_at_look;
  if ((grown || fallen) && Clock::now() >= give_back.next_look) Look(give_back);
}

void GiveBackThread() {
  GiveBack& give_back = TheGiveBack();
  std::unique_lock<std::mutex> lock(give_back.mutex);
  give_back.lowest_resident = give_back.resident_at_look = ResidentBytes();
  while (!give_back.stopping.load()) {
    const auto period = std::chrono::milliseconds(give_back.timer_ms.load());
    give_back.woken.wait_for(lock, period, [&] {
      return give_back.pending.load() || give_back.stopping.load() || give_back.turns_made < give_back.turns_asked;
    });
    if (give_back.stopping.load()) break;
    if (!give_back.pending.load()) {
      // A turn asked for out of time waits for the last look's spacing to
      // end, as a turn of the timer's own would come after it.
      if (give_back.turns_made < give_back.turns_asked && Clock::now() < give_back.next_look &&
          give_back.woken.wait_until(lock, give_back.next_look, [&] { return give_back.stopping.load(); }))
        break;
      const std::uint64_t turn = give_back.turns_asked;
      lock.unlock();
      LookIfGrown(give_back);
      lock.lock();
      give_back.turns_made = std::max(give_back.turns_made, turn);
      give_back.answered_changed.notify_all();
      continue;
    }
    // Wakes that come while the last look's spacing runs wait for its end.
    if (Clock::now() < give_back.next_look &&
        give_back.woken.wait_until(lock, give_back.next_look, [&] { return give_back.stopping.load(); }))
      break;
    give_back.pending.store(false);
    const std::uint64_t taken = give_back.asked.load();
    // A look does more than the timer's turn would.
    const std::uint64_t turn = give_back.turns_asked;
    lock.unlock();
    give_back.freed.store(0);
    AwaitEndingThreads(give_back);
    Look(give_back);
    lock.lock();
    give_back.answered = std::max(give_back.answered, taken);
    give_back.turns_made = std::max(give_back.turns_made, turn);
    give_back.answered_changed.notify_all();
  }
  give_back.answered = give_back.asked.load();
  give_back.turns_made = give_back.turns_asked;
  give_back.answered_changed.notify_all();
}

// The one place that starts the give-back's thread. Never throws: where no
// thread can be started (no room for its stack, no threads left), a later
// wake tries again.
bool StartGiveBackThread(GiveBack& give_back) noexcept {
  try {
    give_back.thread = StartThreadWithStack(kGiveBackStackBytes, nullptr, &GiveBackThread);
    return true;
  } catch (...) {
    return false;
  }
}

void StopAtExit() { StopGiveBack(); }

// Starts the thread where there is none (none yet, or the parent's in a
// forked child); outside the mutex, which a start must not hold.
void EnsureThread(GiveBack& give_back) noexcept {
  ThreadState expected = ThreadState::kAbsent;
  if (!give_back.state.compare_exchange_strong(expected, ThreadState::kStarting)) return;
  // A thread of the parent's that the child still names is no thread here.
  if (give_back.thread.joinable() && give_back.thread.Lost()) give_back.thread.join();
  static std::once_flag exit_hook;
  std::call_once(exit_hook, [] { std::atexit(StopAtExit); });
  const bool started = StartGiveBackThread(give_back);
  expected = ThreadState::kStarting;
  give_back.state.compare_exchange_strong(expected, started ? ThreadState::kRunning : ThreadState::kAbsent);
}

void Wake(GiveBack& give_back) noexcept {
  give_back.asked.fetch_add(1);
  const bool was_pending = give_back.pending.exchange(true);
  // Also where a wake is pending: the start it made may have failed.
  if (give_back.state.load() == ThreadState::kAbsent) EnsureThread(give_back);
  if (was_pending) return;
  std::lock_guard<std::mutex> lock(give_back.mutex);
  give_back.woken.notify_one();
}

GiveBack* Active() noexcept {
  if (ReadMode() != Mode::kOn) return nullptr;
  try {
    GiveBack& give_back = TheGiveBack();
    return give_back.state.load() == ThreadState::kStopped ? nullptr : &give_back;
  } catch (...) {
    // No memory to make it (the first wake, where memory ran out): a later
    // wake makes it.
    return nullptr;
  }
}

}  // namespace

void PrepareGiveBack() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (ReadMode() != Mode::kOn) return;
#ifdef __GLIBC__
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables == nullptr || std::strstr(tunables, "glibc.malloc.mxfast") == nullptr) mallopt(M_MXFAST, 0);
#endif
  });
}

bool GiveBackEnabled() { return ReadMode() == Mode::kOn; }

void NoteFreed(std::size_t bytes) noexcept {
  GiveBack* give_back = Active();
  if (give_back == nullptr) return;
  if (give_back->freed.fetch_add(bytes) + bytes >= kWakeBytes) {
    give_back->freed.store(0);
    Wake(*give_back);
  }
}

void GiveBackSoon() noexcept {
  if (GiveBack* give_back = Active()) Wake(*give_back);
}

void GiveBackAsThreadEnds() noexcept {
  GiveBack* give_back = Active();
  if (give_back == nullptr) return;
  const pid_t self = ThreadId();
  for (auto& slot : give_back->ending) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, self)) break;
  }
  Wake(*give_back);
}

void StopGiveBack() noexcept {
  if (ReadMode() != Mode::kOn) return;
  GiveBack& give_back = TheGiveBack();
  // A start under way finishes first.
  ThreadState seen = give_back.state.load();
  while (seen == ThreadState::kStarting) {
    usleep(100);
    seen = give_back.state.load();
  }
  if (seen == ThreadState::kStopped || !give_back.state.compare_exchange_strong(seen, ThreadState::kStopped)) return;
  {
    std::lock_guard<std::mutex> lock(give_back.mutex);
    give_back.stopping.store(true);
    give_back.woken.notify_all();
  }
  if (seen == ThreadState::kRunning && give_back.thread.joinable() && !give_back.thread.IsCallingThread()) {
    try {
      give_back.thread.join();
    } catch (...) {
    }
  }
  std::lock_guard<std::mutex> lock(give_back.mutex);
  give_back.answered = give_back.asked.load();
  give_back.turns_made = give_back.turns_asked;
  give_back.answered_changed.notify_all();
}

bool AwaitGiveBack(std::chrono::milliseconds bound) {
  GiveBack* give_back = Active();
  if (give_back == nullptr) return true;
  const std::uint64_t target = give_back->asked.load();
  EnsureThread(*give_back);
  std::unique_lock<std::mutex> lock(give_back->mutex);
  const std::uint64_t turn = ++give_back->turns_asked;
  give_back->woken.notify_one();
  return give_back->answered_changed.wait_for(lock, bound, [&] {
    const ThreadState state = give_back->state.load();
    return (give_back->answered >= target && give_back->turns_made >= turn) || state == ThreadState::kStopped;
  });
}

void SetGiveBackTimer(std::chrono::milliseconds period) {
  const auto ms = period.count() > 0 ? period : std::chrono::milliseconds(kDefaultTimer);
  TheGiveBack().timer_ms.store(ms.count());
}

void SetGiveBackSpacing(std::chrono::milliseconds spacing) {
  TheGiveBack().spacing_ms.store(std::max<std::int64_t>(spacing.count(), 0));
}

std::uint64_t GiveBackLooks() { return TheGiveBack().looks.load(); }

HeapReading ReadHeap() noexcept {
  const HeapNow heap = Heap();
  return {heap.free, heap.used, ResidentBytes()};
}

#include "circuit/call_stack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "circuit/address_space.h"
#include "circuit/give_back.h"
#include "circuit/output_sink.h"
#include "circuit/thread_data.h"

namespace {

std::atomic<bool> size_unknown_for_tests{false};

// The stack limit the calling thread's floor was measured under.
thread_local rlim_t measured_limit = 0;
thread_local bool limit_known = false;
// The floor of a stack of a known size given to the thread's work
// (AssumeStackOfKnownSize); 0: none.
thread_local std::uintptr_t assumed_floor = 0;
// The floor the thread's work is held to (LimitStackLeft), above the one the
// system gives it; 0: none.
thread_local std::uintptr_t limited_floor = 0;

rlim_t CurrentStackLimit(bool* known) {
  struct rlimit limit;
  *known = getrlimit(RLIMIT_STACK, &limit) == 0;
  return *known ? limit.rlim_cur : 0;
}

}  // namespace

namespace call_stack_detail {

thread_local std::uintptr_t stack_floor = 0;

std::uintptr_t FindStackFloor() {
  // 1 stands for "not known": StackLeft then leaves nothing.
  std::uintptr_t floor = 1;
  measured_limit = CurrentStackLimit(&limit_known);
  pthread_attr_t attributes;
  if (!size_unknown_for_tests.load() && pthread_getattr_np(pthread_self(), &attributes) == 0) {
    void* low = nullptr;
    std::size_t size = 0;
    std::size_t guard = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0 && low != nullptr && size > 0) {
      // The C library leaves a thread's guard page out of what it reports,
      // but not always the main thread's; a page more costs nothing.
      pthread_attr_getguardsize(&attributes, &guard);
      const std::size_t page = 4096;
      floor = reinterpret_cast<std::uintptr_t>(low) + (guard > page ? guard : page);
    }
    pthread_attr_destroy(&attributes);
  }
  if (floor == 1 && assumed_floor != 0) floor = assumed_floor;
  if (floor != 1 && limited_floor > floor) floor = limited_floor;
  stack_floor = floor;
  return floor;
}

}  // namespace call_stack_detail

void MeasureStack() {
  bool known = false;
  const rlim_t limit = CurrentStackLimit(&known);
  if (call_stack_detail::stack_floor != 0 && known == limit_known && limit == measured_limit) return;
  call_stack_detail::FindStackFloor();
}

std::size_t StackToLend(std::size_t least) {
  MeasureStack();
  const std::size_t frames = (std::size_t{64} << 10) * kStackScale;
  const std::size_t left = StackLeft();
  const std::size_t lent = left < kDeepestLoadStackBytes ? left + frames : kDeepestLoadStackBytes;
  return lent < least ? least : lent;
}

namespace call_stack_detail {

void LimitFloor(std::uintptr_t floor) {
  limited_floor = floor;
  MeasureStack();
  if (stack_floor != 1 && floor > stack_floor) stack_floor = floor;
}

}  // namespace call_stack_detail

void AssumeStackOfKnownSize(std::size_t bytes) {
  // Measured only when a load asks: a thread's start makes no system call.
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (here > bytes + 1) assumed_floor = limited_floor = here - bytes;
}

void SimulateUnknownStackSize(bool unknown) { size_unknown_for_tests.store(unknown); }

bool StackMappedWhole() {
  // The main thread is the one whose thread id is the process's.
  if (::getpid() != static_cast<pid_t>(::syscall(SYS_gettid))) return true;
  // Work on it may go down to the floor StackLeft counts to: the stack can
  // grow that far when the address-space limit leaves room for all of it now,
  // with a margin for what other threads map meanwhile and the gap the
  // kernel keeps below a stack. (With a few MB of room, a deep load here ended
  // the process with SIGSEGV.)
  return RoomFor(StackLeft() + kMainStackRoomMargin);
}

namespace {

std::atomic<bool> threads_allowed{true};

// What ends the handed-over work when the waiting thread's check has thrown;
// the waiting thread throws what its check threw instead.
class StopHandedOverWork : public std::exception {
 public:
  const char* what() const noexcept override { return "The work was interrupted."; }
};

// Shared by the waiting thread and the one that runs the work.
struct HandOver {
  const std::function<void()>* work = nullptr;
  std::size_t bytes = 0;  // of stack for the work
  HeldOutput* hold = nullptr;
  SinkFailureWatch* watch = nullptr;
  std::shared_ptr<ThreadStart> start;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::exception_ptr failure;
  // A print of the work's, which the waiting thread makes (PrintForwarding):
  // pending until printed, and what the print threw.
  bool print_pending = false;
  bool print_line = false;
  std::string print_text;
  std::exception_ptr print_failure;
  // The work ran out of memory. Its std::bad_alloc is not handed over: the
  // exception was made at the top of the heap, where the work's memory
  // ended, and freed by the waiting thread it would stay in that thread's
  // cache of small blocks, so that the heap could never shrink again.
  bool out_of_memory = false;
};

void* RunHandedOver(void* argument) {
  HandOver& hand_over = *static_cast<HandOver*>(argument);
  AssumeStackOfKnownSize(hand_over.bytes);
  try {
    hand_over.start->Prepare();
    HeldOutput::Shared prints(hand_over.hold);
    SinkFailureWatch::Shared watches(hand_over.watch);
    PrintForwarding forwarding([&hand_over](bool line, const std::string& text) {
      std::unique_lock<std::mutex> lock(hand_over.mutex);
      hand_over.finished.wait(lock, [&hand_over] { return !hand_over.print_pending; });
      hand_over.print_pending = true;
      hand_over.print_line = line;
      hand_over.print_text = text;
      hand_over.finished.notify_all();
      hand_over.finished.wait(lock, [&hand_over] { return !hand_over.print_pending; });
      if (std::exception_ptr failure = std::exchange(hand_over.print_failure, nullptr))
        std::rethrow_exception(failure);
    });
    (*hand_over.work)();
  } catch (const std::bad_alloc&) {
    hand_over.out_of_memory = true;
  } catch (...) {
    hand_over.failure = std::current_exception();
  }
  // Before its caller goes on: what the work freed has gone back when the
  // call returns.
  GiveBackAsThreadEnds();
  std::lock_guard<std::mutex> lock(hand_over.mutex);
  hand_over.done = true;
  hand_over.finished.notify_all();
  return nullptr;
}

void* MeasureOverhead(void* argument) {
  *static_cast<std::size_t*>(argument) = StackLeft();
  return nullptr;
}

// Starts the thread; false when there is no room or no thread for it.
bool StartWithStack(std::size_t bytes, void (*prepare)(), HandOver& hand_over, pthread_t& thread) {
  try {
    hand_over.start = std::make_shared<ThreadStart>(prepare);
  } catch (const std::bad_alloc&) {
    return false;
  }
  auto start = [&](std::size_t work_bytes) {
    hand_over.bytes = work_bytes;
    // The thread's own frames before the work's, on top of what the C
    // library keeps.
    const std::size_t size = work_bytes + ThreadStackOverhead() + (std::size_t{64} << 10);
    return CreateModuleThread(thread, size, RunHandedOver, &hand_over);
  };
  int error = start(bytes);
  // A stack larger than the module's usual one is room the work may use, not
  // room it needs (as for StartThreadWithStack): under an address-space
  // limit the work gets the usual one rather than the caller's small stack.
  if ((error == EAGAIN || error == ENOMEM) && bytes > kModuleThreadStackBytes) error = start(kModuleThreadStackBytes);
  if (error == 0) hand_over.start->Release();
  return error == 0;
}

}  // namespace

std::size_t ThreadStackOverhead() {
  static std::atomic<std::size_t> measured{0};
  std::size_t overhead = measured.load();
  if (overhead != 0) return overhead;
  // What a thread on a stack of a known size has left at its start is that
  // size less the overhead. The stack is the probe's own, not one from the C
  // library, which would keep it for later threads and give it to one that
  // asks for less. A stack smaller than the thread-local blocks is refused
  // (EINVAL), and a larger one is tried. Where no thread can be started (no
  // room under an address-space limit just now), a generous guess stands in,
  // and the next call measures again.
  overhead = std::size_t{1} << 20;
  for (std::size_t size = std::size_t{1} << 20; size <= (std::size_t{64} << 20); size *= 2) {
    void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) break;
    pthread_t probe;
    std::size_t left = 0;
    const int started = CreateModuleThread(probe, size, MeasureOverhead, &left, stack);
    if (started == 0) pthread_join(probe, nullptr);
    munmap(stack, size);
    if (started == EINVAL) continue;
    if (started == 0 && left != 0 && left < size) {
      overhead = size - left;
      measured.store(overhead);
    }
    break;
  }
  return overhead;
}

void AllowStackThreads(bool allowed) { threads_allowed.store(allowed); }

namespace {

// RunWithStack's work on a thread of its own (or, where none can be
// started, here).
void RunHandedOver(std::size_t bytes, const std::function<void()>& work, InterruptionCheck* check,
                   void (*prepare)()) {
  HandOver hand_over;
  hand_over.bytes = bytes;
  hand_over.work = &work;
  hand_over.hold = HeldOutput::Current();
  hand_over.watch = SinkFailureWatch::Current();
  InterruptionCheck original;
  if (check != nullptr && *check) {
    original = std::move(*check);
    *check = [&hand_over] {
      if (hand_over.stop.load()) throw StopHandedOverWork();
    };
  }
  struct Restore {
    InterruptionCheck* check;
    InterruptionCheck& original;
    ~Restore() {
      if (check != nullptr && original) *check = std::move(original);
    }
  } restore{check, original};
  pthread_t thread;
  if (!StartWithStack(bytes, prepare, hand_over, thread)) {
    // A stack that may not grow as far as StackLeft says is no place for
    // work that wants a stack: it would end the process where it went
    // deeper than the system could map.
    if (!StackMappedWhole()) throw std::bad_alloc();
    if (check != nullptr && original) *check = original;
    work();
    return;
  }
  std::exception_ptr interrupted;
  {
    std::unique_lock<std::mutex> lock(hand_over.mutex);
    // The check is looked at every 50 ms, also while the work prints.
    auto next_check = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (!hand_over.done) {
      hand_over.finished.wait_until(lock, next_check,
                                    [&hand_over] { return hand_over.done || hand_over.print_pending; });
      if (hand_over.print_pending) {
        const bool line = hand_over.print_line;
        const std::string text = std::move(hand_over.print_text);
        lock.unlock();
        std::exception_ptr failure;
        try {
          if (line) {
            PrintLine(text);
          } else {
            PrintText(text);
          }
        } catch (...) {
          failure = std::current_exception();
        }
        lock.lock();
        hand_over.print_failure = failure;
        hand_over.print_pending = false;
        hand_over.finished.notify_all();
        if (std::chrono::steady_clock::now() < next_check) continue;
      }
      if (hand_over.done || std::chrono::steady_clock::now() < next_check) continue;
      next_check = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
      if (!original || interrupted) continue;
      lock.unlock();
      try {
        original();
      } catch (...) {
        interrupted = std::current_exception();
        hand_over.stop.store(true);
      }
      lock.lock();
    }
  }
  // A Ctrl-C that came while the work ran (Python runs its handler on the
  // main thread only, at its next check) is the call's, as on the calling
  // thread, even when the work ended before the check looked.
  if (original && !interrupted) {
    try {
      original();
    } catch (...) {
      interrupted = std::current_exception();
    }
  }
  pthread_join(thread, nullptr);
  if (interrupted) std::rethrow_exception(interrupted);
  // The thread has ended, and its cache of small blocks went back to the
  // heap with it (with the exception it caught, made at the top of the heap,
  // the heap can shrink): the give-back it woke as it ended looks once it
  // has gone.
  if (hand_over.out_of_memory) throw std::bad_alloc();
  if (hand_over.failure) std::rethrow_exception(hand_over.failure);
}

}  // namespace

void RunWithStack(std::size_t bytes, const std::function<void()>& work, InterruptionCheck* check,
                  void (*prepare)()) {
  MeasureStack();
  if ((StackLeft() >= bytes && StackMappedWhole()) || !threads_allowed.load()) {
    work();
    return;
  }
  RunHandedOver(bytes, work, check, prepare);
}

void RunOnThreadOfItsOwn(std::size_t bytes, const std::function<void()>& work, InterruptionCheck* check,
                         void (*prepare)()) {
  if (!threads_allowed.load()) {
    work();
    return;
  }
  RunHandedOver(bytes, work, check, prepare);
}

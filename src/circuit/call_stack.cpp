#include "circuit/call_stack.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "circuit/output_sink.h"
#include "circuit/thread_data.h"

namespace call_stack_detail {

thread_local std::uintptr_t stack_floor = 0;

std::uintptr_t FindStackFloor() {
  // 1 stands for "not known": StackLeft then never refuses.
  std::uintptr_t floor = 1;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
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
  stack_floor = floor;
  return floor;
}

}  // namespace call_stack_detail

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
  HeldOutput* hold = nullptr;
  std::shared_ptr<ThreadStart> start;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::exception_ptr failure;
};

void* RunHandedOver(void* argument) {
  HandOver& hand_over = *static_cast<HandOver*>(argument);
  try {
    hand_over.start->Prepare();
    HeldOutput::Shared prints(hand_over.hold);
    (*hand_over.work)();
  } catch (...) {
    hand_over.failure = std::current_exception();
  }
  std::lock_guard<std::mutex> lock(hand_over.mutex);
  hand_over.done = true;
  hand_over.finished.notify_all();
  return nullptr;
}

// Starts the thread; false when there is no room or no thread for it.
bool StartWithStack(std::size_t bytes, void (*prepare)(), HandOver& hand_over, pthread_t& thread) {
  try {
    hand_over.start = std::make_shared<ThreadStart>(prepare);
  } catch (const std::bad_alloc&) {
    return false;
  }
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  // The C library takes a thread's static thread-local blocks out of its
  // stack as well.
  const bool sized = pthread_attr_setstacksize(&attributes, bytes + (std::size_t{256} << 10)) == 0;
  const bool started = sized && pthread_create(&thread, &attributes, RunHandedOver, &hand_over) == 0;
  pthread_attr_destroy(&attributes);
  if (started) hand_over.start->Release();
  return started;
}

}  // namespace

void AllowStackThreads(bool allowed) { threads_allowed.store(allowed); }

void RunWithStack(std::size_t bytes, const std::function<void()>& work, InterruptionCheck* check,
                  void (*prepare)()) {
  if (StackLeft() >= bytes || !threads_allowed.load()) {
    work();
    return;
  }
  HandOver hand_over;
  hand_over.work = &work;
  hand_over.hold = HeldOutput::Current();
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
    if (check != nullptr && original) *check = original;
    work();
    return;
  }
  std::exception_ptr interrupted;
  {
    std::unique_lock<std::mutex> lock(hand_over.mutex);
    while (!hand_over.done) {
      hand_over.finished.wait_for(lock, std::chrono::milliseconds(50));
      if (hand_over.done || !original || interrupted) continue;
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
  pthread_join(thread, nullptr);
  if (interrupted) std::rethrow_exception(interrupted);
  if (hand_over.failure) std::rethrow_exception(hand_over.failure);
}

// A time limit of the fuzz target's own. libFuzzer's -timeout is a SIGALRM
// sent to the process, and libFuzzer drops it when it lands on a thread that
// is not the fuzzing one (its memory watcher, OpenMP or BLAS workers): an
// input could run far past the limit and never be reported. A watchdog
// thread, which never takes that alarm itself, sends it to the fuzzing thread
// once an input has run a second past the limit, so libFuzzer reports the
// timeout and keeps the input as it always does. Should the process still
// run some seconds later, the watchdog aborts it, which libFuzzer reports as
// a deadly signal, again with the input.
#pragma once
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace fuzz_deadline {

using Clock = std::chrono::steady_clock;

// libFuzzer's -timeout=N (its default 1200 without one; 0 turns it off).
inline int TimeoutSeconds(int argc, char** argv) {
  int seconds = 1200;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-timeout=", 9) == 0) seconds = std::atoi(argv[i] + 9);
  }
  return seconds;
}

class Watchdog {
 public:
  // From LLVMFuzzerInitialize, on the fuzzing thread.
  void Start(int timeout_seconds) {
    if (timeout_seconds <= 0) return;
    limit_ = std::chrono::seconds(timeout_seconds);
    fuzzing_thread_ = pthread_self();
    sigset_t alarm, previous;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, &previous);  // the new thread inherits the mask
    std::thread([this] { Watch(); }).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  // Around each input.
  void Begin() { started_.store(Clock::now().time_since_epoch().count(), std::memory_order_release); }
  void End() { started_.store(0, std::memory_order_release); }

 private:
  void Watch() {
    Clock::rep signalled = 0;  // the input the alarm went to
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const Clock::rep started = started_.load(std::memory_order_acquire);
      if (started == 0) continue;
      const auto running = Clock::now() - Clock::time_point(Clock::duration(started));
      if (running > limit_ + std::chrono::seconds(1) && signalled != started) {
        signalled = started;
        pthread_kill(fuzzing_thread_, SIGALRM);
      }
      if (running > limit_ + std::chrono::seconds(6)) {
        std::fprintf(stderr, "==%d== ERROR: the input ran past the target's time limit of %lld s\n",
                     static_cast<int>(getpid()), static_cast<long long>(limit_.count()));
        std::abort();
      }
    }
  }

  std::chrono::seconds limit_{0};
  pthread_t fuzzing_thread_{};
  std::atomic<Clock::rep> started_{0};
};

inline Watchdog& TheWatchdog() {
  static Watchdog& watchdog = *new Watchdog;  // the thread outlives every static destructor
  return watchdog;
}

// Begins the deadline of one input and ends it however the input ends.
struct InputDeadline {
  InputDeadline() { TheWatchdog().Begin(); }
  ~InputDeadline() { TheWatchdog().End(); }
  InputDeadline(const InputDeadline&) = delete;
  InputDeadline& operator=(const InputDeadline&) = delete;
};

}  // namespace fuzz_deadline

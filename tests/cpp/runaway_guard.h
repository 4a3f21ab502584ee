// A guard for tests that load programs which may run away: should one load
// take more than its processor time or the process hold more than its
// allowance, a watchdog thread names the program and aborts the test binary,
// instead of a regression hanging the suite or taking the machine's memory.
// Processor time, unlike the time on a clock, is not stretched by a busy
// machine. What a load did within its allowance is left to the test to judge.
#pragma once
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

// A build under AddressSanitizer or ThreadSanitizer runs loads several times
// slower: the watchdog gives them as many times the time.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HFL_RUNAWAY_TIME_SCALE 4
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HFL_RUNAWAY_TIME_SCALE 4
#endif
#endif
#ifndef HFL_RUNAWAY_TIME_SCALE
#define HFL_RUNAWAY_TIME_SCALE 1
#endif

class RunawayGuard {
 public:
  RunawayGuard(std::chrono::seconds time, uint64_t resident_bytes)
      : time_(time * HFL_RUNAWAY_TIME_SCALE), resident_bytes_(resident_bytes), watcher_([this] { Watch(); }) {}
  ~RunawayGuard() {
    stop_.store(true);
    watcher_.join();
  }
  RunawayGuard(const RunawayGuard&) = delete;
  RunawayGuard& operator=(const RunawayGuard&) = delete;

  // Around each load; `label` is what the abort names.
  void Begin(const std::string& label) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      label_ = label;
    }
    started_.store(ProcessorTime().count());
  }
  void End() { started_.store(0); }

  // The process's peak resident memory so far, from the kernel's count: it
  // sees a peak between two of the watcher's looks.
  static uint64_t PeakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
  }

 private:
  // What every thread of the process has run so far, from the kernel's
  // count; never 0.
  static std::chrono::nanoseconds ProcessorTime() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) + std::chrono::nanoseconds(1);
  }

  static uint64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  }

  void Watch() {
    while (!stop_.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::chrono::nanoseconds::rep started = started_.load();
      if (started == 0) continue;
      const auto running = ProcessorTime() - std::chrono::nanoseconds(started);
      const uint64_t resident = ResidentBytes();
      if (running < time_ && resident < resident_bytes_) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      std::fprintf(stderr, "Runaway load after %.1f s of processor time, %llu MB resident:\n%.4000s\n",
                   std::chrono::duration<double>(running).count(),
                   static_cast<unsigned long long>(resident >> 20), label_.c_str());
      std::fflush(stderr);
      std::abort();
    }
  }

  const std::chrono::seconds time_;
  const uint64_t resident_bytes_;
  std::atomic<std::chrono::nanoseconds::rep> started_{0};  // processor time at Begin; 0 between loads
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string label_;
  std::thread watcher_;  // last: it starts once the rest is made
};

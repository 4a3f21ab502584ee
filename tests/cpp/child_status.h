// Waiting for a forked child whose fault would be to wait for ever: at most
// a minute, then it is killed.
#pragma once
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

// Whether a child forked while the process runs other threads may start
// threads of its own: ThreadSanitizer ends such a child at its first try
// ("starting new threads after multi-threaded fork is not supported"), and
// the tests whose children do check without that thread, or are skipped.
#if defined(__SANITIZE_THREAD__)
#define HFL_CHILDREN_START_THREADS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HFL_CHILDREN_START_THREADS 0
#endif
#endif
#ifndef HFL_CHILDREN_START_THREADS
#define HFL_CHILDREN_START_THREADS 1
#endif
constexpr bool kChildrenStartThreads = HFL_CHILDREN_START_THREADS;

// The child's exit code, or -1 where it did not end by itself within a minute
// (or the `seconds` given; it is killed then) or ended by a signal.
inline int BoundedChildStatus(pid_t child, int seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

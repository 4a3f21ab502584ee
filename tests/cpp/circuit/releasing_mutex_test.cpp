// An engine's mutex: taken through the installed wait only when another
// thread holds it, and refused, not waited for, on the thread that holds it.
#include "circuit/releasing_mutex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "child_status.h"
#include "circuit/fork_handlers.h"

// ThreadSanitizer ends the child of a process that has threads when the
// child starts one ("starting new threads after multi-threaded fork is not
// supported"): there a child checks on its own thread alone.
#if defined(__SANITIZE_THREAD__)
#define HFL_THREADS_IN_FORKED_CHILDREN 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HFL_THREADS_IN_FORKED_CHILDREN 0
#endif
#endif
#ifndef HFL_THREADS_IN_FORKED_CHILDREN
#define HFL_THREADS_IN_FORKED_CHILDREN 1
#endif

namespace {

std::atomic<int> waits{0};

void CountingWait(std::timed_mutex& mutex) {
  ++waits;
  mutex.lock();
}

// Installs CountingWait for the length of a test.
class CountedWaits {
 public:
  CountedWaits() : previous_(SetMutexWait(&CountingWait)) { waits = 0; }
  ~CountedWaits() { SetMutexWait(previous_); }

 private:
  MutexWait previous_;
};

TEST(ReleasingMutex, WaitsThroughTheInstalledWaitOnlyWhenAnotherThreadHoldsIt) {
  const CountedWaits counted;
  ReleasingMutex mutex("in use");
  { std::lock_guard<ReleasingMutex> free(mutex); }
  EXPECT_EQ(waits.load(), 0);

  std::mutex m;
  std::condition_variable changed;
  bool held = false, release = false;
  std::thread holder([&] {
    std::lock_guard<ReleasingMutex> lock(mutex);
    std::unique_lock<std::mutex> state(m);
    held = true;
    changed.notify_all();
    changed.wait(state, [&] { return release; });
  });
  {
    std::unique_lock<std::mutex> state(m);
    changed.wait(state, [&] { return held; });
  }
  EXPECT_FALSE(mutex.try_lock());
  std::thread waiter([&] { std::lock_guard<ReleasingMutex> after(mutex); });
  while (waits.load() == 0) std::this_thread::yield();
  {
    std::lock_guard<std::mutex> state(m);
    release = true;
  }
  changed.notify_all();
  holder.join();
  waiter.join();
  EXPECT_EQ(waits.load(), 1);
}

TEST(ReleasingMutex, TheThreadThatHoldsItIsRefusedWithTheMessage) {
  ReleasingMutex mutex("The engine is already in use by this thread.");
  std::lock_guard<ReleasingMutex> lock(mutex);
  try {
    mutex.lock();
    FAIL() << "a second lock on the holding thread was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "The engine is already in use by this thread.");
  }
  EXPECT_FALSE(mutex.try_lock());
  // Another thread still waits for it, and gets it once it is let go.
  std::atomic<bool> taken{false};
  std::thread other([&] {
    std::lock_guard<ReleasingMutex> second(mutex);
    taken = true;
  });
  EXPECT_FALSE(taken.load());
  mutex.unlock();
  other.join();
  EXPECT_TRUE(taken.load());
  mutex.lock();  // for the guard to let go
}

// Holds the mutex on a thread of its own from when it is made (once made,
// the mutex is held) until it is let go or goes.
class HeldElsewhere {
 public:
  explicit HeldElsewhere(ReleasingMutex& mutex)
      : holder_([this, &mutex] {
          std::lock_guard<ReleasingMutex> lock(mutex);
          held_ = true;
          while (!release_.load()) std::this_thread::yield();
        }) {
    while (!held_.load()) std::this_thread::yield();
  }
  ~HeldElsewhere() { LetGo(); }
  void LetGo() {
    release_ = true;
    if (holder_.joinable()) holder_.join();
  }

 private:
  std::atomic<bool> held_{false};
  std::atomic<bool> release_{false};
  std::thread holder_;
};

TEST(ReleasingMutex, AWaitThatEndsWithAnExceptionLeavesTheMutexUntaken) {
  // As Ctrl-C ends the wait that the Python module installs.
  const MutexWait previous = SetMutexWait([](std::timed_mutex&) { throw std::runtime_error("KeyboardInterrupt"); });
  ReleasingMutex mutex("in use");
  HeldElsewhere holder(mutex);
  try {
    mutex.lock();
    FAIL() << "the interrupted wait took the mutex";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "KeyboardInterrupt");
  }
  holder.LetGo();
  SetMutexWait(previous);
  // Neither taken nor counted as this thread's: it is free for the taking.
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

// A child forked while another thread held it (a job's worker, its engine
// for a whole run): that thread stayed with the parent and never lets it go,
// and what it guards was part way through a change. The child is refused at
// once, on every thread, and its later lock of a mutex it takes itself is
// as ever; the parent goes on as before.
TEST(ReleasingMutex, AChildForkedWhileAnotherThreadHeldItIsRefused) {
  InstallForkHandlers();
  ReleasingMutex held_at_fork("in use");
  ReleasingMutex free_at_fork("in use");
  HeldElsewhere holder(held_at_fork);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto refused = [&] {
      try {
        held_at_fork.lock();
      } catch (const std::runtime_error& e) {
        return std::string(e.what()) == kHeldAcrossForkMessage;
      }
      return false;
    };
    bool on_another_thread = true;
    if (HFL_THREADS_IN_FORKED_CHILDREN) std::thread([&] { on_another_thread = refused(); }).join();
    bool ok = refused() && on_another_thread && !held_at_fork.try_lock();
    free_at_fork.lock();
    ok = ok && !free_at_fork.try_lock();
    free_at_fork.unlock();
    _exit(ok ? 0 : 1);
  }
  EXPECT_EQ(BoundedChildStatus(child), 0);
  EXPECT_FALSE(held_at_fork.try_lock());
  holder.LetGo();
  EXPECT_TRUE(held_at_fork.try_lock());
  held_at_fork.unlock();
}

}  // namespace

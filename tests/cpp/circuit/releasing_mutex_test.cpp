// An engine's mutex: taken through the installed wait only when another
// thread holds it, and refused, not waited for, on the thread that holds it.
#include "circuit/releasing_mutex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_status.h"
#include "circuit/fork_handlers.h"

namespace {

std::atomic<int> waits{0};

void CountingWait(ReleasingMutex& mutex) {
  ++waits;
  mutex.TakeWhenFree();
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
  const MutexWait previous = SetMutexWait([](ReleasingMutex&) { throw std::runtime_error("KeyboardInterrupt"); });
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
    // Under ThreadSanitizer, which ends a child that starts a thread, the
    // child checks on its own thread alone.
    bool on_another_thread = true;
    if (kChildrenStartThreads) std::thread([&] { on_another_thread = refused(); }).join();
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

// Takes the mutex in turns of 50 ms, as the Python module's wait does.
void TimedWait(ReleasingMutex& mutex) {
  while (!mutex.TakeWithin(std::chrono::milliseconds(50))) {
  }
}

// Threads that take turns at it in a tight loop, asleep in the wait at
// times, each change a plain count under it by one: no change is lost (two
// holders at once would lose some), and no sleeper is left asleep once it is
// free (the count would never be reached). With no wait installed, and with
// a timed one as the Python module's.
TEST(ReleasingMutex, ThreadsThatTakeTurnsAtItHoldItOneAtATime) {
  for (const MutexWait wait : {MutexWait{nullptr}, &TimedWait}) {
    const MutexWait previous = SetMutexWait(wait);
    ReleasingMutex mutex("in use");
    long count = 0;
    constexpr int kThreads = 4;
    constexpr long kTurns = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (long k = 0; k < kTurns; ++k) {
          std::lock_guard<ReleasingMutex> lock(mutex);
          ++count;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    SetMutexWait(previous);
    EXPECT_EQ(count, kThreads * kTurns) << (wait == nullptr ? "no wait" : "a timed wait");
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
  }
}

// What a forked child finds when it takes the mutex, on the thread that
// forked and then on one of its own: 0 where both took it (and it was the
// child's own from then on), 2 where both were refused because a thread of
// the parent held it, 1 for anything else.
int TakeInChild(ReleasingMutex& mutex) {
  auto take = [&mutex] {
    try {
      mutex.lock();
    } catch (const std::runtime_error& e) {
      return std::string(e.what()) == kHeldAcrossForkMessage && !mutex.try_lock() ? 2 : 1;
    }
    const bool held = !mutex.try_lock();
    mutex.unlock();
    if (!held || !mutex.try_lock()) return 1;
    mutex.unlock();
    return 0;
  };
  const int here = take();
  int there = 1;
  std::thread([&] { there = take(); }).join();
  return here == there ? here : 1;
}

// Two threads take the mutex and let it go in a tight loop, taking turns
// (one asleep in its wait at times), while the main thread forks again and
// again, so that forks land at every instant of a take and of a letting go.
// The child takes the mutex or is refused, and never waits: its holder's
// name and the mutex used to be set one after the other and cleared one
// after the other, and a fork between the two left the child a mutex held by
// no one, for which it waited for ever. Every second fork comes with a
// timed wait installed, as the Python module's is.
TEST(ReleasingMutex, AChildForkedAtAnyInstantOfATakeOrALetGoTakesItOrIsRefused) {
  if (!kChildrenStartThreads) GTEST_SKIP() << "ThreadSanitizer ends a forked child that starts a thread";
  InstallForkHandlers();
  ReleasingMutex mutex("in use");
  std::atomic<bool> stop{false};
  auto churn = [&] {
    while (!stop.load()) std::lock_guard<ReleasingMutex> lock(mutex);
  };
  std::thread first(churn);
  std::thread second(churn);
  constexpr int kForks = 1000;
  int taken = 0, refused = 0, other = 0;
  for (int k = 0; k < kForks; ++k) {
    const MutexWait previous = SetMutexWait(k % 2 == 0 ? nullptr : &TimedWait);
    const pid_t child = fork();
    if (child == 0) {
      // A child that waits is ended by the alarm, and counted as other.
      alarm(20);
      _exit(TakeInChild(mutex));
    }
    SetMutexWait(previous);
    const int status = child < 0 ? -1 : BoundedChildStatus(child);
    (status == 0 ? taken : status == 2 ? refused : other) += 1;
    if (status != 0 && status != 2) break;
  }
  stop = true;
  first.join();
  second.join();
  EXPECT_EQ(other, 0) << taken << " took it and " << refused << " were refused before one did neither";
  EXPECT_EQ(taken + refused, kForks);
  // The parent goes on as before.
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

}  // namespace

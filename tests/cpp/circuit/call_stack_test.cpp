// The stack left to the calling thread, and work handed to a thread of a
// larger stack: it runs there, what it throws and prints comes back to the
// caller, and the caller's interruption check still ends it.
#include "circuit/call_stack.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "circuit/errors.h"
#include "circuit/output_sink.h"
#include "small_stack.h"

namespace {

constexpr std::size_t kLarge = std::size_t{8} << 20;

// Not a tail call: each level keeps its frame.
std::size_t LeftAfter(int frames) {
  volatile char pad[512];
  pad[0] = 0;
  if (frames == 0) return StackLeft() + pad[0];
  return LeftAfter(frames - 1) + pad[0];
}

TEST(CallStack, WhatIsLeftShrinksWithEveryFrameAndEndsWithTheThreadsStack) {
  const std::size_t here = StackLeft();
  const std::size_t deeper = LeftAfter(20);
  EXPECT_LT(deeper, here);
  EXPECT_GE(here - deeper, std::size_t{20} * 256);
  OnThreadWithStack(kSmallStack, [] {
    EXPECT_LT(StackLeft(), 8 * kSmallStack);
    EXPECT_GT(StackLeft(), std::size_t{0});
  });
}

// Where `work` ran: the calling thread or another.
bool RanHere(std::size_t bytes) {
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id ran_on;
  RunWithStack(bytes, [&] { ran_on = std::this_thread::get_id(); });
  return ran_on == caller;
}

// The main thread's stack grows up to RLIMIT_STACK, which a program may
// change while it runs: each piece of work that asks for a stack measures
// it under the limit in force then. (Measured once, a lowered limit let a
// deep load run here and end the process with SIGSEGV.)
TEST(CallStack, TheMainThreadsLimitIsReadAgainForEveryPieceOfWork) {
  struct rlimit original;
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &original), 0);
  if (original.rlim_cur != RLIM_INFINITY && original.rlim_cur < (rlim_t{4} << 20))
    GTEST_SKIP() << "the main thread's stack is smaller than the test needs";
  auto set_limit = [&](rlim_t bytes) {
    struct rlimit limit = original;
    limit.rlim_cur = bytes;
    return setrlimit(RLIMIT_STACK, &limit) == 0;
  };
  const std::size_t mb = std::size_t{1} << 20;
  EXPECT_TRUE(RanHere(2 * mb));
  ASSERT_TRUE(set_limit(mb));
  EXPECT_FALSE(RanHere(2 * mb));
  EXPECT_LT(StackLeft(), mb);
  ASSERT_TRUE(set_limit(4 * mb));
  EXPECT_TRUE(RanHere(2 * mb));
  if (original.rlim_max == RLIM_INFINITY || original.rlim_max >= (rlim_t{64} << 20)) {
    ASSERT_TRUE(set_limit(rlim_t{64} << 20));
    EXPECT_TRUE(RanHere(32 * mb));
  }
  ASSERT_EQ(setrlimit(RLIMIT_STACK, &original), 0);
  MeasureStack();
}

// A stack whose size the system does not tell (pthread_getattr_np fails on
// the main thread where /proc is not mounted) counts as too small: the work
// goes to a thread whose stack has a known size, where it has what it asked
// for. (Counted as unlimited, a deep load stayed on a main thread of 1 MB and
// ended the process.)
TEST(CallStack, AStackOfUnknownSizeCountsAsTooSmall) {
  SimulateUnknownStackSize(true);
  std::size_t left = 0;
  std::thread::id ran_on;
  OnThreadWithStack(kSmallStack, [&] {
    MeasureStack();
    EXPECT_EQ(StackLeft(), 0u);
    const std::thread::id caller = std::this_thread::get_id();
    RunWithStack(std::size_t{256} << 10, [&] {
      ran_on = std::this_thread::get_id();
      left = StackLeft();
    });
    EXPECT_NE(ran_on, caller);
  });
  SimulateUnknownStackSize(false);
  EXPECT_GE(left, std::size_t{192} << 10);
}

TEST(CallStack, WorkRunsWhereItHasTheStackItAsksFor) {
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id ran_on;
  // Enough here: it stays on the calling thread.
  RunWithStack(std::size_t{64} << 10, [&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, caller);
  // Not enough on a small thread: another thread, with the stack asked for.
  OnThreadWithStack(kSmallStack, [&] {
    const std::thread::id small = std::this_thread::get_id();
    std::size_t left = 0;
    RunWithStack(kLarge, [&] {
      ran_on = std::this_thread::get_id();
      left = StackLeft();
    });
    EXPECT_NE(ran_on, small);
    EXPECT_GE(left, kLarge - (std::size_t{64} << 10));
  });
}

// The main thread's stack grows as it is used: under an address-space limit
// it counts as there only while the limit leaves room for all of it, so work
// stays on the main thread under a `ulimit -v` of gigabytes and goes to a
// thread of its own where only a few MB are left (where going deep on the
// main thread ended the process with SIGSEGV).
TEST(CallStack, UnderAnAddressSpaceLimitTheMainStackCountsWhileThereIsRoomForAllOfIt) {
  struct rlimit original;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &original), 0);
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  ASSERT_NE(statm, nullptr);
  unsigned long pages = 0;
  ASSERT_EQ(std::fscanf(statm, "%lu", &pages), 1);
  std::fclose(statm);
  const rlim_t mapped = rlim_t{pages} * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
  // A sanitizer's runtime reserves terabytes, which no limit leaves it.
  if (mapped > (rlim_t{1} << 40)) GTEST_SKIP() << "this build maps terabytes at start";
  const std::size_t mb = std::size_t{1} << 20;
  MeasureStack();
  const std::size_t stack = StackLeft();
  struct Case {
    rlim_t room;
    bool main_stack_counts;
  };
  for (const Case& c : {Case{stack + kMainStackRoomMargin + 256 * mb, true}, Case{4 * mb, false},
                        Case{stack, false}}) {
    SCOPED_TRACE(c.room);
    if (original.rlim_max != RLIM_INFINITY && original.rlim_max < mapped + c.room) continue;
    struct rlimit limit = original;
    limit.rlim_cur = mapped + c.room;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
    const bool counts = StackMappedWhole();
    bool ran_here = false;
    try {
      ran_here = RanHere(std::size_t{64} << 10);
    } catch (const std::bad_alloc&) {
      // No room for a thread either: it did not run here.
    }
    ASSERT_EQ(setrlimit(RLIMIT_AS, &original), 0);
    EXPECT_EQ(counts, c.main_stack_counts);
    EXPECT_EQ(ran_here, c.main_stack_counts);
  }
  EXPECT_TRUE(StackMappedWhole());
}

// Work handed to a thread of its own with the stack the caller has left has
// at least as much there as it would have had here, whatever the caller's
// stack: a load nests as deeply on its thread as on its caller's.
TEST(CallStack, LentStackGivesTheWorkWhatTheCallerHadLeft) {
  const std::size_t least = std::size_t{4} << 20;
  for (const std::size_t caller : {kSmallStack, std::size_t{6} << 20, std::size_t{24} << 20}) {
    SCOPED_TRACE(caller);
    OnThreadWithStack(caller, [&] {
      const std::size_t here = StackLeft();
      std::size_t there = 0;
      RunOnThreadOfItsOwn(StackToLend(least), [&] { there = StackLeft(); });
      EXPECT_GE(there, std::max(here, least - (std::size_t{64} << 10)));
      EXPECT_LT(there, std::max(here, least) + (std::size_t{256} << 10) * kStackScale);
    });
  }
}

// A thread held to the stack another thread's work had at the same frame
// has exactly that much there, also after its limit is read again, and a
// thread of less keeps what it has.
TEST(CallStack, AThreadHeldToAStackHasExactlyThatMuch) {
  OnThreadWithStack(std::size_t{8} << 20, [] {
    const std::size_t held = std::size_t{3} << 20;
    LimitStackLeft(held);
    EXPECT_EQ(StackLeft(), held);
    MeasureStack();
    EXPECT_EQ(StackLeft(), held);
    std::size_t deeper = 0;
    RunWithStack(std::size_t{1} << 20, [&] { deeper = StackLeft(); });
    EXPECT_LT(deeper, held);
  });
  OnThreadWithStack(std::size_t{1} << 20, [] {
    const std::size_t left = StackLeft();
    LimitStackLeft(std::size_t{3} << 20);
    EXPECT_EQ(StackLeft(), left);
  });
}

TEST(CallStack, WhatTheWorkThrowsAndPrintsComesBackToTheCaller) {
  OnThreadWithStack(kSmallStack, [] {
    EXPECT_THROW(RunWithStack(kLarge, [] { throw RunTimeError("refused"); }), RunTimeError);
    EXPECT_THROW(RunWithStack(kLarge, [] { throw std::bad_alloc(); }), std::bad_alloc);
    HeldOutput held;
    std::string printed;
    const OutputSink previous = SetTextSink([&](const std::string& text) { printed += text; });
    RunWithStack(kLarge, [] { PrintText("from the work"); });
    EXPECT_EQ(printed, "");  // held by the caller's hold
    held.Replay();
    EXPECT_EQ(printed, "from the work");
    SetTextSink(previous);
  });
}

// The caller's check (Python's Ctrl-C, seen only on the caller's thread) is
// looked at while it waits; what it throws ends the work at its next check
// and is what the caller gets.
TEST(CallStack, TheCallersInterruptionCheckEndsTheWork) {
  struct Interrupted : std::exception {};
  OnThreadWithStack(kSmallStack, [] {
    std::atomic<int> looked{0};
    InterruptionCheck check = [&] {
      if (++looked == 3) throw Interrupted();
    };
    std::atomic<bool> ended_by_check{false};
    // The work runs until the check the caller hands it ends it.
    EXPECT_THROW(RunWithStack(
                     kLarge,
                     [&] {
                       for (;;) {
                         try {
                           check();
                         } catch (...) {
                           ended_by_check = true;
                           throw;
                         }
                         std::this_thread::yield();
                       }
                     },
                     &check),
                 Interrupted);
    EXPECT_TRUE(ended_by_check);
    EXPECT_EQ(looked, 3);
    // The caller's check is its own again.
    looked = 2;
    EXPECT_THROW(check(), Interrupted);
  });
}

// Where no thread may be started, the work runs on the caller's thread,
// whose own checks of StackLeft then refuse what does not fit.
TEST(CallStack, WithoutThreadsTheWorkRunsOnTheCaller) {
  const NoStackThreads on_the_caller;
  OnThreadWithStack(kSmallStack, [] {
    const std::thread::id small = std::this_thread::get_id();
    std::thread::id ran_on;
    RunWithStack(kLarge, [&] { ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(ran_on, small);
  });
}

}  // namespace

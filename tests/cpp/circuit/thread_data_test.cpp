// The module's own threads (job, shot and run threads) have a stack of a
// known size, room for the deepest load with its callers, whatever the
// process's default for new threads: no load on them hands over to yet
// another thread.
#include "circuit/thread_data.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "child_status.h"
#include "circuit/call_stack.h"
#include "circuit/fork_handlers.h"
#include "no_new_threads.h"

namespace {

// Sets the stack size that threads started without attributes get (as
// `ulimit -s` does for a process, where `unlimited` gives them 2 MB), and
// puts the old default back when it goes.
class DefaultThreadStack {
 public:
  explicit DefaultThreadStack(std::size_t bytes) {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t attributes;
    pthread_getattr_default_np(&attributes);
    pthread_attr_setstacksize(&attributes, bytes);
    set_ = pthread_setattr_default_np(&attributes) == 0;
    pthread_attr_destroy(&attributes);
  }
  ~DefaultThreadStack() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }
  bool set() const { return set_; }

 private:
  pthread_attr_t saved_;
  bool set_ = false;
};

TEST(ModuleThread, HasTheStackOfALoadWhateverTheDefault) {
  for (const std::size_t default_stack : {std::size_t{256} << 10, std::size_t{2} << 20}) {
    DefaultThreadStack small(default_stack);
    ASSERT_TRUE(small.set());
    std::size_t left = 0;
    bool ran_here = false;
    ModuleThread thread = StartThread(nullptr, [&] {
      left = StackLeft();
      const std::thread::id self = std::this_thread::get_id();
      RunWithStack(kDeepWorkStackBytes, [&] { ran_here = std::this_thread::get_id() == self; });
    });
    thread.join();
    EXPECT_GE(left, kDeepWorkStackBytes) << default_stack;
    EXPECT_TRUE(ran_here) << default_stack;
  }
}

// Where the system does not say how large a thread's stack is, a thread of
// the module's still knows: the stack it asked for.
TEST(ModuleThread, KnowsItsStackWhereTheSystemDoesNot) {
  SimulateUnknownStackSize(true);
  std::size_t left = 0;
  StartThread(nullptr, [&] { left = StackLeft(); }).join();
  SimulateUnknownStackSize(false);
  EXPECT_GE(left, kDeepWorkStackBytes);
}

TEST(ModuleThread, JoinsDetachesAndMovesAsAStdThreadDoes) {
  int ran = 0;
  ModuleThread first = StartThread(nullptr, [&](int v) { ran = v; }, 7);
  EXPECT_TRUE(first.joinable());
  ModuleThread second = std::move(first);
  EXPECT_FALSE(first.joinable());
  second.join();
  EXPECT_FALSE(second.joinable());
  EXPECT_EQ(ran, 7);
}

// Work that needs all of its stack gets it or no thread: where a stack finds
// no room (far more than any address space holds), a thread for such work is
// refused with std::bad_alloc, while other work starts with the module's
// usual stack.
TEST(ModuleThread, WorkThatNeedsAllItsStackGetsItOrNoThread) {
  const std::size_t impossible = std::size_t{1} << 62;
  std::size_t left = 0;
  ModuleThread thread = StartThreadWithStack(impossible, nullptr, [&] { left = StackLeft(); });
  thread.join();
  EXPECT_GE(left, kDeepWorkStackBytes);
  EXPECT_LT(left, kModuleThreadStackBytes + (std::size_t{1} << 20));
  bool ran = false;
  EXPECT_THROW(StartThreadWithExactStack(impossible, nullptr, [&] { ran = true; }), std::bad_alloc);
  EXPECT_FALSE(ran);
  StartThreadWithExactStack(kModuleThreadStackBytes * 2, nullptr, [&] { left = StackLeft(); }).join();
  EXPECT_GE(left, kModuleThreadStackBytes * 2 - (std::size_t{64} << 10));
}

// At a limit on threads (EAGAIN) or under a policy that refuses them
// (EPERM), a start says so ("thread constructor failed" and why, as
// std::thread says it), not that memory ran out (it used to be
// std::bad_alloc, a MemoryError without a message in Python, and for EPERM
// a bare "pthread_create" error that no fallback took for a refusal); a
// stack that finds no room is still std::bad_alloc there. Work that may run
// on a thread of its own runs on the calling thread instead. In a child,
// where the kernel refuses its thread starts with the error.
TEST(ModuleThread, AStartThatNoThreadCanBeHadForSaysSoAndOneWithoutRoomRunsOutOfMemory) {
  const struct {
    int error;
    const char* why;
  } refusals[] = {{EAGAIN, "Resource temporarily unavailable"}, {EPERM, "Operation not permitted"}};
  for (const auto& refusal : refusals) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!RefuseNewThreads(refusal.error)) _exit(77);
      bool ran = false;
      int code = 1;
      try {
        StartThread(nullptr, [&] { ran = true; }).join();
      } catch (const ThreadNotStarted& e) {
        const std::system_error& error = e;
        if (error.code().value() == refusal.error &&
            std::string(error.what()) == std::string("thread constructor failed: ") + refusal.why)
          code = 0;
      } catch (...) {
      }
      try {
        StartThreadWithExactStack(std::size_t{1} << 62, nullptr, [&] { ran = true; }).join();
        code = 1;
      } catch (const std::bad_alloc&) {
      } catch (...) {
        code = 1;
      }
      const pthread_t caller = pthread_self();
      bool here = false;
      try {
        RunOnThreadOfItsOwn(kModuleThreadStackBytes, [&] { here = pthread_equal(pthread_self(), caller) != 0; });
      } catch (...) {
        code = 1;
      }
      _exit(ran || !here ? 1 : code);
    }
    const int status = BoundedChildStatus(child);
    if (status == 77) GTEST_SKIP() << "this system refuses a filter of system calls";
    EXPECT_EQ(status, 0) << refusal.why;
  }
}

// What the handlers saw, in order: 'P' and 'Q' for the prepare hooks of the
// first and second handler, 'a'/'b' for their parent hooks, 'x'/'y' for
// their child hooks, and 'O', 'c', 'z' for those of a third, added last,
// whose locks come before the others'. Only while a test forks.
std::atomic<bool> recording{false};
char seen[16];
std::atomic<int> seen_count{0};
void Note(char c) {
  if (recording.load()) seen[seen_count++ % 16] = c;
}

// A child forked while a thread of the module runs: the handlers' prepare
// hooks ran before the fork by their order, and in the order they were added
// within one, and their child (or parent) hooks after it in the reverse
// order; the child counts one fork more, and the thread, which stayed with
// the parent, is lost there: joining it returns at once (pthread_join would
// wait for ever).
TEST(ForkHandlers, RunAroundAForkAndTheChildForgetsTheParentsThreads) {
  InstallForkHandlers();
  AddForkHandler({[] { Note('P'); }, [] { Note('a'); }, [] { Note('x'); }});
  AddForkHandler({[] { Note('Q'); }, [] { Note('b'); }, [] { Note('y'); }});
  AddForkHandler({[] { Note('O'); }, [] { Note('c'); }, [] { Note('z'); }, ForkLockOrder::kBeforeObjects});
  std::atomic<bool> finish{false};
  ModuleThread running = StartThread(nullptr, [&] {
    while (!finish.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  const uint64_t generation = ForkGeneration();
  seen_count = 0;
  recording = true;
  const pid_t child = fork();
  if (child == 0) {
    const bool order = seen_count == 6 && std::string(seen, 6) == "OPQyxz";
    const bool counted = ForkGeneration() == generation + 1 && running.Lost();
    running.join();  // returns: nothing of this process to wait for
    _exit(order && counted && !running.joinable() ? 0 : 1);
  }
  recording = false;
  ASSERT_GT(child, 0);
  EXPECT_EQ(std::string(seen, seen_count.load()), "OPQbac");
  EXPECT_EQ(ForkGeneration(), generation);
  EXPECT_FALSE(running.Lost());
  finish = true;
  running.join();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// An object of which there are many (a job, say), with a lock that the
// module's threads hold briefly, a condition variable that a thread waits
// on, and a lock held through waits that a fork cannot wait for.
struct Guarded {
  std::mutex mutex;
  std::condition_variable changed;
  std::mutex control;
  int value = 0;  // under mutex
  bool done = false;  // under mutex
  ObjectForkLocks locks{ObjectLockKind::kJob, {&mutex}, {&changed}, {&control}};
};

// Set by the prepare hook of a handler whose locks come before the objects'.
std::atomic<bool> forking{false};

// A thread holds the object's lock, and another the lock the fork cannot
// wait for, as the fork begins; a third waits on its condition variable.
// The fork waits until the first lets go (its change done), so that the
// child finds that lock free and what it guards whole; the child finds the
// other lock made afresh, and can destroy the object: its condition
// variable no longer counts the waiter that stayed with the parent (which
// would otherwise keep the destruction waiting for ever).
TEST(ForkHandlers, AForkWaitsForTheLocksOfObjectsAndTheChildGetsTheRestAfresh) {
  InstallForkHandlers();
  AddForkHandler({[] { forking = true; }, nullptr, nullptr, ForkLockOrder::kBeforeObjects});
  auto* guarded = new Guarded;
  std::atomic<bool> waiting{false}, held{false}, release{false};
  std::thread waiter([&] {
    std::unique_lock<std::mutex> lock(guarded->mutex);
    waiting = true;
    guarded->changed.wait(lock, [&] { return guarded->done; });
  });
  while (!waiting.load()) std::this_thread::yield();
  // Taken once the waiter has let it go inside its wait.
  { std::lock_guard<std::mutex> lock(guarded->mutex); }
  std::thread holder([&] {
    std::unique_lock<std::mutex> control(guarded->control);
    std::unique_lock<std::mutex> lock(guarded->mutex);
    held = true;
    while (!forking.load()) std::this_thread::yield();
    guarded->value = 1;
    lock.unlock();
    while (!release.load()) std::this_thread::yield();
  });
  while (!held.load()) std::this_thread::yield();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int wrong = 0;
    if (guarded->mutex.try_lock()) {
      wrong |= guarded->value == 1 ? 0 : 2;
      guarded->mutex.unlock();
    } else {
      wrong |= 1;
    }
    if (guarded->control.try_lock()) {
      guarded->control.unlock();
    } else {
      wrong |= 4;
    }
    delete guarded;
    _exit(wrong);
  }
  EXPECT_EQ(BoundedChildStatus(child), 0);
  release = true;
  holder.join();
  {
    std::lock_guard<std::mutex> lock(guarded->mutex);
    guarded->done = true;
  }
  guarded->changed.notify_all();
  waiter.join();
  delete guarded;
}

}  // namespace

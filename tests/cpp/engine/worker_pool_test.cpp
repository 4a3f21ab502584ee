// The engine's pool of workers: as large as the processors allow, whatever
// the OpenMP setting; work takes the idle ones and never starts a thread,
// calls on several threads share them, a failure comes back once every part
// has ended, and a forked child (whose workers stayed with the parent)
// starts its own or works alone.
#include "engine/worker_pool.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_status.h"
#include "circuit/processors.h"
#include "no_new_threads.h"

namespace {

struct Seen {
  int part, parts, current;
  std::thread::id thread;
};

// What a call with `helpers` saw: each part's numbers and thread.
std::vector<Seen> PartsOfACall(int helpers) {
  std::mutex mutex;
  std::vector<Seen> seen;
  RunOnWorkers(helpers, [&](int part, int parts) {
    // Long enough for the parts to overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back({part, parts, CurrentWorkerPart(), std::this_thread::get_id()});
  });
  std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.part < b.part; });
  return seen;
}

// Starts the pool of this process and returns its workers: every one of
// them is idle between calls, so a call that asks for more gets them all.
int StartPool() {
  StartWorkerPool();
  return int(PartsOfACall(1 << 20).size()) - 1;
}

// Why a test of how calls share the workers, or of how a child starts its
// own, is skipped in a process that may run on one processor (taskset -c 0,
// a container or a batch job given one): its pool has none to look at.
constexpr const char* kNoWorkers = "one processor to run on: the pool has no workers";

// The pool has a worker for every processor the process may run on beside
// the caller's, however few threads the OpenMP setting of the thread that
// starts it asks for (OMP_NUM_THREADS=1 once left it none): a run's own
// thread count says how many of them its work takes.
TEST(WorkerPool, ThePoolFollowsTheProcessorsNotTheOpenMPSetting) {
  omp_set_num_threads(1);
  EXPECT_EQ(StartPool(), int(ProcessorsAvailable()) - 1);
}

// Each part of a call runs once, part 0 on the calling thread and the
// others on workers of their own; on one processor, where the pool has no
// workers, every call is that one part, whatever it asks for.
TEST(WorkerPool, EveryPartRunsOnceOnAThreadOfItsOwnAndWorkInsideAPartStaysOnIt) {
  const int workers = StartPool();
  for (const int helpers : {0, 1, workers, workers + 5}) {
    SCOPED_TRACE(helpers);
    const std::vector<Seen> seen = PartsOfACall(helpers);
    const int parts = std::min(helpers, workers) + 1;
    ASSERT_EQ(int(seen.size()), parts);
    std::set<std::thread::id> threads;
    for (int k = 0; k < parts; ++k) {
      EXPECT_EQ(seen[size_t(k)].part, k);
      EXPECT_EQ(seen[size_t(k)].parts, parts);
      EXPECT_EQ(seen[size_t(k)].current, k);
      threads.insert(seen[size_t(k)].thread);
    }
    EXPECT_EQ(int(threads.size()), parts);
    EXPECT_EQ(seen[0].thread, std::this_thread::get_id());
  }
  // A part's own parallel work runs on the part's thread, as part 0 of 1,
  // and the thread keeps its part number.
  std::atomic<int> wrong{0};
  RunOnWorkers(workers, [&](int part, int) {
    const std::thread::id thread = std::this_thread::get_id();
    RunOnWorkers(workers, [&](int inner, int inner_parts) {
      if (inner != 0 || inner_parts != 1 || std::this_thread::get_id() != thread || CurrentWorkerPart() != part)
        ++wrong;
    });
    ForEachBlock(100, [&](int64_t begin, int64_t end) {
      if (begin != 0 || end != 100 || std::this_thread::get_id() != thread) ++wrong;
    });
  });
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(CurrentWorkerPart(), 0);
}

// The first failure is rethrown once every part has ended, and the workers
// are idle again for the next call.
TEST(WorkerPool, AFailureComesBackOnceEveryPartHasEnded) {
  if (ProcessorsAvailable() == 1) GTEST_SKIP() << kNoWorkers;
  const int workers = StartPool();
  ASSERT_GE(workers, 1);
  std::atomic<int> ended{0};
  try {
    RunOnWorkers(workers, [&](int part, int) {
      if (part == 1) {
        ++ended;
        throw std::runtime_error("part 1 failed");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ++ended;
    });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "part 1 failed");
    EXPECT_EQ(ended.load(), workers + 1);
  }
  EXPECT_EQ(int(PartsOfACall(workers).size()), workers + 1);
}

// One thread more than the pool has workers calls at once, over and over:
// no more workers are busy at a time than the pool has, and every call runs
// each of its parts once.
TEST(WorkerPool, CallsOnSeveralThreadsShareTheWorkers) {
  if (ProcessorsAvailable() == 1) GTEST_SKIP() << kNoWorkers;
  const int workers = StartPool();
  ASSERT_GE(workers, 1);
  std::atomic<int> busy{0}, most{0}, wrong{0};
  auto caller = [&] {
    for (int call = 0; call < 200; ++call) {
      std::atomic<int> ran{0};
      int parts_seen = 0;
      RunOnWorkers(workers, [&](int part, int parts) {
        if (part == 0) parts_seen = parts;
        if (part > 0) {
          const int now = ++busy;
          int before = most.load();
          while (now > before && !most.compare_exchange_weak(before, now)) {
          }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (part > 0) --busy;
        ++ran;
      });
      if (ran.load() != parts_seen) ++wrong;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t <= workers; ++t) threads.emplace_back(caller);
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(most.load(), workers);
  EXPECT_GT(most.load(), 0);
}

// A call made while another call holds every worker finds none idle: it runs
// alone on its thread, and waits for none of them.
TEST(WorkerPool, ACallThatFindsNoIdleWorkerRunsAlone) {
  if (ProcessorsAvailable() == 1) GTEST_SKIP() << kNoWorkers;
  const int workers = StartPool();
  ASSERT_GE(workers, 1);
  std::atomic<int> other_parts{0};
  std::atomic<bool> released{false};
  RunOnWorkers(workers, [&](int part, int) {
    // The workers' parts keep them busy until the other call has ended; the
    // calling thread's part runs once every worker has its part.
    if (part != 0) {
      while (!released.load()) std::this_thread::yield();
      return;
    }
    std::thread other([&] { other_parts.store(int(PartsOfACall(workers).size())); });
    other.join();
    released.store(true);
  });
  EXPECT_EQ(other_parts.load(), 1);
  EXPECT_EQ(int(PartsOfACall(workers).size()), workers + 1);
}

// The blocks of a loop over `count` items, in order.
std::vector<std::pair<int64_t, int64_t>> BlocksOf(int64_t count) {
  std::mutex mutex;
  std::vector<std::pair<int64_t, int64_t>> blocks;
  ForEachBlock(count, [&](int64_t begin, int64_t end) {
    std::lock_guard<std::mutex> lock(mutex);
    blocks.emplace_back(begin, end);
  });
  std::sort(blocks.begin(), blocks.end());
  return blocks;
}

// A loop's blocks are contiguous, of equal size (within one element), and
// together cover the range once, one per part: a part for each thread of
// the run's thread count that the calling thread has in place (0 where none
// is: the processors less two), whatever the OpenMP setting says.
TEST(WorkerPool, ALoopIsCutIntoEqualContiguousBlocksOneForEachOfTheRunsThreads) {
  omp_set_num_threads(1);
  const int workers = StartPool();
  for (const uint64_t thread_count : {uint64_t(0), uint64_t(1), uint64_t(3), uint64_t(1) << 20}) {
    const LoopThreads in_place(thread_count);
    for (const int64_t count : {int64_t(1), int64_t(2), int64_t(7), int64_t(1000), int64_t(1) << 20}) {
      SCOPED_TRACE(std::to_string(count) + " items, thread count " + std::to_string(thread_count));
      const std::vector<std::pair<int64_t, int64_t>> blocks = BlocksOf(count);
      ASSERT_EQ(int64_t(blocks.size()), std::min<int64_t>(count, std::min<int64_t>(RunThreads(thread_count), workers + 1)));
      int64_t next = 0;
      for (const auto& [begin, end] : blocks) {
        EXPECT_EQ(begin, next);
        EXPECT_LE(count / int64_t(blocks.size()), end - begin);
        EXPECT_LE(end - begin, count / int64_t(blocks.size()) + 1);
        next = end;
      }
      EXPECT_EQ(next, count);
    }
  }
  // A count put in place inside another gives the outer one back.
  const size_t by_default = BlocksOf(1000).size();
  {
    const LoopThreads outer(1);
    { const LoopThreads inner(3); }
    EXPECT_EQ(BlocksOf(1000).size(), 1u);
  }
  EXPECT_EQ(BlocksOf(1000).size(), by_default);
}

// The parent's workers stay with it at a fork. A child's first call that
// asks for helpers starts workers of its own, and where the system refuses
// them (as at a limit on threads) runs every part on the calling thread:
// none waits for a worker that is not there, nor ends the process.
TEST(WorkerPool, AForkedChildStartsWorkersOfItsOwnOrWorksAlone) {
  if (!kChildrenStartThreads) GTEST_SKIP() << "ThreadSanitizer ends a forked child that starts a thread";
  const int workers = StartPool();
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "threads refused" : "threads allowed");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (refused && !RefuseNewThreads()) _exit(9);
      const size_t parts = PartsOfACall(workers).size();
      _exit(parts == (refused ? 1u : size_t(workers + 1)) ? 0 : 1);
    }
    EXPECT_EQ(BoundedChildStatus(child), 0);
  }
  EXPECT_EQ(int(PartsOfACall(workers).size()), workers + 1);
}

// A program that starts the pool and forks, and never installs the fork
// handlers itself (as the module does at import): its child still knows that
// the parent's workers stayed behind.
TEST(WorkerPool, AProgramNeedNotInstallTheForkHandlersItself) {
  if (!kChildrenStartThreads) GTEST_SKIP() << "ThreadSanitizer ends a forked child that starts a thread";
  const int workers = StartPool();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(int(PartsOfACall(workers).size()) == workers + 1 ? 0 : 1);
  EXPECT_EQ(BoundedChildStatus(child, 20), 0);
}

// Each worker started while the hook is in place comes to it, waits while
// `held`, then joins the pool some milliseconds after the one before it.
std::atomic<int> workers_arrived{0};
std::atomic<bool> workers_held{false};

void HoldWorkersAtStart() {
  const int arrived = ++workers_arrived;
  while (workers_held.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * arrived));
}

// The run state of a thread of this process ('S' where it waits).
char ThreadState(pid_t thread) {
  std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string line;
  std::getline(file, line);
  const size_t name_end = line.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= line.size() ? '?' : line[name_end + 2];
}

// A child forks while another of its threads waits for the child's workers
// to join, and that thread stays with it. The grandchild starts workers of
// its own and waits for them in turn: the waiter that stayed behind holds
// none of them up (the C library's condition variable still counted it).
TEST(WorkerPool, AChildForkedWhileWorkersStartStartsItsOwn) {
  if (!kChildrenStartThreads) GTEST_SKIP() << "ThreadSanitizer ends a forked child that starts a thread";
  if (ProcessorsAvailable() == 1) GTEST_SKIP() << kNoWorkers;
  const int workers = StartPool();
  ASSERT_GE(workers, 1);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    workers_held.store(true);
    SetWorkerStartHookForTests(HoldWorkersAtStart);
    std::atomic<pid_t> starter{0};
    std::atomic<int> starter_parts{0};
    std::thread start([&] {
      starter.store(pid_t(syscall(SYS_gettid)));
      starter_parts.store(int(PartsOfACall(workers).size()));
    });
    // Every worker held, and the thread that started them waiting for them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (workers_arrived.load() < workers || starter.load() == 0 || ThreadState(starter.load()) != 'S') {
      if (std::chrono::steady_clock::now() > deadline) _exit(3);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      workers_arrived.store(0);
      workers_held.store(false);
      const bool right = int(PartsOfACall(workers).size()) == workers + 1 &&
                         int(PartsOfACall(workers).size()) == workers + 1;
      _exit(right ? 0 : 1);
    }
    const int status = grandchild < 0 ? 4 : BoundedChildStatus(grandchild, 15);
    workers_held.store(false);
    start.join();
    _exit(status != 0 ? 1 : starter_parts.load() != workers + 1 ? 2 : 0);
  }
  EXPECT_EQ(BoundedChildStatus(child), 0);
}

}  // namespace

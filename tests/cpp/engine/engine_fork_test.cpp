// The locks that the engine's threads take for moments, at a fork: every
// call into OpenBLAS holds a turn (OpenBLAS locks its buffers inside, and no
// fork handler covers that lock), and a layer's team records its cuts and
// its first error under one lock. A fork waits for their holders, and the
// child takes both afresh.
#include <gtest/gtest.h>
#include <unistd.h>

#include <Eigen/Core>
#include <atomic>
#include <complex>
#include <mutex>
#include <thread>
#include <vector>

#include "child_status.h"
#include "circuit/fork_handlers.h"
#include "engine/engine_runtimes.h"
#include "engine/svd_kernel.h"

namespace {

using Cd = std::complex<double>;
using Md = Eigen::Matrix<Cd, Eigen::Dynamic, Eigen::Dynamic>;

// Set by the prepare hook of a handler whose locks come before the engine's.
std::atomic<bool> forking{false};
std::atomic<bool> held{false};
// Written by the holder before it lets go: the child sees 1 where the fork
// waited for it.
std::atomic<int> done{0};

// Work that takes a while after the fork has begun: a product the size of
// a wide layer's, through OpenBLAS, or through Eigen where the holder holds
// the record's lock (under which no turn is taken: a fork takes the turns
// before it).
constexpr int kSide = 256;

void AwaitForkThenWork(bool blas) {
  held = true;
  while (!forking.load()) std::this_thread::yield();
  const Md a = Md::Constant(kSide, kSide, Cd(0.5, 0.25)), b = Md::Identity(kSide, kSide);
  Md c(kSide, kSide);
  if (blas) {
    BlasMultiply(kSide, kSide, kSide, a.data(), b.data(), c.data());
  } else {
    c.noalias() = a * b;
  }
  done = c.isApprox(a) ? 1 : 2;
}

void InABlasTurn() {
  const BlasTurn turn;
  AwaitForkThenWork(true);
}

void InALayerRecord() {
  std::lock_guard<std::mutex> lock(LayerRecordLock());
  AwaitForkThenWork(false);
}

// In the child, whose one thread takes each lock as the engine does: a
// shared turn with a product, every turn at once (as an exclusive turn and
// a fork take them), and the record's lock.
int ChildTakesTheLocks() {
  int wrong = done.load() == 1 ? 0 : 1;
  const Cd a[4] = {1.0, 2.0, 3.0, 4.0}, b[4] = {1.0, 0.0, 0.0, 1.0};
  Cd c[4] = {};
  {
    const BlasTurn turn;
    BlasMultiply(2, 2, 2, a, b, c);
  }
  if (!(c[0] == a[0] && c[1] == a[1] && c[2] == a[2] && c[3] == a[3])) wrong |= 2;
  HoldBlasTurns();
  ReleaseBlasTurns();
  if (LayerRecordLock().try_lock()) {
    LayerRecordLock().unlock();
  } else {
    wrong |= 4;
  }
  return wrong;
}

// A thread is in a product (or records a layer's cut) as the fork begins,
// and goes on with its work for a while: the child is forked once it has
// let go, finds what it wrote, and takes every lock itself. The parent
// takes them again after the fork.
TEST(EngineLocksAtAFork, TheForkWaitsForTheHolderAndTheChildTakesThemAfresh) {
  PrepareEngineRuntimes();
  InstallForkHandlers();
  AddForkHandler({[] { forking = true; }, nullptr, nullptr, ForkLockOrder::kBeforeObjects});
  const struct {
    const char* what;
    void (*hold)();
  } holders[] = {{"a BLAS turn", InABlasTurn}, {"a layer's record", InALayerRecord}};
  for (const auto& holder : holders) {
    SCOPED_TRACE(holder.what);
    forking = false;
    held = false;
    done = 0;
    std::thread thread(holder.hold);
    while (!held.load()) std::this_thread::yield();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(ChildTakesTheLocks());
    EXPECT_EQ(BoundedChildStatus(child), 0);
    thread.join();
    EXPECT_EQ(done.load(), 1);
    HoldBlasTurns();
    ReleaseBlasTurns();
    EXPECT_TRUE(LayerRecordLock().try_lock());
    LayerRecordLock().unlock();
  }
}

}  // namespace

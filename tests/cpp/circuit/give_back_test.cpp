// Freed memory goes back to the system once the give-back's thread has
// looked at the heaps and found more free than the bound, whoever freed it;
// and never otherwise. Resident sizes are read from /proc/self/statm; a
// block made after each large circuit keeps the heap's top in use, so that
// nothing but a trim can hand the circuit's pages back. The tests wait for
// the give-back to have answered the wakes made so far (AwaitGiveBack),
// which makes no look of its own.
#include "circuit/give_back.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "child_status.h"
#include "circuit/fork_handlers.h"
#include "circuit/gate_ids.h"
#include "circuit/thread_data.h"
#include "circuit_test_support.h"
#include "refused_allocations.h"

using namespace circuit_test;

namespace {

constexpr std::chrono::seconds kBound(60);

long ResidentMB() { return static_cast<long>(ReadHeap().resident >> 20); }

// A circuit of `pairs` H and CX records (some 500 and 700 bytes).
std::shared_ptr<QuantumCircuit> LargeCircuit(int pairs) {
  auto qc = MakeCircuit(2, 0);
  for (int k = 0; k < pairs; ++k) {
    AppendOneQubit(*qc, gate_id::kH, 0);
    AppendTwoQubit(*qc, gate_id::kCX, 0, 1);
  }
  return qc;
}

class GiveBack : public ::testing::Test {
 protected:
  void SetUp() override {
    // A sanitizer's allocator keeps freed blocks aside, and trims nothing.
    if (!refused_allocations::kRefusesAllocations) GTEST_SKIP() << "a sanitizer owns the allocator";
    PrepareGiveBack();
    ASSERT_TRUE(GiveBackEnabled());
    GiveBackSoon();
    ASSERT_TRUE(AwaitGiveBack(kBound));
    malloc_trim(0);
    start_ = ResidentMB();
  }
  void TearDown() override { SetGiveBackTimer(std::chrono::milliseconds(0)); }

  // The circuit's records, some 120 MB of them, above a block that pins the
  // heap's top.
  std::shared_ptr<QuantumCircuit> Large() {
    auto qc = LargeCircuit(100000);
    Pin();
    EXPECT_GT(Grown(), 100);
    return qc;
  }
  void Pin() { pins_.push_back(std::make_unique<char[]>(64)); }
  long Grown() const { return ResidentMB() - start_; }
  // Some 100 MB of small blocks that report nothing as they go.
  std::shared_ptr<std::vector<std::unique_ptr<char[]>>> Blocks() {
    auto blocks = std::make_shared<std::vector<std::unique_ptr<char[]>>>();
    for (int k = 0; k < 200000; ++k) blocks->push_back(std::make_unique<char[]>(500));
    Pin();
    EXPECT_GT(Grown(), 90);
    return blocks;
  }

  long start_ = 0;
  std::vector<std::unique_ptr<char[]>> pins_;
};

// A circuit's records report themselves as they go: the caller does nothing
// more, and the look is made on the give-back's thread.
TEST_F(GiveBack, WhatACircuitFreesGoesBackWithoutTheCaller) {
  auto qc = Large();
  qc.reset();
  ASSERT_TRUE(AwaitGiveBack(kBound));
  EXPECT_LT(Grown(), 64);
  qc = Large();
  qc->clear();
  ASSERT_TRUE(AwaitGiveBack(kBound));
  EXPECT_LT(Grown(), 64);
}

// Free memory below the bound stays with the C library, for the caller's
// next allocations: a wake alone trims nothing.
TEST_F(GiveBack, FreeBelowTheBoundStaysUntilMoreComes) {
  // About 40 MB: below the bound, a look leaves it; with as much again, the
  // next look trims both.
  auto first = LargeCircuit(32000);
  auto second = LargeCircuit(32000);
  Pin();
  const long both = Grown();
  ASSERT_GT(both, 64);
  first.reset();
  // What earlier work in this process left free counts too: only where all
  // of it lies below the bound must it stay.
  const bool below_bound = ReadHeap().free <= kGiveBackBytes;
  GiveBackSoon();
  ASSERT_TRUE(AwaitGiveBack(kBound));
  if (below_bound) {
    EXPECT_GT(Grown(), both - 8);
  }
  second.reset();
  ASSERT_TRUE(AwaitGiveBack(kBound));
  EXPECT_LT(Grown(), 24);
}

TEST_F(GiveBack, BlocksTakenAndFreedAgainAfterATrimGoBackAgain) {
  // The second circuit takes the first one's trimmed blocks: the heap's free
  // bytes come back to what the last trim left, but its pages are resident
  // again.
  Large().reset();
  ASSERT_TRUE(AwaitGiveBack(kBound));
  ASSERT_LT(Grown(), 64);
  Large().reset();
  ASSERT_TRUE(AwaitGiveBack(kBound));
  EXPECT_LT(Grown(), 64);
}

// Memory freed where nothing reports it, which the timer finds: it looks
// where the resident size has grown well above its lowest since the last
// trim.
TEST_F(GiveBack, TheTimerFindsWhatNoOneReported) {
  SetGiveBackTimer(std::chrono::milliseconds(10));
  Blocks().reset();
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (Grown() >= 64 && std::chrono::steady_clock::now() < deadline) {
    const std::uint64_t looks = GiveBackLooks();
    while (GiveBackLooks() == looks && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_LT(Grown(), 64);
}

TEST_F(GiveBack, AModuleThreadGivesBackAsItEnds) {
  std::shared_ptr<void> held = Blocks();
  // Freed unreported, on the thread, which then ends.
  StartThread(nullptr, [](std::shared_ptr<void> object) { object.reset(); }, std::move(held)).join();
  ASSERT_TRUE(AwaitGiveBack(kBound));
  EXPECT_LT(Grown(), 64);
}

// A child forked while the give-back's thread runs starts its own at its
// first wake, and gives back there.
TEST_F(GiveBack, AForkedChildGivesBackOnAThreadOfItsOwn) {
  InstallForkHandlers();
  GiveBackSoon();  // the parent's thread runs
  ASSERT_TRUE(AwaitGiveBack(kBound));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const long start = ResidentMB();
    auto qc = LargeCircuit(100000);
    auto pin = std::make_unique<char[]>(64);
    const bool grew = ResidentMB() - start > 100;
    qc.reset();
    const bool answered = AwaitGiveBack(kBound);
    _exit(grew && answered && ResidentMB() - start < 64 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The program's own memory, which it holds in use or apart (half of many
// small blocks freed, fewer bytes than a look trims), and in which a look
// found nothing to trim, keeps the give-back's timer busy no longer: the
// timer looks where the resident size has grown 32 MB since its last look,
// once, and again only where it moves by as much once more: here, where it
// falls 32 MB below the last look.
TEST_F(GiveBack, WhatALookFoundNothingToTrimInIsNotLookedAtAgain) {
  std::vector<std::unique_ptr<char[]>> own;
  for (int k = 0; k < 96000; ++k) {
    own.push_back(std::make_unique<char[]>(500));
    std::memset(own.back().get(), 1, 500);
  }
  for (std::size_t k = 0; k < own.size(); k += 2) own[k].reset();
  ASSERT_GT(Grown(), 40);
  std::uint64_t looks = GiveBackLooks();
  ASSERT_TRUE(AwaitGiveBack(kBound));  // a turn of the timer: it has grown
  EXPECT_EQ(GiveBackLooks(), looks + 1);
  looks = GiveBackLooks();
  for (int turn = 0; turn < 5; ++turn) ASSERT_TRUE(AwaitGiveBack(kBound));
  EXPECT_EQ(GiveBackLooks(), looks);
  own.clear();
  malloc_trim(0);  // as memory that something else gave back
  ASSERT_LT(Grown(), 8);
  for (int turn = 0; turn < 5; ++turn) ASSERT_TRUE(AwaitGiveBack(kBound));
  EXPECT_EQ(GiveBackLooks(), looks + 1);
}

// Whether `done` came true within kBound, looked at every millisecond.
template <typename Done>
bool Within(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A child forked just after its parent's give-back looked, which put off
// the next look (for an hour here), gives back what it frees at once all
// the same: its give-back starts afresh. That parent is a child of the
// test's, whose own give-back keeps its spacing. (The waits are for a look
// and for the resident size: AwaitGiveBack also waits for a turn of the
// timer, which may come only after the spacing.)
TEST_F(GiveBack, AChildGivesBackAtOnceHoweverLongItsParentPutOffItsNextLook) {
  InstallForkHandlers();
  const pid_t parent = fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    SetGiveBackSpacing(std::chrono::hours(1));
    const long start = ResidentMB();
    auto qc = LargeCircuit(100000);
    auto pin = std::make_unique<char[]>(64);
    if (ResidentMB() - start <= 100) _exit(2);
    const std::uint64_t looks = GiveBackLooks();
    GiveBackSoon();
    if (!Within([&] { return GiveBackLooks() > looks; })) _exit(3);
    const pid_t child = fork();
    if (child == 0) {
      qc.reset();
      _exit(Within([&] { return ResidentMB() - start < 64; }) ? 0 : 1);
    }
    _exit(child > 0 ? BoundedChildStatus(child) : 4);
  }
  EXPECT_EQ(BoundedChildStatus(parent), 0);
}

}  // namespace

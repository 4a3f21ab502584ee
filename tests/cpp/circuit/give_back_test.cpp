// Freed memory goes back to the system once the give-back looks at the heaps
// and finds more free than the bound, whoever freed it and whether or not it
// said so; and never otherwise. Resident sizes are read from
// /proc/self/statm; a block made after each large circuit keeps the heap's
// top in use, so that nothing but a trim can hand the circuit's pages back.
#include "circuit/give_back.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "circuit/gate_ids.h"
#include "circuit/thread_data.h"
#include "circuit_test_support.h"
#include "refused_allocations.h"

using namespace circuit_test;

namespace {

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

// Where the lock is held, the trim runs through it: counted here.
int unlocked_runs = 0;
void CountedUnlocking(void (*work)(void*), void* argument) {
  ++unlocked_runs;
  work(argument);
}

bool lock_held = false;

class GiveBack : public ::testing::Test {
 protected:
  void SetUp() override {
    // A sanitizer's allocator keeps freed blocks aside, and trims nothing.
    if (!refused_allocations::kRefusesAllocations) GTEST_SKIP() << "a sanitizer owns the allocator";
    malloc_trim(0);
    GiveBackFreeHeap();
    start_ = ResidentMB();
  }
  void TearDown() override {
    SetHeldLockCheck(nullptr);
    SetQuietSpell(-1);
    lock_held = false;
  }

  // The circuit's records, some 120 MB of them, above a block that pins the
  // heap's top.
  std::shared_ptr<QuantumCircuit> Large() {
    auto qc = LargeCircuit(100000);
    pins_.push_back(std::make_unique<char[]>(64));
    EXPECT_GT(Grown(), 100);
    return qc;
  }
  long Grown() const { return ResidentMB() - start_; }

  long start_ = 0;
  std::vector<std::unique_ptr<char[]>> pins_;
};

TEST_F(GiveBack, WhatWasFreedGoesBackAtTheNextLookWithoutBeingReported) {
  auto qc = Large();
  qc.reset();
  // Nothing trims as the records go.
  EXPECT_GT(Grown(), 100);
  GiveBackFreeHeap();
  EXPECT_LT(Grown(), 64);
  qc = Large();
  qc->clear();
  GiveBackFreeHeap();
  EXPECT_LT(Grown(), 64);
}

// Looks that come often weigh what they find against the bound.
TEST_F(GiveBack, FreeBelowTheBoundStaysUntilMoreComes) {
  SetQuietSpell(INT64_MAX);
  // About 40 MB: below the bound, a look leaves it; with as much again, the
  // next look trims both.
  auto first = LargeCircuit(32000);
  auto second = LargeCircuit(32000);
  pins_.push_back(std::make_unique<char[]>(64));
  first.reset();
  GiveBackFreeHeap();
  EXPECT_GT(Grown(), 32);
  second.reset();
  GiveBackFreeHeap();
  EXPECT_LT(Grown(), 24);
}

TEST_F(GiveBack, BlocksTakenAndFreedAgainAfterATrimGoBackAgain) {
  SetQuietSpell(INT64_MAX);
  // The second circuit takes the first one's trimmed blocks: the heap's free
  // bytes come back to what the last trim left, but its pages are resident
  // again.
  Large().reset();
  GiveBackFreeHeap();
  ASSERT_LT(Grown(), 64);
  Large().reset();
  GiveBackFreeHeap();
  EXPECT_LT(Grown(), 64);
}

TEST_F(GiveBack, TheFirstLookAfterAQuietSpellTrimsWhateverIsFree) {
  SetQuietSpell(0);
  auto qc = LargeCircuit(16000);  // about 20 MB
  pins_.push_back(std::make_unique<char[]>(64));
  qc.reset();
  GiveBackFreeHeap();
  EXPECT_LT(Grown(), 8);
}

TEST_F(GiveBack, AModuleThreadGivesBackAsItEnds) {
  auto qc = Large();
  StartThread(nullptr, [](std::shared_ptr<QuantumCircuit> held) { held.reset(); }, std::move(qc)).join();
  EXPECT_LT(Grown(), 64);
}

TEST_F(GiveBack, AThreadThatHoldsTheLockLeavesTheLookToItsCallsReturn) {
  SetHeldLockCheck([] { return lock_held; });
  lock_held = true;
  Large().reset();
  GiveBackFreeHeap();
  EXPECT_GT(Grown(), 100);
  unlocked_runs = 0;
  GiveBackFreeHeap(&CountedUnlocking);
  EXPECT_LT(Grown(), 64);
  // The trim at least (and the look, the first in a while) let go of it.
  EXPECT_GE(unlocked_runs, 1);
}

}  // namespace

// Freed memory goes back to the system once what was freed since the heaps
// were last trimmed reaches the bar: at once on a thread that holds no lock,
// once a deferral ends under one, and where the placement says on a thread
// that holds a lock. Resident sizes are read from /proc/self/statm; a block
// made after each large circuit keeps the heap's top in use, so that nothing
// but a trim can hand the circuit's pages back.
#include "circuit/give_back.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "circuit/gate_ids.h"
#include "circuit_test_support.h"
#include "refused_allocations.h"

using namespace circuit_test;

namespace {

long ResidentMB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE) >> 20;
}

// A circuit of `pairs` H and CX records (some 500 and 700 bytes).
std::shared_ptr<QuantumCircuit> LargeCircuit(int pairs) {
  auto qc = MakeCircuit(2, 0);
  for (int k = 0; k < pairs; ++k) {
    AppendOneQubit(*qc, gate_id::kH, 0);
    AppendTwoQubit(*qc, gate_id::kCX, 0, 1);
  }
  return qc;
}

// The trim that a placement took over, run when the test says.
void (*taken_trim)() = nullptr;

TrimPlace TakeTrim(void (*trim)()) {
  taken_trim = trim;
  return TrimPlace::kArranged;
}

TrimPlace TrimOnOwnThread(void (*)()) { return TrimPlace::kOwnThread; }

class GiveBack : public ::testing::Test {
 protected:
  void SetUp() override {
    // A sanitizer's allocator keeps freed blocks aside, and trims nothing.
    if (!refused_allocations::kRefusesAllocations) GTEST_SKIP() << "a sanitizer owns the allocator";
    // Trimmed heaps and nothing counted.
    GiveBackFreed(kAllItHeld);
    start_ = ResidentMB();
  }
  void TearDown() override { SetTrimPlacement(nullptr); }

  // The circuit's records, some 120 MB of them, above a block that pins the
  // heap's top.
  std::shared_ptr<QuantumCircuit> Large() {
    auto qc = LargeCircuit(100000);
    pin_ = std::make_unique<char[]>(64);
    EXPECT_GT(Grown(), 100);
    return qc;
  }
  long Grown() const { return ResidentMB() - start_; }

  long start_ = 0;
  std::unique_ptr<char[]> pin_;
};

TEST_F(GiveBack, ACircuitDroppedOrClearedGoesBack) {
  auto qc = Large();
  qc.reset();
  EXPECT_LT(Grown(), 64);
  qc = Large();
  qc->clear();
  EXPECT_LT(Grown(), 64);
}

TEST_F(GiveBack, FreesBelowTheBarAddUp) {
  // About 40 MB each: the first stays counted, the second passes the bar.
  auto first = LargeCircuit(32000);
  auto second = LargeCircuit(32000);
  pin_ = std::make_unique<char[]>(64);
  first.reset();
  EXPECT_GT(Grown(), 32);
  second.reset();
  EXPECT_LT(Grown(), 24);
}

TEST_F(GiveBack, ADeferralGivesBackOnceAsItEnds) {
  {
    GiveBackDeferral outer;
    {
      GiveBackDeferral inner;
      Large().reset();
    }
    EXPECT_GT(Grown(), 100);
  }
  EXPECT_LT(Grown(), 64);
}

TEST_F(GiveBack, WorkThatRanOutOfMemoryGivesBackWhateverTheCount) {
  GiveBackDeferral deferral;
  Large().reset();
  GiveBackFreed(kAllItHeld);
  EXPECT_LT(Grown(), 64);
}

TEST_F(GiveBack, ALockHoldersTrimRunsWhereThePlacementSays) {
  SetTrimPlacement(&TakeTrim);
  Large().reset();
  EXPECT_GT(Grown(), 100);
  ASSERT_NE(taken_trim, nullptr);
  taken_trim();
  EXPECT_LT(Grown(), 64);

  SetTrimPlacement(&TrimOnOwnThread);
  Large().reset();
  // The thread trims once it runs.
  for (int k = 0; k < 3000 && Grown() >= 64; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LT(Grown(), 64);
}

}  // namespace

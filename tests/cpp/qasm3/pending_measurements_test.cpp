// The record of measured bits whose values only a run can give: a store
// takes a bit out and hands back the measurements that wrote it, a
// measurement puts it back, and the list a run reads holds each pending bit
// once, in the order first measured.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "qasm3/pending_measurements.h"

namespace {

InstructionPtr Measurement(uint64_t clbit) {
  auto record = std::make_shared<Instruction>();
  record->clbits = {clbit};
  return record;
}

}  // namespace

TEST(PendingMeasurements, AStoreTakesABitOutAndAMeasurementPutsItBack) {
  PendingMeasurements pending;
  std::vector<InstructionPtr> circuit;  // what keeps the records alive
  auto record = [&](uint64_t b) {
    circuit.push_back(Measurement(b));
    pending.Record(b, circuit.back());
  };
  EXPECT_TRUE(pending.empty());
  for (uint64_t b : {4, 1, 7, 1}) record(b);
  EXPECT_EQ(pending.Bits(), (std::vector<uint64_t>{4, 1, 7}));
  // Both measurements into bit 1 are handed back, in the order they were made.
  EXPECT_EQ(pending.Supersede(1), (std::vector<InstructionPtr>{circuit[1], circuit[3]}));
  EXPECT_TRUE(pending.Supersede(9).empty());  // never measured: nothing changes
  EXPECT_TRUE(pending.Supersede(1).empty());  // superseded already
  EXPECT_FALSE(pending.Holds(1));
  EXPECT_TRUE(pending.Holds(4) && pending.Holds(7));
  EXPECT_EQ(pending.Bits(), (std::vector<uint64_t>{4, 7}));
  // Superseded and measured again before the list is read: once in it, and
  // only the new measurement is the bit's.
  EXPECT_EQ(pending.Supersede(4), (std::vector<InstructionPtr>{circuit[0]}));
  record(4);
  record(2);
  EXPECT_EQ(pending.Bits(), (std::vector<uint64_t>{4, 7, 2}));
  EXPECT_EQ(pending.Supersede(4), (std::vector<InstructionPtr>{circuit[4]}));
  pending.Supersede(7);
  pending.Supersede(2);
  EXPECT_TRUE(pending.empty());
  EXPECT_TRUE(pending.Bits().empty());
  record(3);
  pending.clear();
  EXPECT_TRUE(pending.empty() && pending.Bits().empty() && !pending.Holds(3));
}

TEST(PendingMeasurements, ARecordTheCircuitFreedIsNotHandedBack) {
  // The record holds the measurements weakly: a circuit cleared meanwhile
  // keeps none of them alive, and a store finds nothing to point elsewhere.
  PendingMeasurements pending;
  InstructionPtr kept = Measurement(5);
  {
    InstructionPtr freed = Measurement(5);
    pending.Record(5, freed);
  }
  pending.Record(5, kept);
  EXPECT_EQ(pending.Supersede(5), (std::vector<InstructionPtr>{kept}));
  EXPECT_EQ(kept.use_count(), 1);
}

TEST(PendingMeasurements, HalfOfAMillionBitsStoredOneAtATimeLeaveTheOtherHalfInOrder) {
  constexpr uint64_t kBits = 1000000;
  PendingMeasurements pending;
  InstructionPtr measurement = Measurement(0);
  for (uint64_t b = 0; b < kBits; ++b) pending.Record(b, measurement);
  for (uint64_t b = 0; b < kBits; b += 2) pending.Supersede(b);
  const std::vector<uint64_t>& left = pending.Bits();
  ASSERT_EQ(left.size(), kBits / 2);
  for (std::size_t k = 0; k < left.size(); ++k) EXPECT_EQ(left[k], 2 * k + 1);
}

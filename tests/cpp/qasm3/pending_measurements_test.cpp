// The record of measured bits whose values only a run can give: a store
// takes a bit out, a measurement puts it back, and the list a run reads holds
// each pending bit once, in the order first measured.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qasm3/pending_measurements.h"

TEST(PendingMeasurements, AStoreTakesABitOutAndAMeasurementPutsItBack) {
  PendingMeasurements pending;
  EXPECT_TRUE(pending.empty());
  for (uint64_t b : {4, 1, 7, 1}) pending.Record(b);
  EXPECT_EQ(pending.Bits(), (std::vector<uint64_t>{4, 1, 7}));
  pending.Supersede(1);
  pending.Supersede(9);  // never measured: nothing changes
  EXPECT_FALSE(pending.Holds(1));
  EXPECT_TRUE(pending.Holds(4) && pending.Holds(7));
  EXPECT_EQ(pending.Bits(), (std::vector<uint64_t>{4, 7}));
  // Superseded and measured again before the list is read: once in it.
  pending.Supersede(4);
  pending.Record(4);
  pending.Record(2);
  EXPECT_EQ(pending.Bits(), (std::vector<uint64_t>{4, 7, 2}));
  pending.Supersede(4);
  pending.Supersede(7);
  pending.Supersede(2);
  EXPECT_TRUE(pending.empty());
  EXPECT_TRUE(pending.Bits().empty());
  pending.Record(3);
  pending.clear();
  EXPECT_TRUE(pending.empty() && pending.Bits().empty() && !pending.Holds(3));
}

TEST(PendingMeasurements, HalfOfAMillionBitsStoredOneAtATimeLeaveTheOtherHalfInOrder) {
  constexpr uint64_t kBits = 1000000;
  PendingMeasurements pending;
  for (uint64_t b = 0; b < kBits; ++b) pending.Record(b);
  for (uint64_t b = 0; b < kBits; b += 2) pending.Supersede(b);
  const std::vector<uint64_t>& left = pending.Bits();
  ASSERT_EQ(left.size(), kBits / 2);
  for (std::size_t k = 0; k < left.size(); ++k) EXPECT_EQ(left[k], 2 * k + 1);
}

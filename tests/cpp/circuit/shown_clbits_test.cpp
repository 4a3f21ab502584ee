// The classical bits a circuit shows: every bit but those of the registers
// that discard what they receive, wherever those registers lie.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "circuit/shown_clbits.h"

namespace {

std::shared_ptr<ClassicalRegister> Register(int32_t start, int32_t size, bool discards) {
  auto reg = std::make_shared<ClassicalRegister>();
  reg->start = start;
  reg->size = size;
  reg->discards = discards;
  return reg;
}

}  // namespace

TEST(ShownClbits, TheBitsOfRegistersThatDiscardLeaveTheShotString) {
  // Bits 0-1 shown, 2 discards, 3-5 shown, 6-7 discard (two registers that
  // touch), 8 shown. A shot string holds bit 0 last.
  const ClassicalRegisters registers = {Register(0, 2, false), Register(2, 1, true), Register(3, 3, false),
                                        Register(6, 1, true), Register(7, 1, true), Register(8, 1, false)};
  const DiscardedClbits discarded(registers);
  EXPECT_FALSE(discarded.empty());
  for (uint64_t bit = 0; bit < 10; ++bit) EXPECT_EQ(discarded.Holds(bit), bit == 2 || bit == 6 || bit == 7) << bit;
  EXPECT_EQ(ShownClbitCount(registers), 6u);
  // A shown bit's place among the bits shown: 0 1 _ 2 3 4 _ _ 5.
  const uint64_t places[][2] = {{0, 0}, {1, 1}, {3, 2}, {4, 3}, {5, 4}, {8, 5}};
  for (const auto& place : places) EXPECT_EQ(discarded.ShownIndex(place[0]), place[1]) << place[0];
  const auto map = ShownBitsMap(registers);
  ASSERT_TRUE(map);
  //            bit 8 7 6 5 4 3 2 1 0
  EXPECT_EQ(map("1" "0" "1" "1" "0" "1" "1" "0" "1"), "110101");
  EXPECT_EQ(map("0" "1" "1" "0" "0" "0" "1" "0" "0"), "000000");
  // A string shorter than the registers (a job made before they grew) keeps
  // what it has.
  EXPECT_EQ(map("1101"), "101");
  EXPECT_EQ(map(""), "");
}

TEST(ShownClbits, NothingDiscardedMapsNothing) {
  const ClassicalRegisters registers = {Register(0, 3, false)};
  EXPECT_TRUE(DiscardedClbits(registers).empty());
  EXPECT_FALSE(ShownBitsMap(registers));
  EXPECT_FALSE(ShownBitsMap({}));
  EXPECT_EQ(ShownClbitCount(registers), 3u);
}

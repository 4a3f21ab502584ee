// The classical bits a circuit shows: every bit but those of the registers
// that discard what they receive, wherever those registers lie, and only the
// bits of its output registers when it has some; the texts and the drawing
// name every bit but the discarded ones.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "circuit/shown_clbits.h"

namespace {

std::shared_ptr<ClassicalRegister> Register(int32_t start, int32_t size, bool discards, bool output = false) {
  auto reg = std::make_shared<ClassicalRegister>();
  reg->start = start;
  reg->size = size;
  reg->discards = discards;
  reg->is_output = output;
  return reg;
}

}  // namespace

TEST(ShownClbits, TheBitsOfRegistersThatDiscardLeaveTheShotString) {
  // Bits 0-1 shown, 2 discards, 3-5 shown, 6-7 discard (two registers that
  // touch), 8 shown. A shot string holds bit 0 last.
  const ClassicalRegisters registers = {Register(0, 2, false), Register(2, 1, true), Register(3, 3, false),
                                        Register(6, 1, true), Register(7, 1, true), Register(8, 1, false)};
  for (const ClbitRule rule : {ClbitRule::kNamed, ClbitRule::kShown}) {
    const LeftOutClbits discarded(registers, rule);
    EXPECT_FALSE(discarded.empty());
    for (uint64_t bit = 0; bit < 10; ++bit) EXPECT_EQ(discarded.Holds(bit), bit == 2 || bit == 6 || bit == 7) << bit;
    EXPECT_EQ(ClbitCount(registers, rule), 6u);
    // A kept bit's place among the bits kept: 0 1 _ 2 3 4 _ _ 5.
    const uint64_t places[][2] = {{0, 0}, {1, 1}, {3, 2}, {4, 3}, {5, 4}, {8, 5}};
    for (const auto& place : places) EXPECT_EQ(discarded.KeptIndex(place[0]), place[1]) << place[0];
    // The bits kept in order, as many as asked for; a bit past the
    // registers (none here) is kept.
    EXPECT_EQ(KeptClbits(registers, 9, rule), (std::vector<uint64_t>{0, 1, 3, 4, 5, 8}));
    EXPECT_EQ(KeptClbits(registers, 9, rule, 3), (std::vector<uint64_t>{0, 1, 3}));
    EXPECT_EQ(KeptClbits(registers, 10, rule, 7), (std::vector<uint64_t>{0, 1, 3, 4, 5, 8, 9}));
  }
  EXPECT_EQ(NamedButUnshownRegister(registers), nullptr);
  const auto map = ShownBitsMap(registers);
  ASSERT_TRUE(map);
  //            bit 8 7 6 5 4 3 2 1 0
  EXPECT_EQ(map("1" "0" "1" "1" "0" "1" "1" "0" "1"), "110101");
  EXPECT_EQ(map("0" "1" "1" "0" "0" "0" "1" "0" "0"), "000000");
  // A string shorter than the registers (a job made before they grew) keeps
  // what it has; any character is kept as it stands (a register text's X).
  EXPECT_EQ(map("1101"), "101");
  EXPECT_EQ(map("X-X1X0X1X"), "X1X01X");
  EXPECT_EQ(map(""), "");
}

TEST(ShownClbits, OutputRegistersAloneAreShownAndEveryOtherBitIsNamed) {
  // Bits 0-1 a plain register, 2 an output, 3 discards, 4-5 an output.
  const ClassicalRegisters registers = {Register(0, 2, false), Register(2, 1, false, true), Register(3, 1, true),
                                        Register(4, 2, false, true)};
  EXPECT_TRUE(HasOutputRegisters(registers));
  EXPECT_EQ(ClbitCount(registers, ClbitRule::kShown), 3u);
  EXPECT_EQ(ClbitCount(registers, ClbitRule::kNamed), 5u);
  EXPECT_EQ(NamedButUnshownRegister(registers), registers[0].get());
  const LeftOutClbits named(registers, ClbitRule::kNamed);
  for (uint64_t bit = 0; bit < 6; ++bit) EXPECT_EQ(named.Holds(bit), bit == 3) << bit;
  const LeftOutClbits unshown(registers, ClbitRule::kShown);
  for (uint64_t bit = 0; bit < 6; ++bit) EXPECT_EQ(unshown.Holds(bit), bit < 2 || bit == 3) << bit;
  EXPECT_EQ(KeptClbits(registers, 6, ClbitRule::kShown), (std::vector<uint64_t>{2, 4, 5}));
  EXPECT_EQ(KeptClbits(registers, 6, ClbitRule::kNamed), (std::vector<uint64_t>{0, 1, 2, 4, 5}));
  const auto map = ShownBitsMap(registers);
  ASSERT_TRUE(map);
  //            bit 5 4 3 2 1 0
  EXPECT_EQ(map("1" "0" "1" "1" "0" "1"), "101");

  // Output registers of no bits show nothing and hide nothing; an output
  // mark on a register that discards is no output.
  const ClassicalRegisters empty_outputs = {Register(0, 2, false), Register(2, 0, false, true),
                                            Register(2, 1, true, true)};
  EXPECT_FALSE(HasOutputRegisters(empty_outputs));
  EXPECT_EQ(ShownClbitCount(empty_outputs), 2u);
  EXPECT_EQ(NamedButUnshownRegister(empty_outputs), nullptr);
  // Every register an output: all shown.
  const ClassicalRegisters all_outputs = {Register(0, 2, false, true), Register(2, 1, false, true)};
  EXPECT_FALSE(ShownBitsMap(all_outputs));
  EXPECT_EQ(NamedButUnshownRegister(all_outputs), nullptr);
}

TEST(ShownClbits, NothingLeftOutMapsNothing) {
  const ClassicalRegisters registers = {Register(0, 3, false)};
  EXPECT_TRUE(LeftOutClbits(registers, ClbitRule::kShown).empty());
  EXPECT_FALSE(ShownBitsMap(registers));
  EXPECT_FALSE(ShownBitsMap({}));
  EXPECT_EQ(ShownClbitCount(registers), 3u);
}

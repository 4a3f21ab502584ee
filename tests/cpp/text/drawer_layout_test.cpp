// Column layout, wire labels, folding and whole drawings of the text drawer.
#include <gtest/gtest.h>

#include <stdexcept>

#include "circuit/errors.h"
#include "circuit/gate_ids.h"
#include "text_test_support.h"

using namespace text_test;
using Lines = std::vector<std::string>;

namespace {
// The piece is a string rather than a char because the line-drawing glyphs take several bytes in
// UTF-8. The count is therefore in glyphs, which equals columns for one-glyph pieces. A count of
// zero or less gives an empty string.
std::string Repeat(const std::string& piece, int count) {
  std::string text;
  for (int k = 0; k < count; ++k) text += piece;
  return text;
}
}  // namespace

TEST(TextDrawerLayout, EmptyCircuitIsTheLabelBlockAndOneBlankColumn) {
  auto qc = MakeCircuit({{"q", 2}});
  const CircuitTextDrawer drawer(*qc, true, true, 80);
  // "q[0]: " is six characters, so the block mark stands in column 6 and the first instruction
  // would start in column 7.
  EXPECT_EQ(drawer.label_width, 6u);
  // Each wire has a row of its own with a spacer row above it, and one more row closes the
  // drawing: 2 * 2 + 1 = 5.
  EXPECT_EQ(drawer.row_count, 5u);
  // The end of the drawing is the last entry of the list even when nothing folds. Here that is six
  // label columns plus the mark.
  EXPECT_EQ(drawer.fold_breaks, std::vector<uint64_t>({7}));
  EXPECT_EQ(DrawnLines(*qc), Lines({"        ", "q[0]: ■ ", "        ", "q[1]: ■ ", "        "}));
  EXPECT_EQ(CircuitDrawingText(*qc), "        \nq[0]: ■ \n        \nq[1]: ■ \n        \n");
}

TEST(TextDrawerLayout, LabelBlockFitsTheLongestIndexAndBundlesClassicalBits) {
  // Twelve ancillas: two digits, so the label of a[11] still fits.
  auto qc = MakeCircuit({{"q", 3}}, {}, {{"a", 12}});
  const Lines lines = DrawnLines(*qc);
  // Fifteen wires give 2 * 15 + 1 = 31 rows. Wire w is on row 2w + 1, so a[11], the fifteenth
  // wire, is on row 29.
  ASSERT_EQ(lines.size(), 31u);
  EXPECT_EQ(lines[1], "q[0]:  ■ ");
  EXPECT_EQ(lines[29], "a[11]: ■ ");

  // The bundle carries the first register's name and the count of all bits.
  auto two_registers = MakeCircuit({{"q", 1}}, {{"c", 3}, {"flags", 1}});
  const Lines bundle = DrawnLines(*two_registers);
  // The label block is ten columns wide, the length of "flags[0]: ", although that label is never
  // drawn: the classical register names count towards the width too. The bundle takes the row
  // after the single qubit's three rows.
  EXPECT_EQ(bundle[3], "c: 4/     ■ ");
}

TEST(TextDrawerLayout, BellCircuitWithMeasurements) {
  auto qc = MakeCircuit({{"q", 2}}, {{"c", 2}});
  Add(*qc, gate_id::kH, {0});
  Add(*qc, gate_id::kCX, {0, 1});
  Measure(*qc, 0, 0);
  Measure(*qc, 1, 1);
  // The boxes start in columns 7, 12, 17 and 22. The two measurements cannot share a column,
  // because the double line of the first crosses wire 1 on its way to the bundle. Each bit index
  // stands directly under its double line, in columns 19 and 24.
  EXPECT_EQ(DrawnLines(*qc), Lines({
                                 "       ┌───┐     ┌───┐      ",
                                 "q[0]: ■┤ H ├──■──┤ M ├───── ",
                                 "       └───┘┌─┴─┐└─╥─┘┌───┐ ",
                                 "q[1]: ■─────┤ X ├──║──┤ M ├ ",
                                 "            └───┘  ║  └─╥─┘ ",
                                 "c: 2/ ■════════════╩════╩══ ",
                                 "                   0    1   ",
                             }));
}

TEST(TextDrawerLayout, AMeasurementThatDiscardsIsABoxWithoutALineAndTheBundleLeavesItsRegisterOut) {
  // The bundle is named after the first register it shows and counts only
  // the bits it shows; a measurement into the register that discards has no
  // line to it and no bit index.
  auto qc = MakeCircuit({{"q", 2}}, {{"discarded", 1}, {"c", 2}});
  qc->classical_registers[0]->discards = true;
  Add(*qc, gate_id::kH, {0});
  Measure(*qc, 0, 0);
  // Classical bits are numbered across the whole circuit: bit 0 belongs to the discarding
  // register, bits 1 and 2 to c. Bit 2 is therefore drawn with index 1, its place within the bits
  // the bundle shows.
  Measure(*qc, 1, 2);
  EXPECT_EQ(DrawnLines(*qc), Lines({
                                 "       ┌───┐┌───┐      ",
                                 "q[0]: ■┤ H ├┤ M ├───── ",
                                 "       └───┘└───┘┌───┐ ",
                                 "q[1]: ■──────────┤ M ├ ",
                                 "                 └─╥─┘ ",
                                 "c: 2/ ■════════════╩══ ",
                                 "                   1   ",
                             }));
  // Nothing shown: no bundle at all.
  auto alone = MakeCircuit({{"q", 1}}, {{"discarded", 1}});
  alone->classical_registers[0]->discards = true;
  Measure(*alone, 0, 0);
  EXPECT_EQ(DrawnLines(*alone), Lines({"       ┌───┐ ", "q[0]: ■┤ M ├ ", "       └───┘ "}));
}

TEST(TextDrawerLayout, OneQubitGatesShareAColumnUntilAWireRepeats) {
  auto qc = MakeCircuit({{"q", 2}});
  Add(*qc, gate_id::kH, {0});
  Add(*qc, gate_id::kH, {1});
  Add(*qc, gate_id::kH, {0});
  // The first two gates touch different wires and both start in column 7; the third needs wire 0
  // again and moves to column 12. Where the stacked boxes touch, the bottom edge of one and the
  // top edge of the other merge into a single row.
  EXPECT_EQ(DrawnLines(*qc), Lines({
                                 "       ┌───┐┌───┐ ",
                                 "q[0]: ■┤ H ├┤ H ├ ",
                                 "       ├───┤└───┘ ",
                                 "q[1]: ■┤ H ├───── ",
                                 "       └───┘      ",
                             }));
}

TEST(TextDrawerLayout, NarrowerMemberOfASharedColumnIsDrawnOnToItsWidth) {
  auto qc = MakeCircuit({{"q", 2}});
  Add(*qc, gate_id::kH, {0});
  Add(*qc, gate_id::kRX, {1}, {kPi / 2});
  // The RX box covers columns 7 to 18 and the H box ends at 11. Wire 0 is filled from 12 to 19,
  // which includes the spare last column, so that row has no trailing blank. The ┴ is the H box's
  // corner merged into the wider top edge below it.
  EXPECT_EQ(DrawnLines(*qc), Lines({
                                 "       ┌───┐        ",
                                 "q[0]: ■┤ H ├────────",
                                 "       ├───┴──────┐ ",
                                 "q[1]: ■┤ RX(pi/2) ├ ",
                                 "       └──────────┘ ",
                             }));
}

TEST(TextDrawerLayout, BarrierSeparatesColumnsWhetherDrawnOrNot) {
  auto qc = MakeCircuit({{"q", 2}});
  Add(*qc, gate_id::kH, {0});
  Add(*qc, gate_id::kBarrier, {1});
  Add(*qc, gate_id::kH, {1});
  // A drawn barrier takes three columns of its own, 12 to 14, with its mark in the middle one, so
  // the second H starts in column 15.
  EXPECT_EQ(DrawnLines(*qc), Lines({
                                 "       ┌───┐         ",
                                 "q[0]: ■┤ H ├──────── ",
                                 "       └───┘ ╎ ┌───┐ ",
                                 "q[1]: ■──────╎─┤ H ├ ",
                                 "             ╎ └───┘ ",
                             }));
  // Without its picture the barrier takes no width, yet it still keeps the second H out of the
  // first column. The two gates are on different wires and would otherwise share it.
  EXPECT_EQ(DrawnLines(*qc, 80, false), Lines({
                                            "       ┌───┐      ",
                                            "q[0]: ■┤ H ├───── ",
                                            "       └───┘┌───┐ ",
                                            "q[1]: ■─────┤ H ├ ",
                                            "            └───┘ ",
                                        }));
}

TEST(TextDrawerLayout, BarriersOnSeveralWiresStandInOneColumn) {
  auto qc = MakeCircuit({{"q", 2}});
  Add(*qc, gate_id::kBarrier, {0});
  Add(*qc, gate_id::kBarrier, {1});
  Add(*qc, gate_id::kCX, {0, 1});
  // Both barriers use columns 7 to 9, so the CX starts in column 10. Placed one after the other
  // they would push it to 13.
  EXPECT_EQ(DrawnLines(*qc), Lines({
                                 "        ╎       ",
                                 "q[0]: ■─╎───■── ",
                                 "        ╎ ┌─┴─┐ ",
                                 "q[1]: ■─╎─┤ X ├ ",
                                 "        ╎ └───┘ ",
                             }));
}

TEST(TextDrawerLayout, FoldedDrawingRepeatsTheLabelsAfterEachBreak) {
  auto qc = MakeCircuit({{"q", 1}});
  for (int k = 0; k < 6; ++k) Add(*qc, gate_id::kH, {0});
  const CircuitTextDrawer drawer(*qc, true, true, 30);
  // Three boxes of five columns end at 7 + 15 = 22, the first break. The second segment spends one
  // column each on » and «, seven on the repeated labels and mark, and fifteen on boxes: 22 + 2 +
  // 7 + 15 = 46, the end of the drawing.
  EXPECT_EQ(drawer.fold_breaks, std::vector<uint64_t>({22, 46}));
  EXPECT_EQ(DrawnLines(*qc, 30), Lines({
                                     "       ┌───┐┌───┐┌───┐»",
                                     "q[0]: ■┤ H ├┤ H ├┤ H ├»",
                                     "       └───┘└───┘└───┘»",
                                     "«       ┌───┐┌───┐┌───┐ ",
                                     "«q[0]: ■┤ H ├┤ H ├┤ H ├ ",
                                     "«       └───┘└───┘└───┘ ",
                                 }));
  // Never folding: -1 and every other negative width.
  for (int32_t fold : {-1, -7}) {
    // A single segment is left, so one wire gives three lines and neither » nor « appears.
    const Lines lines = DrawnLines(*qc, fold);
    ASSERT_EQ(lines.size(), 3u) << fold;
    EXPECT_EQ(lines[1], "q[0]: ■┤ H ├┤ H ├┤ H ├┤ H ├┤ H ├┤ H ├ ");
  }
}

TEST(TextDrawerLayout, FoldAtEightyBreaksBeforeColumnSeventy) {
  auto qc = MakeCircuit({{"q", 1}});
  for (int k = 0; k < 14; ++k) Add(*qc, gate_id::kH, {0});
  const CircuitTextDrawer drawer(*qc, true, true, 80);
  // Gates start at 7, 12, ..., 67; the one at 72 would start 70 columns in.
  ASSERT_EQ(drawer.fold_breaks.size(), 2u);
  // Thirteen boxes fill columns 7 to 71, and the fourteenth moves to the next segment.
  EXPECT_EQ(drawer.fold_breaks[0], 72u);
  const Lines lines = DrawnLines(*qc);
  ASSERT_EQ(lines.size(), 6u);
  // The glyph » is two bytes in UTF-8, so the last two bytes of the line are compared, not the
  // last one.
  EXPECT_EQ(lines[1].substr(lines[1].size() - 2), "»");
  EXPECT_EQ(lines[4].rfind("«q[0]: ■", 0), 0u);
}

TEST(TextDrawerLayout, FoldWidthsZeroToTenAreRefused) {
  auto qc = MakeCircuit({{"q", 1}});
  Add(*qc, gate_id::kH, {0});
  for (int32_t fold : {0, 1, 5, 9, 10}) {
    EXPECT_THROW(CircuitTextDrawer(*qc, true, true, fold), std::invalid_argument) << fold;
  }
  // Eleven is the smallest positive width accepted. Negative widths pass as well, but mean no
  // folding.
  EXPECT_NO_THROW(CircuitTextDrawer(*qc, true, true, 11));
}

TEST(TextDrawerLayout, NarrowFoldsKeepEveryGateAndStayInsideTheCanvas) {
  // Widths just above 10 break before nearly every placement; no gate may be
  // written over by a break, and nothing may fall outside the canvas.
  auto qc = MakeCircuit({{"q", 3}}, {{"c", 1}});
  for (int k = 0; k < 4; ++k) {
    Add(*qc, gate_id::kH, {0});
    Add(*qc, gate_id::kH, {1});
    Add(*qc, gate_id::kBarrier, {0});
    Add(*qc, gate_id::kBarrier, {2});
    // With its control on wire 2 and its target on wire 0, this gate spans all three wires, so it
    // can share a column with none of the others.
    Add(*qc, gate_id::kCX, {2, 0});
  }
  for (int32_t fold : {11, 12, 15, 19, 20, 25}) {
    const CircuitTextDrawer drawer(*qc, true, true, fold);
    const Lines lines = DrawnLines(*qc, fold);
    std::size_t boxes_h = 0;
    std::size_t boxes_x = 0;
    for (const std::string& line : lines) {
      // Stepping on by one byte may land inside a glyph, but a UTF-8 pattern cannot match from
      // there, so each box is counted once.
      for (std::size_t pos = line.find("┤ H ├"); pos != std::string::npos; pos = line.find("┤ H ├", pos + 1)) ++boxes_h;
      for (std::size_t pos = line.find("┤ X ├"); pos != std::string::npos; pos = line.find("┤ X ├", pos + 1)) ++boxes_x;
    }
    // Four rounds of two H gates and one CX make 8 H boxes and 4 X boxes. A box overwritten or cut
    // by a break would no longer match and would lower the count.
    EXPECT_EQ(boxes_h, 8u) << "fold " << fold;
    EXPECT_EQ(boxes_x, 4u) << "fold " << fold;
    EXPECT_EQ(drawer.canvas_width, drawer.total_width + 1);
    // Each segment prints row_count lines, so a remainder would mean an incomplete segment.
    EXPECT_EQ(lines.size() % drawer.row_count, 0u);
  }
}

TEST(TextDrawerLayout, ConditionedGateHangsItsConditionBelow) {
  auto qc = MakeCircuit({{"q", 2}}, {{"c", 2}});
  ConditionOnBit(Add(*qc, gate_id::kX, {0}), 1, 1);
  // The condition text starts under the connector in column 9 and, being nine characters long,
  // ends in column 17. It is wider than the box, so it sets the width of the column, and all wires
  // are drawn on to 17.
  EXPECT_EQ(DrawnLines(*qc), Lines({
                                 "       ┌───┐       ",
                                 "q[0]: ■┤ X ├────── ",
                                 "       └─┬─┘       ",
                                 "q[1]: ■──│──────── ",
                                 "         │         ",
                                 "c: 2/ ■══╧════════ ",
                                 "         c[1] == 1 ",
                             }));
}

TEST(TextDrawerLayout, ConditionedWireRunsOnThroughTheNextSharedColumn) {
  auto qc = MakeCircuit({{"q", 2}}, {{"c", 1}});
  ConditionOnBit(Add(*qc, gate_id::kX, {0}), 0, 1);
  Add(*qc, gate_id::kRX, {1}, {kPi / 2});
  const Lines lines = DrawnLines(*qc);
  // x box 7..11, condition text "c[0] == 1" from 9 to 17, the rx box from 18 on;
  // wire 0 is carried through the rx column (and one column beyond it).
  EXPECT_EQ(lines[1], "q[0]: ■┤ X ├" + Repeat("─", 19));
  // The RX gate cannot move into the first column although its wire has no gate there, because the
  // condition's connector crosses wire 1.
  EXPECT_EQ(lines[3], "q[1]: ■──│────────┤ RX(pi/2) ├ ");
  // The twelve added glyphs match the width of the RX box, columns 18 to 29. Unlike wire 0, the
  // bundle leaves the spare last column blank.
  EXPECT_EQ(lines[5], "c: 1/ ■══╧════════" + Repeat("═", 12) + " ");
  EXPECT_EQ(lines[6], Repeat(" ", 9) + "c[0] == 1" + Repeat(" ", 13));
}

TEST(TextDrawerLayout, SwappedControlledAndCompositeCircuit) {
  auto qc = MakeCircuit({{"q", 3}}, {{"c", 1}});
  Add(*qc, gate_id::kSWAP, {0, 2});
  Add(*qc, gate_id::kCZ, {2, 1});
  auto sub = Composite(qc->instructions, "sub", {1, 2});
  // The nested gates use the circuit's own wires 1 and 2. The drawing shows none of them, just one
  // box whose 0 and 1 number the composite's wires by their place in its list.
  Add(sub->nested, gate_id::kH, {1});
  Add(sub->nested, gate_id::kCX, {1, 2});
  Measure(*qc, 2, 0);
  // The widths add up to 7 for labels and mark, 3 for the swap, 5 for the controlled Z, 9 for the
  // composite and 5 for the measurement. With the spare column that is 30, the length of every
  // row.
  EXPECT_EQ(DrawnLines(*qc), Lines({
                                 Repeat(" ", 30),
                                 "q[0]: ■─╳─" + Repeat("─", 19) + " ",
                                 "        │ ┌───┐┌───────┐      ",
                                 "q[1]: ■─│─┤ Z ├┤0      ├───── ",
                                 "        │ └─┬─┘│  sub  │┌───┐ ",
                                 "q[2]: ■─╳───■──┤1      ├┤ M ├ ",
                                 "               └───────┘└─╥─┘ ",
                                 "c: 1/ ■" + Repeat("═", 19) + "╩══ ",
                                 Repeat(" ", 26) + "0   ",
                             }));
}

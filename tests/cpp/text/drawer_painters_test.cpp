// The painters of the text drawer, checked on the cells they write from the
// first instruction column on (column 7 for one-letter registers).
#include <gtest/gtest.h>

#include "circuit/errors.h"
#include "circuit/gate_ids.h"
#include "text_test_support.h"

using namespace text_test;
using Lines = std::vector<std::string>;

namespace {

constexpr uint64_t kFirstColumn = 7;  // label block "q[0]: " and the block mark

// Width of a lone instruction: the drawing ends where it ends.
uint64_t Width(const QuantumCircuit& qc) {
  const CircuitTextDrawer drawer(qc, true, true, -1);
  return drawer.total_width - (drawer.label_width + 1);
}

Lines Window(const QuantumCircuit& qc, uint64_t row_first, uint64_t row_last, uint64_t count,
             uint64_t first = kFirstColumn) {
  const CircuitTextDrawer drawer(qc, true, true, -1);
  return CanvasWindow(drawer, row_first, row_last, first, count);
}

}  // namespace

TEST(TextDrawerPainters, OneWireBoxTextsAndWidths) {
  struct Case {
    int32_t id;
    std::vector<double> params;
    std::vector<std::string> names;
    std::string middle;
  };
  using namespace gate_id;
  const Case cases[] = {
      {kH, {}, {}, "┤ H ├"},
      {kRX, {kPi / 2}, {}, "┤ RX(pi/2) ├"},             // 8 characters: no blank added
      {kRX, {kPi / 2, kPi}, {}, "┤ RX(pi/2, pi) ├"},    // two angles
      {kReset, {}, {}, "┤ |0> ├"},
      {kPSym, {}, {"thet"}, "┤ P(thet)  ├"},            // 7 characters get a blank
      {kPSym, {}, {"ab"}, "┤ P(ab) ├"},                 // 5 characters never do
      {kRXSym, {}, {"theta"}, "┤ RX(theta)  ├"},        // symbolic names as they are
      {kRZ, {0.1}, {}, "┤ RZ(1.00000000000000006e-01)  ├"},
      {kDelay, {2.9}, {}, "┤ delay[2] ns  ├"},          // truncated duration
      {kDelay, {}, {}, "┤ delay ├"},
      {kDelaySym, {}, {"t", "3"}, "┤ delay[t] ns  ├"},
  };
  for (const Case& c : cases) {
    auto qc = MakeCircuit({{"q", 1}});
    Add(*qc, c.id, {0}, c.params, c.names);
    const Lines rows = Window(*qc, 0, 2, Width(*qc));
    const std::u32string middle = WidenText(c.middle);
    EXPECT_EQ(rows[1], c.middle) << c.id;
    EXPECT_EQ(Width(*qc), middle.size()) << c.id;
    EXPECT_EQ(rows[0], "┌" + std::string() + [&] {
      std::string edge;
      for (std::size_t k = 2; k < middle.size(); ++k) edge += "─";
      return edge;
    }() + "┐") << c.id;
  }
}

TEST(TextDrawerPainters, ControlledGatesJoinTheControlToTheBoxMiddle) {
  {  // control above
    auto qc = MakeCircuit({{"q", 2}});
    Add(*qc, gate_id::kCX, {0, 1});
    EXPECT_EQ(Window(*qc, 0, 4, 5), Lines({"     ", "──■──", "┌─┴─┐", "┤ X ├", "└───┘"}));
    EXPECT_EQ(Width(*qc), 5u);
  }
  {  // control below
    auto qc = MakeCircuit({{"q", 2}});
    Add(*qc, gate_id::kCX, {1, 0});
    EXPECT_EQ(Window(*qc, 0, 4, 5), Lines({"┌───┐", "┤ X ├", "└─┬─┘", "──■──", "     "}));
  }
  {  // a wire between control and target is crossed
    auto qc = MakeCircuit({{"q", 3}});
    Add(*qc, gate_id::kCX, {0, 2});
    EXPECT_EQ(Window(*qc, 0, 6, 5), Lines({"     ", "──■──", "  │  ", "──│──", "┌─┴─┐", "┤ X ├", "└───┘"}));
  }
  {  // an even box text gets a blank so the connector meets its middle
    auto qc = MakeCircuit({{"q", 2}});
    Add(*qc, gate_id::kCSX, {0, 1});
    EXPECT_EQ(Window(*qc, 1, 4, 7), Lines({"───■───", "┌──┴──┐", "┤ Sx  ├", "└─────┘"}));
  }
  {  // symbolic angle
    auto qc = MakeCircuit({{"q", 2}});
    Add(*qc, gate_id::kCRXSym, {0, 1}, {}, {"theta"});
    EXPECT_EQ(Window(*qc, 3, 3, 15), Lines({"┤ RX(theta)   ├"}));
  }
}

TEST(TextDrawerPainters, ConditionedControlledGate) {
  auto qc = MakeCircuit({{"q", 2}}, {{"c", 2}});
  ConditionOnRegister(Add(*qc, gate_id::kCX, {0, 1}), qc->classical_registers[0], 1);
  EXPECT_EQ(Width(*qc), 8u);
  EXPECT_EQ(Window(*qc, 0, 6, 8), Lines({
                                      "        ",
                                      "──■─────",
                                      "┌─┴─┐   ",
                                      "┤ X ├───",
                                      "└─┬─┘   ",
                                      "══╧═════",
                                      "  c == 1",
                                  }));
}

TEST(TextDrawerPainters, RzzDrawsTwoDotsAndItsTextBesideTheConnector) {
  auto qc = MakeCircuit({{"q", 2}});
  Add(*qc, gate_id::kRZZ, {0, 1}, {kPi / 2});
  EXPECT_EQ(Width(*qc), 11u);
  EXPECT_EQ(Window(*qc, 1, 3, 11), Lines({"─■─────────", " │ZZ(pi/2) ", "─■─────────"}));
}

TEST(TextDrawerPainters, ToffoliJoinsBothControls) {
  {  // target between the controls
    auto qc = MakeCircuit({{"q", 3}});
    Add(*qc, gate_id::kCCX, {0, 2, 1});
    EXPECT_EQ(Window(*qc, 0, 6, 5), Lines({"     ", "──■──", "┌─┴─┐", "┤ X ├", "└─┬─┘", "──■──", "     "}));
  }
  {  // target above both: one connector down, through the upper control's dot
    auto qc = MakeCircuit({{"q", 3}});
    Add(*qc, gate_id::kCCX, {1, 2, 0});
    EXPECT_EQ(Window(*qc, 0, 5, 5), Lines({"┌───┐", "┤ X ├", "└─┬─┘", "──■──", "  │  ", "──■──"}));
  }
  {  // a composite labelled ccx in any case is drawn the same
    auto qc = MakeCircuit({{"q", 3}});
    Composite(qc->instructions, "CcX", {1, 2, 0});
    EXPECT_EQ(Window(*qc, 0, 5, 5), Lines({"┌───┐", "┤ X ├", "└─┬─┘", "──■──", "  │  ", "──■──"}));
  }
  {  // conditioned, with an unrelated wire between its qubits
    auto qc = MakeCircuit({{"q", 4}}, {{"c", 1}});
    ConditionOnRegister(Add(*qc, gate_id::kCCX, {0, 1, 3}), qc->classical_registers[0], 1);
    const CircuitTextDrawer drawer(*qc, true, true, -1);
    EXPECT_EQ(CanvasWindow(drawer, 5, 5, kFirstColumn, 8), Lines({"──│─────"}));  // wire 2
    EXPECT_EQ(CanvasWindow(drawer, 10, 10, kFirstColumn, 8), Lines({"  c == 1"}));
  }
}

TEST(TextDrawerPainters, MultiControlledCompositesSortTheirControls) {
  {
    auto qc = MakeCircuit({{"q", 4}});
    Composite(qc->instructions, "mcx", {0, 1, 2, 3});
    EXPECT_EQ(Window(*qc, 0, 8, 5),
              Lines({"     ", "──■──", "  │  ", "──■──", "  │  ", "──■──", "┌─┴─┐", "┤ X ├", "└───┘"}));
  }
  {
    auto qc = MakeCircuit({{"q", 4}});
    Composite(qc->instructions, "MCX", {3, 0, 1});
    EXPECT_EQ(Window(*qc, 0, 8, 5),
              Lines({"     ", "──■──", "┌─┴─┐", "┤ X ├", "└─┬─┘", "──│──", "  │  ", "──■──", "     "}));
  }
  {  // mcphase: numbers when it has them, else its parameter names
    auto qc = MakeCircuit({{"q", 3}});
    Composite(qc->instructions, "mcphase", {0, 1, 2}, {kPi / 2});
    EXPECT_EQ(Window(*qc, 5, 5, 11), Lines({"┤ P(pi/2) ├"}));
    auto symbolic = MakeCircuit({{"q", 3}});
    Composite(symbolic->instructions, "mcphase", {0, 1, 2}, {}, {"theta"});
    EXPECT_EQ(Window(*symbolic, 5, 5, 13), Lines({"┤ P(theta)  ├"}));
  }
  {  // a single-wire mcx has no control to take
    auto qc = MakeCircuit({{"q", 2}});
    Composite(qc->instructions, "mcx", {1});
    EXPECT_THROW(CircuitTextDrawer(*qc, true, true, 80), std::out_of_range);
  }
}

TEST(TextDrawerPainters, MultiWireBoxes) {
  {
    auto qc = MakeCircuit({{"q", 2}});
    Add(*qc, gate_id::kDCX, {0, 1});
    EXPECT_EQ(Width(*qc), 9u);
    EXPECT_EQ(Window(*qc, 0, 4, 9), Lines({"┌───────┐", "┤0      ├", "│  Dcx  │", "┤1      ├", "└───────┘"}));
  }
  {  // a wire inside the box that the gate does not touch
    auto qc = MakeCircuit({{"q", 3}});
    Add(*qc, gate_id::kDCX, {0, 2});
    EXPECT_EQ(Window(*qc, 0, 6, 9), Lines({"┌───────┐", "┤0      ├", "│       │", "┤  Dcx  ├", "│       │",
                                           "┤1      ├", "└───────┘"}));
  }
  {  // a one-wire box carries wire label and text on one row
    auto qc = MakeCircuit({{"q", 1}});
    Add(*qc, gate_id::kUnitary, {0});
    EXPECT_EQ(Width(*qc), 13u);
    EXPECT_EQ(Window(*qc, 0, 2, 13), Lines({"┌───────────┐", "┤0 unitary  ├", "└───────────┘"}));
  }
  {  // wire labels follow the order of the wire list
    auto qc = MakeCircuit({{"q", 3}});
    Composite(qc->instructions, "ab", {2, 0});
    const Lines rows = Window(*qc, 1, 5, 2);
    EXPECT_EQ(rows[0], "┤1");
    EXPECT_EQ(rows[4], "┤0");
  }
  {  // two-digit wires widen the label column
    auto qc = MakeCircuit({{"q", 12}});
    Add(*qc, gate_id::kDCX, {10, 11});
    EXPECT_EQ(Width(*qc), 10u);
  }
  {  // Pauli letters replace the numbers
    auto qc = MakeCircuit({{"q", 3}});
    auto record = Composite(qc->instructions, "pauli", {0, 1, 2});
    record->pauli_letters = {"X", "Y", "Z"};
    EXPECT_EQ(Window(*qc, 1, 5, 11),
              Lines({"┤X        ├", "│         │", "┤Y pauli  ├", "│         │", "┤Z        ├"}));
  }
  {
    auto qc = MakeCircuit({{"q", 2}});
    Add(*qc, gate_id::kRXX, {0, 1}, {kPi / 2});
    EXPECT_EQ(Window(*qc, 2, 2, 15), Lines({"│  RXX(pi/2)  │"}));
  }
}

TEST(TextDrawerPainters, CompositeWithControlsJoinsThemAboveAndBelow) {
  auto qc = MakeCircuit({{"q", 4}});
  auto record = Composite(qc->instructions, "gate", {0, 3, 1});
  record->num_controls = 2;
  EXPECT_EQ(Window(*qc, 0, 8, 9), Lines({"         ", "────■────", "┌───┴───┐", "┤0 gate ├", "└───┬───┘",
                                         "────│────", "    │    ", "────■────", "         "}));
  // More controls than qubits cannot be drawn.
  record->num_controls = 4;
  EXPECT_THROW(CircuitTextDrawer(*qc, true, true, 80), std::out_of_range);
}

TEST(TextDrawerPainters, TargetBoxOfTheCyComposite) {
  {
    auto qc = MakeCircuit({{"q", 3}});
    Composite(qc->instructions, "cy", {2, 0});
    EXPECT_EQ(Window(*qc, 0, 5, 5), Lines({"┌───┐", "┤ Y ├", "└─┬─┘", "──│──", "  │  ", "──■──"}));
  }
  {
    auto qc = MakeCircuit({{"q", 3}});
    Composite(qc->instructions, "CY", {0, 2});
    EXPECT_EQ(Window(*qc, 0, 6, 5), Lines({"     ", "──■──", "  │  ", "──│──", "┌─┴─┐", "┤ Y ├", "└───┘"}));
  }
}

TEST(TextDrawerPainters, MeasurementDrawsItsDoubleLineAndBitIndex) {
  {
    auto qc = MakeCircuit({{"q", 1}}, {{"c", 1}});
    Measure(*qc, 0, 0);
    EXPECT_EQ(Width(*qc), 5u);
    EXPECT_EQ(Window(*qc, 0, 4, 5), Lines({"┌───┐", "┤ M ├", "└─╥─┘", "══╩══", "  0  "}));
  }
  {  // a long bit index widens the drawing and the qubit's wire
    auto qc = MakeCircuit({{"q", 1}}, {{"c", 1}});
    Measure(*qc, 0, 12345);
    EXPECT_EQ(Width(*qc), 7u);
    EXPECT_EQ(Window(*qc, 1, 4, 7), Lines({"┤ M ├──", "└─╥─┘  ", "══╩════", "  12345"}));
  }
  {  // conditioned, last quantum wire: the index stands right of the box
    auto qc = MakeCircuit({{"q", 2}}, {{"c", 2}});
    ConditionOnRegister(Measure(*qc, 1, 0), qc->classical_registers[0], 1);
    EXPECT_EQ(Window(*qc, 2, 6, 8), Lines({"┌───┐   ", "┤ M ├───", "└─╥─┘0  ", "══╩═════", "  c == 1"}));
  }
  {  // conditioned, higher wire: the index stands beside the double line
    auto qc = MakeCircuit({{"q", 2}}, {{"c", 2}});
    ConditionOnRegister(Measure(*qc, 0, 0), qc->classical_registers[0], 1);
    EXPECT_EQ(Window(*qc, 0, 6, 8),
              Lines({"┌───┐   ", "┤ M ├───", "└─╥─┘   ", "──║─────", "  ║0    ", "══╩═════", "  c == 1"}));
  }
  {  // a conditioned index longer than the condition text stays inside the drawing
    auto qc = MakeCircuit({{"q", 2}}, {{"c", 2}});
    ConditionOnRegister(Measure(*qc, 0, 123456), qc->classical_registers[0], 1);
    EXPECT_EQ(Width(*qc), 9u);
    EXPECT_EQ(Window(*qc, 4, 4, 9), Lines({"  ║123456"}));
  }
}

TEST(TextDrawerPainters, SwapsAndControlledSwaps) {
  {
    auto qc = MakeCircuit({{"q", 3}});
    Add(*qc, gate_id::kSWAP, {0, 2});
    EXPECT_EQ(Window(*qc, 0, 6, 3), Lines({"   ", "─╳─", " │ ", "─│─", " │ ", "─╳─", "   "}));
  }
  {
    auto qc = MakeCircuit({{"q", 3}});
    Add(*qc, gate_id::kCSWAP, {0, 2, 1});
    EXPECT_EQ(Window(*qc, 0, 6, 3), Lines({"   ", "─■─", " │ ", "─╳─", " │ ", "─╳─", "   "}));
  }
  {  // control below both targets
    auto qc = MakeCircuit({{"q", 3}});
    Composite(qc->instructions, "cswap", {2, 0, 1});
    EXPECT_EQ(Window(*qc, 0, 6, 3), Lines({"   ", "─╳─", " │ ", "─╳─", " │ ", "─■─", "   "}));
  }
  {  // conditioned: both swapped wires run to the end of the condition text
    auto qc = MakeCircuit({{"q", 2}}, {{"cr", 2}});
    ConditionOnRegister(Add(*qc, gate_id::kSWAP, {0, 1}), qc->classical_registers[0], 10);
    EXPECT_EQ(Window(*qc, 0, 6, 10, 8), Lines({"          ", "─╳────────", " │        ", "─╳────────", " │        ",
                                               "═╧════════", " cr == 10 "}));
  }
}

TEST(TextDrawerPainters, CczDrawsThreeDots) {
  auto qc = MakeCircuit({{"q", 3}});
  Add(*qc, gate_id::kCCZ, {2, 0, 1});
  EXPECT_EQ(Window(*qc, 0, 6, 3), Lines({"   ", "─■─", " │ ", "─■─", " │ ", "─■─", "   "}));
}

TEST(TextDrawerPainters, UnknownGatesAndBadConditionsFailBeforeDrawing) {
  // Known kinds the drawer has no picture for, between ids no kind has.
  for (int32_t id : {0, gate_id::kTwoQubitMatrix, gate_id::kMCPStepSym, gate_id::kMCR1StepSym, gate_id::kR1,
                     gate_id::kU3, 91, -3}) {
    auto qc = MakeCircuit({{"q", 1}});
    Add(*qc, id, {0});
    try {
      CircuitTextDrawer drawer(*qc, true, true, 80);
      ADD_FAILURE() << id;
    } catch (const RunTimeError& error) {
      EXPECT_STREQ(error.what(), "Unexpected gate provided.") << id;
    }
  }
  auto qc = MakeCircuit({{"q", 1}}, {{"c", 2}});
  ConditionOnBit(Add(*qc, gate_id::kH, {0}), 5, 1);
  try {
    CircuitTextDrawer drawer(*qc, true, true, 80);
    ADD_FAILURE();
  } catch (const RunTimeError& error) {
    EXPECT_STREQ(error.what(), "Invalid Classical Bit Index: 5");
  }
}

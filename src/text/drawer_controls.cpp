// Control, swap and measure painters of the text drawer.
#include <algorithm>
#include <stdexcept>

#include "text/box_characters.h"
#include "text/circuit_text_drawer.h"
#include "text/text_encoding.h"

namespace {

using namespace box_characters;

// Half-box rule: a condition text longer than half the box widens the drawing.
uint64_t HalfBoxWidth(uint64_t box_width, uint64_t condition_length) {
  // The condition starts at the middle column, so only the right half of the box has room for it.
  // A box of 5 with a condition of 6 gives 2 + 6 = 8; with a condition of 2 or an empty one it
  // stays 5.
  return condition_length > box_width / 2 ? box_width / 2 + condition_length : box_width;
}

std::string ParameterText(const std::string& head, const std::vector<std::string>& texts) {
  std::string text = head;
  // Without parameters the head comes back bare, with no empty parentheses. No padding is added
  // here.
  if (texts.empty()) return text;
  text += "(";
  for (std::size_t k = 0; k < texts.size(); ++k) {
    if (k > 0) text += ", ";
    text += texts[k];
  }
  return text + ")";
}

}  // namespace

// ---------------------------------------------------------------------------
// Controlled single-target gates

uint64_t CircuitTextDrawer::PaintControlledGate(const Instruction& instruction, uint64_t control, uint64_t target,
                                                uint64_t column, const std::vector<std::string>& texts,
                                                const std::string& label) {
  // The first flag asks for an odd width, so that w / 2 is the exact centre for the connector. The
  // second keeps the box from drawing the condition, whose line may have to start below the
  // control instead. "RX(0.5)" is padded to 8 characters and gives w = 13 with the centre at c +
  // 6.
  const uint64_t w = DrawSingleQubitGate(instruction, target, column, texts, label, true, false);
  const std::u32string condition = ConditionText(instruction);
  const uint64_t k = condition.size();
  const uint64_t width = HalfBoxWidth(w, k);
  if (measuring) return width;
  const uint64_t c = column;
  const uint64_t m = c + w / 2;
  if (control < target) {
    Put(2 * target, m, kUpJoin);
  } else {
    Put(2 * target + 2, m, kDownJoin);
  }
  const uint64_t skip[] = {target};
  // Only the target is left out, since its box already occupies the row. The control's wire is
  // filled like the others, so the connector and the dot must be drawn after this call.
  FillWires(skip, skip + 1, c, c + width);
  if (control < target) {
    VerticalRun(m, 2 * control + 2, 2 * target - 1);
  } else {
    VerticalRun(m, 2 * target + 3, 2 * control);
  }
  Put(WireRow(control), m, kBlock);
  if (instruction.has_condition) {
    // The condition line starts below whichever is lower, box or control. With control 0 and
    // target 1 it leaves the box's bottom edge at row 4; with control 1 and target 0 it continues
    // through row 4 below the dot. In both cases the tail starts at row 5.
    uint64_t tail_start;
    if (control < target) {
      Put(2 * target + 2, m, kDownJoin);
      tail_start = 2 * target + 3;
    } else {
      Put(2 * control + 2, m, kVertical);
      tail_start = 2 * control + 3;
    }
    PutText(ConditionRow(), m, condition);
    // The target's wire was left out of the fill, so the part under an overhanging condition text
    // is added here.
    if (m + k > c + w) HorizontalRun(WireRow(target), c + w, m + k, kWire);
    ConditionTail(m, tail_start);
  }
  return width;
}

uint64_t CircuitTextDrawer::DrawControlledGate(const Instruction& instruction, uint64_t control, uint64_t target,
                                               uint64_t column, const std::vector<double>& params,
                                               const std::string& label) {
  return PaintControlledGate(instruction, control, target, column, AngleTexts(params), label);
}

uint64_t CircuitTextDrawer::DrawControlledGate(const Instruction& instruction, uint64_t control, uint64_t target,
                                               uint64_t column, const std::vector<std::string>& param_names,
                                               const std::string& label) {
  return PaintControlledGate(instruction, control, target, column, param_names, label);
}

// ---------------------------------------------------------------------------
// rzz

uint64_t CircuitTextDrawer::PaintRZZ(const Instruction& instruction, uint64_t wire_a, uint64_t wire_b,
                                     const std::vector<std::string>& texts, uint64_t column) {
  const std::u32string text = WidenText(ParameterText("ZZ", texts));
  const std::u32string condition = ConditionText(instruction);
  const uint64_t k = condition.size();
  // The text starts at offset 2 and is followed by one column of wire, while the condition starts
  // at offset 1. "ZZ" alone needs 5 columns; with a condition of 6 characters it needs 7.
  const uint64_t width = std::max<uint64_t>(text.size() + 3, k + 1);
  if (measuring) return width;
  const uint64_t c = column;
  // Ordering the two wires makes the result independent of argument order and lets the connector
  // run from the upper dot down to the lower.
  const uint64_t lo = std::min(wire_a, wire_b);
  const uint64_t hi = std::max(wire_a, wire_b);
  for (uint64_t wire : {lo, hi}) {
    Put(WireRow(wire), c, kWire);
    Put(WireRow(wire), c + 1, kBlock);
    Put(WireRow(wire), c + 2, kWire);
  }
  const uint64_t skip[] = {lo, hi};
  FillWires(skip, skip + 2, c, c + width);
  VerticalRun(c + 1, 2 * lo + 2, 2 * hi);
  // Both wires were kept out of the fill, and only their first three columns are set so far, so
  // the rest of the width is completed here.
  for (uint64_t wire : {lo, hi}) HorizontalRun(WireRow(wire), c + 2, c + width, kWire);
  // There is no box: the text stands to the right of the connector, on the row just above the
  // lower wire.
  PutText(2 * hi, c + 2, text);
  if (instruction.has_condition) {
    PutText(ConditionRow(), c + 1, condition);
    // The condition line uses the dots' column and starts on the row directly below the lower dot.
    ConditionTail(c + 1, 2 * hi + 2);
  }
  return width;
}

uint64_t CircuitTextDrawer::DrawRZZ(const Instruction& instruction, uint64_t wire_a, uint64_t wire_b,
                                    const std::vector<double>& params, uint64_t column) {
  return PaintRZZ(instruction, wire_a, wire_b, AngleTexts(params), column);
}

uint64_t CircuitTextDrawer::DrawRZZ(const Instruction& instruction, uint64_t wire_a, uint64_t wire_b,
                                    const std::vector<std::string>& param_names, uint64_t column) {
  return PaintRZZ(instruction, wire_a, wire_b, param_names, column);
}

// ---------------------------------------------------------------------------
// Toffoli gates

uint64_t CircuitTextDrawer::DrawCCX(const Instruction& instruction, uint64_t control_a, uint64_t control_b,
                                    uint64_t target, uint64_t column) {
  const uint64_t lo = std::min(control_a, control_b);
  const uint64_t hi = std::max(control_a, control_b);
  // The box joins the control on its far side; the other control's dot sits
  // on that connector or on a line of its own.
  const uint64_t f = target < lo ? hi : lo;
  const uint64_t e = target < lo ? lo : hi;
  const uint64_t w = DrawTargetBox(f, target, column, "X");
  const std::u32string condition = ConditionText(instruction);
  const uint64_t k = condition.size();
  const uint64_t width = HalfBoxWidth(w, k);
  if (measuring) {
    // The three wires are recorded in the measuring pass too, and like in the drawing pass only
    // under a condition, so both passes leave the same entries.
    if (instruction.has_condition) pending_qubits.insert(pending_qubits.end(), {f, e, target});
    return width;
  }
  const uint64_t c = column;
  const uint64_t m = c + w / 2;
  if (lo < target && target < hi) {
    Put(2 * target + 2, m, kDownJoin);
    VerticalRun(m, 2 * target + 3, 2 * hi);
  }
  // This dot comes after DrawTargetBox, which has drawn wires and connector through the same cell.
  Put(WireRow(e), m, kBlock);
  if (instruction.has_condition) {
    const uint64_t bottom = std::max(target, hi);
    // If a control is the lowest wire, the line simply continues below its dot; if the target is,
    // the line has to branch off the box's bottom edge.
    Put(2 * bottom + 2, m, hi > target ? kVertical : kDownJoin);
    PutText(ConditionRow(), m, condition);
    const uint64_t g = m + k;
    if (c + w < g) {
      // DrawTargetBox filled only w columns, so each of the gate's three wires is extended to the
      // end of the condition text.
      for (uint64_t wire : {f, e, target}) HorizontalRun(WireRow(wire), c + w, g, kWire);
    }
    pending_qubits.insert(pending_qubits.end(), {f, e, target});
    FillWires(pending_qubits, c, g);
    const uint64_t top_wire = std::min({f, e, target});
    const uint64_t bottom_wire = std::max({f, e, target});
    // The fill above runs after the connector was drawn, so the crossings on wires between the
    // gate's own are put back. For controls 0 and 1 with target 3 that is wire 2.
    for (uint64_t wire = top_wire + 1; wire < bottom_wire; ++wire) {
      if (wire != f && wire != e && wire != target) Put(WireRow(wire), m, kVertical);
    }
    ConditionTail(m, 2 * bottom + 3);
  }
  return width;
}

uint64_t CircuitTextDrawer::DrawCCZ(const Instruction& instruction, uint64_t wire_a, uint64_t wire_b,
                                    uint64_t wire_d, uint64_t column) {
  const std::u32string condition = ConditionText(instruction);
  const uint64_t k = condition.size();
  // Three columns hold wire, dot, wire. A condition starts under the dot at offset 1 and leaves
  // one column after it, so 6 characters give a width of 8.
  const uint64_t width = k == 0 ? 3 : k + 2;
  if (measuring) return width;
  uint64_t wires[] = {wire_a, wire_b, wire_d};
  // Sorting lets the connector be drawn as two runs between neighbouring wires. All three get the
  // same dot, so it doesn't matter which argument was which.
  std::sort(wires, wires + 3);
  const uint64_t c = column;
  for (uint64_t wire : wires) {
    Put(WireRow(wire), c, kWire);
    Put(WireRow(wire), c + 1, kBlock);
    Put(WireRow(wire), c + 2, kWire);
  }
  FillWires(wires, wires + 3, c, c + width);
  VerticalRun(c + 1, 2 * wires[0] + 2, 2 * wires[1]);
  // The first run ends just above the middle wire and this one starts just below it, so the middle
  // dot isn't drawn over.
  VerticalRun(c + 1, 2 * wires[1] + 2, 2 * wires[2]);
  if (instruction.has_condition) {
    PutText(ConditionRow(), c + 1, condition);
    for (uint64_t wire : wires) HorizontalRun(WireRow(wire), c + 2, c + width, kWire);
    ConditionTail(c + 1, 2 * wires[2] + 2);
  }
  return width;
}

// ---------------------------------------------------------------------------
// Multi-controlled composites

uint64_t CircuitTextDrawer::PaintMultiControlledGate(const Instruction& instruction, std::vector<uint64_t>& controls,
                                                     uint64_t target, uint64_t column,
                                                     const std::vector<std::string>& texts,
                                                     const std::string& label) {
  const std::string text = ParameterText(label, texts);
  // This sorts the caller's own vector, in the measuring pass as well, so the caller finds its
  // controls in ascending order afterwards.
  std::sort(controls.begin(), controls.end());
  // One of the two groups below must have a first element for the call to DrawTargetBox, so an
  // empty control list is refused before that.
  if (controls.empty()) throw std::out_of_range("The multi-controlled gate has no control qubit.");
  std::vector<uint64_t> above;
  std::vector<uint64_t> below;
  for (uint64_t control : controls) (control < target ? above : below).push_back(control);
  // The box is joined to the topmost control when there is one above, otherwise to the nearest one
  // below. The remaining connectors and dots are added further on.
  const uint64_t w = DrawTargetBox(above.empty() ? below.front() : above.front(), target, column, text);
  const std::u32string condition = ConditionText(instruction);
  const uint64_t k = condition.size();
  const uint64_t width = HalfBoxWidth(w, k);
  if (measuring) return width;
  const uint64_t c = column;
  const uint64_t m = c + w / 2;
  std::vector<uint64_t> own = controls;
  own.push_back(target);
  // This fill leaves out all the gate's own wires but can run across the connector DrawTargetBox
  // has just drawn, so the full vertical runs are drawn after it.
  FillWires(own, c, c + width);
  if (!below.empty()) {
    Put(2 * target + 2, m, kDownJoin);
    // The back of the sorted lower group is the farthest control. For target 1 and controls 2 and
    // 4 below, the line covers rows 5 to 8 and the dots land on rows 5 and 9.
    VerticalRun(m, 2 * target + 3, 2 * below.back());
    for (uint64_t control : below) Put(WireRow(control), m, kBlock);
  }
  if (!above.empty()) {
    VerticalRun(m, 2 * above.front() + 2, 2 * target - 1);
    Put(2 * target, m, kUpJoin);
    for (uint64_t control : above) Put(WireRow(control), m, kBlock);
  }
  if (instruction.has_condition) {
    // The condition line leaves from the lowest wire of the gate: through the row below the last
    // control, or from the box's bottom edge when no control lies below.
    const uint64_t bottom = below.empty() ? target : below.back();
    Put(2 * bottom + 2, m, below.empty() ? kDownJoin : kVertical);
    PutText(ConditionRow(), m, condition);
    if (w < width) {
      // The gate's wires were kept out of the fill, so they are extended here when the condition
      // text is wider than the box allows.
      for (uint64_t wire : own) HorizontalRun(WireRow(wire), c + w, c + width, kWire);
    }
    ConditionTail(m, 2 * bottom + 3);
  }
  return width;
}

uint64_t CircuitTextDrawer::DrawMultiControlledGate(const Instruction& instruction, std::vector<uint64_t>& controls,
                                                    uint64_t target, uint64_t column,
                                                    const std::vector<double>& params, const std::string& label) {
  return PaintMultiControlledGate(instruction, controls, target, column, AngleTexts(params), label);
}

uint64_t CircuitTextDrawer::DrawMultiControlledGate(const Instruction& instruction, std::vector<uint64_t>& controls,
                                                    uint64_t target, uint64_t column,
                                                    const std::vector<std::string>& param_names,
                                                    const std::string& label) {
  return PaintMultiControlledGate(instruction, controls, target, column, param_names, label);
}

// ---------------------------------------------------------------------------
// Swaps and measurements

uint64_t CircuitTextDrawer::DrawSwap(const Instruction& instruction, uint64_t wire_a, uint64_t wire_b,
                                     uint64_t column) {
  const std::u32string condition = ConditionText(instruction);
  const uint64_t k = condition.size();
  // The rule is the one for CCZ: the condition starts at offset 1 under the swap mark and is
  // followed by one column, so 6 characters take 8 columns.
  const uint64_t width = k == 0 ? 3 : k + 2;
  if (measuring) return width;
  const uint64_t c = column;
  const uint64_t lo = std::min(wire_a, wire_b);
  const uint64_t hi = std::max(wire_a, wire_b);
  for (uint64_t wire : {lo, hi}) {
    Put(WireRow(wire), c, kWire);
    Put(WireRow(wire), c + 1, kSwapMark);
    Put(WireRow(wire), c + 2, kWire);
  }
  const uint64_t skip[] = {lo, hi};
  FillWires(skip, skip + 2, c, c + width);
  // The connector lies strictly between the two marks, so it is skipped when both arguments name
  // the same wire.
  if (lo < hi) VerticalRun(c + 1, 2 * lo + 2, 2 * hi);
  if (instruction.has_condition) {
    PutText(ConditionRow(), c + 1, condition);
    // The marks set only three columns; under a condition both wires are drawn on to the full
    // width, since the fill left them out.
    for (uint64_t wire : {lo, hi}) HorizontalRun(WireRow(wire), c + 2, c + width, kWire);
    ConditionTail(c + 1, 2 * hi + 2);
  }
  return width;
}

uint64_t CircuitTextDrawer::DrawCSwap(const Instruction& instruction, uint64_t control, uint64_t wire_a,
                                      uint64_t wire_b, uint64_t column) {
  const uint64_t lo = std::min(wire_a, wire_b);
  const uint64_t hi = std::max(wire_a, wire_b);
  // DrawSwap also draws the condition and sets the width, which the control doesn't change. The
  // dot is added on top of the finished swap, in the column of its marks.
  const uint64_t width = DrawSwap(instruction, lo, hi, column);
  if (measuring) return width;
  Put(WireRow(control), column + 1, kBlock);
  // For control 0 and a swap on 1 and 2 this covers row 2 alone, between the dot on row 1 and the
  // upper mark on row 3. A control between the swapped wires sits on the connector DrawSwap
  // already made.
  if (control < lo) {
    VerticalRun(column + 1, 2 * control + 2, 2 * lo);
  } else {
    VerticalRun(column + 1, 2 * hi + 2, 2 * control);
  }
  return width;
}

uint64_t CircuitTextDrawer::DrawMeasure(const Instruction& instruction, uint64_t qubit, uint64_t clbit,
                                        uint64_t column) {
  const uint64_t w = DrawBoxedLabel(qubit, column, "M");
  // A condition rules out this shortcut, so a conditional measurement is drawn in full even when
  // its bit is discarded. On the short path nothing is put on the line down to the classical wire.
  if (!instruction.has_condition && discarded_.Holds(clbit)) {
    // Its outcome is discarded: the box alone, in a column of its own.
    if (!measuring) {
      const uint64_t skip[] = {qubit};
      FillWires(skip, skip + 1, column, column + w);
    }
    return w;
  }
  // The bit's place on the wire, which leaves the discarded bits out.
  const std::u32string index = WidenText(std::to_string(wire_of_named_bits_ ? discarded_.KeptIndex(clbit) : clbit));
  const std::u32string condition = ConditionText(instruction);
  const uint64_t k = condition.size();
  const uint64_t half = w / 2;
  const uint64_t longest = std::max<uint64_t>(index.size(), k);
  // Index and condition both start from the box's middle, so the longer one decides. With w = 5
  // and half = 2, a condition of 6 characters gives 8, while an index of one digit leaves 5.
  uint64_t width = longest > half ? half + longest : w;
  // Under a condition the bit index moves off the double line's column (one
  // column right of it, or three when the box's bottom edge shares its row);
  // the drawing widens so that the index still ends inside it.
  const bool box_on_index_row = 2 * qubit + 2 == 2 * wire_count - 2;
  const uint64_t index_offset = instruction.has_condition ? (box_on_index_row ? 3 : 1) : 0;
  // With half = 2, offset 3 and the index "12", the width must be at least 7, even if the box and
  // the condition need less.
  width = std::max<uint64_t>(width, half + index_offset + index.size());
  if (measuring) return width;
  const uint64_t c = column;
  const uint64_t m = c + half;
  Put(2 * qubit + 2, m, kMeasureStart);
  // The condition text takes the row where the index otherwise stands, so the index moves up to
  // the row just above the last wire.
  if (instruction.has_condition) {
    PutText(2 * wire_count - 2, m + index_offset, index);
  } else {
    PutText(ConditionRow(), m, index);
  }
  // The measured wire is left out of the fill below, so its stretch beyond the box is drawn here.
  if (width > w) HorizontalRun(WireRow(qubit), c + w, c + width, kWire);
  const uint64_t skip[] = {qubit};
  FillWires(skip, skip + 1, c, c + width);
  // The line is drawn after the fill so that it shows where it crosses other wires. It starts
  // below the box's bottom edge and stops at row 2 * wire_count - 2; for the qubit directly above
  // the last wire the loop doesn't run at all.
  for (uint64_t row = 2 * qubit + 3; row + 2 <= 2 * wire_count && row < row_count; ++row) Put(row, m, kMeasureLine);
  Put(ClassicalRow(), m, kMeasureEnd);
  if (instruction.has_condition) PutText(ConditionRow(), m, condition);
  return width;
}

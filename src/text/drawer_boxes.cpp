// One-wire boxes, multi-wire boxes and the target box of the text drawer.
#include <algorithm>
#include <cmath>

#include "text/box_characters.h"
#include "text/circuit_text_drawer.h"
#include "text/number_text.h"
#include "text/text_encoding.h"

namespace {

using namespace box_characters;

// The separator goes in before each text but the first, so an empty list gives an empty string and
// one text comes back unchanged.
std::string JoinTexts(const std::vector<std::string>& texts) {
  std::string joined;
  for (std::size_t k = 0; k < texts.size(); ++k) {
    if (k > 0) joined += ", ";
    joined += texts[k];
  }
  return joined;
}

// Label, then the parameters in parentheses when there are any.
std::u32string BoxText(const std::string& label, const std::vector<std::string>& texts) {
  // The parentheses depend on the list being non-empty, not on the texts in it: "RX" with {"0.5"}
  // gives "RX(0.5)", with {} just "RX". PaintComposite calls this again to find the box centre, so
  // the result must depend on the arguments alone.
  std::string text = label;
  if (!texts.empty()) text += "(" + JoinTexts(texts) + ")";
  return WidenText(text);
}

// Texts of more than five characters and odd length get one trailing blank.
void ApplyOneWireBlankRule(std::u32string& text) {
  // "RX(0.5)" has 7 characters and becomes 8, while a text of 5 or fewer keeps its length.
  // Multi-wire boxes don't use this rule; they pad every odd text.
  if (text.size() > 5 && text.size() % 2 == 1) text.push_back(U' ');
}

uint64_t DecimalDigits(uint64_t value) {
  // Counting starts at 1, so 0 has one digit; 12 is divided once and gives 2.
  uint64_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

// What a multi-wire box shows at the left of each wire (its position in the
// wire list, or its entry of the wire-label list), and the width Z of that
// label column.
uint64_t WireLabelColumn(const std::vector<uint64_t>& wires, const std::vector<std::string>& wire_labels,
                         std::vector<std::u32string>* shown) {
  uint64_t z = 0;
  if (wire_labels.empty()) {
    // The width starts from the largest wire number, although the labels shown are positions:
    // wires {3, 12} show 0 and 1 in a column of width 2. Dereferencing the maximum needs a
    // non-empty wire list, which PaintMultiWireBox checks before it calls.
    z = DecimalDigits(*std::max_element(wires.begin(), wires.end()));
  } else {
    // Every entry counts towards the width, also entries beyond the number of wires. Lengths are
    // taken after widening, because one column holds one wide character.
    for (const std::string& entry : wire_labels) z = std::max<uint64_t>(z, WidenText(entry).size());
  }
  for (std::size_t k = 0; k < wires.size(); ++k) {
    std::u32string label = k < wire_labels.size() ? WidenText(wire_labels[k]) : WidenText(std::to_string(k));
    // A wire-label list shorter than the wire list falls back to positions.
    z = std::max<uint64_t>(z, label.size());
    // A null list asks for the width alone, as PaintComposite does.
    if (shown) shown->push_back(std::move(label));
  }
  return z;
}

// The duration of a numeric delay, truncated toward zero.
std::string DelayDurationText(double value) {
  // Converting a double outside the int32 range is undefined behaviour, so the range is tested
  // first. The open bounds still admit values that truncate into range, such as 2147483647.9. NaN
  // fails both comparisons and takes the other path.
  if (value > -2147483649.0 && value < 2147483648.0) return std::to_string(static_cast<int32_t>(value));
  return FixedNumberText(std::trunc(value), 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// One-wire boxes

uint64_t CircuitTextDrawer::PaintOneWireBox(const Instruction& instruction, uint64_t wire, uint64_t column,
                                            std::u32string text, bool odd_width, bool draw_condition) {
  const uint64_t t = text.size();
  // An odd width has one exact middle column for a connector. A text of 2 gives width 7 with the
  // middle at c + 3; without the extra blank it would be 6 and have none.
  const bool extra_blank = odd_width && t % 2 == 0;
  const uint64_t c = column;
  const uint64_t box_end = c + t + 4 + (extra_blank ? 1 : 0);  // e: first column after the box
  const bool with_condition = draw_condition && instruction.has_condition;
  const std::u32string condition = with_condition ? ConditionText(instruction) : std::u32string();
  const uint64_t g = condition.size();
  const uint64_t m = c + (box_end - c) / 2;
  // The condition text starts at the box's middle column, not at its left edge. A box of width 5
  // has m = c + 2, so a condition of 6 characters ends at c + 8 and the drawing is 8 wide.
  const uint64_t end = with_condition ? std::max(box_end, m + g) : box_end;

  if (!measuring) {
    const uint64_t top = 2 * wire;
    const uint64_t middle = top + 1;
    const uint64_t bottom = top + 2;
    // Row 2 * wire + 2 of one wire is the top row of the next, so boxes on neighbouring wires
    // share an edge row. Reading the cell before writing it turns a corner already there into a
    // join instead of erasing the neighbour's corner.
    Put(top, c, At(top, c) == kBottomLeft ? kLeftJoin : kTopLeft);
    Put(middle, c, kRightJoin);
    Put(bottom, c, At(bottom, c) == kTopLeft ? kLeftJoin : kBottomLeft);
    const uint64_t right = box_end - 1;
    for (uint64_t x = c + 1; x < right; ++x) {
      Put(top, x, At(top, x) == kBottomRight ? kUpJoin : kWire);
      Put(bottom, x, At(bottom, x) == kTopRight ? kDownJoin : kWire);
      // At x = c + 1 this unsigned subtraction wraps around, so the test x >= c + 2 must stay in
      // the condition below. That column and those after the text become blanks.
      const uint64_t k = x - (c + 2);
      Put(middle, x, (x >= c + 2 && k < t) ? text[k] : U' ');
    }
    const char32_t top_right = At(top, right);
    // The right corner has three cases: a neighbour that ends in the same column gives a side
    // join, one whose edge runs on gives a tee, and otherwise it is a plain corner.
    Put(top, right, top_right == kBottomRight ? kRightJoin : (top_right == kWire ? kDownJoin : kTopRight));
    Put(middle, right, kLeftJoin);
    const char32_t bottom_right = At(bottom, right);
    Put(bottom, right, bottom_right == kTopRight ? kRightJoin : (bottom_right == kWire ? kUpJoin : kBottomRight));
  }
  if (with_condition) {
    // The wire joins the open column as a member of width 0, so the layout
    // carries it on through that column.
    pending_qubits.push_back(wire);
    if (!measuring) {
      const uint64_t bottom = 2 * wire + 2;
      Put(bottom, m, kDownJoin);
      PutText(ConditionRow(), m, condition);
      // When the condition text reaches past the box, the gate's own wire is continued under the
      // overhang. With the width 5 box and 6 characters that is columns c + 5 to c + 7.
      if (m + g > box_end) HorizontalRun(WireRow(wire), box_end, m + g, kWire);
      FillWires(pending_qubits, c, end);
      VerticalRun(m, 2 * wire + 3, 2 * wire_count - 2);
      Put(ClassicalRow(), m, kConditionJoin);
    }
  }
  return end - c;
}

uint64_t CircuitTextDrawer::DrawSingleQubitGate(const Instruction& instruction, uint64_t wire, uint64_t column,
                                                const std::vector<double>& params, const std::string& label,
                                                bool odd_width, bool draw_condition) {
  // Numbers are only formatted here; the overload taking strings does the layout, so numeric and
  // named parameters follow the same width rules.
  return DrawSingleQubitGate(instruction, wire, column, AngleTexts(params), label, odd_width, draw_condition);
}

uint64_t CircuitTextDrawer::DrawSingleQubitGate(const Instruction& instruction, uint64_t wire, uint64_t column,
                                                const std::vector<std::string>& param_names,
                                                const std::string& label, bool odd_width, bool draw_condition) {
  std::u32string text = BoxText(label, param_names);
  // The blank has to be added before painting, since PaintOneWireBox derives the width, the middle
  // and the extra odd-width blank from the final text length.
  ApplyOneWireBlankRule(text);
  return PaintOneWireBox(instruction, wire, column, std::move(text), odd_width, draw_condition);
}

uint64_t CircuitTextDrawer::DrawDelay(const Instruction& instruction, uint64_t wire, uint64_t column,
                                      const std::vector<double>& params, const std::string& label) {
  std::vector<std::string> first;
  // Only the first parameter is used as the duration. With no parameters the list stays empty and
  // the box shows the label alone.
  if (!params.empty()) first.push_back(DelayDurationText(params[0]));
  return DrawDelay(instruction, wire, column, first, label);
}

uint64_t CircuitTextDrawer::DrawDelay(const Instruction& instruction, uint64_t wire, uint64_t column,
                                      const std::vector<std::string>& param_names, const std::string& label) {
  std::string text = label;
  if (!param_names.empty()) text += "[" + param_names[0] + "] ns";
  std::u32string wide = WidenText(text);
  // "Delay[100] ns" has 13 characters, is padded to 14 and gives a box 18 columns wide.
  ApplyOneWireBlankRule(wide);
  return PaintOneWireBox(instruction, wire, column, std::move(wide), false, true);
}

// ---------------------------------------------------------------------------
// Multi-wire boxes

uint64_t CircuitTextDrawer::PaintMultiWireBox(const Instruction& instruction, const std::vector<uint64_t>& wires,
                                              uint64_t column, const std::vector<std::string>& texts,
                                              const std::string& label,
                                              const std::vector<std::string>& wire_labels) {
  // This check must come first, because the minimum and maximum of the wire list are dereferenced
  // further on.
  if (wires.empty()) throw std::out_of_range("A gate box needs at least one wire.");
  // Each wire of the box shows its position in the wire list, or its entry
  // of the wire-label list when that list has one.
  std::vector<std::u32string> shown;
  const uint64_t z = WireLabelColumn(wires, wire_labels, &shown);
  std::u32string text = BoxText(label, texts);
  if (text.size() % 2 == 1) text.push_back(U' ');
  const uint64_t t = text.size();
  // m is the offset of the right edge, so the box covers m + 1 columns: left edge, z label
  // columns, a blank, the text, a blank, right edge. With z = 1 and a text of 4, m is 8 and the
  // box is 9 wide.
  const uint64_t m = z + t + 3;
  const std::u32string condition = ConditionText(instruction);
  const uint64_t g = condition.size();
  // w is an offset like m, which is why the methods return w + 1. With m = 8 a condition of 6
  // characters starts at offset 4 and gives w = 10, so the drawing takes 11 columns.
  const uint64_t w = (m / 2 < g) ? m / 2 + g : m;
  if (measuring) return w + 1;

  const uint64_t c = column;
  const uint64_t lo = *std::min_element(wires.begin(), wires.end());
  const uint64_t hi = *std::max_element(wires.begin(), wires.end());
  Put(2 * lo, c, kTopLeft);
  HorizontalRun(2 * lo, c + 1, c + m, kWire);
  Put(2 * lo, c + m, kTopRight);
  Put(2 * hi + 2, c, kBottomLeft);
  HorizontalRun(2 * hi + 2, c + 1, c + m, kWire);
  Put(2 * hi + 2, c + m, kBottomRight);
  // Both side edges are drawn on each row from just below the top edge down to the lowest wire's
  // row. Odd rows carry wires and get joins; even rows lie between wires and get plain verticals.
  const uint64_t last_inner_row = std::min<uint64_t>(2 * hi + 1, row_count);
  for (uint64_t row = 2 * lo + 1; row <= last_inner_row; ++row) {
    const bool wire_row = row % 2 == 1;
    Put(row, c, wire_row ? kRightJoin : kVertical);
    Put(row, c + m, wire_row ? kLeftJoin : kVertical);
  }
  for (std::size_t k = 0; k < wires.size(); ++k) PutText(WireRow(wires[k]), c + 1, shown[k]);
  // Row lo + hi + 1 is halfway between the top edge at 2 * lo and the bottom edge at 2 * hi + 2.
  // For wires 0 and 1 that is row 2, between them; for 0 to 2 it is row 3, on wire 1.
  PutText(lo + hi + 1, c + z + 2, text);

  if (instruction.qubits.size() != 1 || instruction.has_condition) {
    const uint64_t quantum_wires = QuantumWireCount();
    for (uint64_t wire = 0; wire < quantum_wires; ++wire) {
      // The box covers its whole span, including wires in between that aren't in its list, so none
      // of those may be drawn through it.
      if (wire >= lo && wire <= hi) continue;
      HorizontalRun(WireRow(wire), c, c + w + 1, kWire);
    }
    if (has_classical_wire) HorizontalRun(ClassicalRow(), c, c + w + 1, kClassicalWire);
  }
  if (instruction.has_condition) {
    // Rounding up matters when m is odd: with m = 9 the line leaves at offset 5. PaintComposite
    // computes the same column so that its connectors meet this one.
    const uint64_t mid = c + (m + 1) / 2;
    Put(2 * hi + 2, mid, kDownJoin);
    PutText(ConditionRow(), mid, condition);
    if (w > m) {
      // The loop over the other wires skipped this span, so the wires of the box are continued
      // here from its right edge to the end of the condition text.
      for (uint64_t wire = lo; wire <= hi; ++wire) HorizontalRun(WireRow(wire), c + m + 1, c + w + 1, kWire);
    }
    VerticalRun(mid, 2 * hi + 3, 2 * wire_count - 2);
    Put(ClassicalRow(), mid, kConditionJoin);
  }
  return w + 1;
}

uint64_t CircuitTextDrawer::DrawTwoQubitBox(const Instruction& instruction, const std::vector<uint64_t>& wires,
                                            uint64_t column, const std::vector<double>& params,
                                            const std::string& label, const std::vector<std::string>& wire_labels) {
  return PaintMultiWireBox(instruction, wires, column, AngleTexts(params), label, wire_labels);
}

uint64_t CircuitTextDrawer::DrawTwoQubitBox(const Instruction& instruction, const std::vector<uint64_t>& wires,
                                            uint64_t column, const std::vector<std::string>& param_names,
                                            const std::string& label, const std::vector<std::string>& wire_labels) {
  return PaintMultiWireBox(instruction, wires, column, param_names, label, wire_labels);
}

uint64_t CircuitTextDrawer::PaintComposite(const Instruction& instruction, const std::vector<uint64_t>& controls,
                                           const std::vector<uint64_t>& targets, uint64_t column,
                                           const std::vector<std::string>& texts, const std::string& label,
                                           const std::vector<std::string>& wire_labels) {
  // The box is painted first because the joins below overwrite cells of its edges. Controls add no
  // width, so the measuring pass can return the box's width as it is.
  const uint64_t width = PaintMultiWireBox(instruction, targets, column, texts, label, wire_labels);
  if (measuring) return width;
  // The box's own m, recomputed as the box painter does.
  const uint64_t z = WireLabelColumn(targets, wire_labels, nullptr);
  std::u32string text = BoxText(label, texts);
  if (text.size() % 2 == 1) text.push_back(U' ');
  // This has to stay in step with the text padding and the formula for m in PaintMultiWireBox, or
  // the connectors would miss the column where the condition line leaves the box.
  const uint64_t m = z + text.size() + 3;
  const uint64_t mid = column + (m + 1) / 2;
  const uint64_t lo = *std::min_element(targets.begin(), targets.end());
  const uint64_t hi = *std::max_element(targets.begin(), targets.end());

  // The caller's list is const, so a copy is sorted. Order matters: the front of the upper group
  // and the back of the lower group are then the controls farthest from the box.
  std::vector<uint64_t> sorted = controls;
  std::sort(sorted.begin(), sorted.end());
  std::vector<uint64_t> above;
  std::vector<uint64_t> below;
  for (uint64_t control : sorted) (control < lo ? above : below).push_back(control);
  if (!below.empty()) {
    Put(2 * hi + 2, mid, kDownJoin);
    // One line runs to the farthest control and passes the nearer ones. The dots are put in
    // afterwards so that they replace the line on their rows.
    VerticalRun(mid, 2 * hi + 3, 2 * below.back());
    for (uint64_t control : below) Put(WireRow(control), mid, kBlock);
  }
  if (!above.empty()) {
    // The run starts on the farthest control's own row, which its dot then overwrites. With a
    // control on 0 and the box starting at wire 2, it covers rows 1 to 3 and meets the join at row
    // 4.
    VerticalRun(mid, 2 * above.front() + 1, 2 * lo - 1);
    Put(2 * lo, mid, kUpJoin);
    for (uint64_t control : above) Put(WireRow(control), mid, kBlock);
  }
  return width;
}

uint64_t CircuitTextDrawer::DrawComposite(const Instruction& instruction, const std::vector<uint64_t>& controls,
                                          const std::vector<uint64_t>& targets, uint64_t column,
                                          const std::vector<double>& params, const std::string& label,
                                          const std::vector<std::string>& wire_labels) {
  return PaintComposite(instruction, controls, targets, column, AngleTexts(params), label, wire_labels);
}

uint64_t CircuitTextDrawer::DrawComposite(const Instruction& instruction, const std::vector<uint64_t>& controls,
                                          const std::vector<uint64_t>& targets, uint64_t column,
                                          const std::vector<std::string>& param_names, const std::string& label,
                                          const std::vector<std::string>& wire_labels) {
  return PaintComposite(instruction, controls, targets, column, param_names, label, wire_labels);
}

uint64_t CircuitTextDrawer::DrawTargetBox(uint64_t control, uint64_t target, uint64_t column,
                                          const std::string& label) {
  const uint64_t width = DrawBoxedLabel(target, column, label);
  if (measuring) return width;
  // DrawCCX and PaintMultiControlledGate work out this same centre from the returned width, so
  // they can attach further controls to the connector.
  const uint64_t mid = column + width / 2;
  if (control < target) {
    Put(2 * target, mid, kUpJoin);
  } else if (control > target) {
    Put(2 * target + 2, mid, kDownJoin);
  }
  const uint64_t quantum_wires = QuantumWireCount();
  for (uint64_t wire = 0; wire < quantum_wires; ++wire) {
    // The other wires are laid before the connector and the dot, since a horizontal run drawn
    // later would cover both where they cross. The target's wire is left out because the box
    // already fills it.
    if (wire != target) HorizontalRun(WireRow(wire), column, column + width, kWire);
  }
  if (has_classical_wire) HorizontalRun(ClassicalRow(), column, column + width, kClassicalWire);
  if (control == target) return width;  // no control of its own to join
  if (control < target) {
    // For control 0 and target 2 these are rows 2 and 3, between the dot on row 1 and the box's
    // top edge on row 4.
    VerticalRun(mid, 2 * control + 2, 2 * target - 1);
  } else {
    VerticalRun(mid, 2 * target + 3, 2 * control);
  }
  Put(WireRow(control), mid, kBlock);
  return width;
}

/*
 * Lays a quantum circuit out as text on a canvas of 32-bit characters, all of it during
 * construction. The constructor sizes the label column and the rows, runs LayoutColumns once to
 * measure, allocates the canvas, writes the wire labels and runs LayoutColumns again to paint.
 * LayoutColumns places the records in columns and calls DrawInstruction, which picks a painter by
 * gate id and hands back the width used. The painters shown write through Put and the run helpers,
 * which drop writes while measuring is set. Both passes must therefore take the same branches and
 * return the same widths.
 */
#include "text/circuit_text_drawer.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <new>
#include <stdexcept>

#include "circuit/circuit_copy.h"
#include "circuit/errors.h"
#include "circuit/gate_ids.h"
#include "circuit/gate_names.h"
#include "circuit/quantum_circuit.h"
#include "circuit/registers.h"
#include "circuit/shown_clbits.h"
#include "circuit/text_helpers.h"
#include "text/box_characters.h"
#include "text/text_encoding.h"

namespace {

using namespace box_characters;

// Starts at one digit, so 0 counts as one; 120 goes to 12 and then 1, which gives 3.
uint64_t DecimalDigits(uint64_t value) {
  uint64_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

bool Contains(const std::vector<uint64_t>& list, uint64_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Changes the letters a to z alone and ignores the locale, so bytes of multi-byte characters in a
// label pass through untouched.
std::string UpperCaseAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

std::vector<std::string> AngleTexts(const std::vector<double>& params) {
  std::vector<std::string> texts;
  texts.reserve(params.size());
  for (double value : params) texts.push_back(AngleToPiString(value));
  return texts;
}

// The delegated constructor sets circuit back to null before it ends, so no pointer to the copy
// outlives this call.
CircuitTextDrawer::CircuitTextDrawer(const QuantumCircuit& qc, bool idle, bool plot, int32_t fold_width,
                                     const InterruptionCheck& check)
    : CircuitTextDrawer(CopyCircuit(qc), idle, plot, fold_width, check) {}

CircuitTextDrawer::CircuitTextDrawer(const CircuitCopy& qc, bool idle, bool plot, int32_t fold_width,
                                     const InterruptionCheck& check)
    : check_(check), discarded_(qc.classical_registers, ClbitRule::kNamed) {
  // The fold test divides by the fold width and a segment needs room beyond
  // its last ten columns, so widths 0 to 10 cannot fold anything.
  if (fold_width >= 0 && fold_width <= 10) {
    throw std::invalid_argument("Invalid fold value " + std::to_string(fold_width) +
                                ": fold must be greater than 10, or negative for no folding.");
  }
  // Borrowed for the length of the constructor. QuantumWireCount and ConditionText dereference it,
  // so layout and painting work only until it is reset to null at the end.
  circuit = &qc;
  plot_barriers = plot ? 1 : 0;
  idle_wires = idle ? 1 : 0;
  fold = static_cast<int64_t>(fold_width);
  global_phase = qc.global_phase;

  uint64_t longest_name = 0;
  for (const auto& reg : qc.quantum_registers) longest_name = std::max<uint64_t>(longest_name, reg->name.size());
  for (const auto& reg : qc.ancilla_registers) longest_name = std::max<uint64_t>(longest_name, reg->name.size());
  // The classical bundle stands for the bits the circuit names: a register
  // that only receives discarded outcomes has no part in it, and its
  // measurements no line to it (DrawMeasure). A condition on such a bit
  // still needs the bundle, which then stands for every bit.
  const ClassicalRegister* bundle_register = nullptr;
  // The first register that does not discard gives the bundle its name in the label column.
  for (const auto& reg : qc.classical_registers) {
    if (!reg->discards) {
      bundle_register = reg.get();
      break;
    }
  }
  uint64_t bundle_bits = ClbitCount(qc.classical_registers, ClbitRule::kNamed);
  const auto conditioned = [](const InstructionPtr& r) { return r && r->has_condition; };
  // Without this fallback there would be no classical row, and ClassicalRow, which is 2 *
  // wire_count - 1, would be the row of the last quantum wire; a condition's tail would then end
  // on a qubit.
  if (bundle_bits == 0 && qc.num_clbits > 0 && std::any_of(qc.records.begin(), qc.records.end(), conditioned)) {
    bundle_bits = qc.num_clbits;
    bundle_register = qc.classical_registers.empty() ? nullptr : qc.classical_registers.front().get();
    wire_of_named_bits_ = false;
  }
  for (const auto& reg : qc.classical_registers) {
    if (reg->discards && reg.get() != bundle_register) continue;
    longest_name = std::max<uint64_t>(longest_name, reg->name.size());
  }
  const uint64_t largest_count = std::max({qc.num_qubits, qc.num_ancillas, bundle_bits});
  // The 4 covers "[", "]", ":" and one blank. With a longest name of 1 character and a largest
  // count of 12, the width is 1 + 2 + 4 = 7: "q[11]:" fills columns 0 to 5, column 6 stays blank
  // and the start block goes to column 7.
  label_width = longest_name + DecimalDigits(largest_count) + 4;

  wire_count = qc.num_qubits + qc.num_ancillas + (bundle_bits > 0 ? 1 : 0);
  has_classical_wire = bundle_bits > 0 ? 1 : 0;
  // Wires sit on odd rows and box borders on even ones, with a border row above the first wire and
  // below the last. Two qubits and a bundle make 3 wires and 7 rows: wires on 1, 3 and 5, borders
  // on 0, 2, 4 and 6.
  row_count = 2 * wire_count + 1;

  // The copy holds the records as the caller built them, and as its runs and
  // its QASM text read them, not in the optimiser's numbering.
  const InstructionList& records = qc.records;
  // The measuring pass lays the circuit out with the painting pass's own
  // geometry (same start column, same room after each fold break), so the
  // width it returns is exactly the width that the painting reaches.
  measuring = 1;
  const uint64_t measured_end = LayoutColumns(records, label_width + 1);
  // place_shared draws wire one cell past the open column, so its last run can reach column
  // measured_end itself; the extra column has room for that cell.
  canvas_width = measured_end + 1;
  // A row of a long circuit's drawing can take a good part of a gigabyte.
  try {
    canvas.reserve(row_count);
    for (uint64_t row = 0; row < row_count; ++row) {
      canvas.emplace_back(canvas_width, U' ');
      // Polling after each row lets the caller's check end a large allocation partway through.
      PollInterruption(check_);
    }
  } catch (const std::length_error&) {
    // A size beyond what the containers can hold is reported as running out of memory, so callers
    // have one failure to handle for a drawing that is too large.
    throw std::bad_alloc();
  }

  // Must be cleared before the labels are written, because Put drops everything while it is set.
  measuring = 0;
  const uint64_t L = label_width;
  uint64_t row = 1;
  // Labels go in before the painting pass because MakeFoldBreak copies them from the canvas to the
  // start of each new segment. The row moves on by 2 to skip the border row between wires.
  auto write_label = [&](const std::string& text) {
    PutText(row, 0, WidenText(text));
    row += 2;
  };
  for (const auto& reg : qc.quantum_registers) {
    // The row test ends the labels at the canvas edge even if the register sizes add up to more
    // than the wire count.
    for (int32_t i = 0; i < reg->size && row < row_count; ++i) write_label(reg->name + "[" + std::to_string(i) + "]:");
  }
  for (const auto& reg : qc.ancilla_registers) {
    for (int32_t i = 0; i < reg->size && row < row_count; ++i) write_label(reg->name + "[" + std::to_string(i) + "]:");
  }
  if (has_classical_wire) {
    const std::string first_name = bundle_register == nullptr ? std::string() : bundle_register->name;
    PutText(ClassicalRow(), 0, WidenText(first_name + ": " + std::to_string(bundle_bits) + "/"));
  }
  // Column L belongs to the label area: MakeFoldBreak copies columns 0 to label_width inclusive,
  // so the block is repeated after a fold as well.
  for (uint64_t wire = 0; wire < wire_count; ++wire) Put(WireRow(wire), L, kBlock);

  total_width = LayoutColumns(records, label_width + 1);
  // LayoutColumns clears fold_breaks when it starts, so the list holds the painting pass's breaks
  // alone. The total width closes the last segment; an unfolded drawing has this one entry.
  fold_breaks.push_back(total_width);
  circuit = nullptr;
}

CircuitTextDrawer::~CircuitTextDrawer() = default;

// ---------------------------------------------------------------------------
// Canvas primitives

void CircuitTextDrawer::Put(uint64_t row, uint64_t column, char32_t ch) {
  // Rows and columns are unsigned, so a position that wrapped below zero is a huge number and is
  // dropped by the same upper-bound tests.
  if (measuring || row >= canvas.size()) return;
  std::u32string& line = canvas[row];
  if (column >= line.size()) return;
  line[column] = ch;
}

// Reads outside the canvas give a blank, so painters can look at neighbouring cells without
// checking bounds first.
char32_t CircuitTextDrawer::At(uint64_t row, uint64_t column) const {
  if (row >= canvas.size() || column >= canvas[row].size()) return U' ';
  return canvas[row][column];
}

void CircuitTextDrawer::PutText(uint64_t row, uint64_t column, const std::u32string& text) {
  for (std::size_t k = 0; k < text.size(); ++k) Put(row, column + k, text[k]);
}

void CircuitTextDrawer::HorizontalRun(uint64_t row, uint64_t from, uint64_t to_exclusive, char32_t ch) {
  if (measuring || row >= canvas.size()) return;
  // Clamping the end once keeps the loop inside the row; a start at or beyond the end writes
  // nothing.
  to_exclusive = std::min<uint64_t>(to_exclusive, canvas[row].size());
  for (uint64_t column = from; column < to_exclusive; ++column) canvas[row][column] = ch;
}

void CircuitTextDrawer::VerticalRun(uint64_t column, uint64_t first_row, uint64_t last_row) {
  // The empty test also protects the subtraction below, which would wrap on a canvas without rows.
  // Unlike HorizontalRun, the last row is included.
  if (measuring || canvas.empty()) return;
  last_row = std::min<uint64_t>(last_row, canvas.size() - 1);
  for (uint64_t row = first_row; row <= last_row; ++row) Put(row, column, kVertical);
}

void CircuitTextDrawer::ConditionTail(uint64_t column, uint64_t first_row) {
  if (wire_count == 0) return;
  // Ends on the border row just above the classical wire. With 3 wires the line runs down to row 4
  // and the join goes on row 5. The early return for no wires keeps the subtraction from wrapping.
  VerticalRun(column, first_row, 2 * wire_count - 2);
  Put(ClassicalRow(), column, kConditionJoin);
}

uint64_t CircuitTextDrawer::QuantumWireCount() const { return circuit->num_qubits + circuit->num_ancillas; }

// Draws plain wire across a column for the wires that have nothing in it; the skipped ones already
// hold a gate or barrier there and would be overwritten. An empty span, such as a column of width
// 0, draws nothing.
void CircuitTextDrawer::FillWires(const uint64_t* skip_first, const uint64_t* skip_last, uint64_t from,
                                  uint64_t to) {
  if (measuring || from >= to) return;
  const uint64_t quantum_wires = QuantumWireCount();
  for (uint64_t wire = 0; wire < quantum_wires; ++wire) {
    if (std::find(skip_first, skip_last, wire) != skip_last) continue;
    HorizontalRun(WireRow(wire), from, to, kWire);
  }
  if (has_classical_wire) HorizontalRun(ClassicalRow(), from, to, kClassicalWire);
}

void CircuitTextDrawer::FillWires(const std::vector<uint64_t>& skip, uint64_t from, uint64_t to) {
  // An empty list becomes an empty range, which skips no wire.
  FillWires(skip.data(), skip.data() + skip.size(), from, to);
}

uint64_t CircuitTextDrawer::DrawBoxedLabel(uint64_t wire, uint64_t column, const std::string& label) {
  const std::u32string text = WidenText(label);
  const uint64_t n = text.size();
  // Both branches give an odd width, so a box has a middle column. "H" takes 1 + 4 = 5 columns and
  // "RX" 2 + 5 = 7, the extra blank falling to the right of the text.
  const uint64_t width = (n % 2 == 1) ? n + 4 : n + 5;
  if (measuring) return width;
  const uint64_t top = 2 * wire;
  const uint64_t middle = top + 1;
  const uint64_t bottom = top + 2;
  const uint64_t c = column;
  // The top border row is also the bottom row of the box on the wire above. If that box is already
  // painted at the same left edge, its corner turns into a join instead of being cut off.
  Put(top, c, At(top, c) == kBottomLeft ? kLeftJoin : kTopLeft);
  Put(middle, c, kRightJoin);
  Put(bottom, c, kBottomLeft);
  const uint64_t inner_end = c + width - 1;  // the right edge column
  for (uint64_t x = c + 1; x < inner_end; ++x) {
    // A narrower box above ends inside this top edge. With widths 5 and 7 at the same column c,
    // its right corner at c + 4 becomes an up join.
    Put(top, x, At(top, x) == kBottomRight ? kUpJoin : kWire);
    Put(bottom, x, kWire);
    Put(middle, x, U' ');
  }
  PutText(middle, c + 2, text);
  Put(top, inner_end, At(top, inner_end) == kBottomRight ? kRightJoin : kTopRight);
  Put(middle, inner_end, kLeftJoin);
  Put(bottom, inner_end, kBottomRight);
  return width;
}

// A condition on one bit reads like "c[2] == 1", one on a register like "c == 5".
std::u32string CircuitTextDrawer::ConditionText(const Instruction& instruction) const {
  if (!instruction.has_condition) return {};
  std::string text;
  if (instruction.condition_kind == 1) {
    // The lookup takes a signed index, so a larger value would turn negative in the cast; it is
    // refused first.
    if (instruction.condition_bit > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      throw RunTimeError("Invalid Classical Bit Index: " + std::to_string(instruction.condition_bit));
    }
    const RegisterPosition position =
        LocateClassicalBit(circuit->classical_registers, static_cast<int64_t>(instruction.condition_bit));
    text = position.first + "[" + std::to_string(position.second) + "]";
  } else if (instruction.condition_register) {
    text = instruction.condition_register->name;
  }
  text += " == " + std::to_string(instruction.condition_value);
  return WidenText(text);
}

// ---------------------------------------------------------------------------
// Column layout and folding

bool CircuitTextDrawer::FoldBreakDue(uint64_t x, uint64_t last_break) const {
  const uint64_t f = static_cast<uint64_t>(fold);
  // A fold of -1 converts to this value and means no folding. Other negative values convert to
  // nearly as large a width, which no real column reaches.
  if (f == std::numeric_limits<uint64_t>::max()) return false;
  const uint64_t d = x - last_break;
  // With a fold of 80 and the last break at column 0, columns up to 69 give no break and column 70
  // does. x must not lie before last_break, as the difference is unsigned.
  return d % f >= f - 10 || d >= f - 10;
}

// Takes label_width + 3 columns: two marks, then the label area with its start block. For x = 70
// and a label width of 7, the marks are at 70 and 71, the labels at 72 to 79, and drawing goes on
// at 80. The break is recorded and the same column returned while measuring, which keeps the two
// passes aligned.
uint64_t CircuitTextDrawer::MakeFoldBreak(uint64_t x, uint64_t& last_break) {
  fold_breaks.push_back(x);
  last_break = x;
  if (!measuring) {
    for (uint64_t row = 0; row < row_count; ++row) {
      Put(row, x, kFoldEnd);
      Put(row, x + 1, kFoldStart);
    }
    for (uint64_t wire = 0; wire < wire_count; ++wire) {
      const uint64_t row = WireRow(wire);
      for (uint64_t column = 0; column <= label_width; ++column) Put(row, x + 2 + column, At(row, column));
    }
  }
  return x + label_width + 3;
}

uint64_t CircuitTextDrawer::LayoutColumns(const InstructionList& records, uint64_t start_column) {
  // This runs once per pass, so whatever the previous pass left must be cleared. At most one of
  // the two pending lists is non-empty at a time: place_shared closes the other list before it
  // starts its own, which also keeps gates and barriers out of each other's columns.
  pending_qubits.clear();
  pending_barrier_qubits.clear();
  fold_breaks.clear();
  uint64_t a = start_column;  // left edge of the open column, else the next free column
  uint64_t open_width = 0;    // I: width of the open column
  uint64_t last_break = 0;    // H

  auto test_at = [&](uint64_t x) { return FoldBreakDue(x, last_break) ? MakeFoldBreak(x, last_break) : x; };
  auto close_list = [&](std::vector<uint64_t>& list) {
    // Must come before the list is cleared and before a moves on, since it draws the untouched
    // wires over exactly the column being closed.
    FillWires(list, a, a + open_width);
    list.clear();
  };
  auto close_open_column = [&]() {
    if (!pending_barrier_qubits.empty()) {
      close_list(pending_barrier_qubits);
    } else {
      close_list(pending_qubits);
    }
  };
  // A member that shares a column: a wire already in the column starts the
  // next one; any other joins it, and the narrower members' wires are drawn on
  // to the width of the widest.
  auto place_shared = [&](const Instruction& instruction, uint64_t wire, std::vector<uint64_t>& own,
                          std::vector<uint64_t>& other) {
    if (own.empty()) {
      close_list(other);
      a = test_at(a + open_width);
      open_width = DrawInstruction(instruction, a);
      own.assign(1, wire);
      return;
    }
    // A fold break due at the left edge of a column that already holds
    // drawings would be written over them; the column is closed and the
    // break made after it instead. (Only fold widths of at most the label
    // width plus 13 get here: wider ones never break at a column's own edge.)
    const bool break_inside_column = open_width > 0 && FoldBreakDue(a, last_break);
    if (Contains(own, wire) || break_inside_column) {
      close_list(own);
      a = test_at(a + open_width);
      open_width = DrawInstruction(instruction, a);
      own.assign(1, wire);
      return;
    }
    // A break can happen here only when the open column has width 0, as with barriers that are not
    // plotted; nothing is drawn in it yet, so it can move.
    a = test_at(a);
    const uint64_t width = DrawInstruction(instruction, a);
    if (width > open_width) {
      // When a box of width 7 joins a column of width 5, the earlier members get wire from a + 5
      // to a + 7. That last cell is one past the column, where the next column or fold mark is
      // drawn over it.
      for (uint64_t member : own) HorizontalRun(WireRow(member), a + open_width, a + width + 1, kWire);
    } else if (width < open_width) {
      HorizontalRun(WireRow(wire), a + width, a + open_width + 1, kWire);
    }
    own.push_back(wire);
    open_width = std::max(open_width, width);
  };

  for (const InstructionPtr& record : records) {
    PollInterruption(check_);
    if (!record || record->qubits.empty()) continue;  // nothing to draw on any wire
    const Instruction& instruction = *record;
    // Gates on several wires, measurements and conditions can draw vertical lines across other
    // rows, so they do not share a column with other gates.
    const bool own_column =
        instruction.qubits.size() > 1 || instruction.gate_id == gate_id::kMeasure || instruction.has_condition;
    if (own_column) {
      close_open_column();
      if (FoldBreakDue(a, last_break)) {
        // See place_shared: never break inside the column just closed.
        a = MakeFoldBreak(a + open_width, last_break);
        open_width = 0;
      }
      // No wires are filled in here for a record with its own column; that is left to its painter,
      // which must cover the full width it returns.
      const uint64_t width = DrawInstruction(instruction, a + open_width);
      a = a + open_width + width;
      open_width = 0;
    } else if (instruction.gate_id == gate_id::kBarrierAlt || instruction.gate_id == gate_id::kBarrier) {
      place_shared(instruction, instruction.qubits[0], pending_barrier_qubits, pending_qubits);
    } else {
      place_shared(instruction, instruction.qubits[0], pending_qubits, pending_barrier_qubits);
    }
  }
  // Without this the wires that have no gate in the last shared column would stop short of its
  // right edge.
  close_open_column();
  return a + open_width;
}

// ---------------------------------------------------------------------------
// Dispatch

uint64_t CircuitTextDrawer::DrawBarrier(const Instruction& instruction, uint64_t column) {
  // A width of 0 still goes through place_shared, so a hidden one-wire barrier closes the open
  // gate column and keeps the gates on its two sides apart.
  if (!plot_barriers) return 0;
  if (measuring) return 3;
  const uint64_t wire = instruction.qubits.at(0);
  const uint64_t row = WireRow(wire);
  Put(row, column, kWire);
  Put(row, column + 1, kBarrier);
  Put(row, column + 2, kWire);
  // Wire rows start at 1, so the row above always exists; the mark covers both border rows and
  // stacked barriers join into one line.
  Put(row - 1, column + 1, kBarrier);
  Put(row + 1, column + 1, kBarrier);
  return 3;
}

uint64_t CircuitTextDrawer::DrawInstruction(const Instruction& instruction, uint64_t column) {
  using namespace gate_id;  // kBarrier is also a box character: that one is qualified
  const int32_t id = instruction.gate_id;
  // Kinds past unitary (r1, cr1, u3 and their twins) are not drawn.
  if (id < kH || id > kUnitarySym) throw RunTimeError("Unexpected gate provided.");
  const uint64_t quantum_wires = QuantumWireCount();
  for (uint64_t qubit : instruction.qubits) {
    // An index equal to the number of quantum wires would otherwise land on the classical bundle's
    // row. The measuring pass makes this check too, so a bad record fails before the canvas is
    // allocated.
    if (qubit >= quantum_wires) throw RunTimeError("Invalid Qubit Index: " + std::to_string(qubit));
  }
  const std::string draw_label = GetGateDrawLabel(instruction);
  const std::vector<double>& params = instruction.params;
  const std::vector<std::string>& names = instruction.param_names;
  // The checked access makes a record with too few qubits for its gate throw std::out_of_range
  // instead of reading past the list.
  auto q = [&](std::size_t k) { return instruction.qubits.at(k); };

  switch (id) {
    case kH: case kX: case kI: case kId: case kT: case kS: case kTdg: case kSdg: case kSX: case kSXdg:
    case kP: case kR: case kRV: case kRX: case kRY: case kRZ: case kU: case kY: case kZ:
    case kReset: case kU1: case kU2: case kU0:
      // Numeric gates pass their parameter values and the Sym kinds their parameter names; the
      // overload is chosen by that argument's type.
      return DrawSingleQubitGate(instruction, q(0), column, params, draw_label, false, true);
    case kPSym: case kRSym: case kRVSym: case kRXSym: case kRYSym: case kRZSym: case kUSym: case kU0Sym:
    case kU1Sym: case kU2Sym:
      return DrawSingleQubitGate(instruction, q(0), column, names, draw_label, false, true);
    case kCX: case kCY: case kCZ: case kCH: case kCXAlt: case kCP: case kCRX: case kCRY: case kCRZ: case kCS:
    case kCSdg: case kCSX: case kCU: case kCU1: case kCU3: case kCT:
      return DrawControlledGate(instruction, q(0), q(1), column, params, draw_label);
    case kCPSym: case kCRXSym: case kCRYSym: case kCRZSym: case kCU1Sym: case kCU3Sym: case kCUSym:
      return DrawControlledGate(instruction, q(0), q(1), column, names, draw_label);
    case kDCX: case kECR: case kISWAP: case kRXX: case kRYY: case kRZX:
      return DrawTwoQubitBox(instruction, {q(0), q(1)}, column, params, draw_label, {});
    case kRXXSym: case kRYYSym: case kRZXSym:
      return DrawTwoQubitBox(instruction, {q(0), q(1)}, column, names, draw_label, {});
    case kUnitary:
      return DrawTwoQubitBox(instruction, {q(0)}, column, params, draw_label, instruction.pauli_letters);
    case kUnitarySym:
      return DrawTwoQubitBox(instruction, {q(0)}, column, names, draw_label, instruction.pauli_letters);
    case kRZZ:
      return DrawRZZ(instruction, q(0), q(1), params, column);
    case kRZZSym:
      return DrawRZZ(instruction, q(0), q(1), names, column);
    case kSWAP:
      return DrawSwap(instruction, q(0), q(1), column);
    case kMeasure:
      return DrawMeasure(instruction, q(0), instruction.clbits.at(0), column);
    case gate_id::kBarrierAlt:
    case gate_id::kBarrier:
      return DrawBarrier(instruction, column);
    case kCSWAP:
      return DrawCSwap(instruction, q(0), q(1), q(2), column);
    case kCCX:
      return DrawCCX(instruction, q(0), q(1), q(2), column);
    case kCCZ:
      return DrawCCZ(instruction, q(0), q(1), q(2), column);
    case kDelay:
      return DrawDelay(instruction, q(0), column, params, draw_label);
    case kDelaySym:
      return DrawDelay(instruction, q(0), column, names, draw_label);
    case kComposite:
      return DrawComposite(instruction, column);
    default:
      throw RunTimeError("Unexpected gate provided.");
  }
}

// Goes from specific to general: labels with a painter of their own, then the multi-controlled
// names of the table, then a generic box with or without controls. The label is matched in upper
// case, so "mcx" and "MCX" are drawn alike.
uint64_t CircuitTextDrawer::DrawComposite(const Instruction& instruction, uint64_t column) {
  const std::string upper = UpperCaseAscii(instruction.label);
  const std::vector<uint64_t>& qubits = instruction.qubits;
  auto q = [&](std::size_t k) { return qubits.at(k); };
  // Controls are every wire but the last, which is the target.
  auto split_controls = [&](std::vector<uint64_t>& controls) {
    if (qubits.size() < 2) throw std::out_of_range("The multi-controlled gate has no control qubit.");
    controls.assign(qubits.begin(), qubits.end() - 1);
    // For qubits 0, 2 and 3 the controls are 0 and 2 and the target is 3. The controls are a copy
    // because the painter takes them by mutable reference and the record must stay unchanged.
    return qubits.back();
  };

  if (upper == "CCX") return DrawCCX(instruction, q(0), q(1), q(2), column);
  if (upper == "CCZ") return DrawCCZ(instruction, q(0), q(1), q(2), column);
  if (upper == "CY") return DrawTargetBox(q(0), q(1), column, "Y");
  if (upper == "CSWAP") return DrawCSwap(instruction, q(0), q(1), q(2), column);

  // upper_label is compared with the upper-cased label, so an entry with a lower-case letter there
  // could not match; box_label is handed to the painter as written.
  struct NamedMultiControlled {
    const char* upper_label;
    const char* box_label;
    bool symbolic_form;  // drawn with the parameter names when there are no numbers
  };
  static const NamedMultiControlled kNamed[] = {
      {"C3SQRTX", "C3sqrtx", false}, {"MCPHASE", "P", true}, {"MCRX", "RX", true}, {"MCRY", "RY", true},
      {"MCRZ", "RZ", true},          {"MCX", "X", false},    {"C3X", "X", false},  {"C4X", "X", false},
      {"RC3X", "Rc3x", false},      {"MCY", "Y", false},    {"MCZ", "Z", false},  {"MCH", "H", false},
      {"MCSGATE", "S", false},       {"MCTGATE", "T", false}, {"MCR1", "R1", true}, {"MCU3", "U3", true},
  };
  for (const auto& entry : kNamed) {
    if (upper != entry.upper_label) continue;
    std::vector<uint64_t> controls;
    const uint64_t target = split_controls(controls);
    // The names are used only when there are no numbers, and only for entries that take
    // parameters. The generic branch further down differs: there, names win whenever the record
    // has some.
    if (entry.symbolic_form && instruction.params.empty()) {
      return DrawMultiControlledGate(instruction, controls, target, column, instruction.param_names, entry.box_label);
    }
    return DrawMultiControlledGate(instruction, controls, target, column, instruction.params, entry.box_label);
  }

  const std::string draw_label = GetGateDrawLabel(instruction);
  const bool symbolic = !instruction.param_names.empty();
  if (instruction.num_controls > 0) {
    // Both tests must come before the split, because an iterator beyond the end is undefined and
    // an empty target list would leave nothing to draw the box on.
    if (instruction.num_controls > qubits.size()) {
      throw std::out_of_range("The composite gate has more controls than qubits.");
    }
    if (instruction.num_controls == qubits.size()) {
      throw std::out_of_range("The composite gate has no target qubit.");
    }
    // The controls come first in the qubit list. With 2 controls and qubits 4, 1 and 3, the
    // controls are 4 and 1 and the box goes on 3.
    const auto split = qubits.begin() + static_cast<std::ptrdiff_t>(instruction.num_controls);
    const std::vector<uint64_t> controls(qubits.begin(), split);
    const std::vector<uint64_t> targets(split, qubits.end());
    if (symbolic) {
      return DrawComposite(instruction, controls, targets, column, instruction.param_names, draw_label,
                           instruction.pauli_letters);
    }
    return DrawComposite(instruction, controls, targets, column, instruction.params, draw_label,
                         instruction.pauli_letters);
  }
  if (symbolic) {
    return DrawTwoQubitBox(instruction, qubits, column, instruction.param_names, draw_label,
                           instruction.pauli_letters);
  }
  // With no controls, all the qubits go into one box.
  return DrawTwoQubitBox(instruction, qubits, column, instruction.params, draw_label, instruction.pauli_letters);
}

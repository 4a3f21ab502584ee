// The text drawer: a circuit laid out in columns on a canvas of 32-bit
// characters, one wire row per qubit (plus one classical bundle), with box
// borders on the rows between wires, folded into segments of a chosen width.
//
// The constructor builds the whole drawing. It runs the column layout twice
// with the same geometry: a measuring pass that writes nothing and gives the
// exact canvas width, and the painting pass. Every painter returns the number
// of columns it occupies, the same in both passes, and draws only inside
// them; every canvas write is also checked against the canvas bounds.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "circuit/instruction.h"
#include "circuit/shown_clbits.h"
#include "circuit/interruption_poll.h"

class QuantumCircuit;
struct CircuitCopy;

class CircuitTextDrawer {
 public:
  // fold: columns per segment; a negative value never folds. 0 to 10 are
  // refused with std::invalid_argument (no segment could hold a column).
  // check is polled while the drawing is made; what it throws ends the
  // making. The drawing reads nothing of the circuit once it is made.
  CircuitTextDrawer(const CircuitCopy& circuit, bool idle_wires, bool plot_barriers, int32_t fold,
                    const InterruptionCheck& check = {});
  // The drawing of a copy of circuit.
  CircuitTextDrawer(const QuantumCircuit& circuit, bool idle_wires, bool plot_barriers, int32_t fold,
                    const InterruptionCheck& check = {});
  ~CircuitTextDrawer();
  CircuitTextDrawer(const CircuitTextDrawer&) = delete;
  CircuitTextDrawer& operator=(const CircuitTextDrawer&) = delete;

  std::vector<std::u32string> canvas;
  uint64_t row_count = 0;
  uint64_t canvas_width = 0;
  uint64_t wire_count = 0;
  unsigned char has_classical_wire = 0;
  unsigned char measuring = 0;
  unsigned char plot_barriers = 0;
  unsigned char idle_wires = 0;  // kept for the caller; the drawing does not depend on it
  uint64_t label_width = 0;
  uint64_t total_width = 0;
  int64_t fold = 0;
  std::vector<uint64_t> pending_qubits;
  std::vector<uint64_t> pending_barrier_qubits;
  std::vector<uint64_t> fold_breaks;  // break columns, then total_width
  double global_phase = 0.0;
  const CircuitCopy* circuit = nullptr;  // the circuit drawn, while the drawing is made

  // Places every record of the list (the circuit's top level) from the start
  // column on; returns the first column after the drawing.
  uint64_t LayoutColumns(const InstructionList& records, uint64_t start_column);
  // Chooses the painter of one instruction; returns its width.
  uint64_t DrawInstruction(const Instruction& instruction, uint64_t column);

  // Quantum wires not in [skip_first, skip_last) get U+2500 over [from, to),
  // the classical bundle U+2550.
  void FillWires(const uint64_t* skip_first, const uint64_t* skip_last, uint64_t from, uint64_t to);
  void FillWires(const std::vector<uint64_t>& skip, uint64_t from, uint64_t to);
  // A three-row box around the label on the wire; its width is always odd.
  uint64_t DrawBoxedLabel(uint64_t wire, uint64_t column, const std::string& label);

  // One-wire boxes.
  uint64_t DrawSingleQubitGate(const Instruction& instruction, uint64_t wire, uint64_t column,
                               const std::vector<double>& params, const std::string& label, bool odd_width,
                               bool draw_condition);
  uint64_t DrawSingleQubitGate(const Instruction& instruction, uint64_t wire, uint64_t column,
                               const std::vector<std::string>& param_names, const std::string& label,
                               bool odd_width, bool draw_condition);
  uint64_t DrawDelay(const Instruction& instruction, uint64_t wire, uint64_t column,
                     const std::vector<double>& params, const std::string& label);
  uint64_t DrawDelay(const Instruction& instruction, uint64_t wire, uint64_t column,
                     const std::vector<std::string>& param_names, const std::string& label);

  // Multi-wire boxes and the target box.
  uint64_t DrawTwoQubitBox(const Instruction& instruction, const std::vector<uint64_t>& wires, uint64_t column,
                           const std::vector<double>& params, const std::string& label,
                           const std::vector<std::string>& wire_labels);
  uint64_t DrawTwoQubitBox(const Instruction& instruction, const std::vector<uint64_t>& wires, uint64_t column,
                           const std::vector<std::string>& param_names, const std::string& label,
                           const std::vector<std::string>& wire_labels);
  uint64_t DrawComposite(const Instruction& instruction, const std::vector<uint64_t>& controls,
                         const std::vector<uint64_t>& targets, uint64_t column, const std::vector<double>& params,
                         const std::string& label, const std::vector<std::string>& wire_labels);
  uint64_t DrawComposite(const Instruction& instruction, const std::vector<uint64_t>& controls,
                         const std::vector<uint64_t>& targets, uint64_t column,
                         const std::vector<std::string>& param_names, const std::string& label,
                         const std::vector<std::string>& wire_labels);
  uint64_t DrawTargetBox(uint64_t control, uint64_t target, uint64_t column, const std::string& label);

  // Control painters.
  uint64_t DrawControlledGate(const Instruction& instruction, uint64_t control, uint64_t target, uint64_t column,
                              const std::vector<double>& params, const std::string& label);
  uint64_t DrawControlledGate(const Instruction& instruction, uint64_t control, uint64_t target, uint64_t column,
                              const std::vector<std::string>& param_names, const std::string& label);
  uint64_t DrawRZZ(const Instruction& instruction, uint64_t wire_a, uint64_t wire_b,
                   const std::vector<double>& params, uint64_t column);
  uint64_t DrawRZZ(const Instruction& instruction, uint64_t wire_a, uint64_t wire_b,
                   const std::vector<std::string>& param_names, uint64_t column);
  uint64_t DrawCCX(const Instruction& instruction, uint64_t control_a, uint64_t control_b, uint64_t target,
                   uint64_t column);
  uint64_t DrawCCZ(const Instruction& instruction, uint64_t wire_a, uint64_t wire_b, uint64_t wire_d,
                   uint64_t column);
  uint64_t DrawMultiControlledGate(const Instruction& instruction, std::vector<uint64_t>& controls, uint64_t target,
                                   uint64_t column, const std::vector<double>& params, const std::string& label);
  uint64_t DrawMultiControlledGate(const Instruction& instruction, std::vector<uint64_t>& controls, uint64_t target,
                                   uint64_t column, const std::vector<std::string>& param_names,
                                   const std::string& label);

  // Swap and measure painters.
  uint64_t DrawSwap(const Instruction& instruction, uint64_t wire_a, uint64_t wire_b, uint64_t column);
  uint64_t DrawCSwap(const Instruction& instruction, uint64_t control, uint64_t wire_a, uint64_t wire_b,
                     uint64_t column);
  uint64_t DrawMeasure(const Instruction& instruction, uint64_t qubit, uint64_t clbit, uint64_t column);

 private:
  InterruptionCheck check_;
  // The bits of the drawn circuit that only receive discarded outcomes
  // (ClbitRule::kNamed): the wire stands for every other bit, which a record
  // may name, also a register's that the runs do not show beside the
  // circuit's output registers.
  LeftOutClbits discarded_;
  // Whether the classical wire stands for the named bits alone (it stands for
  // every bit where only a condition on a discarding register needs it).
  bool wire_of_named_bits_ = true;

  // Canvas access; writes outside the canvas (and every write while measuring) are dropped.
  void Put(uint64_t row, uint64_t column, char32_t ch);
  char32_t At(uint64_t row, uint64_t column) const;
  void PutText(uint64_t row, uint64_t column, const std::u32string& text);
  void HorizontalRun(uint64_t row, uint64_t from, uint64_t to_exclusive, char32_t ch);
  void VerticalRun(uint64_t column, uint64_t first_row, uint64_t last_row);
  void ConditionTail(uint64_t column, uint64_t first_row);

  uint64_t QuantumWireCount() const;
  uint64_t WireRow(uint64_t wire) const { return 2 * wire + 1; }
  uint64_t ConditionRow() const { return 2 * wire_count; }
  uint64_t ClassicalRow() const { return 2 * wire_count - 1; }

  // Text of the instruction's classical condition; empty without one.
  std::u32string ConditionText(const Instruction& instruction) const;

  // Shared bodies of the numeric and symbolic painter overloads: texts holds
  // the parameters as they are shown.
  uint64_t PaintOneWireBox(const Instruction& instruction, uint64_t wire, uint64_t column, std::u32string text,
                           bool odd_width, bool draw_condition);
  uint64_t PaintMultiWireBox(const Instruction& instruction, const std::vector<uint64_t>& wires, uint64_t column,
                             const std::vector<std::string>& texts, const std::string& label,
                             const std::vector<std::string>& wire_labels);
  uint64_t PaintComposite(const Instruction& instruction, const std::vector<uint64_t>& controls,
                          const std::vector<uint64_t>& targets, uint64_t column,
                          const std::vector<std::string>& texts, const std::string& label,
                          const std::vector<std::string>& wire_labels);
  uint64_t PaintControlledGate(const Instruction& instruction, uint64_t control, uint64_t target, uint64_t column,
                               const std::vector<std::string>& texts, const std::string& label);
  uint64_t PaintRZZ(const Instruction& instruction, uint64_t wire_a, uint64_t wire_b,
                    const std::vector<std::string>& texts, uint64_t column);
  uint64_t PaintMultiControlledGate(const Instruction& instruction, std::vector<uint64_t>& controls,
                                    uint64_t target, uint64_t column, const std::vector<std::string>& texts,
                                    const std::string& label);
  uint64_t DrawComposite(const Instruction& instruction, uint64_t column);
  uint64_t DrawBarrier(const Instruction& instruction, uint64_t column);

  // Fold test and break at column x; returns where placement goes on.
  bool FoldBreakDue(uint64_t x, uint64_t last_break) const;
  uint64_t MakeFoldBreak(uint64_t x, uint64_t& last_break);
};

// The parameter texts of a box: AngleToPiString of each number.
std::vector<std::string> AngleTexts(const std::vector<double>& params);

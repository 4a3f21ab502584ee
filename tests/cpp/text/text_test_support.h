// Builders for the text-output tests: circuits with named registers and
// instruction records made field by field, so the drawings and the QASM texts
// are checked against the records alone.
#pragma once
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "circuit/gate_ids.h"
#include "circuit/instruction.h"
#include "circuit/quantum_circuit.h"
#include "circuit/registers.h"
#include "text/circuit_text_drawer.h"
#include "text/drawing_output.h"
#include "text/text_encoding.h"

namespace text_test {

constexpr double kPi = 3.14159265358979323846;

struct NamedRegister {
  std::string name;
  int32_t size;
};

// A circuit of the given registers, held the way Python holds it; the name
// is emptied unless one is given, so that drawings carry no header line.
inline std::shared_ptr<QuantumCircuit> MakeCircuit(const std::vector<NamedRegister>& quantum,
                                                   const std::vector<NamedRegister>& classical = {},
                                                   const std::vector<NamedRegister>& ancilla = {},
                                                   const std::string& name = "") {
  CircuitRegisters registers;
  for (const auto& reg : quantum) registers.quantum.push_back(std::make_shared<QuantumRegister>(reg.size, reg.name));
  for (const auto& reg : ancilla) registers.ancilla.push_back(std::make_shared<AncillaRegister>(reg.size, reg.name));
  for (const auto& reg : classical) {
    registers.classical.push_back(std::make_shared<ClassicalRegister>(reg.size, reg.name));
  }
  auto circuit = std::make_shared<QuantumCircuit>(registers, "unnamed", 0.0);
  circuit->name = name;
  return circuit;
}

// One record appended to the list (the circuit's own by default).
inline InstructionPtr Add(InstructionList& list, int32_t gate_id, std::vector<uint64_t> qubits,
                          std::vector<double> params = {}, std::vector<std::string> names = {}) {
  auto record = std::make_shared<Instruction>();
  record->gate_id = gate_id;
  record->qubits = std::move(qubits);
  record->params = std::move(params);
  record->param_names = std::move(names);
  list.push_back(record);
  return record;
}

inline InstructionPtr Add(QuantumCircuit& circuit, int32_t gate_id, std::vector<uint64_t> qubits,
                          std::vector<double> params = {}, std::vector<std::string> names = {}) {
  return Add(circuit.instructions, gate_id, std::move(qubits), std::move(params), std::move(names));
}

inline InstructionPtr Measure(QuantumCircuit& circuit, uint64_t qubit, uint64_t clbit) {
  auto record = Add(circuit, gate_id::kMeasure, {qubit});
  record->clbits = {clbit};
  return record;
}

inline InstructionPtr Composite(InstructionList& list, const std::string& label, std::vector<uint64_t> qubits,
                                std::vector<double> params = {}, std::vector<std::string> names = {}) {
  auto record = Add(list, gate_id::kComposite, std::move(qubits), std::move(params), std::move(names));
  record->label = label;
  return record;
}

inline void ConditionOnBit(const InstructionPtr& record, uint64_t bit, uint64_t value) {
  record->has_condition = true;
  record->condition_kind = 1;
  record->condition_bit = bit;
  record->condition_value = value;
}

inline void ConditionOnRegister(const InstructionPtr& record, const std::shared_ptr<ClassicalRegister>& reg,
                                uint64_t value) {
  record->has_condition = true;
  record->condition_kind = 0;
  record->condition_register = reg;
  record->condition_value = value;
}

// The drawing's lines as UTF-8, segment after segment.
inline std::vector<std::string> DrawnLines(const QuantumCircuit& circuit, int32_t fold = 80,
                                           bool plot_barriers = true) {
  const CircuitTextDrawer drawer(circuit, true, plot_barriers, fold);
  std::vector<std::string> lines;
  for (const auto& line : DrawingLines(drawer)) lines.push_back(EncodeUtf8(line));
  return lines;
}

// Columns [first, first + count) of rows [row_first, row_last] of a drawer's
// canvas, as UTF-8 lines: the cells a painter wrote from column first on.
inline std::vector<std::string> CanvasWindow(const CircuitTextDrawer& drawer, uint64_t row_first, uint64_t row_last,
                                             uint64_t first, uint64_t count) {
  std::vector<std::string> rows;
  for (uint64_t row = row_first; row <= row_last; ++row) {
    rows.push_back(EncodeUtf8(drawer.canvas.at(row).substr(first, count)));
  }
  return rows;
}

}  // namespace text_test

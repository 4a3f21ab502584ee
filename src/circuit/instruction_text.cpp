/*
 * Builds one display line for an instruction in a local string: an optional condition, the gate
 * name, its angles or parameter names or matrix corner, then the qubits and classical bits. Both
 * public overloads run the same template, since a circuit and a copy of one expose registers under
 * the same member names. The caller's text is replaced only once the whole line is built.
 */
#include "circuit/instruction_text.h"

#include <algorithm>
#include <cstdio>

#include "circuit/circuit_copy.h"
#include "circuit/gate_ids.h"
#include "circuit/gate_names.h"
#include "circuit/quantum_circuit.h"
#include "circuit/text_helpers.h"

namespace {

using namespace gate_id;
constexpr std::size_t kMaxShownParameters = 4;

std::string Position(const RegisterPosition& where) {
  return where.first + "[" + std::to_string(where.second) + "]";
}

std::string ComplexText(const std::complex<double>& value) {
  return FormatDouble(value.real(), std::chars_format::fixed, 6) + "+j" +
         FormatDouble(value.imag(), std::chars_format::fixed, 6);
}
// Circuit: a QuantumCircuit or a CircuitCopy, whose registers name the bits.
template <typename Circuit>
void WriteInstructionText(std::string& text, const Instruction& instruction, const Circuit& circuit) {
  std::string line;
  if (instruction.has_condition) {
    line += "if (";
    if (instruction.condition_kind == 1) {
      line += Position(LocateClassicalBit(circuit.classical_registers, static_cast<int64_t>(instruction.condition_bit)));
      line += " ";
    } else if (instruction.condition_register) {
      line += instruction.condition_register->name;
    }
    line += " == " + std::to_string(instruction.condition_value) + ") ";
  }
  line += GetGateName(instruction);

  if (!instruction.params.empty()) {
    line += "(";
    // Caps the list without a mark for what is left out: six angles print as the first four.
    const std::size_t shown = std::min(instruction.params.size(), kMaxShownParameters);
    for (std::size_t i = 0; i < shown; ++i) {
      if (i) line += ", ";
      line += AngleToPiString(instruction.params[i]);
    }
    line += ")";
  } else if (!instruction.param_names.empty()) {
    line += "(";
    const std::size_t shown = std::min(instruction.param_names.size(), kMaxShownParameters);
    for (std::size_t i = 0; i < shown; ++i) {
      if (i) line += ", ";
      line += instruction.param_names[i];
    }
    line += ")";
  } else if (instruction.gate_id == kUnitary && instruction.matrix_double.rows() >= 2 &&
             instruction.matrix_double.cols() >= 2) {
    // Only the upper left 2 by 2 corner is printed, whatever the matrix size; the size test above
    // keeps these reads in range.
    const auto& m = instruction.matrix_double;
    line += "([[" + ComplexText(m(0, 0)) + ", " + ComplexText(m(0, 1)) + "], [" + ComplexText(m(1, 0)) + ", " +
            ComplexText(m(1, 1)) + "]])";
  }

  line += " ";
  bool first = true;
  for (uint64_t qubit : instruction.qubits) {
    if (!first) line += ", ";
    line += Position(LocateQubit(circuit.quantum_registers, circuit.ancilla_registers, static_cast<int64_t>(qubit)));
    first = false;
  }
  if (instruction.gate_id == kMeasure) {
    line += " -> ";
    // Starts a fresh list after the arrow, giving "q[0], q[1] -> c[0], c[1]"; for other gates the
    // bits carry on the qubits' comma list.
    first = true;
  }
  for (uint64_t clbit : instruction.clbits) {
    if (!first) line += ", ";
    line += Position(LocateClassicalBit(circuit.classical_registers, static_cast<int64_t>(clbit)));
    first = false;
  }
  line += ";";
  // Comes last because the register lookups can throw, and text must then keep its old content.
  text = std::move(line);
}

}  // namespace

void InstructionToText(std::string& text, const Instruction& instruction, const QuantumCircuit& circuit) {
  WriteInstructionText(text, instruction, circuit);
}

void InstructionToText(std::string& text, const Instruction& instruction, const CircuitCopy& circuit) {
  WriteInstructionText(text, instruction, circuit);
}

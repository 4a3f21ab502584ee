// Small builders shared by the circuit tests: textbook matrices and records
// appended straight through the appenders, without the gate methods.
#pragma once
#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <vector>

#include "circuit/gate_ids.h"
#include "circuit/gate_matrix_eigen.h"
#include "circuit/instruction.h"
#include "circuit/quantum_circuit.h"

namespace circuit_test {

inline GateMatrix<double> Hadamard() {
  const double r = 1.0 / std::sqrt(2.0);
  Eigen::MatrixXcd m(2, 2);
  m << r, r, r, -r;
  return ToGateMatrix(m);
}

inline GateMatrix<double> PauliX() {
  Eigen::MatrixXcd m(2, 2);
  m << 0, 1, 1, 0;
  return ToGateMatrix(m);
}

// CNOT with the control as the first qubit (basis index b1 + 2*b2).
inline GateMatrix<double> ControlledX() {
  Eigen::MatrixXcd m = Eigen::MatrixXcd::Zero(4, 4);
  m(0, 0) = 1;
  m(3, 1) = 1;
  m(2, 2) = 1;
  m(1, 3) = 1;
  return ToGateMatrix(m);
}

// A circuit held the way Python holds it.
inline std::shared_ptr<QuantumCircuit> MakeCircuit(uint64_t qubits, uint64_t clbits, const std::string& name = "t") {
  return std::make_shared<QuantumCircuit>(qubits, clbits, name);
}

inline void AppendOneQubit(QuantumCircuit& c, int32_t id, uint64_t q, InstructionList* target = nullptr,
                           std::vector<double> params = {}) {
  c.AppendInstruction(id, GateMatrices::Rounded(id == gate_id::kH ? Hadamard() : PauliX()), q, params,
                      target ? *target : c.instructions, "");
}

inline void AppendTwoQubit(QuantumCircuit& c, int32_t id, uint64_t a, uint64_t b, InstructionList* target = nullptr) {
  c.AppendTwoQubitInstruction(id, GateMatrices::Rounded(ControlledX()), a, b, {}, target ? *target : c.instructions, "");
}

// A composite record whose nested list the caller fills.
inline InstructionPtr AppendComposite(InstructionList& target, const std::string& label,
                                      std::vector<uint64_t> qubits) {
  auto record = std::make_shared<Instruction>();
  record->gate_id = gate_id::kComposite;
  record->label = label;
  record->qubits = std::move(qubits);
  target.push_back(record);
  return record;
}

}  // namespace circuit_test

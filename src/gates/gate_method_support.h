// Shared pieces of the gate methods: qubit lists from the three addressing
// forms, up-front index checks, precision dispatch and the finishing of the
// returned gate objects. Internal to src/gates.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "circuit/errors.h"
#include "circuit/gate.h"
#include "circuit/parameters.h"
#include "circuit/quantum_circuit.h"
#include "circuit/registers.h"
#include "circuit/text_helpers.h"
#include "gates/gate_matrices.h"
#include "gates/gate_methods.h"

namespace gate_methods {

inline const char* const kInvalidQubit = "Invalid qubit passed to the gate instruction.";

// A negative list entry becomes a huge unsigned index, which no circuit has,
// so it fails the range check like any other index outside the circuit.
inline std::vector<uint64_t> QubitsOf(const std::vector<int64_t>& list) {
  std::vector<uint64_t> qubits;
  qubits.reserve(list.size());
  for (int64_t q : list) qubits.push_back(static_cast<uint64_t>(q));
  return qubits;
}

template <class Register>
std::vector<uint64_t> RegisterQubits(const Register& reg) {
  std::vector<uint64_t> qubits;
  if (reg.size <= 0) return qubits;
  qubits.reserve(static_cast<std::size_t>(reg.size));
  for (int32_t k = 0; k < reg.size; ++k) {
    qubits.push_back(static_cast<uint64_t>(static_cast<int64_t>(reg.start) + k));
  }
  return qubits;
}

inline std::vector<uint64_t> QubitsOf(const QuantumRegister& qr) { return RegisterQubits(qr); }
inline std::vector<uint64_t> QubitsOf(const AncillaRegister& ar) { return RegisterQubits(ar); }

// Refuses the whole call before anything is appended when any index lies
// outside the circuit.
inline void CheckQubits(const QuantumCircuit& qc, const std::vector<uint64_t>& qubits) {
  for (uint64_t q : qubits) {
    if (q >= qc.total_qubits) throw RunTimeError(kInvalidQubit);
  }
}

struct GateFields {
  int32_t num_qubits = 1;
  int32_t num_clbits = 0;
  std::vector<std::string> param_names;
  bool is_parameterized = false;
};

// Gate fields of a numeric angle call: one DoubleToString text per angle.
inline GateFields NumericFields(std::initializer_list<double> angles, int32_t num_qubits = 1) {
  GateFields fields;
  fields.num_qubits = num_qubits;
  for (double angle : angles) fields.param_names.push_back(DoubleToString(angle));
  return fields;
}

// Gate fields of a symbolic call: the Parameter names, parameterized.
inline GateFields SymbolicFields(std::initializer_list<const Parameter*> angles, int32_t num_qubits = 1) {
  GateFields fields;
  fields.num_qubits = num_qubits;
  for (const Parameter* angle : angles) fields.param_names.push_back(angle->name);
  fields.is_parameterized = true;
  return fields;
}

inline std::vector<std::string> NamesOf(std::initializer_list<const Parameter*> angles) {
  std::vector<std::string> names;
  for (const Parameter* angle : angles) names.push_back(angle->name);
  return names;
}

inline void FinishGate(Gate& gate, QuantumCircuit& qc, const std::string& label, const GateFields& fields) {
  gate.name = label;
  gate.num_qubits = fields.num_qubits;
  gate.num_clbits = fields.num_clbits;
  gate.param_names = fields.param_names;
  gate.is_parameterized = fields.is_parameterized;
  gate.circuit = qc.SharedHandle();
}

// Single-qubit entry: append first (a failure leaves no gate object), then
// wrap the newest record of the circuit's list.
template <class G, class Append>
std::shared_ptr<G> SingleQubitEntry(QuantumCircuit& qc, uint64_t qubit, const std::string& label,
                                    GateFields fields, Append&& append) {
  append(qubit);
  auto gate = std::make_shared<G>(label);
  gate->AddInstruction(qc.instructions.back());
  FinishGate(*gate, qc, label, fields);
  return gate;
}

// List and register entries: every index is checked first; then one record
// per index in order, all held by one gate object. An h gate over no qubit
// is left as constructed (empty name, no qubits, no circuit); every other
// gate is finished also when nothing was appended.
template <class G, class Append>
std::shared_ptr<G> MultiQubitEntry(QuantumCircuit& qc, const std::vector<uint64_t>& qubits, const std::string& label,
                                   GateFields fields, Append&& append, bool finish_when_empty = true) {
  CheckQubits(qc, qubits);
  auto gate = std::make_shared<G>(label);
  for (uint64_t q : qubits) {
    append(q);
    gate->AddInstruction(qc.instructions.back());
  }
  if (!qubits.empty() || finish_when_empty) FinishGate(*gate, qc, label, fields);
  return gate;
}

// Two- and three-qubit entries: wrap the one record just appended.
template <class G>
std::shared_ptr<G> WrapNewest(QuantumCircuit& qc, const std::string& label, GateFields fields) {
  auto gate = std::make_shared<G>(label);
  gate->AddInstruction(qc.instructions.back());
  FinishGate(*gate, qc, label, fields);
  return gate;
}

// A fresh record with the start values of an appended one.
inline InstructionPtr NewRecord(int32_t gate_id, std::string label) {
  CheckedLabel(label);
  auto record = std::make_shared<Instruction>();
  record->gate_id = gate_id;
  record->label = std::move(label);
  return record;
}

}  // namespace gate_methods

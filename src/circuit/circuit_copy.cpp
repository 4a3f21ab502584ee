/*
 * Builds a detached copy of a circuit in two stages: names, counts and registers first, then, in
 * CopyCircuit alone, the bit slots, bit reads and records. Both stages share one map from each
 * original classical register to its copy, which is how a record's condition and the circuit's
 * register list come to point at the same new object. The map lives for a single call, so two
 * calls never share a register.
 */
#include "circuit/circuit_copy.h"

#include <unordered_map>

#include "circuit/gate_ids.h"
#include "circuit/quantum_circuit.h"

namespace {

// One copy per register object, wherever it stands.
class ClassicalRegisterCopies {
 public:
  std::shared_ptr<ClassicalRegister> Of(const std::shared_ptr<ClassicalRegister>& reg) {
    // Looking up a new address inserts a null pointer, and the reference lets the next line fill
    // that entry in place. reg must not be null, because it is dereferenced there.
    std::shared_ptr<ClassicalRegister>& made = copies_[reg.get()];
    if (!made) made = std::make_shared<ClassicalRegister>(*reg);
    return made;
  }

 private:
  std::unordered_map<const ClassicalRegister*, std::shared_ptr<ClassicalRegister>> copies_;
};

CircuitCopy CopyFields(const QuantumCircuit& circuit, ClassicalRegisterCopies& copies) {
  CircuitCopy copy;
  copy.name = circuit.name;
  copy.global_phase = circuit.global_phase;
  copy.total_qubits = circuit.total_qubits;
  copy.num_qubits = circuit.num_qubits;
  copy.num_ancillas = circuit.num_ancillas;
  copy.num_clbits = circuit.num_clbits;
  copy.quantum_registers.reserve(circuit.quantum_registers.size());
  for (const auto& reg : circuit.quantum_registers) {
    copy.quantum_registers.push_back(std::make_shared<QuantumRegister>(*reg));
  }
  copy.ancilla_registers.reserve(circuit.ancilla_registers.size());
  for (const auto& reg : circuit.ancilla_registers) {
    copy.ancilla_registers.push_back(std::make_shared<AncillaRegister>(*reg));
  }
  copy.classical_registers.reserve(circuit.classical_registers.size());
  for (const auto& reg : circuit.classical_registers) copy.classical_registers.push_back(copies.Of(reg));
  return copy;
}

}  // namespace

CircuitCopy CopyCircuitRegisters(const QuantumCircuit& circuit) {
  ClassicalRegisterCopies copies;
  return CopyFields(circuit, copies);
}

CircuitCopy CopyCircuit(const QuantumCircuit& circuit, const InterruptionCheck& check) {
  ClassicalRegisterCopies copies;
  CircuitCopy copy = CopyFields(circuit, copies);
  copy.clbit_slots = circuit.clbit_slots;
  copy.clbit_reads = circuit.clbit_reads;
  // The copy is a circuit of its own, written, drawn or controlled with no
  // layout: it holds every record in the caller's numbering.
  InstructionList renumbered;
  // records may refer to renumbered, which therefore has to stay alive until the copying below is
  // done.
  const InstructionList& records = circuit.CallerNumberedRecords(renumbered);
  CopyInstructionList(records, copy.records, [&](const Instruction& source) {
    PollInterruption(check);
    InstructionPtr record = CopyOwnFields(source);
    if (source.gate_id != gate_id::kUnitary && source.gate_id != gate_id::kRV) {
      record->matrix_double = {};
      record->matrix_float = {};
    }
    // A register already listed in the circuit was copied by CopyFields and is found again here;
    // one that only a condition names gets its copy now.
    if (source.condition_register) record->condition_register = copies.Of(source.condition_register);
    return record;
  });
  return copy;
}

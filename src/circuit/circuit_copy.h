// What the writers, the drawer and control read of a circuit, copied in one
// go while the caller keeps the circuit still (see caller_walk.h): they then
// work on the copy alone, while Python code runs and may change the circuit.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "circuit/clbit_values.h"
#include "circuit/instruction.h"
#include "circuit/interruption_poll.h"
#include "circuit/registers.h"

class QuantumCircuit;

// The registers are copies of their own, and a record's condition register
// is the copy of the register it named, so that a register is still one
// object in every place it stands. The records are in the caller's numbering,
// not the layout optimiser's, and keep their matrices only where the
// writers read them (unitary and rv).
struct CircuitCopy {
  std::string name;
  double global_phase = 0.0;
  uint64_t total_qubits = 0;
  uint64_t num_qubits = 0;
  uint64_t num_ancillas = 0;
  uint64_t num_clbits = 0;
  std::vector<std::shared_ptr<QuantumRegister>> quantum_registers;
  std::vector<std::shared_ptr<AncillaRegister>> ancilla_registers;
  std::vector<std::shared_ptr<ClassicalRegister>> classical_registers;
  // What each classical bit stores (QuantumCircuit::clbit_slots);
  // CopyCircuit alone fills it.
  std::vector<int64_t> clbit_slots;
  // What a load read of them (QuantumCircuit::clbit_reads); CopyCircuit alone fills it.
  ClbitReads clbit_reads;
  InstructionList records;
};

// Copies what CircuitCopy holds of circuit; check is polled as the records
// are copied, and what it throws drops what was copied.
CircuitCopy CopyCircuit(const QuantumCircuit& circuit, const InterruptionCheck& check = {});
// The same without the records: what names the circuit's qubits and bits.
CircuitCopy CopyCircuitRegisters(const QuantumCircuit& circuit);

#include "circuit/quantum_circuit.h"

std::atomic<int64_t> circuit_instance_counter{0};

QuantumCircuit::QuantumCircuit() { SetDefaultName(); }

QuantumCircuit::~QuantumCircuit() { FreeInstructionList(instructions); }

void QuantumCircuit::SetDefaultName() {
  name = "circuit_" + std::to_string(circuit_instance_counter.fetch_add(1));
}

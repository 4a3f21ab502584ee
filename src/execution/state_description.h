// What the header of a saved state says of the circuit whose run made that
// state: its name, global phase, counts, registers and final layout, and
// which of its classical bits it shows (circuit/shown_clbits.h). A run
// takes it from the circuit when the job is made, and the run's engine core
// keeps it beside the state, so a result saves the header of its own run
// whatever the circuit does later.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class QuantumCircuit;

struct SystemStateRegister {
  int32_t size = 0;
  std::string name;
  // The marks of a classical register (ClassicalRegister), which decide the
  // bits the circuit shows; a quantum or ancilla register has neither.
  bool is_output = false;
  bool discards = false;
};

struct StateDescription {
  std::string circuit_name;
  double global_phase = 0.0;
  uint64_t qubit_count = 0;  // quantum plus ancilla qubits
  uint64_t clbit_count = 0;
  std::vector<SystemStateRegister> quantum_registers;
  std::vector<SystemStateRegister> ancilla_registers;
  std::vector<SystemStateRegister> classical_registers;
  // The classical bits that store 1, and those that store 0, ascending
  // (QuantumCircuit::ClbitsHoldingOne, ClbitsStoringZero).
  std::vector<uint64_t> clbits_holding_one;
  std::vector<uint64_t> clbits_storing_zero;
  std::vector<uint64_t> final_layout;
};

// The sum of the sizes, or -1 when one is negative. The sizes are 32-bit,
// so no list that fits in memory overflows the 64-bit sum.
int64_t SumOfSizes(const std::vector<SystemStateRegister>& registers);

// The circuit as it is now.
StateDescription DescribeCircuit(const QuantumCircuit& circuit);

// The circuit's classical bits, registers and stored values.
void DescribeClassicalBits(StateDescription& description, const QuantumCircuit& circuit);
// Its classical registers and bit count alone, which the engine of a core
// that the circuit links counts too once the circuit gains bits: the values
// stored at the start of the run stay the run's, whatever the circuit has
// stored since (an attach may carry some).
void DescribeClassicalRegisters(StateDescription& description, const QuantumCircuit& circuit);

// Whether the counts, register sizes and layout agree with each other and
// with an engine of these qubit and classical-bit counts: only then does a
// file with this header restore.
bool DescribesEngine(const StateDescription& description, uint64_t engine_qubits, uint64_t engine_clbits);

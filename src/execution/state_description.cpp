/*
 * Copies a circuit's name, phase, registers, layout and classical bit values into a plain
 * description, and checks whether a description is consistent in itself and fits an engine of
 * given size. DescribeCircuit fills a new description and leaves the classical part to
 * DescribeClassicalBits, which can also refresh that part alone in an existing one.
 * DescribesEngine only reads, and answers false on a mismatch rather than throwing.
 */
#include "execution/state_description.h"

#include <memory>
#include <type_traits>

#include "circuit/quantum_circuit.h"

namespace {

template <typename Register>
std::vector<SystemStateRegister> DescribeRegisters(const std::vector<std::shared_ptr<Register>>& registers) {
  std::vector<SystemStateRegister> described;
  described.reserve(registers.size());
  for (const auto& reg : registers) {
    described.push_back({reg->size, reg->name, false, false});
    // Only classical registers carry these two flags; `if constexpr` keeps the member reads from
    // being compiled for the other register types, whose entries stay false.
    if constexpr (std::is_same_v<Register, ClassicalRegister>) {
      described.back().is_output = reg->is_output;
      described.back().discards = reg->discards;
    }
  }
  return described;
}

}  // namespace

// The total of the sizes, 0 for an empty list, or -1 as soon as one size is negative.
int64_t SumOfSizes(const std::vector<SystemStateRegister>& registers) {
  int64_t sum = 0;
  for (const SystemStateRegister& reg : registers) {
    if (reg.size < 0) return -1;
    sum += reg.size;
  }
  return sum;
}

StateDescription DescribeCircuit(const QuantumCircuit& circuit) {
  StateDescription description;
  description.circuit_name = circuit.name;
  description.global_phase = circuit.global_phase;
  description.qubit_count = circuit.total_qubits;
  description.quantum_registers = DescribeRegisters(circuit.quantum_registers);
  description.ancilla_registers = DescribeRegisters(circuit.ancilla_registers);
  description.final_layout = circuit.qubit_order.layout;
  DescribeClassicalBits(description, circuit);
  return description;
}

void DescribeClassicalBits(StateDescription& description, const QuantumCircuit& circuit) {
  // Made aside first: a description that runs out of memory on the way keeps
  // what it had.
  std::vector<uint64_t> ones = circuit.ClbitsHoldingOne();
  std::vector<uint64_t> zeros = circuit.ClbitsStoringZero();
  // The last step that can run out of memory: it builds its own list before swapping, and the
  // swaps below cannot throw.
  DescribeClassicalRegisters(description, circuit);
  description.clbits_holding_one.swap(ones);
  description.clbits_storing_zero.swap(zeros);
}

void DescribeClassicalRegisters(StateDescription& description, const QuantumCircuit& circuit) {
  std::vector<SystemStateRegister> registers = DescribeRegisters(circuit.classical_registers);
  description.classical_registers.swap(registers);
  description.clbit_count = circuit.num_clbits;
}

bool DescribesEngine(const StateDescription& description, uint64_t engine_qubits, uint64_t engine_clbits) {
  const int64_t quantum = SumOfSizes(description.quantum_registers);
  const int64_t ancilla = SumOfSizes(description.ancilla_registers);
  const int64_t classical = SumOfSizes(description.classical_registers);
  // Tested before the sums are added: sizes of 3 and a failed -1 would otherwise pass for 2
  // qubits.
  if (quantum < 0 || ancilla < 0 || classical < 0) return false;
  if (static_cast<uint64_t>(quantum + ancilla) != description.qubit_count || description.qubit_count != engine_qubits) {
    return false;
  }
  if (static_cast<uint64_t>(classical) != description.clbit_count || description.clbit_count != engine_clbits) {
    return false;
  }
  for (const auto* stored : {&description.clbits_holding_one, &description.clbits_storing_zero}) {
    for (uint64_t bit : *stored) {
      if (bit >= description.clbit_count) return false;
    }
  }
  const std::vector<uint64_t>& layout = description.final_layout;
  // An empty layout is accepted as it is; any other must be a permutation of the qubits.
  if (layout.empty()) return true;
  if (layout.size() != description.qubit_count) return false;
  std::vector<bool> seen(layout.size(), false);
  for (uint64_t entry : layout) {
    // With as many entries as qubits, each in range and none repeated, every qubit occurs once:
    // {2, 0, 1} passes, {0, 0, 1} fails at its second entry.
    if (entry >= layout.size() || seen[static_cast<std::size_t>(entry)]) return false;
    seen[static_cast<std::size_t>(entry)] = true;
  }
  return true;
}

// The values a program itself stored in the bits of its circuit's
// registers: an initialiser, an input, an assignment. A mid-program run
// writes the outcomes it measured into the program's bit variables as well,
// but never here: this is the one record of which bits a load leaves storing
// a value (QuantumCircuit::clbit_slots), on every road that interprets the
// program, so that a program run shot by shot stores what the same program
// loaded whole stores, and never an outcome of its shot.
#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "circuit/quantum_circuit.h"
#include "circuit/registers.h"

class ProgramStores {
 public:
  // The program stored value in element of the variable that owns reg; the
  // last store into an element is its value.
  void Store(const ClassicalRegister& reg, uint64_t element, bool value) {
    if (reg.size <= 0 || element >= static_cast<uint64_t>(reg.size)) return;
    std::vector<int64_t>& slots = slots_[&reg];
    if (slots.empty()) slots.assign(static_cast<std::size_t>(reg.size), kClbitNotStored);
    slots[static_cast<std::size_t>(element)] = StoredSlot(value);
  }
  // Per element of reg's variable, what the program last stored there, as
  // QuantumCircuit::clbit_slots says it; null when it stored nothing in any
  // of them.
  const std::vector<int64_t>* SlotsOf(const ClassicalRegister& reg) const {
    const auto found = slots_.find(&reg);
    return found == slots_.end() ? nullptr : &found->second;
  }

 private:
  // By register: the circuit holds its registers until the load ends, so no
  // other register takes the place of one meanwhile.
  std::unordered_map<const ClassicalRegister*, std::vector<int64_t>> slots_;
};

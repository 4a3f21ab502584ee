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

#include "circuit/registers.h"

class ProgramStores {
 public:
  // The program stored value in element of the variable that owns reg; the
  // last store into an element is its value.
  void Store(const ClassicalRegister& reg, uint64_t element, bool value) {
    if (reg.size <= 0 || element >= static_cast<uint64_t>(reg.size)) return;
    std::vector<uint8_t>& values = values_[&reg];
    if (values.empty()) values.assign(static_cast<std::size_t>(reg.size), kNone);
    values[static_cast<std::size_t>(element)] = value ? kOne : kZero;
  }
  // Per element of reg's variable, what the program last stored there:
  // kNone, kZero or kOne; null when it stored nothing in any of them.
  const std::vector<uint8_t>* ValuesOf(const ClassicalRegister& reg) const {
    const auto found = values_.find(&reg);
    return found == values_.end() ? nullptr : &found->second;
  }
  static constexpr uint8_t kNone = 0, kZero = 1, kOne = 2;

 private:
  // By register: the circuit holds its registers until the load ends, so no
  // other register takes the place of one meanwhile.
  std::unordered_map<const ClassicalRegister*, std::vector<uint8_t>> values_;
};

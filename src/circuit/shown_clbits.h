// Which classical bits a circuit shows, said once for every road. Three
// marks of the circuit decide it:
// - a register that discards (ClassicalRegister::discards) only receives
//   outcomes that nothing reads: no road names or shows its bits;
// - output registers (ClassicalRegister::is_output, with at least one bit):
//   a circuit that has some shows their bits alone, and the bits of its
//   other registers stay its own, named and read but never shown;
// - the values stored in its bits (QuantumCircuit::clbit_slots), which every
//   shot starts with.
// Runs (counts, memory, the amplitude file), a result's register text and
// get_amplitude read the bits shown (ClbitRule::kShown); the writers and the
// drawer, which declare and draw every bit a record may name, leave out only
// the discarded ones (ClbitRule::kNamed). The state file keeps all three
// marks, so that a restored circuit shows what the saved one showed.
#pragma once
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "circuit/registers.h"

using ClassicalRegisters = std::vector<std::shared_ptr<ClassicalRegister>>;

enum class ClbitRule {
  kNamed,  // every bit but the discarded ones
  kShown,  // the bits the circuit's runs show
};

// The first output register with a bit (and that does not discard), or
// null: when there is one, only such registers are shown.
const ClassicalRegister* FirstOutputRegister(const ClassicalRegisters& registers);

inline bool HasOutputRegisters(const ClassicalRegisters& registers) {
  return FirstOutputRegister(registers) != nullptr;
}

// The bits a rule leaves out, as the registers stand when it is made.
class LeftOutClbits {
 public:
  LeftOutClbits(const ClassicalRegisters& registers, ClbitRule rule);

  bool empty() const { return ranges_.empty(); }
  bool Holds(uint64_t clbit) const;
  // The place of a bit that is kept among the bits kept (its index less the
  // bits left out below it).
  uint64_t KeptIndex(uint64_t clbit) const;
  // Maps a string of one character per bit (last character classical bit
  // 0: a shot's bits, an engine's register text) to the characters of the
  // bits kept, in the same order; empty when nothing is left out, so that
  // most runs map nothing.
  std::function<std::string(const std::string&)> ShotMap() const;

 private:
  std::vector<std::pair<uint64_t, uint64_t>> ranges_;  // [first, end), ascending and apart
};

// The number of bits the rule keeps.
uint64_t ClbitCount(const ClassicalRegisters& registers, ClbitRule rule);

// The first limit bits the rule keeps among bits 0 .. num_clbits - 1,
// ascending: where a whole-circuit measurement or an attach puts outcomes
// that must stay seen.
std::vector<uint64_t> KeptClbits(const ClassicalRegisters& registers, uint64_t num_clbits, ClbitRule rule,
                                 uint64_t limit = std::numeric_limits<uint64_t>::max());

// The number of bits a run of a circuit with these registers shows.
inline uint64_t ShownClbitCount(const ClassicalRegisters& registers) {
  return ClbitCount(registers, ClbitRule::kShown);
}

// LeftOutClbits(registers, ClbitRule::kShown).ShotMap(): what a run stores of
// each shot.
std::function<std::string(const std::string&)> ShownBitsMap(const ClassicalRegisters& registers);

// The first register whose bits are named but not shown (a register that is
// no output in a circuit that has output registers), or null: a text that
// counts every bit it declares cannot stand for such a circuit.
const ClassicalRegister* NamedButUnshownRegister(const ClassicalRegisters& registers);

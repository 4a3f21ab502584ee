// The classical bits a circuit shows: all of them but those of its registers
// that only receive discarded outcomes (ClassicalRegister::discards). Runs
// count and keep only these, and the drawer's classical wire stands for
// only these.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "circuit/registers.h"

using ClassicalRegisters = std::vector<std::shared_ptr<ClassicalRegister>>;

// The bits of the registers that discard, as the registers stand when it is
// made.
class DiscardedClbits {
 public:
  explicit DiscardedClbits(const ClassicalRegisters& registers);

  bool empty() const { return ranges_.empty(); }
  bool Holds(uint64_t clbit) const;
  // The place of a bit that is shown among the bits shown (its index less the
  // discarded bits below it).
  uint64_t ShownIndex(uint64_t clbit) const;
  // Maps a shot's bit string (last character classical bit 0) to the bits
  // the circuit shows, in the same order; empty when nothing is discarded,
  // so that most runs map nothing.
  std::function<std::string(const std::string&)> ShotMap() const;

 private:
  std::vector<std::pair<uint64_t, uint64_t>> ranges_;  // [first, end), ascending and apart
};

// The number of bits of the registers that do not discard.
uint64_t ShownClbitCount(const ClassicalRegisters& registers);

// DiscardedClbits(registers).ShotMap().
std::function<std::string(const std::string&)> ShownBitsMap(const ClassicalRegisters& registers);

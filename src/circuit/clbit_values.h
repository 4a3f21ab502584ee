// What a circuit brings about its classical bits beside its records: the
// values it stores in them (QuantumCircuit::clbit_slots) and the values a
// load read of them (QuantumCircuit::clbit_reads), and what its records do
// with those bits, in the order a shot runs them.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "circuit/instruction.h"
#include "circuit/registers.h"

// What QuantumCircuit::clbit_slots holds for a classical bit.
constexpr int64_t kClbitNotStored = 0;  // nothing stored: the bit holds 0
constexpr int64_t kClbitStoresOne = 1;
constexpr int64_t kClbitStoresZero = 2;
inline bool SlotStores(int64_t slot) { return slot == kClbitStoresOne || slot == kClbitStoresZero; }
inline bool SlotHoldsOne(int64_t slot) { return slot == kClbitStoresOne; }
inline int64_t StoredSlot(bool one) { return one ? kClbitStoresOne : kClbitStoresZero; }

// The bits whose slot stores a 1 (one), or a 0, ascending.
std::vector<uint64_t> ClbitsStoring(const std::vector<int64_t>& slots, bool one);

// A classical bit that a load read before the program wrote it, and the value read.
struct ClbitRead {
  uint64_t bit = 0;
  bool value = false;
  bool operator==(const ClbitRead& other) const { return bit == other.bit && value == other.value; }
};
using ClbitReads = std::vector<ClbitRead>;

// What a circuit's records do with one classical bit.
struct ClbitUse {
  bool measured = false;  // a measurement writes it, anywhere
  bool tested = false;    // a condition reads it, anywhere
  // Whether anything sees the value the bit starts with: false where a
  // measurement that always runs writes the bit before any condition reads
  // it; a bit that nothing writes ends the shot holding that value.
  bool start_seen = true;
  bool decided = false;
};

// By bit: the bits asked about are the keys.
using ClbitUses = std::unordered_map<uint64_t, ClbitUse>;

// Fills in the uses of the bits that are keys of uses, walking records in the
// order a shot runs them, into composites.
void NoteClbitUses(const InstructionList& records, ClbitUses& uses);

// The same for every bit that records measure or test, each of which
// becomes a key of uses; read is told the register of each register
// condition, whose place said which bits it tests.
void NoteEveryClbitUse(const InstructionList& records, ClbitUses& uses,
                       const std::function<void(const std::shared_ptr<ClassicalRegister>&)>& read);

// earlier becomes the uses of a bit by its records followed by the records
// whose uses are later: records noted one after the other, or one list
// followed by another.
void FollowClbitUse(ClbitUse& earlier, const ClbitUse& later);

// The uses, by records, of the given bits.
ClbitUses UsesOfClbits(const InstructionList& records, const std::vector<uint64_t>& bits);

// The uses, by records, of the bits whose slot stores a value.
ClbitUses StoredClbitUses(const std::vector<int64_t>& slots, const InstructionList& records);

// What a circuit keeps of slots and reads once records, its own, are gone
// (copy_empty_like, clear): the stored value and the read of each bit that
// its text leaves as it found it, or as it stored it. A bit the records
// measure ends the text with what they wrote, and one the load read a value
// from and stored another in (`c[0] ^= 1;`) begins it with the value read:
// left in the empty circuit, either would meet the circuit itself, attached
// behind it or at its front, as another value (operations/carried_stores.h).
// The reads of the other bits stay where a stored value is left to depend
// on them.
void KeepValuesTheTextLeaves(std::vector<int64_t>& slots, ClbitReads& reads, const InstructionList& records);

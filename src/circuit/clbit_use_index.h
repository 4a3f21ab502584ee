// What a circuit's own records do with its classical bits (ClbitUse by bit),
// kept as records are added at either end of its list. An attach asks what
// the host's records do with the bits that the attached values and reads
// land on (operations/carried_stores.h, operations/hidden_clbits.h); walked
// for each attach, the host's records made N attaches cost the square of N.
// Looked up here, an attach costs what the attached circuit costs, whatever
// the host holds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "circuit/clbit_values.h"
#include "circuit/instruction.h"
#include "circuit/registers.h"

// Follows one list. A list found changed in any other way than by a record
// added at one end (records added elsewhere, or removed), one whose records
// were changed where they stand (Forget), and one with a register condition
// whose register has moved since its bits were noted, are walked again, once,
// at the next question. Used on the caller's thread, as the circuit is.
class ClbitUseIndex {
 public:
  // The uses of each of bits by list's records, as UsesOfClbits(list, bits)
  // says.
  ClbitUses Of(const InstructionList& list, const std::vector<uint64_t>& bits);
  // A record has just been put at the front (at_front) or the back of list.
  void Added(const InstructionList& list, bool at_front);
  // The records changed where they stand: nothing kept holds.
  void Forget();

 private:
  // A register that conditions read, with the start and size it had when
  // the bits of those conditions were noted (one gone counts as moved).
  struct NotedRegister {
    std::weak_ptr<ClassicalRegister> reg;
    int32_t start = 0;
    int32_t size = 0;
  };

  void Build(const InstructionList& list);
  // Notes the place of a register that a condition reads; false where it
  // was noted before in another place.
  bool NoteRegister(const std::shared_ptr<ClassicalRegister>& reg);
  static bool InPlace(const NotedRegister& noted);
  bool RegistersInPlace() const;

  bool built_ = false;
  // The list as noted: its length and its end records (expired once freed,
  // so that a record made where one stood is never taken for it).
  std::size_t count_ = 0;
  std::weak_ptr<Instruction> front_;
  std::weak_ptr<Instruction> back_;
  // Every bit the records measure or test.
  ClbitUses uses_;
  std::unordered_map<const ClassicalRegister*, NotedRegister> registers_;
};

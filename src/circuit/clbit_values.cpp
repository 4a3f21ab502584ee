#include "circuit/clbit_values.h"

#include "circuit/composite_nesting.h"
#include "circuit/gate_ids.h"
#include "circuit/instruction_condition.h"

std::vector<uint64_t> ClbitsStoring(const std::vector<int64_t>& slots, bool one) {
  const int64_t stored = StoredSlot(one);
  std::vector<uint64_t> bits;
  for (std::size_t k = 0; k < slots.size(); ++k) {
    if (slots[k] == stored) bits.push_back(k);
  }
  return bits;
}

void NoteClbitUses(const InstructionList& records, ClbitUses& uses) {
  if (uses.empty()) return;
  auto decide = [](ClbitUse& use, bool seen) {
    if (use.decided) return;
    use.decided = true;
    use.start_seen = seen;
  };
  auto test = [&](uint64_t bit) {
    auto found = uses.find(bit);
    if (found == uses.end()) return;
    found->second.tested = true;
    decide(found->second, true);
  };
  // Composites under a condition that is open here: what they hold may not run.
  int conditioned = 0;
  WalkNested(
      records,
      [&](const Instruction& r) {
        ForEachConditionBit(r, test);
        if (r.gate_id == gate_id::kMeasure) {
          for (uint64_t c : r.clbits) {
            auto found = uses.find(c);
            if (found == uses.end()) continue;
            found->second.measured = true;
            if (!r.has_condition && conditioned == 0) decide(found->second, false);
          }
        }
        if (r.gate_id != gate_id::kComposite) return false;
        if (r.has_condition) ++conditioned;
        return true;
      },
      [&](const Instruction& r) {
        if (r.has_condition) --conditioned;
      });
}

ClbitUses UsesOfClbits(const InstructionList& records, const std::vector<uint64_t>& bits) {
  ClbitUses uses;
  for (uint64_t bit : bits) uses[bit];
  NoteClbitUses(records, uses);
  return uses;
}

ClbitUses StoredClbitUses(const std::vector<int64_t>& slots, const InstructionList& records) {
  std::vector<uint64_t> stored;
  for (std::size_t k = 0; k < slots.size(); ++k) {
    if (SlotStores(slots[k])) stored.push_back(k);
  }
  return UsesOfClbits(records, stored);
}

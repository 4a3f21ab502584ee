#include "circuit/clbit_values.h"

#include <algorithm>
#include <unordered_set>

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

void KeepValuesTheTextLeaves(std::vector<int64_t>& slots, ClbitReads& reads, const InstructionList& records) {
  std::vector<uint64_t> bits;
  for (std::size_t k = 0; k < slots.size(); ++k) {
    if (SlotStores(slots[k])) bits.push_back(k);
  }
  for (const ClbitRead& r : reads) bits.push_back(r.bit);
  // The bits the text changes: those the records measure, and those the
  // load read one value from and stored another in.
  std::unordered_set<uint64_t> changed;
  for (const auto& [bit, use] : UsesOfClbits(records, bits)) {
    if (use.measured) changed.insert(bit);
  }
  for (const ClbitRead& r : reads) {
    if (r.bit < slots.size() && SlotStores(slots[r.bit]) && SlotHoldsOne(slots[r.bit]) != r.value) {
      changed.insert(r.bit);
    }
  }
  for (uint64_t bit : changed) {
    if (bit < slots.size()) slots[bit] = kClbitNotStored;
  }
  auto dropped = [&changed](const ClbitRead& r) { return changed.count(r.bit) > 0; };
  reads.erase(std::remove_if(reads.begin(), reads.end(), dropped), reads.end());
  if (std::none_of(slots.begin(), slots.end(), SlotStores)) reads.clear();
}

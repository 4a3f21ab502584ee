/*
 * Works out what a list of records does with each classical bit, and uses that to decide which
 * stored values and reads outlive the records. A single walk in shot order serves both a fixed set
 * of bits and every bit met; the two differ only in how a bit's entry is found. The callers that
 * ask about given bits must make those bits keys first, since the walk then passes over the rest.
 */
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

namespace {

// The walk of NoteClbitUses and NoteEveryClbitUse: use_of(bit) gives the
// entry of a bit the walk notes, or null for one it passes over;
// read(reg) is told each register a condition reads.
template <typename UseOf, typename Read>
void WalkClbitUses(const InstructionList& records, UseOf&& use_of, Read&& read) {
  // The first deciding event wins: for a bit measured and then tested, start_seen stays false
  // although tested becomes true.
  auto decide = [](ClbitUse& use, bool seen) {
    if (use.decided) return;
    use.decided = true;
    use.start_seen = seen;
  };
  auto test = [&](uint64_t bit) {
    ClbitUse* use = use_of(bit);
    if (use == nullptr) return;
    use->tested = true;
    decide(*use, true);
  };
  // Composites under a condition that is open here: what they hold may not run.
  int conditioned = 0;
  WalkNested(
      records,
      [&](const Instruction& r) {
        if (r.has_condition && r.condition_kind != 1 && r.condition_register) read(r.condition_register);
        // Conditions go before the measurement below, so a record that tests and measures the same
        // bit counts as seeing its start value.
        ForEachConditionBit(r, test);
        if (r.gate_id == gate_id::kMeasure) {
          for (uint64_t c : r.clbits) {
            ClbitUse* use = use_of(c);
            if (use == nullptr) continue;
            use->measured = true;
            // A measurement that may be skipped can leave the start value in place, so it sets
            // measured but leaves the decision to a later record.
            if (!r.has_condition && conditioned == 0) decide(*use, false);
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

}  // namespace

void NoteClbitUses(const InstructionList& records, ClbitUses& uses) {
  if (uses.empty()) return;
  WalkClbitUses(
      records,
      [&uses](uint64_t bit) -> ClbitUse* {
        const auto found = uses.find(bit);
        return found == uses.end() ? nullptr : &found->second;
      },
      [](const std::shared_ptr<ClassicalRegister>&) {});
}

void NoteEveryClbitUse(const InstructionList& records, ClbitUses& uses,
                       const std::function<void(const std::shared_ptr<ClassicalRegister>&)>& read) {
  // Indexing makes the missing entry; the pointer stays good because an unordered_map does not
  // move its elements when it grows.
  WalkClbitUses(records, [&uses](uint64_t bit) { return &uses[bit]; }, read);
}

void FollowClbitUse(ClbitUse& earlier, const ClbitUse& later) {
  earlier.measured = earlier.measured || later.measured;
  earlier.tested = earlier.tested || later.tested;
  // The later records settle start_seen only where the earlier ones left it open: an undecided
  // conditional measurement followed by a test ends as seen.
  if (earlier.decided || !later.decided) return;
  earlier.decided = true;
  earlier.start_seen = later.start_seen;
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
    // For example, a slot that stores 1 with a read of 0 marks the bit as changed; equal values
    // leave it alone.
    if (r.bit < slots.size() && SlotStores(slots[r.bit]) && SlotHoldsOne(slots[r.bit]) != r.value) {
      changed.insert(r.bit);
    }
  }
  for (uint64_t bit : changed) {
    // A read may name a bit past the end of slots, hence the bound.
    if (bit < slots.size()) slots[bit] = kClbitNotStored;
  }
  auto dropped = [&changed](const ClbitRead& r) { return changed.count(r.bit) > 0; };
  reads.erase(std::remove_if(reads.begin(), reads.end(), dropped), reads.end());
  // Reads are kept only beside some stored value, so once no slot stores one they all go.
  if (std::none_of(slots.begin(), slots.end(), SlotStores)) reads.clear();
}

#include "operations/carried_stores.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "circuit/composite_nesting.h"
#include "circuit/errors.h"
#include "circuit/gate_ids.h"
#include "circuit/instruction_condition.h"

namespace operations {

namespace {

int64_t SlotOf(const QuantumCircuit& qc, uint64_t bit) {
  return bit < qc.clbit_slots.size() ? qc.clbit_slots[bit] : kClbitNotStored;
}

// The uses of the bits of qc that store a value, by its own records.
ClbitUses StoreUses(const QuantumCircuit& qc) { return StoredClbitUses(qc.clbit_slots, qc.instructions); }

// The bits of uses whose stored value the records see, ascending.
std::vector<uint64_t> SeenStores(const ClbitUses& uses) {
  std::vector<uint64_t> bits;
  for (const auto& [bit, use] : uses) {
    if (use.start_seen) bits.push_back(bit);
  }
  std::sort(bits.begin(), bits.end());
  return bits;
}

std::string BitText(const QuantumCircuit& qc, uint64_t bit) {
  return ClassicalBitText(qc.classical_registers, static_cast<int64_t>(bit));
}

const char* ValueText(int64_t slot) { return SlotHoldsOne(slot) ? "1" : "0"; }

// Whether records that use a bit as use says keep their meaning when the
// value the bit starts with becomes start: a measurement never does (what it
// wrote would outlive a store made after it); a test does when it reads
// the same value either way.
bool KeepsMeaning(const ClbitUse& use, int64_t before, int64_t start) {
  return !use.measured && (!use.tested || SlotHoldsOne(before) == SlotHoldsOne(start));
}

// Whether such records never tell start from before as the value the bit
// starts with: none of them reads that value (a measurement that always runs
// writes the bit first, or nothing tests it), or they read the same value
// either way. A value stored where only such records come before it is
// stored, for them, at the start as well as where its text stores it.
bool StartUnread(const ClbitUse& use, int64_t before, int64_t start) {
  return !(use.tested && use.start_seen) || SlotHoldsOne(before) == SlotHoldsOne(start);
}

// (attached bit, host bit): where each attached bit lands, in the order the
// attached circuit's bits come; a refusal names the first that meets one.
using Lands = std::vector<std::pair<uint64_t, uint64_t>>;
// The value an attached bit stores (a slot).
using StartOf = std::function<int64_t(uint64_t)>;

// Behind the host, the attached values are stored where the attached records
// start, after the host's: those its records see must not pass the host's
// records of their bits. One they do not see (the attached circuit's own
// measurement writes the bit first) is the last value stored there, carried
// where the host's records never read the start of the bit (as the text of
// both stores it, after a measurement of the host's), and left out where
// they do.
CarriedSlots BehindStores(const QuantumCircuit& host, const InstructionList& records, const Lands& lands,
                          const StartOf& start) {
  CarriedSlots carried;
  ClbitUses attached_uses;
  for (const auto& [j, bit] : lands) {
    if (SlotStores(start(j))) attached_uses[j];
  }
  if (attached_uses.empty()) return carried;
  NoteClbitUses(records, attached_uses);
  std::vector<uint64_t> landing;
  for (const auto& [j, bit] : lands) {
    if (attached_uses.count(j) > 0) landing.push_back(bit);
  }
  ClbitUses host_uses = host.RecordUsesOf(landing);
  for (const auto& [j, bit] : lands) {
    const auto use = attached_uses.find(j);
    if (use == attached_uses.end()) continue;
    const int64_t slot = start(j);
    if (!use->second.start_seen) {
      if (StartUnread(host_uses[bit], SlotOf(host, bit), slot)) carried.emplace_back(bit, slot);
      continue;
    }
    if (!KeepsMeaning(host_uses[bit], SlotOf(host, bit), slot)) {
      throw RunTimeError(std::string("The attached circuit stores ") + ValueText(slot) + " in classical bit " +
                         BitText(host, bit) +
                         ", which this circuit already measures or tests: only a circuit attached at the front "
                         "can bring that value.");
    }
    carried.emplace_back(bit, slot);
  }
  return carried;
}

// At the front, the host's values are stored after the records attached
// there, and win over what those records start with: those the host's
// records see must not pass the attached records of their bits. A value the
// host's records do not see gives way to what the attached bit starts with,
// which the attached records may test.
CarriedSlots FrontStores(const QuantumCircuit& host, const InstructionList& records, const Lands& lands,
                         const StartOf& start) {
  CarriedSlots carried;
  std::unordered_map<uint64_t, bool> host_seen;  // landing bits the host stores: whether its records see them
  {
    std::vector<uint64_t> stored;
    for (const auto& [j, bit] : lands) {
      if (SlotStores(SlotOf(host, bit))) stored.push_back(bit);
    }
    for (const auto& [bit, use] : host.RecordUsesOf(stored)) host_seen.emplace(bit, use.start_seen);
  }
  ClbitUses attached_uses;
  for (const auto& [j, bit] : lands) {
    if (host_seen.count(bit) > 0) attached_uses[j];
  }
  NoteClbitUses(records, attached_uses);
  for (const auto& [j, bit] : lands) {
    const int64_t own = start(j);
    const auto stored = host_seen.find(bit);
    if (stored == host_seen.end()) {
      if (SlotStores(own)) carried.emplace_back(bit, own);
    } else if (!stored->second) {
      // A value the host's records do not see is stored later than anything
      // the attached records do, and stays as the bit's last stored value
      // where they never read the start of the bit; where they do, it gives
      // way to that start, which it never shows in a run: the host's records
      // write the bit before they read it.
      if (!StartUnread(attached_uses[j], own, SlotOf(host, bit))) carried.emplace_back(bit, own);
    } else if (!KeepsMeaning(attached_uses[j], own, SlotOf(host, bit))) {
      throw RunTimeError(std::string("This circuit stores ") + ValueText(SlotOf(host, bit)) + " in classical bit " +
                         BitText(host, bit) +
                         ", which the circuit attached at the front measures or tests: only a circuit attached "
                         "behind can leave that value in place.");
    }
  }
  return carried;
}

CarriedSlots Carried(const QuantumCircuit& host, const InstructionList& records, const Lands& lands,
                     const StartOf& start, bool front) {
  return front ? FrontStores(host, records, lands, start) : BehindStores(host, records, lands, start);
}

}  // namespace

CarriedSlots CarriedStores(const QuantumCircuit& host, const QuantumCircuit& other,
                           const std::vector<int64_t>& clbits, bool front) {
  const uint64_t mapped = std::min<uint64_t>(other.num_clbits, clbits.size());
  Lands lands;
  lands.reserve(mapped);
  for (uint64_t j = 0; j < mapped; ++j) lands.emplace_back(j, static_cast<uint64_t>(clbits[j]));
  return Carried(host, other.instructions, lands, [&other](uint64_t j) { return SlotOf(other, j); }, front);
}

CarriedSlots CarriedGateStores(const QuantumCircuit& host, const InstructionPtr& record, const CarriedSlots& stored,
                               bool front) {
  // The record names the host's bits: each bit it names lands on itself, in
  // the order the record names them (a composite's own bits first, as the
  // gate's bits are ordered), and so does each bit a value lands on.
  const InstructionList records{record};
  std::unordered_map<uint64_t, int64_t> slots(stored.begin(), stored.end());
  Lands lands;
  std::unordered_set<uint64_t> named;
  auto land = [&](uint64_t bit) {
    if (named.insert(bit).second) lands.emplace_back(bit, bit);
  };
  WalkNested(records, [&](const Instruction& r) {
    for (uint64_t c : r.clbits) land(c);
    ForEachConditionBit(r, land);
    return r.gate_id == gate_id::kComposite;
  });
  for (const auto& [bit, slot] : stored) land(bit);
  auto start = [&slots](uint64_t bit) {
    const auto found = slots.find(bit);
    return found == slots.end() ? kClbitNotStored : found->second;
  };
  return Carried(host, records, lands, start, front);
}

void StoreCarriedSlots(QuantumCircuit& host, const CarriedSlots& slots) {
  for (const auto& [bit, slot] : slots) {
    if (bit < host.clbit_slots.size()) host.clbit_slots[bit] = slot;
  }
}

void RefuseRepeatedStores(const QuantumCircuit& qc) {
  const ClbitUses uses = StoreUses(qc);
  for (uint64_t bit : SeenStores(uses)) {
    // Each repetition but the first finds what the one before left in the
    // bit, where its text stores the value again.
    if (uses.at(bit).measured) {
      throw RunTimeError(std::string("The repeated circuit stores ") + ValueText(qc.clbit_slots[bit]) +
                         " in classical bit " + BitText(qc, bit) +
                         ", which it also measures: only its first repetition can bring that value.");
    }
  }
}

void RefuseStoresInGate(const QuantumCircuit& qc) {
  const std::vector<uint64_t> seen = SeenStores(StoreUses(qc));
  if (seen.empty()) return;
  // A 1 is named first: a run of the gate shows it lost, where a lost 0
  // shows only once the gate stands behind records that wrote the bit.
  const auto one =
      std::find_if(seen.begin(), seen.end(), [&qc](uint64_t bit) { return SlotHoldsOne(qc.clbit_slots[bit]); });
  const uint64_t bit = one != seen.end() ? *one : seen.front();
  throw RunTimeError("A gate cannot carry the values stored in the circuit's classical bits (" + BitText(qc, bit) +
                     " holds " + ValueText(qc.clbit_slots[bit]) + "); append or compose the circuit itself.");
}

// ---- what a load read ----

namespace {

// How a read that a later circuit's load made meets what an earlier one,
// which its records now follow, does with the bit.
enum class Meets {
  kPasses,       // nothing: the made circuit reads the bit where the earlier one starts
  kStoredAlike,  // the earlier circuit stores the value read
  kMeasured,     // the earlier records measure the bit: what they wrote is not what was read
  kStoredOther,  // the earlier circuit stores the other value
  kReadOther,    // the earlier circuit's load read the other value from the same start
};

bool ReadValue(const ClbitReads& reads, uint64_t bit, bool& value) {
  const auto found = std::lower_bound(reads.begin(), reads.end(), bit,
                                      [](const ClbitRead& r, uint64_t b) { return r.bit < b; });
  if (found == reads.end() || found->bit != bit) return false;
  value = found->value;
  return true;
}

// earlier's bit (its own numbering), whose uses by its records `uses` holds.
Meets Meet(const QuantumCircuit& earlier, const ClbitUses& uses, uint64_t bit, bool value) {
  const auto use = uses.find(bit);
  if (use != uses.end() && use->second.measured) return Meets::kMeasured;
  const int64_t slot = SlotOf(earlier, bit);
  if (SlotStores(slot)) return SlotHoldsOne(slot) == value ? Meets::kStoredAlike : Meets::kStoredOther;
  bool read = false;
  if (ReadValue(earlier.clbit_reads, bit, read) && read != value) return Meets::kReadOther;
  return Meets::kPasses;
}

// The part of a refusal that says what the earlier circuit does with the
// bit: `who` names it ("this circuit", "it also").
std::string WhatMet(Meets how, const QuantumCircuit& earlier, uint64_t bit, const std::string& who) {
  const int64_t slot = SlotOf(earlier, bit);
  bool read = false;
  ReadValue(earlier.clbit_reads, bit, read);
  switch (how) {
    case Meets::kMeasured: return "which " + who + " measures";
    case Meets::kStoredOther: return std::string("where ") + who + " stores " + ValueText(slot);
    default: return std::string("where ") + who + "'s load read " + (read ? "1" : "0");
  }
}

std::string ReadText(const QuantumCircuit& named_by, uint64_t bit, bool value) {
  return std::string("read ") + (value ? "1" : "0") + " from classical bit " + BitText(named_by, bit) +
         " when it was loaded, ";
}

ClbitReads Sorted(const std::map<uint64_t, bool>& reads) {
  ClbitReads sorted;
  sorted.reserve(reads.size());
  for (const auto& [bit, value] : reads) sorted.push_back({bit, value});
  return sorted;
}

}  // namespace

ClbitReads AttachedReads(const QuantumCircuit& host, const QuantumCircuit& other, const std::vector<int64_t>& clbits,
                         bool front) {
  if (other.clbit_reads.empty() && (host.clbit_reads.empty() || !front)) return host.clbit_reads;
  const uint64_t mapped = std::min<uint64_t>(other.num_clbits, clbits.size());
  std::map<uint64_t, bool> made;
  if (!front) {
    // Other's records follow the host's: what its load read must be what the
    // host leaves there.
    for (const ClbitRead& r : host.clbit_reads) made[r.bit] = r.value;
    std::vector<uint64_t> landing;
    for (const ClbitRead& r : other.clbit_reads) {
      if (r.bit < mapped) landing.push_back(static_cast<uint64_t>(clbits[r.bit]));
    }
    const ClbitUses uses = host.RecordUsesOf(landing);
    for (const ClbitRead& r : other.clbit_reads) {
      if (r.bit >= mapped) continue;
      const uint64_t bit = static_cast<uint64_t>(clbits[r.bit]);
      const Meets how = Meet(host, uses, bit, r.value);
      if (how == Meets::kPasses) made[bit] = r.value;
      if (how == Meets::kPasses || how == Meets::kStoredAlike) continue;
      throw RunTimeError("The attached circuit " + ReadText(host, bit, r.value) +
                         WhatMet(how, host, bit, "this circuit") +
                         ": only a circuit attached at the front keeps that value there.");
    }
    return Sorted(made);
  }
  // At the front, other's records come first: what the host's load read must
  // be what other leaves there. Other's bit j lands on clbits[j].
  for (const ClbitRead& r : other.clbit_reads) {
    if (r.bit < mapped) made[static_cast<uint64_t>(clbits[r.bit])] = r.value;
  }
  std::unordered_map<uint64_t, uint64_t> source;  // host bit -> other's bit
  if (!host.clbit_reads.empty()) {
    for (uint64_t j = 0; j < mapped; ++j) source.emplace(static_cast<uint64_t>(clbits[j]), j);
  }
  std::vector<uint64_t> met;
  for (const ClbitRead& r : host.clbit_reads) {
    const auto j = source.find(r.bit);
    if (j != source.end()) met.push_back(j->second);
  }
  const ClbitUses uses = UsesOfClbits(other.instructions, met);
  for (const ClbitRead& r : host.clbit_reads) {
    const auto j = source.find(r.bit);
    const Meets how = j == source.end() ? Meets::kPasses : Meet(other, uses, j->second, r.value);
    if (how == Meets::kPasses) made[r.bit] = r.value;
    if (how == Meets::kPasses || how == Meets::kStoredAlike) continue;
    throw RunTimeError("This circuit " + ReadText(host, r.bit, r.value) +
                       WhatMet(how, other, j->second, "the circuit attached at the front") +
                       ": only a circuit attached behind keeps that value there.");
  }
  return Sorted(made);
}

void RefuseFrontRecordReads(const QuantumCircuit& host, const InstructionPtr& record) {
  if (host.clbit_reads.empty()) return;
  const InstructionList records{record};
  std::vector<uint64_t> bits;
  for (const ClbitRead& r : host.clbit_reads) bits.push_back(r.bit);
  const ClbitUses uses = UsesOfClbits(records, bits);
  for (const ClbitRead& r : host.clbit_reads) {
    if (!uses.at(r.bit).measured) continue;
    throw RunTimeError("This circuit " + ReadText(host, r.bit, r.value) +
                       "which the gate attached at the front measures: only a gate attached behind keeps that value "
                       "there.");
  }
}

void RefuseRepeatedReads(const QuantumCircuit& qc) {
  if (qc.clbit_reads.empty()) return;
  std::vector<uint64_t> bits;
  for (const ClbitRead& r : qc.clbit_reads) bits.push_back(r.bit);
  const ClbitUses uses = UsesOfClbits(qc.instructions, bits);
  for (const ClbitRead& r : qc.clbit_reads) {
    // Each repetition but the first reads what the one before left in the bit.
    const Meets how = Meet(qc, uses, r.bit, r.value);
    if (how == Meets::kPasses || how == Meets::kStoredAlike) continue;
    throw RunTimeError("The repeated circuit " + ReadText(qc, r.bit, r.value) +
                       WhatMet(how, qc, r.bit, "it also") + ": only its first repetition reads that value there.");
  }
}

void RefuseReadsInGate(const QuantumCircuit& qc) {
  if (qc.clbit_reads.empty()) return;
  const ClbitRead& r = qc.clbit_reads.front();
  throw RunTimeError("A gate cannot carry what the circuit read from its classical bits when it was loaded (" +
                     BitText(qc, r.bit) + " read " + (r.value ? "1" : "0") +
                     "); append or compose the circuit itself.");
}

}  // namespace operations

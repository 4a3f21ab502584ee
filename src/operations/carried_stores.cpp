#include "operations/carried_stores.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "circuit/composite_nesting.h"
#include "circuit/errors.h"
#include "circuit/gate_ids.h"
#include "circuit/instruction_condition.h"

namespace operations {

namespace {

// What a circuit's records do with one classical bit, in the order a shot
// runs them.
struct ClbitUse {
  bool measured = false;  // a measurement writes it, anywhere
  bool tested = false;    // a condition reads it, anywhere
  // Whether anything sees the value the bit starts with: false where a
  // measurement that always runs writes the bit before any condition reads
  // it; a bit that nothing writes ends the shot holding that value.
  bool start_seen = true;
  bool decided = false;
};

using ClbitUses = std::unordered_map<uint64_t, ClbitUse>;

// The uses of the bits asked for (the keys of uses), walking records in
// the order a shot runs them, into composites.
void NoteUses(const InstructionList& records, ClbitUses& uses) {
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

int64_t SlotOf(const QuantumCircuit& qc, uint64_t bit) {
  return bit < qc.clbit_slots.size() ? qc.clbit_slots[bit] : kClbitNotStored;
}

// The uses of the bits of qc that store a value, by its own records.
ClbitUses StoreUses(const QuantumCircuit& qc) {
  ClbitUses uses;
  for (std::size_t k = 0; k < qc.clbit_slots.size(); ++k) {
    if (SlotStores(qc.clbit_slots[k])) uses[k];
  }
  NoteUses(qc.instructions, uses);
  return uses;
}

// The bits among those whose stored value the records see, ascending.
std::vector<uint64_t> SeenStores(const ClbitUses& uses) {
  std::vector<uint64_t> seen;
  for (const auto& [bit, use] : uses) {
    if (use.start_seen) seen.push_back(bit);
  }
  std::sort(seen.begin(), seen.end());
  return seen;
}

std::string BitText(const QuantumCircuit& qc, uint64_t bit) {
  const RegisterPosition place = LocateClassicalBit(qc.classical_registers, static_cast<int64_t>(bit));
  return place.first + "[" + std::to_string(place.second) + "]";
}

const char* ValueText(int64_t slot) { return SlotHoldsOne(slot) ? "1" : "0"; }

// Whether records that use a bit as use says keep their meaning when the
// value the bit starts with becomes start: a measurement never does (what it
// wrote would outlive a store made after it); a test does when it reads
// the same value either way.
bool KeepsMeaning(const ClbitUse& use, int64_t before, int64_t start) {
  return !use.measured && (!use.tested || SlotHoldsOne(before) == SlotHoldsOne(start));
}

// At the front, the host's values are stored after the records attached
// there, and win over what those records start with: those the host's
// records see must not pass the attached records of their bits. A value the
// host's records do not see gives way to what the attached bit starts with,
// which the attached records may test. lands: (attached bit, host bit);
// start: what an attached bit starts with.
CarriedSlots FrontStores(const QuantumCircuit& host, const InstructionList& records,
                         const std::vector<std::pair<uint64_t, uint64_t>>& lands,
                         const std::function<int64_t(uint64_t)>& start) {
  CarriedSlots carried;
  std::unordered_map<uint64_t, bool> host_seen;  // landing bits the host stores: whether its records see them
  {
    ClbitUses uses;
    for (const auto& [j, bit] : lands) {
      if (SlotStores(SlotOf(host, bit))) uses[bit];
    }
    NoteUses(host.instructions, uses);
    for (const auto& [bit, use] : uses) host_seen.emplace(bit, use.start_seen);
  }
  ClbitUses attached_uses;
  for (const auto& [j, bit] : lands) {
    if (host_seen.count(bit) > 0) attached_uses[j];
  }
  NoteUses(records, attached_uses);
  for (const auto& [j, bit] : lands) {
    const int64_t own = start(j);
    const auto stored = host_seen.find(bit);
    if (stored == host_seen.end()) {
      if (SlotStores(own)) carried.emplace_back(bit, own);
    } else if (!stored->second) {
      // Unseen by the host's records, the host's value stands for nothing but
      // the start of the attached bit, which its own value (or none) gives.
      if (SlotStores(own) || attached_uses[j].tested) carried.emplace_back(bit, own);
    } else if (!KeepsMeaning(attached_uses[j], own, SlotOf(host, bit))) {
      throw RunTimeError(std::string("This circuit stores ") + ValueText(SlotOf(host, bit)) + " in classical bit " +
                         BitText(host, bit) +
                         ", which the circuit attached at the front measures or tests: only a circuit attached "
                         "behind can leave that value in place.");
    }
  }
  return carried;
}

}  // namespace

CarriedSlots CarriedStores(const QuantumCircuit& host, const QuantumCircuit& other,
                           const std::vector<int64_t>& clbits, bool front) {
  CarriedSlots carried;
  const uint64_t mapped = std::min<uint64_t>(other.num_clbits, clbits.size());
  if (!front) {
    // Other's values are stored where its records start, after the host's:
    // those its records see must not pass the host's records of their bits.
    ClbitUses host_uses;
    std::vector<std::pair<uint64_t, int64_t>> landing;  // (host bit, other's slot)
    for (uint64_t j : SeenStores(StoreUses(other))) {
      if (j >= mapped) continue;
      const uint64_t bit = static_cast<uint64_t>(clbits[j]);
      landing.emplace_back(bit, SlotOf(other, j));
      host_uses[bit];
    }
    NoteUses(host.instructions, host_uses);
    for (const auto& [bit, slot] : landing) {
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
  std::vector<std::pair<uint64_t, uint64_t>> lands;
  for (uint64_t j = 0; j < mapped; ++j) lands.emplace_back(j, static_cast<uint64_t>(clbits[j]));
  return FrontStores(host, other.instructions, lands, [&other](uint64_t j) { return SlotOf(other, j); });
}

CarriedSlots CarriedFrontStores(const QuantumCircuit& host, const InstructionPtr& record) {
  // The record names the host's bits; the gate it comes from stores nothing.
  InstructionList records{record};
  std::vector<std::pair<uint64_t, uint64_t>> lands;
  std::vector<bool> named(host.clbit_slots.size(), false);
  auto land = [&](uint64_t bit) {
    if (bit < named.size() && !named[bit]) {
      named[bit] = true;
      lands.emplace_back(bit, bit);
    }
  };
  WalkNested(records, [&](const Instruction& r) {
    for (uint64_t c : r.clbits) land(c);
    ForEachConditionBit(r, land);
    return r.gate_id == gate_id::kComposite;
  });
  return FrontStores(host, records, lands, [](uint64_t) { return kClbitNotStored; });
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

}  // namespace operations

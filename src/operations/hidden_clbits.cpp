/*
 * Works out which bits of a host circuit receive the classical bits of an attached circuit or gate
 * when registers on either side discard their outcomes. ClbitsOf describes the attached side,
 * HasClbitRoom and DefaultClbits measure the host and propose a list, and LandClbits turns a list
 * into one host bit per attached bit or throws. LandClbits leaves the host unchanged: its result
 * may name a bit that exists only once AddLandingRegister has run, so the host must gain no other
 * classical bit in between.
 */
#include "operations/hidden_clbits.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <unordered_set>

#include "circuit/classical_growth.h"
#include "circuit/clbit_values.h"
#include "circuit/errors.h"
#include "circuit/shown_clbits.h"

namespace operations {

namespace {

bool DiscardsAny(const ClassicalRegisters& registers) {
  return std::any_of(registers.begin(), registers.end(), [](const auto& reg) { return reg && reg->discards; });
}

// The bits of uses that a condition reads, of the records or of one nested
// in them.
std::unordered_set<uint64_t> TestedBits(const ClbitUses& uses) {
  std::unordered_set<uint64_t> tested;
  for (const auto& [bit, use] : uses) {
    if (use.tested) tested.insert(bit);
  }
  return tested;
}

// Sets attached.read from the conditions of records.
void NoteReadDiscarding(AttachedClbits& attached, const InstructionList& records) {
  // The size of the list, one past its last index, stands for "no condition reads a discarding
  // bit"; LandClbits tests for it with read < size.
  attached.read = attached.discarding.size();
  if (attached.discarding.empty()) return;
  std::vector<uint64_t> bits;
  for (const auto& [bit, name] : attached.discarding) bits.push_back(bit);
  const std::unordered_set<uint64_t> read = TestedBits(UsesOfClbits(records, bits));
  for (std::size_t k = 0; k < attached.discarding.size(); ++k) {
    if (read.count(attached.discarding[k].first) > 0) {
      // One hit is enough, as the message in LandClbits names a single bit.
      attached.read = k;
      return;
    }
  }
}

std::string HostBitText(const QuantumCircuit& host, int64_t bit) {
  return ClassicalBitText(host.classical_registers, bit);
}

// The register name that the loader would give a register that discards:
// "discarded", else the first of discarded_1, discarded_2, ... that no
// register of host carries.
std::string DiscardingRegisterName(const QuantumCircuit& host) {
  const std::size_t compared = host.classical_registers.size();
  std::string name = "discarded";
  // With discarded and discarded_1 both taken, the loop tries each in turn and ends on
  // discarded_2.
  for (uint64_t k = 1; host.RegisterNameExists(name, compared, kClassicalKind); ++k) {
    name = "discarded_" + std::to_string(k);
  }
  return name;
}

// The lowest bit of host that discards, that nothing of host reads (a
// condition, or its load before it wrote the bit) and that taken does not
// hold; -1 where there is none.
int64_t SharedDiscardingBit(const QuantumCircuit& host, const std::vector<int64_t>& taken) {
  std::vector<uint64_t> candidates;
  for (const auto& reg : host.classical_registers) {
    // A negative start gives no usable bit number, and the cast below would wrap it to a huge one.
    if (!reg || !reg->discards || reg->start < 0) continue;
    for (int32_t k = 0; k < reg->size; ++k) candidates.push_back(static_cast<uint64_t>(reg->start) + k);
  }
  if (candidates.empty()) return -1;
  // Registers need not come in bit order; sorting makes the first match below the lowest bit.
  std::sort(candidates.begin(), candidates.end());
  const std::unordered_set<uint64_t> listed(taken.begin(), taken.end());
  // A bit that is read cannot be shared, because further discarded outcomes would overwrite the
  // value its reader depends on.
  std::unordered_set<uint64_t> read = TestedBits(host.RecordUsesOf(candidates));
  for (const ClbitRead& r : host.clbit_reads) read.insert(r.bit);
  for (uint64_t bit : candidates) {
    if (bit < host.num_clbits && listed.count(bit) == 0 && read.count(bit) == 0) return static_cast<int64_t>(bit);
  }
  return -1;
}

}  // namespace

AttachedClbits ClbitsOf(const QuantumCircuit& other) {
  AttachedClbits attached;
  attached.count = other.num_clbits;
  if (DiscardsAny(other.classical_registers)) {
    const LeftOutClbits left_out(other.classical_registers, ClbitRule::kNamed);
    // Going up by bit leaves attached.discarding ascending, which the single cursor in LandClbits
    // and RefuseKeptOnDiscarding relies on.
    for (uint64_t bit = 0; bit < other.num_clbits; ++bit) {
      if (left_out.Holds(bit)) {
        attached.discarding.emplace_back(bit, ClassicalBitText(other.classical_registers, static_cast<int64_t>(bit)));
      }
    }
  }
  NoteReadDiscarding(attached, other.instructions);
  return attached;
}

AttachedClbits ClbitsOf(const Gate& gate, const InstructionPtr& record) {
  AttachedClbits attached;
  attached.what = "gate";
  attached.count = record->clbits.size();
  for (const auto& bit : gate.discarding_clbits) {
    // The count comes from the record, so a bit at or past it is dropped; LandClbits can then
    // index a full list by every bit kept here.
    if (bit.first < attached.count) attached.discarding.push_back(bit);
  }
  // The record's own condition and those nested in it name the gate's bits
  // as its record does.
  NoteReadDiscarding(attached, InstructionList{record});
  return attached;
}

LinkedEngineHold LandingHold(const QuantumCircuit& host, const QuantumCircuit& other) {
  // An empty hold is enough when nothing attached discards, since LandClbits then returns before
  // it could ask for a new register.
  return DiscardsAny(other.classical_registers) ? LinkedEngineHold(host) : LinkedEngineHold();
}

LinkedEngineHold LandingHold(const QuantumCircuit& host, const Gate& gate) {
  return gate.discarding_clbits.empty() ? LinkedEngineHold() : LinkedEngineHold(host);
}

bool HasClbitRoom(const QuantumCircuit& host, const AttachedClbits& attached) {
  uint64_t discarding = 0;
  for (const auto& reg : host.classical_registers) {
    if (reg && reg->discards && reg->size > 0) discarding += static_cast<uint64_t>(reg->size);
  }
  // The first test keeps the unsigned subtraction from wrapping. A host of 5 bits with 2
  // discarding has room for 3 kept bits; attached bits that discard need no room, as they can
  // share a bit or get an added one.
  return host.num_clbits >= discarding && host.num_clbits - discarding >= attached.Kept();
}

std::string NarrowHostMessage(const QuantumCircuit& host, const AttachedClbits& attached, const std::string& message) {
  // Here the host is too small even counting its discarding bits, so they are not the reason and
  // the message stays as it is.
  if (host.num_clbits < attached.Kept()) return message;
  int64_t first = std::numeric_limits<int64_t>::max();
  for (const auto& reg : host.classical_registers) {
    if (reg && reg->discards && reg->size > 0 && reg->start >= 0) first = std::min<int64_t>(first, reg->start);
  }
  if (first == std::numeric_limits<int64_t>::max()) return message;
  std::string text = message;
  // The full stop goes so that the reason can follow a colon in the same sentence.
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text + ": classical bit " + HostBitText(host, first) + " of this circuit discards the outcomes it receives.";
}

std::vector<int64_t> DefaultClbits(const QuantumCircuit& host, const AttachedClbits& attached,
                                   std::vector<int64_t> fallback) {
  // The caller's own default stands when neither side discards.
  if (attached.discarding.empty() && !DiscardsAny(host.classical_registers)) return fallback;
  const std::vector<uint64_t> kept =
      KeptClbits(host.classical_registers, host.num_clbits, ClbitRule::kNamed, attached.Kept());
  return std::vector<int64_t>(kept.begin(), kept.end());
}

namespace {

// Refuses a list that puts an attached bit that keeps its outcomes on a bit
// of the host that discards what it receives: the outcome would be lost.
// `full`: clbits names a bit for each attached bit, else for each that keeps.
void RefuseKeptOnDiscarding(const QuantumCircuit& host, const AttachedClbits& attached,
                            const std::vector<int64_t>& clbits, bool full) {
  if (!DiscardsAny(host.classical_registers)) return;
  const LeftOutClbits host_discarding(host.classical_registers, ClbitRule::kNamed);
  // Entries past the bits the list stands for are not checked.
  const uint64_t listed = std::min<uint64_t>(clbits.size(), full ? attached.count : attached.Kept());
  std::size_t next = 0;  // the next of attached.discarding, in a full list
  for (uint64_t k = 0; k < listed; ++k) {
    // A discarding bit may land on a discarding host bit, so its entry is passed over. A short
    // list has no such entries.
    if (full && next < attached.discarding.size() && attached.discarding[next].first == k) {
      ++next;
      continue;
    }
    if (!host_discarding.Holds(static_cast<uint64_t>(clbits[k]))) continue;
    throw RunTimeError("The clbit list puts an outcome that the attached " + std::string(attached.what) +
                       " keeps on classical bit " + HostBitText(host, clbits[k]) +
                       " of this circuit, which discards the outcomes it receives: list a bit that keeps them "
                       "for it.");
  }
}

}  // namespace

// The length of clbits decides its meaning. With 3 attached bits of which bit 1 discards, a list
// of 3 names a host bit for each, while a list of 2 names those for bits 0 and 2.
ClbitLanding LandClbits(const QuantumCircuit& host, const AttachedClbits& attached, std::vector<int64_t> clbits) {
  ClbitLanding landing;
  RefuseKeptOnDiscarding(host, attached, clbits, clbits.size() >= attached.count);
  if (attached.discarding.empty()) {
    landing.clbits = std::move(clbits);
    return landing;
  }
  const std::string attached_name = std::string("the attached ") + attached.what;
  if (clbits.size() >= attached.count) {
    // A bit for each: those that discard must land where outcomes are
    // discarded too, or the host would count them.
    const LeftOutClbits host_discarding(host.classical_registers, ClbitRule::kNamed);
    for (const auto& [bit, name] : attached.discarding) {
      const int64_t onto = clbits[bit];
      if (!host_discarding.Holds(static_cast<uint64_t>(onto))) {
        throw RunTimeError("The clbit list puts classical bit " + name + " of " + attached_name +
                           ", which discards its outcomes, on classical bit " + HostBitText(host, onto) +
                           " of this circuit, which keeps them: list a bit that discards for it, or list bits "
                           "for the other classical bits of " + attached_name + " alone.");
      }
    }
    landing.clbits = std::move(clbits);
    return landing;
  }
  if (attached.read < attached.discarding.size()) {
    throw RunTimeError("A condition of " + attached_name + " reads classical bit " +
                       attached.discarding[attached.read].second +
                       ", which discards its outcomes, and which therefore cannot share a bit of this circuit with "
                       "other discarded outcomes: give it a bit of this circuit that discards, in a clbit list "
                       "with a bit for each classical bit of " + attached_name + ".");
  }
  // Extra entries are cut. A list shorter than Kept() would be filled up with bit 0, so callers
  // must give at least that many.
  clbits.resize(attached.Kept());
  int64_t shared = SharedDiscardingBit(host, clbits);
  if (shared < 0) {
    landing.added = DiscardingRegisterName(host);
    // One past the host's last bit is the number the added register's only bit will have.
    shared = static_cast<int64_t>(host.num_clbits);
  }
  landing.clbits.reserve(attached.count);
  std::size_t next = 0, kept = 0;
  // Merges both kinds back into attached order: with 4 bits, 1 and 3 discarding, clbits {5, 2} and
  // shared 7, the result is {5, 7, 2, 7}.
  for (uint64_t bit = 0; bit < attached.count; ++bit) {
    if (next < attached.discarding.size() && attached.discarding[next].first == bit) {
      landing.clbits.push_back(shared);
      ++next;
    } else {
      landing.clbits.push_back(clbits[kept++]);
    }
  }
  return landing;
}

void AddLandingRegister(QuantumCircuit& host, const ClbitLanding& landing, const LinkedEngineHold& hold) {
  // An empty name means that no bit is shared or that an existing host bit serves.
  if (landing.added.empty()) return;
  auto reg = std::make_shared<ClassicalRegister>(1, landing.added);
  reg->discards = true;
  AddRegisterBehindBits(host, reg, hold);
}

}  // namespace operations

// append, compose, to_gate and has_register: attaching circuits and gates
// through qubit and classical-bit maps.
#include <algorithm>
#include <map>
#include <unordered_map>
#include <vector>

#include "circuit/composite_nesting.h"
#include "circuit/errors.h"
#include "circuit/gate_ids.h"
#include "operations/carried_stores.h"
#include "operations/circuit_operations.h"
#include "operations/hidden_clbits.h"
#include "operations/record_helpers.h"

namespace operations {

namespace {

const char* const kInvalidQubits = "Invalid Qubit Vector Parameter passed to the gate instruction.";
const char* const kInvalidClbits = "Invalid Classical Vector Parameter passed to the gate instruction.";
const char* const kUnmappableCondition =
    "The classical condition cannot be mapped onto the classical bits of this circuit.";

std::vector<int64_t> Iota(uint64_t n) {
  std::vector<int64_t> v(n);
  for (uint64_t i = 0; i < n; ++i) v[i] = static_cast<int64_t>(i);
  return v;
}

// Entries must lie in 0..limit-1 (a circuit without classical bits takes
// none) and must not repeat.
void CheckMap(const std::vector<int64_t>& map, uint64_t limit, const char* range_message, const char* kind) {
  for (int64_t entry : map) {
    if (entry < 0 || static_cast<uint64_t>(entry) >= limit) throw RunTimeError(range_message);
  }
  std::vector<int64_t> sorted = map;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    throw RunTimeError(std::string("The ") + kind + " list has repeated entries.");
  }
}

// Index translation of the attached records: source index -> host index.
struct Translation {
  std::map<uint64_t, uint64_t> qubits;
  std::map<uint64_t, uint64_t> clbits;
  const QuantumCircuit* host = nullptr;
  // The host's classical registers by start, each list in list order; made
  // when a condition on a register first needs it.
  mutable std::unordered_map<int64_t, std::vector<std::size_t>> registers_by_start;
  mutable bool registers_indexed = false;
};

Translation MakeTranslation(const QuantumCircuit& host, const std::vector<uint64_t>& source_qubits,
                            const std::vector<int64_t>& qubit_map, const std::vector<uint64_t>& source_clbits,
                            const std::vector<int64_t>& clbit_map) {
  Translation t;
  t.host = &host;
  for (std::size_t i = 0; i < source_qubits.size() && i < qubit_map.size(); ++i) {
    t.qubits.emplace(source_qubits[i], static_cast<uint64_t>(qubit_map[i]));
  }
  for (std::size_t i = 0; i < source_clbits.size() && i < clbit_map.size(); ++i) {
    t.clbits.emplace(source_clbits[i], static_cast<uint64_t>(clbit_map[i]));
  }
  return t;
}

uint64_t Lookup(const std::map<uint64_t, uint64_t>& map, uint64_t index, const char* message) {
  auto it = map.find(index);
  if (it == map.end()) throw RunTimeError(message);
  return it->second;
}

// The host register that a source register's bits land on, whole and in order.
std::shared_ptr<ClassicalRegister> MapRegister(const Translation& t, const ClassicalRegister& source) {
  std::vector<uint64_t> bits;
  for (int32_t k = 0; k < source.size; ++k) {
    bits.push_back(Lookup(t.clbits, static_cast<uint64_t>(source.start) + k, kUnmappableCondition));
  }
  auto lands_on = [&](const ClassicalRegister& reg) {
    if (reg.size != source.size) return false;
    for (int32_t k = 0; k < reg.size; ++k) {
      if (bits[k] != static_cast<uint64_t>(reg.start) + k) return false;
    }
    return true;
  };
  const auto& registers = t.host->classical_registers;
  if (bits.empty()) {
    // No bit tells where: the first register of no bits.
    for (const auto& reg : registers) {
      if (lands_on(*reg)) return reg;
    }
    throw RunTimeError(kUnmappableCondition);
  }
  // Every register it can be starts at the first bit: the first of those, in
  // list order, is looked up rather than compared with each register.
  if (!t.registers_indexed) {
    for (std::size_t i = 0; i < registers.size(); ++i) t.registers_by_start[registers[i]->start].push_back(i);
    t.registers_indexed = true;
  }
  const auto starting = t.registers_by_start.find(static_cast<int64_t>(bits.front()));
  if (starting != t.registers_by_start.end()) {
    for (std::size_t i : starting->second) {
      if (lands_on(*registers[i])) return registers[i];
    }
  }
  throw RunTimeError(kUnmappableCondition);
}

// A copy of one record's own fields with its indices and condition
// translated; its nested list is left empty.
InstructionPtr TranslatedFields(const Instruction& r, const Translation& t) {
  InstructionPtr copy = CopyOwnFields(r);
  for (uint64_t& q : copy->qubits) {
    q = Lookup(t.qubits, q, "The attached records use a qubit outside the qubit list.");
  }
  for (uint64_t& c : copy->clbits) {
    c = Lookup(t.clbits, c, "The attached records use a classical bit outside the clbit list.");
  }
  copy->condition_register.reset();
  if (r.has_condition && r.condition_kind == 1) {
    copy->condition_bit = Lookup(t.clbits, r.condition_bit, kUnmappableCondition);
  } else if (r.has_condition && r.condition_register) {
    copy->condition_register = MapRegister(t, *r.condition_register);
  }
  return copy;
}

// A copy of one record with its indices and condition translated, and so
// the records nested in it, at any depth.
InstructionPtr TranslatedCopy(const Instruction& r, const Translation& t) {
  InstructionPtr copy = TranslatedFields(r, t);
  CopyInstructionList(r.nested, copy->nested, [&t](const Instruction& nested) { return TranslatedFields(nested, t); });
  return copy;
}

void MarkQubits(QuantumCircuit& host, const std::vector<uint64_t>& qubits) {
  for (uint64_t q : qubits) {
    if (q < host.qubit_used.size()) host.qubit_used[q] = 1;
  }
}

// The host qubits that an attached circuit's used qubits land on: the host
// then uses what the same gates written on it directly would use, and no
// qubit that other only measures, resets or passes.
std::vector<uint64_t> UsedQubitsOf(const QuantumCircuit& other, const std::vector<int64_t>& qubits) {
  std::vector<uint64_t> used;
  for (std::size_t q = 0; q < qubits.size() && q < other.qubit_used.size(); ++q) {
    if (other.qubit_used[q] == 1) used.push_back(static_cast<uint64_t>(qubits[q]));
  }
  return used;
}

// The qubits an attached gate's record uses, told by its records as the gate
// methods tell them: measurements, resets and barriers use none.
std::vector<uint64_t> UsedQubitsOf(const Instruction& record) {
  std::vector<uint64_t> used;
  auto note = [&used](const Instruction& r) {
    const int32_t id = r.gate_id;
    if (id == gate_id::kMeasure || id == gate_id::kReset || id == gate_id::kBarrier || id == gate_id::kBarrierAlt) {
      return;
    }
    used.insert(used.end(), r.qubits.begin(), r.qubits.end());
  };
  if (record.gate_id != gate_id::kComposite) {
    note(record);
    return used;
  }
  WalkNested(record.nested, [&](const Instruction& r) {
    if (r.gate_id == gate_id::kComposite) return true;
    note(r);
    return false;
  });
  return used;
}

std::vector<uint64_t> Unsigned(const std::vector<int64_t>& v) { return std::vector<uint64_t>(v.begin(), v.end()); }

// The composite of a whole circuit, built completely before the host changes.
// It holds other's global phase, so that a run, a control and a later
// attach of the host all see it.
InstructionPtr CircuitComposite(const QuantumCircuit& host, const QuantumCircuit& other,
                                const std::vector<int64_t>& qubits, const std::vector<int64_t>& clbits) {
  const Translation t = MakeTranslation(host, Unsigned(Iota(other.total_qubits)), qubits,
                                        Unsigned(Iota(std::min<uint64_t>(other.num_clbits, clbits.size()))), clbits);
  CheckCompositeNesting(CompositeNesting(other.instructions) + 1);
  auto composite = std::make_shared<Instruction>();
  composite->gate_id = gate_id::kComposite;
  composite->label = other.name;
  composite->num_controls = other.num_ctrl_qubits;
  composite->global_phase = other.global_phase;
  composite->qubits = Unsigned(qubits);
  composite->clbits = Unsigned(clbits);
  // The host reads the attached records in its own numbering, never through
  // other's layout.
  InstructionList renumbered;
  for (const auto& r : other.CallerNumberedRecords(renumbered)) composite->nested.push_back(TranslatedCopy(*r, t));
  return composite;
}

// The gate's first record attached as itself: an ordinary gate stays that
// gate, a composite keeps its fields with translated indices.
InstructionPtr GateRecordCopy(const QuantumCircuit& host, const Instruction& s, const std::vector<int64_t>& qubits,
                              const std::vector<int64_t>& clbits) {
  const Translation t = MakeTranslation(host, s.qubits, qubits, s.clbits, clbits);
  return TranslatedCopy(s, t);
}

// The values the gate brings, where its bits land (the i-th on clbits[i]).
// A record under a condition of its own brings none: its values would be
// stored only where the condition holds, which no stored value can say, and
// its records overwrite them there.
CarriedSlots GateStores(const Gate& gate, const Instruction& s, const std::vector<int64_t>& clbits) {
  CarriedSlots stored;
  if (s.has_condition) return stored;
  for (std::size_t i = 0; i < gate.clbit_slots.size() && i < clbits.size(); ++i) {
    if (SlotStores(gate.clbit_slots[i])) stored.emplace_back(static_cast<uint64_t>(clbits[i]), gate.clbit_slots[i]);
  }
  return stored;
}

InstructionPtr FirstRecord(const Gate& gate) {
  const std::vector<InstructionPtr> records = gate.LiveInstructions();
  if (records.empty() || !records.front()) throw RunTimeError("The gate holds no instruction to attach.");
  return records.front();
}

void Insert(QuantumCircuit& host, InstructionPtr record, const std::vector<uint64_t>& used, bool front) {
  host.AddRecord(host.instructions, std::move(record), front);
  MarkQubits(host, used);
}

}  // namespace

int32_t Append(QuantumCircuit& host, const QuantumCircuit& other, std::vector<int64_t> qubits,
               std::vector<int64_t> clbits) {
  // Bits that discard land where outcomes stay discarded (operations/hidden_clbits.h).
  const LinkedEngineHold hold = LandingHold(host, other);
  const AttachedClbits bits = ClbitsOf(other);
  if (host.total_qubits < other.total_qubits) {
    throw RunTimeError("Input circuit has a wider number of qubits and hence can't attach.");
  }
  if (!HasClbitRoom(host, bits)) {
    throw RunTimeError(
        NarrowHostMessage(host, bits, "Input circuit has a wider number of classical bits and hence can't attach."));
  }
  if (qubits.empty()) {
    qubits = Iota(other.total_qubits);
  } else if (qubits.size() != other.total_qubits) {
    throw RunTimeError("The qubit list is not of the correct size");
  }
  if (clbits.empty()) {
    clbits = DefaultClbits(host, bits, Iota(other.num_clbits));
  } else if (clbits.size() != other.num_clbits && clbits.size() != bits.Kept()) {
    throw RunTimeError("The clbit list is not of the correct size");
  }
  CheckMap(qubits, host.total_qubits, kInvalidQubits, "qubit");
  CheckMap(clbits, host.num_clbits, kInvalidClbits, "clbit");
  ClbitLanding landing = LandClbits(host, bits, std::move(clbits));
  clbits = std::move(landing.clbits);
  const CarriedSlots carried = CarriedStores(host, other, clbits, false);
  ClbitReads reads = AttachedReads(host, other, clbits, false);
  InstructionPtr composite = CircuitComposite(host, other, qubits, clbits);
  AddLandingRegister(host, landing, hold);
  Insert(host, std::move(composite), UsedQubitsOf(other, qubits), false);
  StoreCarriedSlots(host, carried);
  host.clbit_reads.swap(reads);
  return 0;
}

void Compose(QuantumCircuit& host, const QuantumCircuit& other, std::vector<int64_t> qubits,
             std::vector<int64_t> clbits, bool front) {
  // Bits that discard land where outcomes stay discarded (operations/hidden_clbits.h).
  const LinkedEngineHold hold = LandingHold(host, other);
  const AttachedClbits bits = ClbitsOf(other);
  const char* const wider = "Input circuit has a wider number of qubits or classical bits and hence can't attach.";
  if (host.total_qubits < other.total_qubits) throw RunTimeError(wider);
  if (!HasClbitRoom(host, bits)) throw RunTimeError(NarrowHostMessage(host, bits, wider));
  if (qubits.empty()) {
    qubits = Iota(host.total_qubits);
  } else if (qubits.size() != other.total_qubits) {
    throw RunTimeError("The qubit list is not of the correct size");
  }
  if (clbits.empty()) {
    clbits = DefaultClbits(host, bits, Iota(host.num_clbits));
  } else if (clbits.size() < bits.Kept()) {
    throw RunTimeError("The classical register size of the other circuit is larger.");
  }
  CheckMap(qubits, host.total_qubits, kInvalidQubits, "qubit");
  CheckMap(clbits, host.num_clbits, kInvalidClbits, "clbit");
  ClbitLanding landing = LandClbits(host, bits, std::move(clbits));
  clbits = std::move(landing.clbits);
  // compose extends the host by other: other's phase becomes part of the
  // host's own, and the composite carries none.
  const CarriedSlots carried = CarriedStores(host, other, clbits, front);
  ClbitReads reads = AttachedReads(host, other, clbits, front);
  InstructionPtr composite = CircuitComposite(host, other, qubits, clbits);
  const double phase = AddedPhases(host.global_phase, composite->global_phase);
  composite->global_phase = 0.0;
  AddLandingRegister(host, landing, hold);
  Insert(host, std::move(composite), UsedQubitsOf(other, qubits), front);
  host.global_phase = phase;
  StoreCarriedSlots(host, carried);
  host.clbit_reads.swap(reads);
}

int32_t Append(QuantumCircuit& host, const Gate& gate, std::vector<int64_t> qubits, std::vector<int64_t> clbits) {
  const InstructionPtr s = FirstRecord(gate);
  const LinkedEngineHold hold = LandingHold(host, gate);
  const AttachedClbits bits = ClbitsOf(gate, s);
  const uint64_t k = s->qubits.size(), m = s->clbits.size();
  if (host.total_qubits < k) throw RunTimeError("Input Gate has a wider number of qubits and hence can't attach.");
  if (!HasClbitRoom(host, bits)) {
    throw RunTimeError(
        NarrowHostMessage(host, bits, "Input Gate has a wider number of classical bits and hence can't attach."));
  }
  if (qubits.empty()) {
    qubits = Iota(k);
  } else if (qubits.size() != k) {
    throw RunTimeError("The qubit list is not of the correct size");
  }
  if (clbits.empty()) {
    clbits = DefaultClbits(host, bits, Iota(m));
  } else if (clbits.size() != m && clbits.size() != bits.Kept()) {
    throw RunTimeError("The clbit list is not of the correct size");
  }
  CheckMap(qubits, host.total_qubits, kInvalidQubits, "qubit");
  CheckMap(clbits, host.num_clbits, kInvalidClbits, "clbit");
  ClbitLanding landing = LandClbits(host, bits, std::move(clbits));
  clbits = std::move(landing.clbits);
  InstructionPtr attached = GateRecordCopy(host, *s, qubits, clbits);
  const std::vector<uint64_t> used = UsedQubitsOf(*attached);
  const CarriedSlots carried = CarriedGateStores(host, attached, GateStores(gate, *s, clbits), false);
  AddLandingRegister(host, landing, hold);
  Insert(host, std::move(attached), used, false);
  StoreCarriedSlots(host, carried);
  return 0;
}

void Compose(QuantumCircuit& host, const Gate& gate, std::vector<int64_t> qubits, std::vector<int64_t> clbits,
             bool front) {
  const InstructionPtr s = FirstRecord(gate);
  const LinkedEngineHold hold = LandingHold(host, gate);
  const AttachedClbits bits = ClbitsOf(gate, s);
  const uint64_t k = s->qubits.size(), m = s->clbits.size();
  const char* const wider = "Input Gate has a wider number of qubits or classical bits and hence can't attach.";
  if (host.total_qubits < k) throw RunTimeError(wider);
  if (!HasClbitRoom(host, bits)) throw RunTimeError(NarrowHostMessage(host, bits, wider));
  if (qubits.size() != k) throw RunTimeError("Either the qubit list is not of the correct size");
  if (clbits.empty()) {
    clbits = DefaultClbits(host, bits, Iota(m));  // as append
  } else if (clbits.size() != m && clbits.size() != bits.Kept()) {
    throw RunTimeError("Either the clbit list is not of the correct size");
  }
  CheckMap(qubits, host.total_qubits, kInvalidQubits, "qubit");
  CheckMap(clbits, host.num_clbits, kInvalidClbits, "clbit");
  ClbitLanding landing = LandClbits(host, bits, std::move(clbits));
  clbits = std::move(landing.clbits);
  InstructionPtr attached = GateRecordCopy(host, *s, qubits, clbits);
  const std::vector<uint64_t> used = UsedQubitsOf(*attached);
  const CarriedSlots carried = CarriedGateStores(host, attached, GateStores(gate, *s, clbits), front);
  if (front) RefuseFrontRecordReads(host, attached);
  AddLandingRegister(host, landing, hold);
  Insert(host, std::move(attached), used, front);
  StoreCarriedSlots(host, carried);
}

std::shared_ptr<Gate> ToGate(const QuantumCircuit& qc, const std::string& label) {
  CheckCompositeNesting(CompositeNesting(qc.instructions) + 1);
  RefuseStoresInGate(qc);
  RefuseReadsInGate(qc);
  auto gate = std::make_shared<Gate>(label);
  std::string text = label.empty() ? qc.name : label;
  for (const auto& r : qc.instructions) {
    if (r->gate_id == gate_id::kComposite && r->label == label) {
      text += std::to_string(circuit_instance_counter.fetch_add(1));
      break;
    }
  }
  auto composite = std::make_shared<Instruction>();
  composite->gate_id = gate_id::kComposite;
  composite->label = text;
  composite->qubits = Unsigned(Iota(qc.total_qubits));
  composite->clbits = Unsigned(Iota(qc.num_clbits));
  composite->num_controls = qc.num_ctrl_qubits;
  composite->global_phase = qc.global_phase;
  InstructionList renumbered;
  CopyInstructionList(qc.CallerNumberedRecords(renumbered), composite->nested);
  gate->label = text;
  gate->name = text;
  gate->num_qubits = static_cast<int32_t>(qc.total_qubits);
  gate->num_clbits = static_cast<int32_t>(qc.num_clbits);
  gate->AddInstruction(composite);
  gate->owned_records.push_back(std::move(composite));
  // Its records measure into the bits as the circuit's do; an attach of the
  // gate needs to know which of them discard what they receive.
  gate->discarding_clbits = ClbitsOf(qc).discarding;
  gate->clbit_slots = qc.clbit_slots;
  gate->clbit_slots.resize(qc.num_clbits, kClbitNotStored);
  return gate;
}

namespace {

// Whether a register of the kind's list has reg's name, start and size; the
// circuit's registers of that name are looked up.
template <class Register>
bool Contains(const QuantumCircuit& qc, int kind, const std::vector<std::shared_ptr<Register>>& registers,
              const Register& reg) {
  return qc.VisitRegistersNamed(reg.name, [&](int found_kind, std::size_t position) {
    if (found_kind != kind) return false;
    const Register& own = *registers[position];
    return own.start == reg.start && own.size == reg.size;
  });
}

}  // namespace

bool HasRegister(const QuantumCircuit& qc, const QuantumRegister& reg) {
  return Contains(qc, kQuantumKind, qc.quantum_registers, reg);
}
bool HasRegister(const QuantumCircuit& qc, const AncillaRegister& reg) {
  return Contains(qc, kAncillaKind, qc.ancilla_registers, reg);
}
bool HasRegister(const QuantumCircuit& qc, const ClassicalRegister& reg) {
  return Contains(qc, kClassicalKind, qc.classical_registers, reg);
}

}  // namespace operations

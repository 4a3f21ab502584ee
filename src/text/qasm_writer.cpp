#include "text/qasm_writer.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>

#include "circuit/errors.h"
#include "circuit/gate_ids.h"
#include "circuit/gate_names.h"
#include "circuit/output_sink.h"
#include "circuit/parameters.h"
#include "circuit/quantum_circuit.h"
#include "circuit/registers.h"
#include "circuit/regular_file.h"
#include "circuit/shown_clbits.h"
#include "circuit/text_helpers.h"
#include "text/qasm_text.h"
#include "text/qasm_writer_impl.h"

namespace qasm_detail {

using namespace qasm_text;

// ---------------------------------------------------------------------------
// Identifiers

// Gives the text as an identifier that nothing else of the document uses and
// that the dialect's reader takes for a name: parameters, registers and gate
// definitions alike avoid its reserved words (circuit/qasm_words.h), the gates
// of its include file and of the library definitions the text may hold.
std::string QasmWriter::Claim(const std::string& text, const std::string& prefix) {
  const std::string base = IdentifierText(text, prefix, Qasm2());
  auto taken = [&](const std::string& id) {
    return claimed_.count(id) != 0 || IsReservedWord(id, dialect_) || IncludeDefinesGate(dialect_, id) ||
           potential_library_.count(id) != 0;
  };
  // Many names can read as one base (every character outside an identifier
  // becomes "_"): the forms already found taken are not tried again.
  uint64_t& next = claim_next_[base];
  auto form = [&base](uint64_t k) { return k == 0 ? base : base + "_" + std::to_string(k); };
  std::string id = form(next);
  while (taken(id)) id = form(++next);
  claimed_.insert(id);
  ++next;
  return id;
}

std::string QasmWriter::ParameterIdentifier(const std::string& key, const std::string& text) {
  auto found = parameter_identifiers_.find(key);
  if (found != parameter_identifiers_.end()) return found->second;
  std::string base = IdentifierText(text, "p", Qasm2());
  // q_a, q_bc, ... are the qubit formals of every definition.
  if (base.size() > 2 && base.compare(0, 2, "q_") == 0 &&
      std::all_of(base.begin() + 2, base.end(), [](char c) { return c >= 'a' && c <= 'j'; })) {
    base += "_p";
  }
  const std::string id = Claim(base, "p");
  parameter_identifiers_[key] = id;
  return id;
}

void QasmWriter::DeclareRegisters(std::string& out) {
  auto declare_quantum = [&](const std::string& name, int32_t size, int32_t start) {
    RegisterSlot slot;
    slot.start = start;
    slot.size = size;
    slot.name = name;
    slot.identifier = Claim(name, "r");
    const std::string size_text = std::to_string(size);
    out += Qasm2() ? "qreg " + slot.identifier + "[" + size_text + "];\n"
                   : "qubit[" + size_text + "] " + slot.identifier + ";\n";
    qubit_slots_.push_back(slot);
  };
  for (const auto& reg : circuit_.quantum_registers) declare_quantum(reg->name, reg->size, reg->start);
  for (const auto& reg : circuit_.ancilla_registers) declare_quantum(reg->name, reg->size, reg->start);
  for (const auto& reg : circuit_.classical_registers) {
    RegisterSlot slot;
    slot.start = reg->start;
    slot.size = reg->size;
    slot.name = reg->name;
    slot.classical = reg.get();
    if (reg->discards) {
      // Nothing reads or shows its bits: a measurement into it is written
      // without a target (WriteRecord), and the text declares no register
      // that its reader would count.
      clbit_slots_.push_back(slot);
      continue;
    }
    slot.identifier = Claim(reg->name, "r");
    const std::string size_text = std::to_string(reg->size);
    const StoredText values = StoredValues(slot);
    if (Qasm2()) {
      out += "creg " + slot.identifier + "[" + size_text + "];\n";
    } else if (reg->is_output) {
      // An output declaration takes no initialiser: a store follows it.
      out += "output bit[" + size_text + "] " + slot.identifier + ";\n";
      if (!values.literal.empty()) out += slot.identifier + " = " + values.literal + ";\n";
    } else {
      out += "bit[" + size_text + "] " + slot.identifier +
             (values.literal.empty() ? "" : " = " + values.literal) + ";\n";
    }
    out += values.statements;
    clbit_slots_.push_back(slot);
  }
  if (Qasm2()) RefuseUnshownRegisters();
  auto reach = [](const std::vector<RegisterSlot>& slots, std::vector<int64_t>& ends) {
    ends.reserve(slots.size());
    for (const RegisterSlot& slot : slots) {
      const int64_t end = slot.start + slot.size;
      ends.push_back(ends.empty() ? end : std::max(ends.back(), end));
    }
  };
  reach(qubit_slots_, qubit_reach_);
  reach(clbit_slots_, clbit_reach_);
  for (std::size_t k = 0; k < clbit_slots_.size(); ++k) {
    clbit_slot_of_register_[clbit_slots_[k].classical] = k;
    clbit_slot_of_name_.emplace(clbit_slots_[k].name, k);
  }
}

void QasmWriter::RefuseUnshownRegisters() const {
  // Every creg of an OpenQASM 2.0 program is counted: a register that the
  // circuit names but does not show, beside its output registers, would be
  // counted by the text's reader.
  const ClassicalRegister* unshown = NamedButUnshownRegister(circuit_.classical_registers);
  if (unshown == nullptr) return;
  throw RunTimeError("OpenQASM 2.0 cannot express the output register " +
                     FirstOutputRegister(circuit_.classical_registers)->name + ", beside which " + unshown->name +
                     " is not counted, as every classical bit it declares is counted; use qasm3().");
}

QasmWriter::StoredText QasmWriter::StoredValues(const RegisterSlot& slot) const {
  const std::vector<int64_t>& slots = circuit_.clbit_slots;
  StoredText text;
  if (slot.start < 0 || slot.size <= 0) return text;
  const uint64_t start = static_cast<uint64_t>(slot.start), end = start + static_cast<uint64_t>(slot.size);
  const uint64_t shown_end = std::min<uint64_t>(end, slots.size());
  uint64_t stored = 0;
  uint64_t first_one = end;
  for (uint64_t bit = start; bit < shown_end; ++bit) {
    if (!SlotStores(slots[bit])) continue;
    ++stored;
    if (first_one == end && SlotHoldsOne(slots[bit])) first_one = bit;
  }
  if (stored == 0) return text;
  if (Qasm2()) {
    // A creg holds 0 until a measurement writes it, and the language has no
    // statement that stores a value: a stored 0 says what the creg holds
    // anyway, a 1 cannot be said.
    if (first_one == end) return text;
    throw RunTimeError("OpenQASM 2.0 cannot express the value 1 stored in classical bit " + slot.name + "[" +
                       std::to_string(first_one - start) + "]; use qasm3().");
  }
  if (stored == static_cast<uint64_t>(slot.size)) {
    // The register's bits as a bit-string literal, its highest bit first.
    std::string literal(static_cast<std::size_t>(slot.size), '0');
    for (uint64_t bit = start; bit < end; ++bit)
      if (SlotHoldsOne(slots[bit])) literal[static_cast<std::size_t>(end - 1 - bit)] = '1';
    text.literal = "\"" + literal + "\"";
    return text;
  }
  // A literal would store a value in every bit: each bit that stores one is
  // written alone, in ascending order, so that the others store nothing
  // when the text is read again.
  for (uint64_t bit = start; bit < shown_end; ++bit) {
    if (SlotStores(slots[bit]))
      text.statements += slot.identifier + "[" + std::to_string(bit - start) + "] = " +
                         (SlotHoldsOne(slots[bit]) ? "1" : "0") + ";\n";
  }
  return text;
}

const RegisterSlot* QasmWriter::SlotEndingPast(const std::vector<RegisterSlot>& slots,
                                               const std::vector<int64_t>& reach, int64_t index) {
  const auto found = std::upper_bound(reach.begin(), reach.end(), index);
  if (found == reach.end()) return nullptr;
  return &slots[static_cast<std::size_t>(found - reach.begin())];
}

// ---------------------------------------------------------------------------
// Analysis

std::string QasmWriter::GateLineName(const Instruction& record) const {
  // "i" is the identity that both include files call "id".
  if (record.gate_id == gate_id::kI) return "id";
  return GetGateName(record);
}

void QasmWriter::NoteLibraryGate(const Instruction& record) {
  const std::string name = GateLineName(record);
  if (!IncludeDefinesGate(dialect_, name) && LibraryGateDefinition(dialect_, name)) potential_library_.insert(name);
}

namespace {

const char kNestedTooDeeply[] = "Composite gates are nested too deeply to be written as OpenQASM.";

}  // namespace

void CheckWriterStack() {
  if (StackLeft() < kWriterStackReserve) throw RunTimeError(kNestedTooDeeply);
}

void QasmWriter::CheckClassicalBits() const {
  // A text that the loaders of its dialect refuse helps nobody: OpenQASM 2.0
  // bounds the classical bits of the whole program, OpenQASM 3 those of each
  // register.
  uint64_t total = 0;
  const ClassicalRegister* widest = nullptr;
  for (const auto& reg : circuit_.classical_registers) {
    total += static_cast<uint64_t>(std::max<int32_t>(reg->size, 0));
    if (!widest || reg->size > widest->size) widest = reg.get();
  }
  const bool registers_fit = !widest || static_cast<uint64_t>(widest->size) <= kMaxQasm3RegisterBits;
  if (Qasm2() && total > kMaxQasm2ClassicalBits) {
    throw RunTimeError("Unable to write the circuit as OpenQASM 2.0: it has " + std::to_string(total) +
                       " classical bits, and an OpenQASM 2.0 program holds at most " +
                       std::to_string(kMaxQasm2ClassicalBits) + (registers_fit ? "; use qasm3()." : "."));
  }
  if (!Qasm2() && !registers_fit) {
    throw RunTimeError("Unable to write the circuit as OpenQASM 3: its classical register " + widest->name + " has " +
                       std::to_string(widest->size) + " bits, and an OpenQASM 3 bit register holds at most " +
                       std::to_string(kMaxQasm3RegisterBits) + ".");
  }
}

void QasmWriter::NoteRecord(const InstructionPtr& record, int depth, int64_t fallback_qubit) {
  if (record->gate_id == gate_id::kComposite) {
    Classify(*record, depth, fallback_qubit);
    return;
  }
  NoteLibraryGate(*record);
  MakeMatrixPhaseGate(record);
}

void QasmWriter::Classify(const Instruction& composite, int depth, int64_t fallback_qubit) {
  if (depth > kMaxNesting) throw RunTimeError(kNestedTooDeeply);
  CheckWriterStack();
  CompositeInfo info;
  bool classical = false;
  bool leaky = composite.qubits.empty();
  std::vector<uint64_t> own = composite.qubits;
  std::sort(own.begin(), own.end());
  if (std::adjacent_find(own.begin(), own.end()) != own.end()) leaky = true;

  // Every record below this composite, at any depth.
  std::vector<const Instruction*> stack;
  for (const InstructionPtr& child : composite.nested) stack.push_back(child.get());
  while (!stack.empty()) {
    PollInterruption(check_);
    const Instruction* record = stack.back();
    stack.pop_back();
    if (!record) continue;
    const int32_t id = record->gate_id;
    if (id == gate_id::kMeasure) info.contains_measure = true;
    if (id == gate_id::kMeasure || id == gate_id::kBarrierAlt || id == gate_id::kBarrier || id == gate_id::kReset ||
        id == gate_id::kDelay || id == gate_id::kDelaySym || record->has_condition) {
      classical = true;
    }
    for (uint64_t qubit : record->qubits) {
      if (!std::binary_search(own.begin(), own.end(), qubit)) leaky = true;
    }
    if (id == gate_id::kComposite) {
      for (const InstructionPtr& child : record->nested) stack.push_back(child.get());
    }
  }
  // The records below are written among this composite's qubits, or where
  // it stands when it has none.
  const int64_t inner_fallback =
      composite.qubits.empty() ? fallback_qubit : static_cast<int64_t>(composite.qubits.front());
  for (const InstructionPtr& child : composite.nested) {
    if (child) NoteRecord(child, depth + 1, inner_fallback);
  }
  const std::string lower = Lower(GetGateName(composite));
  std::size_t std_params = 0;
  std::size_t std_qubits = 0;
  const std::size_t num_params = !composite.params.empty() ? composite.params.size() : composite.param_names.size();
  std::vector<uint64_t> distinct = composite.qubits;
  std::sort(distinct.begin(), distinct.end());
  const bool distinct_qubits = std::adjacent_find(distinct.begin(), distinct.end()) == distinct.end();
  // A composite is the include file's gate when it is built as that gate,
  // whatever its label says: an appended circuit that a user named `csx` is
  // written as a definition of its own (renamed), not as a call of csx.
  // A phase of its own is written in a definition of its own (the include
  // file's gate has none), as OpenQASM 2.0 writes no phase at all.
  const bool built_as_named = Lower(CompositeKindName(composite.composite_kind)) == lower &&
                              (Qasm2() || composite.global_phase == 0.0);
  if (built_as_named && StandardCompositeSignature(dialect_, lower, &std_params, &std_qubits) &&
      std_params == num_params && std_qubits == composite.qubits.size() && distinct_qubits) {
    info.kind = CompositeKind::kStandard;
  } else if (classical || leaky) {
    info.kind = CompositeKind::kInline;
  } else {
    info.kind = CompositeKind::kDefinable;
  }
  infos_[&composite] = info;
  if (info.kind == CompositeKind::kInline) MakePhaseCarrier(composite, fallback_qubit);
}

void QasmWriter::MakeMatrixPhaseGate(const InstructionPtr& record) {
  if (Qasm2() || (record->gate_id != gate_id::kUnitary && record->gate_id != gate_id::kRV)) return;
  if (PhaseGate(*record) != nullptr) return;  // a record met again where a list is shared
  const std::string name = GateLineName(*record);
  double angles[3];
  double phase = 0.0;
  UnitaryAngles(*record, name, angles, &phase);
  if (phase == 0.0) return;
  // The body is the u gate that a reload of it makes, so that the reloaded
  // circuit is written as this text again.
  auto u = std::make_shared<Instruction>();
  u->gate_id = gate_id::kU;
  u->qubits = record->qubits;
  u->params.assign(angles, angles + 3);
  NoteLibraryGate(*u);
  auto gate = std::make_shared<Instruction>();
  gate->gate_id = gate_id::kComposite;
  gate->label = name;
  gate->qubits = record->qubits;
  gate->global_phase = phase;
  gate->nested.push_back(std::move(u));
  // Called where the record stands, under its condition.
  gate->has_condition = record->has_condition;
  gate->condition_value = record->condition_value;
  gate->condition_kind = record->condition_kind;
  gate->condition_bit = record->condition_bit;
  gate->condition_register = record->condition_register;
  infos_[gate.get()].kind = CompositeKind::kDefinable;
  phase_gates_[record.get()] = std::move(gate);
}

void QasmWriter::MakePhaseCarrier(const Instruction& composite, int64_t fallback_qubit) {
  if (Qasm2() || composite.global_phase == 0.0 || PhaseGate(composite) != nullptr) return;
  const int64_t qubit = composite.qubits.empty() ? fallback_qubit : static_cast<int64_t>(composite.qubits.front());
  // A circuit without qubits has no state for a phase to turn, and its runs
  // apply none of a composite's: neither does its text.
  if (qubit < 0) return;
  auto carrier = std::make_shared<Instruction>();
  carrier->gate_id = gate_id::kComposite;
  carrier->label = GetGateName(composite) + "_phase";
  carrier->qubits = {static_cast<uint64_t>(qubit)};
  carrier->global_phase = composite.global_phase;
  infos_[carrier.get()].kind = CompositeKind::kDefinable;
  phase_gates_[&composite] = std::move(carrier);
}

const Instruction* QasmWriter::PhaseGate(const Instruction& record) const {
  if (phase_gates_.empty()) return nullptr;
  const auto found = phase_gates_.find(&record);
  return found == phase_gates_.end() ? nullptr : found->second.get();
}

void QasmWriter::CollectWrittenGates(QasmExportContext& ctx, const Instruction& record) {
  if (record.gate_id == gate_id::kComposite) {
    CollectCustomGates(ctx, record);
  } else if (const Instruction* gate = PhaseGate(record)) {
    CollectCustomGates(ctx, *gate);
  }
}

std::string QasmWriter::AppendWrittenDefinitions(QasmExportContext& ctx, const Instruction& record) {
  if (record.gate_id == gate_id::kComposite) return AppendCustomGateDefinitions(ctx, record);
  if (const Instruction* gate = PhaseGate(record)) return AppendCustomGateDefinitions(ctx, *gate);
  return {};
}

void QasmWriter::AppendBody(const Instruction& composite, const Scope& scope, std::string& out) {
  AppendInstructionsAsQasm(composite.nested, scope, out);
  // The composite's phase goes with every call of it: a phase statement of
  // the program would be the program's, which a run's global_phase replaces.
  if (!Qasm2() && composite.global_phase != 0.0) out += "gphase(" + AngleToPiString(composite.global_phase) + ");\n";
}

void QasmWriter::CollectCustomGates(QasmExportContext& ctx, const Instruction& composite) {
  CheckWriterStack();
  for (const InstructionPtr& child : composite.nested) {
    if (child) CollectWrittenGates(ctx, *child);
  }
  if (const Instruction* carrier = PhaseGate(composite)) CollectCustomGates(ctx, *carrier);
  CompositeInfo& info = infos_.at(&composite);
  if (info.kind != CompositeKind::kDefinable) return;
  const std::string name = Lower(GetGateName(composite));

  Scope scope;
  scope.mode = Scope::kSignature;
  scope.composite = &composite;
  FreeNames free_names;
  for (const std::string& text : composite.param_names) {
    double value;
    if (!ParameterTextNumber(text, &value)) free_names.Add(text);
  }
  scope.free_names = &free_names;
  std::string signature;
  AppendBody(composite, scope, signature);

  // The first record of the same gate, in record order.
  std::size_t key = std::hash<std::string>()(name);
  key = key * 31 + std::hash<std::size_t>()(composite.qubits.size());
  key = key * 31 + std::hash<std::string>()(signature);
  std::vector<std::size_t>& alike = records_by_body_[key];
  for (std::size_t k : alike) {
    const CustomGateRecord& record = ctx.records[k];
    if (record.name == name && CustomGateParamsEqual(record.params, composite.params) &&
        record.num_qubits == composite.qubits.size() && record.body_signature == signature) {
      info.record = static_cast<int>(k);
      return;
    }
  }
  alike.push_back(ctx.records.size());
  CustomGateRecord record;
  record.name = name;
  record.params = composite.params;
  record.id = ctx.next_id++;
  record.num_qubits = composite.qubits.size();
  record.body_signature = std::move(signature);
  record.label = GetGateDrawLabel(composite);
  record.parameter_names = std::move(free_names.names);
  ctx.records.push_back(std::move(record));
  info.record = static_cast<int>(ctx.records.size() - 1);
}

void QasmWriter::AssignIdentifiers(QasmExportContext& ctx) {
  std::unordered_map<std::string, std::size_t> records_of_name;
  for (const CustomGateRecord& record : ctx.records) ++records_of_name[record.name];
  for (CustomGateRecord& record : ctx.records) {
    // One parameter set keeps the plain label; several are told apart by id.
    const std::string text =
        records_of_name[record.name] < 2 ? record.label : record.label + "_" + std::to_string(record.id);
    record.identifier = Claim(text, "g");
  }
}

std::string QasmWriter::AppendCustomGateDefinitions(QasmExportContext& ctx, const Instruction& composite) {
  CheckWriterStack();
  std::string text;
  for (const InstructionPtr& child : composite.nested) {
    if (child) text += AppendWrittenDefinitions(ctx, *child);
  }
  if (const Instruction* carrier = PhaseGate(composite)) text += AppendCustomGateDefinitions(ctx, *carrier);
  const CompositeInfo& info = infos_.at(&composite);
  if (info.kind != CompositeKind::kDefinable) return text;
  CustomGateRecord& record = ctx.records.at(static_cast<std::size_t>(info.record));
  if (record.defined) return text;
  record.defined = true;

  // Formals: plain parameter names as themselves, vector elements as names of
  // their own (the vector's name and the index); both are claimed like every
  // other name of the text, so no parameter named like an element meets one.
  std::map<std::string, std::string> formals;
  std::vector<std::string> header;
  for (const std::string& raw : record.parameter_names) {
    std::string vector_name;
    uint64_t index = 0;
    std::string id;
    if (SplitVectorElement(raw, &vector_name, &index)) {
      id = ParameterIdentifier("e:" + raw,
                               ParameterIdentifier("v:" + vector_name, vector_name) + "_" + std::to_string(index));
    } else {
      id = ParameterIdentifier("s:" + raw, raw);
    }
    formals[raw] = id;
    header.push_back(id);
  }

  text += "gate " + record.identifier + " ";
  if (!header.empty()) {
    text += "(";
    for (std::size_t k = 0; k < header.size(); ++k) text += (k ? ", " : "") + header[k];
    text += ") ";
  }
  for (std::size_t k = 0; k < composite.qubits.size(); ++k) {
    text += (k ? ", " : "") + std::string("q_") + Letters(composite.qubits[k]);
  }
  text += " {\n";
  Scope scope;
  scope.mode = Scope::kDefinition;
  scope.composite = &composite;
  scope.formals = &formals;
  AppendBody(composite, scope, text);
  text += "}\n\n";
  return text;
}

std::string QasmWriter::Write() {
  QasmExportContext ctx;
  ctx_ = &ctx;
  std::string text;
  if (!Qasm2()) text += "/*\nCircuit: " + CommentSafeName(circuit_.name) + "\n*/\n";
  text += Qasm2() ? "OPENQASM 2.0;\ninclude \"qelib1.inc\";\n" : "OPENQASM 3;\ninclude \"stdgates.inc\";\n";
  text += "\n// Register definitions\n";

  CheckClassicalBits();
  const InstructionList& records = circuit_.records;
  const int64_t first_qubit = circuit_.total_qubits > 0 ? 0 : -1;
  for (const InstructionPtr& record : records) {
    PollInterruption(check_);
    if (record) NoteRecord(record, 0, first_qubit);
  }
  DeclareRegisters(text);
  for (const InstructionPtr& record : records) {
    if (record) CollectWrittenGates(ctx, *record);
  }
  AssignIdentifiers(ctx);

  std::string definitions;
  for (const InstructionPtr& record : records) {
    if (record) definitions += AppendWrittenDefinitions(ctx, *record);
  }
  std::string lines;
  Scope top;
  AppendInstructionsAsQasm(records, top, lines);

  if (!inputs_.empty()) {
    text += "\n// Input parameters\n";
    for (const auto& input : inputs_) {
      text += input.second == 0 ? "input float[64] " + input.first + ";\n"
                                : "input array[float[64], " + std::to_string(input.second) + "] " + input.first + ";\n";
    }
  }
  std::string library;
  std::size_t count = 0;
  const char* const* names = LibraryGateNames(&count);
  for (std::size_t k = 0; k < count; ++k) {
    if (needed_library_.count(names[k])) library += LibraryGateDefinition(dialect_, names[k]);
  }
  if (!library.empty() || !definitions.empty()) {
    ctx.definitions_started = true;
    text += "\n// Custom gate definitions\n" + library + definitions;
  }
  // OpenQASM 2.0 has no statement for the phase; OpenQASM 3 states it, so a
  // reload keeps the amplitudes. It is no instruction of the circuit, so it
  // stands apart from them. A zero phase (of either sign) is not written.
  // It is the only phase statement of the program: the phases of records
  // stand in the definitions of gates (AppendBody, MakeMatrixPhaseGate).
  if (!Qasm2() && circuit_.global_phase != 0.0) {
    text += "\n// Global phase\ngphase(" + AngleToPiString(circuit_.global_phase) + ");\n";
  }
  text += "\n// Instructions\n" + lines;
  ctx_ = nullptr;
  return text;
}

}  // namespace qasm_detail

bool CustomGateParamsEqual(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    const double difference = std::abs(a[k] - b[k]);
    if (difference <= 1e-9) continue;
    if (difference <= std::max(std::abs(a[k]), std::abs(b[k])) * 2.220446049250313e-16) continue;
    return false;
  }
  return true;
}

namespace {

// The text of the copied circuit.
std::string WriteCopy(const CircuitCopy& copy, QasmDialect dialect, const InterruptionCheck& check) {
  // The check is handed to the thread of a larger stack, when one is needed,
  // as a copy that RunWithStack may replace.
  InterruptionCheck writer_check = check;
  std::string text;
  RunWithStack(
      qasm_detail::kWriterStackBytes,
      [&] {
        qasm_detail::QasmWriter writer(copy, dialect, writer_check);
        text = writer.Write();
      },
      &writer_check);
  return text;
}

}  // namespace

std::string CircuitToQasm(const QuantumCircuit& circuit, QasmDialect dialect, const CallerWalk& walk) {
  return ExportQasm(circuit, dialect, false, "", walk);
}

std::string ExportQasm(const QuantumCircuit& circuit, QasmDialect dialect, bool formatted,
                       const std::string& filename, const CallerWalk& walk) {
  auto copy = std::make_unique<CircuitCopy>(
      ReadStill(walk, [&](const InterruptionCheck& still) { return CopyCircuit(circuit, still); }));
  std::string text;
  // The file is written whole first and takes the old one's place last,
  // after the printing: a call that ends in an exception (Ctrl-C too)
  // leaves the old file.
  std::unique_ptr<WritableRegularFile> file;
  bool written = true;
  RunUnlocked(walk.unlocked, [&] {
    text = WriteCopy(*copy, dialect, walk.check);
    copy.reset();
    if (filename.empty()) return;
    file = std::make_unique<WritableRegularFile>(filename, WritableRegularFile::Mode::kReplace);
    written = file->IsOpen() && WriteInPieces(*file, text, walk.check) && file->Finish();
  });
  const auto refuse = [&filename] {
    throw RunTimeError("Unable to write the OpenQASM file: " + ValidUtf8Text(filename));
  };
  if (!written) refuse();
  if (formatted) PrintLine(text);
  // In place with the caller's lock held (see WritableRegularFile::Close).
  if (file && !file->Close(walk.check)) refuse();
  return formatted ? std::string() : text;
}

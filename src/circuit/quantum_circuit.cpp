#include "circuit/quantum_circuit.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "circuit/circuit_queries.h"
#include "circuit/composite_nesting.h"
#include "circuit/errors.h"
#include "circuit/gate_ids.h"
#include "circuit/global_phase.h"
#include "circuit/output_sink.h"
#include "circuit/text_helpers.h"

std::atomic<int64_t> circuit_instance_counter{0};
std::atomic<EngineCoreMutexHook> engine_core_mutex_hook{nullptr};
std::atomic<EngineClbitCountHook> engine_clbit_count_hook{nullptr};
std::atomic<EngineClbitsSettledHook> engine_clbits_settled_hook{nullptr};

LinkedEngineHold::LinkedEngineHold(const QuantumCircuit& circuit) {
  for (;;) {
    std::shared_ptr<EngineCore> core = circuit.engine_core;
    if (!core) return;
    std::unique_lock<ReleasingMutex> lock;
    if (EngineCoreMutexHook mutex = engine_core_mutex_hook.load()) lock = std::unique_lock<ReleasingMutex>(mutex(*core));
    // A run on another thread may have linked the circuit to its own core
    // while this one waited.
    if (circuit.engine_core == core) {
      core_ = std::move(core);
      lock_ = std::move(lock);
      circuit_ = &circuit;
      return;
    }
  }
}

LinkedEngineHold::~LinkedEngineHold() {
  if (!count_set_ || !core_ || circuit_ == nullptr) return;
  if (EngineClbitsSettledHook hook = engine_clbits_settled_hook.load()) hook(*core_, *circuit_);
}

void LinkedEngineHold::SetClbitCount(const QuantumCircuit& circuit, uint64_t count) const {
  if (!circuit.engine_core) return;
  if (circuit.engine_core != core_) throw std::logic_error("The circuit's engine core is not held.");
  if (EngineClbitCountHook hook = engine_clbit_count_hook.load()) hook(*core_, count);
  count_set_ = true;
}

namespace {
constexpr uint64_t kMaxQubits = 1000;
const char* const kInvalidQubitCount = "Invalid number of qubits passed.";
const char* const kInvalidQubit = "Invalid qubit passed to the gate instruction.";

// The names the registers of two lists carry. Laying out the registers of one
// kind compares each with these and with those of its kind before it, by
// lookup: a loaded program may hold a register for each of a million bits.
template <typename First, typename Second>
std::unordered_set<std::string> NamesOf(const First& first, const Second& second) {
  std::unordered_set<std::string> names;
  for (const auto& reg : first) names.insert(reg->name);
  for (const auto& reg : second) names.insert(reg->name);
  return names;
}
}  // namespace

QuantumCircuit::QuantumCircuit() { SetDefaultName(); }

QuantumCircuit::QuantumCircuit(uint64_t num_qubits, uint64_t num_cbits, const std::string& name,
                               double global_phase) {
  if (num_qubits < 1 || num_qubits > kMaxQubits) throw std::range_error(kInvalidQubitCount);
  InitialiseFromCounts(num_qubits, num_cbits, name, global_phase);
}

QuantumCircuit::QuantumCircuit(const CircuitRegisters& registers, const std::string& name, double global_phase) {
  int64_t qubit_sum = 0;
  int64_t bit_sum = 0;
  for (const auto& reg : registers.quantum) qubit_sum += reg->size;
  for (const auto& reg : registers.ancilla) qubit_sum += reg->size;
  for (const auto& reg : registers.classical) bit_sum += reg->size;
  if (qubit_sum < 1 || qubit_sum > static_cast<int64_t>(kMaxQubits)) throw std::range_error(kInvalidQubitCount);
  if (bit_sum < 0) throw std::range_error("Invalid number of classical bits passed.");
  total_qubits = static_cast<uint64_t>(qubit_sum);
  clbit_slots.assign(static_cast<std::size_t>(bit_sum), 0);
  qubit_used.assign(total_qubits, 0);
  num_clbits = static_cast<uint64_t>(bit_sum);
  quantum_registers = registers.quantum;
  ancilla_registers = registers.ancilla;
  classical_registers = registers.classical;
  ApplyNameAndPhase(name, global_phase);
  LayoutRegisters();
}

QuantumCircuit::~QuantumCircuit() { FreeInstructionList(instructions); }

std::shared_ptr<QuantumCircuit> QuantumCircuit::CreateWithQubitCount(uint64_t num_qubits, const std::string& name,
                                                                     double global_phase) {
  // The documented fallback: an unusable count gives the largest circuit.
  if (num_qubits < 1 || num_qubits > kMaxQubits) num_qubits = kMaxQubits;
  auto circuit = std::shared_ptr<QuantumCircuit>(new QuantumCircuit(NoName{}));
  circuit->InitialiseFromCounts(num_qubits, num_qubits, name, global_phase);
  PrintClassicalBitsNotice();
  return circuit;
}

std::shared_ptr<QuantumCircuit> QuantumCircuit::CreateFromRegisterObjects(
    const std::vector<RegisterObject>& registers, const std::string& name, double global_phase) {
  // Check everything before a counter moves or a name is handed out.
  int64_t qubit_sum = 0;
  int64_t bit_sum = 0;
  for (const auto& argument : registers) {
    int32_t size = 0;
    if (auto q = std::get_if<std::shared_ptr<QuantumRegister>>(&argument)) {
      if (!*q) throw std::invalid_argument("Invalid argument passed to constructor.");
      size = (*q)->size;
      qubit_sum += size;
    } else if (auto a = std::get_if<std::shared_ptr<AncillaRegister>>(&argument)) {
      if (!*a) throw std::invalid_argument("Invalid argument passed to constructor.");
      size = (*a)->size;
      qubit_sum += size;
    } else {
      const auto& c = std::get<std::shared_ptr<ClassicalRegister>>(argument);
      if (!c) throw std::invalid_argument("Invalid argument passed to constructor.");
      size = c->size;
      bit_sum += size;
    }
    if (size < 0) throw std::range_error(kInvalidQubitCount);
  }
  if (qubit_sum < 0 || qubit_sum > static_cast<int64_t>(kMaxQubits)) throw std::range_error(kInvalidQubitCount);
  if (bit_sum > std::numeric_limits<int32_t>::max()) throw std::range_error("Invalid number of classical bits passed.");

  auto circuit = std::shared_ptr<QuantumCircuit>(new QuantumCircuit(NoName{}));
  for (const auto& argument : registers) {
    if (auto q = std::get_if<std::shared_ptr<QuantumRegister>>(&argument)) {
      circuit->quantum_registers.push_back(std::make_shared<QuantumRegister>(**q));
    } else if (auto a = std::get_if<std::shared_ptr<AncillaRegister>>(&argument)) {
      circuit->ancilla_registers.push_back(std::make_shared<AncillaRegister>(**a));
    } else {
      circuit->classical_registers.push_back(
          std::make_shared<ClassicalRegister>(*std::get<std::shared_ptr<ClassicalRegister>>(argument)));
    }
  }
  circuit->total_qubits = static_cast<uint64_t>(qubit_sum);
  circuit->qubit_used.assign(circuit->total_qubits, 0);
  bool notice = false;
  if (bit_sum == 0) {
    auto reg = std::make_shared<ClassicalRegister>(static_cast<int32_t>(circuit->total_qubits), "");
    reg->DetachFromCounter();
    circuit->classical_registers.push_back(std::move(reg));
    bit_sum = static_cast<int64_t>(circuit->total_qubits);
    notice = true;
  }
  if (notice) PrintClassicalBitsNotice();
  circuit->clbit_slots.assign(static_cast<std::size_t>(bit_sum), 0);
  circuit->ApplyNameAndPhase(name, global_phase);
  circuit->LayoutRegisters();

  // Let the caller's objects show the circuit's offsets and generated names.
  std::size_t qi = 0, ai = 0, ci = 0;
  for (const auto& argument : registers) {
    if (auto q = std::get_if<std::shared_ptr<QuantumRegister>>(&argument)) {
      **q = *circuit->quantum_registers[qi++];
    } else if (auto a = std::get_if<std::shared_ptr<AncillaRegister>>(&argument)) {
      **a = *circuit->ancilla_registers[ai++];
    } else {
      *std::get<std::shared_ptr<ClassicalRegister>>(argument) = *circuit->classical_registers[ci++];
    }
  }
  return circuit;
}

QuantumCircuit::QuantumCircuit(NoName) {}

void QuantumCircuit::InitialiseFromCounts(uint64_t n, uint64_t m, const std::string& name, double phase) {
  if (m > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    throw std::range_error("Invalid number of classical bits passed.");
  }
  total_qubits = n;
  clbit_slots.assign(m, 0);
  qubit_used.assign(n, 0);
  auto qreg = std::make_shared<QuantumRegister>(static_cast<int32_t>(n), "");
  qreg->DetachFromCounter();
  quantum_registers.push_back(std::move(qreg));
  if (m > 0) {
    auto creg = std::make_shared<ClassicalRegister>(static_cast<int32_t>(m), "");
    creg->DetachFromCounter();
    classical_registers.push_back(std::move(creg));
  }
  ApplyNameAndPhase(name, phase);
  LayoutRegisters();
}

void QuantumCircuit::ApplyNameAndPhase(const std::string& new_name, double phase) {
  CheckedName(new_name);
  RequireFinitePhase(phase);
  global_phase = phase;
  if (!new_name.empty()) {
    name = new_name;
  } else {
    SetDefaultName();
  }
}

void QuantumCircuit::SetDefaultName() {
  name = "circuit_" + std::to_string(circuit_instance_counter.fetch_add(1));
}

bool QuantumCircuit::RegisterNameExists(const std::string& reg_name, std::size_t index, int kind) const {
  return register_names_.Visit(Lists(), reg_name, [&](const RegisterNames::Place& place) {
    return place.kind != kind || place.position < index;
  });
}

bool QuantumCircuit::NameTakenByAnother(const std::string& reg_name, std::size_t index, int kind) const {
  return register_names_.Visit(Lists(), reg_name, [&](const RegisterNames::Place& place) {
    return place.kind != kind || place.position != index;
  });
}

std::string QuantumCircuit::GenerateRegisterName(const std::string& stem, int64_t& counter, std::size_t index,
                                                 int kind) const {
  const std::string separator = kind == kClassicalKind ? "_" : "";
  // A generated name that another register already carries would give the
  // circuit two registers of one name; move on to the next number instead.
  for (;;) {
    std::string candidate = counter == 0 ? stem : stem + separator + std::to_string(counter);
    if (!NameTakenByAnother(candidate, index, kind)) return candidate;
    ++counter;
  }
}

void QuantumCircuit::LayoutRegisters() {
  num_qubits = 0;
  num_ancillas = 0;
  num_clbits = 0;
  int64_t qubit_offset = 0;
  std::unordered_set<std::string> others = NamesOf(ancilla_registers, classical_registers);
  std::unordered_set<std::string> before;
  for (std::size_t i = 0; i < quantum_registers.size(); ++i) {
    QuantumRegister& reg = *quantum_registers[i];
    num_qubits += static_cast<uint64_t>(reg.size);
    reg.start = static_cast<int32_t>(qubit_offset);
    if (!reg.name.empty()) {
      if (before.count(reg.name) || others.count(reg.name)) throw RunTimeError(reg.name + " Register name already defined.");
    } else {
      reg.name = GenerateRegisterName("q", quantum_name_counter, i, kQuantumKind);
      register_names_.Named(Lists(), kQuantumKind, i);
    }
    before.insert(reg.name);
    ++quantum_name_counter;
    qubit_offset += reg.size;
  }
  int64_t ancilla_offset = 0;
  others = NamesOf(quantum_registers, classical_registers);
  before.clear();
  for (std::size_t i = 0; i < ancilla_registers.size(); ++i) {
    AncillaRegister& reg = *ancilla_registers[i];
    num_ancillas += static_cast<uint64_t>(reg.size);
    reg.start = static_cast<int32_t>(ancilla_offset + qubit_offset);
    if (!reg.name.empty()) {
      if (before.count(reg.name) || others.count(reg.name)) throw RunTimeError(reg.name + " Register name already defined.");
    } else {
      reg.name = GenerateRegisterName("a", ancilla_name_counter, i, kAncillaKind);
      register_names_.Named(Lists(), kAncillaKind, i);
    }
    before.insert(reg.name);
    ++ancilla_name_counter;
    ancilla_offset += reg.size;
  }
  LayoutClassicalRegisters();
  for (auto& record : instructions) {
    record->start_stamp = 0;
    record->end_stamp = 0;
  }
}

void QuantumCircuit::LayoutClassicalRegisters() {
  num_clbits = 0;
  const std::unordered_set<std::string> others = NamesOf(quantum_registers, ancilla_registers);
  std::unordered_set<std::string> before;
  for (std::size_t i = 0; i < classical_registers.size(); ++i) {
    ClassicalRegister& reg = *classical_registers[i];
    reg.start = static_cast<int32_t>(num_clbits);
    if (!reg.name.empty()) {
      if (before.count(reg.name) || others.count(reg.name)) throw RunTimeError(reg.name + " Register name already defined.");
    } else {
      reg.name = GenerateRegisterName("meas", classical_name_counter, i, kClassicalKind);
      register_names_.Named(Lists(), kClassicalKind, i);
    }
    before.insert(reg.name);
    ++classical_name_counter;
    num_clbits += static_cast<uint64_t>(reg.size);
  }
  clbit_slots.resize(num_clbits, 0);
  classical_laid_out_ = classical_registers.size();
  last_classical_laid_out_ = classical_registers.empty() ? nullptr : classical_registers.back().get();
}

bool QuantumCircuit::ClassicalLayoutIsCurrent() const {
  const ClassicalRegister* last = classical_registers.empty() ? nullptr : classical_registers.back().get();
  return classical_laid_out_ == classical_registers.size() && last_classical_laid_out_ == last &&
         clbit_slots.size() == num_clbits;
}

std::shared_ptr<ClassicalRegister> QuantumCircuit::FindClassicalRegister(const std::string& reg_name) const {
  std::shared_ptr<ClassicalRegister> found;
  register_names_.Visit(Lists(), reg_name, [&](const RegisterNames::Place& place) {
    if (place.kind == kClassicalKind) found = classical_registers[place.position];
    return found != nullptr;
  });
  return found;
}

void QuantumCircuit::AddClBits(int32_t count, const std::string& reg_name) {
  const LinkedEngineHold hold(*this);
  // Validate first, so a refused call leaves the circuit and the counter as they were.
  if (!reg_name.empty() && RegisterNameExists(reg_name, classical_registers.size(), kClassicalKind)) {
    throw RunTimeError(reg_name + " Register name already defined.");
  }
  AppendClassicalRegister(count, reg_name, hold);
}

void QuantumCircuit::AddClBitsUnderNewName(int32_t count, const std::string& reg_name) {
  const LinkedEngineHold hold(*this);
  AppendClassicalRegister(count, reg_name, hold);
}

void QuantumCircuit::AppendClassicalRegister(int32_t count, const std::string& reg_name,
                                             const LinkedEngineHold& hold) {
  if (count < 0) throw std::invalid_argument("Invalid number of classical bits passed.");
  if (static_cast<int64_t>(num_clbits) + count > std::numeric_limits<int32_t>::max()) {
    throw std::invalid_argument("Invalid number of classical bits passed.");
  }
  // Everything that can run out of memory is made aside before the circuit
  // changes: a failed call (MemoryError for a huge count) leaves the circuit,
  // the engine it links and the register counter as they were. The new
  // register gives its range back unless the call succeeds.
  const uint64_t old_count = num_clbits;
  const uint64_t new_count = old_count + static_cast<uint64_t>(count);
  auto reg = std::make_shared<ClassicalRegister>(count, reg_name);
  ClassicalRegister& added = *reg;
  const bool current = ClassicalLayoutIsCurrent();
  // The name the layout would give an unnamed register, found before anything changes.
  int64_t counter = classical_name_counter + static_cast<int64_t>(classical_registers.size());
  std::string generated;
  if (current && reg_name.empty()) {
    generated = GenerateRegisterName("meas", counter, classical_registers.size(), kClassicalKind);
  }
  ReserveClassicalGrowth(new_count, hold);

  if (current) {
    // The registers before it keep their starts and names: laying them out
    // again would give each the same, at a cost that grows with their number
    // on every call (a program may add a register on every loop turn).
    if (reg_name.empty()) added.name = std::move(generated);
    added.start = static_cast<int32_t>(num_clbits);
    classical_registers.push_back(std::move(reg));
    register_names_.Appended(Lists(), kClassicalKind);
    classical_name_counter = counter + 1;
    num_clbits = new_count;
    clbit_slots.resize(static_cast<std::size_t>(new_count), 0);
    classical_laid_out_ = classical_registers.size();
    last_classical_laid_out_ = &added;
    added.DetachFromCounter();
    return;
  }
  const int64_t old_name_counter = classical_name_counter;
  const std::size_t old_slots = clbit_slots.size();
  clbit_slots.resize(static_cast<std::size_t>(new_count), 0);
  classical_registers.push_back(std::move(reg));
  try {
    LayoutClassicalRegisters();
  } catch (...) {
    // Only a generated name can fail here (its text is allocated); the
    // registers already laid out keep their names and starts.
    classical_registers.pop_back();
    clbit_slots.resize(old_slots);
    num_clbits = old_count;
    classical_name_counter = old_name_counter;
    classical_laid_out_ = 0;
    hold.SetClbitCount(*this, old_count);
    throw;
  }
  added.DetachFromCounter();
}

void QuantumCircuit::ReserveClassicalGrowth(uint64_t new_count, const LinkedEngineHold& hold) {
  // Room for twice the slots and registers there are, not just for the new
  // ones: a circuit that gains a register at a time would otherwise copy all
  // of them on every call.
  if (new_count > clbit_slots.capacity()) {
    clbit_slots.reserve(std::max<std::size_t>(static_cast<std::size_t>(new_count), 2 * clbit_slots.capacity()));
  }
  if (classical_registers.size() == classical_registers.capacity()) {
    classical_registers.reserve(std::max<std::size_t>(4, 2 * classical_registers.capacity()));
  }
  hold.SetClbitCount(*this, new_count);
}

void QuantumCircuit::PrintClassicalBitsNotice() {
  PrintLine(
      "You are using a function call which currently creates an equivalent number of classical bits as that of "
      "the qubits.");
  PrintLine(
      "This functionality will be removed in an upcoming version. You have to explicity create the number of "
      "classical bits required.");
  PrintLine("Example:\nnum_qubits = 5\nnum_clbits = 4\nqc = QuantumCircuit(num_qubits, num_clbits, name=\"myCircuit\")");
}

void QuantumCircuit::clear() { LeaveNoRecords(instructions); }

void QuantumCircuit::LeaveNoRecords(const InstructionList& records) {
  // Read before the records go: clear() passes its own.
  KeepValuesTheTextLeaves(clbit_slots, clbit_reads, records);
  FreeInstructionList(instructions);
  clbit_uses_.Forget();
  std::fill(qubit_used.begin(), qubit_used.end(), 0);
  qubit_order.renumbering.clear();
  qubit_order.renumbered_count = 0;
}

std::shared_ptr<QuantumCircuit> QuantumCircuit::CopyBesideRecords(const std::string& new_name) const {
  // Every circuit made from another starts here (copy and copy_empty_like,
  // and through them or directly inverse, reverse_ops, reverse_bits, repeat,
  // remove_final_measurements, assign_parameters and the whole-circuit
  // measurements): what the circuit keeps beside its records is carried in
  // this one place, so that the made circuit goes on as the source would.
  auto target = std::make_shared<QuantumCircuit>();
  target->total_qubits = total_qubits;
  target->shots = shots;
  target->clbit_slots = clbit_slots;
  target->clbit_reads = clbit_reads;
  target->qubit_used = qubit_used;
  target->quantum_registers = quantum_registers;
  target->ancilla_registers = ancilla_registers;
  target->classical_registers = classical_registers;
  target->num_qubits = num_qubits;
  target->num_ancillas = num_ancillas;
  target->num_clbits = num_clbits;
  target->global_phase = global_phase;
  target->num_ctrl_qubits = num_ctrl_qubits;
  target->async_run = async_run;
  target->name = new_name.empty() ? name : CheckedName(new_name);
  // What the circuit's runs left beside its records goes on with it, so that
  // a made circuit runs as the source did: the bond limit and the mode it
  // came from, and the final layout (in own qubit numbers, which a maker
  // that renames qubits renames with its records). The optimiser's
  // renumbering belongs to the records and goes with them (copy).
  target->threshold = threshold;
  target->mode = mode;
  target->qubit_order.layout = qubit_order.layout;
  target->openqasm_program = openqasm_program;
  // The registers are the source's, laid out as the source laid them out:
  // a register added later is named and placed as the source would name and
  // place it.
  target->quantum_name_counter = quantum_name_counter;
  target->ancilla_name_counter = ancilla_name_counter;
  target->classical_name_counter = classical_name_counter;
  target->classical_laid_out_ = classical_laid_out_;
  target->last_classical_laid_out_ = last_classical_laid_out_;
  return target;
}

std::vector<uint64_t> QuantumCircuit::ClbitsStoring(bool one) const { return ::ClbitsStoring(clbit_slots, one); }

std::shared_ptr<QuantumCircuit> QuantumCircuit::copy_empty_like(const std::string& new_name) const {
  auto target = CopyBesideRecords(new_name);
  target->LeaveNoRecords(instructions);
  return target;
}

std::shared_ptr<QuantumCircuit> QuantumCircuit::copy(const std::string& new_name) const {
  auto target = CopyBesideRecords(new_name);
  CopyInstructionList(instructions, target->instructions);
  target->qubit_order.renumbering = qubit_order.renumbering;
  target->qubit_order.renumbered_count = qubit_order.renumbered_count;
  return target;
}

// ---------------------------------------------------------------------------
// Register lookups

namespace {

// The first register of the list whose range ends past index; null when none
// does.
template <typename Register>
const Register* FirstEndingPast(const std::vector<std::shared_ptr<Register>>& registers, int64_t index) {
  auto past = [index](const std::shared_ptr<Register>& reg) {
    return static_cast<int64_t>(reg->start) + reg->size > index;
  };
  // Laid out one after the other, the registers end in order: the first that
  // ends past the index is found by halving (a circuit may hold a register
  // for each of a million bits), and it must hold the index.
  const auto found = std::partition_point(registers.begin(), registers.end(), [&](const auto& reg) { return !past(reg); });
  if (found != registers.end() && (*found)->start <= index && (found == registers.begin() || !past(*(found - 1)))) {
    return found->get();
  }
  for (const auto& reg : registers) {
    if (past(reg)) return reg.get();
  }
  return nullptr;
}

}  // namespace

RegisterPosition QuantumCircuit::LocateQubit(int64_t qubit) const {
  return ::LocateQubit(quantum_registers, ancilla_registers, qubit);
}

RegisterPosition LocateQubit(const std::vector<std::shared_ptr<QuantumRegister>>& quantum,
                             const std::vector<std::shared_ptr<AncillaRegister>>& ancilla, int64_t qubit) {
  if (const QuantumRegister* reg = FirstEndingPast(quantum, qubit)) return {reg->name, qubit - reg->start};
  if (const AncillaRegister* reg = FirstEndingPast(ancilla, qubit)) return {reg->name, qubit - reg->start};
  throw RunTimeError("Invalid Qubit Index: " + std::to_string(qubit));
}

RegisterPosition LocateClassicalBit(const std::vector<std::shared_ptr<ClassicalRegister>>& registers, int64_t clbit) {
  if (const ClassicalRegister* reg = FirstEndingPast(registers, clbit)) return {reg->name, clbit - reg->start};
  throw RunTimeError("Invalid Classical Bit Index: " + std::to_string(clbit));
}

std::string ClassicalBitText(const std::vector<std::shared_ptr<ClassicalRegister>>& registers, int64_t clbit) {
  const RegisterPosition place = LocateClassicalBit(registers, clbit);
  return place.first + "[" + std::to_string(place.second) + "]";
}

namespace {

// start and size of the first register of a name among the kinds accepted.
template <typename Accept>
bool FirstRegister(const QuantumCircuit& qc, RegisterNames& names, const std::string& reg_name, Accept accept,
                   int64_t& start, int64_t& size) {
  const RegisterLists lists{qc.quantum_registers, qc.ancilla_registers, qc.classical_registers};
  return names.Visit(lists, reg_name, [&](const RegisterNames::Place& place) {
    if (!accept(place.kind)) return false;
    switch (place.kind) {
      case kQuantumKind:
        start = qc.quantum_registers[place.position]->start;
        size = qc.quantum_registers[place.position]->size;
        break;
      case kAncillaKind:
        start = qc.ancilla_registers[place.position]->start;
        size = qc.ancilla_registers[place.position]->size;
        break;
      default:
        start = qc.classical_registers[place.position]->start;
        size = qc.classical_registers[place.position]->size;
    }
    return true;
  });
}

bool IsQuantumKind(int kind) { return kind != kClassicalKind; }
bool IsClassicalKind(int kind) { return kind == kClassicalKind; }

}  // namespace

int64_t QuantumCircuit::GetQubitIndex(const std::string& reg_name, int64_t index) const {
  int64_t start = 0, size = 0;
  return FirstRegister(*this, register_names_, reg_name, IsQuantumKind, start, size) ? start + index : -1;
}

int64_t QuantumCircuit::GetClbitIndex(const std::string& reg_name, int64_t index) const {
  if (index == -1) return -1;
  int64_t start = 0, size = 0;
  return FirstRegister(*this, register_names_, reg_name, IsClassicalKind, start, size) ? start + index : -1;
}

int64_t QuantumCircuit::GetQuantumRegisterSize(const std::string& reg_name) const {
  int64_t start = 0, size = 0;
  return FirstRegister(*this, register_names_, reg_name, IsQuantumKind, start, size) ? size : -1;
}

// ---------------------------------------------------------------------------
// Appenders

void QuantumCircuit::CheckQubit(uint64_t qubit) const {
  // Also guards a qubit_used shorter than total_qubits, so the mark below stays in bounds.
  if (qubit >= total_qubits || qubit >= qubit_used.size()) throw RunTimeError(kInvalidQubit);
}

namespace {
InstructionPtr MakeGateRecord(int32_t gate_id, GateMatrices matrices, std::vector<uint64_t> qubits,
                              std::string label) {
  CheckedLabel(label);
  auto record = std::make_shared<Instruction>();
  record->matrix_double = std::move(matrices.in_double);
  record->matrix_float = std::move(matrices.in_float);
  record->gate_id = gate_id;
  record->qubits = std::move(qubits);
  record->label = std::move(label);
  return record;
}
}  // namespace

void QuantumCircuit::CheckQubitPair(uint64_t first_qubit, uint64_t second_qubit) const {
  CheckQubit(first_qubit);
  CheckQubit(second_qubit);
  if (first_qubit == second_qubit) throw RunTimeError(kInvalidQubit);
}

void QuantumCircuit::AppendInstruction(int32_t gate_id, GateMatrices matrices, uint64_t qubit,
                                       const std::vector<double>& params, InstructionList& target,
                                       std::string label) {
  CheckQubit(qubit);
  auto record = MakeGateRecord(gate_id, std::move(matrices), {qubit}, std::move(label));
  record->params = params;
  AddRecord(target, std::move(record));
  qubit_used[qubit] = 1;
}

void QuantumCircuit::AppendParameterizedInstruction(int32_t gate_id, GateMatrices matrices, uint64_t qubit,
                                                    const std::vector<std::string>& param_names,
                                                    InstructionList& target, std::string label) {
  CheckQubit(qubit);
  auto record = MakeGateRecord(gate_id, std::move(matrices), {qubit}, std::move(label));
  record->param_names = param_names;
  AddRecord(target, std::move(record));
  qubit_used[qubit] = 1;
}

void QuantumCircuit::AppendTwoQubitInstruction(int32_t gate_id, GateMatrices matrices, uint64_t first_qubit,
                                               uint64_t second_qubit, const std::vector<double>& params,
                                               InstructionList& target, std::string label) {
  CheckQubitPair(first_qubit, second_qubit);
  auto record = MakeGateRecord(gate_id, std::move(matrices), {first_qubit, second_qubit}, std::move(label));
  record->params = params;
  AddRecord(target, std::move(record));
  qubit_used[first_qubit] = 1;
  qubit_used[second_qubit] = 1;
}

void QuantumCircuit::AppendTwoQubitParameterizedInstruction(int32_t gate_id, GateMatrices matrices,
                                                            uint64_t first_qubit, uint64_t second_qubit,
                                                            const std::vector<std::string>& param_names,
                                                            InstructionList& target, std::string label) {
  CheckQubitPair(first_qubit, second_qubit);
  auto record = MakeGateRecord(gate_id, std::move(matrices), {first_qubit, second_qubit}, std::move(label));
  record->param_names = param_names;
  AddRecord(target, std::move(record));
  qubit_used[first_qubit] = 1;
  qubit_used[second_qubit] = 1;
}

void QuantumCircuit::AppendBarrierInstruction(uint64_t qubit, std::string label) {
  if (qubit >= total_qubits) throw RunTimeError(kInvalidQubit);
  CheckedLabel(label);
  auto record = std::make_shared<Instruction>();
  record->gate_id = gate_id::kBarrier;
  record->label = std::move(label);
  record->qubits = {qubit};
  AddRecord(instructions, std::move(record));
}

namespace {
void RenumberQubits(Instruction& record, const std::vector<uint64_t>& numbering) {
  for (uint64_t& q : record.qubits) {
    if (q < numbering.size()) q = numbering[q];
  }
}

void Renumber(Instruction& record, const std::vector<uint64_t>& numbering) {
  RenumberQubits(record, numbering);
  if (record.gate_id != gate_id::kComposite) return;
  WalkNested(record.nested, [&](Instruction& nested) {
    RenumberQubits(nested, numbering);
    return nested.gate_id == gate_id::kComposite;
  });
}

}  // namespace

// A run renames the qubits back once, at the first measurement or reset: a
// record that lands ahead of that point must use the optimiser's numbering
// like its neighbours, one behind it keeps the caller's.
void QuantumCircuit::AddRecord(InstructionList& target, InstructionPtr record, bool at_front) {
  const bool own_list = &target == &instructions && !qubit_order.renumbering.empty() && record;
  // Only a record that lands among the renumbered ones or ahead of them is
  // looked at: behind a measurement it keeps its numbers whatever it holds.
  const bool leads = own_list && (at_front || qubit_order.renumbered_count == instructions.size());
  const bool ends = leads && MeasuresOrResets(*record);
  // Made before the list changes, so nothing can fail once the record is in.
  std::vector<uint64_t> back;
  if (own_list && at_front && ends && qubit_order.renumbered_count > 0) back = InverseNumbering(qubit_order.renumbering);
  Instruction& added = *record;
  if (at_front) {
    target.push_front(std::move(record));
  } else {
    target.push_back(std::move(record));
  }
  if (&target == &instructions) clbit_uses_.Added(instructions, at_front);
  if (!own_list) return;
  if (at_front) {
    if (!ends) {
      Renumber(added, qubit_order.renumbering);
      ++qubit_order.renumbered_count;
      return;
    }
    // What was ahead now follows a measurement or reset: the caller's numbers again.
    auto it = std::next(instructions.begin());
    for (std::size_t k = 0; k < qubit_order.renumbered_count && it != instructions.end(); ++k, ++it) {
      Renumber(**it, back);
    }
    qubit_order.renumbered_count = 0;
  } else if (leads && !ends) {
    Renumber(added, qubit_order.renumbering);
    ++qubit_order.renumbered_count;
  }
}

ClbitUses QuantumCircuit::RecordUsesOf(const std::vector<uint64_t>& bits) const {
  return clbit_uses_.Of(instructions, bits);
}

const InstructionList& QuantumCircuit::CallerNumberedRecords(InstructionList& records) const {
  if (qubit_order.renumbering.empty()) return instructions;
  const std::vector<uint64_t> back = InverseNumbering(qubit_order.renumbering);
  records.clear();
  std::size_t k = 0;
  for (const auto& record : instructions) {
    if (k++ < qubit_order.renumbered_count && record) {
      InstructionList single{record};
      CopyInstructionList(single, records);
      Renumber(*records.back(), back);
    } else {
      records.push_back(record);
    }
  }
  return records;
}

void QuantumCircuit::RestoreCallerNumbering() {
  if (qubit_order.renumbering.empty()) return;
  // Made before anything changes, so nothing can fail part way.
  const std::vector<uint64_t> back = InverseNumbering(qubit_order.renumbering);
  auto it = instructions.begin();
  for (std::size_t k = 0; k < qubit_order.renumbered_count && it != instructions.end(); ++k, ++it) {
    if (*it) Renumber(**it, back);
  }
  qubit_order.renumbering.clear();
  qubit_order.renumbered_count = 0;
}

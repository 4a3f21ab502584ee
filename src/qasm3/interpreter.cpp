// The interpreter object, its scope stack and the name lookups.
#include <algorithm>
#include <stdexcept>

#include "circuit/errors.h"
#include "qasm/gate_words.h"
#include "qasm3/openqasm.h"

// Keeps the stack of scopes that hold a program's variables and registers, and answers every
// lookup by name through scope_names_, which maps a name to its places as scope, kind and
// position. Whatever adds, removes or moves an entry updates that index in the same step, since
// lookups turn a place straight into an element of scopes. The subroutine scopes are tracked
// beside it and limit what a name can reach. On top of this stand the checks for new names, bit
// writes through aliases, and a history of which circuit bits were first read or first written,
// which the loader stores with the circuit.
OpenQASM::OpenQASM() {
  expression_first_set = {tok::kIdentifier, tok::kNumber, tok::kPlus, tok::kMinus, tok::kLeftParen, tok::kTrue,
                          tok::kFalse, tok::kPi, tok::kTau, tok::kEuler, tok::kSin, tok::kCos, tok::kTan, tok::kAsin,
                          tok::kAcos, tok::kAtan, tok::kExp, tok::kSqrt, tok::kCbrt, tok::kCeiling, tok::kFloor,
                          tok::kReal, tok::kImag};
  // The global scope exists from the start, because code here uses scopes.front() and
  // scopes.size() - 1 without testing for an empty stack. It needs no IndexScope while it holds no
  // names.
  scopes.emplace_back();
}

// Variables and aliases carry HeldBytes that point at held_bytes_, so they are released in this
// body, while every member is still alive, rather than left to the order in which members are
// destroyed.
OpenQASM::~OpenQASM() {
  // Innermost first, so no variable outlives a scope whose aliases point into it.
  while (!scopes.empty()) scopes.pop_back();
  // Parameter templates give their bytes back while the count still exists.
  subroutines.clear();
  gate_definitions.clear();
}

// indexed_inputs_ remembers how far the indexing got, so later lookups go straight to the map
// until ResetProgram sets it back to 0. The result points into inputs, or is null for a name that
// was not given.
const ParameterInput* OpenQASM::FindInput(const std::string& name) {
  // The values are given before a load starts (which empties the index) and
  // stay as they are while it runs: they are indexed at the first lookup,
  // the first entry of a name kept.
  for (; indexed_inputs_ < inputs.size(); ++indexed_inputs_)
    input_index_.emplace(inputs[indexed_inputs_].param, indexed_inputs_);
  const auto found = input_index_.find(name);
  return found == input_index_.end() ? nullptr : &inputs[found->second];
}

// ---- the scope stack and its name index ----

namespace {

bool IsVariable(const ScopeNames::Place& p) { return !p.is_register; }
bool IsRegisterPlace(const ScopeNames::Place& p) { return p.is_register; }

// "<base>___<k>", the name of the register an inner scope's variable <base>
// of scope k has in the circuit: k, or -1 when the name is no such name.
int64_t ScopeSuffix(const std::string& name, std::string& base) {
  // For "b___12" the scan stops at digits = 4, so count is 2, the three characters before are the
  // underscores, base becomes "b" and the result is 12.
  std::size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  const std::size_t count = name.size() - digits;
  // At most 18 digits keeps std::stoll below from overflowing an int64_t, and digits < 4 refuses a
  // name with nothing before the underscores.
  if (count == 0 || count > 18 || digits < 4 || name.compare(digits - 3, 3, "___") != 0) return -1;
  if (count > 1 && name[digits] == '0') return -1;  // no scope index is written with a leading zero
  base = name.substr(0, digits - 3);
  return std::stoll(name.substr(digits));
}

}  // namespace

// Enters what a scope already holds, so the scope must be on the stack under index k first.
// Entries added later go through AddVariable and AddRegister, which index themselves.
void OpenQASM::IndexScope(std::size_t k) {
  const Scope& s = scopes[k];
  for (std::size_t i = 0; i < s.variables.size(); ++i) scope_names_.Add(s.variables[i]->name, {k, false, i});
  for (std::size_t i = 0; i < s.registers.size(); ++i) scope_names_.Add(s.registers[i].name, {k, true, i});
  if (s.is_subroutine_scope) subroutine_scopes_.push_back(k);
}

// A given scope is moved in with its contents, for instance one that PopScopesTo handed out
// through keep. Its variables stay at the same addresses, since the scope owns them by pointer.
void OpenQASM::PushScope(Scope* given) {
  if (given != nullptr) {
    scopes.push_back(std::move(*given));
  } else {
    scopes.emplace_back();
  }
  IndexScope(scopes.size() - 1);
}

// Leaves depth scopes on the stack; keep receives only the outermost scope removed. With 4 scopes
// and depth 2, scopes 3 and 2 go, and keep gets scope 2.
void OpenQASM::PopScopesTo(std::size_t depth, Scope* keep) {
  if (depth == 0) depth = 1;  // the global scope stays
  while (scopes.size() > depth) {
    const std::size_t k = scopes.size() - 1;
    const Scope& s = scopes[k];
    // The names come out of the index before the scope is moved or destroyed, because they are
    // read from its entries. Going backwards undoes the order in which they were added.
    for (std::size_t i = s.variables.size(); i-- > 0;) scope_names_.Remove(s.variables[i]->name, {k, false, i});
    for (std::size_t i = s.registers.size(); i-- > 0;) scope_names_.Remove(s.registers[i].name, {k, true, i});
    // subroutine_scopes_ rises in step with the stack, so only its last entry can be the scope
    // being removed.
    if (!subroutine_scopes_.empty() && subroutine_scopes_.back() == k) subroutine_scopes_.pop_back();
    if (keep != nullptr && k == depth) *keep = std::move(scopes[k]);
    scopes.pop_back();
  }
}

// Takes ownership and returns a pointer that stays valid as the list grows, until the variable is
// taken or its scope ends. A k past the stack means the innermost scope.
ClassicalVariable* OpenQASM::AddVariable(std::size_t k, std::unique_ptr<ClassicalVariable> variable) {
  if (k >= scopes.size()) k = scopes.size() - 1;
  Scope& s = scopes[k];
  // Indexed before the push: the size is still the new entry's position, and the name is read
  // before the variable is moved from.
  scope_names_.Add(variable->name, {k, false, s.variables.size()});
  s.variables.push_back(std::move(variable));
  return s.variables.back().get();
}

void OpenQASM::AddRegister(std::size_t k, RegisterEntry entry) {
  if (k >= scopes.size()) k = scopes.size() - 1;
  Scope& s = scopes[k];
  scope_names_.Add(entry.name, {k, true, s.registers.size()});
  // Only global entries of kind 0 with a positive size count, so a negative size cannot wrap to a
  // huge unsigned number. DeclaredQubits returns this running sum.
  if (k == 0 && entry.kind == 0 && entry.size > 0) declared_qubits_ += static_cast<uint64_t>(entry.size);
  s.registers.push_back(std::move(entry));
}

// Hands the variable to the caller, matched by address and not by name. Null means that scope k
// does not hold it, and then nothing has changed.
std::unique_ptr<ClassicalVariable> OpenQASM::TakeVariable(std::size_t k, const ClassicalVariable* variable) {
  if (k >= scopes.size()) return nullptr;
  auto& list = scopes[k].variables;
  for (std::size_t i = list.size(); i-- > 0;) {
    if (list[i].get() != variable) continue;
    scope_names_.Remove(list[i]->name, {k, false, i});
    // Every later entry slides down one place in the erase below, so its indexed position must
    // follow: taking position 1 of 4 turns 2 and 3 into 1 and 2. This runs first, while j still
    // finds the right names.
    for (std::size_t j = i + 1; j < list.size(); ++j) scope_names_.MoveDown(list[j]->name, k, j);
    std::unique_ptr<ClassicalVariable> taken = std::move(list[i]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    return taken;
  }
  return nullptr;
}

// The scopes, the index, the subroutine list and the qubit count describe one state and are reset
// together; a fresh global scope then restores the rule that the stack is never empty.
void OpenQASM::ClearScopes() {
  scopes.clear();
  scope_names_.Clear();
  subroutine_scopes_.clear();
  declared_qubits_ = 0;
  scopes.emplace_back();
}

// RunLoad calls this between the passes: pass 2 declares the variables again, while the global
// registers and their qubit count stay as pass 1 found them.
void OpenQASM::ClearGlobalVariables() {
  auto& list = scopes.front().variables;
  for (std::size_t i = list.size(); i-- > 0;) scope_names_.Remove(list[i]->name, {0, false, i});
  list.clear();
}

bool OpenQASM::IsInSubroutine() const { return !subroutine_scopes_.empty(); }

// The position is used directly, so the place must come from the index as it stands now and must
// be a variable's, not a register's.
ClassicalVariable* OpenQASM::VariableAt(const ScopeNames::Place& p) const {
  return scopes[p.scope].variables[p.position].get();
}

const RegisterEntry& OpenQASM::RegisterAt(const ScopeNames::Place& p) const {
  return scopes[p.scope].registers[p.position];
}

// The lookups count the entries they look at: a name may be declared in
// every one of a thousand nested scopes.
ClassicalVariable* OpenQASM::LookupVariable(const std::string& name) {
  // The restriction applies after the search: an inner variable that is not constant hides an
  // outer constant of the same name, and the answer is null.
  if (constants_only_) {
    ClassicalVariable* found = LookupAnyVariable(name);
    return found != nullptr && found->declared_const ? found : nullptr;
  }
  return LookupAnyVariable(name);
}

ClassicalVariable* OpenQASM::LookupAnyVariable(const std::string& name) {
  // Inside a subroutine, the names of its own scopes, and the program's constants.
  const std::size_t lowest = subroutine_scopes_.empty() ? 0 : subroutine_scopes_.back();
  if (const ScopeNames::Place* p = InnermostPlace(name, lowest, IsVariable)) return VariableAt(*p);
  if (subroutine_scopes_.empty()) return nullptr;
  const ScopeNames::Places* places = scope_names_.Find(name);
  if (places == nullptr) return nullptr;
  for (const ScopeNames::Place& p : *places) {
    // Places are listed from the outermost scope inwards, so the global ones come first and the
    // search can stop at the first place of another scope.
    if (p.scope != 0) break;
    CountScanned(1);
    if (!p.is_register && VariableAt(p)->is_const) return VariableAt(p);
  }
  return nullptr;
}

// Unlike LookupVariable, this ignores subroutine boundaries and constants_only_. A variable's own
// name wins; only then is "b___2" read as variable b of scope 2, provided that scope is on the
// stack.
ClassicalVariable* OpenQASM::FindVariable(const std::string& name) {
  if (const ScopeNames::Place* p = InnermostPlace(name, 0, IsVariable)) return VariableAt(*p);
  std::string base;
  const int64_t k = ScopeSuffix(name, base);
  if (k < 0 || static_cast<uint64_t>(k) >= scopes.size()) return nullptr;
  const ScopeNames::Place* p = PlaceInScope(base, static_cast<std::size_t>(k), IsVariable);
  return p == nullptr ? nullptr : VariableAt(*p);
}

// Finds the variable by address among all places of its name, since several scopes may declare
// that name. The answer {-1, -1} means it is in no scope.
std::pair<int64_t, int64_t> OpenQASM::LocateVariable(const ClassicalVariable* variable) const {
  // Statements that go through a register bit by bit locate one variable
  // again and again: the last answer is checked first, and is right when its
  // place still holds the variable.
  const auto [k, i] = last_located_;
  // The remembered place may be out of date after scopes were popped or variables taken, so both
  // indices are checked against the present sizes before the pointer is compared.
  if (k >= 0 && static_cast<uint64_t>(k) < scopes.size() &&
      static_cast<uint64_t>(i) < scopes[static_cast<std::size_t>(k)].variables.size() &&
      scopes[static_cast<std::size_t>(k)].variables[static_cast<std::size_t>(i)].get() == variable)
    return last_located_;
  const ScopeNames::Places* places = scope_names_.Find(variable->name);
  if (places == nullptr) return {-1, -1};
  for (auto p = places->rbegin(); p != places->rend(); ++p) {
    CountScanned(1);
    if (!p->is_register && VariableAt(*p) == variable) {
      last_located_ = {static_cast<int64_t>(p->scope), static_cast<int64_t>(p->position)};
      return last_located_;
    }
  }
  return {-1, -1};
}

OpenQASM::RegisterRef OpenQASM::FindRegister(const std::string& name) const {
  const ScopeNames::Place* p = InnermostPlace(name, 0, IsRegisterPlace);
  if (p == nullptr) return {};
  return {static_cast<int64_t>(p->scope), static_cast<int64_t>(p->position)};
}

// A register of size 0 still gives 0, so only -1 means that there is none; LookupSymbol relies on
// this when it tests for >= 0.
int64_t OpenQASM::RegisterSize(const std::string& name) const {
  const ScopeNames::Place* p = InnermostPlace(name, 0, IsRegisterPlace);
  return p == nullptr ? -1 : RegisterAt(*p).size;
}

// The type is part of the search condition, so an inner variable of another type does not hide a
// bit variable further out.
ClassicalVariable* OpenQASM::FindBitVariable(const std::string& name) const {
  const ScopeNames::Place* p = InnermostPlace(
      name, 0, [this](const ScopeNames::Place& q) { return !q.is_register && VariableAt(q)->type == dtype::kBit; });
  return p == nullptr ? nullptr : VariableAt(*p);
}

bool OpenQASM::IsGateName(const std::string& name) const { return gate_index_.count(name) > 0; }

// A register counts when its kind is 0, a variable when it is neither an alias nor sized by an
// argument. A name that is neither also gives true.
bool OpenQASM::HasConstantSize(const std::string& name) {
  if (IsRegister(name)) return RegisterOf(FindRegister(name)).kind == 0;
  const ClassicalVariable* variable = FindVariable(name);
  return variable == nullptr || (!variable->is_alias && !variable->sized_by_argument);
}

// An identifier needs only an indexed definition, read or not. A gate word of the language counts
// only when the program's definition of it means something other than the built-in gate.
bool OpenQASM::NamesDefinedGate(const Token& token) const {
  if (IsName(token)) return IsGateName(token.text);
  if (!IsDefinableGateWord(token.id)) return false;
  const int64_t position = GatePosition(token.text);
  return position >= 0 && !MeansBuiltinGate(gate_definitions[static_cast<std::size_t>(position)]);
}

// The two results differ on purpose: named is true as soon as a definition exists, while the
// pointer stays null until its body has been read. A record without a definition index is resolved
// by name.
const GateDefinition* OpenQASM::CalledDefinition(const GateCallRecord& record, bool* named) const {
  const int64_t position = record.definition >= 0 ? record.definition : GatePosition(record.name);
  *named = position >= 0;
  // For position -1 this wraps to a huge index, which is harmless because the next line tests
  // position first.
  const auto i = static_cast<std::size_t>(position);
  return position >= 0 && i < gate_defined_.size() && gate_defined_[i] ? &gate_definitions[i] : nullptr;
}

bool OpenQASM::MeansBuiltinGate(const GateDefinition& definition) const {
  // The index comes from the address, so the argument must be an element of gate_definitions
  // itself; a copy would give a meaningless position.
  const auto i = static_cast<std::size_t>(&definition - gate_definitions.data());
  // A definition whose body has not been read yet means no gate yet.
  if (i >= gate_defined_.size() || !gate_defined_[i]) return false;
  // The free function of the same name makes the decision, and uses the callback to resolve the
  // gates that the body calls.
  return ::MeansBuiltinGate(definition, [this](const GateCallRecord& record, bool* named) {
    return CalledDefinition(record, named);
  });
}

// The pointer leads into gate_definitions, so it must not be kept across AddGateDefinition, which
// may move the elements.
GateDefinition* OpenQASM::FindGateDefinition(const std::string& name) {
  auto found = gate_index_.find(name);
  return found == gate_index_.end() ? nullptr : &gate_definitions[found->second];
}

const SubroutineDefinition* OpenQASM::FindSubroutine(const std::string& name) const {
  auto found = subroutine_index_.find(name);
  return found == subroutine_index_.end() ? nullptr : &subroutines[found->second];
}

void OpenQASM::AddGateDefinition(GateDefinition definition) {
  // The size before the push is the new definition's position, and the name is read before the
  // move. emplace leaves an existing entry alone, so a repeated name keeps leading to its first
  // definition.
  gate_index_.emplace(definition.name, gate_definitions.size());
  gate_definitions.push_back(std::move(definition));
}

void OpenQASM::AddSubroutine(SubroutineDefinition definition) {
  subroutine_index_.emplace(definition.name, subroutines.size());
  subroutines.push_back(std::move(definition));
}

// True means the name is free; a taken name fails as a duplicate. all_scopes widens only the
// search for variables: without it, just the global scope is checked for them.
bool OpenQASM::LookupSymbol(const Token& name_token, bool /*constants_first*/, bool all_scopes) {
  const std::string& name = name_token.text;
  bool taken = IsGateName(name) || IsSubroutineName(name) || RegisterSize(name) >= 0;
  if (!taken) {
    taken = all_scopes ? InnermostPlace(name, 0, IsVariable) != nullptr
                       : PlaceInScope(name, 0, IsVariable) != nullptr;
  }
  if (taken) return Fail(QasmError::kDuplicateDefinition, name_token);
  return true;
}

// True means the name may be declared in the innermost scope. Variables of outer scopes may be
// shadowed, gates and subroutines may not, and the order of the tests decides which error is
// reported.
bool OpenQASM::DeclareIdentifier(const Token& name_token) {
  const std::string& name = name_token.text;
  if (IsGateName(name)) return Fail(QasmError::kGateNameTaken, name_token);
  if (IsSubroutineName(name)) return Fail(QasmError::kSubroutineNameTaken, name_token);
  // A subroutine may reuse the name of a global register; code outside one may not, even in a
  // nested block.
  if (!IsInSubroutine() && PlaceInScope(name, 0, IsRegisterPlace) != nullptr)
    return Fail(QasmError::kQubitRegisterNameTaken, name_token);
  const std::size_t inner = scopes.size() - 1;
  if (PlaceInScope(name, inner, IsVariable) != nullptr) return Fail(QasmError::kDuplicateDefinition, name_token);
  // Nor the name of the register a variable of this scope has in the circuit.
  std::string base;
  // With b declared in scope 2, a new "b___2" there is refused, while the same name in scope 3
  // passes this test. A name without such a suffix gives -1, which never equals a scope index.
  if (ScopeSuffix(name, base) == static_cast<int64_t>(inner) && PlaceInScope(base, inner, IsVariable) != nullptr)
    return Fail(QasmError::kDuplicateDefinition, name_token);
  return true;
}

// A part names its target by scope and position, not by address, so it is resolved anew on each
// use. Indices outside the present stack give null, which WriteBit reports as out of range.
ClassicalVariable* OpenQASM::AliasTarget(const AliasPart& part) {
  if (part.scope < 0 || static_cast<std::size_t>(part.scope) >= scopes.size()) return nullptr;
  Scope& s = scopes[static_cast<std::size_t>(part.scope)];
  if (part.index < 0 || static_cast<std::size_t>(part.index) >= s.variables.size()) return nullptr;
  return s.variables[static_cast<std::size_t>(part.index)].get();
}

uint8_t OpenQASM::ReadBit(const ClassicalVariable* variable, uint64_t position) {
  return ::ReadBit(*this, variable, position);
}

int OpenQASM::ReadBit(const ClassicalVariable& variable, uint64_t position) {
  return ::ReadBit(*this, &variable, position);
}

// Writes one bit through aliases, so a write to an alias reaches its parts.
void OpenQASM::WriteBit(ClassicalVariable* variable, uint64_t position, uint8_t value, BitWrite kind) {
  // Always throws, so the code after a call to it can rely on the condition that was tested.
  auto fail = [this](ErrorCode code) {
    error_code = code;
    throw std::runtime_error("Error in the parameter name.\n");
  };
  // Each turn follows one alias to its target. The bound ends a chain that would never reach a
  // variable with storage of its own, and reports it as out of range.
  for (int depth = 0; depth < 1000; ++depth) {
    if (variable == nullptr || variable->type != dtype::kBit) fail(QasmError::kInvalidParameter);
    if (position >= static_cast<uint64_t>(variable->count)) fail(QasmError::kOutOfRange);
    if (!variable->is_alias) {
      variable->storage.SetBit(position, value ? 1 : 0);
      // Only a kStore write is recorded as the program's own; other kinds change the storage and
      // leave the stores and the bit history alone.
      if (kind == BitWrite::kStore) NoteStoredBit(*variable, position, value != 0);
      return;
    }
    ClassicalVariable* next = nullptr;
    uint64_t within = 0;
    // within is the offset inside the part found, and elements translates it to the target's
    // position: at offset 1 of a part with elements {6, 2}, the next turn writes bit 2 of the
    // target.
    if (const AliasPart* part = FindAliasPart(variable->parts, position, within)) {
      next = AliasTarget(*part);
      position = part->elements[within];
    }
    if (next == nullptr) fail(QasmError::kOutOfRange);
    variable = next;
  }
  fail(QasmError::kOutOfRange);
}

// A variable without a circuit register leaves no trace here. The store is recorded under the
// register and element, the history under the circuit's bit number, which needs a start that has
// been assigned.
void OpenQASM::NoteStoredBit(const ClassicalVariable& variable, uint64_t element, bool value) {
  const ClassicalRegister* reg = variable.classical_register.get();
  if (reg == nullptr) return;
  program_stores_.Store(*reg, element, value);
  // A negative size becomes 0 before the cast, which would otherwise turn it into a huge bound.
  if (reg->start >= 0 && element < static_cast<uint64_t>(std::max<int32_t>(reg->size, 0)))
    NoteWrittenBit(static_cast<uint64_t>(reg->start) + element);
}

// bit_history_ grows only as bits are touched, so a bit past its end counts as untouched.
bool OpenQASM::BitUntouched(uint64_t clbit) const {
  return clbit >= bit_history_.size() || bit_history_[clbit] == kBitUntouched;
}

void OpenQASM::NoteWrittenBit(uint64_t clbit) {
  if (clbit >= bit_history_.size()) bit_history_.resize(clbit + 1, kBitUntouched);
  // A read before it stays what the program read.
  if (bit_history_[clbit] != kBitUntouched) return;
  bit_history_[clbit] = kBitWritten;
  // Each bit is counted once, at its first touch, which lets NoteReadBits compare this count with
  // the circuit's number of bits.
  ++touched_bits_;
}

// Keeps the value seen at the first touch: a bit read as 1 and written later stays kBitReadOne,
// and StoreBitValues passes it on as a read of 1. A bit written first never becomes a read.
void OpenQASM::NoteReadBit(uint64_t clbit, bool value) {
  if (clbit >= bit_history_.size()) bit_history_.resize(clbit + 1, kBitUntouched);
  if (bit_history_[clbit] != kBitUntouched) return;
  bit_history_[clbit] = value ? kBitReadOne : kBitReadZero;
  ++touched_bits_;
}

void OpenQASM::NoteReadBits(QuantumCircuit* circuit, const ClassicalVariable& variable,
                            const std::vector<uint64_t>& elements) {
  // Once every bit of the circuit is written or read, a read notes nothing.
  if (circuit == nullptr || !noting_reads_ || touched_bits_ >= circuit->num_clbits) return;
  const ClassicalRegister* own = variable.classical_register.get();
  // The short way needs a register that covers the whole variable; otherwise an element could land
  // on a bit beyond the register.
  if (!variable.is_alias && own != nullptr && own->start >= 0 && own->size >= variable.count) {
    // Its own register: element e is bit start + e, and its value is the variable's.
    for (uint64_t e : elements) {
      const uint64_t clbit = static_cast<uint64_t>(own->start) + e;
      if (e < static_cast<uint64_t>(variable.count) && BitUntouched(clbit))
        NoteReadBit(clbit, variable.storage.GetBit(e) != 0);
    }
    return;
  }
  // Elements of an alias may lie in different registers, so each is resolved to its circuit bit
  // alone. One that resolves to no bit is skipped.
  for (uint64_t e : elements) {
    const ClassicalBitRef c = ResolveVariableBit(circuit, &variable, e);
    if (c.ok && c.clbit >= 0 && BitUntouched(static_cast<uint64_t>(c.clbit)))
      NoteReadBit(static_cast<uint64_t>(c.clbit), ReadBit(&variable, e) != 0);
  }
}

// Notes a whole variable at once, and only the first time for each register: after that every one
// of its bits is touched, and another pass would change nothing.
void OpenQASM::NoteReadVariable(QuantumCircuit* circuit, const ClassicalVariable& variable) {
  // A variable of its own register (RefreshMeasuredVariable looked): its
  // bits lie together, from the register's start.
  const ClassicalRegister* own = variable.classical_register.get();
  if (circuit == nullptr || !noting_reads_ || own == nullptr || own->start < 0 || settled_registers_.count(own) > 0)
    return;
  const uint64_t first = static_cast<uint64_t>(own->start), count = static_cast<uint64_t>(variable.count);
  for (uint64_t i = 0; i < count; ++i) NoteReadBit(first + i, variable.storage.GetBit(i) != 0);
  settled_registers_.insert(own);
}

// Each stored element that has a circuit bit goes to SupersedeMeasurements, and the first failure
// stops the loop and is returned. With no circuit or nothing measured there is nothing to
// supersede.
bool OpenQASM::RecordStoredBits(QuantumCircuit* circuit, const ClassicalVariable& variable,
                                const std::vector<uint64_t>& elements) {
  if (circuit == nullptr || !measured_clbits.AnyMeasured()) return true;
  for (uint64_t e : elements) {
    const ClassicalBitRef c = ResolveVariableBit(circuit, &variable, e);
    if (c.ok && !SupersedeMeasurements(*circuit, static_cast<uint64_t>(c.clbit))) return false;
  }
  return true;
}

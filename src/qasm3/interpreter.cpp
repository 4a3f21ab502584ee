// The interpreter object, its scope stack and the name lookups.
#include <stdexcept>

#include "circuit/errors.h"
#include "qasm3/openqasm.h"

bool IsSubroutineName(const std::vector<SubroutineDefinition>& table, const std::string& name) {
  for (const auto& s : table)
    if (s.name == name) return true;
  return false;
}

OpenQASM::OpenQASM() {
  expression_first_set = {tok::kIdentifier, tok::kNumber, tok::kPlus, tok::kMinus, tok::kLeftParen, tok::kTrue,
                          tok::kFalse, tok::kPi, tok::kTau, tok::kEuler, tok::kSin, tok::kCos, tok::kTan, tok::kAsin,
                          tok::kAcos, tok::kAtan, tok::kExp, tok::kSqrt, tok::kCbrt, tok::kCeiling, tok::kFloor,
                          tok::kReal, tok::kImag};
  scopes.emplace_back();
}

OpenQASM::~OpenQASM() {
  // Innermost first, so no variable outlives a scope whose aliases point into it.
  while (!scopes.empty()) scopes.pop_back();
  // Parameter templates give their bytes back while the count still exists.
  subroutines.clear();
}

void OpenQASM::PushScope() { scopes.emplace_back(); }

void OpenQASM::PopScope() {
  if (scopes.size() > 1) scopes.pop_back();
}

bool OpenQASM::IsInSubroutine() const {
  CountScanned(scopes.size());
  for (const auto& s : scopes)
    if (s.is_subroutine_scope) return true;
  return false;
}

// The lookups count the entries they look through: the time a statement
// takes grows with the names a program has made.
ClassicalVariable* OpenQASM::LookupVariable(const std::string& name) {
  if (!IsInSubroutine()) {
    for (auto s = scopes.rbegin(); s != scopes.rend(); ++s) {
      CountScanned(s->variables.size());
      if (ClassicalVariable* v = s->Find(name)) return v;
    }
    return nullptr;
  }
  for (auto s = scopes.rbegin(); s != scopes.rend(); ++s) {
    CountScanned(s->variables.size());
    if (ClassicalVariable* v = s->Find(name)) return v;
    if (s->is_subroutine_scope) break;
  }
  CountScanned(scopes.front().variables.size());
  for (const auto& v : scopes.front().variables)
    if (v->name == name && v->is_const) return v.get();
  return nullptr;
}

ClassicalVariable* OpenQASM::FindVariable(const std::string& name) {
  for (auto s = scopes.rbegin(); s != scopes.rend(); ++s) {
    CountScanned(s->variables.size());
    if (ClassicalVariable* v = s->Find(name)) return v;
  }
  for (int64_t k = static_cast<int64_t>(scopes.size()) - 1; k >= 0; --k) {
    CountScanned(scopes[static_cast<std::size_t>(k)].variables.size());
    const std::string suffix = "___" + std::to_string(k);
    std::string base = name;
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      base = name.substr(0, name.size() - suffix.size());
    if (ClassicalVariable* v = scopes[static_cast<std::size_t>(k)].Find(base)) return v;
  }
  return nullptr;
}

std::pair<int64_t, int64_t> OpenQASM::LocateVariable(const ClassicalVariable* variable) const {
  for (int64_t k = static_cast<int64_t>(scopes.size()) - 1; k >= 0; --k) {
    CountScanned(scopes[static_cast<std::size_t>(k)].variables.size());
    int64_t i = scopes[static_cast<std::size_t>(k)].IndexOf(variable);
    if (i >= 0) return {k, i};
  }
  return {-1, -1};
}

int64_t OpenQASM::RegisterSize(const std::string& name) const {
  for (auto s = scopes.rbegin(); s != scopes.rend(); ++s) {
    CountScanned(s->registers.size());
    for (const auto& r : s->registers)
      if (r.name == name) return r.size;
  }
  return -1;
}

bool OpenQASM::IsBitVariable(const std::string& name) const {
  for (auto s = scopes.rbegin(); s != scopes.rend(); ++s) {
    CountScanned(s->variables.size());
    for (const auto& v : s->variables)
      if (v->name == name && v->type == 0) return true;
  }
  return false;
}

bool OpenQASM::IsGateName(const std::string& name) const {
  CountScanned(gate_definitions.size());
  for (const auto& g : gate_definitions)
    if (g.name == name) return true;
  return false;
}

GateDefinition* OpenQASM::FindGateDefinition(const std::string& name) {
  CountScanned(gate_definitions.size());
  for (auto& g : gate_definitions)
    if (g.name == name) return &g;
  return nullptr;
}

bool OpenQASM::LookupSymbol(const std::string& name, bool /*constants_first*/, bool all_scopes) {
  bool taken = IsGateName(name) || IsSubroutineName(name) || RegisterSize(name) >= 0;
  for (std::size_t k = 0; !taken && k < (all_scopes ? scopes.size() : 1); ++k) {
    CountScanned(scopes[k].variables.size());
    taken = scopes[k].Find(name) != nullptr;
  }
  if (taken) return Fail(QasmError::kDuplicateDefinition, name.size());
  return true;
}

bool OpenQASM::DeclareIdentifier(const std::string& name) {
  if (IsGateName(name)) return Fail(QasmError::kGateNameTaken, name.size());
  if (IsSubroutineName(name)) return Fail(QasmError::kSubroutineNameTaken, name.size());
  if (!IsInSubroutine())
    for (const auto& r : scopes.front().registers)
      if (r.name == name) return Fail(QasmError::kQubitRegisterNameTaken, name.size());
  const Scope& inner = scopes.back();
  CountScanned(scopes.front().registers.size() + 2 * inner.variables.size());
  if (inner.Find(name)) return Fail(QasmError::kDuplicateDefinition, name.size());
  const std::string suffix = "___" + std::to_string(scopes.size() - 1);
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
      inner.Find(name.substr(0, name.size() - suffix.size())))
    return Fail(QasmError::kDuplicateDefinition, name.size());
  return true;
}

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
void OpenQASM::WriteBit(ClassicalVariable* variable, uint64_t position, uint8_t value) {
  auto fail = [this](ErrorCode code) {
    error_code = code;
    throw std::runtime_error("Error in the parameter name.\n");
  };
  for (int depth = 0; depth < 1000; ++depth) {
    if (variable == nullptr || variable->type != dtype::kBit) fail(QasmError::kInvalidParameter);
    if (position >= static_cast<uint64_t>(variable->count)) fail(QasmError::kOutOfRange);
    if (!variable->is_alias) {
      variable->storage.SetBit(position, value ? 1 : 0);
      return;
    }
    ClassicalVariable* next = nullptr;
    uint64_t p = position;
    for (const AliasPart& part : variable->parts) {
      if (p < part.elements.size()) {
        next = AliasTarget(part);
        position = part.elements[p];
        break;
      }
      p -= part.elements.size();
    }
    if (next == nullptr) fail(QasmError::kOutOfRange);
    variable = next;
  }
  fail(QasmError::kOutOfRange);
}

void OpenQASM::RecordMeasuredBit(uint64_t clbit) {
  for (uint64_t b : measured_clbits)
    if (b == clbit) return;
  measured_clbits.push_back(clbit);
}

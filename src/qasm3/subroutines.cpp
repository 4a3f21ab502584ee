// Subroutine calls: arguments bound into a scope of the call's own, the body
// re-read from its saved place in the file that defines it, mutable arrays
// copied back, and the value of "return" handed to the caller, who owns it.
#include <cmath>
#include <random>

#include "circuit/quantum_circuit.h"
#include "qasm3/eval/variable_operand.h"
#include "qasm3/openqasm.h"

namespace {

// Deepest nesting of subroutine calls a program may reach.
constexpr int kMaxCallDepth = 200;

}  // namespace

// Binds one argument to its parameter in the call's scope; the token is the
// argument's first token on entry and the token after it on exit.
bool OpenQASM::BindArgument(QuantumCircuit* circuit, Token& token, const SubroutineParameter& param, Scope& scope,
                            std::vector<ArrayBinding>& bindings) {
  LocalVariables none;
  if (param.kind == 0) {
    AliasPart part;
    if (token.id == tok::kDollar) {
      // A physical qubit, as a gate call takes it.
      if (!ReadPhysicalQubitPart(circuit, token, part)) return false;
      ReadToken(token);
    } else {
      if (!IsName(token)) return Fail(QasmError::kInvalidParameter, token);
      const RegisterRef found = FindRegister(token.text);
      if (found.scope < 0) return Fail(QasmError::kInvalidParameter, token);
      const int64_t size = RegisterOf(found).size;
      part.name = token.text;
      part.index = found.position;
      part.scope = found.scope;
      ReadToken(token);
      if (token.id == tok::kLeftBracket) {
        IndexListResult list = ParseIndexList(circuit, token, size, QasmError::kInvalidRegisterName);
        if (!list.ok) return false;
        for (int64_t i : list.indices) part.elements.push_back(static_cast<uint64_t>(i));
        ReadToken(token);
      } else if (!ListAllElements(static_cast<uint64_t>(size), part.elements)) {
        return false;
      }
    }
    if (static_cast<int64_t>(part.elements.size()) != param.qubits.size)
      return Fail(QasmError::kDataSizeMismatch, token);
    RegisterEntry entry;
    CountScanned(param.qubits.name.size());  // copied and indexed on every call
    entry.name = param.qubits.name;
    entry.size = param.qubits.size;
    entry.kind = 1;
    entry.parts.push_back(std::move(part));
    if (!FlattenAliasParts(entry.parts, true)) return false;
    scope.registers.push_back(std::move(entry));
    return true;
  }
  const ClassicalVariable& t = *param.variable;
  if (!t.IsArray() && t.type != dtype::kBit) {
    auto local = NewVariable(t.type, t.name, true, t.dims, t.width);
    if (!local || !EvaluateAndStore(circuit, token, *local, 0, none)) return false;
    ReadToken(token);
    scope.variables.push_back(std::move(local));
    return true;
  }
  // Arrays and bit registers: elements of a variable, whole or sliced.
  // A quoted bit string is a value, as in a declaration; a name that is no
  // variable must be a subroutine's.
  const bool literal = token.id == tok::kIdentifier && token.value == kStringLiteralMark;
  if (t.type == dtype::kBit && IsName(token) && !literal && LookupVariable(token.text) == nullptr &&
      !IsSubroutineName(token.text))
    return Fail(QasmError::kInvalidParameter, token);
  // A bit parameter takes a variable's elements only when the variable stands
  // alone; in an expression (`c[0] == 1`, `k + 2`) it is an operand.
  ClassicalVariable* argument =
      IsName(token) && !literal && (t.type != dtype::kBit || IsNameAlone(token)) ? LookupVariable(token.text) : nullptr;
  if (argument == nullptr && t.type == dtype::kBit) {
    // A bit parameter takes the value of any expression, as a declaration of
    // its bits takes it.
    auto local = NewVariable(dtype::kBit, t.name, true, t.dims, 0);
    if (!local) return false;
    local->one_bit = t.one_bit;
    ArrayEvalResult<uint8_t> bits = EvaluateBitStore(circuit, token, static_cast<uint64_t>(local->count), none);
    if (!bits.ok) return false;
    for (int64_t i = 0; i < local->count && static_cast<std::size_t>(i) < bits.values.size(); ++i)
      local->storage.SetBit(static_cast<uint64_t>(i), bits.values[static_cast<std::size_t>(i)]);
    ReadToken(token);
    scope.variables.push_back(std::move(local));
    return true;
  }
  if (argument == nullptr) return Fail(QasmError::kInvalidParameter, token);
  // An array parameter takes an array (or a bit register), never a scalar.
  if (t.type != dtype::kBit && argument->type != dtype::kBit && !argument->IsArray())
    return Fail(QasmError::kDataSizeMismatch, token);
  std::vector<uint64_t> elements;
  std::vector<int64_t> shape;
  ReadToken(token);
  // One bit is a scalar too: an array parameter takes bits of a register alone.
  if (t.type != dtype::kBit && argument->type == dtype::kBit &&
      (token.id == tok::kLeftBracket ? IndexPartIsSingle() : argument->one_bit))
    return Fail(QasmError::kDataSizeMismatch, token);
  if (token.id == tok::kLeftBracket) {
    try {
      if (argument->type == dtype::kBit) {
        IndexListResult list = ParseIndexList(circuit, token, argument->count);
        if (!list.ok) return false;
        for (int64_t i : list.indices) elements.push_back(static_cast<uint64_t>(i));
        shape = {static_cast<int64_t>(elements.size())};
        ReadToken(token);
      } else {
        current_token = token;
        ArrayIndex index = ParseArrayIndex(*this, circuit, *argument);
        elements = std::move(index.elements);
        shape = std::move(index.shape);
        token = current_token;
      }
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      if (pending_interrupt_) throw;
      return false;
    }
  } else {
    // Held until the call returns, as the list of a slice is.
    if (!ListAllElements(static_cast<uint64_t>(argument->count), elements)) return false;
    shape = argument->dims;
  }
  bool dynamic = false;
  for (int64_t d : t.dims) dynamic = dynamic || d == 0;
  if (dynamic) {
    if (shape.size() != t.dims.size()) return Fail(QasmError::kDataSizeMismatch, token);
  } else {
    int64_t expected = 1, got = 1;
    for (int64_t d : t.dims) expected *= d;
    for (int64_t d : shape) got *= d;
    if (expected != got || (t.type != dtype::kBit && shape != t.dims)) return Fail(QasmError::kDataSizeMismatch, token);
  }
  auto local = NewVariable(t.type, t.name, t.is_const, dynamic ? shape : t.dims, t.width);
  if (!local) return false;
  local->is_array = t.type != dtype::kBit;
  local->one_bit = t.one_bit;
  local->sized_by_argument = dynamic;
  for (std::size_t j = 0; j < elements.size(); ++j)
    if (!ConvertElement(circuit, *argument, elements[j], *local, j)) return false;
  if (!t.is_const) bindings.push_back({argument, std::move(elements), local.get()});
  scope.variables.push_back(std::move(local));
  return true;
}

StatementResult OpenQASM::CallSubroutine(QuantumCircuit* circuit, Token& token,
                                         std::unique_ptr<ClassicalVariable>& returned) {
  const SubroutineDefinition* def = FindSubroutine(token.text);
  if (def == nullptr) {
    Fail(QasmError::kFunctionNotDefined, token);
    return kStatementFailed;
  }
  // A gate body's parameters are read from text of their own, away from the
  // program's text, where the subroutine's body stands.
  if (parameter_texts_ > 0) {
    FailLimit(QasmError::kFeatureUnsupported, kBodyParameterCallReport, token);
    return kStatementFailed;
  }
  if (call_depth_ >= kMaxCallDepth) {
    FailLimit(QasmError::kInsufficientMemory,
              "The program exceeds " + std::to_string(kMaxCallDepth) + " nested subroutine calls.",
              token);
    return kStatementFailed;
  }
  if (subroutine_calls_ >= subroutine_call_limit) {
    FailLimit(QasmError::kOutOfRange,
              "The program exceeds " + std::to_string(subroutine_call_limit) + " subroutine calls.",
              token);
    return kStatementFailed;
  }
  ++subroutine_calls_;
  Scope scope;
  scope.is_subroutine_scope = true;
  std::vector<ArrayBinding> bindings;
  ReadToken(token);
  if (token.id != tok::kLeftParen) {
    Fail(QasmError::kLeftParenExpected, token);
    return kStatementFailed;
  }
  ReadToken(token);
  std::size_t bound = 0;
  auto argument = [&](Token& t, std::size_t) {
    // More arguments than parameters.
    if (bound >= def->parameters.size()) return Fail(QasmError::kWrongParameterCount, t);
    if (!BindArgument(circuit, t, def->parameters[bound], scope, bindings)) return false;
    ++bound;
    return true;
  };
  if (!ReadList(token, tok::kRightParen, {}, argument, QasmError::kRightParenExpected)) return kStatementFailed;
  if (bound != def->parameters.size()) {
    Fail(QasmError::kTooFewParameters, token);
    return kStatementFailed;
  }
  const Token close = token;
  SubroutineFrame frame;
  frame.definition = def;
  frame.first_scope = scopes.size();
  SubroutineFrame* const outer = current_frame_;
  current_frame_ = &frame;
  ++call_depth_;
  struct FrameGuard {
    OpenQASM& q;
    SubroutineFrame* outer;
    ~FrameGuard() {
      q.current_frame_ = outer;
      --q.call_depth_;
    }
  } guard{*this, outer};
  const NestingGuard::Frame expressions;
  // The body is read in the file that defines it, wherever the call stands
  // (another file, or the same one); the caller's reader waits as it is.
  const CallerReader caller = ReadFromPlace(*def->body_place);
  Token body;
  body.id = tok::kLeftBrace;
  body.text = "{";
  StatementResult r = ExecuteBlock(circuit, body, nullptr, &scope);
  // A fault of the body is reported where the body's reader stands.
  if (r == kStatementFailed) return r;
  ReturnFromPlace(caller);
  if (r == kStatementEnd) return r;
  if (r == kStatementContinue || r == kStatementBreak) {
    Fail(r == kStatementContinue ? QasmError::kContinueNotAllowed : QasmError::kBreakNotAllowed, token);
    return kStatementFailed;
  }
  token = close;
  current_token = close;
  // Mutable array arguments receive the parameter's final values.
  for (const ArrayBinding& b : bindings) {
    if (!CountValues(b.elements.size(), 0)) return kStatementFailed;
    for (std::size_t j = 0; j < b.elements.size(); ++j)
      if (!ConvertElement(nullptr, *b.local, j, *b.argument, b.elements[j])) return kStatementFailed;
  }
  if (def->return_type != dtype::kNone && !frame.returned) {
    error_code = QasmError::kReturnTypeMismatch;
    return kStatementFailed;
  }
  returned = std::move(frame.returned);
  return kStatementDone;
}

// "return" inside a subroutine body: its value goes to the call's frame.
StatementResult OpenQASM::ExecuteReturn(QuantumCircuit* circuit, Token& token) {
  if (current_frame_ == nullptr) {
    Fail(QasmError::kUnexpectedReturn, token);
    return kStatementFailed;
  }
  const SubroutineDefinition& def = *current_frame_->definition;
  LocalVariables none;
  ReadToken(token);
  if (def.return_type == dtype::kNone) {
    if (token.id != tok::kSemicolon) {
      Fail(QasmError::kSemicolonExpected, token);
      return kStatementFailed;
    }
    return kStatementReturn;
  }
  const DataType type = static_cast<DataType>(def.return_type);
  std::unique_ptr<ClassicalVariable> value;
  if (token.id == tok::kMeasure) {
    ReadToken(token);
    std::vector<int64_t> qubits;
    if (!ResolveQuantumRegister(circuit, token, qubits)) return kStatementFailed;
    // Measured into a fresh register; the variable leaves the global scope
    // again once the run has filled it.
    const ClassicalVariable& measured = MeasureIntoNewVariable(circuit, qubits);
    value = TakeVariable(0, &measured);
  } else {
    const int64_t width = type == dtype::kBool ? 0 : def.return_width;
    if (type == dtype::kBit) {
      // Without a designator (64 here) the value keeps the bits it needs.
      const int64_t declared = def.return_width > 0 && def.return_width != 64 ? def.return_width : 0;
      ArrayEvalResult<uint8_t> bits = EvaluateBitStore(circuit, token, static_cast<uint64_t>(declared), none);
      if (!bits.ok) return kStatementFailed;
      const int64_t n = declared > 0 ? declared : static_cast<int64_t>(bits.values.size());
      value = NewVariable(dtype::kBit, "return", true, std::vector<int64_t>{n}, 0);
      if (!value) return kStatementFailed;
      for (int64_t i = 0; i < n && static_cast<std::size_t>(i) < bits.values.size(); ++i)
        value->storage.SetBit(static_cast<uint64_t>(i), bits.values[static_cast<std::size_t>(i)]);
    } else if (type == dtype::kComplex32 || type == dtype::kComplex64) {
      ComplexResult c = TryEvaluateComplex(circuit, token, none);
      if (!c.ok) return kStatementFailed;
      value = NewVariable(type, "return", true, std::vector<int64_t>{1}, width);
      if (!value) return kStatementFailed;
      StoreComplex(*value, 0, c.value);
    } else {
      value = NewVariable(type, "return", true, std::vector<int64_t>{1}, width);
      if (!value || !EvaluateAndStore(circuit, token, *value, 0, none)) return kStatementFailed;
    }
    ReadToken(token);
  }
  if (token.id != tok::kSemicolon) {
    Fail(QasmError::kSemicolonExpected, token);
    return kStatementFailed;
  }
  current_frame_->returned = std::move(value);
  return kStatementReturn;
}

// Gate-call statements: modifiers, parameters and operands, broadcasting
// over registers, the ctrl / negctrl / inv / pow modifiers, and the replay
// of user-defined gates from their recorded bodies.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>

#include "circuit/composite_nesting.h"
#include "circuit/gate_ids.h"
#include "circuit/quantum_circuit.h"
#include "qasm/gate_words.h"
#include "qasm3/comma_list.h"
#include "qasm3/openqasm.h"

namespace {

// The gate one ctrl turns a single-qubit gate into (its gate-table Word's Ctrl).
bool SingleControlled(TokenId gate, TokenId& controlled) {
  const GateWord* word = FindGateWord(gate);
  if (word == nullptr || word->ctrl_order == 0) return false;
  controlled = word->controlled;
  return true;
}

constexpr int kMaxGateNesting = kMaxNestedGateCalls;

// Points the interpreter's reader at a text while the object lives, then hands
// the reader back where it stood, also when an evaluation throws.
class ReaderOnText {
 public:
  ReaderOnText(OpenQASM& q, const std::string& text)
      : q_(q),
        input_(std::move(q.current_input)),
        stack_(std::move(q.include_stack)),
        line_(q.line_text),
        at_line_start_(q.at_line_start),
        token_(q.current_token) {
    q.include_stack.clear();
    q.current_input = std::make_unique<QASMSource>(QASMSource::FromText(text));
  }
  // Moves only: a destructor that copied a long token or line could run out
  // of memory, and nothing may leave it.
  ~ReaderOnText() {
    q_.current_input = std::move(input_);
    q_.include_stack = std::move(stack_);
    q_.line_text = std::move(line_);
    q_.at_line_start = at_line_start_;
    q_.current_token = std::move(token_);
  }
  ReaderOnText(const ReaderOnText&) = delete;
  ReaderOnText& operator=(const ReaderOnText&) = delete;

 private:
  OpenQASM& q_;
  std::unique_ptr<QASMSource> input_;
  std::deque<std::unique_ptr<QASMSource>> stack_;
  LineText line_;
  bool at_line_start_;
  Token token_;
};

// A gate's parameters bound to the values of one call (or, to check a body's
// texts, all to one value): each becomes a variable the first time an
// expression of the body names it, so a call costs what its body uses of
// them, whatever the length of the signature.
class GateParameters : public Locals {
 public:
  GateParameters(const GateDefinition& gate, const std::vector<double>* values, double fill)
      : gate_(gate), values_(values), fill_(fill) {}
  const ClassicalVariable* Find(const std::string& name) const override {
    const int64_t k = gate_.ParameterPosition(name);
    if (k < 0 || (values_ != nullptr && static_cast<std::size_t>(k) >= values_->size())) return nullptr;
    const auto position = static_cast<std::size_t>(k);
    std::unique_ptr<ClassicalVariable>& made = made_[position];
    if (!made) {
      made = std::make_unique<ClassicalVariable>(dtype::kFloat64, gate_.parameter_names[position], true,
                                                 std::vector<int64_t>{1}, 64);
      made->storage.SetDouble(0, values_ != nullptr ? (*values_)[position] : fill_);
    }
    return made.get();
  }

 private:
  const GateDefinition& gate_;
  const std::vector<double>* values_;
  const double fill_;
  mutable std::unordered_map<std::size_t, std::unique_ptr<ClassicalVariable>> made_;
};

// Codes whose failure may depend on the values an expression meets (a zero
// divisor, a value out of range or not whole, an index or designator a
// parameter computes) rather than on its text.
bool IsValueFault(ErrorCode code) {
  return code == QasmError::kNonNegativeIntegerExpected || code == QasmError::kInvalidParameter ||
         code == QasmError::kDivideByZero || code == QasmError::kOutOfRange || code == QasmError::kInvalidArrayIndex;
}

}  // namespace

int64_t OpenQASM::GatePosition(const std::string& name) const {
  auto found = gate_index_.find(name);
  return found == gate_index_.end() ? -1 : static_cast<int64_t>(found->second);
}

GateDefinition* OpenQASM::DefinedGate(int64_t position) {
  const auto i = static_cast<std::size_t>(position);
  return position >= 0 && i < gate_defined_.size() && gate_defined_[i] ? &gate_definitions[i] : nullptr;
}

GateDefinition* OpenQASM::FindDefinedGate(const std::string& name) { return DefinedGate(GatePosition(name)); }

bool OpenQASM::ExecuteGateCall(QuantumCircuit* circuit, Token& token) {
  GateCallRecord call;
  // Modifiers: each word, an optional "(count)", then "@".
  while (IsGateModifierWord(token.id)) {
    GateModifier m;
    m.kind = token.id;
    ReadToken(token);
    if (token.id == tok::kLeftParen) {
      ReadToken(token);
      IntegerResult e = EvaluateInteger(circuit, token);
      if (!e.ok) return FailEvaluation(QasmError::kInvalidParameter);
      if (!(e.value >= 0) || e.value != std::floor(e.value) || !std::isfinite(e.value))
        return Fail(QasmError::kNonNegativeIntegerExpected, e.place);
      // A number of controls or of inversions is an integer, `2.0` no more
      // than `1.5`; a power is any real number, and a whole one, `pow(2.0)`
      // too, applies the gate that many times. A complex value counts none
      // of them, whatever its real part.
      if (e.complex || (e.real && m.kind != tok::kPow)) return Fail(QasmError::kNonNegativeIntegerExpected, e.place);
      // A count beyond what its modifier takes is refused with that modifier's
      // own report: controls past four, an inverse twice, powers past the bound.
      if (m.kind == tok::kCtrl || m.kind == tok::kNegctrl) {
        if (e.value > 4) return Fail(QasmError::kTooManyControls, e.place);
      } else if (m.kind == tok::kInv) {
        if (e.value > 1) return Fail(QasmError::kRepeatedInv, e.place);
      }
      if (e.value > static_cast<double>(pow_limit) || !DoubleToInt64(e.value, m.count))
        return FailLimit(QasmError::kOutOfRange, "The pow count exceeds " + std::to_string(pow_limit) + ".", e.place);
      ReadToken(token);
      if (token.id != tok::kRightParen) return Fail(QasmError::kRightParenExpected, token);
      ReadToken(token);
    }
    if (token.id != tok::kAt) return Fail(QasmError::kInvalidModifierSequence, token);
    call.modifiers.push_back(m);
    ReadToken(token);
  }
  call.token = token.id;
  call.name = token.text;
  if (call.token == tok::kIdentifier || NamesDefinedGate(token)) {
    // Also a gate defined further down: its body has not been read yet. A
    // built-in gate's word that the program defines calls that definition.
    call.token = tok::kIdentifier;
    call.definition = GatePosition(call.name);
    if (DefinedGate(call.definition) == nullptr) return Fail(QasmError::kGateNotFound, token);
  } else if (!InGateWordRange(call.token) || call.token == tok::kIf ||
             call.token == tok::kMeasure || call.token == tok::kOpaque) {
    return Fail(QasmError::kInvalidInstruction, token);
  }
  // Where a count the gate does not take is reported is found from here,
  // where it fails (CallCountFaultPlace).
  const SourcePlace word = token.place;
  ReadToken(token);
  if (token.id == tok::kEndOfInput) return Fail(QasmError::kUnexpectedEndOfFile, token);
  if (token.id == tok::kLeftParen) {
    ReadToken(token);
    auto parameter = [&](Token& t, std::size_t) {
      // No gate takes more values than a definition holds names: a longer
      // list is refused as it is read, before it takes the memory.
      if (call.parameters.size() >= std::max<uint64_t>(definition_limit, 3))
        return Fail(QasmError::kParameterListMismatch, t);
      RealResult e = EvaluateReal(circuit, t);
      if (!e.ok) return Fail(error_code != QasmError::kNone ? error_code : QasmError::kExpressionError);
      call.parameters.push_back(e.value);
      ReadToken(t);
      return true;
    };
    if (!ReadList(token, tok::kRightParen, {}, parameter, QasmError::kRightParenExpected, QasmError::kNone))
      return false;
    ReadToken(token);
  }
  if (!ReadGateOperands(circuit, token, call)) return false;
  // `barrier;` covers every qubit of the circuit.
  if (call.operand_sizes.empty() && call.token == tok::kBarrier && call.modifiers.empty() && circuit != nullptr) {
    if (circuit->total_qubits > OperandQubitRoom()) return FailInstructionLimit(&token);
    for (uint64_t q = 0; q < circuit->total_qubits; ++q) call.qubits.push_back(static_cast<int64_t>(q));
    call.operand_sizes.push_back(static_cast<int64_t>(circuit->total_qubits));
    call.operand_expanded.push_back(1);
  }
  // `nop;` does nothing to no qubit; every other gate names one at least.
  if (call.operand_sizes.empty() && call.token != tok::kGphase && call.token != tok::kNop)
    return Fail(QasmError::kQubitListError, token);
  if (call.operand_sizes.empty()) call.operand_sizes.push_back(0);
  if (!CheckParameterValues(call)) return false;

  try {
    if (!call.modifiers.empty()) return ApplyModifiers(circuit, call, token);
    if (ApplyGateCall(circuit, call)) return true;
    // The gate's own counts are checked as it applies; a count it does not
    // take is reported where the call gives it.
    if (!fault_place.Known()) fault_place = CallCountFaultPlace(call, word);
    return false;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    if (pending_interrupt_) throw;
    return Fail(QasmError::kInstructionGenerationFailed, token);
  }
}

// A call that does not fault names no more qubits than the circuit has but by
// repeating them, and a barrier records an instruction for each it names: one
// that names more than the instructions left, and than the circuit may have,
// is refused as it is read, before they take the memory.
uint64_t OpenQASM::OperandQubitRoom() const {
  const uint64_t room = recorded_instructions_ < instruction_limit ? instruction_limit - recorded_instructions_ : 0;
  return std::max<uint64_t>(room, InterpreterLimits::kMaxQubits);
}

SourcePlace OpenQASM::CallCountFaultPlace(const GateCallRecord& call, const SourcePlace& word) {
  int64_t parameters = -1, operands = -1;
  if (call.token == tok::kIdentifier) {
    const GateDefinition* gate = DefinedGate(call.definition);
    if (gate == nullptr) return SourcePlace();
    parameters = static_cast<int64_t>(gate->parameter_names.size());
    operands = static_cast<int64_t>(gate->qubit_names.size());
  } else if (!BuiltinCallCounts(call.token, operands, parameters)) {
    return SourcePlace();
  }
  return CountFaultPlace(word, error_code, parameters, operands, call.parameters.size(), call.operand_sizes.size());
}

__attribute__((noinline)) SourcePlace OpenQASM::CountFaultPlace(const SourcePlace& word, ErrorCode code,
                                                               int64_t parameters, int64_t operands,
                                                               std::size_t parameters_read,
                                                               std::size_t operands_read) {
  const bool operand_count = code == QasmError::kWrongQubitCount;
  const bool parameter_count = code == QasmError::kWrongParameterCount || code == QasmError::kParameterListMismatch;
  if (!operand_count && !parameter_count) return SourcePlace();
  // The call is read again: the token after the word, the first token of
  // the part past the gate's count at the list's own level, the list's ")"
  // and the ";".
  SourcePlace extra_parameter, list_end, extra_operand, end;
  ReaderPosition failed;
  SaveReaderPosition(&failed);
  const RecordedFault fault = SaveFault();
  if (GoToPlace(word)) {
    const WithinFile within(*this);
    Token t;
    ReadToken(t);  // the word
    ReadToken(t);
    list_end = t.place;
    // Each part's first token at the list's own level; the one numbered
    // `wanted` into *extra.
    int64_t depth = 0, k = 0;
    bool starts = true;
    auto part = [&](int64_t wanted, SourcePlace* extra) {
      if (starts && k++ == wanted) *extra = t.place;
      starts = depth == 0 && t.id == tok::kComma;
      if (t.id == tok::kLeftParen || t.id == tok::kLeftBracket) ++depth;
      if (t.id == tok::kRightParen || t.id == tok::kRightBracket) --depth;
    };
    if (t.id == tok::kLeftParen) {
      for (ReadToken(t); t.id != tok::kEndOfInput && t.id != tok::kSemicolon; ReadToken(t)) {
        if (depth == 0 && t.id == tok::kRightParen) break;
        part(parameters, &extra_parameter);
      }
      list_end = t.place;
      if (t.id == tok::kRightParen) ReadToken(t);
    }
    for (k = 0, starts = true, depth = 0; t.id != tok::kEndOfInput && (depth > 0 || t.id != tok::kSemicolon);
         ReadToken(t))
      part(operands, &extra_operand);
    end = t.place;
  }
  RestoreReaderPosition(&failed);
  RestoreFault(fault);
  return operand_count ? MiscountPlace(operands, operands_read, extra_operand, end)
                       : MiscountPlace(parameters, parameters_read, extra_parameter, list_end);
}

bool OpenQASM::ReadGateOperands(QuantumCircuit* circuit, Token& token, GateCallRecord& call) {
  const uint64_t qubit_room = OperandQubitRoom();
  auto operand = [&](Token& t, std::size_t) {
    if (t.id == tok::kEndOfInput) return Fail(QasmError::kUnexpectedEndOfFile, t);
    if (call.qubits.size() > qubit_room) return FailInstructionLimit(&t);
    const bool physical = t.id == tok::kDollar;
    if (!physical && (!IsName(t) || !IsRegister(t.text))) return Fail(QasmError::kIncompleteGateInstruction, t);
    if (!physical) call.register_name = t.text;
    const std::size_t before = call.qubits.size();
    if (!ResolveQuantumRegister(circuit, t, call.qubits, false)) return false;
    call.operand_sizes.push_back(static_cast<int64_t>(call.qubits.size() - before));
    call.operand_expanded.push_back(1);
    return true;
  };
  return ReadList(token, tok::kSemicolon, {}, operand, QasmError::kIncompleteGateInstruction, QasmError::kNone);
}

bool OpenQASM::ReadPhysicalQubit(QuantumCircuit* circuit, Token& token, int64_t& qubit, bool number_only) {
  double value = 0;
  SourcePlace place;
  if (number_only) {
    if (!ReadPhysicalQubitDigits(token, &value, &place)) return false;
  } else {
    ReadToken(token);
    IntegerResult e = EvaluateInteger(circuit, token);
    if (!e.ok) return FailEvaluation(QasmError::kPhysicalQubitError);
    if (e.real) return Fail(QasmError::kPhysicalQubitError, e.place);
    value = e.value;
    place = e.place;
  }
  // Every qubit below the circuit's count is in one of its registers; which
  // one a gate's applier never asks (nor is it looked for among thousands).
  if (circuit == nullptr || !(value >= 0) || value >= static_cast<double>(circuit->total_qubits))
    return Fail(QasmError::kPhysicalQubitError, place);
  qubit = static_cast<int64_t>(value);
  return true;
}

bool OpenQASM::ReadPhysicalQubitDigits(Token& token, double* value, SourcePlace* last) {
  ReadToken(token, true);
  if (token.id == tok::kEndOfInput) return Fail(QasmError::kUnexpectedEndOfFile, token);
  // A signed number (`$-1`) is no number's digits alone, and a name (`$pi`)
  // names no qubit: both are refused under their last character, where a
  // gate call's "$" refuses the value they make.
  const bool signed_number = token.id == tok::kMinus || token.id == tok::kPlus;
  if (signed_number) {
    const Token sign = token;
    ReadToken(token, true);
    if (token.id == tok::kEndOfInput) return Fail(QasmError::kUnexpectedEndOfFile, token);
    if (token.id != tok::kNumber) return Fail(QasmError::kPhysicalQubitError, sign);
  }
  if (token.id != tok::kNumber) {
    const unsigned char c = token.text.empty() ? 0 : static_cast<unsigned char>(token.text[0]);
    const bool word = token.value != kStringLiteralMark && (std::isalpha(c) || c == '_' || c >= 0x80);
    return Fail(QasmError::kPhysicalQubitError, word ? token.EndPlace() : token.place);
  }
  std::string text;
  const NumberResult n = ParseNumber(token, &text);
  if (!n.ok && error_code == QasmError::kOutOfRange) return Fail(QasmError::kOutOfRange, token);
  // The literal's reader stops right after its last character.
  const SourcePlace end = LastCharPlace();
  if (signed_number || !n.ok || text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return Fail(QasmError::kPhysicalQubitError, end);
  if (value != nullptr) *value = n.value;
  if (last != nullptr) *last = end;
  return true;
}

bool OpenQASM::ReadPhysicalQubitPart(QuantumCircuit* circuit, Token& token, AliasPart& part, bool number_only) {
  int64_t qubit = 0;
  if (!ReadPhysicalQubit(circuit, token, qubit, number_only)) return false;
  // A name for the qubit is its place in the global register that holds it,
  // as a register's element is named: the circuit was laid out from them.
  const std::vector<RegisterEntry>& global = scopes.front().registers;
  for (std::size_t position = 0; position < global.size(); ++position) {
    const RegisterEntry& entry = global[position];
    if (entry.kind != 0 || !entry.quantum_register) continue;
    const int64_t start = entry.quantum_register->start;
    if (qubit < start || qubit >= start + entry.size) continue;
    CountScanned(position + 1);
    part.name = entry.name;
    part.index = static_cast<int64_t>(position);
    part.scope = 0;
    part.elements = {static_cast<uint64_t>(qubit - start)};
    return true;
  }
  return Fail(QasmError::kPhysicalQubitError, token);
}

bool OpenQASM::ApplyModifiers(QuantumCircuit* circuit, GateCallRecord& call, const Token& token) {
  int64_t ctrl_total = 0, inv_total = 0, pow_total = 0, total = 0, pow_modifiers = 0;
  for (const auto& m : call.modifiers) {
    if (m.kind == tok::kCtrl || m.kind == tok::kNegctrl) ctrl_total += m.count;
    if (m.kind == tok::kInv) inv_total += m.count;
    if (m.kind == tok::kPow) {
      pow_total += m.count;
      ++pow_modifiers;
    }
    total += m.count;
  }
  if (inv_total > 1) return Fail(QasmError::kRepeatedInv, token);
  if (pow_modifiers > 1 || (pow_total != 0 && pow_total != total) || (pow_modifiers == 1 && total != pow_total))
    return Fail(QasmError::kRepeatedPow, token);
  if (pow_modifiers == 1) {
    // pow(n): the gate n times; pow(0) is the identity.
    for (int64_t i = 0; i < pow_total; ++i)
      if (!ApplyGateCall(circuit, call)) return false;
    return true;
  }
  if (ctrl_total != 0 && ctrl_total != total) return Fail(QasmError::kInvalidModifierSequence, token);
  if (ctrl_total >= 5) return Fail(QasmError::kTooManyControls, token);
  if (ctrl_total == 0) {
    if (inv_total == 1) {
      call.inverse = true;
      return ApplyGateCall(circuit, call);
    }
    return ApplyGateCall(circuit, call);  // only zero counts: the gate as written
  }
  if (static_cast<int64_t>(call.operand_sizes.size()) != ctrl_total + 1)
    return Fail(QasmError::kControlQubitMismatch, token);
  int64_t sum = 0;
  for (int64_t s : call.operand_sizes) sum += s;
  const int64_t lanes = sum / static_cast<int64_t>(call.operand_sizes.size());
  for (int64_t s : call.operand_sizes)
    if (s != lanes) return Fail(QasmError::kWrongQubitCount, token);
  // Which control positions are negated, in modifier order.
  std::vector<bool> negated;
  for (const auto& m : call.modifiers)
    for (int64_t c = 0; c < m.count; ++c) negated.push_back(m.kind == tok::kNegctrl);
  auto flip_negated = [&]() {
    for (int64_t k = 0; k < lanes; ++k)
      for (int64_t c = 0; c < ctrl_total; ++c)
        if (negated[static_cast<std::size_t>(c)]) {
          GateCallRecord x;
          x.token = tok::kX;
          x.name = "x";
          x.operand_sizes = {1};
          x.qubits = {call.qubits[static_cast<std::size_t>(c * lanes + k)]};
          if (!ApplyGateCall(circuit, x)) return false;
        }
    return true;
  };
  if (ctrl_total == 1) {
    TokenId controlled = 0;
    if (!SingleControlled(call.token, controlled)) return Fail(QasmError::kControlUnsupported, token);
    call.token = controlled;
    call.name = GetKeywordText(controlled);
    if (controlled == tok::kCu && call.parameters.size() == 3) call.parameters.push_back(0.0);
  } else {
    if (call.token != tok::kX) return Fail(QasmError::kControlUnsupported, token);
    call.token = ctrl_total == 2 ? tok::kCcx : ctrl_total == 3 ? tok::kC3x : tok::kC4x;
    call.name = GetKeywordText(call.token);
  }
  call.modifiers.clear();
  if (!flip_negated()) return false;
  if (!ApplyGateCall(circuit, call)) return false;
  return flip_negated();
}

// Evaluates a stored parameter text of a gate body with the gate's parameters
// bound. The reader is pointed at the text for the time of the evaluation and
// then handed back unchanged.
bool OpenQASM::EvaluateParameterText(QuantumCircuit* circuit, const std::string& text, const Locals& parameters,
                                     std::vector<double>& out) {
  struct Reading {
    int& texts;
    explicit Reading(int& t) : texts(t) { ++texts; }
    ~Reading() { --texts; }
  } reading{parameter_texts_};
  ReaderOnText reader(*this, text);
  Token t;
  ReadToken(t);
  // The list as a call statement's own, its text ending where its ")" stood.
  auto value = [&](Token& item, std::size_t) {
    RealResult e = EvaluateRealExpression(circuit, item, parameters);
    if (!e.ok) {
      if (error_code == QasmError::kNone) error_code = QasmError::kExpressionError;
      return false;
    }
    out.push_back(e.value);
    ReadToken(item);
    return true;
  };
  return ReadCommaList(
      t, tok::kEndOfInput, {}, [this](Token& next) { ReadToken(next); }, value, [this](Token&, ListFault) {
        error_code = QasmError::kRightParenExpected;
        return false;
      });
}

bool OpenQASM::CheckBodyParameters(QuantumCircuit* circuit, const std::string& text, const GateDefinition& gate,
                                   const Token& at, int64_t& count) {
  count = -1;
  if (text.empty()) {
    count = 0;
    return true;
  }
  // The text is evaluated here only when every name in it means here what it
  // will mean at a call: the gate's parameters and the variables in sight.
  // Subroutine calls and measured bits would act on the program (a call does
  // that in its turn), and a name not known yet may be known by the time of
  // a call; such a text waits for the call. (A measurement was refused as
  // the text was read.)
  {
    ReaderOnText reader(*this, text);
    Token t;
    ReadToken(t);
    while (t.id != tok::kEndOfInput) {
      if (t.id == tok::kNumber) {
        // "1e5" is no name e5, and a number's suffix no name im.
        ReadNumericLiteral(t);
        ReadTokenAfterNumber(t);
        continue;
      }
      if (t.id == tok::kIdentifier && gate.ParameterPosition(t.text) < 0) {
        if (IsSubroutineName(t.text) || IsRegister(t.text)) return true;
        const ClassicalVariable* variable = LookupVariable(t.text);
        if (variable == nullptr || variable->type == dtype::kBit || variable->is_alias) return true;
      }
      ReadToken(t);
    }
  }
  // Any value does for the parameters: what fails for it and is no matter of
  // values fails at every call. A fault left for a call leaves nothing
  // recorded (no code, caret or bound's report) that a later failure of
  // the program would report as its own.
  std::vector<double> values;
  RecordedFault before = SaveFault();
  bool ok = false;
  try {
    ok = EvaluateParameterText(circuit, text, GateParameters(gate, nullptr, 0.5), values);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    if (pending_interrupt_) throw;
    RestoreFault(std::move(before));  // what throws here is for a call to report
    return true;
  }
  if (!ok) {
    if (!IsValueFault(error_code)) return Fail(error_code, at);
    RestoreFault(std::move(before));
    return true;
  }
  count = static_cast<int64_t>(values.size());
  return true;
}

bool OpenQASM::ApplyUserGate(QuantumCircuit* circuit, const GateCallRecord& call) {
  if (call.operand_sizes.empty()) return Fail(QasmError::kQubitListError);
  const int64_t s = call.operand_sizes.front();
  for (int64_t size : call.operand_sizes)
    if (size < 1 || size != s) return Fail(QasmError::kBroadcastSizeMismatch);
  // A body may name a gate defined further down; by the call its body must
  // have been read, or the call would expand nothing.
  const GateDefinition* gate = call.definition >= 0 ? DefinedGate(call.definition) : FindDefinedGate(call.name);
  if (gate == nullptr) return Fail(QasmError::kGateNotFound);
  // A body's call of the writers' definition of a gate whose own calls all
  // mean the built-in gates by now is that gate, as a statement's call is.
  if (MeansBuiltinGate(*gate)) {
    GateCallRecord builtin = call;
    builtin.token = gate->library_word;
    builtin.name = gate->name;
    builtin.definition = -1;
    return ApplyBuiltinGate(circuit, builtin);
  }
  if (gate->parameter_names.size() != call.parameters.size())
    return Fail(QasmError::kParameterListMismatch);
  const std::size_t operands = call.operand_sizes.size();
  // One operand per qubit argument: an extra one would be dropped unseen.
  if (operands != gate->qubit_names.size()) return Fail(QasmError::kWrongQubitCount);
  if (gate_nesting_ >= kMaxGateNesting)
    return FailLimit(QasmError::kRecursiveGate,
                     "The program exceeds " + std::to_string(kMaxGateNesting) + " nested gate calls.");
  if (!CheckStackLeft()) return false;
  const std::size_t per_operand = call.qubits.size() / operands;
  struct NestingGuard {
    int& depth;
    explicit NestingGuard(int& d) : depth(d) { ++depth; }
    ~NestingGuard() { --depth; }
  } guard(gate_nesting_);
  // Neither copied nor looked up by name again: pass 1 made the whole table
  // and bodies are recorded by top-level statements only, never while a
  // call runs, so the body stays put; its calls of user gates were resolved
  // when it was read. A long name costs its reading, not every call.
  const std::vector<GateCallRecord>& body = gate->body;
  const GateParameters parameters(*gate, &call.parameters, 0.0);
  // The gphase calls of a lane's body turn the lane's own phase, never the
  // program's, and the lane counts how deep the composites it leaves at its
  // level nest. The guard hands both back to the call around this one (the
  // lane's composites stand at its level then), also when an evaluation
  // throws.
  struct Lane {
    OpenQASM& q;
    double* const outer_phase;
    const std::size_t outer_nesting;
    double phase = 0.0;
    explicit Lane(OpenQASM& o) : q(o), outer_phase(o.call_phase_), outer_nesting(o.call_nesting_) {
      q.call_phase_ = &phase;
      q.call_nesting_ = 0;
    }
    ~Lane() {
      q.call_phase_ = outer_phase;
      q.call_nesting_ = std::max(outer_nesting, q.call_nesting_);
    }
  };
  for (int64_t b = 0; b < s; ++b) {
    const std::size_t first = circuit->instructions.size();
    const uint64_t owned_before = owned_phases_;
    Lane lane(*this);
    const double& phase = lane.phase;
    for (std::size_t r = 0; r < body.size(); ++r) {
      const GateCallRecord& stored = body[call.inverse ? body.size() - 1 - r : r];
      GateCallRecord inner;
      inner.token = stored.token;
      inner.definition = stored.definition;
      if (stored.definition < 0) inner.name = stored.name;
      inner.inverse = call.inverse;
      if (!stored.parameter_text.empty() &&
          (!EvaluateParameterText(circuit, stored.parameter_text, parameters, inner.parameters) ||
           !CheckParameterValues(inner)))
        return false;
      for (int64_t q : stored.qubits) {
        if (q >= 0) {
          inner.qubits.push_back(q);
        } else {
          const std::size_t k = static_cast<std::size_t>(-(q + 1));
          if (k >= operands) return Fail(QasmError::kWrongQubitCount);
          inner.qubits.push_back(call.qubits[k * per_operand + static_cast<std::size_t>(b)]);
        }
        inner.operand_sizes.push_back(1);
      }
      // gphase names no qubit: its one operand list is the empty one, as at program level.
      if (inner.operand_sizes.empty()) inner.operand_sizes.push_back(0);
      if (!ApplyGateCall(circuit, inner)) return false;
    }
    if (phase != 0.0 || owned_phases_ != owned_before) {
      std::vector<uint64_t> qubits(operands);
      for (std::size_t k = 0; k < operands; ++k)
        qubits[k] = static_cast<uint64_t>(call.qubits[k * per_operand + static_cast<std::size_t>(b)]);
      if (!KeepCallPhase(*circuit, *gate, std::move(qubits), first, phase)) return false;
    }
  }
  return true;
}

bool OpenQASM::KeepCallPhase(QuantumCircuit& circuit, const GateDefinition& gate, std::vector<uint64_t> qubits,
                             std::size_t first, double phase) {
  InstructionList& list = circuit.instructions;
  // What the lane appended is counted where it stands; the composite that
  // takes it in is one record more.
  if (!CountRecordedInstructions(&circuit)) return false;
  // Records a run in the middle of the call has walked already (a body's
  // parameter that reads a measured bit), and records that would nest deeper
  // than a circuit's composites may (gate calls nest deeper), stay where they
  // stand: a composite then carries the call's own phase alone, which applies
  // all the same.
  const std::size_t nesting = call_nesting_ + 1;
  const bool in_place = executed_instruction_count > first || nesting > kMaxCompositeNesting;
  auto start = list.end();
  if (!in_place) std::advance(start, -static_cast<std::ptrdiff_t>(list.size() - first));
  if (in_place && phase == 0.0) return true;  // the phases are those of the calls inside, kept by them
  auto composite = std::make_shared<Instruction>();
  composite->gate_id = gate_id::kComposite;
  composite->label = gate.name;
  composite->global_phase = phase;
  // The qubits the body acts on were marked used as its records were added;
  // the call's own phase uses none (as an attached gate's does not).
  composite->qubits = std::move(qubits);
  if (!in_place) composite->nested.splice(composite->nested.end(), list, start, list.end());
  list.push_back(std::move(composite));
  call_nesting_ = in_place ? std::max<std::size_t>(call_nesting_, 1) : nesting;
  ++owned_phases_;
  ++recorded_instructions_;
  counted_records_ = list.size();
  return recorded_instructions_ <= instruction_limit || FailInstructionLimit();
}

// The values a call is given, by a statement or by a body, before anything
// runs: a gate of any kind, a user gate whose body ignores them too, refuses
// one that is no number (under pow(0) as well, which applies nothing).
bool OpenQASM::CheckParameterValues(const GateCallRecord& call) {
  const std::string report = NonNumberParameterReport(call, gate_definitions);
  return report.empty() || FailLimit(QasmError::kOutOfRange, report);
}

// Every gate call passes here: those of the statements, those that gate
// bodies make and the repetitions of pow. Each is charged, whether it records
// anything or not (a step more for each qubit it hands on), and the records
// of the calls before it are counted.
bool OpenQASM::ApplyGateCall(QuantumCircuit* circuit, GateCallRecord& call) {
  if (circuit == nullptr) return Fail(QasmError::kQuantumRegisterExpected);
  if (!ChargeExpansion(kGateCallSteps + call.qubits.size()) || !CountRecordedInstructions(circuit)) return false;
  switch (call.token) {
    case tok::kIdentifier:
      return ApplyUserGate(circuit, call);
    case tok::kNop:
      return true;
    default:
      break;
  }
  if (call_phase_ == nullptr) return ApplyBuiltinGate(circuit, call);
  // In a user gate's call, the composites a built-in gate makes (ccx, c3x,
  // ...) count in how deep the call's own composite would nest.
  const InstructionList& list = circuit->instructions;
  const std::size_t before = list.size();
  if (!ApplyBuiltinGate(circuit, call)) return false;
  auto record = list.end();
  for (std::size_t n = list.size(); n > before; --n) {
    --record;
    if (*record && (*record)->gate_id == gate_id::kComposite)
      call_nesting_ = std::max(call_nesting_, CompositeNesting((*record)->nested) + 1);
  }
  return true;
}

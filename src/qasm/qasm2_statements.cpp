// Pass-2 statements of the OpenQASM 2.0 loader: measure, gate calls (built-in
// gates, barrier, reset and user gates) with OpenQASM 2.0 broadcasting, and
// the expansion of user-gate bodies.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "circuit/errors.h"
#include "circuit/fork_handlers.h"
#include "circuit/gate.h"
#include "circuit/quantum_circuit.h"
#include "circuit/registers.h"
#include "gates/gate_methods.h"
#include "operations/multi_controlled.h"
#include "qasm/gate_words.h"
#include "qasm/qasm2_loader.h"
#include "qasm/qasm2_support.h"

using qasm2_support::IsGateWord;
using qasm2_support::IndexOutside;
using qasm2_support::IsName;
using qasm2_support::ParseDecimal;

namespace {

using GateFn = std::shared_ptr<Gate> (*)(QuantumCircuit&, const double*, const uint64_t*);

enum class Shape { kNone, kBroadcast, kFixed, kBarrier, kReset };

struct BuiltinGate {
  Shape shape = Shape::kNone;
  int params = 0;
  int qubits = 0;
  GateFn apply = nullptr;
  bool needs_definition = false;  // applied only where the program defines it (Defined words)
};

int32_t DelayDuration(double value) {
  double truncated = std::trunc(value);
  if (!(truncated >= std::numeric_limits<int32_t>::min() && truncated <= std::numeric_limits<int32_t>::max())) {
    throw std::out_of_range("Invalid delay duration.");
  }
  return static_cast<int32_t>(truncated);
}

// The gate words of the gate table that OpenQASM 2.0 applies without a
// definition, with the shape of their method: a one-qubit gate without angles
// goes to every qubit listed, the others take their angles and qubits. The
// words of rows without such a method follow by hand.
std::array<BuiltinGate, 256> BuildBuiltinGates() {
  std::array<BuiltinGate, 256> g{};
  using C = QuantumCircuit;
  using P = const double*;
  using Q = const uint64_t*;
  using R = std::shared_ptr<Gate>;
  for (const GateWord& word : GateWords()) {
    if (word.apply == nullptr) continue;
    const bool defined = word.qasm2 == Qasm2Use::kDefined;
    g[static_cast<std::size_t>(word.token)] =
        word.shape == WordShape::kFixed ? BuiltinGate{Shape::kBroadcast, 0, 1, word.apply, defined}
                                        : BuiltinGate{Shape::kFixed, word.angles, word.qubits, word.apply, defined};
  }
  auto fixed = [&](TokenId id, int params, int qubits, GateFn fn) { g[id] = {Shape::kFixed, params, qubits, fn}; };
  g[tok::kBarrier] = {Shape::kBarrier, 0, 0, nullptr};
  g[tok::kReset] = {Shape::kReset, 0, 1, [](C& c, P, Q q) -> R { return gates::reset(c, q[0]); }};
  fixed(tok::kC3Sqrtx, 0, 4, [](C& c, P, Q q) -> R { return operations::C3SqrtX(c, q[0], q[1], q[2], q[3]); });
  fixed(tok::kC3x, 0, 4, [](C& c, P, Q q) -> R { return operations::C3X(c, q[0], q[1], q[2], q[3]); });
  fixed(tok::kC4x, 0, 5, [](C& c, P, Q q) -> R { return operations::C4X(c, q[0], q[1], q[2], q[3], q[4]); });
  fixed(tok::kRc3x, 0, 4, [](C& c, P, Q q) -> R { return operations::RCCCX(c, q[0], q[1], q[2], q[3]); });
  fixed(tok::kDelay, 1, 1, [](C& c, P p, Q q) -> R { return gates::delay(c, DelayDuration(p[0]), q[0], "ns"); });
  return g;
}

const std::array<BuiltinGate, 256>& BuiltinGates() {
  static const std::array<BuiltinGate, 256> table = BuildBuiltinGates();
  return table;
}
const MadeAtImport builtin_gates_made_at_import([] { BuiltinGates(); });

// What is wrong with a call of a built-in word given its counts of
// parameters and operands, and whether the program defines the word as the
// writers define the gate.
CallFault BuiltinCallFault(TokenId token, std::size_t parameters, std::size_t operands, bool defined) {
  using Count = CallFault::Count;
  if (token < 0 || token >= 256) return {QasmError::kInvalidInstruction};
  const BuiltinGate& gate = BuiltinGates()[static_cast<std::size_t>(token)];
  // Gate words outside qelib1.inc that OpenQASM 2.0 programs define (cs, dcx, ...).
  if (gate.needs_definition && !defined) return {QasmError::kGateNotFound};
  switch (gate.shape) {
    case Shape::kNone:
      // Gate words that no method applies (nop, gphase) need a definition of the program's.
      return {IsGateWord(token) ? QasmError::kGateNotFound : QasmError::kInvalidInstruction};
    case Shape::kBarrier:
    case Shape::kBroadcast:
    case Shape::kReset:
      // None takes parameters: one written would be dropped unseen.
      if (parameters == 0) return {};
      return {QasmError::kParameterListMismatch, Count::kParameters, 0};
    case Shape::kFixed:
      if (static_cast<int>(parameters) != gate.params)
        return {gate.params == 0 ? QasmError::kParameterListMismatch : QasmError::kInvalidParameter,
                Count::kParameters, static_cast<std::size_t>(gate.params)};
      if (static_cast<int>(operands) != gate.qubits)
        return {QasmError::kWrongQubitCount, Count::kOperands, static_cast<std::size_t>(gate.qubits)};
      if (gate.apply == nullptr) return {QasmError::kInvalidInstruction};
      return {};
  }
  return {QasmError::kInvalidInstruction};
}

// The same for a call of a user gate: its parameters and its qubit arguments
// one for one, none dropped and none missing.
CallFault UserCallFault(const GateDefinition& definition, std::size_t parameters, std::size_t operands) {
  using Count = CallFault::Count;
  if (definition.parameter_names.size() != parameters)
    return {QasmError::kParameterListMismatch, Count::kParameters, definition.parameter_names.size()};
  if (definition.qubit_names.size() != operands)
    return {QasmError::kWrongQubitCount, Count::kOperands, definition.qubit_names.size()};
  return {};
}

// One operand of an application: `count` consecutive circuit qubits from
// `first` (a whole register) or a single qubit.
struct QubitSpan {
  uint64_t first;
  uint64_t count;
  bool whole_register;
};

}  // namespace

bool qasm2::ApplyCondition(const std::shared_ptr<Gate>& gate, const GateCondition& condition) {
  if (condition.register_name.empty() || !gate) return true;
  const ClassicalRegisterEntry* entry = FindClassicalRegisterEntry(condition.register_name);
  if (!entry || !entry->classical_register) return Fail(QasmError::kInvalidClassicalRegister);
  if (condition.clbit < 0) {
    gate->c_if(entry->classical_register, condition.value);
  } else {
    gate->c_if(static_cast<uint64_t>(condition.clbit), condition.value);
  }
  return true;
}

bool qasm2::ParseMeasure(QuantumCircuit& circuit, Token& token, const GateCondition& condition) {
  auto read = [&](bool split) {
    token = NextToken(split);
    SkipLineBreaks(token);
  };
  // A token that is not what the statement takes there is reported under
  // it, an index outside its register under its last digit, and a number
  // past 64 bits where the reader stands, after it.
  auto fail_at_token = [&](ErrorCode code) {
    current_token = token;
    return FailAtToken(code);
  };
  auto fail_at_value = [&](ErrorCode code) {
    current_token = token;
    return FailAtValue(code);
  };
  auto fail = [&](ErrorCode code) {
    current_token = token;
    return Fail(code);
  };
  if (!IsRegisterNameToken(token.id) || !ContainsRegisterName(token.text))
    return fail_at_token(QasmError::kInvalidRegisterName);
  const std::string qreg = token.text;
  const int64_t qsize = QuantumRegisterSize(qreg);
  const int64_t first = QubitIndex(qreg, 0);
  read(false);
  if (token.id == tok::kLeftBracket) {
    uint64_t i = 0;
    read(true);
    if (token.id != tok::kNumber) return fail_at_token(QasmError::kNonNegativeIntegerExpected);
    if (!ParseDecimal(token.text, &i)) return fail(QasmError::kNonNegativeIntegerExpected);
    if (IndexOutside(i, qsize)) return fail_at_value(QasmError::kOutOfRange);
    read(true);
    if (token.id != tok::kRightBracket) return fail_at_token(QasmError::kRightBracketExpected);
    read(false);
    if (token.id != tok::kMinus) return fail_at_token(QasmError::kInvalidOperator);
    read(false);
    if (token.id != tok::kGreater) return fail_at_token(QasmError::kInvalidOperator);
    read(false);
    if (!IsRegisterNameToken(token.id)) return fail_at_token(QasmError::kClassicalRegisterExpected);
    const ClassicalRegisterEntry* entry = FindClassicalRegisterEntry(token.text);
    if (!entry) return fail_at_token(QasmError::kInvalidRegisterName);
    read(false);
    if (token.id != tok::kLeftBracket) return fail_at_token(QasmError::kLeftBracketExpected);
    uint64_t j = 0;
    read(true);
    if (token.id != tok::kNumber) return fail_at_token(QasmError::kNonNegativeIntegerExpected);
    if (!ParseDecimal(token.text, &j)) return fail(QasmError::kNonNegativeIntegerExpected);
    const std::shared_ptr<ClassicalRegister>& reg = entry->classical_register;
    if (!reg || IndexOutside(j, reg->size)) return fail_at_value(QasmError::kOutOfRange);
    read(true);
    if (token.id != tok::kRightBracket) return fail_at_token(QasmError::kRightBracketExpected);
    read(true);
    if (token.id != tok::kSemicolon) return fail_at_token(QasmError::kSemicolonExpected);
    if (!FitsInstructions(1)) return false;
    auto gate = gates::measure(circuit, static_cast<uint64_t>(first) + i, static_cast<uint64_t>(reg->start) + j);
    return ApplyCondition(gate, condition) && CountInstructions(1);
  }
  if (token.id != tok::kMinus) return fail_at_token(QasmError::kLeftBracketExpected);
  read(false);
  if (token.id != tok::kGreater) return fail_at_token(QasmError::kInvalidOperator);
  read(false);
  if (!IsRegisterNameToken(token.id)) return fail_at_token(QasmError::kClassicalRegisterExpected);
  const ClassicalRegisterEntry* entry = FindClassicalRegisterEntry(token.text);
  if (!entry) return fail_at_token(QasmError::kInvalidRegisterName);
  read(false);
  if (token.id != tok::kSemicolon) return fail_at_token(QasmError::kSemicolonExpected);
  const std::shared_ptr<ClassicalRegister>& reg = entry->classical_register;
  if (!reg || reg->size != qsize) return fail(QasmError::kRegisterSizeMismatch);
  if (!FitsInstructions(static_cast<uint64_t>(qsize))) return false;
  for (int64_t i = 0; i < qsize; ++i) {
    auto gate = gates::measure(circuit, static_cast<uint64_t>(first + i), static_cast<uint64_t>(reg->start + i));
    if (!ApplyCondition(gate, condition)) return false;
  }
  return CountInstructions(static_cast<uint64_t>(qsize));
}

bool qasm2::ParseGateCall(QuantumCircuit& circuit, TokenId id, const std::string& text,
                          const GateCondition& condition) {
  enum class Group { kStart, kAfterFirstRegister, kOpen, kAfterParameter, kNextParameter, kOperand,
                     kAfterRegister, kIndex, kCloseIndex, kAfterIndex };
  GateCallRecord record;
  CallPlaces places;
  const SourcePlace word_place = current_token.place;
  // Line ends are blanks here as everywhere in a statement: the operands may
  // start on the line after the gate word.
  Read();
  if (current_token.id == tok::kEndOfInput) return Fail(QasmError::kUnexpectedEndOfFile);
  Group group = Group::kStart;
  auto is_register = [&]() {
    return IsRegisterNameToken(current_token.id) && ContainsRegisterName(current_token.text);
  };
  // A statement of millions of operands or parameters is refused as it is
  // read, before they take the memory. Each operand records an instruction
  // or more (a register of no qubits aside), so more of them than the
  // instructions left, and than the circuit has qubits, pass the bound. No
  // gate takes more parameters than a definition holds names.
  const uint64_t room = recorded_instructions_ < instruction_limit ? instruction_limit - recorded_instructions_ : 0;
  const uint64_t operand_room = std::max<uint64_t>(room, kMaxCircuitQubits);
  auto add_register = [&]() {
    if (record.operands.size() >= operand_room) return FailInstructionLimit();
    places.operands.push_back(current_token.place);
    record.register_name = current_token.text;
    GateOperand operand;
    operand.register_name = current_token.text;
    record.operands.push_back(std::move(operand));
    return true;
  };
  auto evaluate = [&]() {
    if (record.parameters.size() >= std::max<uint64_t>(definition_limit, 3))
      return Fail(QasmError::kParameterListMismatch);
    places.parameters.push_back(current_token.place);
    fault_place = SourcePlace();
    ExpressionResult result = EvaluateWithParameters(current_token, nullptr, {});
    if (!result.ok) {
      error_code = QasmError::kExpressionError;  // at the place the expression gave its fault
      return false;
    }
    record.parameters.push_back(result.value);
    return true;
  };
  auto grammar_error = [&]() { return FailAtToken(QasmError::kInvalidParameter); };
  for (;;) {
    const TokenId t = current_token.id;
    bool complete = false;
    switch (group) {
      case Group::kStart:
        if (is_register()) {
          // No list: parameters the gate takes are missing where it would open.
          places.close = current_token.place;
          if (!add_register()) return false;
          group = Group::kAfterFirstRegister;
        } else if (t == tok::kLeftParen) {
          group = Group::kOpen;
        } else {
          return grammar_error();
        }
        break;
      case Group::kAfterFirstRegister:
      case Group::kAfterRegister:
        if (t == tok::kSemicolon) {
          complete = true;
        } else if (t == tok::kComma) {
          group = Group::kOperand;
        } else if (t == tok::kLeftBracket) {
          group = Group::kIndex;
        } else {
          return grammar_error();
        }
        break;
      case Group::kOpen:
        if (t == tok::kRightParen) {
          places.close = current_token.place;
          group = Group::kOperand;
        } else {
          if (!evaluate()) return false;
          group = Group::kAfterParameter;
        }
        break;
      case Group::kAfterParameter:
        if (t == tok::kRightParen) {
          places.close = current_token.place;
          group = Group::kOperand;
        } else if (t == tok::kComma) {
          group = Group::kNextParameter;
        } else {
          return grammar_error();
        }
        break;
      case Group::kNextParameter:
        if (!evaluate()) return false;
        group = Group::kAfterParameter;
        break;
      case Group::kOperand:
        if (!is_register()) return grammar_error();
        if (!add_register()) return false;
        group = Group::kAfterRegister;
        break;
      case Group::kIndex: {
        if (t != tok::kNumber) return grammar_error();
        uint64_t d = 0;
        if (!ParseDecimal(current_token.text, &d)) return Fail(QasmError::kNonNegativeIntegerExpected);
        if (IndexOutside(d, QuantumRegisterSize(record.register_name))) return FailAtValue(QasmError::kOutOfRange);
        GateOperand& operand = record.operands.back();
        operand.index = d;
        operand.indexed = true;
        record.qubits.push_back(QubitIndex(record.register_name, static_cast<int64_t>(d)));
        group = Group::kCloseIndex;
        break;
      }
      case Group::kCloseIndex:
        if (t != tok::kRightBracket) return grammar_error();
        group = Group::kAfterIndex;
        break;
      case Group::kAfterIndex:
        if (t == tok::kSemicolon) {
          complete = true;
        } else if (t == tok::kComma) {
          group = Group::kOperand;
        } else {
          return grammar_error();
        }
        break;
    }
    if (complete) break;
    Read();
  }
  places.end = current_token.place;
  error_code = QasmError::kNone;
  record.token = id;
  record.name = text;
  if (ExecuteGateCall(circuit, record, condition, &places)) return true;
  // A gate that nothing declares (yet) is reported under the name that calls
  // it, not where its operands end.
  if (error_code == QasmError::kGateNotFound) fault_place = word_place;
  return false;
}

bool qasm2::ExecuteGateCall(QuantumCircuit& circuit, const GateCallRecord& record, const GateCondition& condition,
                            const CallPlaces* places) {
  // Statements and bodies alike pass here with the values they give.
  const std::string report = NonNumberParameterReport(record, gate_definitions);
  if (!report.empty()) return FailLimit(QasmError::kOutOfRange, report);
  // Operands as spans of circuit qubits: the statement reader's operands
  // (whole registers broadcast), or the mapped qubits of a body gate.
  std::vector<QubitSpan> spans;
  if (!record.operands.empty()) {
    spans.reserve(record.operands.size());
    for (const GateOperand& operand : record.operands) {
      int64_t start = QubitIndex(operand.register_name, 0);
      if (start < 0) return Fail(QasmError::kInvalidRegisterName);
      if (operand.indexed) {
        spans.push_back({static_cast<uint64_t>(start) + operand.index, 1, false});
      } else {
        int64_t size = QuantumRegisterSize(operand.register_name);
        spans.push_back({static_cast<uint64_t>(start), static_cast<uint64_t>(size < 0 ? 0 : size), true});
      }
    }
  } else {
    spans.reserve(record.qubits.size());
    for (int64_t q : record.qubits) spans.push_back({static_cast<uint64_t>(q), 1, false});
  }
  // Applications: a whole-register operand stands for its qubit i in the
  // i-th application; all whole registers of one call have one size.
  auto applications = [&](uint64_t* count) {
    bool any_register = false;
    for (const QubitSpan& span : spans) {
      if (!span.whole_register) continue;
      if (any_register && span.count != *count) return Fail(QasmError::kRegisterSizeMismatch);
      *count = span.count;
      any_register = true;
    }
    if (!any_register) *count = 1;
    return true;
  };
  auto qubits_of = [&](uint64_t i, std::vector<uint64_t>* qubits) {
    qubits->clear();
    for (const QubitSpan& span : spans) qubits->push_back(span.first + (span.whole_register ? i : 0));
  };

  const TokenId token = record.token;
  const bool named_gate = IsName(token);
  bool defined_as_builtin = false;
  if (named_gate || (!gate_index_.empty() && InGateWordRange(token))) {
    bool later = false;
    const GateDefinition* definition = CalledDefinition(record, &later);
    defined_as_builtin = definition != nullptr && MeansBuiltinGate(*definition);
    if (definition != nullptr && !defined_as_builtin) {
      const CallFault fault = UserCallFault(*definition, record.parameters.size(), spans.size());
      if (fault.code != QasmError::kNone) return FailCall(fault, record.parameters.size(), spans.size(), places);
      uint64_t count = 1;
      if (!applications(&count)) return false;
      // A program whose gates call gates many times over is refused before
      // anything is appended, not after it has spent the time and the memory.
      if (expansion_stack_.empty() && count > 0) {
        cost_stack_short_ = false;
        const ExpansionCostCount cost = ExpansionCost(*definition, 0);
        if (cost_stack_short_) return FailLimit(QasmError::kGateCreationFailed, StackDepthReport());
        if (!FitsExpansionBounds(cost, count)) return false;
      }
      std::vector<uint64_t> qubits;
      for (uint64_t i = 0; i < count; ++i) {
        qubits_of(i, &qubits);
        if (!ExpandUserGate(circuit, *definition, record.parameters, qubits, condition)) return false;
      }
      return true;
    }
    // A gate word the program defines further on means that definition, which
    // does not exist yet here.
    if (!defined_as_builtin && (named_gate || later)) return Fail(QasmError::kGateNotFound);
  }
  const CallFault fault = BuiltinCallFault(token, record.parameters.size(), spans.size(), defined_as_builtin);
  if (fault.code != QasmError::kNone) return FailCall(fault, record.parameters.size(), spans.size(), places);
  const BuiltinGate& gate = BuiltinGates()[static_cast<std::size_t>(token)];
  // The fewest instructions the call records: a barrier and a broadcast one
  // for each qubit, a fixed shape one for each application (composites record
  // more, counted once recorded). Known before anything is recorded, so a
  // statement of millions of operands is refused without taking the memory.
  uint64_t fewest = 0;
  uint64_t count = 1;
  if (gate.shape == Shape::kFixed) {
    if (!applications(&count)) return false;
    fewest = count;
  } else {
    for (const QubitSpan& span : spans) fewest = SaturatingSum(fewest, span.count);
  }
  if (!FitsInstructions(fewest)) return false;
  const std::size_t before = circuit.instructions.size();
  switch (gate.shape) {
    case Shape::kNone:
      return Fail(QasmError::kInvalidInstruction);
    case Shape::kBarrier: {
      std::vector<int64_t> qubits;
      for (const QubitSpan& span : spans) {
        for (uint64_t k = 0; k < span.count; ++k) qubits.push_back(static_cast<int64_t>(span.first + k));
      }
      if (!qubits.empty()) gates::barrier(circuit, qubits);
      break;
    }
    case Shape::kBroadcast:
    case Shape::kReset:
      for (const QubitSpan& span : spans) {
        for (uint64_t k = 0; k < span.count; ++k) {
          const uint64_t q = span.first + k;
          std::shared_ptr<Gate> applied = gate.apply(circuit, nullptr, &q);
          if (!applied) return Fail(QasmError::kInvalidInstruction);
          if (!ApplyCondition(applied, condition)) return false;
        }
      }
      break;
    case Shape::kFixed: {
      std::vector<uint64_t> qubits;
      for (uint64_t i = 0; i < count; ++i) {
        qubits_of(i, &qubits);
        std::shared_ptr<Gate> applied = gate.apply(circuit, record.parameters.data(), qubits.data());
        if (!ApplyCondition(applied, condition)) return false;
      }
      break;
    }
  }
  return CountInstructions(RecordCountAfter(circuit.instructions, before));
}

bool qasm2::ExpandUserGate(QuantumCircuit& circuit, const GateDefinition& definition,
                           const std::vector<double>& parameters, const std::vector<uint64_t>& qubits,
                           const GateCondition& condition) {
  // A flag per definition, not a walk of the stack: every call looks.
  if (expanding_.size() != gate_definitions.size()) expanding_.assign(gate_definitions.size(), false);
  const std::size_t index = static_cast<std::size_t>(&definition - gate_definitions.data());
  if (expanding_[index]) return Fail(QasmError::kRecursiveGate);  // gates that call each other in a cycle
  if (expansion_stack_.size() >= static_cast<std::size_t>(kMaxGateExpansionDepth))
    return FailLimit(QasmError::kGateCreationFailed,
                     "The program exceeds " + std::to_string(kMaxGateExpansionDepth) + " nested gate calls.");
  if (StackLeft() < kLoadStackReserve) return FailLimit(QasmError::kGateCreationFailed, StackDepthReport());
  // Every gate call is charged once, an empty body's too: a statement's call
  // here, the calls a body makes as the body is walked.
  if (expansion_stack_.empty() && !ChargeExpansion(1)) return false;
  expansion_stack_.push_back(&definition);
  expanding_[index] = true;
  struct Pop {
    std::vector<const GateDefinition*>& stack;
    std::vector<bool>::reference active;
    ~Pop() {
      stack.pop_back();
      active = false;
    }
  } pop{expansion_stack_, expanding_[index]};

  for (const GateCallRecord& body : definition.body) {
    if (!ChargeExpansion(EntryCharge(body))) return false;
    GateCallRecord call;
    call.token = body.token;
    // A call of a user gate was resolved when the body was read: its name,
    // however long, is neither copied nor looked up again.
    call.definition = body.definition;
    if (body.definition < 0) call.name = body.name;
    if (!body.parameter_text.empty() &&
        !EvaluateParameterText(body.parameter_text, definition, parameters, &call.parameters)) {
      return false;
    }
    call.qubits.reserve(body.qubits.size());
    for (int64_t entry : body.qubits) {
      if (entry >= 0) {
        call.qubits.push_back(entry);
        continue;
      }
      uint64_t k = static_cast<uint64_t>(-(entry + 1));
      if (k >= qubits.size()) return Fail(QasmError::kOutOfRange);
      call.qubits.push_back(static_cast<int64_t>(qubits[k]));
    }
    if (!ExecuteGateCall(circuit, call, condition)) return false;
  }
  return true;
}

qasm2::ExpansionCostCount qasm2::ExpansionCost(const GateDefinition& definition, int depth) {
  auto cached = expansion_costs_.find(&definition);
  if (cached != expansion_costs_.end()) return cached->second;
  // Deeper than an expansion goes: the expansion refuses it with its own report.
  if (depth > kMaxGateExpansionDepth) return {1, 0};
  if (StackLeft() < kLoadStackReserve) {
    cost_stack_short_ = true;
    return {1, 0};
  }
  expansion_costs_[&definition] = {1, 0};  // a cycle adds nothing here; the expansion refuses it
  ExpansionCostCount cost{1, 0};       // the call itself
  for (const GateCallRecord& body : definition.body) {
    // A user gate's own call is the first of its calls; its body's follow.
    ExpansionCostCount step{EntryCharge(body), body.token == tok::kBarrier ? body.qubits.size() : 1};
    if (IsName(body.token) || InGateWordRange(body.token)) {
      const GateDefinition* callee = CalledDefinition(body);
      if (callee != nullptr && !MeansBuiltinGate(*callee)) {
        const ExpansionCostCount inner = ExpansionCost(*callee, depth + 1);
        step = {SaturatingSum(step.calls, inner.calls - 1), inner.instructions};
      }
    }
    cost.calls = SaturatingSum(cost.calls, step.calls);
    cost.instructions = SaturatingSum(cost.instructions, step.instructions);
  }
  expansion_costs_[&definition] = cost;
  return cost;
}

bool qasm2::FitsExpansionBounds(const ExpansionCostCount& cost, uint64_t count) {
  auto fits = [count](uint64_t used, uint64_t each, uint64_t limit) {
    return used <= limit && each <= (limit - used) / count;
  };
  if (!fits(ExpansionCharged(), cost.calls, gate_call_limit)) return FailCallLimit();
  if (!fits(recorded_instructions_, cost.instructions, instruction_limit)) return FailInstructionLimit();
  return true;
}

bool qasm2::AdmitExpansion(uint64_t charged, uint64_t /*units*/) {
  return charged <= gate_call_limit || FailCallLimit();
}

bool qasm2::FitsInstructions(uint64_t fewest) {
  return (recorded_instructions_ <= instruction_limit && fewest <= instruction_limit - recorded_instructions_) ||
         FailInstructionLimit();
}

bool qasm2::CountInstructions(uint64_t recorded) {
  recorded_instructions_ = SaturatingSum(recorded_instructions_, recorded);
  return recorded_instructions_ <= instruction_limit || FailInstructionLimit();
}

bool qasm2::FailCallLimit() {
  return FailLimit(QasmError::kGateCreationFailed,
                   "The program exceeds " + std::to_string(gate_call_limit) + " calls in gate expansions.");
}

bool qasm2::FailInstructionLimit() {
  return FailLimit(QasmError::kGateCreationFailed,
                   "The program exceeds " + std::to_string(instruction_limit) + " instructions.");
}

bool qasm2::CheckParameterText(const GateDefinition& definition, const std::vector<double>& zeros,
                               const std::string& text, const std::vector<TextPiece>& pieces, std::size_t* count) {
  // Evaluated once with every parameter at 0: a text that fails here fails
  // at every call, whatever values the call binds.
  std::vector<double> values;
  if (!text.empty() && !EvaluateParameterText(text, definition, zeros, &values, &pieces)) return false;
  *count = values.size();
  return true;
}

bool qasm2::CheckBodyCall(const GateCallRecord& record, std::size_t parameters, const GateDefinition* callee,
                          const CallPlaces& places) {
  const std::size_t operands = record.qubits.size();
  const CallFault fault = callee != nullptr ? UserCallFault(*callee, parameters, operands)
                                            : BuiltinCallFault(record.token, parameters, operands, false);
  return fault.code == QasmError::kNone || FailCall(fault, parameters, operands, &places);
}

bool qasm2::FailCall(const CallFault& fault, std::size_t parameters, std::size_t operands, const CallPlaces* places) {
  using Count = CallFault::Count;
  error_code = fault.code;
  fault_place = SourcePlace();
  if (places == nullptr) return false;
  auto at = [](const std::vector<SourcePlace>& parts, std::size_t k) {
    return k < parts.size() ? parts[k] : SourcePlace();
  };
  const int64_t wanted = static_cast<int64_t>(fault.wanted);
  if (fault.count == Count::kParameters)
    fault_place = MiscountPlace(wanted, parameters, at(places->parameters, fault.wanted), places->close);
  if (fault.count == Count::kOperands)
    fault_place = MiscountPlace(wanted, operands, at(places->operands, fault.wanted), places->end);
  return false;
}

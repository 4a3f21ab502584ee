// if / else, while, for and switch. Bodies are executed by re-reading them
// from saved reader positions; untaken branches and bodies are passed over,
// a braced block by its braces, a statement without braces read with its
// grammar (SkipBranchStatement). break and continue end at their own loop.
#include <cmath>
#include <set>
#include <type_traits>
#include <unordered_set>
#include <variant>

#include "circuit/quantum_circuit.h"
#include "qasm3/eval/expression_evaluator.h"
#include "qasm3/eval/variable_operand.h"
#include "qasm3/look_ahead.h"
#include "qasm3/openqasm.h"

namespace {

// What a case value takes in the set of those seen: its node, the
// allocator's rounding of it, and its share of the buckets.
constexpr uint64_t kSwitchCaseBytes = 48;

}  // namespace

// A braced block, or one statement in a scope of its own.
StatementResult OpenQASM::ExecuteBody(QuantumCircuit* circuit, Token& token,
                                      std::unique_ptr<ClassicalVariable> loop_variable) {
  if (token.id == tok::kLeftBrace) return ExecuteBlock(circuit, token, std::move(loop_variable), nullptr);
  if (NestedScopes() >= InterpreterLimits::kMaxScopeDepth) {
    FailScopeDepth(token);
    return kStatementFailed;
  }
  PushScope();
  const std::size_t depth = scopes.size();
  if (loop_variable) AddVariable(depth - 1, std::move(loop_variable));
  StatementResult r = EndedInValue(ExecuteStatement(circuit, token, depth - 1, StatementPlace::kBody));
  PopScopesTo(depth - 1);
  if (r == kStatementBlockEnd) {
    Fail(QasmError::kInvalidInstruction, token);
    return kStatementFailed;
  }
  return r;
}

// The condition is its parentheses and what they hold, as where it is passed
// over: what follows the ")" is the body, never more of the condition
// (`if (true) - q[0];` is a body that no statement starts).
BoolResult OpenQASM::EvaluateCondition(QuantumCircuit* circuit, Token& token) {
  BoolResult condition;
  try {
    // The parentheses are a level of their own.
    NestingGuard guard(*this);
    ReadToken(token);
    LocalVariables none;
    condition = EvaluateBoolExpression(circuit, token, none);
  } catch (const EvalFailure&) {
    return BoolResult{};  // the bound's report is stored
  }
  if (!condition.ok) return condition;
  ReadToken(token);
  if (token.id != tok::kRightParen) {
    Fail(QasmError::kRightParenExpected, token);
    return BoolResult{};
  }
  return condition;
}

StatementResult OpenQASM::ExecuteIf(QuantumCircuit* circuit, Token& token, uint64_t /*scope_index*/) {
  ReadToken(token);
  if (token.id != tok::kLeftParen) {
    Fail(QasmError::kLeftParenExpected, token);
    return kStatementFailed;
  }
  BoolResult condition = EvaluateCondition(circuit, token);
  if (!condition.ok) return kStatementFailed;
  ReadToken(token);
  StatementResult r = kStatementDone;
  if (condition.value) {
    r = ExecuteBody(circuit, token, nullptr);
    if (r != kStatementDone) return r;
  } else if (!SkipBranchStatement(token)) {
    return kStatementFailed;
  }
  // An `else` of the statement stands in the file the statement starts in
  // (ExecuteStatement holds it there): what follows the end of an included
  // file is none of its own.
  Token next;
  ReadToken(next);
  if (next.id != tok::kElse) {
    PushBackText(next.Written());
    return kStatementDone;
  }
  if (condition.value) return SkipBraces(next) ? kStatementDone : kStatementFailed;
  ReadToken(token);
  return ExecuteBody(circuit, token, nullptr);
}

// Where a loop's body ends, once a turn has run it to its end: the body
// passed over after the last turn (a while's last test, a break) is gone
// past from there rather than read again from its start, which would read
// every loop nested in it again, at every level of the nest. Held off the
// frame, which nesting repeats, and only by loops that need it.
static void KeepBodyEnd(OpenQASM& q, const Token& last, std::unique_ptr<TextEnd>& end) {
  if (end) return;
  end = std::make_unique<TextEnd>();
  end->after = q.ReaderPlace();
  end->last = last;
}

// The body passed over after a turn that ran it: from its kept end, else
// from its start, by the grammar of a body passed over.
static bool PassBodyOver(OpenQASM& q, Token& token, const Token& body_first, const ReaderPosition& body_start,
                         const std::unique_ptr<TextEnd>& end) {
  if (end && q.GoToPlace(end->after)) {
    token = end->last;
    return true;
  }
  q.RestoreReaderPosition(&body_start);
  token = body_first;
  return q.SkipBranchStatement(token);
}

StatementResult OpenQASM::ExecuteWhile(QuantumCircuit* circuit, Token& token) {
  ReaderPosition condition_start;
  SaveReaderPosition(&condition_start);
  std::unique_ptr<TextEnd> body_end;
  for (;;) {
    CheckInterrupt();
    RestoreReaderPosition(&condition_start);
    ReadToken(token);
    if (token.id != tok::kLeftParen) {
      Fail(QasmError::kLeftParenExpected, token);
      return kStatementFailed;
    }
    BoolResult condition = EvaluateCondition(circuit, token);
    if (!condition.ok) return kStatementFailed;
    ReadToken(token);
    if (!condition.value) {
      if (body_end && GoToPlace(body_end->after)) {
        token = body_end->last;
        return kStatementDone;
      }
      return SkipBranchStatement(token) ? kStatementDone : kStatementFailed;
    }
    if (!CountLoopIteration(token)) return kStatementFailed;
    const Token body_first = token;
    ReaderPosition body_start;
    SaveReaderPosition(&body_start);
    StatementResult r = ExecuteBody(circuit, token, nullptr);
    if (r == kStatementFailed || r == kStatementEnd || r == kStatementReturn) return r;
    // A block's break or continue has gone past its "}" too.
    const bool braced = body_first.id == tok::kLeftBrace;
    if (r == kStatementDone || braced) KeepBodyEnd(*this, token, body_end);
    if (r == kStatementBreak) {
      if (braced) return kStatementDone;
      return PassBodyOver(*this, token, body_first, body_start, body_end) ? kStatementDone : kStatementFailed;
    }
  }
}

// The values of an integer range [start:stop] or [start:step:stop] (parts
// 2 or 3; stop included), counted exactly; the current token is its "]".
static bool IntegerLoopRange(OpenQASM& q, const NumericValue* exact, int parts, bool unsigned_loop, Token& token,
                             LoopValues& out) {
  // Each bound as the loop variable's type holds it: a uint loop's from 2^63
  // on is no negative number, an int loop's wraps as an int's store does.
  // The step is its own value, so a uint loop may count down by -1.
  auto bound = [unsigned_loop](const NumericValue& n) -> __int128 {
    return unsigned_loop ? static_cast<__int128>(n.bits) : static_cast<__int128>(n.Signed());
  };
  auto value = [](const NumericValue& n) -> __int128 {
    return n.kind == NumericValue::kUint ? static_cast<__int128>(n.bits) : static_cast<__int128>(n.Signed());
  };
  const __int128 start = bound(exact[0]);
  const __int128 step = parts == 3 ? value(exact[1]) : 1;
  const __int128 stop = bound(exact[parts - 1]);
  // A step of 0 is refused with the code an index part's step of 0 gets.
  if (step == 0) return q.Fail(QasmError::kOutOfRange, token);
  const __int128 diff = stop - start;
  const __int128 count = (diff > 0 && step < 0) || (diff < 0 && step > 0) ? 0 : diff / step + 1;
  out.count = count > static_cast<__int128>(UINT64_MAX) ? UINT64_MAX : static_cast<uint64_t>(count);
  out.integer_start = start;
  out.integer_step = step;
  out.is_range = out.is_integer_range = true;
  q.ReadToken(token);
  return true;
}

// Stores value k of a loop into the loop variable of that turn.
static bool StoreLoopValue(OpenQASM& q, const LoopValues& values, uint64_t k, ClassicalVariable& variable) {
  if (!values.is_range) return q.ConvertElement(nullptr, *values.list, k, variable, 0);
  if (values.is_integer_range)
    return q.StoreNumeric(variable, 0,
                          NumericValue::Int(static_cast<int64_t>(values.integer_start + k * values.integer_step)));
  return q.StoreDouble(variable, 0, values.real_start + static_cast<double>(k) * values.real_step);
}

// The values a for loop visits. A range is not laid out: its values are
// worked out turn by turn, so a long one that `break` ends costs only the
// turns it ran, and one that runs on meets the bound on loop iterations.
bool OpenQASM::ForLoopValues(QuantumCircuit* circuit, Token& token, DataType type, int64_t width,
                             LoopValues& out) {
  LocalVariables none;
  auto make = [&](std::size_t n) {
    out.count = n;
    out.list = NewVariable(type, "loop_variable_template", true, std::vector<int64_t>{static_cast<int64_t>(n)}, width);
    return out.list.get();
  };
  const bool integer_loop = type == dtype::kInt || type == dtype::kUint;
  if (token.id == tok::kLeftBracket) {
    // [start:stop] or [start:step:stop]: a range of values, stop included.
    // An int or uint loop over integer bounds counts exactly in 64 bits.
    double v[3] = {0, 0, 0};
    NumericValue exact[3];
    int parts = 0;
    ReadToken(token);
    for (;;) {
      RealResult e;
      if (integer_loop) {
        NumericResult n = EvaluateNumericExpression(circuit, token, none);
        if (n.ok && (n.value.wide || n.value.IsReal())) fault_place = ValueEnd();
        if (n.ok && n.value.wide) return FailLimit(QasmError::kOutOfRange, kPast64BitsReport);
        // An integer loop counts in integers, as an index does.
        if (n.ok && n.value.IsReal())
          return FailLimit(QasmError::kInvalidArrayIndex, "A range of an integer loop must have integer bounds.");
        e = {n.ok, n.value.AsDouble()};
        exact[parts] = n.value;
      } else {
        e = EvaluateReal(circuit, token);
      }
      if (!e.ok) return false;
      if (!std::isfinite(e.value)) return Fail(QasmError::kOutOfRange, token);
      v[parts++] = e.value;
      ReadToken(token);
      if (token.id == tok::kColon && parts < 3) {
        ReadToken(token);
        continue;
      }
      break;
    }
    if (token.id != tok::kRightBracket) return Fail(QasmError::kRightBracketExpected, token);
    if (integer_loop) return IntegerLoopRange(*this, exact, parts, type == dtype::kUint, token, out);
    double start = v[0], step = 1, stop = v[0];
    if (parts == 2) stop = v[1];
    if (parts == 3) {
      step = v[1];
      stop = v[2];
    }
    if (step == 0) return Fail(QasmError::kOutOfRange, token);
    const double span = (stop - start) / step;
    const double count = span < 0 ? 0 : std::floor(span + 1e-9) + 1;
    out.count = count < 18446744073709551616.0 ? static_cast<uint64_t>(count) : UINT64_MAX;
    out.real_start = start;
    out.real_step = step;
    out.is_range = true;
    ReadToken(token);
    return true;
  }
  if (token.id == tok::kLeftBrace) {
    // Each value is stored as a store into the loop's type stores it (a bit
    // takes its truth) and gathered in the storage the values end in.
    auto scratch = NewVariable(type, "loop_variable_template", true, std::vector<int64_t>{1}, width);
    if (!scratch) return false;
    ValueStorage gathered(type, 0);
    uint64_t count = 0;
    ReadToken(token);
    auto value = [&](Token& t, std::size_t) {
      if (type == dtype::kBit) {
        BoolResult b = EvaluateBoolExpression(circuit, t, none);
        if (!b.ok) return false;
        scratch->storage.SetBit(0, b.value ? 1 : 0);
      } else if (!EvaluateAndStore(circuit, t, *scratch, 0, none)) {
        return false;
      }
      std::visit(
          [&gathered](const auto& one) {
            std::get<std::decay_t<decltype(one)>>(gathered.values).push_back(one[0]);
          },
          scratch->storage.values);
      if (++count > InterpreterLimits::kMaxArrayElements) return FailElementCount(ValueEnd(), "set");
      ReadToken(t);
      return true;
    };
    if (!ReadList(token, tok::kRightBrace, {}, value, QasmError::kInvalidParameter)) return false;
    ClassicalVariable* values = make(count);
    if (values == nullptr) return false;
    values->storage = std::move(gathered);
    ReadToken(token);
    return true;
  }
  if (IsName(token)) {
    ClassicalVariable* source = LookupVariable(token.text);
    if (source == nullptr) return Fail(QasmError::kInvalidParameter, token);
    // A loop visits the elements of an array or the bits of a register; a
    // scalar (a single bit too) is one value, refused as a literal is, and so
    // is one element of an array or one bit of a register (`ar[1]`, `c[1]`).
    if (source->type == dtype::kBit ? source->one_bit : !source->IsArray())
      return Fail(QasmError::kInvalidInstruction, token);
    const Token name = token;
    std::vector<int64_t> indices;
    ReadToken(token);
    if (token.id == tok::kLeftBracket && source->IsArray()) {
      // The elements a store of the same slice would hold: a sub-array (a
      // row of a matrix, a slice).
      try {
        current_token = token;
        const ArrayIndex index = ParseArrayIndex(*this, circuit, *source);
        if (index.IsElement()) return Fail(QasmError::kInvalidInstruction, name);
        for (uint64_t e : index.elements) indices.push_back(static_cast<int64_t>(e));
        token = current_token;
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const std::exception&) {
        if (pending_interrupt_) throw;
        return false;
      }
    } else if (token.id == tok::kLeftBracket) {
      IndexListResult list = ParseIndexList(circuit, token, source->count);
      if (!list.ok) return false;
      if (list.single) return Fail(QasmError::kInvalidInstruction, name);
      indices = list.indices;
      ReadToken(token);
    } else {
      if (!CountValues(static_cast<uint64_t>(source->count), sizeof(int64_t))) return false;
      for (int64_t i = 0; i < source->count; ++i) indices.push_back(i);
    }
    ClassicalVariable* values = make(indices.size());
    if (values == nullptr) return false;
    for (std::size_t k = 0; k < indices.size(); ++k)
      if (!ConvertElement(circuit, *source, static_cast<uint64_t>(indices[k]), *values, k, BitRule::kTruth))
        return false;
    return true;
  }
  return Fail(QasmError::kInvalidInstruction, token);
}

StatementResult OpenQASM::ExecuteFor(QuantumCircuit* circuit, Token& token, uint64_t /*scope_index*/) {
  ReadToken(token);
  DataType type = dtype::kNone;
  int64_t width = 64;
  const TokenId type_token = token.id;
  switch (type_token) {
    case tok::kBit: type = dtype::kBit; width = 0; ReadToken(token); break;
    case tok::kBool: type = dtype::kBool; width = 0; ReadToken(token); break;
    case tok::kInt:
    case tok::kUint:
    case tok::kFloat:
    case tok::kAngle: {
      ReadToken(token);
      SourcePlace width_place;  // a width a designator gives
      if (token.id == tok::kLeftBracket) {
        DesignatorResult d = ParseDesignator(circuit, token);
        if (!d.ok) {
          if (error_code != QasmError::kRightBracketExpected) Fail(QasmError::kNonNegativeIntegerExpected, d.place);
          return kStatementFailed;
        }
        width = static_cast<int64_t>(d.value);
        width_place = d.place;
        ReadToken(token);
      }
      if (type_token == tok::kFloat) {
        if (width != 32 && width != 64) {
          Fail(QasmError::kUnsupportedFloatWidth, width_place);
          return kStatementFailed;
        }
        type = width == 32 ? dtype::kFloat32 : dtype::kFloat64;
      } else {
        if (width < 1 || width > 64) {
          Fail(QasmError::kOutOfRange, width_place);
          return kStatementFailed;
        }
        type = type_token == tok::kInt ? dtype::kInt : type_token == tok::kUint ? dtype::kUint : dtype::kAngle;
      }
      break;
    }
    case tok::kComplex: {
      ReadToken(token);
      if (token.id == tok::kLeftBracket) {
        ReadToken(token);
        if (token.id != tok::kFloat) {
          Fail(QasmError::kFloatKeywordExpected, token);
          return kStatementFailed;
        }
        ReadToken(token);
        if (token.id == tok::kLeftBracket) {
          DesignatorResult d = ParseDesignator(circuit, token);
          if (!d.ok || (d.value != 32 && d.value != 64)) {
            if (d.ok || error_code != QasmError::kRightBracketExpected) Fail(QasmError::kUnsupportedFloatWidth, d.place);
            return kStatementFailed;
          }
          width = static_cast<int64_t>(d.value);
          ReadToken(token);
        }
        if (token.id != tok::kRightBracket) {
          Fail(QasmError::kRightBracketExpected, token);
          return kStatementFailed;
        }
        ReadToken(token);
      }
      type = width == 32 ? dtype::kComplex32 : dtype::kComplex64;
      break;
    }
    default:
      Fail(QasmError::kInvalidParameter, token);
      return kStatementFailed;
  }
  if (!IsName(token)) {
    Fail(QasmError::kInvalidInstruction, token);
    return kStatementFailed;
  }
  const std::string name = token.text;
  ReadToken(token);
  if (token.id != tok::kIn) {
    Fail(QasmError::kInExpected, token);
    return kStatementFailed;
  }
  ReadToken(token);
  LoopValues values;
  if (!ForLoopValues(circuit, token, type, width, values)) return kStatementFailed;
  // token: the first token of the body.
  const Token body_first = token;
  ReaderPosition body_start;
  SaveReaderPosition(&body_start);
  if (values.count == 0) return SkipBranchStatement(token) ? kStatementDone : kStatementFailed;
  // A body in braces is past its "}" after a break; one without braces is
  // passed over again, from where a turn that ran it to its end ended.
  const bool braced = body_first.id == tok::kLeftBrace;
  std::unique_ptr<TextEnd> body_end;
  // A turn that a continue left stops where the continue stood, inside a
  // body without braces (`if (c) continue; else n += 1;`): after the last
  // turn the rest of that body is passed over.
  bool inside_body = false;
  for (uint64_t k = 0; k < values.count; ++k) {
    CheckInterrupt();
    RestoreReaderPosition(&body_start);
    token = body_first;
    if (!CountLoopIteration(token)) return kStatementFailed;
    auto variable = NewVariable(type, name, true, std::vector<int64_t>{1}, width);
    if (!variable) return kStatementFailed;
    variable->one_bit = type == dtype::kBit;
    if (!StoreLoopValue(*this, values, k, *variable)) return kStatementFailed;
    StatementResult r = ExecuteBody(circuit, token, std::move(variable));
    if (r == kStatementFailed || r == kStatementEnd || r == kStatementReturn) return r;
    if (r == kStatementDone && !braced) KeepBodyEnd(*this, token, body_end);
    inside_body = !braced && r != kStatementDone;
    if (r == kStatementBreak) break;
  }
  if (!inside_body) return kStatementDone;
  return PassBodyOver(*this, token, body_first, body_start, body_end) ? kStatementDone : kStatementFailed;
}

// A switch value or case label: an integer, exact at any width (a bit string
// past 64 bits keeps its bits). A real (a float, an angle, a complex value)
// is refused, as a real index is: `switch` matches as `==` does, and a real
// cut to an integer would match a case `==` says it is not.
bool OpenQASM::EvaluateSwitchValue(QuantumCircuit* circuit, Token& token, SwitchValue& out) {
  LocalVariables none;
  OperandBits exact;
  EvalResult<NumericValue> e = ::EvaluateNumericExpression(*this, circuit, token, none, exact);
  if (!e.ok) return false;
  out = SwitchValue{};
  const NumericValue& v = e.value;
  if (v.IsReal() || (v.wide && exact.exact != OperandBits::kBitString)) {
    fault_place = ValueEnd();
    return FailLimit(v.IsReal() ? QasmError::kInvalidArrayIndex : QasmError::kOutOfRange,
                     v.IsReal() ? "A switch value must be an integer." : kPast64BitsReport);
  }
  if (v.wide) {
    // Only a bit string standing alone is so wide; anything else with it was refused.
    out.wide_bits = std::move(exact.bits);
    while (!out.wide_bits.empty() && out.wide_bits.back() == 0) out.wide_bits.pop_back();
    return true;
  }
  out.negative = v.kind == NumericValue::kInt && v.Signed() < 0;
  out.word = v.bits;
  return true;
}

// The case values a switch has seen, to refuse a repeated one.
namespace {
class SwitchCases {
 public:
  // False when the value was there already.
  bool Insert(const SwitchValue& v) {
    if (!v.wide_bits.empty()) return wide_.insert(v.wide_bits).second;
    return (v.negative ? negative_ : non_negative_).insert(v.word).second;
  }

 private:
  std::unordered_set<uint64_t> non_negative_, negative_;
  std::set<std::vector<uint8_t>> wide_;
};
}  // namespace

StatementResult OpenQASM::ExecuteSwitch(QuantumCircuit* circuit, Token& token, uint64_t /*scope_index*/) {
  ReadToken(token);
  if (token.id != tok::kLeftParen) {
    Fail(QasmError::kLeftParenExpected, token);
    return kStatementFailed;
  }
  ReadToken(token);
  SwitchValue v;
  if (!EvaluateSwitchValue(circuit, token, v)) return kStatementFailed;
  ReadToken(token);
  if (token.id != tok::kRightParen) {
    Fail(QasmError::kRightParenExpected, token);
    return kStatementFailed;
  }
  ReadToken(token);
  if (token.id != tok::kLeftBrace) {
    Fail(QasmError::kLeftBraceExpected, token);
    return kStatementFailed;
  }
  // Only what the run needs is kept: the case values so far, to refuse a
  // repeated one, and where the clause that runs and the default start.
  // The values count as held by the statement.
  SwitchCases seen;
  // What is held from here on is this switch's default's alone.
  block_ends_.DropHeld();
  ReaderPosition chosen_body, default_body;
  bool have_chosen = false, have_default = false;
  ReadToken(token);
  while (token.id != tok::kRightBrace) {
    bool chosen = false, is_default = false;
    if (token.id == tok::kCase) {
      ReadToken(token);
      if (token.id == tok::kLeftBrace) {
        Fail(QasmError::kEmptyCase, token);
        return kStatementFailed;
      }
      auto value = [&](Token& t, std::size_t) {
        SwitchValue c;
        if (!EvaluateSwitchValue(circuit, t, c) || !CountValues(1, kSwitchCaseBytes + c.wide_bits.size()))
          return false;
        if (!seen.Insert(c)) return Fail(QasmError::kRepeatedCaseValue, t);
        chosen = chosen || c == v;
        ReadToken(t);
        return true;
      };
      if (!ReadList(token, tok::kLeftBrace, {1}, value, QasmError::kLeftBraceExpected)) return kStatementFailed;
    } else if (token.id == tok::kDefault) {
      if (have_default) {
        Fail(QasmError::kRepeatedDefault, token);
        return kStatementFailed;
      }
      have_default = is_default = true;
      ReadToken(token);
      if (token.id != tok::kLeftBrace) {
        Fail(QasmError::kLeftBraceExpected, token);
        return kStatementFailed;
      }
      SaveReaderPosition(&default_body);
    } else {
      Fail(token.id == tok::kEndOfInput ? QasmError::kUnexpectedEndOfFile : QasmError::kRightBraceExpected, token);
      return kStatementFailed;
    }
    if (chosen) {
      SaveReaderPosition(&chosen_body);
      have_chosen = true;
    }
    // The case that runs (this one, or the default where none matches) is
    // passed over here and read again when it runs, and the switches nested
    // in it pass over their cases then: where its case blocks end is kept
    // as it is passed over, so that none of them is read again. A default
    // runs only if no case matches, which the cases after it may still do:
    // its ends are held until the switch knows, and a default after the
    // case that runs keeps none.
    struct KeepCaseEnds {
      CaseEnds& mode;
      const CaseEnds was;
      ~KeepCaseEnds() { mode = was; }
    } keep{keep_case_ends_, keep_case_ends_};
    keep_case_ends_ = chosen ? CaseEnds::kKeep : is_default && !have_chosen ? CaseEnds::kHold : CaseEnds::kNone;
    if (!SkipBlock(token)) return kStatementFailed;
    ReadToken(token);
  }
  if (have_chosen)
    block_ends_.DropHeld();
  else
    block_ends_.KeepHeld();
  ReaderPosition after;
  SaveReaderPosition(&after);
  if (!have_chosen && !have_default) return kStatementDone;
  RestoreReaderPosition(have_chosen ? &chosen_body : &default_body);
  token = Token{};
  token.id = tok::kLeftBrace;
  token.text = "{";
  StatementResult r = ExecuteBlock(circuit, token, nullptr, nullptr);
  if (r == kStatementFailed || r == kStatementEnd || r == kStatementReturn) return r;
  RestoreReaderPosition(&after);
  token = Token{};
  token.id = tok::kRightBrace;
  token.text = "}";
  return r;  // done, or a break / continue for the enclosing loop
}

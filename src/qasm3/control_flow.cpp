// if / else, while, for and switch. Bodies are executed by re-reading them
// from saved reader positions; untaken branches and bodies are passed over
// by bracket matching, whatever statements they hold. break and continue
// end at their own loop.
#include <cmath>

#include "circuit/quantum_circuit.h"
#include "qasm3/openqasm.h"

namespace {

bool IsName(const Token& t) { return t.id == tok::kIdentifier || t.id == tok::kExponent; }


}  // namespace

// A braced block, or one statement in a scope of its own.
StatementResult OpenQASM::ExecuteBody(QuantumCircuit* circuit, Token& token,
                                      std::unique_ptr<ClassicalVariable> loop_variable) {
  if (token.id == tok::kLeftBrace) return ExecuteBlock(circuit, token, std::move(loop_variable), nullptr);
  if (scopes.size() >= InterpreterLimits::kMaxScopeDepth) {
    FailScopeDepth(token);
    return kStatementFailed;
  }
  scopes.emplace_back();
  const std::size_t depth = scopes.size();
  if (loop_variable) scopes.back().variables.push_back(std::move(loop_variable));
  StatementResult r = ExecuteStatement(circuit, token, depth - 1, false);
  while (scopes.size() >= depth) scopes.pop_back();
  if (r == kStatementBlockEnd) {
    Fail(QasmError::kInvalidInstruction, token);
    return kStatementFailed;
  }
  return r;
}

StatementResult OpenQASM::ExecuteIf(QuantumCircuit* circuit, Token& token, uint64_t /*scope_index*/) {
  ReadToken(token);
  if (token.id != tok::kLeftParen) {
    Fail(QasmError::kLeftParenExpected, token);
    return kStatementFailed;
  }
  LocalVariables none;
  BoolResult condition = EvaluateBoolExpression(circuit, token, none);
  if (!condition.ok) return kStatementFailed;
  ReadToken(token);
  StatementResult r = kStatementDone;
  if (condition.value) {
    r = ExecuteBody(circuit, token, nullptr);
    if (r != kStatementDone) return r;
  } else if (!SkipBranchStatement(token)) {
    return kStatementFailed;
  }
  Token next;
  ReadToken(next);
  if (next.id != tok::kElse) {
    PushBackText(next.text);
    return kStatementDone;
  }
  if (condition.value) return SkipBraces(next) ? kStatementDone : kStatementFailed;
  ReadToken(token);
  return ExecuteBody(circuit, token, nullptr);
}

StatementResult OpenQASM::ExecuteWhile(QuantumCircuit* circuit, Token& token) {
  ReaderPosition condition_start;
  SaveReaderPosition(&condition_start);
  LocalVariables none;
  for (;;) {
    CheckInterrupt();
    RestoreReaderPosition(&condition_start);
    ReadToken(token);
    if (token.id != tok::kLeftParen) {
      Fail(QasmError::kLeftParenExpected, token);
      return kStatementFailed;
    }
    BoolResult condition = EvaluateBoolExpression(circuit, token, none);
    if (!condition.ok) return kStatementFailed;
    ReadToken(token);
    if (!condition.value) return SkipBranchStatement(token) ? kStatementDone : kStatementFailed;
    if (!CountLoopIterations(token)) return kStatementFailed;
    const Token body_first = token;
    ReaderPosition body_start;
    SaveReaderPosition(&body_start);
    StatementResult r = ExecuteBody(circuit, token, nullptr);
    if (r == kStatementFailed || r == kStatementEnd || r == kStatementReturn) return r;
    if (r == kStatementBreak) {
      RestoreReaderPosition(&body_start);
      token = body_first;
      return SkipBranchStatement(token) ? kStatementDone : kStatementFailed;
    }
  }
}

// The values of an integer range [start:stop] or [start:step:stop] (parts
// 2 or 3; stop included), counted exactly; the current token is its "]".
template <typename Make>
static std::unique_ptr<ClassicalVariable> IntegerRangeValues(OpenQASM& q, const NumericValue* exact, int parts,
                                                             Token& token, Make make) {
  const __int128 start = exact[0].Signed();
  const __int128 step = parts == 3 ? exact[1].Signed() : 1;
  const __int128 stop = exact[parts - 1].Signed();
  if (step == 0) {
    q.Fail(QasmError::kNonNegativeIntegerExpected, token);
    return nullptr;
  }
  const __int128 diff = stop - start;
  const __int128 count = (diff > 0 && step < 0) || (diff < 0 && step > 0) ? 0 : diff / step + 1;
  if (count > static_cast<__int128>(InterpreterLimits::kMaxArrayElements)) {
    q.Fail(QasmError::kOutOfRange, token);
    return nullptr;
  }
  auto values = make(static_cast<std::size_t>(count));
  for (__int128 k = 0; k < count; ++k)
    if (!q.StoreNumeric(*values, static_cast<uint64_t>(k), NumericValue::Int(static_cast<int64_t>(start + k * step))))
      return nullptr;
  q.ReadToken(token);
  return values;
}

// The values a for loop visits, as a constant variable of the loop's type.
std::unique_ptr<ClassicalVariable> OpenQASM::ForLoopValues(QuantumCircuit* circuit, Token& token, DataType type,
                                                           int64_t width) {
  LocalVariables none;
  auto make = [&](std::size_t n) {
    return std::make_unique<ClassicalVariable>(type, "loop_variable_template", true,
                                               std::vector<int64_t>{static_cast<int64_t>(n)}, width);
  };
  const bool integer_loop = type == dtype::kInt || type == dtype::kUint;
  if (token.id == tok::kLeftBracket) {
    // [start:stop] or [start:step:stop]: a range of values, stop included.
    // An int or uint loop over integer bounds counts exactly in 64 bits.
    double v[3] = {0, 0, 0};
    NumericValue exact[3];
    bool integer_range = integer_loop;
    int parts = 0;
    ReadToken(token);
    for (;;) {
      RealResult e;
      if (integer_loop) {
        NumericResult n = EvaluateNumericExpression(circuit, token, none);
        e = {n.ok, n.value.AsDouble()};
        exact[parts] = n.value;
        integer_range = integer_range && !n.value.IsReal();
      } else {
        e = EvaluateReal(circuit, token);
      }
      if (!e.ok) return nullptr;
      if (!std::isfinite(e.value)) {
        Fail(QasmError::kOutOfRange, token);
        return nullptr;
      }
      v[parts++] = e.value;
      ReadToken(token);
      if (token.id == tok::kColon && parts < 3) {
        ReadToken(token);
        continue;
      }
      break;
    }
    if (token.id != tok::kRightBracket) {
      Fail(QasmError::kRightBracketExpected, token);
      return nullptr;
    }
    if (integer_range) return IntegerRangeValues(*this, exact, parts, token, make);
    double start = v[0], step = 1, stop = v[0];
    if (parts == 2) stop = v[1];
    if (parts == 3) {
      step = v[1];
      stop = v[2];
    }
    if (step == 0) {
      Fail(QasmError::kNonNegativeIntegerExpected, token);
      return nullptr;
    }
    const double span = (stop - start) / step;
    const double count = span < 0 ? 0 : std::floor(span + 1e-9) + 1;
    if (count > static_cast<double>(InterpreterLimits::kMaxArrayElements)) {
      Fail(QasmError::kOutOfRange, token);
      return nullptr;
    }
    auto values = make(static_cast<std::size_t>(count));
    for (uint64_t k = 0; k < static_cast<uint64_t>(count); ++k)
      if (!StoreDouble(*values, k, start + static_cast<double>(k) * step)) return nullptr;
    ReadToken(token);
    return values;
  }
  if (token.id == tok::kLeftBrace) {
    std::vector<std::complex<double>> items;
    std::vector<NumericValue> integers;
    ReadToken(token);
    while (token.id != tok::kRightBrace) {
      if (type == dtype::kComplex32 || type == dtype::kComplex64) {
        ComplexResult c = TryEvaluateComplex(circuit, token, none);
        if (!c.ok) return nullptr;
        items.push_back(c.value);
      } else if (integer_loop) {
        NumericResult n = EvaluateNumericExpression(circuit, token, none);
        if (!n.ok) return nullptr;
        items.push_back(n.value.AsDouble());
        integers.push_back(n.value);
      } else {
        RealResult e = EvaluateReal(circuit, token);
        if (!e.ok) return nullptr;
        items.push_back(e.value);
      }
      if (items.size() > InterpreterLimits::kMaxArrayElements) {
        Fail(QasmError::kOutOfRange, token);
        return nullptr;
      }
      ReadToken(token);
      if (token.id == tok::kComma) {
        ReadToken(token);
      } else if (token.id != tok::kRightBrace) {
        Fail(token.id == tok::kEndOfInput ? QasmError::kUnexpectedEndOfFile : QasmError::kInvalidParameter, token);
        return nullptr;
      }
    }
    auto values = make(items.size());
    for (std::size_t k = 0; k < items.size(); ++k)
      if (integer_loop ? !StoreNumeric(*values, k, integers[k]) : !StoreComplex(*values, k, items[k])) return nullptr;
    ReadToken(token);
    return values;
  }
  if (IsName(token)) {
    ClassicalVariable* source = LookupVariable(token.text);
    if (source == nullptr) {
      Fail(QasmError::kInvalidParameter, token);
      return nullptr;
    }
    std::vector<int64_t> indices;
    ReadToken(token);
    if (token.id == tok::kLeftBracket) {
      IndexListResult list = ParseIndexList(circuit, token, source->count);
      if (!list.ok) return nullptr;
      indices = list.indices;
      ReadToken(token);
    } else {
      for (int64_t i = 0; i < source->count; ++i) indices.push_back(i);
    }
    auto values = make(indices.size());
    for (std::size_t k = 0; k < indices.size(); ++k)
      if (!ConvertElement(*source, static_cast<uint64_t>(indices[k]), *values, k)) return nullptr;
    return values;
  }
  Fail(QasmError::kInvalidInstruction, token);
  return nullptr;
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
      if (token.id == tok::kLeftBracket) {
        DesignatorResult d = ParseDesignator(circuit, token);
        if (!d.ok) {
          if (error_code != QasmError::kRightBracketExpected) Fail(QasmError::kNonNegativeIntegerExpected, token);
          return kStatementFailed;
        }
        width = static_cast<int64_t>(d.value);
        ReadToken(token);
      }
      if (type_token == tok::kFloat) {
        if (width != 32 && width != 64) {
          Fail(QasmError::kUnsupportedFloatWidth, token);
          return kStatementFailed;
        }
        type = width == 32 ? dtype::kFloat32 : dtype::kFloat64;
      } else {
        if (width < 1 || width > 64) {
          Fail(QasmError::kOutOfRange, token);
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
            if (d.ok || error_code != QasmError::kRightBracketExpected) Fail(QasmError::kUnsupportedFloatWidth, token);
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
  std::unique_ptr<ClassicalVariable> values = ForLoopValues(circuit, token, type, width);
  if (!values) return kStatementFailed;
  // token: the first token of the body.
  const Token body_first = token;
  ReaderPosition body_start;
  SaveReaderPosition(&body_start);
  if (values->count == 0) return SkipBranchStatement(token) ? kStatementDone : kStatementFailed;
  // A loop that alone goes past the limit is refused before it starts.
  if (static_cast<uint64_t>(values->count) > loop_iteration_limit) {
    CountLoopIterations(token, static_cast<uint64_t>(values->count));
    return kStatementFailed;
  }
  for (int64_t k = 0; k < values->count; ++k) {
    CheckInterrupt();
    RestoreReaderPosition(&body_start);
    token = body_first;
    if (!CountLoopIterations(token)) return kStatementFailed;
    auto variable = std::make_unique<ClassicalVariable>(type, name, true, std::vector<int64_t>{1}, width);
    if (!ConvertElement(*values, static_cast<uint64_t>(k), *variable, 0)) return kStatementFailed;
    StatementResult r = ExecuteBody(circuit, token, std::move(variable));
    if (r == kStatementFailed || r == kStatementEnd || r == kStatementReturn) return r;
    if (r == kStatementBreak) {
      RestoreReaderPosition(&body_start);
      token = body_first;
      return SkipBranchStatement(token) ? kStatementDone : kStatementFailed;
    }
  }
  return kStatementDone;
}

// A switch value or case label: an integer, exact in 64 bits; a float must
// have its integer part in range.
bool OpenQASM::EvaluateSwitchValue(QuantumCircuit* circuit, Token& token, int64_t& out) {
  LocalVariables none;
  NumericResult e = EvaluateNumericExpression(circuit, token, none);
  if (!e.ok) return false;
  if (!e.value.IsReal()) {
    out = e.value.Signed();
    return true;
  }
  return DoubleToInt64(e.value.real, out) || Fail(QasmError::kOutOfRange, token);
}

StatementResult OpenQASM::ExecuteSwitch(QuantumCircuit* circuit, Token& token, uint64_t /*scope_index*/) {
  ReadToken(token);
  if (token.id != tok::kLeftParen) {
    Fail(QasmError::kLeftParenExpected, token);
    return kStatementFailed;
  }
  ReadToken(token);
  int64_t v = 0;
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
  struct Clause {
    std::vector<int64_t> values;
    bool is_default = false;
    ReaderPosition body;
  };
  std::vector<Clause> clauses;
  bool have_default = false;
  ReadToken(token);
  while (token.id != tok::kRightBrace) {
    Clause clause;
    if (token.id == tok::kCase) {
      ReadToken(token);
      while (token.id != tok::kLeftBrace) {
        int64_t c = 0;
        if (!EvaluateSwitchValue(circuit, token, c)) return kStatementFailed;
        for (const Clause& other : clauses)
          for (int64_t x : other.values)
            if (x == c) {
              Fail(QasmError::kRepeatedCaseValue, token);
              return kStatementFailed;
            }
        for (int64_t x : clause.values)
          if (x == c) {
            Fail(QasmError::kRepeatedCaseValue, token);
            return kStatementFailed;
          }
        clause.values.push_back(c);
        ReadToken(token);
        if (token.id == tok::kComma) ReadToken(token);
        else if (token.id != tok::kLeftBrace) {
          Fail(QasmError::kLeftBraceExpected, token);
          return kStatementFailed;
        }
      }
      if (clause.values.empty()) {
        Fail(QasmError::kEmptyCase, token);
        return kStatementFailed;
      }
    } else if (token.id == tok::kDefault) {
      if (have_default) {
        Fail(QasmError::kRepeatedDefault, token);
        return kStatementFailed;
      }
      have_default = true;
      clause.is_default = true;
      ReadToken(token);
      if (token.id != tok::kLeftBrace) {
        Fail(QasmError::kLeftBraceExpected, token);
        return kStatementFailed;
      }
    } else {
      Fail(token.id == tok::kEndOfInput ? QasmError::kUnexpectedEndOfFile : QasmError::kRightBraceExpected, token);
      return kStatementFailed;
    }
    SaveReaderPosition(&clause.body);
    if (!SkipBlock(token)) return kStatementFailed;
    clauses.push_back(std::move(clause));
    ReadToken(token);
  }
  ReaderPosition after;
  SaveReaderPosition(&after);
  const Clause* chosen = nullptr;
  for (const Clause& c : clauses)
    for (int64_t x : c.values)
      if (x == v && chosen == nullptr) chosen = &c;
  if (chosen == nullptr)
    for (const Clause& c : clauses)
      if (c.is_default && chosen == nullptr) chosen = &c;
  if (chosen == nullptr) return kStatementDone;
  RestoreReaderPosition(&chosen->body);
  token.id = tok::kLeftBrace;
  token.text = "{";
  StatementResult r = ExecuteBlock(circuit, token, nullptr, nullptr);
  if (r == kStatementFailed || r == kStatementEnd || r == kStatementReturn) return r;
  RestoreReaderPosition(&after);
  token.id = tok::kRightBrace;
  token.text = "}";
  return r;  // done, or a break / continue for the enclosing loop
}

// The interpreter's entries to expression evaluation.
//
// PROVISIONAL: a small recursive-descent evaluator of real expressions
// (numbers, constants, scalar variables, + - * / % **, parentheses, the
// elementary functions) that lets the statements run until the full
// evaluators of src/qasm3/eval/ take these entries over.
#include <cmath>
#include <stdexcept>

#include "circuit/quantum_circuit.h"
#include "qasm3/openqasm.h"

namespace {

struct MiniEvaluator {
  OpenQASM& q;
  QuantumCircuit* circuit;
  LocalVariables* locals = nullptr;

  [[noreturn]] void Fail(ErrorCode code) {
    q.error_code = code;
    throw std::runtime_error("Expression can't be evaluated.");
  }
  Token& t() { return q.current_token; }
  void Next() { q.AdvanceToken(); }

  double Expression() { return Comparison(); }
  double Comparison() {
    double a = Additive();
    for (;;) {
      TokenId id = t().id;
      if (id == tok::kEqualEqual || id == tok::kNotEqual || id == tok::kLess || id == tok::kGreater ||
          id == tok::kLessEqual || id == tok::kGreaterEqual) {
        Next();
        double b = Additive();
        switch (id) {
          case tok::kEqualEqual: a = a == b; break;
          case tok::kNotEqual: a = a != b; break;
          case tok::kLess: a = a < b; break;
          case tok::kGreater: a = a > b; break;
          case tok::kLessEqual: a = a <= b; break;
          default: a = a >= b; break;
        }
      } else {
        return a;
      }
    }
  }
  double Additive() {
    double a = Multiplicative();
    while (t().id == tok::kPlus || t().id == tok::kMinus) {
      TokenId op = t().id;
      Next();
      double b = Multiplicative();
      a = op == tok::kPlus ? a + b : a - b;
    }
    return a;
  }
  double Multiplicative() {
    double a = Unary();
    while (t().id == tok::kAsterisk || t().id == tok::kSlash || t().id == tok::kPercent) {
      TokenId op = t().id;
      Next();
      double b = Unary();
      if (op == tok::kAsterisk) a *= b;
      else if (op == tok::kSlash) a /= b;
      else a = std::fmod(a, b);
    }
    return a;
  }
  double Unary() {
    if (t().id == tok::kMinus) {
      Next();
      return -Unary();
    }
    if (t().id == tok::kPlus) {
      Next();
      return Unary();
    }
    return Power();
  }
  double Power() {
    double a = Primary();
    if (t().id == tok::kPower) {
      Next();
      double b = Unary();
      return std::pow(a, b);
    }
    return a;
  }
  double Primary() {
    Token& c = t();
    switch (c.id) {
      case tok::kNumber: {
        NumberResult n = q.ParseNumber(c);
        if (!n.ok) Fail(21);
        Next();
        return n.value;
      }
      case tok::kFullStop: {
        NumberResult n = q.ParseNumber(c);
        if (!n.ok) Fail(21);
        Next();
        return n.value;
      }
      case tok::kPi: Next(); return M_PI;
      case tok::kTau: Next(); return 2 * M_PI;
      case tok::kEuler: Next(); return M_E;
      case tok::kTrue: Next(); return 1;
      case tok::kFalse: Next(); return 0;
      case tok::kLeftParen: {
        Next();
        double v = Expression();
        if (t().id != tok::kRightParen) Fail(7);
        Next();
        return v;
      }
      case tok::kSin: case tok::kCos: case tok::kTan: case tok::kExp: case tok::kSqrt: case tok::kLn: {
        TokenId f = c.id;
        Next();
        if (t().id != tok::kLeftParen) Fail(4);
        Next();
        double v = Expression();
        if (t().id != tok::kRightParen) Fail(7);
        Next();
        switch (f) {
          case tok::kSin: return std::sin(v);
          case tok::kCos: return std::cos(v);
          case tok::kTan: return std::tan(v);
          case tok::kExp: return std::exp(v);
          case tok::kSqrt: return std::sqrt(v);
          default: return std::log(v);
        }
      }
      case tok::kIdentifier: {
        ClassicalVariable* v = nullptr;
        if (locals)
          for (ClassicalVariable* l : *locals)
            if (l->name == c.text) v = l;
        if (v == nullptr) v = q.LookupVariable(c.text);
        if (v == nullptr) Fail(18);
        Next();
        uint64_t index = 0;
        if (t().id == tok::kLeftBracket) {
          IndexListResult list = q.ParseIndexList(circuit, t(), v->count);
          if (!list.ok || list.indices.size() != 1) Fail(41);
          index = static_cast<uint64_t>(list.indices[0]);
          Next();
          if (v->type == dtype::kBit) {
            if (circuit && q.IsMeasuredBit(*circuit, v->name, index)) q.RunForClassicalValues(circuit);
            return q.ReadBit(v, index);
          }
        }
        switch (v->type) {
          case dtype::kBit: {
            if (circuit)
              for (int64_t i = 0; i < v->count; ++i)
                if (q.IsMeasuredBit(*circuit, v->name, static_cast<uint64_t>(i))) {
                  q.RunForClassicalValues(circuit);
                  break;
                }
            double value = 0;
            for (int64_t i = v->count; i-- > 0;) value = value * 2 + q.ReadBit(v, static_cast<uint64_t>(i));
            return value;
          }
          case dtype::kInt: return static_cast<double>(v->storage.GetInt(index));
          case dtype::kUint: return static_cast<double>(v->storage.GetUint(index));
          case dtype::kFloat32: return v->storage.GetFloat(index);
          case dtype::kFloat64: return v->storage.GetDouble(index);
          case dtype::kComplex32: return v->storage.GetComplexFloat(index).real();
          case dtype::kComplex64: return v->storage.GetComplexDouble(index).real();
          case dtype::kBool: return v->storage.GetBool(index) ? 1 : 0;
          case dtype::kAngle: {
            AngleValue a = v->storage.GetAngle(index);
            return a.two_pi * static_cast<double>(a.value) / std::ldexp(1.0, static_cast<int>(a.width));
          }
          default: Fail(42);
        }
      }
      case tok::kMeasure:
        Fail(circuit == nullptr ? 29 : 48);
      default:
        Fail(19);
    }
  }
};

}  // namespace

RealResult OpenQASM::EvaluateRealExpression(QuantumCircuit* circuit, Token& token, LocalVariables& locals) {
  RealResult r;
  current_token = token;
  try {
    MiniEvaluator e{*this, circuit, &locals};
    r.value = e.Expression();
    r.ok = true;
  } catch (const std::exception&) {
    return r;
  }
  token = current_token;
  PushBackText(token.text);
  return r;
}

BoolResult OpenQASM::EvaluateBoolExpression(QuantumCircuit* circuit, Token& token, LocalVariables& locals) {
  RealResult r = EvaluateRealExpression(circuit, token, locals);
  return {r.ok, r.value != 0};
}

ComplexFloatResult OpenQASM::EvaluateComplexFloatExpression(QuantumCircuit* circuit, Token& token,
                                                            LocalVariables& locals) {
  RealResult r = EvaluateRealExpression(circuit, token, locals);
  return {r.ok, std::complex<float>(static_cast<float>(r.value), 0.0f)};
}

AngleValue OpenQASM::EvaluateAngleExpression(QuantumCircuit* circuit, LocalVariables& /*locals*/) {
  MiniEvaluator e{*this, circuit};
  return AngleFromRadiansWithWidth(e.Expression(), 64);
}

std::complex<double> OpenQASM::EvaluateComplexExpression(QuantumCircuit* circuit, LocalVariables& /*locals*/) {
  MiniEvaluator e{*this, circuit};
  return {e.Expression(), 0.0};
}

ComplexResult OpenQASM::TryEvaluateComplex(QuantumCircuit* circuit, Token& token, LocalVariables& locals) {
  ComplexResult r;
  current_token = token;
  try {
    r.value = EvaluateComplexExpression(circuit, locals);
    r.ok = true;
  } catch (const std::exception&) {
    return r;
  }
  token = current_token;
  PushBackText(token.text);
  return r;
}

ArrayEvalResult<uint8_t> OpenQASM::EvaluateBitArrayExpression(QuantumCircuit* circuit, Token& token,
                                                              LocalVariables& locals) {
  ArrayEvalResult<uint8_t> r;
  if (token.id == tok::kIdentifier && token.value == kStringLiteralMark) {
    for (auto c = token.text.rbegin(); c != token.text.rend(); ++c)
      if (*c == '0' || *c == '1') r.values.push_back(*c == '1');
    r.ok = 1;
    ReadToken(token);
    PushBackText(token.text);
    return r;
  }
  RealResult v = EvaluateRealExpression(circuit, token, locals);
  if (!v.ok) return r;
  uint64_t bits = static_cast<uint64_t>(v.value);
  for (int i = 0; i < 64; ++i) r.values.push_back((bits >> i) & 1);
  r.ok = 1;
  return r;
}

ArrayEvalResult<double> OpenQASM::EvaluateRealArrayExpression(QuantumCircuit*, Token& token, LocalVariables&) {
  Fail(48, token);
  return {};
}

ArrayEvalResult<AngleValue> OpenQASM::EvaluateAngleArrayExpression(QuantumCircuit*, Token& token, LocalVariables&) {
  Fail(48, token);
  return {};
}

ArrayEvalResult<std::complex<double>> OpenQASM::EvaluateComplexArrayExpression(QuantumCircuit*, Token& token,
                                                                               LocalVariables&) {
  Fail(48, token);
  return {};
}

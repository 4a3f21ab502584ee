// Values stored into bit variables. An integer expression keeps its integer
// meaning there: it is evaluated as an `int` initialiser would be and its low
// bits are stored, two's complement, so `bit[8] b = -2;` and `bit[8] b = ~1;`
// both store 11111110. Only an expression with a bit-string operand (a bit
// variable, a string literal...) is evaluated as a bit vector, whose length
// and zero-filling operators are what its operands mean, unless its value is
// a truth: a comparison or a logical operator as its top-level operator,
// however many parentheses enclose it, gives the truth that a condition or a
// bool store gives, whatever its operands. A cast to bit[n] reads its
// argument by the same rule; the evaluators ask through their context. What
// an expression is, is read by the evaluators' own precedence ladder.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qasm3/eval/integer_values.h"
#include "qasm3/eval/precedence_ladder_impl.h"
#include "qasm3/eval/value_encodings.h"
#include "qasm3/look_ahead.h"
#include "qasm3/openqasm.h"

using namespace tok;

namespace {

// Types whose values an integer expression reads as numbers (a complex
// value, its real part); every other operand (bit and angle values, whole
// arrays) is read as bits.
bool ReadsAsNumber(DataType type) {
  return type == dtype::kInt || type == dtype::kUint || type == dtype::kFloat32 || type == dtype::kFloat64 ||
         type == dtype::kBool || type == dtype::kComplex32 || type == dtype::kComplex64;
}

// What an expression is as a store into bits sees it: whether its value is a
// truth (its top-level operator a comparison, `&&` or `||`) and whether it
// has a bit-string operand outside the arguments of what gives a number.
struct StoreShape {
  bool truth = false;
  bool bits = false;
};

// Reads an expression on the evaluators' precedence ladder without
// evaluating it: operators combine the shapes of their operands, and an
// operand is read to its end. Nothing runs (no call, no measurement), so
// it reads ahead safely. Anything that is no expression throws.
class StoreShapeReader : public PrecedenceLadder<StoreShapeReader, StoreShape> {
  using Base = PrecedenceLadder<StoreShapeReader, StoreShape>;
  friend Base;

 public:
  StoreShapeReader(OpenQASM& q, const Locals& locals) : Base(q, nullptr, locals), q_(q) {}
  using Base::ParseLogicalOr;

  StoreShape ParsePrimary() {
    Token& t = ctx_.CurrentToken();
    const int id = t.id;
    switch (id) {
      case kLeftParen: {
        ctx_.AdvanceToken();
        const StoreShape inside = ParseLogicalOr();
        Expect(kRightParen);
        return inside;  // parentheses change nothing
      }
      case kNumber:
        q_.ReadNumericLiteral(t);  // an exponent's sign is no operator
        q_.AdvancePastNumber();
        return Number();
      case kTrue: case kFalse: case kPi: case kTau: case kEuler:
        ctx_.AdvanceToken();
        return Number();
      case kIdentifier: return ParseName();
      case kMeasure:
        ctx_.AdvanceToken();
        // The operand: "$" and its number, read as the measurement reads
        // it, or a register and its index parts.
        if (ctx_.CurrentToken().id == kDollar) {
          if (!q_.ReadPhysicalQubitDigits(ctx_.CurrentToken())) throw EvalFailure("no qubit");
          ctx_.AdvanceToken();
          return Bits();
        }
        ctx_.AdvanceToken();
        while (ctx_.CurrentToken().id == kLeftBracket) SkipIndexPart();
        return Bits();
      case kRotl:
      case kRotr:
        SkipArguments();
        return Bits();
      case kSin: case kCos: case kTan: case kLn: case kLog: case kExp: case kSqrt: case kCbrt: case kAsin:
      case kAcos: case kAtan: case kCeiling: case kFloor: case kMod: case kPopcount: case kReal: case kImag:
      case kSizeof:
        // A number, whatever its arguments are.
        SkipArguments();
        return Number();
      case kBit: case kAngle: case kComplex: case kInt: case kUint: case kFloat: case kBool: {
        ctx_.AdvanceToken();
        while (ctx_.CurrentToken().id == kLeftBracket) SkipIndexPart();  // its designator
        ReadArguments();
        // A cast to bits or an angle gives bits; one to a number, a number.
        return id == kBit || id == kAngle ? Bits() : Number();
      }
      default:
        throw EvalFailure("no operand");  // "[" or "{" starts none, nor does anything else
    }
  }

  // Whether a bit-string operand was read, up to wherever the reading stopped.
  bool SawBits() const { return saw_bits_; }

 private:
  using Base::ctx_;
  using Base::locals_;

  StoreShape Number() { return {}; }
  StoreShape Bits() {
    saw_bits_ = true;
    return {false, true};
  }

  StoreShape Combine(int op, const StoreShape& left, const StoreShape& right) {
    return {IsTruthValued(op), left.bits || right.bits};
  }
  void CheckShift() {}
  uint64_t ShiftCountOperand() {
    ParseAdditive();  // a count does not make its shift a bit string
    return 0;
  }
  StoreShape ShiftBy(int, StoreShape value, uint64_t) { return {false, value.bits}; }
  StoreShape Concatenate(StoreShape) {
    ctx_.AdvanceToken();
    ParseMultiplicative();
    return Bits();  // "++" joins bit strings
  }
  void CheckUnary(int) {}
  // `!` gives a truth, `~` and `-` a value of their operand's kind.
  StoreShape ApplyUnary(int op, StoreShape value) { return {op == kExclamation, value.bits}; }
  void CountPrimary(const StoreShape&) {}
  void CountOperation(const StoreShape&) {}

  void Expect(int id) {
    if (ctx_.CurrentToken().id != id) throw EvalFailure("unclosed");
    ctx_.AdvanceToken();
  }
  // "(" arguments ")", each an expression; the current token is the word before it.
  void SkipArguments() {
    ctx_.AdvanceToken();
    ReadArguments();
  }
  void ReadArguments() {
    Expect(kLeftParen);
    ReadArgumentList(kRightParen);
    Expect(kRightParen);
  }
  // Expressions up to the closing token, read as every list is.
  void ReadArgumentList(TokenId close) {
    ReadCommaList(
        ctx_.CurrentToken(), close, {}, [this](Token&) { ctx_.AdvanceToken(); },
        [this](Token&, std::size_t) {
          ParseLogicalOr();
          return true;
        },
        [](Token&, ListFault) -> bool { throw EvalFailure("unclosed"); });
  }
  // "[" index "]": a brace list, or components of expressions and ranges.
  // Gives the number of components that are single indices.
  uint64_t SkipIndexPart() {
    ctx_.AdvanceToken();
    uint64_t singles = 0;
    if (ctx_.CurrentToken().id == kLeftBrace) {
      ctx_.AdvanceToken();
      ReadArgumentList(kRightBrace);
      Expect(kRightBrace);
    } else {
      bool range = false;
      for (;;) {
        const int id = ctx_.CurrentToken().id;
        if (id == kRightBracket || id == kComma) {
          singles += range ? 0 : 1;
          range = false;
          if (id == kRightBracket) break;
          ctx_.AdvanceToken();
          continue;
        }
        if (id == kColon) {
          range = true;
          ctx_.AdvanceToken();
          continue;
        }
        // A designator may be a type (complex[float[64]]).
        if (id == kFloat) {
          ctx_.AdvanceToken();
          while (ctx_.CurrentToken().id == kLeftBracket) SkipIndexPart();
          continue;
        }
        ParseLogicalOr();
        const int next = ctx_.CurrentToken().id;
        if (next != kColon && next != kComma && next != kRightBracket) break;
      }
    }
    Expect(kRightBracket);
    return singles;
  }

  StoreShape ParseName() {
    Token& t = ctx_.CurrentToken();
    if (t.value == kStringLiteralMark) {
      ctx_.AdvanceToken();
      return Bits();
    }
    const std::string name = t.text;
    if (const SubroutineDefinition* def = q_.FindSubroutine(name)) {
      const DataType returns = static_cast<DataType>(def->return_type);
      SkipArguments();
      return ReadsAsNumber(returns) ? Number() : Bits();
    }
    const ClassicalVariable* v = locals_.Find(name);
    if (v == nullptr) v = ctx_.LookupVariable(name);
    ctx_.AdvanceToken();
    // A name that is no variable reads as a bit-string literal.
    if (v == nullptr || !ReadsAsNumber(v->type)) {
      while (ctx_.CurrentToken().id == kLeftBracket) SkipIndexPart();
      return Bits();
    }
    if (ctx_.CurrentToken().id != kLeftBracket) return v->IsArray() ? Bits() : Number();  // a whole array
    // Positions of a scalar's bits are a bit string; an element of an array
    // is a number, and its bits after a further bracket are again.
    if (!v->IsArray()) {
      SkipIndexPart();
      return Bits();
    }
    // Each single index takes one dimension away; a part after the last
    // selects bits of the element.
    uint64_t dimensions = v->dims.size();
    while (ctx_.CurrentToken().id == kLeftBracket) {
      if (dimensions == 0) {
        SkipIndexPart();
        return Bits();
      }
      const uint64_t singles = SkipIndexPart();
      dimensions -= singles < dimensions ? singles : dimensions;
    }
    return Number();
  }

  OpenQASM& q_;
  bool saw_bits_ = false;
};

}  // namespace

bool OpenQASM::IsBitVectorExpression(const Token& first, const LocalVariables& locals) {
  LookAhead restore(*this);
  const Token current = current_token;
  current_token = first;
  StoreShapeReader reader(*this, locals);
  bool bit_vector = false;
  try {
    const StoreShape shape = reader.ParseLogicalOr();
    bit_vector = !shape.truth && shape.bits;
  } catch (const std::bad_alloc&) {
    current_token = current;
    throw;
  } catch (const std::exception&) {
    // Not an expression the ladder reads to its end: what it read decides,
    // and the evaluator that reads it next gives the report.
    bit_vector = reader.SawBits();
  }
  current_token = current;
  return bit_vector;
}

bool OpenQASM::IsBitwiseNotOfBits(const Token& first) {
  LookAhead restore(*this);
  Token t = first;
  int depth = 0;
  bool negated = false;
  for (;;) {
    switch (t.id) {
      case kLeftParen:
        ++depth;
        break;
      case kRightParen:
        if (depth == 0) return negated;  // the print's own closing bracket
        --depth;
        break;
      case kComma:
        if (depth == 0) return negated;
        return false;
      case kTilde:
        negated = true;
        break;
      case kAmpersand:  // ~c & "11" is still a value of bits
      case kBar:
      case kCaret:
        break;
      case kIdentifier: {
        if (t.value != kStringLiteralMark) {
          const ClassicalVariable* v = LookupVariable(t.text);
          if (v == nullptr || v->type != dtype::kBit) return false;
        }
        ReadToken(t);
        // Positions: whatever stands between the brackets picks bits, it is not an operand.
        while (t.id == kLeftBracket) {
          int inner = 1;
          while (inner > 0) {
            ReadToken(t);
            if (t.id == kEndOfInput || t.id == kSemicolon) return false;
            if (t.id == kLeftBracket) ++inner;
            if (t.id == kRightBracket) --inner;
          }
          ReadToken(t);
        }
        continue;
      }
      default:
        // Arithmetic, comparisons and logical operators read bits as a number.
        return false;
    }
    ReadToken(t);
  }
}

bool OpenQASM::IsNameAlone(const Token& first) {
  if (first.id != kIdentifier || first.value == kStringLiteralMark) return false;
  LookAhead restore(*this);
  Token t;
  ReadToken(t);
  while (t.id == kLeftBracket) {
    // Whatever stands between the brackets picks elements: it is no operator of the argument.
    for (int depth = 1; depth > 0;) {
      ReadToken(t);
      if (t.id == kEndOfInput || t.id == kSemicolon) return false;
      if (t.id == kLeftBracket) ++depth;
      if (t.id == kRightBracket) --depth;
    }
    ReadToken(t);
  }
  return t.id == kComma || t.id == kRightParen;
}

bool OpenQASM::IndexPartIsSingle() {
  LookAhead restore(*this);
  // Of parts that follow each other (`c[1:3][0]`) the last decides, as the
  // last selects from what the parts before it selected.
  for (;;) {
    Token t;
    ReadToken(t);
    bool single = t.id != kLeftBrace && t.id != kRightBracket;
    // A ":" or "," of the part itself makes it a range or a list; inside the
    // brackets of an index expression they are the expression's.
    for (int depth = 0; t.id != kRightBracket || depth > 0;) {
      switch (t.id) {
        case kLeftParen:
        case kLeftBracket:
        case kLeftBrace: ++depth; break;
        case kRightParen:
        case kRightBrace: --depth; break;
        case kRightBracket: --depth; break;
        case kColon:
        case kComma:
          if (depth == 0) single = false;
          break;
        case kEndOfInput:
        case kSemicolon: return false;
        default: break;
      }
      ReadToken(t);
    }
    ReadToken(t);
    if (t.id != kLeftBracket) return single;
  }
}

bool OpenQASM::IntegerBits(const NumericValue& value, uint64_t width, std::vector<uint8_t>& bits) {
  try {
    bits = IntegerToBitVector(*this, value, width);
  } catch (const EvalFailure&) {
    return false;
  }
  return true;
}

ArrayEvalResult<uint8_t> OpenQASM::EvaluateBitStore(QuantumCircuit* circuit, Token& token, uint64_t width,
                                                    const LocalVariables& locals) {
  if (IsBitVectorExpression(token, locals)) return EvaluateBitArrayExpression(circuit, token, locals);
  ArrayEvalResult<uint8_t> r;
  NumericResult n = EvaluateNumericExpression(circuit, token, locals);
  r.ok = n.ok && IntegerBits(n.value, width, r.values);
  return r;
}

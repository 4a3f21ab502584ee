// Values stored into bit variables. An integer expression keeps its integer
// meaning there: it is evaluated as an `int` initialiser would be and its low
// bits are stored, two's complement, so `bit[8] b = -2;` and `bit[8] b = ~1;`
// both store 11111110. Only an expression with a bit-string operand (a bit
// variable, a string literal...) is evaluated as a bit vector, whose length
// and zero-filling operators are what its operands mean, unless its value is
// a truth: a comparison or a logical operator at its top level gives the
// truth that a condition or a bool store gives, whatever its operands. A cast
// to bit[n] reads its argument by the same rule; the evaluators ask through
// their context.
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qasm3/eval/integer_values.h"
#include "qasm3/eval/value_encodings.h"
#include "qasm3/openqasm.h"

using namespace tok;

namespace {

bool IsOpening(TokenId id) { return id == kLeftParen || id == kLeftBracket || id == kLeftBrace; }
bool IsClosing(TokenId id) { return id == kRightParen || id == kRightBracket || id == kRightBrace; }

// Types whose values an integer expression reads as numbers; every other
// operand (bit, angle and complex values, whole arrays) is read as bits.
bool ReadsAsNumber(DataType type) {
  return type == dtype::kInt || type == dtype::kUint || type == dtype::kFloat32 || type == dtype::kFloat64 ||
         type == dtype::kBool;
}

// Puts the reader back where a look-ahead began, whatever ended it.
class LookAhead {
 public:
  explicit LookAhead(OpenQASM& q)
      : q_(q), line_text_(std::move(q.line_text)), at_line_start_(q.at_line_start), error_code_(q.error_code),
        caret_backoff_(q.caret_backoff) {
    // The report's line is set aside, not copied: a long line read ahead in
    // many times would otherwise cost its length every time.
    q_.line_text.clear();
    q_.SaveReaderPosition(&start_);
    // Without its parents the reader ends with the current input: the
    // look-ahead never leaves the file it starts in, so it can go back.
    parents_.swap(q_.include_stack);
  }
  ~LookAhead() {
    q_.include_stack.swap(parents_);
    // The place is gone back to once: its pushed-back text moves back rather
    // than being copied, so that nothing here can run out of memory.
    std::vector<int> pushback;
    pushback.swap(start_.pushback);
    if (q_.RestoreReaderPosition(&start_)) q_.current_input->pushback.swap(pushback);
    q_.line_text = std::move(line_text_);
    q_.at_line_start = at_line_start_;
    q_.error_code = error_code_;
    q_.caret_backoff = caret_backoff_;
  }
  LookAhead(const LookAhead&) = delete;
  LookAhead& operator=(const LookAhead&) = delete;

 private:
  OpenQASM& q_;
  ReaderPosition start_;
  std::deque<std::unique_ptr<QASMSource>> parents_;
  LineText line_text_;
  bool at_line_start_;
  ErrorCode error_code_;
  uint64_t caret_backoff_;
};

// Whether a comparison or a logical operator (`&&`, `||`) stands outside
// every bracket from `t` on to the expression's end, `depth` parentheses
// being open at `t`: such an expression's value is a truth.
bool TruthAtTop(OpenQASM& q, Token& t, int depth) {
  for (;;) {
    if (IsTruthValued(t.id) && depth == 0) return true;
    switch (t.id) {
      case kEndOfInput:
        return false;
      case kSemicolon:
      case kComma:
        if (depth == 0) return false;
        break;
      case kLeftParen:
      case kLeftBracket:
      case kLeftBrace:
        ++depth;
        break;
      case kRightParen:
      case kRightBracket:
      case kRightBrace:
        if (depth == 0) return false;
        --depth;
        break;
      case kNumber:
        q.ReadNumericLiteral(t);  // an exponent's sign is no operator
        break;
      default:
        break;
    }
    q.ReadToken(t);
  }
}

}  // namespace

bool OpenQASM::IsBitVectorExpression(const Token& first, const LocalVariables& locals) {
  LookAhead restore(*this);
  Token t = first;
  int depth = 0;
  bool truth = false;  // a comparison or a logical operator outside the parentheses so far
  // A bit-string operand makes a bit vector of the expression, unless its
  // value is a truth: what came before it or the rest of it decides.
  auto bit_string_found = [&]() { return !truth && !TruthAtTop(*this, t, depth); };
  // Past a bracketed part whose contents do not decide: an index, the
  // arguments of something that gives a number. False at the end of the input.
  auto skip_bracketed = [&]() {
    int level = 0;
    for (;;) {
      if (t.id == kEndOfInput) return false;
      if (IsOpening(t.id)) ++level;
      if (IsClosing(t.id) && --level <= 0) {
        ReadToken(t);
        return true;
      }
      ReadToken(t);
    }
  };
  for (;;) {
    if (IsTruthValued(t.id)) truth = truth || depth == 0;
    switch (t.id) {
      case kEndOfInput:
        return true;  // the expression goes on beyond this input: read it as it always was
      case kSemicolon:
      case kComma:
        if (depth == 0) return false;
        break;
      case kLeftParen:
        ++depth;
        break;
      case kRightParen:
      case kRightBracket:
      case kRightBrace:
        if (depth == 0) return false;
        --depth;
        break;
      case kNumber:
        // "1e5" and "1.5e-3" are several tokens: read the literal whole, so
        // that its exponent is not taken for a name.
        ReadNumericLiteral(t);
        break;
      case kLeftBracket:  // no operand starts so: read it as it always was
      case kLeftBrace:
      case kMeasure:
      case kIncrement:  // "++" concatenates bit strings
      case kRotl:
      case kRotr:
      case kBit:
      case kAngle:
      case kComplex:
        return bit_string_found();
      case kPopcount:
      case kSizeof:
      case kInt:
      case kUint:
      case kFloat:
      case kBool:
        // A count, a size or a cast to a number: its argument does not decide.
        ReadToken(t);
        if (t.id == kLeftBracket && !skip_bracketed()) return true;
        if (t.id == kLeftParen && !skip_bracketed()) return true;
        continue;
      case kExponent:  // a variable named e
      case kIdentifier: {
        if (t.value == kStringLiteralMark) return bit_string_found();
        const std::string name = t.text;
        if (IsSubroutineName(name)) {
          const SubroutineDefinition* def = FindSubroutine(name);
          const DataType returns = def ? static_cast<DataType>(def->return_type) : dtype::kNone;
          if (!ReadsAsNumber(returns)) return bit_string_found();
          ReadToken(t);
          if (t.id == kLeftParen && !skip_bracketed()) return true;
          continue;
        }
        const ClassicalVariable* v = locals.Find(name);
        if (v == nullptr) v = LookupVariable(name);
        // A name that is no variable reads as a bit-string literal.
        if (v == nullptr || !ReadsAsNumber(v->type)) return bit_string_found();
        ReadToken(t);
        if (t.id == kLeftBracket) {
          // Positions of a scalar's bits are a bit string; an array element is
          // a number, and its bits after a second bracket are again.
          if (!v->IsArray()) return bit_string_found();
          if (!skip_bracketed()) return true;
          if (t.id == kLeftBracket) return bit_string_found();
        } else if (v->IsArray()) {
          return bit_string_found();  // a whole array
        }
        continue;
      }
      default:
        break;
    }
    ReadToken(t);
  }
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
      case kExponent:  // a variable named e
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

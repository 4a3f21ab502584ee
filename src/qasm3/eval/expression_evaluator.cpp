#include "qasm3/eval/expression_evaluator.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include "qasm3/eval/array_evaluator.h"
#include "qasm3/eval/precedence_ladder_impl.h"
#include "qasm3/eval/scalar_ops.h"
#include "qasm3/eval/value_encodings.h"
#include "qasm3/eval/variable_operand.h"

using namespace tok;

// ---------------------------------------------------------------------------
// Hooks of the shared ladder: the operations table of T, and the bits of the
// last operand forgotten as soon as an operator combines it.

// Integer literals of the integer evaluators are read exactly, never
// through a double; a literal with a fraction or an exponent is a float.
namespace {
bool WholeLiteral(const std::string& text, uint64_t& n) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size();
}
template <typename T>
T LiteralValue(EvalContext& ctx, double x, const std::string&) {
  return ScalarOps<T>::FromNumber(ctx, x);
}
template <>
NumericValue LiteralValue<NumericValue>(EvalContext&, double x, const std::string& text) {
  uint64_t n = 0;
  if (!WholeLiteral(text, n)) return NumericValue::Real(x);
  return NumericValue::Count(n);  // 2^63 and more only fit a uint
}

// The evaluator whose value is a real number, of integer and of real
// contexts. An angle or a complex value reaches it as its radians or its real
// part, and its operand tags carry the rest.
template <typename T>
constexpr bool kRealValued = std::is_same<T, NumericValue>::value;

double RealOf(const NumericValue& v) { return v.AsDouble(); }

// The evaluator of complex contexts, whose numbers hold integers as doubles.
template <typename T>
constexpr bool kComplexValued = std::is_same<T, std::complex<double>>::value;

// The binary operators that work on integers as integers wherever their value
// goes: the comparisons and the integer-only `%`, `&`, `|` and `^`.
bool IsIntegerOperation(int op) {
  return IsComparison(op) || op == kPercent || op == kAmpersand || op == kBar || op == kCaret;
}

}  // namespace

template <typename T>
T ExpressionEvaluator<T>::Combine(int op, T left, const T& right) {
  last_ = OperandBits{};
  if constexpr (std::is_same<T, NumericValue>::value)
    return NumericResult(real_arithmetic_ ? ScalarOps<T>::RealContextBinary(ctx_, op, left, right)
                                          : ScalarOps<T>::Binary(ctx_, op, left, right));
  return ScalarOps<T>::Binary(ctx_, op, left, right);
}

// A bit string compared with a bit string or an integer compares by the
// exact values, whatever T rounds them to, and two angles by their bits;
// angles and complex values combine as such (CombineKnown); the rest is T's own.
template <typename T>
T ExpressionEvaluator<T>::CombineWith(int op, T left, const T& right, const OperandBits& exact_left) {
  if (IsComparison(op) && ComparesExactly(exact_left, last_)) {
    const bool holds = OrderHolds(op, CompareExact(exact_left, last_));
    last_ = OperandBits::Integer(holds ? 1 : 0, false);
    return ScalarOps<T>::FromTruth(holds);
  }
  if constexpr (kComplexValued<T>) {
    NumericValue a, b;
    if (IsIntegerOperation(op) && KnownInteger(exact_left, a) && KnownInteger(last_, b))
      return NumericResult(ScalarOps<NumericValue>::Binary(ctx_, op, a, b));
  }
  T out{};
  if (CombineKnown(op, left, right, exact_left, out)) return out;
  return Combine(op, std::move(left), right);
}

template <typename T>
T ExpressionEvaluator<T>::NumericResult(const NumericValue& value) {
  last_ = ExactOf(value);
  if constexpr (std::is_same<T, NumericValue>::value) return value;
  return ScalarOps<T>::FromReal(ctx_, value.AsDouble());
}

template <typename T>
bool ExpressionEvaluator<T>::CombineKnown(int op, const T& left, const T& right, const OperandBits& exact_left,
                                          T& out) {
  if constexpr (!kRealValued<T>) {
    return false;
  } else {
    const OperandBits& exact_right = last_;
    const bool angle = exact_left.kind == OperandBits::kAngle || exact_right.kind == OperandBits::kAngle;
    const bool complex = exact_left.kind == OperandBits::kComplex || exact_right.kind == OperandBits::kComplex;
    if (!angle && !complex) return false;
    auto truth = [&](bool holds) {
      last_ = OperandBits::Integer(holds ? 1 : 0, false);
      out = ScalarOps<T>::FromTruth(holds);
      return true;
    };
    if (op == kLogicalOr || op == kLogicalAnd) {
      const bool a = TruthWith(left, exact_left), b = TruthWith(right, exact_right);
      return truth(op == kLogicalOr ? a || b : a && b);
    }
    if (complex) {
      using Complex = ScalarOps<std::complex<double>>;
      const std::complex<double> l = ComplexOf(RealOf(left), exact_left), r = ComplexOf(RealOf(right), exact_right);
      switch (op) {
        case kEqualEqual:
        case kNotEqual: return truth((op == kEqualEqual) == Complex::Close(l, r));
        case kPlus:
        case kMinus:
        case kAsterisk:
        case kSlash:
        case kPower: {
          const std::complex<double> z = Complex::Binary(ctx_, op, l, r);
          last_ = OperandBits::Complex(z.imag());
          out = ScalarOps<T>::FromReal(ctx_, z.real());
          return true;
        }
        default:
          // `<`, `>`, `<=` and `>=` compare real parts; an operator that has no
          // meaning for complex numbers refuses one that is not real.
          if (!IsComparison(op) && (l.imag() != 0 || r.imag() != 0)) scalar_detail::Unsupported(ctx_);
          return false;
      }
    }
    if (op == kEqualEqual || op == kNotEqual) {  // an angle and a real: two angles compare above
      const bool left_angle = exact_left.kind == OperandBits::kAngle;
      const AngleValue& a = left_angle ? exact_left.angle : exact_right.angle;
      return truth((op == kEqualEqual) == AngleEqualsReal(a, RealOf(left_angle ? right : left)));
    }
    const bool both = exact_left.kind == OperandBits::kAngle && exact_right.kind == OperandBits::kAngle;
    if (op == kSlash && both) {
      // How many times one angle goes into another: a whole number in an
      // integer context, the ratio of their radians in a real one.
      if (!real_arithmetic_) {
        const uint64_t q = AngleQuotient(ctx_, exact_left.angle, exact_right.angle);
        last_ = OperandBits::Integer(q, false);
        out = NumericValue::Uint(q);
        return true;
      }
      if (!AngleIsNonzero(exact_right.angle)) FailWith(ctx_, QasmError::kDivideByZero, "Divide by zero.");
      return false;
    }
    AngleValue a;
    if (!AngleOperation(ctx_, op, exact_left, exact_right, a)) return false;
    // Sums, differences, multiples and quotients read in a real context are
    // real arithmetic on the radians; bitwise results are the angle's radians.
    const bool arithmetic = op == kPlus || op == kMinus || op == kAsterisk || op == kSlash;
    out = arithmetic ? Combine(op, left, right) : ScalarOps<T>::FromReal(ctx_, AngleToRadians(a));
    last_ = OperandBits::Angle(a);
    return true;
  }
}

template <typename T>
void ExpressionEvaluator<T>::CheckShift() {
  if constexpr (kComplexValued<T>) {
    NumericValue n;
    if (KnownInteger(last_, n)) return;  // an integer known exactly shifts as one (ShiftBy)
  }
  ScalarOps<T>::CheckShiftable(ctx_);
}

template <typename T>
T ExpressionEvaluator<T>::ShiftBy(int op, T value, uint64_t count) {
  if constexpr (kComplexValued<T>) {
    NumericValue n;
    if (KnownInteger(last_, n)) return NumericResult(ScalarOps<NumericValue>::Shift(ctx_, op, n, count));
  }
  if constexpr (kRealValued<T>) {
    // An angle operand shifts its bit pattern within its width, whatever the
    // expression's type: `a << 1` of an angle[4] holding pi is 0.
    if (last_.kind == OperandBits::kAngle) {
      last_.angle = AngleShift(op, last_.angle, count);
      return ScalarOps<T>::FromReal(ctx_, AngleToRadians(last_.angle));
    }
    if (last_.kind == OperandBits::kComplex && last_.imag != 0) scalar_detail::Unsupported(ctx_);
  }
  last_ = OperandBits{};
  if constexpr (std::is_same<T, NumericValue>::value) return NumericResult(ScalarOps<T>::Shift(ctx_, op, value, count));
  return ScalarOps<T>::Shift(ctx_, op, value, count);
}

// Scalars do not concatenate: the right operand is not read.
template <typename T>
T ExpressionEvaluator<T>::Concatenate(T) {
  ctx_.AdvanceToken();
  FailWith(ctx_, QasmError::kFeatureUnsupported, "operator not supported for bin datatype.\n");
}

template <typename T>
T ExpressionEvaluator<T>::MakeImaginary(T value) {
  if constexpr (kRealValued<T>) {
    // Times i: the real part becomes the imaginary one, which the tag carries.
    const double real = RealOf(value), imag = last_.kind == OperandBits::kComplex ? last_.imag : 0.0;
    last_ = OperandBits::Complex(real);
    return ScalarOps<T>::FromReal(ctx_, 0.0 - imag);
  }
  last_ = OperandBits{};
  return ScalarOps<T>::Imaginary(ctx_, value);
}

template <typename T>
void ExpressionEvaluator<T>::CheckUnary(int op) {
  // A complex context takes `~` of an integer known exactly: its operand decides (ApplyUnary).
  if constexpr (kComplexValued<T>)
    if (op == kTilde) return;
  ScalarOps<T>::CheckUnary(ctx_, op);
}

template <typename T>
T ExpressionEvaluator<T>::ApplyUnary(int op, T value) {
  if constexpr (kComplexValued<T>) {
    if (op == kTilde) {
      NumericValue n;
      if (!KnownInteger(last_, n)) ScalarOps<T>::CheckUnary(ctx_, op);  // refuses any other value
      return NumericResult(ScalarOps<NumericValue>::Unary(ctx_, op, n));
    }
  }
  if constexpr (kRealValued<T>) {
    if (op == kExclamation && (last_.kind == OperandBits::kAngle || last_.kind == OperandBits::kComplex)) {
      const bool holds = !TruthWith(value, last_);
      last_ = OperandBits::Integer(holds ? 1 : 0, false);
      return ScalarOps<T>::FromTruth(holds);
    }
    if (last_.kind == OperandBits::kAngle) {
      // `-` of an angle is real arithmetic in a real context, `~` its flipped bits.
      const AngleValue a = AngleUnary(op, last_.angle);
      last_ = OperandBits::Angle(a);
      if (op == kMinus) return ScalarOps<T>::Unary(ctx_, op, value);
      return ScalarOps<T>::FromReal(ctx_, AngleToRadians(a));
    }
    if (last_.kind == OperandBits::kComplex && last_.imag != 0) {
      if (op != kMinus) scalar_detail::Unsupported(ctx_);
      last_.imag = -last_.imag;
      return ScalarOps<T>::Unary(ctx_, op, value);
    }
  }
  constexpr uint64_t kTwo63 = uint64_t{1} << 63;
  const bool smallest_int = op == kMinus && last_.literal && last_.integer == kTwo63;
  if constexpr (std::is_same<T, NumericValue>::value) {
    last_ = OperandBits{};
    if (smallest_int) return NumericResult(NumericValue::Int(std::numeric_limits<int64_t>::min()));
    return NumericResult(real_arithmetic_ && op == kMinus ? ScalarOps<T>::RealContextNegation(value)
                                                           : ScalarOps<T>::Unary(ctx_, op, value));
  }
  // The negation of an int known exactly is known exactly too (but for
  // -2^63, which wraps); a uint's would wrap, so it is known no more.
  OperandBits negated;
  if (op == kMinus && last_.exact == OperandBits::kSigned && last_.integer != kTwo63)
    negated = OperandBits::Integer(uint64_t{0} - last_.integer, true);
  if (smallest_int) negated = OperandBits::Integer(kTwo63, true);
  last_ = std::move(negated);
  return ScalarOps<T>::Unary(ctx_, op, value);
}

// ---------------------------------------------------------------------------
// Primary operands.

template <typename T>
void ExpressionEvaluator<T>::CloseCall() {
  if (ctx_.CurrentToken().id != kRightParen) FailAtToken(ctx_, QasmError::kRightParenExpected, "Missing )");
  ctx_.AdvanceToken();
}

template <typename T>
double ExpressionEvaluator<T>::ParseRealArgument() {
  ExpressionEvaluator<NumericValue> inner(ctx_, circuit_, locals_);
  inner.UseRealArithmetic();
  return inner.ParseLogicalOr().AsDouble();
}

template <typename T>
T ExpressionEvaluator<T>::ParsePrimary() {
  last_ = OperandBits{};
  Token& tok = ctx_.CurrentToken();
  const int id = tok.id;
  switch (id) {
    case kLeftParen: {
      ctx_.AdvanceToken();
      T v = ParseLogicalOr();
      CloseCall();
      counted_ = true;  // as the operands inside made it
      return v;
    }
    case kNumber: {
      double x = 0;
      std::string text;
      if (!ctx_.ParseNumberText(x, text)) {
        // A literal past 64 bits keeps the report of a number out of range,
        // under the literal; one that is no number is refused where it stops
        // being one, where the reader stands.
        if (ctx_.GetErrorCode() == QasmError::kOutOfRange) FailAtToken(ctx_, "Error in converting double.\n");
        ctx_.SetErrorCode(QasmError::kNumberFormat);
        FailKeepingCode("Error in converting double.\n");
      }
      const bool imaginary = ctx_.AdvancePastNumber();
      T v = LiteralValue<T>(ctx_, x, text);
      uint64_t whole = 0;
      if (WholeLiteral(text, whole)) {
        last_ = OperandBits::Integer(whole, whole >> 63 == 0);
        last_.literal = true;
      }
      // An imaginary literal ("2im", "2 im") is one operand, so `1im ** 2` is -1.
      if (imaginary) v = MakeImaginary(std::move(v));
      return v;
    }
    case kTrue:
    case kFalse:
      last_ = OperandBits::Integer(id == kTrue ? 1 : 0, false);
      ctx_.AdvanceToken();
      return ScalarOps<T>::Constant(id);
    case kPi:
    case kTau:
    case kEuler:
      ctx_.AdvanceToken();
      return ScalarOps<T>::Constant(id);
    case kIdentifier: {
      const std::string name = tok.text;
      if (tok.value == kStringLiteralMark) {
        // Read by its bits, never through a double, which keeps only 53 of them.
        last_ = OperandBits::BitString(QuotedLiteralBits(ctx_, name, false));
        ctx_.AdvanceToken();
        return ScalarOps<T>::FromBits(ctx_, last_.bits);
      }
      if (ctx_.IsSubroutineName(name)) return ParseSubroutineCall();
      return ParseVariableOperand(name);
    }
    case kMeasure:
      return ParseMeasure();
    case kSin: case kCos: case kTan: case kLn: case kLog: case kExp: case kSqrt: case kCbrt:
    case kAsin: case kAcos: case kAtan: case kCeiling: case kFloor:
      return ParseFunction(id);
    case kMod: {
      // Integers keep their integer remainder, in every context.
      ExpressionEvaluator<NumericValue> inner(ctx_, circuit_, locals_);
      if constexpr (std::is_same<T, NumericValue>::value) {
        if (real_arithmetic_) inner.UseRealArithmetic();
      } else {
        inner.UseRealArithmetic();
      }
      NumericValue a, b;
      ReadBuiltinArguments(ctx_, id, "Missing (.", [&](std::size_t k) { (k == 0 ? a : b) = inner.ParseLogicalOr(); });
      CloseCall();
      last_ = OperandBits{};
      const NumericValue r = ScalarOps<NumericValue>::Binary(ctx_, kPercent, a, b);
      if constexpr (std::is_same<T, NumericValue>::value) {
        return r;
      } else {
        return ScalarOps<T>::FromReal(ctx_, r.AsDouble());
      }
    }
    case kPopcount:
    case kRotl:
    case kRotr:
      return ParseBitFunction(id);
    case kBit: case kUint: case kInt: case kFloat: case kAngle: case kComplex: case kBool:
      return ParseCast(id);
    case kReal:
    case kImag: {
      ExpressionEvaluator<std::complex<double>> inner(ctx_, circuit_, locals_);
      std::complex<double> z;
      ReadBuiltinArguments(ctx_, id, "Missing (", [&](std::size_t) { z = inner.ParseLogicalOr(); });
      CloseCall();
      return ScalarOps<T>::FromReal(ctx_, id == kReal ? z.real() : z.imag());
    }
    case kSizeof: {
      const uint64_t size = ParseSizeof();
      last_ = OperandBits::Integer(size, false);
      return ScalarOps<T>::FromCount(size);
    }
    default:
      FailAtToken(ctx_, "Unexpected token");
  }
}

template <typename T>
T ExpressionEvaluator<T>::ParseSubroutineCall() {
  const SourcePlace call = ctx_.CurrentToken().place;
  SubroutineCallResult r = ctx_.CallSubroutine(circuit_, ctx_.CurrentToken());
  if (r.code == 3) FailWith(ctx_, QasmError::kContinueNotAllowed, "Could not deterimne the return value");
  if (r.code == 4) FailWith(ctx_, QasmError::kBreakNotAllowed, "Could not deterimne the return value");
  // `end` in the body ends the program here: the value is never made, and
  // the statement that wanted it ends with the program (no report).
  if (r.code == 2) FailKeepingCode("The program ended");
  if (r.code == 1) {
    if (ctx_.GetErrorCode() == QasmError::kNone) ctx_.SetErrorCode(QasmError::kReturnTypeMismatch);
    FailKeepingCode("Could not deterimne the return value");
  }
  if (!r.returned) {
    ctx_.FaultPlace() = call;
    FailWith(ctx_, QasmError::kReturnTypeMismatch, "Could not deterimne the return value");
  }
  T value = ScalarOps<T>::FromElement(ctx_, *r.returned, 0);
  Selection whole;
  whole.var = r.returned.get();
  last_ = SelectionTag(ctx_, whole);
  ctx_.AdvanceToken();
  return value;  // the returned temporary is destroyed here, exactly
}

template <typename T>
T ExpressionEvaluator<T>::ParseVariableOperand(const std::string& name) {
  const ClassicalVariable* local = locals_.Find(name);
  const ClassicalVariable* var = local ? local : ctx_.LookupVariable(name);
  if (!var) FailAtToken(ctx_, QasmError::kInvalidParameter, "Invalid parameter");
  ctx_.AdvanceToken();
  Selection sel = ParseSelection(ctx_, circuit_, *var);
  if (!local && TypeCode(*var) == dtype::kBit) RefreshSelection(ctx_, circuit_, sel);
  if (ReadsBitsWhole(sel) && var->count > 64) {
    // A register read whole is copied, compared and taken as a truth a word
    // at a time (a number takes no more than its low word and its top): it
    // costs its words, so that a condition on a register of 2^20 bits is
    // 16384 steps, and the export of a circuit conditioned on one loads.
    const uint64_t count = static_cast<uint64_t>(var->count);
    ctx_.CountMadeValues((count + 63) / 64, 64);
    counted_ = true;
  }
  T value{};
  try {
    last_ = SelectionTag(ctx_, sel);
    value = ScalarOps<T>::FromSelection(ctx_, sel, last_);
  } catch (const EvalFailure&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    FailWith(ctx_, QasmError::kInvalidArrayIndex, "Invalid array index");
  }
  return value;
}

template <typename T>
T ExpressionEvaluator<T>::ParseMeasure() {
  // A constant is computed before the program runs: a measurement is no
  // constant, on every road (a load, pass 1, a file run's shots alike).
  if (ctx_.ReadsConstantsOnly()) FailWith(ctx_, QasmError::kInvalidParameter, "Invalid parameter");
  if (!circuit_) {
    FailAtToken(ctx_, QasmError::kQuantumRegisterExpected, "Expression can't be evaluated.");
  }
  ScalarOps<T>::CheckMeasurable(ctx_);
  ctx_.AdvanceToken();
  const ClassicalVariable& bits_var = ctx_.MeasureOperand(circuit_);
  Selection sel;
  sel.var = &bits_var;
  last_ = SelectionTag(ctx_, sel);
  return ScalarOps<T>::FromSelection(ctx_, sel, last_);
}

template <typename T>
T ExpressionEvaluator<T>::ParseFunction(int id) {
  T x{};
  ReadBuiltinArguments(ctx_, id, "Missing (", [&](std::size_t) { x = ParseLogicalOr(); });
  CloseCall();
  if constexpr (kRealValued<T>) {
    if (last_.kind == OperandBits::kComplex) {
      const std::complex<double> z = ScalarOps<std::complex<double>>::Function(ctx_, id, ComplexOf(RealOf(x), last_));
      last_ = OperandBits::Complex(z.imag());
      return ScalarOps<T>::FromReal(ctx_, z.real());
    }
  }
  last_ = OperandBits{};
  return ScalarOps<T>::Function(ctx_, id, x);
}

template <typename T>
T ExpressionEvaluator<T>::ParseBitFunction(int id) {
  if (id == kPopcount) {
    // The argument is a bit vector: `popcount(a ^ b)` combines registers bit by bit.
    ArrayExpressionEvaluator<uint8_t> bit_eval(ctx_, circuit_, locals_);
    std::vector<uint8_t> bits;
    ReadBuiltinArguments(ctx_, id, "Missing (.", [&](std::size_t) { bits = bit_eval.ParseLogicalOr().values; });
    CloseCall();
    uint64_t n = 0;
    for (uint8_t b : bits) n += b ? 1 : 0;
    last_ = OperandBits::Integer(n, false);
    return ScalarOps<T>::FromCount(n);
  }
  OperandBits argument, count_bits;
  std::vector<uint8_t> bits;
  NumericValue count;
  ReadBuiltinArguments(ctx_, id, "Missing (.", [&](std::size_t k) {
    if (k == 1) {
      count = ParseCount(count_bits);
      return;
    }
    T x = ParseLogicalOr();
    argument = std::move(last_);
    bits = argument.kind == OperandBits::kBits ? argument.bits : ScalarOps<T>::ToBits(ctx_, x, argument);
  });
  CloseCall();
  // rotl moves bit i to i + n; rotr is rotl by -n; the count is taken modulo the width.
  last_ = OperandBits::BitString(RotateLeft(bits, RotationAmount(ctx_, count, count_bits, bits.size(), id == kRotr)));
  if (argument.kind == OperandBits::kAngle) {
    // The bits of an angle rotate within its width, and stay an angle.
    const AngleValue a = AngleOfBits(BitsToInteger(last_.bits), argument.angle.width);
    last_ = OperandBits::Angle(a);
    return ScalarOps<T>::FromReal(ctx_, AngleToRadians(a));
  }
  return ScalarOps<T>::FromBits(ctx_, last_.bits);
}

// A count (of a rotation): an integer expression, exact in every evaluator.
template <typename T>
NumericValue ExpressionEvaluator<T>::ParseCount(OperandBits& exact) {
  ExpressionEvaluator<NumericValue> inner(ctx_, circuit_, locals_);
  const NumericValue count = inner.ParseLogicalOr();
  exact = inner.LastOperand();
  return count;
}

NumericValue ParseConstantSize(EvalContext& ctx, QuantumCircuit* circuit) {
  const ConstantReading constants(ctx, true);
  const Locals none;  // nor a gate's parameters
  try {
    ExpressionEvaluator<NumericValue> size(ctx, circuit, none);
    return size.ParseLogicalOr();
  } catch (const EvalFailure&) {
    if (ctx.GetErrorCode() != QasmError::kOutOfRange) ctx.SetErrorCode(QasmError::kNonNegativeIntegerExpected);
    throw;
  }
}

int64_t ParseCastWidth(EvalContext& ctx, QuantumCircuit* circuit, int type_token) {
  // current token is "[": a width is a constant integer expression
  ctx.AdvanceToken();
  NumericValue w = ParseConstantSize(ctx, circuit);
  if (w.wide) FailPast64Bits(ctx);
  // A width is an integer, as a declaration's is: a real one (`2.0` too) is
  // refused, not cut to a width no one wrote.
  if (w.IsReal() || (w.kind == NumericValue::kInt && w.Signed() < 1) || w.bits == 0)
    FailWith(ctx, QasmError::kNonNegativeIntegerExpected, "non negative number expected.\n");
  if (type_token == kBit && w.bits > kMaxCastBits) {
    const std::string report = "The cast exceeds " + std::to_string(kMaxCastBits) + " bits.";
    ctx.SetLimitError(QasmError::kOutOfRange, report);
    throw EvalFailure(report);
  }
  if ((type_token == kInt || type_token == kUint || type_token == kAngle) && w.bits > 64)
    FailWith(ctx, QasmError::kOutOfRange, "The number provided is out of range.");
  if (type_token == kFloat && w.bits != 32 && w.bits != 64)
    FailWith(ctx, QasmError::kUnsupportedFloatWidth, "Only float[32] or float[64] supported.");
  if (ctx.CurrentToken().id != kRightBracket)
    FailWith(ctx, QasmError::kRightBracketExpected, "Right square bracket is expected.\n");
  ctx.AdvanceToken();
  return static_cast<int64_t>(w.bits);
}

template <typename T>
T ExpressionEvaluator<T>::ParseCast(int id) {
  CastSpec spec;
  spec.type_token = id;
  ctx_.AdvanceToken();
  if (id == kComplex) {
    if (ctx_.CurrentToken().id == kLeftBracket) {
      ctx_.AdvanceToken();
      if (ctx_.CurrentToken().id != kFloat)
        FailAtToken(ctx_, QasmError::kFloatKeywordExpected, "float keyword expected.\n");
      ctx_.AdvanceToken();
      if (ctx_.CurrentToken().id == kLeftBracket) spec.width = ParseCastWidth(ctx_, circuit_, kFloat);
      if (ctx_.CurrentToken().id != kRightBracket)
        FailAtToken(ctx_, QasmError::kRightBracketExpected, "Right square bracket is expected.\n");
      ctx_.AdvanceToken();
    }
  } else if (ctx_.CurrentToken().id == kLeftBracket) {
    spec.width = ParseCastWidth(ctx_, circuit_, id);
  }
  if (ctx_.CurrentToken().id != kLeftParen) FailAtToken(ctx_, QasmError::kLeftParenExpected, "Missing (");
  ctx_.AdvanceToken();
  // Bits of an integer argument are those of its value, as in a store into
  // bits: int[3] i = -2 makes bit[8](i) 11111110, not its declared bits 110.
  const bool integer_argument = id == kBit && !ctx_.HasBitStringOperand(locals_);
  T v = ParseLogicalOr();
  CloseCall();
  OperandBits operand = std::move(last_);
  if (integer_argument && operand.exact != OperandBits::kBitString) {
    // Its number alone, and its exact value where it has one.
    operand.kind = OperandBits::kNone;
    operand.bits.clear();
  } else if (integer_argument) {
    operand = OperandBits{};
  }
  last_ = OperandBits{};
  if constexpr (kRealValued<T>) {
    // A cast to bool takes the truth of an angle's bits and of both parts of a
    // complex value; one to complex keeps the imaginary part.
    if (id == kBool && (operand.kind == OperandBits::kAngle || operand.kind == OperandBits::kComplex)) {
      const bool holds = TruthWith(v, operand);
      last_ = OperandBits::Integer(holds ? 1 : 0, false);
      return ScalarOps<T>::FromTruth(holds);
    }
    if (id == kComplex && operand.kind == OperandBits::kComplex) {
      last_ = std::move(operand);
      return v;
    }
  }
  return ScalarOps<T>::Cast(ctx_, spec, v, operand, last_);
}

// The size of one dimension of what the argument names. A register or a bit
// variable is taken as an alias takes it: whole or through an index part (an
// index, a range, a brace list), pieces joined by "++", so sizeof of a
// selection equals sizeof of an alias of it. An array is taken as an operand
// reads it: its index parts leave a sub-array, whose first dimension is the
// answer (`sizeof(a[0])` is a's second), or a further one after ",".
template <typename T>
uint64_t ExpressionEvaluator<T>::ParseSizeof() {
  std::vector<int64_t> dims;
  uint64_t d = 0;
  ReadBuiltinArguments(ctx_, kSizeof, "Missing (.", [&](std::size_t k) {
    if (k == 0) {
      dims = ParseSizeofOperand();
    } else {
      ExpressionEvaluator<NumericValue> dimension(ctx_, circuit_, locals_);
      const NumericValue n = dimension.ParseLogicalOr();
      if (n.wide) FailPast64Bits(ctx_);
      // A dimension is counted in integers, as an index is.
      if (n.IsReal()) FailWith(ctx_, QasmError::kInvalidArrayIndex, "Array index overflow");
      d = n.bits;
    }
  });
  if (d >= dims.size()) FailWith(ctx_, QasmError::kInvalidArrayIndex, "Array index overflow");
  ctx_.AdvanceToken();
  return static_cast<uint64_t>(dims[d]);
}

// The shape of what sizeof's first argument names, from its first token to
// the token after it.
template <typename T>
std::vector<int64_t> ExpressionEvaluator<T>::ParseSizeofOperand() {
  Token& tok = ctx_.CurrentToken();
  if (tok.id != kIdentifier || tok.value == kStringLiteralMark)
    FailAtToken(ctx_, QasmError::kArrayExpected, "Array name expected.");
  const bool quantum = ctx_.IsRegister(tok.text);
  // Where constants alone are read (a width, a size, a constant's
  // initialiser), a size the program's run decides is refused as a variable
  // is there, on every road: an alias's, an argument's.
  auto constant_size = [this](const std::string& name) {
    if (ctx_.ReadsConstantsOnly() && locals_.Find(name) == nullptr && !ctx_.HasConstantSize(name))
      FailAtToken(ctx_, QasmError::kInvalidParameter, "Invalid parameter");
  };
  // The bit variable a name gives, or null.
  auto bits_named = [this](const std::string& name) -> const ClassicalVariable* {
    const ClassicalVariable* v = locals_.Find(name);
    if (!v) v = ctx_.FindVariable(name);
    return v && !v->IsArray() && TypeCode(*v) == dtype::kBit ? v : nullptr;
  };
  std::vector<int64_t> dims;
  if (quantum || bits_named(tok.text)) {
    int64_t total = 0;
    for (;;) {
      const std::string name = ctx_.CurrentToken().text;
      constant_size(name);
      const int64_t size = quantum ? ctx_.GetRegisterSize(name) : bits_named(name)->count;
      ctx_.AdvanceToken();
      if (ctx_.CurrentToken().id == kLeftBracket) {
        const IndexListResult list = ctx_.ParseIndexList(
            circuit_, size, quantum ? QasmError::kInvalidRegisterName : QasmError::kInvalidArrayIndex);
        if (!list.ok) {
          if (ctx_.GetErrorCode() == QasmError::kNone) ctx_.SetErrorCode(QasmError::kInvalidArrayIndex);
          FailKeepingCode("Array index overflow");
        }
        total += static_cast<int64_t>(list.indices.size());
        ctx_.AdvanceToken();  // past "]"
      } else {
        total += size;
      }
      if (ctx_.CurrentToken().id != kIncrement) break;
      ctx_.AdvanceToken();
      const Token& next = ctx_.CurrentToken();
      if (next.id != kIdentifier || (quantum ? !ctx_.IsRegister(next.text) : !bits_named(next.text)))
        FailAtToken(ctx_, quantum ? QasmError::kQuantumRegisterExpected : QasmError::kBitRegisterExpected,
                 "Register expected");
    }
    dims = {total};
  } else {
    const ClassicalVariable* var = locals_.Find(tok.text);
    if (!var) var = ctx_.FindVariable(tok.text);
    // Its shape is known as soon as its declaration is read: a constant.
    if (!var) var = ctx_.ArrayShapeAhead(tok.text);
    if (!var || !var->IsArray()) FailAtToken(ctx_, QasmError::kArrayExpected, "Array name expected.");
    constant_size(tok.text);
    ctx_.AdvanceToken();
    dims = var->dims;
    if (ctx_.CurrentToken().id == kLeftBracket) {
      const ArrayIndex index = ParseArrayIndex(ctx_, circuit_, *var);
      dims = index.IsElement() ? std::vector<int64_t>{} : index.shape;
    }
  }
  return dims;
}

template <typename T>
T ExpressionEvaluator<T>::ParseCompound(int op, const Selection& left) {
  last_ = SelectionTag(ctx_, left);
  T value = ScalarOps<T>::FromSelection(ctx_, left, last_);
  if (op == kShiftLeft || op == kShiftRight) {
    // The whole expression is the count, an integer of its own.
    CheckShift();
    ExpressionEvaluator<NumericValue> count_eval(ctx_, circuit_, locals_);
    const uint64_t count = ShiftCount(ctx_, count_eval.ParseLogicalOr());
    return ShiftBy(op, std::move(value), count);
  }
  const OperandBits left_tag = LeftOperand();
  const T right = ParseLogicalOr();
  return CombineWith(op, std::move(value), right, left_tag);
}

template class PrecedenceLadder<ExpressionEvaluator<NumericValue>, NumericValue>;
template class PrecedenceLadder<ExpressionEvaluator<std::complex<double>>, std::complex<double>>;
template class ExpressionEvaluator<NumericValue>;
template class ExpressionEvaluator<std::complex<double>>;

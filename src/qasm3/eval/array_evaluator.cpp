#include "qasm3/eval/array_evaluator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <type_traits>

#include "qasm3/eval/expression_evaluator.h"
#include "qasm3/eval/precedence_ladder_impl.h"
#include "qasm3/eval/scalar_ops.h"
#include "qasm3/eval/value_encodings.h"
#include "qasm3/eval/variable_operand.h"

using namespace tok;

// An element of an angle array while its expression is evaluated: an angle
// read from an angle keeps its bits; any other value is a number (radians)
// until the array holds it (AngleToHold), as a number stored into an angle
// element anywhere else is.
namespace {
struct AngleElement {
  bool is_angle = false;
  AngleValue angle;
  double number = 0.0;
};
}  // namespace

// The element rules of angle arrays, for the array operations below: `-`
// negates an angle's bits and a number's value, and `==` compares as the
// scalar evaluators do (two angles by their bits, an angle and a number by
// whether the number becomes that angle, two numbers within the real
// tolerance); its truth is the number 1 or 0.
template <>
struct ScalarOps<AngleElement> {
  static AngleElement Number(double x) {
    AngleElement e;
    e.number = x;
    return e;
  }
  static bool Truth(const AngleElement& e) { return e.is_angle ? AngleIsNonzero(e.angle) : e.number != 0.0; }
  static AngleElement FromReal(EvalContext&, double x) { return Number(x); }
  static AngleElement FromCount(uint64_t n) { return Number(static_cast<double>(n)); }
  // Bits read as one value are the number they spell; a bit or a bool element is 1 or 0.
  static AngleElement FromBits(EvalContext&, const std::vector<uint8_t>& bits) { return Number(BitsToDouble(bits)); }
  static AngleElement Constant(int id) { return Number(scalar_detail::ConstantValue(id)); }
  static AngleElement FromElement(EvalContext& ctx, const ClassicalVariable& v, uint64_t i) {
    if (TypeCode(v) != dtype::kAngle) return Number(ScalarOps<double>::FromElement(ctx, v, i));
    AngleElement e;
    e.is_angle = true;
    e.angle = v.storage.GetAngle(i);
    return e;
  }
  static AngleElement Binary(EvalContext& ctx, int op, const AngleElement& l, const AngleElement& r) {
    if (op != kEqualEqual) scalar_detail::Unsupported(ctx);  // whole arrays have no other operator
    bool equal = false;
    if (l.is_angle && r.is_angle)
      equal = CompareAngles(l.angle, r.angle) == 0;
    else if (l.is_angle || r.is_angle)
      equal = l.is_angle ? AngleEqualsReal(l.angle, r.number) : AngleEqualsReal(r.angle, l.number);
    else
      equal = scalar_detail::NearlyEqual(l.number, r.number);
    return Number(equal ? 1.0 : 0.0);
  }
  static AngleElement Unary(EvalContext&, int op, AngleElement e) {
    if (e.is_angle)
      e.angle = AngleUnary(op, e.angle);
    else
      e.number = -e.number;
    return e;
  }
};

namespace {

using Bits = std::vector<uint8_t>;

[[noreturn]] void RejectThis(EvalContext& ctx) {
  FailWith(ctx, QasmError::kFeatureUnsupported, "operator not supported for this datatype.\n");
}
[[noreturn]] void RejectBin(EvalContext& ctx) {
  FailWith(ctx, QasmError::kFeatureUnsupported, "operator not supported for bin datatype.\n");
}

// How many values a read of the selection makes.
uint64_t SelectionCount(const Selection& sel) {
  switch (sel.mode) {
    case Selection::kElement: return 1;
    case Selection::kElements:
    case Selection::kBits: return sel.indices.size();
    default: return static_cast<uint64_t>(sel.var->count);
  }
}

bool AnySet(const Bits& bits) { return AnyBitSet(bits, 0, bits.size()); }

uint64_t BitsAsInteger(EvalContext& ctx, const Bits& bits) {
  if (bits.size() > 64) RejectBin(ctx);
  return BitsToInteger(bits);
}

Bits Resized(Bits bits, uint64_t width) {
  bits.resize(static_cast<size_t>(width), 0);
  return bits;
}

// The bits of one element of a non-bit variable.
Bits ElementBits(EvalContext& ctx, const ClassicalVariable& v, uint64_t e) {
  const int64_t width = v.width > 0 && v.width <= 64 ? v.width : 64;
  switch (TypeCode(v)) {
    case dtype::kInt: return ToBitVector(static_cast<uint64_t>(v.storage.GetInt(e)), static_cast<uint64_t>(width));
    case dtype::kUint: return ToBitVector(v.storage.GetUint(e), static_cast<uint64_t>(width));
    case dtype::kBool: return Bits{static_cast<uint8_t>(v.storage.GetBool(e) ? 1 : 0)};
    case dtype::kFloat32: return DoubleToBitVector(ctx, 0, v.storage.GetFloat(e));
    case dtype::kFloat64: return DoubleToBitVector(ctx, 0, v.storage.GetDouble(e));
    case dtype::kComplex32: return DoubleToBitVector(ctx, 0, v.storage.GetComplexFloat(e).real());
    case dtype::kComplex64: return DoubleToBitVector(ctx, 0, v.storage.GetComplexDouble(e).real());
    case dtype::kAngle: {
      const AngleValue a = v.storage.GetAngle(e);
      return ToBitVector(a.value, a.width);
    }
    default: FailWith(ctx, QasmError::kInvalidDataType, "Data type not supported for conversion.\n");
  }
}

// What a bit vector's value is for a comparison: the bits of an int (a
// variable, an element, a cast) are its two's complement at its width;
// every other bit vector is a bit string. The bits of a real, complex or
// angle value are not its value, and such a value is not compared here.
OperandBits ComparedValue(EvalContext& ctx, const ArrayValue<uint8_t>& v) {
  switch (v.type) {
    case dtype::kFloat32:
    case dtype::kFloat64:
    case dtype::kComplex32:
    case dtype::kComplex64:
    case dtype::kAngle: RejectThis(ctx);
    case dtype::kInt:
      if (!v.values.empty() && v.values.size() <= 64) {
        const uint64_t width = v.values.size();
        return OperandBits::Integer(static_cast<uint64_t>(SignExtend(BitsToInteger(v.values), width)), true);
      }
      return OperandBits::BitString(v.values);
    default: return OperandBits::BitString(v.values);
  }
}

// An operand of an operation of angles (AngleOperation): an angle's bits as
// that angle, an integer's as its value; false for what is neither.
bool AngleOperand(const ArrayValue<uint8_t>& v, OperandBits& out) {
  if (v.type == dtype::kAngle) {
    if (v.values.empty() || v.values.size() > 64) return false;
    out = OperandBits::Angle(AngleOfBits(BitsToInteger(v.values), v.values.size()));
    return true;
  }
  if (v.type != dtype::kBit && v.type != dtype::kInt && v.type != dtype::kUint && v.type != dtype::kBool) return false;
  if (v.type == dtype::kInt && !v.values.empty() && v.values.size() <= 64) {
    out = OperandBits::Integer(static_cast<uint64_t>(SignExtend(BitsToInteger(v.values), v.values.size())), true);
    return true;
  }
  out = OperandBits::BitString(v.values);
  return true;
}

// Angles among bit vectors are their bits at their own width: sums,
// differences, multiples, quotients and comparisons work on the turns they
// say (AngleOperation), whatever the two widths. False where no angle takes part.
bool AngleBinary(EvalContext& ctx, int op, ArrayValue<uint8_t>& l, const ArrayValue<uint8_t>& r) {
  if (l.type != dtype::kAngle && r.type != dtype::kAngle) return false;
  OperandBits x, y;
  if (!AngleOperand(l, x) || !AngleOperand(r, y)) return false;
  const bool both = x.kind == OperandBits::kAngle && y.kind == OperandBits::kAngle;
  if (both && IsComparison(op)) {
    l.values = {static_cast<uint8_t>(OrderHolds(op, CompareAngles(x.angle, y.angle)) ? 1 : 0)};
    l.type = dtype::kBit;
  } else if (both && op == kSlash) {
    l.values = ToBitVector(AngleQuotient(ctx, x.angle, y.angle), 0);
    l.type = dtype::kBit;
  } else {
    AngleValue out;
    if (!AngleOperation(ctx, op, x, y, out)) return false;
    l.values = ToBitVector(out.value, out.width);
    l.type = dtype::kAngle;
  }
  l.dims.clear();
  return true;
}

// Per element type: how operators, operands and element reads behave.
template <typename T>
struct ArrayOps;

template <>
struct ArrayOps<uint8_t> {
  static constexpr bool kChecksShapes = false;
  static ArrayValue<uint8_t> Binary(EvalContext& ctx, int op, ArrayValue<uint8_t> l, const ArrayValue<uint8_t>& r) {
    if (AngleBinary(ctx, op, l, r)) return l;
    Bits& a = l.values;
    const Bits& b = r.values;
    switch (op) {
      case kLogicalOr: a = {static_cast<uint8_t>(AnySet(a) || AnySet(b))}; break;
      case kLogicalAnd: a = {static_cast<uint8_t>(AnySet(a) && AnySet(b))}; break;
      case kBar:
      case kCaret:
      case kAmpersand:
        if (a.size() != b.size()) FailWith(ctx, QasmError::kDataSizeMismatch, "Unequal data sizes.\n");
        for (size_t i = 0; i < a.size(); ++i)
          a[i] = static_cast<uint8_t>(op == kBar ? ((a[i] | b[i]) & 1) : op == kCaret ? ((a[i] ^ b[i]) & 1)
                                                                                       : ((a[i] & b[i]) & 1));
        break;
      case kEqualEqual:
      case kNotEqual:
      case kLess:
      case kGreater:
      case kLessEqual:
      case kGreaterEqual: {
        // By the values, as every context compares them: "0101" equals "101" and 5.
        const bool holds = OrderHolds(op, CompareExact(ComparedValue(ctx, l), ComparedValue(ctx, r)));
        a = {static_cast<uint8_t>(holds ? 1 : 0)};
        break;
      }
      case kPlus:
      case kMinus:
      case kAsterisk:
      case kSlash:
      case kPercent: {
        const uint64_t x = BitsAsInteger(ctx, a), y = BitsAsInteger(ctx, b);
        if ((op == kSlash || op == kPercent) && y == 0) FailWith(ctx, QasmError::kDivideByZero, "Divide by zero.");
        const uint64_t v = op == kPlus ? x + y : op == kMinus ? x - y : op == kAsterisk ? x * y : op == kSlash ? x / y : x % y;
        a = ToBitVector(v, 0);
        break;
      }
      case kPower: RejectBin(ctx);
      default: RejectThis(ctx);
    }
    l.dims.clear();
    l.type = dtype::kBit;
    return l;
  }
  static ArrayValue<uint8_t> Shift(EvalContext&, int op, ArrayValue<uint8_t> v, uint64_t count) {
    Bits& a = v.values;
    const size_t n = a.size();
    Bits out(n, 0);
    if (count < n)
      for (size_t i = 0; i < n; ++i) {
        if (op == kShiftLeft && i + count < n) out[i + count] = a[i];
        if (op == kShiftRight && i >= count) out[i - count] = a[i];
      }
    a = out;
    v.type = dtype::kBit;
    return v;
  }
  static void CheckUnary(EvalContext&, int) {}
  static ArrayValue<uint8_t> Unary(EvalContext& ctx, int op, ArrayValue<uint8_t> v) {
    if (op == kMinus) {
      // Only an angle has a negation among bit vectors: the way back to a full turn.
      if (v.type != dtype::kAngle || v.values.empty() || v.values.size() > 64) RejectThis(ctx);
      v.values = ToBitVector(AngleUnary(kMinus, AngleOfBits(BitsToInteger(v.values), v.values.size())).value,
                             v.values.size());
      return v;
    }
    if (op == kExclamation) {
      v.values = {static_cast<uint8_t>(!AnySet(v.values))};
    } else {
      for (uint8_t& b : v.values) b = b ? 0 : 1;
    }
    v.dims.clear();
    v.type = dtype::kBit;
    return v;
  }
  static std::vector<uint8_t> FromSelection(EvalContext& ctx, const Selection& sel) {
    if (ReadsAsBits(sel)) return SelectionBits(ctx, sel);
    const ClassicalVariable& var = *sel.var;
    if (sel.mode == Selection::kElement) return ElementBits(ctx, var, sel.element);
    if (sel.mode == Selection::kWhole && !var.IsArray()) return ElementBits(ctx, var, 0);
    FailWith(ctx, QasmError::kInvalidArrayIndex, "Invalid array index");
  }
};

// The real, complex and angle arrays: concatenation, unary plus and minus and
// whole-array equality; every other operator is refused.
template <typename T>
struct ValueArrayOps {
  static constexpr bool kChecksShapes = true;
  static ArrayValue<T> Binary(EvalContext& ctx, int op, ArrayValue<T> l, const ArrayValue<T>& r) {
    if (op != kEqualEqual && op != kNotEqual) {
      if (op == kPower || op == kPlus || op == kMinus || op == kAsterisk || op == kSlash || op == kPercent)
        RejectBin(ctx);
      RejectThis(ctx);
    }
    bool equal = l.values.size() == r.values.size();
    for (size_t i = 0; equal && i < l.values.size(); ++i)
      equal = ScalarOps<T>::Truth(ScalarOps<T>::Binary(ctx, kEqualEqual, l.values[i], r.values[i]));
    const bool result = op == kEqualEqual ? equal : !equal;
    l.values = {ScalarOps<T>::FromCount(0)};
    l.values[0] = result ? ScalarOps<T>::Constant(kTrue) : ScalarOps<T>::Constant(kFalse);
    l.dims = {1};
    return l;
  }
  static ArrayValue<T> Shift(EvalContext& ctx, int, ArrayValue<T>, uint64_t) {
    FailWith(ctx, QasmError::kFeatureUnsupported, "Left shift operator not supported for this data type.\n");
  }
  static void CheckUnary(EvalContext& ctx, int op) {
    if (op == kTilde) RejectBin(ctx);
  }
  static ArrayValue<T> Unary(EvalContext& ctx, int op, ArrayValue<T> v) {
    if (op == kExclamation) RejectBin(ctx);
    for (T& x : v.values) x = ScalarOps<T>::Unary(ctx, kMinus, x);
    return v;
  }
  static std::vector<T> FromSelection(EvalContext& ctx, const Selection& sel) {
    const ClassicalVariable& var = *sel.var;
    std::vector<T> out;
    if (sel.mode == Selection::kBits) {
      out.push_back(ScalarOps<T>::FromBits(ctx, SelectionBits(ctx, sel)));
      return out;
    }
    const uint32_t t = TypeCode(var);
    if (t == dtype::kBit || t == dtype::kBool) {
      for (uint8_t b : SelectionBits(ctx, sel)) out.push_back(ScalarOps<T>::FromBits(ctx, Bits{b}));
      return out;
    }
    switch (sel.mode) {
      case Selection::kElement: out.push_back(ScalarOps<T>::FromElement(ctx, var, sel.element)); break;
      case Selection::kElements:
        for (uint64_t i : sel.indices) out.push_back(ScalarOps<T>::FromElement(ctx, var, i));
        break;
      default:
        for (int64_t i = 0; i < var.count; ++i)
          out.push_back(ScalarOps<T>::FromElement(ctx, var, static_cast<uint64_t>(i)));
    }
    return out;
  }
};

template <>
struct ArrayOps<double> : ValueArrayOps<double> {};
template <>
struct ArrayOps<NumericValue> : ValueArrayOps<NumericValue> {};
template <>
struct ArrayOps<AngleElement> : ValueArrayOps<AngleElement> {};
template <>
struct ArrayOps<std::complex<double>> : ValueArrayOps<std::complex<double>> {};

constexpr bool IsFunctionToken(int id) {
  return id == kSin || id == kCos || id == kTan || id == kLn || id == kLog || id == kExp || id == kSqrt ||
         id == kCbrt || id == kAsin || id == kAcos || id == kAtan || id == kCeiling || id == kFloor;
}
constexpr bool IsCastToken(int id) {
  return id == kBit || id == kUint || id == kInt || id == kFloat || id == kAngle || id == kComplex || id == kBool;
}

}  // namespace

std::vector<uint8_t> VariableToBits(EvalContext& ctx, const ClassicalVariable& v) {
  Selection all;
  all.var = &v;
  return ArrayOps<uint8_t>::FromSelection(ctx, all);
}

// ---------------------------------------------------------------------------
// Hooks of the shared ladder.

template <typename T>
ArrayValue<T> ArrayExpressionEvaluator<T>::Combine(int op, ArrayValue<T> left, const ArrayValue<T>& right) {
  const bool scalar = left.scalar && right.scalar;
  ArrayValue<T> out = ArrayOps<T>::Binary(ctx_, op, std::move(left), right);
  out.scalar = scalar;
  return out;
}

template <typename T>
ArrayValue<T> ArrayExpressionEvaluator<T>::ShiftBy(int op, ArrayValue<T> value, uint64_t count) {
  return ArrayOps<T>::Shift(ctx_, op, std::move(value), count);
}

// `++` concatenates: the trailing dimensions must agree and the first ones add up.
template <typename T>
ArrayValue<T> ArrayExpressionEvaluator<T>::Concatenate(ArrayValue<T> value) {
  ctx_.AdvanceToken();
  ArrayValue<T> right = ParseMultiplicative();
  if (ArrayOps<T>::kChecksShapes) {
    std::vector<int64_t> a = value.dims.empty() ? std::vector<int64_t>{1} : value.dims;
    const std::vector<int64_t> b = right.dims.empty() ? std::vector<int64_t>{1} : right.dims;
    if (a.size() != b.size() || !std::equal(a.begin() + 1, a.end(), b.begin() + 1))
      FailWith(ctx_, QasmError::kDataSizeMismatch, "Unequal data size for concatenation operation.\n");
    a[0] += b[0];
    value.dims = a;
    if (value.type != right.type) value.type = 9;
  } else {
    value.dims.clear();
    value.type = dtype::kBit;
  }
  ctx_.CountMadeValues(right.values.size(), sizeof(T));
  value.values.insert(value.values.end(), right.values.begin(), right.values.end());
  value.scalar = false;
  return value;
}

template <typename T>
void ArrayExpressionEvaluator<T>::CheckUnary(int op) {
  ArrayOps<T>::CheckUnary(ctx_, op);
}

template <typename T>
ArrayValue<T> ArrayExpressionEvaluator<T>::ApplyUnary(int op, ArrayValue<T> value) {
  return ArrayOps<T>::Unary(ctx_, op, std::move(value));
}

template <typename T>
void ArrayExpressionEvaluator<T>::CloseCall() {
  if (ctx_.CurrentToken().id != kRightParen) FailAtToken(ctx_, QasmError::kRightParenExpected, "Missing )");
  ctx_.AdvanceToken();
}

// ---------------------------------------------------------------------------
// Operands.

template <typename T>
ArrayValue<T> ArrayExpressionEvaluator<T>::ParsePrimary() {
  constexpr bool kBitsType = std::is_same<T, uint8_t>::value;
  Token& tok = ctx_.CurrentToken();
  const int id = tok.id;
  if (id == kLeftParen) {
    ctx_.AdvanceToken();
    ArrayValue<T> v = ParseLogicalOr();
    CloseCall();
    counted_ = true;  // as the operands inside made it
    return v;
  }
  if (id == kIdentifier && tok.value == kStringLiteralMark) {
    // A bit string is bits; where an array is read, it is a value no array takes.
    std::vector<uint8_t> bits = QuotedLiteralBits(ctx_, tok.text, kBitsType);
    if constexpr (kBitsType) {
      ArrayValue<T> v;
      v.values = std::move(bits);
      ctx_.AdvanceToken();
      return v;
    } else {
      FailWith(ctx_, QasmError::kInvalidParameter, "Invalid parameter");
    }
  }
  if (id == kIdentifier) return ParseVariable(tok.text);
  if (IsFunctionToken(id)) {
    ctx_.AdvanceToken();
    if (ctx_.CurrentToken().id == kLeftParen)
      FailWith(ctx_, QasmError::kFeatureUnsupported, "funcion not supported for this datatype.\n");
    FailAtToken(ctx_, QasmError::kLeftParenExpected, "Missing (");
  }
  if (id == kMod || id == kSizeof)
    FailWith(ctx_, QasmError::kFeatureUnsupported, "funcion not supported for this datatype.\n");
  if (id == kReal || id == kImag) {
    // Refused before the argument runs anything.
    if constexpr (kBitsType) {
      FailWith(ctx_, QasmError::kFeatureUnsupported, "funcion not supported for bin datatype.\n");
    } else {
      ExpressionEvaluator<std::complex<double>> inner(ctx_, circuit_, locals_);
      std::complex<double> z;
      ReadBuiltinArguments(ctx_, id, "Missing (", [&](std::size_t) { z = inner.ParseLogicalOr(); });
      CloseCall();
      ArrayValue<T> v;
      v.values.push_back(ScalarOps<T>::FromReal(ctx_, id == kReal ? z.real() : z.imag()));
      v.scalar = true;
      return v;
    }
  }
  if constexpr (kBitsType) {
    return ParseBitOperand(id);
  } else {
    if (id == kNumber || id == kPi || id == kTau || id == kEuler || id == kTrue || id == kFalse)
      FailWith(ctx_, QasmError::kInvalidDataType, "Data type not supported.");
    if (id == kMeasure || id == kPopcount || id == kRotl || id == kRotr || IsCastToken(id))
      FailWith(ctx_, QasmError::kFeatureUnsupported, "funcion not supported for this datatype.\n");
    FailAtToken(ctx_, "Unexpected token");
  }
}

// Operands only bit vectors have: numbers, constants, measurement, bit functions and casts.
template <>
ArrayValue<uint8_t> ArrayExpressionEvaluator<uint8_t>::ParseBitOperand(int id) {
  ArrayValue<uint8_t> v;
  v.type = dtype::kBit;
  switch (id) {
    case kNumber: {
      const std::string text = ctx_.CurrentToken().text;
      uint64_t n = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      if (ec == std::errc() && end == text.data() + text.size()) {
        v.values = ToBitVector(n, 0);
      } else {
        double x = 0;
        if (!ctx_.ParseNumber(x)) {
          // A literal past 64 bits keeps the report of a number out of range,
          // under the literal; one that is no number is refused where it stops
          // being one, where the reader stands.
          if (ctx_.GetErrorCode() == QasmError::kOutOfRange) FailAtToken(ctx_, "Error in converting double.\n");
          ctx_.SetErrorCode(QasmError::kNumberFormat);
          FailKeepingCode("Error in converting double.\n");
        }
        v.values = DoubleToBitVector(ctx_, 0, x);
      }
      // Bits have no imaginary part.
      if (ctx_.AdvancePastNumber()) RejectThis(ctx_);
      return v;
    }
    case kTrue:
    case kFalse:
      v.values = {static_cast<uint8_t>(id == kTrue)};
      ctx_.AdvanceToken();
      return v;
    case kEuler:
      v.values = {0, 1};
      ctx_.AdvanceToken();
      return v;
    case kPi:
    case kTau: FailWith(ctx_, QasmError::kInvalidDataType, "Data type not supported");
    case kMeasure: {
      // Where bits are read, a constant's measurement is refused as an unknown name is.
      if (ctx_.ReadsConstantsOnly()) FailWith(ctx_, QasmError::kInvalidDataType, "Invalid data");
      ExpressionEvaluator<NumericValue> scalar(ctx_, circuit_, locals_);
      scalar.ParsePrimary();  // measures, runs and leaves the measured bits as its operand
      v.values = scalar.LastOperand().bits;
      return v;
    }
    case kPopcount:
    case kRotl:
    case kRotr: {
      Bits x;
      // The count is an integer, taken modulo the width exactly; a negative count turns the other way.
      ExpressionEvaluator<NumericValue> count_eval(ctx_, circuit_, locals_);
      NumericValue count;
      ReadBuiltinArguments(ctx_, id, "Missing (.", [&](std::size_t k) {
        if (k == 1) {
          count = count_eval.ParseLogicalOr();
        } else if (id != kPopcount && !ctx_.HasBitStringOperand(locals_)) {
          // A number rotates as the word it is in every context (an int or uint
          // at its width, anything else in 64 bits), not as the bits it needs.
          ExpressionEvaluator<NumericValue> number(ctx_, circuit_, locals_);
          const NumericValue n = number.ParseLogicalOr();
          const OperandBits& known = number.LastOperand();
          x = known.kind == OperandBits::kBits ? known.bits : ScalarOps<NumericValue>::ToBits(ctx_, n, known);
        } else {
          x = ParseLogicalOr().values;
        }
      });
      CloseCall();
      if (id == kPopcount) {
        uint64_t n = 0;
        for (uint8_t b : x) n += b ? 1 : 0;
        v.values = ToBitVector(n, 0);
        return v;
      }
      const Bits out = RotateLeft(x, RotationAmount(ctx_, count, count_eval.LastOperand(), x.size(), id == kRotr));
      v.values = out;
      return v;
    }
    default:
      break;
  }
  if (IsCastToken(id)) {
    // Casts convert: a designator sets the width (low bits kept), bool is one bit, bit alone is one bit.
    ctx_.AdvanceToken();
    int64_t width = 0;
    if (id == kComplex && ctx_.CurrentToken().id == kLeftBracket) {
      ctx_.AdvanceToken();
      if (ctx_.CurrentToken().id != kFloat)
        FailAtToken(ctx_, QasmError::kFloatKeywordExpected, "float keyword expected.\n");
      ctx_.AdvanceToken();
      if (ctx_.CurrentToken().id == kLeftBracket) ParseCastWidth(ctx_, circuit_, kFloat);
      if (ctx_.CurrentToken().id != kRightBracket)
        FailAtToken(ctx_, QasmError::kRightBracketExpected, "Right square bracket is expected.\n");
      ctx_.AdvanceToken();
    } else if (ctx_.CurrentToken().id == kLeftBracket) {
      width = ParseCastWidth(ctx_, circuit_, id);
    }
    if (ctx_.CurrentToken().id != kLeftParen) FailAtToken(ctx_, QasmError::kLeftParenExpected, "Missing (");
    ctx_.AdvanceToken();
    if (id == kBit && !ctx_.HasBitStringOperand(locals_)) {
      // An integer keeps its integer meaning, as in a store into bits: `bit[8](~5)`
      // is the low bits of -6, not the complement of the bit string 101.
      ExpressionEvaluator<NumericValue> number(ctx_, circuit_, locals_);
      const NumericValue n = number.ParseLogicalOr();
      CloseCall();
      v.values = IntegerToBitVector(ctx_, n, width > 0 ? static_cast<uint64_t>(width) : 1);
      return v;
    }
    Bits x = ParseLogicalOr().values;
    CloseCall();
    // An int cast's bits are an int's; a bit, uint or bool cast's a bit string.
    if (id == kInt || id == kUint) v.type = id == kInt ? dtype::kInt : dtype::kUint;
    if (id == kBool) {
      v.values = {static_cast<uint8_t>(AnySet(x))};
    } else if (width > 0 && id != kFloat && id != kComplex) {
      v.values = Resized(std::move(x), static_cast<uint64_t>(width));
    } else if (id == kBit) {
      v.values = Resized(std::move(x), 1);
    } else {
      v.values = std::move(x);
    }
    return v;
  }
  FailAtToken(ctx_, "Unexpected token");
}

template <typename T>
ArrayValue<T> ArrayExpressionEvaluator<T>::ParseVariable(const std::string& name) {
  constexpr bool kBitsType = std::is_same<T, uint8_t>::value;
  ArrayValue<T> v;
  if (ctx_.IsSubroutineName(name)) {
    // A subroutine's value is a scalar: only a bit vector can take it, and an
    // array refuses the call before it runs.
    if (!kBitsType) FailWith(ctx_, QasmError::kInvalidDataType, "Data type not supported for conversion.\n");
    SubroutineCallResult r = ctx_.CallSubroutine(circuit_, ctx_.CurrentToken());
    if (r.code == 3) FailWith(ctx_, QasmError::kContinueNotAllowed, "Could not deterimne the return value");
    if (r.code == 4) FailWith(ctx_, QasmError::kBreakNotAllowed, "Could not deterimne the return value");
    if (r.code == 2) FailKeepingCode("The program ended");  // `end` ran in the body
    if (r.code != 0 || !r.returned) {
      if (ctx_.GetErrorCode() == QasmError::kNone) ctx_.SetErrorCode(QasmError::kReturnTypeMismatch);
      FailKeepingCode("Could not deterimne the return value");
    }
    if constexpr (kBitsType) {
      v.values = VariableToBits(ctx_, *r.returned);
      v.type = TypeCode(*r.returned);
    }
    ctx_.AdvanceToken();
    return v;
  }
  const ClassicalVariable* local = locals_.Find(name);
  const ClassicalVariable* var = local ? local : ctx_.LookupVariable(name);
  // A name that is no variable is refused as what it is read as: bits, or a number.
  if (!var) FailAtToken(ctx_, kBitsType ? QasmError::kInvalidDataType : QasmError::kInvalidParameter, "Invalid parameter");
  ctx_.AdvanceToken();
  const bool is_bit = TypeCode(*var) == dtype::kBit;
  // One bit is a scalar as an element is: a bit declared so, or one index of
  // a register; a register, a slice or a list of its bits are bits.
  const bool one_index = !kBitsType && is_bit && ctx_.CurrentToken().id == kLeftBracket && ctx_.IndexPartIsSingle();
  const Selection sel = ParseSelection(ctx_, circuit_, *var);
  if (is_bit)
    v.scalar = !kBitsType && (sel.mode == Selection::kWhole ? var->one_bit : one_index);
  else
    v.scalar = !kBitsType && (sel.mode == Selection::kElement || (sel.mode == Selection::kWhole && !var->IsArray()));
  if (!local && is_bit) RefreshSelection(ctx_, circuit_, sel);
  ctx_.CountMadeValues(SelectionCount(sel), sizeof(T));
  counted_ = true;
  try {
    v.values = ArrayOps<T>::FromSelection(ctx_, sel);
  } catch (const EvalFailure&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    FailWith(ctx_, QasmError::kInvalidArrayIndex, "Invalid array index");
  }
  // Bit positions of an int or uint are a bit string of their own.
  v.type = sel.mode == Selection::kBits ? dtype::kBit : TypeCode(*var);
  switch (sel.mode) {
    case Selection::kWhole: v.dims = var->dims; break;
    case Selection::kElements:
      v.dims = TypeCode(*var) == dtype::kBit ? std::vector<int64_t>{static_cast<int64_t>(sel.indices.size())}
                                             : sel.shape;
      break;
    default: v.dims.clear();
  }
  return v;
}

template class PrecedenceLadder<ArrayExpressionEvaluator<uint8_t>, ArrayValue<uint8_t>>;
template class PrecedenceLadder<ArrayExpressionEvaluator<double>, ArrayValue<double>>;
template class PrecedenceLadder<ArrayExpressionEvaluator<NumericValue>, ArrayValue<NumericValue>>;
template class PrecedenceLadder<ArrayExpressionEvaluator<AngleElement>, ArrayValue<AngleElement>>;
template class PrecedenceLadder<ArrayExpressionEvaluator<std::complex<double>>, ArrayValue<std::complex<double>>>;
template class ArrayExpressionEvaluator<uint8_t>;
template class ArrayExpressionEvaluator<double>;
template class ArrayExpressionEvaluator<NumericValue>;
template class ArrayExpressionEvaluator<AngleElement>;
template class ArrayExpressionEvaluator<std::complex<double>>;

// ---------------------------------------------------------------------------
// Entries.

namespace {
// `hold` makes the result's values of the evaluator's elements.
template <typename T, typename Out = T, typename Hold>
ArrayEvalResult<Out> RunArrayEntry(EvalContext& ctx, QuantumCircuit* circuit, Token& token, const Locals& locals,
                                   Hold hold) {
  ArrayEvalResult<Out> result;
  result.ok = RunWithTokenProtocol(ctx, token, [&] {
    ArrayExpressionEvaluator<T> ev(ctx, circuit, locals);
    ArrayValue<T> v = ev.ParseLogicalOr();
    // An array is stored from an array: a scalar is refused as a literal
    // is, however few elements the array has.
    if (v.scalar) FailWith(ctx, QasmError::kInvalidDataType, "Data type not supported.");
    std::vector<int64_t> dims = v.dims;
    if (dims.empty() || std::is_same<T, uint8_t>::value) dims = {static_cast<int64_t>(v.values.size())};
    ctx.SetLastOperand(v.type, dims);
    result.values = hold(std::move(v.values));
  });
  if (!result.ok) result.values.clear();
  return result;
}
template <typename T>
ArrayEvalResult<T> RunArrayEntry(EvalContext& ctx, QuantumCircuit* circuit, Token& token, const Locals& locals) {
  return RunArrayEntry<T>(ctx, circuit, token, locals, [](std::vector<T> values) { return values; });
}
}  // namespace

ArrayEvalResult<uint8_t> EvaluateBitArrayExpression(EvalContext& ctx, QuantumCircuit* circuit, Token& token,
                                                    const Locals& locals) {
  return RunArrayEntry<uint8_t>(ctx, circuit, token, locals);
}
ArrayEvalResult<double> EvaluateRealArrayExpression(EvalContext& ctx, QuantumCircuit* circuit, Token& token,
                                                    const Locals& locals) {
  return RunArrayEntry<double>(ctx, circuit, token, locals);
}
ArrayEvalResult<NumericValue> EvaluateIntegerArrayExpression(EvalContext& ctx, QuantumCircuit* circuit, Token& token,
                                                             const Locals& locals) {
  return RunArrayEntry<NumericValue>(ctx, circuit, token, locals);
}
ArrayEvalResult<AngleValue> EvaluateAngleArrayExpression(EvalContext& ctx, QuantumCircuit* circuit, Token& token,
                                                         const Locals& locals, uint64_t width) {
  return RunArrayEntry<AngleElement, AngleValue>(ctx, circuit, token, locals, [&](std::vector<AngleElement> elements) {
    std::vector<AngleValue> held;
    held.reserve(elements.size());
    for (const AngleElement& e : elements)
      held.push_back(AngleToHold(ctx, e.number, e.is_angle ? OperandBits::Angle(e.angle) : OperandBits{}, width));
    return held;
  });
}
ArrayEvalResult<std::complex<double>> EvaluateComplexArrayExpression(EvalContext& ctx, QuantumCircuit* circuit,
                                                                     Token& token, const Locals& locals) {
  return RunArrayEntry<std::complex<double>>(ctx, circuit, token, locals);
}

// Per-type operation rules of the expression evaluators: what each operator,
// constant, function, cast and operand means for one value type. The levels
// that read the operators are shared (expression_evaluator.cpp); only these
// rules differ. Included by the evaluators' source files only.
#pragma once
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>

#include "qasm3/eval/expression_evaluator.h"
#include "qasm3/eval/integer_values.h"
#include "qasm3/eval/value_encodings.h"
#include "qasm3/eval/variable_operand.h"

struct CastSpec {
  int type_token = 0;
  int64_t width = 0;  // 0: no designator
};

namespace scalar_detail {
using namespace tok;

constexpr double kEulerValue = 2.718281828459045;
constexpr double kPiValue = 3.141592653589793;

[[noreturn]] inline void Unsupported(EvalContext& ctx) {
  FailWith(ctx, QasmError::kFeatureUnsupported, "operator not supported for this datatype.\n");
}

inline double ConstantValue(int id) {
  switch (id) {
    case kPi: return kPiValue;
    case kTau: return kTwoPi;
    case kEuler: return kEulerValue;
    case kTrue: return 1.0;
    default: return 0.0;
  }
}

// Numbers compare with a relative tolerance (and an absolute one near zero);
// infinities compare exactly.
inline bool NearlyEqual(double l, double r) {
  constexpr double relative = 1e-12, absolute = 1e-15;
  if (std::isnan(l) || std::isnan(r)) return false;
  if (std::isinf(l) || std::isinf(r)) return l == r;
  const double scale = std::fmax(std::fabs(l), std::fabs(r));
  return std::fabs(l - r) <= std::fmax(relative * scale, absolute);
}

inline double RealFunction(int id, double x) {
  switch (id) {
    case kSin: return std::sin(x);
    case kCos: return std::cos(x);
    case kTan: return std::tan(x);
    case kExp: return std::exp(x);
    case kLn:
    case kLog: return std::log(x);
    case kSqrt: return std::sqrt(x);
    case kCbrt: return std::cbrt(x);
    case kAsin: return std::asin(x);
    case kAcos: return std::acos(x);
    case kAtan: return std::atan(x);
    case kCeiling: return std::ceil(x);
    default: return std::floor(x);
  }
}

// Exact unsigned power modulo 2^64 (0 ** 0 is 1).
inline uint64_t UnsignedPower(uint64_t base, uint64_t exponent) {
  uint64_t result = 1;
  while (exponent) {
    if (exponent & 1u) result *= base;
    base *= base;
    exponent >>= 1;
  }
  return result;
}

// An integral double as a 64-bit pattern, for the bitwise operators.
inline uint64_t BitwiseOperand(EvalContext& ctx, double x) { return CheckedIntegerPattern(ctx, x); }

// The number a cast converts, for the range of its target type.
struct CastNumber {
  uint64_t pattern = 0;
  bool negative = false;
};

// An int, uint or bit cast as a whole: of an angle it takes the angle's
// steps as an integer (its bits, cut or zero-filled to n, whatever the two
// widths: bit[16] and uint[16] of an angle[8] agree), and bit[n] of a bit
// vector keeps its bits (cut or zero-filled to n); everything else converts the number, which
// number(range) gives for the range of the target (a float out of it is
// refused). The result is also left in result_tag: the bits of a bit cast,
// the integer of an int or uint cast with its bits at its width, as an int
// or uint element has them. Returns the result's low 64 bits, and whether it
// is signed.
template <typename Number>
uint64_t IntegerCastOf(const CastSpec& spec, const OperandBits& operand, OperandBits& result_tag, bool* is_signed,
                       Number number) {
  *is_signed = false;
  const uint64_t angle_width = operand.angle.width == 0 || operand.angle.width > 64 ? 64 : operand.angle.width;
  auto pattern = [&](IntegerRange range) {
    if (operand.kind == OperandBits::kAngle) return MaskToWidth(operand.angle.value, angle_width);
    return number(range).pattern;
  };
  auto integer = [&](uint64_t out, bool is_int, uint64_t w) {
    result_tag = OperandBits::Integer(out, is_int);
    result_tag.kind = OperandBits::kBits;
    result_tag.bits = PatternBits(out, is_int && static_cast<int64_t>(out) < 0, w);
  };
  switch (spec.type_token) {
    case kInt: {
      const uint64_t w = spec.width > 0 ? static_cast<uint64_t>(spec.width) : 64;
      const uint64_t out = static_cast<uint64_t>(SignExtend(MaskToWidth(pattern(IntegerRange::kSigned), w), w));
      *is_signed = true;
      integer(out, true, w);
      return out;
    }
    case kUint: {
      const uint64_t w = spec.width > 0 ? static_cast<uint64_t>(spec.width) : 64;
      const uint64_t out = MaskToWidth(pattern(IntegerRange::kUnsigned), w);
      integer(out, false, w);
      return out;
    }
    default: {  // bit
      const uint64_t w = spec.width > 0 ? static_cast<uint64_t>(spec.width) : 1;
      std::vector<uint8_t> bits;
      if (operand.kind == OperandBits::kBits) {
        bits = operand.bits;
        bits.resize(static_cast<std::size_t>(w), 0);
      } else if (operand.kind == OperandBits::kAngle) {
        bits = ToBitVector(MaskToWidth(operand.angle.value, angle_width), w);
      } else {
        const CastNumber n = number(IntegerRange::kAny);
        bits = PatternBits(n.pattern, n.negative, w);
      }
      result_tag = OperandBits::BitString(std::move(bits));
      return BitsToInteger(result_tag.bits);
    }
  }
}

// The number of a real for a cast.
inline CastNumber RealCastNumber(EvalContext& ctx, double x, IntegerRange range) {
  return {CheckedRealToInteger(ctx, x, range), std::trunc(x) < 0};
}

// The number of an argument known exactly (an integer, or a bit string's low
// 64 bits, which an int or uint cast keeps); false when it is not.
inline bool ExactCastNumber(const OperandBits& operand, CastNumber& out) {
  switch (operand.exact) {
    case OperandBits::kSigned: out = {operand.integer, static_cast<int64_t>(operand.integer) < 0}; return true;
    case OperandBits::kUnsigned: out = {operand.integer, false}; return true;
    case OperandBits::kBitString: out = {BitsToInteger(operand.bits), false}; return true;
    default: return false;
  }
}
}  // namespace scalar_detail

template <typename T>
struct ScalarOps;

// Reads a selection through a table's bit and element conversions. A whole
// array or a slice of non-bit elements, of however many, has no scalar value.
template <typename T>
T ReadSelectionAs(EvalContext& ctx, const Selection& sel, const OperandBits& tag) {
  if (ReadsAsBits(sel)) return ScalarOps<T>::FromBits(ctx, tag.bits);
  const ClassicalVariable& var = *sel.var;
  if (sel.mode == Selection::kElement) return ScalarOps<T>::FromElement(ctx, var, sel.element);
  if (sel.mode == Selection::kWhole && !var.IsArray()) return ScalarOps<T>::FromElement(ctx, var, 0);
  FailWith(ctx, QasmError::kInvalidArrayIndex, "Invalid array index");
}

// ---------------------------------------------------------------------------
// double: real numbers. The operations of a real operand in any context, and
// the elements of real arrays; integers reach them only as reals.
template <>
struct ScalarOps<double> {
  static bool Truth(double v) { return v != 0.0; }  // NaN is true
  static double FromReal(EvalContext&, double x) { return x; }
  static double FromCount(uint64_t n) { return static_cast<double>(n); }
  static double FromBits(EvalContext&, const std::vector<uint8_t>& bits) { return BitsToDouble(bits); }
  static double Constant(int id) { return scalar_detail::ConstantValue(id); }

  static double FromElement(EvalContext& ctx, const ClassicalVariable& v, uint64_t i) {
    switch (TypeCode(v)) {
      case dtype::kBit: return BitsToDouble(AllBits(ctx, v));
      case dtype::kBool: return v.storage.GetBool(i) ? 1.0 : 0.0;
      case dtype::kInt: return static_cast<double>(v.storage.GetInt(i));
      case dtype::kUint: return static_cast<double>(v.storage.GetUint(i));
      case dtype::kFloat32: return v.storage.GetFloat(i);
      case dtype::kFloat64: return v.storage.GetDouble(i);
      case dtype::kComplex32: return v.storage.GetComplexFloat(i).real();
      case dtype::kComplex64: return v.storage.GetComplexDouble(i).real();
      case dtype::kAngle: return AngleToRadians(v.storage.GetAngle(i));
      default: FailWith(ctx, QasmError::kInvalidDataType, "Data type not supported for conversion.\n");
    }
  }

  static double Binary(EvalContext& ctx, int op, double l, double r) {
    using namespace tok;
    switch (op) {
      case kLogicalOr: return (Truth(l) || Truth(r)) ? 1.0 : 0.0;
      case kLogicalAnd: return (Truth(l) && Truth(r)) ? 1.0 : 0.0;
      case kBar:
      case kCaret:
      case kAmpersand: {
        const uint64_t a = scalar_detail::BitwiseOperand(ctx, l), b = scalar_detail::BitwiseOperand(ctx, r);
        const uint64_t v = op == kBar ? (a | b) : op == kCaret ? (a ^ b) : (a & b);
        // Negative operands are two's-complement integers, and so is the result.
        if (l < 0 || r < 0) return static_cast<double>(static_cast<int64_t>(v));
        return static_cast<double>(v);
      }
      case kEqualEqual: return scalar_detail::NearlyEqual(l, r) ? 1.0 : 0.0;
      case kNotEqual: return scalar_detail::NearlyEqual(l, r) ? 0.0 : 1.0;
      case kLess: return l < r ? 1.0 : 0.0;
      case kGreater: return l > r ? 1.0 : 0.0;
      case kGreaterEqual: return l >= r ? 1.0 : 0.0;
      case kLessEqual: return l <= r ? 1.0 : 0.0;
      case kPlus: return l + r;
      case kMinus: return l - r;
      case kAsterisk: return l * r;
      case kSlash: return l / r;
      case kPercent: return std::fmod(l, r);
      case kPower: return std::pow(l, r);
      default: scalar_detail::Unsupported(ctx);
    }
  }

  static double Shift(EvalContext& ctx, int op, double v, uint64_t n) {
    const uint64_t p = scalar_detail::BitwiseOperand(ctx, v);
    if (v < 0) {
      const int64_t s = static_cast<int64_t>(p);
      if (op == tok::kShiftLeft) return n >= 64 ? 0.0 : static_cast<double>(static_cast<int64_t>(p << n));
      return static_cast<double>(n >= 64 ? (s < 0 ? -1 : 0) : (s >> n));
    }
    if (n >= 64) return 0.0;
    return static_cast<double>(op == tok::kShiftLeft ? (p << n) : (p >> n));
  }

  static double Unary(EvalContext& ctx, int op, double v) {
    if (op == tok::kMinus) return -v;
    if (op == tok::kExclamation) return v == 0.0 ? 1.0 : 0.0;
    // `~` is the bitwise complement of an integer and has no meaning on a fraction.
    if (!std::isfinite(v) || v != std::trunc(v))
      FailWith(ctx, QasmError::kFeatureUnsupported, "operator not supported for this datatype.\n");
    const uint64_t p = CheckedIntegerPattern(ctx, v);
    if (v < 9223372036854775808.0) return static_cast<double>(~static_cast<int64_t>(p));
    return static_cast<double>(~p);
  }

  static std::vector<uint8_t> ToBits(EvalContext& ctx, double x, const OperandBits& tag) {
    if (tag.kind == OperandBits::kAngle) return ToBitVector(tag.angle.value, tag.angle.width);
    if (x != std::trunc(x)) FailWith(ctx, QasmError::kOutOfRange, "An integer is expected.");
    return ToBitVector(CheckedIntegerPattern(ctx, x), 64);
  }

  static double Cast(EvalContext& ctx, const CastSpec& spec, double v, const OperandBits& operand,
                     OperandBits& result_tag) {
    using namespace tok;
    switch (spec.type_token) {
      case kInt:
      case kUint:
      case kBit: {
        bool is_signed = false;
        // An argument known exactly converts exactly, not through its double.
        const uint64_t out = scalar_detail::IntegerCastOf(spec, operand, result_tag, &is_signed, [&](IntegerRange r) {
          scalar_detail::CastNumber exact;
          return scalar_detail::ExactCastNumber(operand, exact) ? exact : scalar_detail::RealCastNumber(ctx, v, r);
        });
        if (spec.type_token == kBit) return BitsToDouble(result_tag.bits);
        return is_signed ? static_cast<double>(static_cast<int64_t>(out)) : static_cast<double>(out);
      }
      case kBool:
        result_tag = OperandBits::Integer(Truth(v) ? 1 : 0, false);
        return Truth(v) ? 1.0 : 0.0;
      case kFloat: return spec.width == 32 ? static_cast<double>(static_cast<float>(v)) : v;
      case kAngle: {
        const uint64_t w = spec.width > 0 ? static_cast<uint64_t>(spec.width) : 0;
        AngleValue a;
        scalar_detail::CastNumber exact;
        const bool integer = scalar_detail::ExactCastNumber(operand, exact);
        if (operand.kind == OperandBits::kAngle) {
          a = AngleToWidth(operand.angle, w ? w : operand.angle.width);
        } else if (integer || operand.kind == OperandBits::kBits) {
          // An integer (a literal, a variable, a bit register) read as an
          // angle: the low bits of its value are the angle's steps (an int's
          // sign repeats above its width); a real is radians.
          a.width = w ? w : (operand.bits.empty() ? 64 : std::min<uint64_t>(operand.bits.size(), 64));
          a.value = MaskToWidth(integer ? exact.pattern : BitsToInteger(operand.bits), a.width);
        } else {
          a = CheckedAngleFromRadians(ctx, v, w ? w : 64);
        }
        result_tag.kind = OperandBits::kAngle;
        result_tag.angle = a;
        return AngleToRadians(a);
      }
      default: return v;  // complex
    }
  }
};

// ---------------------------------------------------------------------------
// NumericValue: integer contexts. Two integers combine exactly in 64 bits,
// as signed integers unless both are uints (or one is a uint of 2^63 or
// more): `/` truncates toward zero, `%` takes the dividend's sign, `**` is
// exact, everything wraps modulo 2^64, and a zero divisor is kDivideByZero.
// Comparisons compare the values themselves (integer_values.h). Once a
// float takes part, the operation is the real one. A wide uint (a bit string
// past 64 bits) is compared, taken as a truth and stored; every other
// integer operation on it is refused with the report of the 64-bit limit.
template <>
struct ScalarOps<NumericValue> {
  using N = NumericValue;
  using Real = ScalarOps<double>;
  static bool Truth(const N& v) { return v.IsReal() ? Real::Truth(v.real) : (v.wide || v.bits != 0); }
  static N FromTruth(bool b) { return N::Int(b ? 1 : 0); }
  // Names that read as numbers (digit runs) are whole numbers.
  static N FromNumber(EvalContext& ctx, double x) {
    if (x >= 0 && x == std::trunc(x)) return N::Count(CheckedIntegerPattern(ctx, x));
    return N::Real(x);
  }
  static N FromReal(EvalContext&, double x) { return N::Real(x); }
  static N FromCount(uint64_t n) { return N::Count(n); }
  static N FromBits(EvalContext&, const std::vector<uint8_t>& bits) { return BitStringValue(bits); }
  static N Constant(int id) {
    if (id == tok::kTrue || id == tok::kFalse) return N::Int(id == tok::kTrue ? 1 : 0);
    return N::Real(scalar_detail::ConstantValue(id));
  }
  static N FromSelection(EvalContext& ctx, const Selection& s, const OperandBits& tag) {
    return ReadSelectionAs<N>(ctx, s, tag);
  }
  static N FromElement(EvalContext& ctx, const ClassicalVariable& v, uint64_t i) {
    switch (TypeCode(v)) {
      case dtype::kBit: return FromBits(ctx, AllBits(ctx, v));
      case dtype::kBool: return N::Int(v.storage.GetBool(i) ? 1 : 0);
      case dtype::kInt: return N::Int(v.storage.GetInt(i));
      case dtype::kUint: return N::Uint(v.storage.GetUint(i));
      default: return N::Real(Real::FromElement(ctx, v, i));
    }
  }
  static scalar_detail::CastNumber CastPattern(EvalContext& ctx, const N& v, IntegerRange range) {
    if (v.IsReal()) return scalar_detail::RealCastNumber(ctx, v.real, range);
    return {v.bits, v.kind == N::kInt && v.Signed() < 0};
  }

  // A real context's rules: `+`, `-`, `*`, `/` and `**` are real arithmetic
  // whatever their operands; every other operator keeps the integer rules.
  static N RealContextBinary(EvalContext& ctx, int op, const N& l, const N& r) {
    using namespace tok;
    const bool arithmetic = op == kPlus || op == kMinus || op == kAsterisk || op == kSlash || op == kPower;
    if (!arithmetic) return Binary(ctx, op, l, r);
    return N::Real(Real::Binary(ctx, op, l.AsDouble(), r.AsDouble()));
  }
  // The negation of an integer in a real context: exact where it is an int
  // (not of -2^63, nor of a uint past 2^63, whose negations only a real holds).
  static N RealContextNegation(const N& v) {
    if (!v.IsReal() && !v.wide) {
      if (v.kind == N::kInt && v.bits != uint64_t{1} << 63) return N::Int(-v.Signed());
      if (v.kind == N::kUint && v.bits <= uint64_t{1} << 63) return N::Int(static_cast<int64_t>(uint64_t{0} - v.bits));
    }
    return N::Real(-v.AsDouble());
  }

  static bool Unsigned(const N& l, const N& r) {
    if (l.kind == N::kUint && r.kind == N::kUint) return true;
    return (l.kind == N::kUint && l.bits >> 63) || (r.kind == N::kUint && r.bits >> 63);
  }
  static N Binary(EvalContext& ctx, int op, const N& l, const N& r) {
    using namespace tok;
    if (l.IsReal() || r.IsReal()) {
      const double x = Real::Binary(ctx, op, l.AsDouble(), r.AsDouble());
      const bool truth_valued = IsTruthValued(op);
      return truth_valued ? N::Int(x != 0.0 ? 1 : 0) : N::Real(x);
    }
    auto truth = [](bool t) { return N::Int(t ? 1 : 0); };
    if (op == kLogicalOr) return truth(Truth(l) || Truth(r));
    if (op == kLogicalAnd) return truth(Truth(l) && Truth(r));
    if (IsComparison(op)) {
      int order = 0;
      if (!CompareIntegers(l, r, order)) FailPast64Bits(ctx);
      return truth(OrderHolds(op, order));
    }
    if (l.wide || r.wide) FailPast64Bits(ctx);
    const bool is_unsigned = Unsigned(l, r);
    const uint64_t a = l.bits, b = r.bits;
    const int64_t sa = l.Signed(), sb = r.Signed();
    auto same = [&](uint64_t bits) { return is_unsigned ? N::Uint(bits) : N::Int(static_cast<int64_t>(bits)); };
    switch (op) {
      case kBar: return same(a | b);
      case kCaret: return same(a ^ b);
      case kAmpersand: return same(a & b);
      case kPlus: return same(a + b);
      case kMinus: return same(a - b);
      case kAsterisk: return same(a * b);
      case kSlash:
      case kPercent:
        if (b == 0) FailWith(ctx, QasmError::kDivideByZero, "Divide by zero.");
        if (is_unsigned) return same(op == kSlash ? a / b : a % b);
        // The one quotient beyond 64 bits, -2^63 / -1, wraps to -2^63.
        if (sa == std::numeric_limits<int64_t>::min() && sb == -1) return same(op == kSlash ? a : 0);
        return N::Int(op == kSlash ? sa / sb : sa % sb);
      case kPower:
        // A negative integer exponent leaves the integers: 2 ** -1 is 0.5.
        if (!is_unsigned && sb < 0) return N::Real(std::pow(l.AsDouble(), r.AsDouble()));
        return same(scalar_detail::UnsignedPower(a, b));
      default: scalar_detail::Unsupported(ctx);
    }
  }
  static void CheckShiftable(EvalContext&) {}
  // A shift by the width (64) or more moves every bit out: 0, or -1 for `>>` of a negative int.
  static N Shift(EvalContext& ctx, int op, const N& v, uint64_t n) {
    if (v.IsReal()) return N::Real(Real::Shift(ctx, op, v.real, n));
    if (v.wide) FailPast64Bits(ctx);
    if (op == tok::kShiftLeft) return N{v.kind, false, n >= 64 ? 0 : v.bits << n, 0.0};
    if (v.kind == N::kUint) return N::Uint(n >= 64 ? 0 : v.bits >> n);
    return N::Int(n >= 64 ? (v.Signed() < 0 ? -1 : 0) : v.Signed() >> n);  // arithmetic shift
  }
  static void CheckUnary(EvalContext&, int) {}
  static N Unary(EvalContext& ctx, int op, const N& v) {
    if (op == tok::kExclamation) return N::Int(Truth(v) ? 0 : 1);
    if (v.IsReal()) return N::Real(Real::Unary(ctx, op, v.real));
    if (v.wide) FailPast64Bits(ctx);
    return N{v.kind, false, op == tok::kMinus ? uint64_t{0} - v.bits : ~v.bits, 0.0};
  }
  static N Imaginary(EvalContext& ctx, const N&) { scalar_detail::Unsupported(ctx); }
  static void CheckMeasurable(EvalContext&) {}
  static N Function(EvalContext&, int id, const N& x) {
    if (!x.IsReal() && (id == tok::kCeiling || id == tok::kFloor)) return x;
    return N::Real(scalar_detail::RealFunction(id, x.AsDouble()));
  }
  static std::vector<uint8_t> ToBits(EvalContext& ctx, const N& x, const OperandBits& tag) {
    if (x.IsReal()) return Real::ToBits(ctx, x.real, tag);
    if (tag.kind == OperandBits::kAngle) return ToBitVector(tag.angle.value, tag.angle.width);
    if (x.wide) FailPast64Bits(ctx);
    return ToBitVector(x.bits, 64);
  }
  static N Cast(EvalContext& ctx, const CastSpec& spec, const N& v, const OperandBits& operand,
                OperandBits& result_tag) {
    using namespace tok;
    switch (spec.type_token) {
      case kInt:
      case kUint:
      case kBit: {
        bool is_signed = false;
        const uint64_t out = scalar_detail::IntegerCastOf(spec, operand, result_tag, &is_signed, [&](IntegerRange r) {
          return CastPattern(ctx, v, r);
        });
        if (spec.type_token == kBit) return FromBits(ctx, result_tag.bits);
        return is_signed ? N::Int(static_cast<int64_t>(out)) : N::Uint(out);
      }
      case kBool:
        result_tag = OperandBits::Integer(Truth(v) ? 1 : 0, false);
        return N::Int(Truth(v) ? 1 : 0);
      default: return N::Real(Real::Cast(ctx, spec, v.AsDouble(), operand, result_tag));
    }
  }
};

// ---------------------------------------------------------------------------
// complex<double>: complex contexts.
template <>
struct ScalarOps<std::complex<double>> {
  using C = std::complex<double>;
  static bool Truth(const C& v) { return v.real() != 0 || v.imag() != 0; }
  static C FromTruth(bool b) { return b ? C(1, 0) : C(0, 0); }
  static C FromNumber(EvalContext&, double x) { return C(x, 0); }
  static C FromReal(EvalContext&, double x) { return C(x, 0); }
  static C FromCount(uint64_t n) { return C(static_cast<double>(n), 0); }
  static C FromBits(EvalContext&, const std::vector<uint8_t>& bits) { return C(BitsToDouble(bits), 0); }
  static C Constant(int id) { return C(scalar_detail::ConstantValue(id), 0); }
  static C FromSelection(EvalContext& ctx, const Selection& s, const OperandBits& tag) {
    return ReadSelectionAs<C>(ctx, s, tag);
  }
  static C FromElement(EvalContext& ctx, const ClassicalVariable& v, uint64_t i) {
    if (TypeCode(v) == dtype::kComplex64) return v.storage.GetComplexDouble(i);
    if (TypeCode(v) == dtype::kComplex32) return C(v.storage.GetComplexFloat(i));
    return C(ScalarOps<double>::FromElement(ctx, v, i), 0);
  }
  static bool Close(const C& l, const C& r) {
    return scalar_detail::NearlyEqual(l.real(), r.real()) && scalar_detail::NearlyEqual(l.imag(), r.imag());
  }
  static C Binary(EvalContext& ctx, int op, const C& l, const C& r) {
    using namespace tok;
    switch (op) {
      case kLogicalOr: return FromTruth(Truth(l) || Truth(r));
      case kLogicalAnd: return FromTruth(Truth(l) && Truth(r));
      case kEqualEqual: return FromTruth(Close(l, r));
      case kNotEqual: return FromTruth(!Close(l, r));
      case kPlus: return l + r;
      case kMinus: return l - r;
      case kAsterisk: return l * r;
      case kSlash: return l / r;
      case kPower: {
        // Whole-number exponents multiply exactly, as for real numbers.
        if (r.imag() == 0 && r.real() == std::trunc(r.real()) && std::fabs(r.real()) <= 64) {
          C out(1, 0), base = l;
          for (int k = static_cast<int>(std::fabs(r.real())); k > 0; --k) out *= base;
          return r.real() < 0 ? C(1, 0) / out : out;
        }
        return std::pow(l, r);
      }
      default: scalar_detail::Unsupported(ctx);
    }
  }
  static void CheckShiftable(EvalContext& ctx) { scalar_detail::Unsupported(ctx); }
  static C Shift(EvalContext& ctx, int, const C&, uint64_t) { scalar_detail::Unsupported(ctx); }
  static void CheckUnary(EvalContext& ctx, int op) {
    if (op == tok::kTilde) scalar_detail::Unsupported(ctx);
  }
  static C Unary(EvalContext&, int op, const C& v) {
    if (op == tok::kExclamation) return FromTruth(!Truth(v));
    // A real stays a real: its imaginary part is +0, whose sign decides
    // which side of a branch cut it lies on (sqrt(-1.0) is 1im).
    return C(-v.real(), v.imag() == 0 ? 0.0 : -v.imag());
  }
  static C Imaginary(EvalContext&, const C& v) { return v * C(0, 1); }
  static void CheckMeasurable(EvalContext&) {}
  static C Function(EvalContext& ctx, int id, const C& x) {
    using namespace tok;
    switch (id) {
      case kSin: return std::sin(x);
      case kCos: return std::cos(x);
      case kTan: return std::tan(x);
      case kExp: return std::exp(x);
      case kLn:
      case kLog: return std::log(x);
      case kSqrt: return std::sqrt(x);
      case kAsin: return std::asin(x);
      case kAcos: return std::acos(x);
      case kAtan: return std::atan(x);
      default:
        if (x.imag() != 0) scalar_detail::Unsupported(ctx);
        return C(scalar_detail::RealFunction(id, x.real()), 0);
    }
  }
  static std::vector<uint8_t> ToBits(EvalContext& ctx, const C& x, const OperandBits& tag) {
    if (x.imag() != 0) scalar_detail::Unsupported(ctx);
    return ScalarOps<double>::ToBits(ctx, x.real(), tag);
  }
  static C Cast(EvalContext& ctx, const CastSpec& spec, const C& v, const OperandBits& operand, OperandBits& tag) {
    if (spec.type_token == tok::kComplex) {
      if (spec.width == 32) return C(static_cast<float>(v.real()), static_cast<float>(v.imag()));
      return v;
    }
    return C(ScalarOps<double>::Cast(ctx, spec, v.real(), operand, tag), 0);
  }
};

// The complex value of a real and what is known of it (its imaginary part).
inline std::complex<double> ComplexOf(double real, const OperandBits& tag) {
  return {real, tag.kind == OperandBits::kComplex ? tag.imag : 0.0};
}

// The truth of a value with what is known of it: an angle is true when any
// of its bits is, a complex value when either part is not 0.
template <typename T>
bool TruthWith(const T& value, const OperandBits& tag) {
  if (tag.kind == OperandBits::kAngle) return AngleIsNonzero(tag.angle);
  if (tag.kind == OperandBits::kComplex && tag.imag != 0) return true;
  return ScalarOps<T>::Truth(value);
}

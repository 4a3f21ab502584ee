/*
 * Exact integer, bit string and angle arithmetic for operands whose value a double could not hold.
 * An operand known exactly arrives as OperandBits; it is either compared by sign and magnitude or
 * turned into a NumericValue and ordered by the integer rules. Angles of different widths meet as
 * 64-bit fractions of a turn and are cut back to a width afterwards. Shift and rotation counts are
 * checked before use, and a refused one stores its error in the context before it throws.
 */
#include "qasm3/eval/integer_values.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qasm3/eval/value_encodings.h"

namespace {

// Both bounds are powers of two, which a double holds exactly. The largest 64-bit integers are
// not, so the range test uses these as exclusive upper limits.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

// An exact value as a sign and a magnitude, the magnitude read bit by bit.
struct Magnitude {
  bool negative = false;
  // Borrowed from the operand, which has to outlive this Magnitude.
  const std::vector<uint8_t>* bits = nullptr;  // a bit string's; else `word`
  uint64_t word = 0;

  uint64_t Top() const {  // one past the highest set bit, 0 for zero
    if (bits != nullptr) return BitsTop(*bits);
    uint64_t top = 0;
    for (uint64_t w = word; w != 0; w >>= 1) ++top;
    return top;
  }
  // Positions past the end read as 0, so values of different lengths compare directly. The k < 64
  // test also keeps the shift defined.
  bool Bit(uint64_t k) const {
    if (bits != nullptr) return k < bits->size() && (*bits)[k] != 0;
    return k < 64 && ((word >> k) & 1u) != 0;
  }
};

Magnitude MagnitudeOf(const OperandBits& v) {
  Magnitude m;
  switch (v.exact) {
    case OperandBits::kBitString: m.bits = &v.bits; break;
    case OperandBits::kSigned:
      m.negative = static_cast<int64_t>(v.integer) < 0;
      // Negated as unsigned, so the lowest int64_t gives 2^63 instead of overflowing.
      m.word = m.negative ? uint64_t{0} - v.integer : v.integer;
      break;
    default: m.word = v.integer; break;
  }
  return m;
}

}  // namespace

const char* const kPast64BitsReport = "The value of the bit string exceeds 64 bits.";

bool RealToInteger(double x, IntegerRange range, uint64_t& pattern) {
  if (!std::isfinite(x)) return false;
  // Truncation precedes the range test, so -0.5 becomes zero and is accepted even as unsigned. A
  // refused value leaves `pattern` untouched.
  const double t = std::trunc(x);
  const double low = range == IntegerRange::kUnsigned ? 0.0 : -kTwo63;
  const double high = range == IntegerRange::kSigned ? kTwo63 : kTwo64;
  if (!(t >= low && t < high)) return false;
  // A negative double goes through int64_t because converting it straight to unsigned is
  // undefined; -1.0 gives a pattern of all ones.
  pattern = t < 0 ? static_cast<uint64_t>(static_cast<int64_t>(t)) : static_cast<uint64_t>(t);
  return true;
}

uint64_t CheckedRealToInteger(EvalContext& ctx, double x, IntegerRange range) {
  uint64_t pattern = 0;
  if (!RealToInteger(x, range, pattern)) FailWith(ctx, QasmError::kOutOfRange, "Number out of range for conversion.\n");
  return pattern;
}

// Length alone does not decide: a 100-bit register whose set bits all lie below position 64 still
// fits.
bool ExceedsWord(const std::vector<uint8_t>& bits) { return AnyBitSet(bits, 64, bits.size()); }

void FailPast64Bits(EvalContext& ctx) {
  ctx.SetLimitError(QasmError::kOutOfRange, kPast64BitsReport);
  throw EvalFailure(kPast64BitsReport);
}

// Two exact integers without a bit string among them give false, as do operands of which either is
// inexact, unless both are angles.
bool ComparesExactly(const OperandBits& left, const OperandBits& right) {
  if (left.kind == OperandBits::kAngle && right.kind == OperandBits::kAngle) return true;
  if (left.exact == OperandBits::kInexact || right.exact == OperandBits::kInexact) return false;
  return left.exact == OperandBits::kBitString || right.exact == OperandBits::kBitString;
}

// Returns -1, 0 or 1. Valid only where ComparesExactly holds, since an inexact operand would be
// read here as its integer word.
int CompareExact(const OperandBits& left, const OperandBits& right) {
  if (left.kind == OperandBits::kAngle && right.kind == OperandBits::kAngle)
    return CompareAngles(left.angle, right.angle);
  const Magnitude a = MagnitudeOf(left), b = MagnitudeOf(right);
  if (a.negative != b.negative) return a.negative ? -1 : 1;
  const int sign = a.negative ? -1 : 1;  // between two negatives the larger magnitude is the smaller value
  const uint64_t ta = a.Top(), tb = b.Top();
  // The higher top bit means the larger magnitude. For -4 and -3 the tops are 3 and 2 and `sign`
  // is -1, so the result is -1.
  if (ta != tb) return ta < tb ? -sign : sign;
  uint64_t k = ta;
  if (a.bits != nullptr && b.bits != nullptr) {
    // Two bit strings: past the words where their elements agree, a register
    // equal to another costs its words.
    for (uint64_t x = 0, y = 0; k >= 8; k -= 8) {
      // The tops are equal here and neither passes its vector's length, so these eight elements
      // exist in both. On a difference k stays above the block, and the loop below finds the
      // deciding bit in it.
      std::memcpy(&x, a.bits->data() + k - 8, 8);
      std::memcpy(&y, b.bits->data() + k - 8, 8);
      if (x != y) break;
    }
  }
  while (k-- > 0) {
    const bool x = a.Bit(k), y = b.Bit(k);
    if (x != y) return x ? sign : -sign;
  }
  return 0;
}

bool IsComparison(int op) {
  return op == tok::kEqualEqual || op == tok::kNotEqual || op == tok::kLess || op == tok::kGreater ||
         op == tok::kLessEqual || op == tok::kGreaterEqual;
}

bool IsTruthValued(int op) { return IsComparison(op) || op == tok::kLogicalAnd || op == tok::kLogicalOr; }

// `order` counts only by its sign. Callers must pass a comparison, because whatever is not listed
// is treated as `>=`.
bool OrderHolds(int op, int order) {
  switch (op) {
    case tok::kEqualEqual: return order == 0;
    case tok::kNotEqual: return order != 0;
    case tok::kLess: return order < 0;
    case tok::kGreater: return order > 0;
    case tok::kLessEqual: return order <= 0;
    default: return order >= 0;
  }
}

bool CompareIntegers(const NumericValue& left, const NumericValue& right, int& order) {
  // A wide value is larger than whatever fits in 64 bits. Two wide ones cannot be ordered from
  // this form, so false is returned and `order` is left unset.
  if (left.wide || right.wide) {
    if (left.wide && right.wide) return false;
    order = left.wide ? 1 : -1;
    return true;
  }
  const bool ln = left.kind == NumericValue::kInt && left.Signed() < 0;
  const bool rn = right.kind == NumericValue::kInt && right.Signed() < 0;
  // Signs are settled before patterns: Int -1 and Uint 2^64 - 1 share the same bits but are not
  // equal.
  if (ln != rn) {
    order = ln ? -1 : 1;
  } else if (ln) {
    order = left.Signed() < right.Signed() ? -1 : left.Signed() > right.Signed() ? 1 : 0;
  } else {
    order = left.bits < right.bits ? -1 : left.bits > right.bits ? 1 : 0;
  }
  return true;
}

OperandBits ExactOf(const NumericValue& value) {
  if (value.IsReal() || value.wide) return OperandBits{};
  return OperandBits::Integer(value.bits, value.kind == NumericValue::kInt);
}

// Wide by value, not by length: 70 elements with only element 3 set give the Count 8.
NumericValue BitStringValue(const std::vector<uint8_t>& bits) {
  if (ExceedsWord(bits)) return NumericValue::Wide(BitsToInteger(bits), BitsToDouble(bits));
  return NumericValue::Count(BitsToInteger(bits));
}

bool KnownInteger(const OperandBits& v, NumericValue& out) {
  switch (v.exact) {
    case OperandBits::kSigned: out = NumericValue::Int(static_cast<int64_t>(v.integer)); return true;
    case OperandBits::kUnsigned: out = NumericValue::Uint(v.integer); return true;
    case OperandBits::kBitString: out = BitStringValue(v.bits); return true;
    default: return false;
  }
}

const char* const kNegativeShiftReport = "A shift count must not be negative.";
const char* const kFractionalShiftReport = "A shift count must be an integer.";
const char* const kFractionalRotationReport = "A rotation count must be an integer.";

uint64_t ShiftCount(EvalContext& ctx, const NumericValue& count) {
  if (count.IsReal()) {
    ctx.SetLimitError(QasmError::kOutOfRange, kFractionalShiftReport);
    throw EvalFailure(kFractionalShiftReport);
  }
  // The largest count stands in for one past 64 bits; AngleShift, for one, then shifts every bit
  // out.
  if (count.wide) return UINT64_MAX;
  if (count.kind == NumericValue::kInt && count.Signed() < 0) {
    ctx.SetLimitError(QasmError::kOutOfRange, kNegativeShiftReport);
    throw EvalFailure(kNegativeShiftReport);
  }
  return count.bits;
}

// The result is always a left rotation below `width`, as RotateLeft takes it. Right by 3 in width
// 8 gives 5, and right by -3 gives 3.
uint64_t RotationAmount(EvalContext& ctx, const NumericValue& count, const OperandBits& exact, uint64_t width,
                        bool right) {
  if (count.IsReal()) {
    ctx.SetLimitError(QasmError::kOutOfRange, kFractionalRotationReport);
    throw EvalFailure(kFractionalRotationReport);
  }
  // A wide count can be reduced only from its full bits, so without them it is refused, even for
  // an empty register.
  if (count.wide && exact.exact != OperandBits::kBitString) FailPast64Bits(ctx);
  if (width == 0) return 0;
  uint64_t m = 0;
  bool negative = false;
  // Doubling and adding bit by bit: 1010 modulo 3 goes 1, 2, 2, 1. The 128-bit step keeps the
  // doubling from overflowing at large widths.
  if (count.wide) {
    // Its value modulo the width, from its highest bit down.
    for (std::size_t k = exact.bits.size(); k-- > 0;)
      m = static_cast<uint64_t>((static_cast<unsigned __int128>(m) * 2 + (exact.bits[k] ? 1 : 0)) % width);
  } else {
    const uint64_t pattern = count.bits;
    negative = count.kind == NumericValue::kInt && count.Signed() < 0;
    // Left by m is right by width - m: only the magnitude modulo the width matters.
    m = (negative ? uint64_t{0} - pattern : pattern) % width;
  }
  const bool turns_right = right != negative;
  // The outer modulo turns `width` back into 0 when m is 0.
  return turns_right ? (width - m) % width : m;
}

std::vector<uint8_t> RotateLeft(const std::vector<uint8_t>& bits, uint64_t amount) {
  const std::size_t w = bits.size();
  std::vector<uint8_t> out(w, 0);
  // Element 0 is the lowest bit, so 1000 in element order rotated by 1 becomes 0100. An empty
  // register skips the loop and with it a modulo by zero.
  for (std::size_t i = 0; i < w; ++i) out[(i + amount) % w] = bits[i];
  return out;
}

std::vector<uint8_t> PatternBits(uint64_t pattern, bool negative, uint64_t width) {
  // Width 0 asks for the fewest bits that hold the value: 5 takes 3, zero takes 1, and a negative
  // pattern takes all 64.
  if (width == 0) {
    width = 1;
    while (width < 64 && (negative || (pattern >> width) != 0)) ++width;
  }
  std::vector<uint8_t> bits(static_cast<std::size_t>(width));
  for (uint64_t k = 0; k < width; ++k)
    bits[k] = static_cast<uint8_t>(k < 64 ? (pattern >> k) & 1 : negative ? 1 : 0);
  return bits;
}

namespace {

// Keeping the width in 1 to 64 keeps the shifts by 64 - w defined.
uint64_t WidthOf(const AngleValue& a) { return a.width == 0 || a.width > 64 ? 64 : a.width; }

// The integer an operand is known to be, as a 64-bit pattern (two's
// complement when negative); false when none is known or it needs more bits.
bool KnownInteger(const OperandBits& v, uint64_t& pattern, bool& negative) {
  NumericValue n;
  if (!KnownInteger(v, n) || n.wide) return false;
  pattern = n.bits;
  negative = n.kind == NumericValue::kInt && n.Signed() < 0;
  return true;
}

}  // namespace

// Scales the value so that a full turn is 2^64. Value 8 in 4 bits and value 1 in 1 bit both become
// 2^63, half a turn.
uint64_t AngleTurn(const AngleValue& a) {
  const uint64_t w = WidthOf(a);
  return MaskToWidth(a.value, w) << (64 - w);
}

AngleValue AngleOfTurn(uint64_t turn, uint64_t width) {
  AngleValue a;
  a.width = width == 0 || width > 64 ? 64 : width;
  // Low bits that the width cannot hold are dropped, not rounded.
  a.value = turn >> (64 - a.width);
  return a;
}

AngleValue AngleOfBits(uint64_t pattern, uint64_t width) {
  AngleValue a;
  a.width = width == 0 || width > 64 ? 64 : width;
  a.value = MaskToWidth(pattern, a.width);
  return a;
}

bool AngleIsNonzero(const AngleValue& a) { return AngleTurn(a) != 0; }

int CompareAngles(const AngleValue& a, const AngleValue& b) {
  const uint64_t x = AngleTurn(a), y = AngleTurn(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

bool AngleEqualsReal(const AngleValue& a, double x) {
  if (!std::isfinite(x)) return false;
  bool on_step = false;
  const AngleValue b = AngleFromRadians(x, WidthOf(a), &on_step);
  // A real that falls between two steps of the angle's width is unequal, even if its nearest step
  // is this angle.
  return on_step && CompareAngles(a, b) == 0;
}

// False means the pair has no angle rule here, such as an integer divided by an angle; `out` is
// then untouched.
bool AngleOperation(EvalContext& ctx, int op, const OperandBits& left, const OperandBits& right, AngleValue& out) {
  const bool l_angle = left.kind == OperandBits::kAngle, r_angle = right.kind == OperandBits::kAngle;
  if (l_angle && r_angle) {
    const uint64_t width = std::max(WidthOf(left.angle), WidthOf(right.angle));
    const uint64_t a = AngleTurn(left.angle), b = AngleTurn(right.angle);
    switch (op) {
      // Overflow past 2^64 is a whole turn and drops out. Value 1 in 2 bits plus value 1 in 3 bits
      // gives 3 in 3 bits.
      case tok::kPlus: out = AngleOfTurn(a + b, width); return true;
      case tok::kMinus: out = AngleOfTurn(a - b, width); return true;
      case tok::kAmpersand: out = AngleOfTurn(a & b, width); return true;
      case tok::kBar: out = AngleOfTurn(a | b, width); return true;
      case tok::kCaret: out = AngleOfTurn(a ^ b, width); return true;
      default: return false;
    }
  }
  uint64_t k = 0;
  bool negative = false;
  if (l_angle && !r_angle && KnownInteger(right, k, negative) && (op == tok::kAsterisk || op == tok::kSlash)) {
    const uint64_t w = WidthOf(left.angle), v = MaskToWidth(left.angle.value, w);
    if (op == tok::kAsterisk) {
      out = AngleOfBits(v * k, w);  // modulo 2^64, and so modulo 2^w
      return true;
    }
    if (k == 0) FailWith(ctx, QasmError::kDivideByZero, "Divide by zero.");
    // The steps are unsigned, so the division uses the magnitude and the sign is applied
    // afterwards: 9 / -2 in 4 bits gives 4 steps, then 12.
    const uint64_t magnitude = negative ? uint64_t{0} - k : k;
    const uint64_t steps = v / magnitude;
    out = AngleOfBits(negative ? uint64_t{0} - steps : steps, w);
    return true;
  }
  if (r_angle && !l_angle && op == tok::kAsterisk && KnownInteger(left, k, negative)) {
    const uint64_t w = WidthOf(right.angle);
    out = AngleOfBits(MaskToWidth(right.angle.value, w) * k, w);
    return true;
  }
  return false;
}

// Whole times the divisor fits in the dividend, with the remainder dropped. Scaling to turns lets
// the widths differ: 192 in 8 bits over 4 in 4 bits is 3.
uint64_t AngleQuotient(EvalContext& ctx, const AngleValue& dividend, const AngleValue& divisor) {
  const uint64_t d = AngleTurn(divisor);
  if (d == 0) FailWith(ctx, QasmError::kDivideByZero, "Divide by zero.");
  return AngleTurn(dividend) / d;
}

AngleValue AngleUnary(int op, const AngleValue& a) {
  const uint64_t w = WidthOf(a), v = MaskToWidth(a.value, w);
  // Both results wrap within the width: in 4 bits, 3 becomes 12 under `~` and 13 when negated.
  return AngleOfBits(op == tok::kTilde ? ~v : uint64_t{0} - v, w);
}

AngleValue AngleShift(int op, const AngleValue& a, uint64_t count) {
  const uint64_t w = WidthOf(a), v = MaskToWidth(a.value, w);
  // Returning early also avoids a shift by 64 or more, which is undefined.
  if (count >= w) return AngleOfBits(0, w);
  return AngleOfBits(op == tok::kShiftLeft ? v << count : v >> count, w);
}

AngleValue AngleToHold(EvalContext& ctx, double value, const OperandBits& exact, uint64_t width) {
  // A known angle is resized from its bits, since a double's 53-bit precision could lose the low
  // bits of a 64-bit angle.
  if (exact.kind == OperandBits::kAngle) return AngleToWidth(exact.angle, width);
  return CheckedAngleFromRadians(ctx, value, width);
}

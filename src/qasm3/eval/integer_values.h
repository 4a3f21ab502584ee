// What a classical value is as an integer, decided here for every evaluator
// and every store, so that a condition, a store of any type, one bit and a
// `switch` cannot read one value two ways:
// - a bit string (a bit register or its bits, a bit-string literal, a cast to
//   bit[n], a measurement) is the non-negative integer its bits spell, at
//   any width; an int is its signed value, a uint its unsigned one;
// - comparisons between integers are exact: wherever a bit string is compared
//   with a bit string or an integer, and in every integer, real or complex
//   context, `==`, `!=`, `<`, `>`, `<=` and `>=` compare the values
//   themselves, never their doubles nor their low 64 bits;
// - a bit string whose value needs more than 64 bits takes part in
//   comparisons, truth and stores that keep a declared width; any other
//   integer operation on it is refused with a report that names the 64-bit
//   limit;
// - the operators that exist only for integers (`%` between integers, `&`,
//   `|`, `^`, `~`, the shifts) are integer operations in every context; a
//   real context does `+`, `-`, `*`, `/` and `**` as real arithmetic;
// - a real becomes an integer only when its integer part is one of the
//   target's 64-bit values, and is refused with kOutOfRange otherwise;
// - shift and rotation counts are integers all the way;
// - an angle[n] is its n bits, wherever it is held, compared or combined with
//   another angle or an integer (the angle functions below); it becomes
//   radians only where a real is needed (value_encodings.h).
#pragma once
#include <cstdint>
#include <vector>

#include "qasm3/eval/eval_context.h"
#include "qasm3/eval/numeric_value.h"

// What the last operand read was, when a cast, a bit function or an exact
// comparison needs more than its value: its bits (a bit register, a cast to
// bits, an int or uint element at its declared width), its angle, or the
// imaginary part of a complex value (whose real part is the value itself),
// and its exact integer value where it has one.
struct OperandBits {
  enum Kind { kNone, kBits, kAngle, kComplex } kind = kNone;
  std::vector<uint8_t> bits;  // element 0 least significant
  AngleValue angle;
  double imag = 0.0;  // kComplex
  // kBitString: `bits` is a bit string and its value is what they spell, at
  // any width; kSigned and kUnsigned: the value is `integer`, two's
  // complement for kSigned. kInexact: no integer value is known.
  enum Exact : uint8_t { kInexact, kBitString, kSigned, kUnsigned } exact = kInexact;
  // A whole-number literal as written (2^63 and above only a uint holds),
  // whose negation is the negative number it names: -9223372036854775808
  // is the smallest int64.
  bool literal = false;
  uint64_t integer = 0;

  static OperandBits BitString(std::vector<uint8_t> value_bits) {
    OperandBits tag;
    tag.kind = kBits;
    tag.bits = std::move(value_bits);
    tag.exact = kBitString;
    return tag;
  }
  static OperandBits Integer(uint64_t value, bool is_signed) {
    OperandBits tag;
    tag.exact = is_signed ? kSigned : kUnsigned;
    tag.integer = value;
    return tag;
  }
  static OperandBits Angle(const AngleValue& a) {
    OperandBits tag;
    tag.kind = kAngle;
    tag.angle = a;
    return tag;
  }
  static OperandBits Complex(double imaginary) {
    OperandBits tag;
    tag.kind = kComplex;
    tag.imag = imaginary;
    return tag;
  }
};

// The widest cast to bit[n]: as many bits as a bit register may hold.
constexpr uint64_t kMaxCastBits = uint64_t{1} << 20;

// Which integers a real may become: those of an int, of a uint, or of
// either (bits, counts, bitwise operands): -2^63 <= x < 2^64.
enum class IntegerRange { kSigned, kUnsigned, kAny };

// The integer part of x as a 64-bit pattern (two's complement when
// negative), when it is finite and lies in the range.
bool RealToInteger(double x, IntegerRange range, uint64_t& pattern);
// The same, storing kOutOfRange and throwing EvalFailure otherwise.
uint64_t CheckedRealToInteger(EvalContext& ctx, double x, IntegerRange range);

// Whether a bit string's value needs more than 64 bits.
bool ExceedsWord(const std::vector<uint8_t>& bits);
// The report of an integer operation that a value of more than 64 bits cannot take.
extern const char* const kPast64BitsReport;
[[noreturn]] void FailPast64Bits(EvalContext& ctx);

// Whether two operands compare by their exact values: both have one, and
// one of them is a bit string; or both are angles.
bool ComparesExactly(const OperandBits& left, const OperandBits& right);
// -1, 0 or 1 as the left value is below, equal to or above the right one;
// both must have an exact value, or both be angles.
int CompareExact(const OperandBits& left, const OperandBits& right);
// The truth of `==`, `!=`, `<`, `>`, `<=` or `>=` (op, a token id) for an order.
bool OrderHolds(int op, int order);
bool IsComparison(int op);
// Whether op (a token id) gives a truth: a comparison, `&&` or `||`.
bool IsTruthValued(int op);
// The order of two integers (neither a float) by their values: an int below
// zero is below every uint, and a value past 64 bits above every 64-bit one.
// False when both are past 64 bits, whose order their low bits cannot tell.
bool CompareIntegers(const NumericValue& left, const NumericValue& right, int& order);
// The exact value of an integer (not a float) as an operand's tag; a value
// past 64 bits has none.
OperandBits ExactOf(const NumericValue& value);
// The value of a bit string: an int, or a uint from 2^63 on; past 64 bits a
// wide uint.
NumericValue BitStringValue(const std::vector<uint8_t>& bits);
// The other way: the integer an operand's tag knows exactly (an int, a uint,
// a bit string's value, past 64 bits a wide uint); false when it knows none.
bool KnownInteger(const OperandBits& v, NumericValue& out);

// A shift count: counts past 64 bits saturate, since a shift by the width or
// more moves every bit out. A negative count is refused (kOutOfRange, with a
// report that says so): a shift has one direction. So is a real count, as a
// real index is: a count is a whole number of places.
uint64_t ShiftCount(EvalContext& ctx, const NumericValue& count);
extern const char* const kNegativeShiftReport;
extern const char* const kFractionalShiftReport;
// How far rotl (right false) or rotr (right true) by `count` moves the bits
// of a width-bit string to the left: the count modulo the width, exactly; a
// negative count turns the other way; a real count is refused (kOutOfRange).
// A count past 64 bits is taken modulo the width through its bits (`exact`,
// what its evaluation knows of it).
uint64_t RotationAmount(EvalContext& ctx, const NumericValue& count, const OperandBits& exact, uint64_t width,
                        bool right);
// A width-bit string rotated left by `amount` (below the width).
std::vector<uint8_t> RotateLeft(const std::vector<uint8_t>& bits, uint64_t amount);

// The low `width` bits of an integer as an int holds it (two's complement,
// the sign repeated past 64 bits); width 0 keeps as many as the value needs.
std::vector<uint8_t> PatternBits(uint64_t pattern, bool negative, uint64_t width);

// Angles. An angle[n] (n = `width`, 1 to 64) is its n bits: `value` counts
// steps of 2^-n of a turn. Its bits move as they are between angles, bit
// strings and integers, whatever the widths; two angles are equal when their
// bits say the same turn.
//
// The angle as a 64-bit fraction of a turn: its bits at the top (value << (64 - n)).
uint64_t AngleTurn(const AngleValue& a);
// The angle[width] of a 64-bit fraction of a turn: its top `width` bits, the
// lower ones cut.
AngleValue AngleOfTurn(uint64_t turn, uint64_t width);
// The angle[width] whose bits are the low `width` bits of a pattern.
AngleValue AngleOfBits(uint64_t pattern, uint64_t width);
// Whether the angle's bits are not all 0 (its truth).
bool AngleIsNonzero(const AngleValue& a);
// -1, 0 or 1 as a is less, as much or more of a turn than b.
int CompareAngles(const AngleValue& a, const AngleValue& b);
// Whether a real (radians) is the angle: it becomes an angle of a's width on
// a step (value_encodings.h), and that step is a. An angle and a real that
// lies between its steps are unequal.
bool AngleEqualsReal(const AngleValue& a, double x);
// `left op right` where the operation is one of angles, worked on their bits:
// `+`, `-`, `&`, `|` and `^` of two angles (at the wider width), an angle
// times an integer (either side) and an angle divided by an integer (the
// quotient's steps cut toward zero, a negative divisor turning the other
// way; a zero one stores kDivideByZero and throws), at the angle's width.
// False when it is none (its operands' real values combine instead).
bool AngleOperation(EvalContext& ctx, int op, const OperandBits& left, const OperandBits& right, AngleValue& out);
// The whole number of times the divisor goes into the dividend (`/` of two
// angles); a zero divisor stores kDivideByZero and throws.
uint64_t AngleQuotient(EvalContext& ctx, const AngleValue& dividend, const AngleValue& divisor);
// `-` (the way back to a full turn) or `~` (every bit flipped) of an angle, at its width.
AngleValue AngleUnary(int op, const AngleValue& a);
// `<<` or `>>` of an angle's bits by `count`, within its width (by the width
// or more, every bit moves out).
AngleValue AngleShift(int op, const AngleValue& a, uint64_t count);
// The angle[width] that a value becomes where it is held, with what is known
// of it: an angle's bits, cut or widened to the width; any other value as
// radians (CheckedAngleFromRadians: not finite, it stores kOutOfRange and throws).
AngleValue AngleToHold(EvalContext& ctx, double value, const OperandBits& exact, uint64_t width);

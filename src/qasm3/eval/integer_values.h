// What a classical value is as an integer, decided here for every evaluator
// and every store, so that a condition, a store of any type, one bit and a
// `switch` cannot read one value two ways:
// - a bit string (a bit register or its bits, a bit-string literal, a cast to
//   bit[n], a measurement) is the non-negative integer its bits spell, at
//   any width; an int is its signed value, a uint its unsigned one;
// - comparisons between integers are exact: wherever a bit string is compared
//   with a bit string or an integer, and in every integer or real context,
//   `==`, `!=`, `<`, `>`, `<=` and `>=` compare the values themselves, never
//   their doubles nor their low 64 bits;
// - a bit string whose value needs more than 64 bits takes part in
//   comparisons, truth and stores that keep a declared width; any other
//   integer operation on it is refused with a report that names the 64-bit
//   limit;
// - the operators that exist only for integers (`%` between integers, `&`,
//   `|`, `^`, `~`, the shifts) are integer operations in every context; a
//   real context does `+`, `-`, `*`, `/` and `**` as real arithmetic;
// - a real becomes an integer only when its integer part is one of the
//   target's 64-bit values, and is refused with kOutOfRange otherwise;
// - shift and rotation counts are integers all the way.
#pragma once
#include <cstdint>
#include <vector>

#include "qasm3/eval/eval_context.h"
#include "qasm3/eval/numeric_value.h"

// What the last operand read was, when a cast, a bit function or an exact
// comparison needs more than its value: its bits (a bit register, a cast to
// bits, an int or uint element at its declared width) or its angle, and
// its exact integer value where it has one.
struct OperandBits {
  enum Kind { kNone, kBits, kAngle } kind = kNone;
  std::vector<uint8_t> bits;  // element 0 least significant
  AngleValue angle;
  // kBitString: `bits` is a bit string and its value is what they spell, at
  // any width; kSigned and kUnsigned: the value is `integer`, two's
  // complement for kSigned. kInexact: no integer value is known.
  enum Exact : uint8_t { kInexact, kBitString, kSigned, kUnsigned } exact = kInexact;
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
// one of them is a bit string.
bool ComparesExactly(const OperandBits& left, const OperandBits& right);
// -1, 0 or 1 as the left value is below, equal to or above the right one;
// both must have an exact value.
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

// A shift count: counts past 64 bits saturate, since a shift by the width or
// more moves every bit out. A negative count is refused (kOutOfRange, with a
// report that says so): a shift has one direction. A float count is
// truncated and must be a 64-bit integer.
uint64_t ShiftCount(EvalContext& ctx, const NumericValue& count);
extern const char* const kNegativeShiftReport;
// How far rotl (right false) or rotr (right true) by `count` moves the bits
// of a width-bit string to the left: the count modulo the width, exactly; a
// negative count turns the other way. A count past 64 bits is taken modulo
// the width through its bits (`exact`, what its evaluation knows of it).
uint64_t RotationAmount(EvalContext& ctx, const NumericValue& count, const OperandBits& exact, uint64_t width,
                        bool right);
// A width-bit string rotated left by `amount` (below the width).
std::vector<uint8_t> RotateLeft(const std::vector<uint8_t>& bits, uint64_t amount);

// The low `width` bits of an integer as an int holds it (two's complement,
// the sign repeated past 64 bits); width 0 keeps as many as the value needs.
std::vector<uint8_t> PatternBits(uint64_t pattern, bool negative, uint64_t width);

// Conversions between doubles, unsigned patterns, angles and bit vectors,
// shared by every evaluator and by the interpreter's typed stores.
#pragma once
#include <cstdint>
#include <vector>

#include "qasm3/eval/eval_context.h"
#include "qasm3/eval/numeric_value.h"

constexpr double kTwoPi = 6.283185307179586;

// Integer part modulo 2^64 for -2^63 < x < 2^64, otherwise 2^63 (NaN and infinities too).
uint64_t TruncateToUnsigned(double x);
// Integer part of x as a 64-bit pattern (two's complement for negatives) when
// -2^63 <= x < 2^64; NaN, an infinity or anything beyond stores kOutOfRange
// and throws (integer_values.h has the rule for each target type).
uint64_t CheckedIntegerPattern(EvalContext& ctx, double x);
// Keeps the low `width` bits (width 0 or >= 64 keeps all).
uint64_t MaskToWidth(uint64_t pattern, uint64_t width);
// The low `width` bits read as a two's-complement signed number.
int64_t SignExtend(uint64_t pattern, uint64_t width);

// Radians of an angle in [0, two_pi): 0 only for the angle whose bits are
// all 0; one whose nearest double is a full turn (a step short of it, at the
// widest widths) reads as the largest double below it.
double AngleToRadians(const AngleValue& a);
// Radians as an angle of the given width: x names x / (2 pi) of a turn, 2 pi
// itself and not its nearest double, reduced modulo a full turn exactly
// (real_turns.h), and becomes the whole steps of 2^-width of a turn it
// holds, cut toward zero, unless it lies within the angle's tolerance (1e-12
// radians) of a step, which it then is, so that a real on a step up to its
// rounding keeps that step (on_step tells which). From width 42 up every
// real lies that close to a step and takes its nearest one. NaN and
// infinities give half a turn (where the value must be a number,
// CheckedAngleFromRadians refuses them).
AngleValue AngleFromRadians(double x, uint64_t width = 64, bool* on_step = nullptr);
// The same, but NaN or an infinity stores kOutOfRange, with the report
// NonFiniteAngleReport gives, and throws.
const char* NonFiniteAngleReport(double x);
AngleValue CheckedAngleFromRadians(EvalContext& ctx, double x, uint64_t width = 64);
// The angle re-encoded at another width (its pattern shifted, low bits dropped).
AngleValue AngleToWidth(const AngleValue& a, uint64_t width);

// Bit vectors: one byte per bit, element 0 the least significant.
double BitsToDouble(const std::vector<uint8_t>& bits);
// One past the highest element that is set (0 when none is), and whether an
// element in [from, to) is set: read eight elements at a time, as a register
// of a million bits is compared or taken as a truth at the cost of its words.
std::size_t BitsTop(const std::vector<uint8_t>& bits);
bool AnyBitSet(const std::vector<uint8_t>& bits, std::size_t from, std::size_t to);
// Bits of a non-negative finite integer value below 2^64: exactly `width` bits
// (width 0: as many as needed, at least one). Anything else stores kOutOfRange and throws.
std::vector<uint8_t> DoubleToBitVector(EvalContext& ctx, uint64_t width, double x);
// The low `width` bits of a number as an int holds it, which is what a bit
// variable stores from an integer: two's complement, a float truncated toward
// zero and wrapped modulo 2^64; beyond 64 bits the sign (for a uint, zero)
// repeats. Width 0: as many bits as the value needs, 64 for a negative one.
// A float out of 64 bits (CheckedIntegerPattern) stores kOutOfRange and
// throws, and so does a wide uint (the report of the 64-bit limit).
std::vector<uint8_t> IntegerToBitVector(EvalContext& ctx, const NumericValue& value, uint64_t width);

/*
 * Converts between doubles, 64-bit integer patterns, angles held as steps of a turn, and bit
 * vectors of one byte per bit, lowest bit first. Signed and unsigned numbers share one 64-bit
 * two's-complement pattern, so the sign has to travel beside it wherever it matters. Conversions
 * given an EvalContext can refuse a value; the others return something for any input.
 */
#include "qasm3/eval/value_encodings.h"

#include <cmath>
#include <cstring>

#include "qasm3/eval/integer_values.h"
#include "qasm3/eval/real_turns.h"

namespace {
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;
}  // namespace

uint64_t TruncateToUnsigned(double x) {
  // Written as a negated range test so that NaN fails it too.
  if (!(x > -kTwo63 && x < kTwo64)) return uint64_t{1} << 63;
  const double t = std::trunc(x);
  // A negative goes through int64_t, as casting it straight to unsigned is undefined: -3.7 gives
  // 2^64 - 3.
  if (t < 0) return static_cast<uint64_t>(static_cast<int64_t>(t));
  return static_cast<uint64_t>(t);
}

uint64_t CheckedIntegerPattern(EvalContext& ctx, double x) {
  return CheckedRealToInteger(ctx, x, IntegerRange::kAny);
}

uint64_t MaskToWidth(uint64_t pattern, uint64_t width) {
  if (width == 0 || width >= 64) return pattern;
  return pattern & ((uint64_t{1} << width) - 1);
}

int64_t SignExtend(uint64_t pattern, uint64_t width) {
  if (width == 0 || width >= 64) return static_cast<int64_t>(pattern);
  pattern = MaskToWidth(pattern, width);
  const uint64_t sign = uint64_t{1} << (width - 1);
  // Flipping the sign bit and subtracting it copies it upward: for width 4, 11 becomes 3, then 3 -
  // 8 = -5.
  return static_cast<int64_t>((pattern ^ sign) - sign);
}

double AngleToRadians(const AngleValue& a) {
  const uint64_t width = a.width == 0 || a.width > 64 ? 64 : a.width;
  const uint64_t steps = MaskToWidth(a.value, width);
  if (steps == 0) return 0.0;
  const double r = a.two_pi * std::ldexp(static_cast<double>(steps), -static_cast<int>(width));
  // A step count near 2^64 can round up to 2^64 as a double, which would make r a full turn; the
  // result is kept just below it.
  return r < a.two_pi ? r : std::nextafter(a.two_pi, 0.0);
}

AngleValue AngleFromRadians(double x, uint64_t width, bool* on_step) {
  if (width == 0 || width > 64) width = 64;
  AngleValue a;
  a.width = width;
  if (on_step != nullptr) *on_step = false;
  if (!std::isfinite(x)) {
    // NaN and the infinities become half a turn; CheckedAngleFromRadians refuses them before
    // getting here.
    a.value = uint64_t{1} << (width - 1);
    return a;
  }
  const RealSteps steps = StepsOfReal(x, width, a.tolerance);
  if (on_step != nullptr) *on_step = steps.on_step;
  a.value = steps.on_step ? steps.nearest : steps.below;
  return a;
}

const char* NonFiniteAngleReport(double x) {
  return std::isnan(x) ? "The value of an angle is NaN." : "The value of an angle is infinite.";
}

AngleValue CheckedAngleFromRadians(EvalContext& ctx, double x, uint64_t width) {
  if (!std::isfinite(x)) {
    ctx.SetLimitError(QasmError::kOutOfRange, NonFiniteAngleReport(x));
    throw EvalFailure(NonFiniteAngleReport(x));
  }
  return AngleFromRadians(x, width);
}

AngleValue AngleToWidth(const AngleValue& a, uint64_t width) {
  if (width == 0 || width > 64) width = 64;
  if (a.width == width || a.width == 0 || a.width > 64) {
    AngleValue r = a;
    r.width = width;
    return r;
  }
  AngleValue r = a;
  r.width = width;
  // Steps are a fraction of a turn, so they align at the top bit: 101 at width 3 is 10100 at width
  // 5, and narrowing drops the low bits.
  r.value = width > a.width ? a.value << (width - a.width) : a.value >> (a.width - width);
  return r;
}

std::size_t BitsTop(const std::vector<uint8_t>& bits) {
  const uint8_t* p = bits.data();
  std::size_t top = bits.size();
  for (uint64_t word = 0; top >= 8; top -= 8) {
    std::memcpy(&word, p + top - 8, 8);
    // Breaks before top moves, so the byte loop finds the highest set bit inside this word.
    if (word != 0) break;
  }
  while (top > 0 && p[top - 1] == 0) --top;
  return top;
}

bool AnyBitSet(const std::vector<uint8_t>& bits, std::size_t from, std::size_t to) {
  if (to > bits.size()) to = bits.size();
  const uint8_t* p = bits.data();
  for (uint64_t word = 0; from + 8 <= to; from += 8) {
    std::memcpy(&word, p + from, 8);
    if (word != 0) return true;
  }
  for (; from < to; ++from)
    if (p[from] != 0) return true;
  return false;
}

double BitsToDouble(const std::vector<uint8_t>& bits) {
  // The nearest double of the whole value: its top 64 bits, with a last bit
  // set when any bit below them is (which rounds as those bits would), scaled.
  const std::size_t top = BitsTop(bits);
  if (top <= 64) {
    uint64_t v = 0;
    for (std::size_t i = top; i-- > 0;) v = (v << 1) | (bits[i] ? 1 : 0);
    return static_cast<double>(v);
  }
  uint64_t v = 0;
  for (std::size_t i = top; i-- > top - 64;) v = (v << 1) | (bits[i] ? 1 : 0);
  // For 2^64 + 2^11 + 1, v is 2^63 + 2^10, a tie that would round down; the set last bit makes it
  // round up.
  if (AnyBitSet(bits, 0, top - 64)) v |= 1;
  const std::size_t scale = top - 64;
  return scale > 2000 ? HUGE_VAL : std::ldexp(static_cast<double>(v), static_cast<int>(scale));
}

std::vector<uint8_t> DoubleToBitVector(EvalContext& ctx, uint64_t width, double x) {
  // Tested before truncation, so -0.5 is refused while 2.9 passes as 2.
  if (!std::isfinite(x) || x < 0 || x >= kTwo64)
    FailWith(ctx, QasmError::kOutOfRange, "Value can't be converted to a bit vector.");
  std::vector<uint8_t> bits = ToBitVector(TruncateToUnsigned(x), width);
  return bits;
}

std::vector<uint8_t> IntegerToBitVector(EvalContext& ctx, const NumericValue& value, uint64_t width) {
  // Its bits beyond the low 64 are not kept: only a bit string has such a value.
  if (value.wide) FailPast64Bits(ctx);
  uint64_t pattern = value.bits;
  bool negative = value.kind == NumericValue::kInt && value.Signed() < 0;
  if (value.IsReal()) {
    pattern = CheckedIntegerPattern(ctx, value.real);
    // The sign is taken after truncation, so -0.5 counts as a plain 0.
    negative = std::trunc(value.real) < 0;
  }
  return PatternBits(pattern, negative, width);
}

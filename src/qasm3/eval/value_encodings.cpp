#include "qasm3/eval/value_encodings.h"

#include <cmath>

#include "qasm3/eval/integer_values.h"

namespace {
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;
}  // namespace

uint64_t TruncateToUnsigned(double x) {
  if (!(x > -kTwo63 && x < kTwo64)) return uint64_t{1} << 63;
  const double t = std::trunc(x);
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
  return static_cast<int64_t>((pattern ^ sign) - sign);
}

double AngleToRadians(const AngleValue& a) {
  const uint64_t width = a.width == 0 || a.width > 64 ? 64 : a.width;
  const uint64_t steps = MaskToWidth(a.value, width);
  if (steps == 0) return 0.0;
  const double r = a.two_pi * std::ldexp(static_cast<double>(steps), -static_cast<int>(width));
  return r < a.two_pi ? r : std::nextafter(a.two_pi, 0.0);
}

AngleValue AngleFromRadians(double x, uint64_t width, bool* on_step) {
  if (width == 0 || width > 64) width = 64;
  double r = std::fmod(x, kTwoPi);
  if (r < 0) r += kTwoPi;
  AngleValue a;
  a.width = width;
  if (on_step != nullptr) *on_step = false;
  const double turn = std::ldexp(1.0, static_cast<int>(width));
  const double q = (r * turn) / kTwoPi;  // in steps, [0, 2^width]
  if (std::isnan(q)) {
    a.value = uint64_t{1} << (width - 1);
    return a;
  }
  const double nearest = std::nearbyint(q);
  const bool on = std::fabs(q - nearest) * (kTwoPi / turn) <= a.tolerance;
  if (on_step != nullptr) *on_step = on;
  const double steps = on ? nearest : std::floor(q);
  a.value = steps >= turn ? 0 : MaskToWidth(static_cast<uint64_t>(steps), width);  // a full turn is 0
  return a;
}

AngleValue CheckedAngleFromRadians(EvalContext& ctx, double x, uint64_t width) {
  if (!std::isfinite(x)) FailWith(ctx, QasmError::kOutOfRange, "Non-finite value converted to an angle.");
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
  r.value = width > a.width ? a.value << (width - a.width) : a.value >> (a.width - width);
  return r;
}

double BitsToDouble(const std::vector<uint8_t>& bits) {
  double v = 0.0;
  for (size_t i = bits.size(); i-- > 0;) v = 2.0 * v + (bits[i] ? 1.0 : 0.0);
  return v;
}

std::vector<uint8_t> DoubleToBitVector(EvalContext& ctx, uint64_t width, double x) {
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
    negative = std::trunc(value.real) < 0;
  }
  return PatternBits(pattern, negative, width);
}

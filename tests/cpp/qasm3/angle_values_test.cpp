// Angles as their bits: the conversions between bits, turns and reals, the
// operations of angles worked on their bits, and the evaluators that carry
// an angle (or a complex value's imaginary part) beside a real value. Every
// expected value is worked out by hand from steps of 2^-n of a turn.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <string>

#include "eval_test_context.h"
#include "qasm3/eval/integer_values.h"
#include "qasm3/eval/value_encodings.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr uint64_t kTop64 = ~uint64_t{0};  // a step short of a full turn at width 64
QuantumCircuit* const kCircuit = reinterpret_cast<QuantumCircuit*>(0x1);  // opaque: only tested for null

AngleValue Angle(uint64_t value, uint64_t width) { return AngleOfBits(value, width); }

TEST(AngleBits, TurnsWidthsAndOrder) {
  EXPECT_EQ(AngleTurn(Angle(1, 1)), uint64_t{1} << 63);
  EXPECT_EQ(AngleTurn(Angle(11, 8)), uint64_t{11} << 56);
  EXPECT_EQ(AngleTurn(Angle(kTop64, 64)), kTop64);
  EXPECT_EQ(AngleOfBits(0x1FF, 8).value, 0xFFu);  // the low bits of a pattern
  // Narrowing cuts the low bits; widening keeps the turn.
  EXPECT_EQ(AngleOfTurn(AngleTurn(Angle(0xFFF, 12)), 8).value, 0xFFu);
  EXPECT_EQ(AngleOfTurn(AngleTurn(Angle(3, 2)), 64).value, uint64_t{3} << 62);
  // Equal turns at different widths are equal; one step apart at 64 bits is not.
  EXPECT_EQ(CompareAngles(Angle(1, 1), Angle(uint64_t{1} << 63, 64)), 0);
  EXPECT_EQ(CompareAngles(Angle(5, 64), Angle(6, 64)), -1);
  EXPECT_EQ(CompareAngles(Angle(kTop64, 64), Angle(1, 64)), 1);
  EXPECT_EQ(CompareAngles(Angle(0, 64), Angle(1, 64)), -1);
  EXPECT_TRUE(AngleIsNonzero(Angle(1, 64)));
  EXPECT_FALSE(AngleIsNonzero(Angle(256, 8)));  // no bit within the width
}

TEST(AngleBits, RealsBecomeStepsCutTowardZeroOrTheStepTheyLieOn) {
  struct Case {
    double x;
    uint64_t width, value;
    bool on_step;
  };
  const Case cases[] = {
      {2 * kPi * 11 / 256, 8, 11, true},      // a step up to rounding (its quotient is 10.999...)
      {23 * kPi / 256, 8, 11, false},         // halfway between 11 and 12: cut
      {2 * kPi * 12 / 256 - 1e-11, 8, 11, false},  // below a step by more than the tolerance
      {2 * kPi * 12 / 256 - 1e-13, 8, 12, true},   // within it
      {2 * kPi - 1e-13, 8, 0, true},          // within the tolerance of a full turn: 0
      {-kPi / 2, 8, 192, true},               // three quarters of a turn
      {kPi, 1, 1, true},
      {1.0, 3, 1, false},                     // 1.27 steps of pi/4
      // From width 42 up every real is near a step: the nearest step of
      // x 2^n / (2 pi), 2 pi exactly (worked out with Python's integers).
      {1.0, 64, 2935890503282001226ull, true},
      {kPi, 64, 9223372036854775448ull, true},  // kPi lies below pi: 360 steps short of half a turn
      {3 * kPi / std::ldexp(1.0, 42), 42, 1, true},  // just below 1.5 steps, as kPi lies below pi
      {3 * kPi / std::ldexp(1.0, 41), 41, 1, false},  // at 41 half a step is beyond the tolerance: cut
  };
  for (const Case& c : cases) {
    bool on = !c.on_step;
    const AngleValue a = AngleFromRadians(c.x, c.width, &on);
    EXPECT_EQ(a.value, c.value) << c.x << " at " << c.width;
    EXPECT_EQ(a.width, c.width);
    EXPECT_EQ(on, c.on_step) << c.x << " at " << c.width;
  }
  EXPECT_TRUE(AngleEqualsReal(Angle(128, 8), kPi));
  EXPECT_FALSE(AngleEqualsReal(Angle(4, 8), 0.1));    // 0.1 lies between steps 4 and 5
  EXPECT_FALSE(AngleEqualsReal(Angle(1, 64), 0.0));   // one step is no zero
  EXPECT_TRUE(AngleEqualsReal(Angle(1, 64), 2 * kPi / std::ldexp(1.0, 64)));
  EXPECT_FALSE(AngleEqualsReal(Angle(0, 8), std::nan("")));
}

TEST(AngleBits, RadiansAreZeroOnlyForZeroAndBelowAFullTurn) {
  EXPECT_EQ(AngleToRadians(Angle(0, 64)), 0.0);
  EXPECT_EQ(AngleToRadians(Angle(128, 8)), kPi);
  for (uint64_t width : {43u, 53u, 54u, 64u}) {
    const uint64_t top = width == 64 ? kTop64 : (uint64_t{1} << width) - 1;
    const double r = AngleToRadians(Angle(top, width));
    EXPECT_LT(r, 2 * kPi) << width;
    EXPECT_GT(r, 2 * kPi - 1e-12) << width;
    EXPECT_GT(AngleToRadians(Angle(1, width)), 0.0) << width;
  }
  EXPECT_EQ(AngleToRadians(Angle(kTop64, 64)), std::nextafter(2 * kPi, 0.0));
}

TEST(AngleBits, OperationsOfAnglesWorkOnTheirBits) {
  TestEvalContext ctx;
  auto op = [&](int id, const OperandBits& l, const OperandBits& r) {
    AngleValue out;
    EXPECT_TRUE(AngleOperation(ctx, id, l, r, out));
    return out;
  };
  const OperandBits half = OperandBits::Angle(Angle(uint64_t{1} << 63, 64)), one = OperandBits::Angle(Angle(1, 64));
  const AngleValue sum = op(tok::kPlus, half, one);
  EXPECT_EQ(sum.value, (uint64_t{1} << 63) + 1);
  EXPECT_EQ(op(tok::kMinus, one, half).value, (uint64_t{1} << 63) + 1);
  // Mixed widths meet at the wider: pi/2 (angle[2]) + one step of angle[8].
  const AngleValue mixed = op(tok::kPlus, OperandBits::Angle(Angle(1, 2)), OperandBits::Angle(Angle(1, 8)));
  EXPECT_EQ(mixed.width, 8u);
  EXPECT_EQ(mixed.value, 65u);
  EXPECT_EQ(op(tok::kCaret, OperandBits::Angle(Angle(0b1100, 4)), OperandBits::Angle(Angle(0b1010, 4))).value, 0b0110u);
  // Times an integer either side, modulo a full turn; a negative one turns back.
  EXPECT_EQ(op(tok::kAsterisk, one, OperandBits::Integer(4611686018427399999ull, false)).value, 4611686018427399999ull);
  EXPECT_EQ(op(tok::kAsterisk, OperandBits::Integer(3, false), OperandBits::Angle(Angle(3, 2))).value, 1u);
  EXPECT_EQ(op(tok::kAsterisk, OperandBits::Angle(Angle(5, 8)), OperandBits::Integer(~uint64_t{0}, true)).value, 251u);
  EXPECT_EQ(op(tok::kAsterisk, OperandBits::Angle(Angle(5, 8)), OperandBits::BitString({1, 1})).value, 15u);
  // Divided by an integer: the steps cut toward zero.
  EXPECT_EQ(op(tok::kSlash, OperandBits::Angle(Angle(3, 2)), OperandBits::Integer(2, false)).value, 1u);
  EXPECT_EQ(op(tok::kSlash, OperandBits::Angle(Angle(7, 8)), OperandBits::Integer(~uint64_t{1}, true)).value, 253u);
  AngleValue out;
  EXPECT_THROW(AngleOperation(ctx, tok::kSlash, one, OperandBits::Integer(0, false), out), EvalFailure);
  EXPECT_EQ(ctx.error_code, QasmError::kDivideByZero);
  // Not operations of angles: a product of two, a sum with a real, a remainder.
  EXPECT_FALSE(AngleOperation(ctx, tok::kAsterisk, one, one, out));
  EXPECT_FALSE(AngleOperation(ctx, tok::kPlus, one, OperandBits::Integer(1, false), out));
  EXPECT_FALSE(AngleOperation(ctx, tok::kPercent, one, one, out));
  // How many times one angle goes into another, at any widths.
  EXPECT_EQ(AngleQuotient(ctx, Angle(kTop64, 64), Angle(1, 64)), kTop64);
  EXPECT_EQ(AngleQuotient(ctx, Angle(1, 44), Angle((uint64_t{1} << 44) - 1, 44)), 0u);
  EXPECT_EQ(AngleQuotient(ctx, Angle(3, 2), Angle(64, 8)), 3u);
  ctx.error_code = QasmError::kNone;
  EXPECT_THROW(AngleQuotient(ctx, Angle(3, 2), Angle(0, 8)), EvalFailure);
  EXPECT_EQ(ctx.error_code, QasmError::kDivideByZero);
  EXPECT_EQ(AngleUnary(tok::kMinus, Angle(64, 8)).value, 192u);
  EXPECT_EQ(AngleUnary(tok::kMinus, Angle(0, 8)).value, 0u);
  EXPECT_EQ(AngleUnary(tok::kTilde, Angle(0b0101, 4)).value, 0b1010u);
  // Held at a width: an angle's bits, else the real as radians.
  EXPECT_EQ(AngleToHold(ctx, 0.0, OperandBits::Angle(Angle(0xAB, 8)), 4).value, 0xAu);
  EXPECT_EQ(AngleToHold(ctx, kPi, OperandBits{}, 4).value, 8u);
  EXPECT_THROW(AngleToHold(ctx, std::nan(""), OperandBits{}, 4), EvalFailure);
}

// Angles held by the context: one step, half a turn and the step short of a
// full turn at width 64, eleven steps and zero at width 8, and a complex value.
struct AngleFixture {
  TestEvalContext ctx;
  AngleFixture() {
    ctx.AddAngle("one", 1, 64);
    ctx.AddAngle("hp", uint64_t{1} << 63, 64);
    ctx.AddAngle("top", kTop64, 64);
    ctx.AddAngle("ee", 11, 8);
    ctx.AddAngle("nil", 0, 8);
    ctx.AddUint("k", 3, 8);
    ClassicalVariable& zc = ctx.Add(dtype::kComplex64, "zc", {1}, 64);
    std::get<4>(zc.storage.values)[0] = {0.0, 1.0};
  }
  // A real expression and what is known of it.
  EvalResult<double> Real(const std::string& text, OperandBits& exact) {
    ctx.SetText(text);
    ctx.error_code = QasmError::kNone;
    Token t = ctx.CurrentToken();
    return EvaluateRealExpression(ctx, kCircuit, t, {}, exact);
  }
  EvalResult<bool> Bool(const std::string& text) {
    ctx.SetText(text);
    ctx.error_code = QasmError::kNone;
    Token t = ctx.CurrentToken();
    return EvaluateBoolExpression(ctx, kCircuit, t, {});
  }
  EvalResult<NumericValue> Numeric(const std::string& text) {
    ctx.SetText(text);
    ctx.error_code = QasmError::kNone;
    Token t = ctx.CurrentToken();
    return EvaluateNumericExpression(ctx, kCircuit, t, {});
  }
};

TEST(AngleEvaluators, ExpressionsOfAnglesKeepTheirBits) {
  struct Case {
    const char* text;
    uint64_t value, width;
  };
  const Case cases[] = {
      {"hp + one", (uint64_t{1} << 63) + 1, 64}, {"one * 4611686018427399999", 4611686018427399999ull, 64},
      {"top + one", 0, 64},                      {"-one", kTop64, 64},
      {"(ee - ee) + ee * k", 33, 8},             {"ee / 2", 5, 8},
      {"ee + hp", (uint64_t{11} << 56) + (uint64_t{1} << 63), 64},  // at the wider width
      {"angle[4](ee)", 0, 4},                    {"rotl(ee, 4)", 0xB0, 8},
      {"~ee", 0xF4, 8},                          {"ee << 1", 22, 8},
      {"angle[8](k)", 3, 8},
  };
  for (const Case& c : cases) {
    AngleFixture fx;
    OperandBits exact;
    ASSERT_TRUE(fx.Real(c.text, exact).ok) << c.text << " code " << fx.ctx.error_code;
    ASSERT_EQ(exact.kind, OperandBits::kAngle) << c.text;
    EXPECT_EQ(exact.angle.value, c.value) << c.text;
    EXPECT_EQ(exact.angle.width, c.width) << c.text;
  }
  // Sums and products read in a real context are real arithmetic on the radians.
  AngleFixture fx;
  OperandBits exact;
  EvalResult<double> r = fx.Real("hp * 3", exact);
  ASSERT_TRUE(r.ok);
  EXPECT_DOUBLE_EQ(r.value, 3 * kPi);
  EXPECT_EQ(exact.angle.value, uint64_t{1} << 63);
  // What is not an operation of angles leaves no angle behind.
  for (const char* text : {"hp * 1.5", "hp + 1", "sin(hp)", "hp * hp", "hp / hp"}) {
    AngleFixture f;
    ASSERT_TRUE(f.Real(text, exact).ok) << text;
    EXPECT_NE(exact.kind, OperandBits::kAngle) << text;
  }
}

TEST(AngleEvaluators, ComparisonsAndTruthReadTheBits) {
  struct Case {
    const char* text;
    bool value;
  };
  const Case cases[] = {
      {"hp == hp + one", false}, {"hp < hp + one", true}, {"top > one", true},   {"one == nil", false},
      {"one != 0", true},        {"one == 0", false},     {"hp == pi", false},    {"ee == 2 * pi * 11 / 256", true},
      {"ee == 0.27", false},     {"ee < 0.27", true},     {"top", true},         {"!top", false},
      {"top && one", true},      {"bool(top)", true},     {"nil || top - top", false},
      {"angle[1](hp) == hp", true}, {"ee * 0 == nil", true},
      // pi, a double below pi, is a step or more short of half a turn at width 64.
      {"angle[64](pi) == pi", true}, {"angle[8](pi) == hp", true}, {"angle[64](pi) < hp", true},
      // Complex values are true when either part is not 0, and equal when both are.
      {"zc", true},              {"!zc", false},          {"zc == 0", false},    {"zc == 1im", true},
      {"0 + 1im", true},         {"bool(0 + 1im)", true}, {"zc * zc == -1", true}, {"zc - 1im", false},
      {"sqrt(-1 + 0im) == 1im", true}, {"(2 + 1im) < (2 + 3im)", false},
  };
  for (const Case& c : cases) {
    AngleFixture fx;
    EvalResult<bool> r = fx.Bool(c.text);
    ASSERT_TRUE(r.ok) << c.text << " code " << fx.ctx.error_code;
    EXPECT_EQ(r.value, c.value) << c.text;
  }
}

TEST(AngleEvaluators, IntegerContextsAndRefusals) {
  struct Case {
    const char* text;
    uint64_t value;
  };
  // How many times one angle goes into another is a whole number.
  const Case quotients[] = {{"top / one", kTop64}, {"one / top", 0}, {"ee / one", uint64_t{11} << 56}, {"hp / ee", 11}};
  for (const Case& c : quotients) {
    AngleFixture fx;
    EvalResult<NumericValue> r = fx.Numeric(c.text);
    ASSERT_TRUE(r.ok) << c.text << " code " << fx.ctx.error_code;
    EXPECT_EQ(r.value.kind, NumericValue::kUint) << c.text;
    EXPECT_EQ(r.value.bits, c.value) << c.text;
  }
  // A complex value's real part, with the complex arithmetic before it.
  AngleFixture fx;
  EvalResult<NumericValue> r = fx.Numeric("(2 + 3im) * (1 - 1im)");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value.AsDouble(), 5.0);
  struct Refusal {
    const char* text;
    ErrorCode code;
  };
  const Refusal refusals[] = {
      {"ee / nil", QasmError::kDivideByZero}, {"ee / 0", QasmError::kDivideByZero},
      {"zc % 2", QasmError::kFeatureUnsupported}, {"zc & 1", QasmError::kFeatureUnsupported},
      {"zc << 1", QasmError::kFeatureUnsupported}, {"~zc", QasmError::kFeatureUnsupported},
  };
  for (const Refusal& c : refusals) {
    AngleFixture f;
    EXPECT_FALSE(f.Numeric(c.text).ok) << c.text;
    EXPECT_EQ(f.ctx.error_code, c.code) << c.text;
    OperandBits exact;
    EXPECT_FALSE(f.Real(c.text, exact).ok) << c.text;
    EXPECT_EQ(f.ctx.error_code, c.code) << c.text;
  }
}

}  // namespace

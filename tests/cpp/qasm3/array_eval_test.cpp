// Bit-vector and array evaluators: values worked out by hand, element 0 of
// every bit vector the least significant bit.
#include <gtest/gtest.h>

#include "eval_test_context.h"
#include "qasm3/eval/array_evaluator.h"

namespace {

// Checks what short expressions give as bit, real, complex and angle arrays, and which error code
// a refused one stores. ArrayFixture declares the variables, register, measurement outcomes and
// subroutine that the expression texts name. Its Run sets the text, clears the error code and
// hands the first token to an evaluator, so a test reads the result first and then the code or
// dimensions left in the context. The two bit-vector tests build a new fixture for each case,
// while the array test shares one throughout. The circuit pointer is non-null but points at no
// object, so nothing reached from here may dereference it.
QuantumCircuit* const kCircuit = reinterpret_cast<QuantumCircuit*>(0x1);

struct ArrayFixture {
  TestEvalContext ctx;
  ArrayFixture() {
    ctx.AddBits("c", "1011");  // elements 0..3 = 1, 1, 0, 1
    ctx.AddInt("x", 6, 8);
    // In 4 bits, -2 has the pattern 1110. Compared with the bit string "1110", which reads as 14,
    // it must still differ, because values are compared and not patterns.
    ctx.AddInt("neg", -2, 4);
    ClassicalVariable& f = ctx.Add(dtype::kFloat64, "f", {2, 3}, 64);
    // Values lie row by row: f[1] is 3.5, 4.5, 5.5, and columns 1 to 2 of both rows are 1.5, 2.5,
    // 4.5, 5.5.
    f.storage.values = std::vector<double>{0.5, 1.5, 2.5, 3.5, 4.5, 5.5};
    ClassicalVariable& a1 = ctx.Add(dtype::kFloat64, "a1", {2}, 64);
    a1.storage.values = std::vector<double>{1, 2};
    ClassicalVariable& zc = ctx.Add(dtype::kComplex64, "zc", {1}, 64);
    zc.storage.values = std::vector<std::complex<double>>{{1.0, 2.0}};
    // 2^62 steps of 2^-64 make a quarter turn, which is 64 steps at width 8.
    ctx.AddAngle("half", uint64_t{1} << 62, 64);
    std::string big(65, '0');
    // The first character of the text is the highest element, here one past what 64 bits hold. A
    // truth test that read only the low 64 bits would take big for zero, and arithmetic on it is
    // refused.
    big[0] = '1';  // element 64 only
    ctx.AddBits("big", big);
    ctx.AddRegister("r", 3);
    // Pairs of qubit index and outcome: measure r gives 1, 0, 1, and measure r[{2, 1}] gives 1, 0
    // in the order of the index set.
    ctx.outcomes = {{0, 1}, {1, 0}, {2, 1}};
    // Returns 5 as a 4-bit int, built anew on each call because the result owns its variable. fn()
    // + 1 is then 6, the bits 0, 1, 1.
    ctx.subroutines["fn"] = [] {
      SubroutineCallResult r;
      r.code = 0;
      r.returned = std::make_unique<ClassicalVariable>(dtype::kInt, "return", true, std::vector<int64_t>{1}, 4);
      r.returned->storage.SetInt(0, 5);
      return r;
    };
  }
  template <typename T, typename F>
  ArrayEvalResult<T> Run(F entry, const std::string& text) {
    ctx.SetText(text);
    // Cleared so that a code read after a refusal comes from this text and not from an earlier one
    // on the same fixture.
    ctx.error_code = QasmError::kNone;
    Token t = ctx.CurrentToken();
    ArrayEvalResult<T> r = entry(ctx, kCircuit, t, Locals{});
    // A success must have consumed the whole text; otherwise an evaluator that stopped after a
    // valid prefix would pass. After a refusal the token may stand anywhere, so it is not checked.
    if (r.ok) {
      EXPECT_EQ(t.id, tok::kEndOfInput) << text;
    }
    return r;
  }
  ArrayEvalResult<uint8_t> Bits(const std::string& text) {
    return Run<uint8_t>(EvaluateBitArrayExpression, text);
  }
};

using B = std::vector<uint8_t>;

TEST(BitVectorEvaluator, OperandsOperatorsAndBitOrder) {
  // 1 - 2 wraps modulo 2^64 to 2^64 - 1, which sets all 64 bits.
  const B ones64(64, 1);
  // Arithmetic results keep only their significant bits, so 3 + 1 gives 0, 0, 1, while bitwise
  // operators, shifts and rotations keep the operand's width. The sum binds tighter than the
  // shift: "0011" << 1 + 1 shifts by 2. Rotation counts wrap at the width, so 3 places on 2 bits
  // is 1 place, and -1 to the left is 1 to the right.
  const std::vector<std::pair<const char*, B>> cases = {
      {"\"1101\"", {1, 0, 1, 1}},        {"\"1_0\"", {0, 1}},               {"\"1_0_1\"", {1, 0, 1}},
      {"5", {1, 0, 1}},                  {"2.9", {0, 1}},                   {"0", {0}},
      {"euler", {0, 1}},                 {"true", {1}},                     {"false", {0}},
      {"\"0011\" + \"0001\"", {0, 0, 1}}, {"\"0001\" - \"0010\"", ones64},  {"\"0101\" == \"101\"", {1}},
      {"\"0101\" == \"0101\"", {1}},     {"\"0011\" | \"0101\"", {1, 1, 1, 0}}, {"\"0011\" & \"0101\"", {1, 0, 0, 0}},
      {"\"0011\" ^ \"0101\"", {0, 1, 1, 0}}, {"\"0011\" << 5", {0, 0, 0, 0}}, {"\"0011\" << 1", {0, 1, 1, 0}},
      {"\"0011\" >> 1", {1, 0, 0, 0}},   {"\"0011\" << 1 + 1", {0, 0, 1, 1}}, {"!\"0000\"", {1}},
      {"!\"0100\"", {0}},                {"~\"0110\"", {1, 0, 0, 1}},
      {"c ++ \"01\"", {1, 1, 0, 1, 1, 0}}, {"\"1\" ++ \"0\" ++ \"1\"", {1, 0, 1}},
      {"popcount(\"0110\")", {0, 1}},    {"rotl(\"0011\", 1)", {0, 1, 1, 0}}, {"rotr(\"0011\", 1)", {1, 0, 0, 1}},
      {"rotl(\"0011\", 4)", {1, 1, 0, 0}}, {"rotl(\"0011\", -1)", {1, 0, 0, 1}}, {"rotl(\"1_0\", 3)", {1, 0}},
      {"x", {0, 1, 1, 0, 0, 0, 0, 0}},   {"x[1]", {1}},                     {"x[{2, 0}]", {1, 0}},
      {"c[{3, 0}]", {1, 1}},             {"c[1:2]", {1, 0}},                {"c", {1, 1, 0, 1}},
      {"bit[2](x)", {0, 1}},             {"bool(\"0000\")", {0}},           {"int[8](\"11\")", {1, 1, 0, 0, 0, 0, 0, 0}},
      {"\"11\" && \"00\"", {0}},         {"\"11\" || \"00\"", {1}},         {"!big", {0}},
      {"big || 0", {1}},                 {"measure r", {1, 0, 1}},          {"measure r[{2, 1}]", {1, 0}},
      {"fn() + 1", {0, 1, 1}},           {"(c)", {1, 1, 0, 1}},             {"6 * 7 / 2 % 5", {1}},
      // Comparisons are by the values, as in every other context: widths do
      // not take part, an int's bits are its two's complement.
      {"\"0101\" != \"101\"", {0}},       {"c < c", {0}},                    {"c >= \"1011\"", {1}},
      {"\"0110\" > \"00111\"", {0}},      {"x == 6", {1}},                   {"x == \"110\"", {1}},
      {"neg == \"1110\"", {0}},           {"neg < 0", {1}},                  {"neg != neg", {0}},
  };
  for (const auto& c : cases) {
    ArrayFixture fx;
    ArrayEvalResult<uint8_t> r = fx.Bits(c.first);
    // Names the failing text and its code, and ends the test there, so later cases do not run.
    ASSERT_TRUE(r.ok) << c.first << " code " << fx.ctx.error_code;
    EXPECT_EQ(r.values, c.second) << c.first;
  }
}

TEST(BitVectorEvaluator, RefusalsStoreTheirCodes) {
  // Unlike ==, the bitwise operators need equal widths. sin 1 and sin(1) differ in code because
  // the missing parenthesis is reported before the function is refused.
  const std::vector<std::pair<const char*, ErrorCode>> cases = {
      {"\"12\"", QasmError::kInvalidDataType}, {"pi", QasmError::kInvalidDataType},
      // A bit string begins and ends with a digit, with single underscores between digits.
      {"\"\"", QasmError::kInvalidDataType}, {"!\"\"", QasmError::kInvalidDataType},
      {"rotl(\"\", 3)", QasmError::kInvalidDataType}, {"\"_\"", QasmError::kInvalidDataType},
      {"\"_01\"", QasmError::kInvalidDataType}, {"\"01_\"", QasmError::kInvalidDataType},
      {"\"1__0\"", QasmError::kInvalidDataType},
      {"\"0011\" | \"011\"", QasmError::kDataSizeMismatch}, {"\"1\" / \"0\"", QasmError::kDivideByZero},
      {"\"1\" % \"0\"", QasmError::kDivideByZero}, {"-c", QasmError::kFeatureUnsupported},
      {"c < half", QasmError::kFeatureUnsupported}, {"c ** c", QasmError::kFeatureUnsupported},
      {"sin(1)", QasmError::kFeatureUnsupported}, {"sin 1", QasmError::kLeftParenExpected},
      {"big + 1", QasmError::kFeatureUnsupported}, {"real(1)", QasmError::kFeatureUnsupported},
      {"c[4]", QasmError::kInvalidArrayIndex}, {"(c", QasmError::kRightParenExpected},
      {"-1", QasmError::kFeatureUnsupported}, {"rotl(c 1)", QasmError::kCommaExpected},
  };
  for (const auto& c : cases) {
    ArrayFixture fx;
    EXPECT_FALSE(fx.Bits(c.first).ok) << c.first;
    EXPECT_EQ(fx.ctx.error_code, c.second) << c.first;
  }
}

TEST(ArrayEvaluators, ConcatenationShapesAndRefusals) {
  ArrayFixture fx;
  ArrayEvalResult<double> r = fx.Run<double>(EvaluateRealArrayExpression, "f");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.values, (std::vector<double>{0.5, 1.5, 2.5, 3.5, 4.5, 5.5}));
  // Run does not clear last_dims, so the shape has to be read before the next evaluation.
  EXPECT_EQ(fx.ctx.last_dims, (std::vector<int64_t>{2, 3}));

  r = fx.Run<double>(EvaluateRealArrayExpression, "f ++ (f)");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.values.size(), 12u);
  // Concatenation adds the first dimensions, 2 + 2, and keeps the 3 columns.
  EXPECT_EQ(fx.ctx.last_dims, (std::vector<int64_t>{4, 3}));

  // Each operand is compared with the accumulated shape's trailing dimensions.
  r = fx.Run<double>(EvaluateRealArrayExpression, "a1 ++ a1 ++ -a1");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.values, (std::vector<double>{1, 2, 1, 2, -1, -2}));
  // One-dimensional operands have no trailing dimensions to disagree on, so lengths 4 and 2 join
  // into 6.
  EXPECT_EQ(fx.ctx.last_dims, (std::vector<int64_t>{6}));

  r = fx.Run<double>(EvaluateRealArrayExpression, "c ++ f[1]");
  ASSERT_TRUE(r.ok) << fx.ctx.error_code;
  // The bits of c become the reals 1, 1, 0, 1 ahead of the second row of f.
  EXPECT_EQ(r.values, (std::vector<double>{1, 1, 0, 1, 3.5, 4.5, 5.5}));

  // Slices keep their shape: two 2 x 2 blocks of f stack into 4 x 2.
  r = fx.Run<double>(EvaluateRealArrayExpression, "f[0:1, 1:2] ++ f[0:1, 0:1]");
  ASSERT_TRUE(r.ok) << fx.ctx.error_code;
  EXPECT_EQ(r.values, (std::vector<double>{1.5, 2.5, 4.5, 5.5, 0.5, 1.5, 3.5, 4.5}));
  EXPECT_EQ(fx.ctx.last_dims, (std::vector<int64_t>{4, 2}));
  // Three elements from one row cannot continue rows of two.
  EXPECT_FALSE(fx.Run<double>(EvaluateRealArrayExpression, "f[0:1, 1:2] ++ f[0, 0:2]").ok);
  EXPECT_EQ(fx.ctx.error_code, QasmError::kDataSizeMismatch);

  r = fx.Run<double>(EvaluateRealArrayExpression, "f == f");
  ASSERT_TRUE(r.ok);
  // Comparing whole arrays gives a single truth value, held as one real element, and not one per
  // element.
  EXPECT_EQ(r.values, (std::vector<double>{1}));
  r = fx.Run<double>(EvaluateRealArrayExpression, "real(zc) ++ imag(zc)");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.values, (std::vector<double>{1, 2}));

  ArrayEvalResult<std::complex<double>> z = fx.Run<std::complex<double>>(EvaluateComplexArrayExpression, "-zc ++ x");
  ASSERT_TRUE(z.ok);
  // The minus applies to zc alone, before the concatenation, and the integer x gains a zero
  // imaginary part.
  EXPECT_EQ(z.values, (std::vector<std::complex<double>>{{-1, -2}, {6, 0}}));
  // An angle array holds an angle's bits at its width, and any other element
  // as the radians of its number, as a store of that element would: at width
  // 8, half a quarter turn is 64 steps, 6 radians 244 (244.46), -6 radians 11
  // (11.54), a set bit 1 radian, 40 (40.74).
  auto angles8 = [](EvalContext& c, QuantumCircuit* q, Token& t, const Locals& l) {
    // Binds the target width, since Run passes an evaluator only four arguments.
    return EvaluateAngleArrayExpression(c, q, t, l, 8);
  };
  ArrayEvalResult<AngleValue> a = fx.Run<AngleValue>(angles8, "half ++ -half ++ x ++ -x ++ c");
  ASSERT_TRUE(a.ok) << fx.ctx.error_code;
  std::vector<uint64_t> steps;
  for (const AngleValue& e : a.values) {
    EXPECT_EQ(e.width, 8u);
    steps.push_back(e.value);
  }
  // -half turns back in steps, 256 - 64 = 192. -x is negated as a number before it becomes an
  // angle, so it is cut from 11.54 to 11 and is not 256 - 244 = 12.
  EXPECT_EQ(steps, (std::vector<uint64_t>{64, 192, 244, 11, 40, 40, 0, 40}));

  const std::vector<std::pair<const char*, ErrorCode>> refusals = {
      {"f ++ a1", QasmError::kDataSizeMismatch}, {"f + f", QasmError::kFeatureUnsupported},
      {"1.5", QasmError::kInvalidDataType}, {"pi", QasmError::kInvalidDataType},
      {"sin(1)", QasmError::kFeatureUnsupported}, {"sin 1", QasmError::kLeftParenExpected},
      {"int(f)", QasmError::kFeatureUnsupported}, {"!f", QasmError::kFeatureUnsupported},
      {"~f", QasmError::kFeatureUnsupported}, {"f << 1", QasmError::kFeatureUnsupported},
      {"f || f", QasmError::kFeatureUnsupported}, {"nosuch", QasmError::kInvalidParameter},
  };
  for (const auto& c : refusals) {
    EXPECT_FALSE(fx.Run<double>(EvaluateRealArrayExpression, c.first).ok) << c.first;
    EXPECT_EQ(fx.ctx.error_code, c.second) << c.first;
  }
  // A measurement or a subroutine call that the array refuses runs nothing.
  EXPECT_FALSE(fx.Run<double>(EvaluateRealArrayExpression, "measure r").ok);
  EXPECT_EQ(fx.ctx.error_code, QasmError::kFeatureUnsupported);
  // Holds on the shared fixture only while no earlier expression in this test measures.
  EXPECT_TRUE(fx.ctx.measure_calls.empty());
  bool called = false;
  // The flag shows whether the body ran, which the refusal and its code alone would not.
  fx.ctx.subroutines["g"] = [&called] {
    called = true;
    return SubroutineCallResult{};
  };
  EXPECT_FALSE(fx.Run<double>(EvaluateRealArrayExpression, "g()").ok);
  EXPECT_EQ(fx.ctx.error_code, QasmError::kInvalidDataType);
  EXPECT_FALSE(called);
}

}  // namespace

// Scalar expression evaluators: values worked out by hand from the language's
// rules, bit order through index, list and slice, and the refusals' codes.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "eval_test_context.h"
#include "qasm3/eval/array_evaluator.h"
#include "qasm3/eval/integer_values.h"
#include "qasm3/eval/value_encodings.h"

namespace {

// A test context with a few variables every table below uses.
struct Fixture {
  // The variables below are chosen so that wrong readings give different numbers: the registers
  // and arrays are not palindromes where bit order matters, and each of the widths 4, 8, 32 and 64
  // occurs. The expected values in the tables depend on these initial values, so changing one here
  // means reworking the rows that name it.
  TestEvalContext ctx;
  Fixture() {
    // The string is written highest element first, as a number is: its last character is element
    // 0. As an integer c is therefore 1 + 2 + 8 = 11, the value that the tables use for it.
    ctx.AddBits("c", "1011");  // elements 0..3 = 1, 1, 0, 1
    ctx.AddBits("z0", "0000");
    // 6 is 110 in binary, so bits 1 and 2 are set and bit 0 is clear; rows such as x[0], x[1] and
    // popcount(x) rely on that.
    ctx.AddInt("x", 6, 8);
    ctx.AddInt("neg", -1, 8);
    ctx.AddUint("u", 5, 8);
    // A bool array reads as an integer with element k as bit k, like a bit register: elements 0
    // and 3 are true, so b is 1 + 8 = 9. The index given to std::get is the storage alternative
    // that goes with the dtype, and the two must match or std::get throws.
    ClassicalVariable& b = ctx.Add(dtype::kBool, "b", {4}, 0);
    std::get<6>(b.storage.values) = {true, false, false, true};
    // Two rows of three, stored row after row: f[i, j] is value 3 * i + j of this list, so f[0, 1]
    // is 1.5, f[1, 0] is 3.5 and f[1, 2] is 5.5.
    ClassicalVariable& f = ctx.Add(dtype::kFloat64, "f", {2, 3}, 64);
    std::get<3>(f.storage.values) = {0.5, 1.5, 2.5, 3.5, 4.5, 5.5};
    ClassicalVariable& g = ctx.Add(dtype::kFloat32, "g", {1}, 32);
    std::get<2>(g.storage.values)[0] = 0.25f;
    // Both parts are nonzero and differ, so a mix-up of real and imaginary part shows. A real
    // context takes the real part, 1, while imag(zc) gives 2.
    ClassicalVariable& zc = ctx.Add(dtype::kComplex64, "zc", {1}, 64);
    std::get<4>(zc.storage.values)[0] = {1.0, 2.0};
    // An angle is stored as a count of steps, with 2^width steps to a full turn: 2^62 of 2^64 is a
    // quarter turn, and 8 of 16 in the next line is half a turn.
    ctx.AddAngle("half", uint64_t{1} << 62, 64);  // pi/2
    ctx.AddAngle("a4", 8, 4);                     // pi at width 4
    ctx.AddRegister("q", 5);
  }
};

QuantumCircuit* const kCircuit = reinterpret_cast<QuantumCircuit*>(0x1);  // opaque: only tested for null

// Evaluates one text from its first token, with no locals. The error code is cleared first, so a
// code found afterwards comes from this call, and one fixture can serve several calls in a row.
EvalResult<double> Real(Fixture& fx, const std::string& text) {
  fx.ctx.SetText(text);
  fx.ctx.error_code = QasmError::kNone;
  Token t = fx.ctx.CurrentToken();
  EvalResult<double> r = EvaluateRealExpression(fx.ctx, kCircuit, t, {});
  // An expression that succeeds must also have consumed its whole text; otherwise a row could pass
  // on a correct prefix. The check is limited to success because a failed call leaves t at the
  // token it was given.
  if (r.ok) {
    EXPECT_EQ(t.id, tok::kEndOfInput) << text;
  }
  return r;
}

// A text and the double it must give. Comparisons and logical operators give 1 or 0 here, so truth
// rows use the same type.
struct RealCase {
  const char* text;
  double value;
};

// Covers the real-valued evaluator, where integer literals divide as reals (7 / 2 is 3.5) and
// dividing by zero gives infinity or NaN. The integer evaluator, tested further down, differs on
// both points.
TEST(RealEvaluator, OperatorsPrecedenceAndAssociativity) {
  const double inf = std::numeric_limits<double>::infinity();
  // Rows that fix the grouping: 2 ** 3 ** 2 is 2 ** 9 = 512, from the right; -2 ** 2 is -(2 ** 2)
  // = -4; 1 << 1 + 1 is 1 << 2 = 4; 1 | 2 ^ 3 & 1 is 1 | (2 ^ 1) = 3. Comparisons chain from the
  // left, so 3 > 2 > 1 becomes 1 > 1, which is 0. Equality has a tolerance between 1e-16 and 1e-14
  // near zero, yet two infinities are equal and NaN equals nothing, itself included.
  const RealCase cases[] = {
      {"1 + 2 * 3", 7},          {"(1 + 2) * 3", 9},        {"10 - 4 - 3", 3},       {"2 ** 3 ** 2", 512},
      {"-2 ** 2", -4},           {"2 ** -1", 0.5},          {"-2 ** -2", -0.25},     {"7 / 2", 3.5},
      {"5 % 3", 2},              {"-5 % 3", -2},            {"5.5 % 2", 1.5},        {"7 % -2", 1},
      {"0.1 + 0.2 == 0.3", 1},   {"1e-16 == 0", 1},         {"1e-14 == 0", 0},       {"2 == 3", 0},
      {"1 < 2 < 3", 1},          {"3 > 2 > 1", 0},          {"2 >= 2", 1},           {"2 <= 1", 0},
      {"1 / 0", inf},            {"1/0 == 1/0", 1},         {"1/0 == 1e308", 0},     {"0/0 == 0/0", 0},
      {"0/0 != 0/0", 1},         {"~5", -6},                {"~0", -1},              {"!5", 0},
      {"!0", 1},                 {"-1 | 0", -1},            {"6 & 3", 2},            {"6 ^ 3", 5},
      {"6 | 3", 7},              {"1 << 4", 16},            {"256 >> 4", 16},        {"-8 >> 1", -4},
      {"1 << 64", 0},            {"1 << 1 + 1", 4},         {"3 < 1 << 2 + 1", 1},   {"1 | 2 ^ 3 & 1", 3},
      {"1 + 2 == 3 && 2 < 1 || 1", 1},                      {"0 && 1 || 0", 0},      {"--3", 3},
      {"1.5e3 + 2.5E-1", 1500.25}, {"+-+2", -2},
  };
  for (const RealCase& c : cases) {
    // A fresh fixture for each row keeps the rows independent of each other: no error code, token
    // position or variable carries over from the row before.
    Fixture fx;
    EvalResult<double> r = Real(fx, c.text);
    ASSERT_TRUE(r.ok) << c.text << " code " << fx.ctx.error_code;
    // Equal up to a few units in the last place, which also accepts infinity against infinity. An
    // exact comparison would tie the rows to the rounding of each math function.
    EXPECT_DOUBLE_EQ(r.value, c.value) << c.text;
  }
}

TEST(RealEvaluator, ConstantsFunctionsAndCasts) {
  const double pi = 3.141592653589793;
  // Sized casts keep the low bits and then apply the sign: int[8](300) is 300 - 256 = 44,
  // int[8](200) is 200 - 256 = -56. Rotations wrap at the operand's width: c is 1011, so rotl(c,
  // 1) is 0111 = 7 and rotr(c, 1) is 1101 = 13, while a plain literal rotates in 64 bits and
  // rotl(1, 65) is 2. angle[3](1) rounds 8 / (2 pi) = 1.27 to 1 step of 8, or pi / 4; int(half)
  // takes the step pattern, not the radians.
  const RealCase cases[] = {
      {"pi", pi},                 {"PI + Pi", 2 * pi},       {"2 * pi", 6.283185307179586}, {"tau", 2 * pi},
      {"euler", 2.718281828459045}, {"true + true", 2},      {"false", 0},            {"sin(pi / 2)", 1},
      {"cos(0)", 1},              {"tan(0)", 0},             {"sqrt(16)", 4},         {"cbrt(27)", 3},
      {"exp(0)", 1},              {"ln(euler)", 1},          {"log(1)", 0},           {"ceiling(2.5)", 3},
      {"floor(-2.5)", -3},        {"asin(1)", pi / 2},       {"arccos(1)", 0},        {"atan(1)", pi / 4},
      {"mod(5, 3)", 2},           {"mod(-5, 3)", -2},        {"popcount(7)", 3},      {"popcount(c ^ \"1111\")", 1},
      {"popcount(c)", 3},         {"popcount(x)", 2},        {"rotl(1, 1)", 2},       {"rotr(1, 1)", 9223372036854775808.0},
      {"rotl(5, 0)", 5},          {"rotl(1, -1)", 9223372036854775808.0},             {"rotl(1, 65)", 2},
      {"rotl(c, 1)", 7},          {"rotr(c, 1)", 13},        {"rotl(u, 4)", 80},      {"rotl(u, 5)", 160},
      {"int(2.7)", 2},            {"int(-2.7)", -2},         {"int[8](300)", 44},     {"int[8](200)", -56},
      {"uint(-1)", 18446744073709551615.0},                  {"uint[8](-1)", 255},    {"uint[8](300)", 44},
      {"uint[17 / 2](300)", 44},
      {"bool(5)", 1},             {"bool(0)", 0},            {"bit[3](13)", 5},       {"bit(2)", 0},
      {"bit(3)", 1},              {"float[32](0.1)", static_cast<double>(0.1f)},      {"float(0.1)", 0.1},
      {"angle[2](pi)", pi},       {"angle[3](1)", 0.7853981633974483},                {"angle(c)", 2 * pi * 11 / 16},
      {"angle[4](c)", 2 * pi * 11 / 16},                     {"complex(3)", 3},       {"int(half)", 0x1p62},  {"popcount(bit[5](x))", 2},
      {"real(3 + 4im)", 3},       {"imag(3 + 4im)", 4},      {"imag((1 + 2) * 3im)", 9}, {"imag(zc)", 2},
      {"real(zc * 1im)", -2},     {"sizeof(f)", 2},          {"sizeof(f, 1)", 3},     {"sizeof(f[0])", 3},
      {"sizeof(q)", 5},           {"\"1010\"", 10},          {"\"1_01\"", 5},
  };
  for (const RealCase& c : cases) {
    Fixture fx;
    EvalResult<double> r = Real(fx, c.text);
    ASSERT_TRUE(r.ok) << c.text << " code " << fx.ctx.error_code;
    EXPECT_DOUBLE_EQ(r.value, c.value) << c.text;
  }
}

// Element k of a register is bit k; element 0 of any selection is its least significant bit.
TEST(RealEvaluator, VariablesAndBitOrder) {
  const double pi = 3.141592653589793;
  // An index list or range builds a new value in the order written. c[{2, 0}] puts c[2] = 0 in bit
  // 0 and c[0] = 1 in bit 1, giving 2; c[3:-1:0] reads 1, 0, 1, 1 from bit 0 up, giving 1 + 4 + 8
  // = 13. Both ends of a range are included. Shifting an angle drops steps past its width: a4 << 1
  // is 16 at width 4, which leaves 0.
  const RealCase cases[] = {
      {"c", 11},           {"c[0]", 1},        {"c[2]", 0},        {"c[3]", 1},
      {"c[{0, 3}]", 3},    {"c[{2, 0}]", 2},   {"c[1:3]", 5},      {"c[3:-1:0]", 13},
      {"x", 6},            {"x[0]", 0},        {"x[1]", 1},        {"x[{1, 2}]", 3},
      {"x[{2, 0, 1}]", 5}, {"neg", -1},        {"neg[7]", 1},      {"u + 1", 6},
      {"b", 9},            {"b[3]", 1},        {"b[1:3]", 4},
      {"f[1, 2]", 5.5},    {"f[0, 1] + f[1, 0]", 5}, {"g", 0.25},  {"zc", 1},
      {"f[0][1]", 1.5},    {"f[1][0] - f[0:1][1, 0]", 0},
      {"half", pi / 2},    {"a4", pi},         {"a4[3]", 1},       {"a4[{3, 2}]", 1},
      {"a4 << 1", 0},      {"half >> 1", pi / 4}, {"half << 1 << 1", 0}, {"(half) << 1", pi},
  };
  for (const RealCase& c : cases) {
    Fixture fx;
    EvalResult<double> r = Real(fx, c.text);
    ASSERT_TRUE(r.ok) << c.text << " code " << fx.ctx.error_code;
    EXPECT_DOUBLE_EQ(r.value, c.value) << c.text;
  }
}

// A text and the code that must be stored when it is refused. kNone in a row means that the
// evaluation fails without storing a code of its own, not that it succeeds.
struct ErrorCase {
  const char* text;
  ErrorCode code;
};

// Failure has two parts that callers see separately: r.ok is false, and the reason is in the
// context. Real clears the code before each row, so the rows expecting kNone do show that the
// evaluator left it alone.
TEST(RealEvaluator, RefusalsStoreTheirCodes) {
  // Several rows sit just past a limit: c[4] on a register of 4, x[8] on an int of 8 bits, f[2, 0]
  // on 2 rows, sizeof(f, 2) on 2 dimensions. Others separate similar mistakes: f[0, 1][0]
  // subscripts a single float and is refused as bit slicing, while f[0:1][0] leaves a whole row
  // where one element is needed and is refused as an index.
  const ErrorCase cases[] = {
      {"1 ++ 2", QasmError::kFeatureUnsupported}, {"(1 + 2", QasmError::kRightParenExpected},
      {"sin 1", QasmError::kLeftParenExpected}, {"int[0](3)", QasmError::kNonNegativeIntegerExpected},
      {"mod(1 2)", QasmError::kCommaExpected}, {"e", QasmError::kNone}, {"1 +", QasmError::kNone},
      {"~2.5", QasmError::kFeatureUnsupported}, {"int(1/0)", QasmError::kOutOfRange},
      {"uint(0/0)", QasmError::kOutOfRange}, {"1 | 0/0", QasmError::kOutOfRange},
      {"c[4]", QasmError::kInvalidArrayIndex}, {"x[8]", QasmError::kInvalidArrayIndex},
      {"f", QasmError::kInvalidArrayIndex}, {"f[0, 1][0]", QasmError::kBitSlicingUnsupported},
      {"f[0:1][0]", QasmError::kInvalidArrayIndex}, {"f[2, 0]", QasmError::kInvalidArrayIndex},
      {"f[0, 0, 0]", QasmError::kTooManySliceIndices}, {"nosuch", QasmError::kInvalidParameter},
      {"\"abc\"", QasmError::kInvalidParameter}, {"\"\"", QasmError::kNumberFormat},
      // A quoted string is a bit string or nothing: never decimal digits, nor the variable it spells.
      {"\"0123\"", QasmError::kInvalidParameter}, {"\"12\" + 1", QasmError::kInvalidParameter},
      {"\"c\"", QasmError::kInvalidParameter}, {"\"x\" == 6", QasmError::kInvalidParameter},
      {"sizeof(f, 2)", QasmError::kInvalidArrayIndex}, {"sizeof(1)", QasmError::kArrayExpected},
      {"sizeof(nosuch)", QasmError::kArrayExpected}, {"2im % 2", QasmError::kFeatureUnsupported},
      {"complex[int](1)", QasmError::kFloatKeywordExpected}, {"rotl(1)", QasmError::kCommaExpected},
      {"measure nosuch", QasmError::kQuantumRegisterExpected}, {"popcount(-1)", QasmError::kFeatureUnsupported},
      {"real(1.5 << 2)", QasmError::kFeatureUnsupported},
  };
  for (const ErrorCase& c : cases) {
    Fixture fx;
    EvalResult<double> r = Real(fx, c.text);
    // These are EXPECT checks, so one wrong row is reported and the remaining rows still run.
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(fx.ctx.error_code, c.code) << c.text;
  }
}

// The token argument goes in as the first token of the expression and comes out as the one that
// ended it. That token is also pushed back, so a caller that advances next receives it again
// instead of skipping it.
TEST(RealEvaluator, EndingTokenIsHandedBackAndPushedBack) {
  Fixture fx;
  fx.ctx.SetText("(1 + 2) * 3 ) ;");
  Token t = fx.ctx.CurrentToken();
  EvalResult<double> r = EvaluateRealExpression(fx.ctx, kCircuit, t, {});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, 9);
  // The unmatched parenthesis ends the expression without an error, which is how an expression
  // inside a larger construct stops at its closing bracket. It is seen twice: once in t, then once
  // more after advancing, and only the next advance reaches the semicolon.
  EXPECT_EQ(t.id, tok::kRightParen);
  fx.ctx.AdvanceToken();
  EXPECT_EQ(fx.ctx.CurrentToken().id, tok::kRightParen);
  fx.ctx.AdvanceToken();
  EXPECT_EQ(fx.ctx.CurrentToken().id, tok::kSemicolon);

  // After `++` the token following it is current when the entry fails.
  fx.ctx.SetText("1 ++ 2");
  t = fx.ctx.CurrentToken();
  EXPECT_FALSE(EvaluateRealExpression(fx.ctx, kCircuit, t, {}).ok);
  EXPECT_EQ(fx.ctx.CurrentToken().text, "2");
  EXPECT_EQ(t.text, "1");  // untouched on failure
}

// Nesting is bounded by a counter, so very deep input is refused with an error code before the
// recursion can exhaust the stack. 200 parentheses are still accepted; the thousands below are
// not.
TEST(RealEvaluator, DeepNestingFailsCleanly) {
  Fixture fx;
  EvalResult<double> r = Real(fx, std::string(200, '(') + "1" + std::string(200, ')'));
  ASSERT_TRUE(r.ok) << fx.ctx.error_code;
  EXPECT_EQ(r.value, 1);
  // Each text recurses along a different path: parentheses, unary minus, bitwise not and a
  // function call's argument. The unclosed parentheses do not matter to the result, because the
  // depth bound is met before the end of the text: the code is kExpressionError and not
  // kRightParenExpected.
  const std::string hostile[] = {std::string(100000, '(') + "1", std::string(100000, '-') + "1",
                                 std::string(50000, '~') + "1", "sin(" + std::string(5000, '(')};
  // One fixture is used for the whole loop, so the depth counter must be restored after each
  // failure; a count left behind would add up and make the small expression after the loop fail.
  for (const std::string& text : hostile) {
    EXPECT_FALSE(Real(fx, text).ok);
    EXPECT_EQ(fx.ctx.error_code, QasmError::kExpressionError);
  }
  // The counter unwinds: a normal expression still evaluates afterwards.
  EXPECT_EQ(Real(fx, "-(-(2))").value, 2);
  // The bit array evaluator is a separate entry and must observe the bound too. The successful
  // call just before left the error code clear, so the code checked below comes from this
  // evaluation.
  fx.ctx.SetText(std::string(100000, '(') + "\"1\"");
  Token t = fx.ctx.CurrentToken();
  EXPECT_FALSE(EvaluateBitArrayExpression(fx.ctx, kCircuit, t, {}).ok);
  EXPECT_EQ(fx.ctx.error_code, QasmError::kExpressionError);
}

TEST(RealEvaluator, LocalsComeFirstAndAreSubscriptable) {
  Fixture fx;
  ClassicalVariable local(dtype::kInt, "x", false, {1}, 8);
  std::get<0>(local.storage.values)[0] = 5;  // shadows the global x = 6
  fx.ctx.SetText("x + x[{0, 2}]");
  Token t = fx.ctx.CurrentToken();
  EvalResult<double> r = EvaluateRealExpression(fx.ctx, kCircuit, t, {&local});
  ASSERT_TRUE(r.ok) << fx.ctx.error_code;
  EXPECT_EQ(r.value, 5 + 3);
}

// Follows the side effects of evaluation through the context's counters: which qubits were
// measured, in what order, and how often the circuit was run.
TEST(RealEvaluator, MeasureOperandsAndMeasuredBits) {
  Fixture fx;
  // The outcome for each qubit index: 0 and 1 read one, 2 reads zero. The asymmetry makes the two
  // orders of measurement below give different numbers, 3 and 6.
  fx.ctx.outcomes = {{0, 1}, {1, 1}, {2, 0}};
  fx.ctx.AddRegister("r", 3);
  EvalResult<double> r = Real(fx, "measure r");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, 3);  // q0 + 2 q1
  // The index list sets the order of the result's bits: r[2] = 0 is bit 0, r[1] = 1 is bit 1 and
  // r[0] = 1 is bit 2, so the value is 2 + 4 = 6. The recorded call must hold the indices in the
  // order written.
  r = Real(fx, "measure r[{2, 1, 0}]");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, 6);  // element 0 is r[2]
  ASSERT_EQ(fx.ctx.measure_calls.size(), 2u);
  EXPECT_EQ(fx.ctx.measure_calls[1], (std::vector<int64_t>{2, 1, 0}));
  // Each of the two measure expressions ran the circuit once. The count matters again at the end
  // of the test, where it must rise by exactly one.
  EXPECT_EQ(fx.ctx.runs, 2);

  // Without a circuit (the pre-scan) nothing is measured.
  fx.ctx.SetText("measure r");
  fx.ctx.error_code = QasmError::kNone;
  // The null circuit makes the evaluator refuse the operand as if a quantum register were missing,
  // and the count of measure calls stays at 2: the pre-scan must leave the quantum state alone.
  Token t = fx.ctx.CurrentToken();
  EXPECT_FALSE(EvaluateRealExpression(fx.ctx, nullptr, t, {}).ok);
  EXPECT_EQ(fx.ctx.error_code, QasmError::kQuantumRegisterExpected);
  EXPECT_EQ(fx.ctx.measure_calls.size(), 2u);

  // Reading a measured register runs the circuit once, before the read.
  fx.ctx.measured_vars = {"c"};
  // Two reads of c in one expression, but the run count goes from 2 to 3 only: the first read
  // brings the register up to date and the second uses that result.
  ASSERT_TRUE(Real(fx, "c[0] + c[1]").ok);
  EXPECT_EQ(fx.ctx.runs, 3);
}

TEST(RealEvaluator, SubroutineResults) {
  Fixture fx;
  // Code 0 is a normal finish, and the result owns the variable it returns. The fixture also has
  // an array named f, so these calls show that a subroutine's name takes precedence over a global
  // variable's.
  fx.ctx.subroutines["f"] = [] {
    SubroutineCallResult r;
    r.code = 0;
    r.returned = std::make_unique<ClassicalVariable>(dtype::kInt, "return", true, std::vector<int64_t>{1}, 32);
    std::get<0>(r.returned->storage.values)[0] = 7;
    return r;
  };
  // A normal finish with no returned variable: harmless as a statement, but an expression has
  // nothing to read, so it is refused as a return type mismatch instead of dereferencing a null
  // pointer.
  fx.ctx.subroutines["none"] = [] {
    SubroutineCallResult r;
    r.code = 0;
    return r;
  };
  // Codes 3 and 4 mean that a continue or a break left the subroutine's body without a loop there
  // to take it. In an expression both are errors, each with its own code.
  fx.ctx.subroutines["cont"] = [] {
    SubroutineCallResult r;
    r.code = 3;
    return r;
  };
  fx.ctx.subroutines["brk"] = [] {
    SubroutineCallResult r;
    r.code = 4;
    return r;
  };
  // The parentheses inside the argument list must not be taken for its end: the call has to
  // consume its text up to the matching one, so that + 1 still applies and 7 becomes 8.
  EvalResult<double> r = Real(fx, "f(1, (2)) + 1");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, 8);
  const ErrorCase cases[] = {
      {"none()", QasmError::kReturnTypeMismatch}, {"cont()", QasmError::kContinueNotAllowed},
      {"brk()", QasmError::kBreakNotAllowed},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_FALSE(Real(fx, c.text).ok);
    EXPECT_EQ(fx.ctx.error_code, c.code) << c.text;
  }
  // A local named like a subroutine is never read: the name calls it.
  ClassicalVariable local(dtype::kInt, "f", false, {1}, 8);
  fx.ctx.SetText("f()");
  Token t = fx.ctx.CurrentToken();
  EXPECT_EQ(EvaluateRealExpression(fx.ctx, kCircuit, t, {&local}).value, 7);
}

// The counterpart of Real for integer contexts. The result carries a kind (int, uint or real)
// beside its value. Unlike Real it does not check where the expression ended, so rows that use it
// do not show that the whole text was read.
EvalResult<NumericValue> Numeric(Fixture& fx, const std::string& text) {
  fx.ctx.SetText(text);
  fx.ctx.error_code = QasmError::kNone;
  Token t = fx.ctx.CurrentToken();
  return EvaluateNumericExpression(fx.ctx, kCircuit, t, {});
}

// Integer contexts: ints stay exact in 64 bits with the language's integer
// operators; a float operand, constant or function makes the result a float.
TEST(NumericEvaluator, IntegerArithmeticIsExactAndTruncating) {
  // The two ends of the signed 64-bit range, where wrapping is visible: max + 1 must give min.
  const int64_t min = std::numeric_limits<int64_t>::min(), max = std::numeric_limits<int64_t>::max();
  struct IntCase {
    const char* text;
    int64_t value;
  };
  // Division truncates toward zero, and the remainder takes the dividend's sign: -7 / 2 is -3 and
  // -7 % 2 is -1. Overflow wraps modulo 2^64, so 2 ** 63 is min and 2 ** 64 is 0. min / -1 and min
  // % -1 need handling of their own, since the plain C++ operations overflow there, which is
  // undefined and traps on some processors. Shift counts of 64 or more are defined as well: -1 >>
  // 70 stays -1, 1 << 64 is 0.
  const IntCase cases[] = {
      {"7 / 2 * 2", 6},        {"-7 / 2", -3},          {"7 / -2", -3},          {"-7 % 2", -1},
      {"7 % -2", 1},           {"-6 / 3", -2},          {"1 / 2", 0},            {"(7 / 2) % 2", 1},
      {"2 ** 62", int64_t{1} << 62},                    {"2 ** 63", min},        {"2 ** 64", 0},
      {"3 ** 39", 4052555153018976267},                 {"0 ** 0", 1},           {"-2 ** 2", -4},
      {"(-2) ** 3", -8},       {"9223372036854775807", max},                     {"9223372036854775807 + 1", min},
      {"-9223372036854775807 - 1", min},                {"(-9223372036854775807 - 1) / -1", min},
      {"(-9223372036854775807 - 1) % -1", 0},           {"9223372036854775807 - 1", max - 1},
      {"4611686018427387904 * 4", 0},                   {"~5", -6},              {"-8 >> 1", -4},
      {"-1 >> 70", -1},        {"1 << 63", min},        {"1 << 64", 0},          {"-1 < 0", 1},
      {"-1 < 0 == 1", 1},      {"6 & -2", 6},           {"-1 ^ 1", -2},          {"!0 + !5", 1},
      {"x / 4", 1},            {"neg / 2", 0},          {"neg % 2", -1},         {"c / 2", 5},
      {"u - 10", -5},          {"(u - 10) / 5", -1},    {"true + true", 2},      {"popcount(7) / 2", 1},
      {"sizeof(f) / 2", 1},    {"int(7.9) / 2", 3},     {"int[8](300) / 3", 14}, {"bool(5) + 1", 2},
      {"mod(-7, 2)", -1},      {"ceiling(7) / 2", 3},   {"int[17 / 2](300)", 44},
  };
  for (const IntCase& c : cases) {
    Fixture fx;
    EvalResult<NumericValue> r = Numeric(fx, c.text);
    ASSERT_TRUE(r.ok) << c.text << " code " << fx.ctx.error_code;
    // The kind is checked besides the value, because a real 5.0 would behave differently in the
    // next division. It is kInt even where an operand is a bit register (c / 2) or a small uint (u
    // - 10).
    EXPECT_EQ(r.value.kind, NumericValue::kInt) << c.text;
    EXPECT_EQ(r.value.Signed(), c.value) << c.text;
  }
}

// Compared as a 64-bit pattern, since values of 2^63 and more do not fit the signed case type.
struct UnsignedCase {
  const char* text;
  uint64_t value;
};

// Which kind an operation yields depends on its operands. A small uint mixed with an int is
// computed signed (u - 10 is -5 above), while two uints wrap: uint(0) - uint(1) is 2^64 - 1.
TEST(NumericEvaluator, UintsFloatsAndErrors) {
  const uint64_t umax = std::numeric_limits<uint64_t>::max();
  // A uint of 2^63 or more makes the operation unsigned; two uints stay unsigned.
  const UnsignedCase unsigned_cases[] = {
      {"18446744073709551615", umax},       {"18446744073709551615 / 2", umax / 2},
      {"18446744073709551615 > 1", 1},      {"uint(-1) % 10", 5},  {"uint(-1) >> 63", 1},
      {"u * u", 25},                        {"uint(0) - uint(1)", umax},
  };
  for (const UnsignedCase& c : unsigned_cases) {
    Fixture fx;
    EvalResult<NumericValue> r = Numeric(fx, c.text);
    ASSERT_TRUE(r.ok) << c.text << " code " << fx.ctx.error_code;
    EXPECT_EQ(r.value.bits, c.value) << c.text;
    // Rows containing '>' are left out of the kind check. That covers the comparison, whose result
    // is an int, and also the right shift, whose text contains the same character.
    if (std::string(c.text).find('>') == std::string::npos) {
      EXPECT_EQ(r.value.kind, NumericValue::kUint) << c.text;
    }
  }
  // Mixed with a float, the integers are promoted and the operation is real.
  const RealCase real_cases[] = {
      {"7 / 2.0", 3.5},  {"7.0 / 2", 3.5},   {"2 ** -1", 0.5},  {"pi * 10", 31.415926535897931},
      {"1e3 / 8", 125},  {"x / 4.0", 1.5},   {"f[0, 0] * 3", 1.5}, {"float(7) / 2", 3.5},
      {"sqrt(16) / 8", 0.5}, {"7.5 % 2", 1.5}, {"half * 2", 3.141592653589793},
  };
  for (const RealCase& c : real_cases) {
    Fixture fx;
    EvalResult<NumericValue> r = Numeric(fx, c.text);
    ASSERT_TRUE(r.ok) << c.text << " code " << fx.ctx.error_code;
    EXPECT_EQ(r.value.kind, NumericValue::kReal) << c.text;
    EXPECT_DOUBLE_EQ(r.value.real, c.value) << c.text;
  }
  // Comparisons give ints, whatever their operands.
  Fixture fx;
  EvalResult<NumericValue> r = Numeric(fx, "0.1 + 0.2 == 0.3");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value.kind, NumericValue::kInt);
  EXPECT_EQ(r.value.bits, 1u);
  // Integer division by zero is an error, unlike in a real context, where 1 / 0 is infinity.
  // int(1.0 / 0) gets past the division because it is real, and is then refused by the cast as out
  // of range. x / (x - 6) has a divisor that becomes zero only through the variable's value.
  const ErrorCase errors[] = {
      {"1 / 0", QasmError::kDivideByZero}, {"5 % 0", QasmError::kDivideByZero},
      {"x / (x - 6)", QasmError::kDivideByZero}, {"mod(1, 0)", QasmError::kDivideByZero},
      {"~2.5", QasmError::kFeatureUnsupported}, {"1 ++ 1", QasmError::kFeatureUnsupported},
      {"1im & 1", QasmError::kFeatureUnsupported}, {"int(1.0 / 0)", QasmError::kOutOfRange},
  };
  for (const ErrorCase& c : errors) {
    EXPECT_FALSE(Numeric(fx, c.text).ok) << c.text;
    EXPECT_EQ(fx.ctx.error_code, c.code) << c.text;
  }
  // Compound assignments use the same rules.
  NumericValue out;
  // CombineNumeric is called directly with two values and an operator token, with no text to
  // parse. The results match the evaluator's: -7 / 2 truncates to -3, -8 >> 2 keeps the sign and
  // gives -2, and an int times a real is real.
  ASSERT_TRUE(CombineNumeric(fx.ctx, tok::kSlash, NumericValue::Int(-7), NumericValue::Int(2), out));
  EXPECT_EQ(out.Signed(), -3);
  ASSERT_TRUE(CombineNumeric(fx.ctx, tok::kShiftRight, NumericValue::Int(-8), NumericValue::Int(2), out));
  EXPECT_EQ(out.Signed(), -2);
  ASSERT_TRUE(CombineNumeric(fx.ctx, tok::kAsterisk, NumericValue::Int(10), NumericValue::Real(1.5), out));
  EXPECT_EQ(out.kind, NumericValue::kReal);
  EXPECT_EQ(out.real, 15.0);
  // The loop above left an error code behind, so it is cleared to make the check below depend on
  // this call alone.
  fx.ctx.error_code = QasmError::kNone;
  EXPECT_FALSE(CombineNumeric(fx.ctx, tok::kPercent, NumericValue::Int(1), NumericValue::Int(0), out));
  EXPECT_EQ(fx.ctx.error_code, QasmError::kDivideByZero);
}

TEST(BoolEvaluator, NumbersCompareAsNumbersAndRegistersAreTrueWhenAnyBitIsSet) {
  struct BoolCase {
    const char* text;
    bool value;
  };
  // Integer rules hold inside conditions: 7 / 2 == 3 is true, 1 / 2 is 0 and so false, and x / 4
  // == 1.5 is false because 6 / 4 is 1; only the real divisor in x / 4.0 gives 1.5. b[1:2] picks
  // the two false elements, although b as a whole is true.
  const BoolCase cases[] = {
      {"2 == 3", false}, {"1 < 2", true},   {"c", true},      {"z0", false},   {"c[2]", false},
      {"!c", false},     {"0.5", true},     {"pi", true},     {"false", false}, {"2 & 1", false},
      {"b[1:2]", false}, {"b", true},       {"x != 6", false}, {"true && !false", true},
      {"7 / 2 == 3", true}, {"x / 4 == 1.5", false}, {"x / 4.0 == 1.5", true}, {"1 / 2", false},
  };
  for (const BoolCase& c : cases) {
    Fixture fx;
    fx.ctx.SetText(c.text);
    Token t = fx.ctx.CurrentToken();
    EvalResult<bool> r = EvaluateBoolExpression(fx.ctx, kCircuit, t, {});
    ASSERT_TRUE(r.ok) << c.text << " code " << fx.ctx.error_code;
    EXPECT_EQ(r.value, c.value) << c.text;
  }
}

// Checks the conversions beneath the evaluators directly, where a one-step error in rounding or
// wrapping would be hidden by the tolerance of the tables above.
TEST(Encodings, TruncationAndAngles) {
  // Truncates toward zero and keeps the two's complement pattern of a negative value, so -1.0
  // gives 2^64 - 1. Inputs with no 64-bit pattern, such as 2^64 itself and NaN, give 2^63.
  EXPECT_EQ(TruncateToUnsigned(3.9), 3u);
  EXPECT_EQ(TruncateToUnsigned(-1.0), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(TruncateToUnsigned(18446744073709551616.0), uint64_t{1} << 63);
  EXPECT_EQ(TruncateToUnsigned(std::nan("")), uint64_t{1} << 63);
  // A real names x / (2 pi) of a turn, 2 pi exactly: at width 64 the
  // doubles nearest pi and 2 pi lie hundreds of steps below half a turn and a
  // full one (the expected steps worked out with Python's integers).
  EXPECT_EQ(AngleFromRadians(3.141592653589793).value, (uint64_t{1} << 63) - 360);
  // Negative angles wrap around the turn. The double nearest pi / 2 falls 180 steps short of a
  // quarter turn, so its negative lies 180 steps above three quarters, at 3 * 2^62 + 180.
  EXPECT_EQ(AngleFromRadians(-3.141592653589793 / 2).value, 3 * (uint64_t{1} << 62) + 180);
  EXPECT_EQ(AngleFromRadians(6.283185307179586).value, 0u - uint64_t{719});
  EXPECT_EQ(AngleFromRadians(-1e-17).value, 0u - uint64_t{29});
  // At 8 bits a step is 1/256 of a turn, so the tiny negative angle rounds to 0. The double
  // nearest 2 pi rounds to 256 steps, which wraps to 0 as well.
  EXPECT_EQ(AngleFromRadians(-1e-17, 8).value, 0u);
  EXPECT_EQ(AngleFromRadians(6.283185307179586, 8).value, 0u);
  EXPECT_EQ(AngleFromRadians(1.0).value, 2935890503282001226ull);
  AngleValue a;
  a.value = 5;
  a.width = 3;
  EXPECT_DOUBLE_EQ(AngleToRadians(a), 3.9269908169872414);
  EXPECT_EQ(AngleFromRadians(3.141592653589793, 4).value, 8u);
  TestEvalContext ctx;
  EXPECT_THROW(CheckedAngleFromRadians(ctx, std::nan("")), std::exception);
  EXPECT_EQ(ctx.error_code, QasmError::kOutOfRange);
  // The first number is the length wanted and the second the value, lowest bit first. 6 is 110,
  // hence 0, 1, 1; length 0 takes as many elements as the value needs, a larger length pads with
  // zeros at the high end, and the value 0 still gives one element.
  EXPECT_EQ(DoubleToBitVector(ctx, 0, 6), (std::vector<uint8_t>{0, 1, 1}));
  EXPECT_EQ(DoubleToBitVector(ctx, 5, 6), (std::vector<uint8_t>{0, 1, 1, 0, 0}));
  EXPECT_EQ(DoubleToBitVector(ctx, 0, 0), (std::vector<uint8_t>{0}));
  // The angle check above stored kOutOfRange, the same code expected next, so without this reset
  // the last line would pass even if nothing were stored.
  ctx.error_code = QasmError::kNone;
  EXPECT_THROW(DoubleToBitVector(ctx, 4, -1), std::exception);
  EXPECT_EQ(ctx.error_code, QasmError::kOutOfRange);
}

// A bit string is the integer its bits spell at any width, and every
// evaluator compares it so: values worked out by hand.
TEST(ExactValues, BitStringsCompareByTheirValuesInEveryEvaluator) {
  // Builds the wide variables anew for each row. They come in pairs that agree in their low 64
  // bits, in their nearest double or in their bit pattern, but not in value, so a comparison that
  // takes any of those shortcuts gives a wrong answer.
  auto fixture = [] {
    auto fx = std::make_unique<Fixture>();
    // 65 characters, so the highest element stands for 2^64. With the last character also set, the
    // low 64 bits of wa alone are 1, the same as wb, and a comparison cut to 64 bits would call
    // them equal.
    std::string w65(65, '0');
    w65.front() = '1';
    w65.back() = '1';
    fx->ctx.AddBits("wa", w65);                      // 2^64 + 1
    fx->ctx.AddBits("wb", std::string(64, '0') + "1");  // 1, also 65 bits
    fx->ctx.AddBits("w60", "111100110010000011001101010101101101000101000100011101011011");
    fx->ctx.AddUint("u60", 1094951770202064731ull, 64);  // the same value
    fx->ctx.AddUint("v60", 1094951770202064732ull, 64);  // one more: the same double
    // At width 4 the pattern of -6 is 1010, the same bits as the string "1010", which is 10.
    // Comparing patterns would call them equal; comparing values must not. The pair ones and m1
    // asks the same at 64 bits: 2^64 - 1 against -1.
    fx->ctx.AddInt("m6", -6, 4);
    fx->ctx.AddBits("ones", std::string(64, '1'));
    fx->ctx.AddInt("m1", -1, 64);
    return fx;
  };
  struct TruthCase {
    const char* text;
    bool value;
  };
  // Length does not count, only value: c equals "01011" and bit[70](c). A bool compares as 0 or 1,
  // so c == true is 11 == 1, false, though c is true as a condition. rotl(wa, 1) moves element 64
  // round to 0 and element 0 to 1, giving 3.
  const TruthCase cases[] = {
      {"wa == wb", false},          {"wa != wb", true},          {"wa > wb", true},            {"wb < wa", true},
      {"wa == \"1" "0000000000000000000000000000000000000000000000000000000000000001\"", true},
      {"wa > 18446744073709551615", true},                        {"wa == 1", false},           {"wb == 1", true},
      {"w60 == u60", true},         {"w60 == v60", false},       {"w60 < v60", true},          {"w60 == bit[60](u60)", true},
      {"w60 != bit[60](v60)", true}, {"(w60) == (u60)", true},   {"c == \"01011\"", true},     {"c == 11", true},
      {"c == m6", false},           {"c > m6", true},            {"\"1010\" == m6", false},   {"\"1010\" == -6", false},
      {"ones == m1", false},        {"ones == uint(m1)", true},  {"bit[64](m1) == ones", true}, {"bit[70](c) == c", true},
      {"c == true", false},         {"\"1\" == true", true},     {"rotl(wa, 1) == 3", true},    {"popcount(wa) == 2", true},
  };
  // Each row goes through the real, integer, bool and complex evaluators in turn. They are
  // separate entry points, and a comparison that differs between them would make the same
  // condition depend on where it is written.
  for (const TruthCase& c : cases) {
    auto fx = fixture();
    EvalResult<double> r = Real(*fx, c.text);
    ASSERT_TRUE(r.ok) << c.text << " code " << fx->ctx.error_code;
    EXPECT_EQ(r.value, c.value ? 1.0 : 0.0) << "real: " << c.text;
    EvalResult<NumericValue> n = Numeric(*fx, c.text);
    ASSERT_TRUE(n.ok) << c.text << " code " << fx->ctx.error_code;
    EXPECT_EQ(n.value.bits, c.value ? 1u : 0u) << "integer: " << c.text;
    // Evaluating consumes the token stream, so the text has to be set again before each further
    // evaluator.
    fx->ctx.SetText(c.text);
    Token t = fx->ctx.CurrentToken();
    EvalResult<bool> b = EvaluateBoolExpression(fx->ctx, kCircuit, t, {});
    ASSERT_TRUE(b.ok) << c.text;
    EXPECT_EQ(b.value, c.value) << "bool: " << c.text;
    fx->ctx.SetText(c.text);
    std::complex<double> z;
    // The complex entry takes no token and returns no ok flag; it reports failure by throwing,
    // which is why this call is wrapped differently from the other three.
    ASSERT_NO_THROW(z = EvaluateComplexExpression(fx->ctx, kCircuit, {})) << c.text;
    EXPECT_EQ(z, std::complex<double>(c.value ? 1.0 : 0.0, 0.0)) << "complex: " << c.text;
  }
  // Between two integers with no bit string, a real context compares them exactly too.
  auto fx = fixture();
  // Both values are above 2^53 and round to the same double, so converting them first would make
  // this comparison true.
  EvalResult<double> r = Real(*fx, "u60 == v60");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, 0.0);
  EvalResult<NumericValue> n = Numeric(*fx, "u60 == v60");
  ASSERT_TRUE(n.ok);
  EXPECT_EQ(n.value.bits, 0u);
}

// Registers are scanned and compared eight elements at a time: at every
// length, with elements set anywhere (and stored as values other than 1),
// the scans and comparisons agree with reading them one by one.
TEST(ExactValues, WideBitStringsReadAWordAtATimeAsOneByOne) {
  // A fixed seed gives the same strings on each run, so a failure can be repeated.
  std::mt19937_64 rng(20270302);
  // The reference for BitsTop: one more than the index of the highest set element, or 0 when none
  // is set or the string is empty. Any nonzero byte counts as set.
  auto top_of = [](const std::vector<uint8_t>& v) {
    std::size_t top = v.size();
    while (top > 0 && v[top - 1] == 0) --top;
    return top;
  };
  // The reference for CompareExact. The string with the higher top is the larger number, whatever
  // the lengths; with equal tops, the highest element that differs in truth decides. Bytes are
  // compared as set or unset, not by their stored value.
  auto compare = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const std::size_t ta = top_of(a), tb = top_of(b);
    if (ta != tb) return ta < tb ? -1 : 1;
    for (std::size_t k = ta; k-- > 0;)
      if ((a[k] != 0) != (b[k] != 0)) return a[k] != 0 ? 1 : -1;
    return 0;
  };
  std::vector<std::vector<uint8_t>> strings;
  // Lengths from 0 to 140 include the empty string, strings shorter than one eight-element word,
  // and every possible remainder after the last whole word, where a scan has to change to single
  // elements.
  for (std::size_t n = 0; n <= 140; ++n) {
    strings.emplace_back(n, 0);
    // The step of 5 shares no factor with 8, so in the longer strings the set element falls at
    // each offset within a word.
    for (std::size_t p = 0; p < n; p += 5) {  // one element set, stored as 1 or as 2
      strings.emplace_back(n, 0);
      strings.back()[p] = p % 2 ? 2 : 1;
    }
    for (int k = 0; k < 3; ++k) {  // sparse random elements
      strings.emplace_back(n, 0);
      for (uint8_t& b : strings.back()) b = rng() % 7 == 0 ? static_cast<uint8_t>(1 + rng() % 2) : 0;
    }
  }
  for (const auto& v : strings) {
    EXPECT_EQ(BitsTop(v), top_of(v)) << v.size();
    for (std::size_t from = 0; from <= v.size(); from += 3)
      for (std::size_t to = from; to <= v.size() + 2; to += 7) {
        bool any = false;
        for (std::size_t k = from; k < std::min(to, v.size()); ++k) any = any || v[k] != 0;
        EXPECT_EQ(AnyBitSet(v, from, to), any) << v.size() << " " << from << " " << to;
      }
    // Only strings whose set elements lie below 64 can be summed in a uint64_t. Longer strings
    // still qualify when their high elements are unset.
    if (top_of(v) <= 64) {
      uint64_t value = 0;
      for (std::size_t k = 0; k < v.size(); ++k) value |= static_cast<uint64_t>(v[k] != 0) << k;
      EXPECT_EQ(BitsToDouble(v), static_cast<double>(value)) << v.size();
    }
  }
  // Pairs of one length, differing in one element or none: the words skipped
  // past must agree, whatever bytes store their elements.
  for (std::size_t i = 0; i + 1 < strings.size(); ++i) {
    const auto& a = strings[i];
    auto b = a;
    // Swaps the bytes 1 and 2, which are both set, so a comparison of raw words finds differences
    // where the values agree and must look further.
    for (uint8_t& e : b) e = e != 0 ? static_cast<uint8_t>(3 - e) : 0;  // the same values, other bytes
    // Half of the pairs also get one byte changed. A 0 becomes 1 and a 1 becomes 0, but a 2
    // becomes 3, which is still set, so some of these pairs remain equal; the reference decides
    // what to expect.
    if (!b.empty() && i % 2 == 0) b[i % b.size()] ^= 1;
    EXPECT_EQ(CompareExact(OperandBits::BitString(a), OperandBits::BitString(b)), compare(a, b)) << i;
    EXPECT_EQ(CompareExact(OperandBits::BitString(b), OperandBits::BitString(a)), compare(b, a)) << i;
    // The neighbouring string can differ in several elements, and at the step from one length to
    // the next also in length, which the pairs above do not cover.
    const auto& c = strings[i + 1];
    EXPECT_EQ(CompareExact(OperandBits::BitString(a), OperandBits::BitString(c)), compare(a, c)) << i;
  }
}

// A value past 64 bits is compared, taken as a truth and kept to a width;
// any other integer operation on it is refused with the 64-bit report.
TEST(ExactValues, ValuesPast64BitsAreRefusedWhereTheyWouldBeCut) {
  Fixture fx;
  // Only element 64 is set, so the value is 2^64 and its low 64 bits are all zero. Any operation
  // that looked at the low bits alone would see 0.
  std::string w65(65, '0');
  w65.front() = '1';
  fx.ctx.AddBits("wa", w65);
  EvalResult<NumericValue> n = Numeric(fx, "wa");
  ASSERT_TRUE(n.ok);
  EXPECT_TRUE(n.value.wide);
  EXPECT_EQ(n.value.bits, 0u);
  EXPECT_EQ(n.value.AsDouble(), 18446744073709551616.0);
  // The low 64 bits are zero, yet the value is true: the truth has to take the elements past 64
  // into account.
  n = Numeric(fx, "wa && 1");
  ASSERT_TRUE(n.ok);
  EXPECT_EQ(n.value.bits, 1u);
  n = Numeric(fx, "uint(wa) + int[8](wa)");  // the casts keep the low bits
  ASSERT_TRUE(n.ok);
  EXPECT_EQ(n.value.bits, 0u);
  n = Numeric(fx, "1 << wa");  // a count past 64 bits shifts every bit out
  ASSERT_TRUE(n.ok);
  EXPECT_EQ(n.value.bits, 0u);
  // The refusal depends on the operand and not on the result: wa >> 1 would be 2^63 and would fit,
  // but it is refused like the others.
  for (const char* text : {"wa + 1", "wa | 0", "-wa", "~wa", "wa >> 1", "wa * 1", "wa ** 1"}) {
    EXPECT_FALSE(Numeric(fx, text).ok) << text;
    EXPECT_EQ(fx.ctx.error_code, QasmError::kOutOfRange) << text;
  }
  EXPECT_FALSE(Real(fx, "wa & 1").ok);
  EXPECT_EQ(fx.ctx.error_code, QasmError::kOutOfRange);
}

// Converting a real truncates first and checks the range afterwards, and a value outside is an
// error instead of a wrapped or unspecified integer.
TEST(ExactValues, RealsBecomeIntegersOnlyWithinTheirTypesRange) {
  struct RangeCase {
    double x;
    IntegerRange range;
    bool fits;
    uint64_t pattern;
  };
  // The limits are placed on neighbouring doubles: -2^63 fits a signed integer while 2^63 does
  // not, and 2^64 - 2048, the largest double below 2^64, still fits where 2^64 fails. -0.5
  // truncates to 0 and so fits the unsigned range, but -1.5 truncates to -1 and does not. kAny
  // accepts what either of the other two accepts.
  const RangeCase cases[] = {
      {-9223372036854775808.0, IntegerRange::kSigned, true, uint64_t{1} << 63},
      {9223372036854775808.0, IntegerRange::kSigned, false, 0},
      {9223372036854775808.0, IntegerRange::kUnsigned, true, uint64_t{1} << 63},
      {18446744073709549568.0, IntegerRange::kAny, true, 18446744073709549568ull},
      {18446744073709551616.0, IntegerRange::kAny, false, 0},
      {-1.5, IntegerRange::kUnsigned, false, 0},
      {-0.5, IntegerRange::kUnsigned, true, 0},
      {-2.7, IntegerRange::kAny, true, static_cast<uint64_t>(-2)},
      {1e300, IntegerRange::kAny, false, 0},
      {std::nan(""), IntegerRange::kAny, false, 0},
      {-std::numeric_limits<double>::infinity(), IntegerRange::kSigned, false, 0},
  };
  for (const RangeCase& c : cases) {
    uint64_t pattern = 0;
    EXPECT_EQ(RealToInteger(c.x, c.range, pattern), c.fits) << c.x;
    if (c.fits) {
      EXPECT_EQ(pattern, c.pattern) << c.x;
    }
  }
  // The same limits reached from program text. uint(-1.0) is refused because its operand is a
  // real; the integer form uint(-1) wraps to 2^64 - 1 in the tables above. A narrow target such as
  // int[8] does not excuse an operand beyond 64 bits.
  for (const char* text : {"int(1e300)", "int(9.3e18)", "uint(-1.0)", "int[8](-1e19)", "bit[8](1e20)", "1 << 1e20"}) {
    Fixture fx;
    EXPECT_FALSE(Numeric(fx, text).ok) << text;
    EXPECT_EQ(fx.ctx.error_code, QasmError::kOutOfRange) << text;
  }
  Fixture fx;
  // Within 64 bits a narrow cast still wraps: 200.0 becomes 200 and then -56 at width 8. The uint
  // quotient is 18, and the mixed sum is read as signed, -38.
  EvalResult<NumericValue> n = Numeric(fx, "int[8](200.0) + uint(1.8e19) / 1000000000000000000");
  ASSERT_TRUE(n.ok);
  EXPECT_EQ(n.value.Signed(), -56 + 18);
}

// RotationAmount reduces a count of either sign, and of any size, to a left rotation below the
// width. A right rotation by n becomes a left one by width - n.
TEST(ExactValues, RotationCountsAreTakenModuloTheWidthExactly) {
  TestEvalContext ctx;
  const OperandBits none;
  struct RotationCase {
    NumericValue count;
    uint64_t width;
    bool right;
    uint64_t amount;  // to the left
  };
  // Going through a double would spoil these: 2^53 + 1 is 3 modulo 10, but its nearest double is
  // 2^53, which gives 2. Negative counts rotate the other way, so -1 at width 3 is 2 to the left.
  // Width 0 gives 0, where a plain modulo would divide by zero.
  const RotationCase cases[] = {
      {NumericValue::Uint(18446744073709551615ull), 8, true, 1},  // 2^64 - 1 = 7 mod 8: rotr by 7
      {NumericValue::Uint(9223372036854775809ull), 8, false, 1},
      {NumericValue::Int(-9223372036854775807), 8, false, 1},     // -(2^63 - 1) = 1 mod 8
      {NumericValue::Int(std::numeric_limits<int64_t>::min()), 8, false, 0},
      {NumericValue::Int(-1), 3, false, 2},
      {NumericValue::Int(9007199254740993), 10, false, 3},       // 2^53 + 1, past a double
      {NumericValue::Int(7), 0, false, 0},
  };
  for (const RotationCase& c : cases) {
    EXPECT_EQ(RotationAmount(ctx, c.count, none, c.width, c.right), c.amount) << c.count.bits << " " << c.width;
  }
  std::vector<uint8_t> bits(66, 0);
  bits[65] = 1;
  bits[1] = 1;  // 2^65 + 2, which is 1 modulo 3
  // A count wider than 64 bits is reduced from its full bit string, since the low 64 bits alone,
  // here 2, would give the wrong amount. 2^65 is 2 modulo 3, plus 2 makes 4, so the result is 1 to
  // the left, or 3 - 1 = 2 for a right rotation.
  const OperandBits wide = OperandBits::BitString(bits);
  EXPECT_EQ(RotationAmount(ctx, NumericValue::Wide(2, 0), wide, 3, false), 1u);
  EXPECT_EQ(RotationAmount(ctx, NumericValue::Wide(2, 0), wide, 3, true), 2u);
  // Element k moves to k + 1, towards the higher bits, and the last element comes round to element
  // 0.
  EXPECT_EQ(RotateLeft({1, 1, 0, 0}, 1), (std::vector<uint8_t>{0, 1, 1, 0}));
  // A wide count passed without its bits cannot be reduced, so it throws instead of using the low
  // part.
  EXPECT_THROW(RotationAmount(ctx, NumericValue::Wide(1, 0), none, 3, false), EvalFailure);
  // A count is a whole number of places: a real one is refused, as a real index is.
  EXPECT_THROW(RotationAmount(ctx, NumericValue::Real(2.0), none, 5, false), EvalFailure);
  EXPECT_THROW(ShiftCount(ctx, NumericValue::Real(1.0)), EvalFailure);
  // A shift needs no exact count past 64 bits: the largest uint64_t stands for it, which is beyond
  // any width and shifts every bit out. Rotations cannot do this, because their result depends on
  // the remainder.
  EXPECT_EQ(ShiftCount(ctx, NumericValue::Wide(1, 0)), std::numeric_limits<uint64_t>::max());
  EXPECT_THROW(ShiftCount(ctx, NumericValue::Real(3.9)), EvalFailure);
  EXPECT_THROW(ShiftCount(ctx, NumericValue::Real(1e20)), EvalFailure);
}

}  // namespace

namespace {

// A text and its complex value. Truth results are 1 or 0 in the real part, with imaginary part 0.
struct ComplexCase {
  const char* text;
  std::complex<double> value;
};

TEST(ComplexEvaluator, ComplexArithmeticAndExactIntegers) {
  const double pi = 3.141592653589793;
  // The suffix belongs to its literal, so 2 * 3 im is 2 * 3i = 6i. 16777217 is 2^24 + 1, which
  // single precision cannot tell from 2^24. (0.1 + 0.2) * 3 == 0.9 holds by the tolerance of
  // equality, as the two doubles differ slightly. 6 | 1 ^ 3 groups as 6 | (1 ^ 3) = 6 | 2 = 6.
  const ComplexCase cases[] = {
      {"2im", {0, 2}},                         {"2 im", {0, 2}},
      {"(1 + 2) * 3im", {0, 9}},               {"2 * 3 im", {0, 6}},
      {"(1 + 2im) * (3 + 4im)", {-5, 10}},     {"(1 + 2im) ** 2", {-3, 4}},
      {"(1 + 2im) * 1im", {-2, 1}},            {"-2 ** 2", {-4, 0}},
      {"1im ** 2", {-1, 0}},                   {"2 ** -1", {0.5, 0}},
      {"(4 + 2im) / 2", {2, 1}},               {"1 + 2im == 1 + 2im", {1, 0}},
      {"1 + 2im != 1 + 2im", {0, 0}},          {"!(0im)", {1, 0}},
      {"zc * 1im", {-2, 1}},                   {"zc + x", {7, 2}},
      {"sqrt(-1 + 0im)", {0, 1}},              {"exp(pi * 1im)", {-1, std::sin(pi)}},
      {"real(zc) + imag(zc) * 1im", {1, 2}},   {"complex(zc)", {1, 2}},
      {"float(2.5)", {2.5, 0}},                {"int(2.5)", {2, 0}},
      {"1im && 0", {0, 0}},                    {"1im || 0", {1, 0}},
      {"0.1 + 0.2im == 0.1 + 0.2im", {1, 0}},   {"(0.1 + 0.2) * 3 == 0.9", {1, 0}},
      // Integers known exactly compare and take the integer-only operators
      // as integers, here as everywhere; the result is then a complex number.
      {"1 < 2", {1, 0}},                       {"-7 % 3", {-1, 0}},
      {"1 << 2", {4, 0}},                      {"~1", {-2, 0}},
      {"6 | 1 ^ 3", {6, 0}},                   {"(6 & 3) + 1im", {2, 1}},
      {"16777217 > 16777216", {1, 0}},         {"16777217 == 16777216", {0, 0}},
      {"x % 4 > 1", {1, 0}},                   {"\"101\" < 6", {1, 0}},
  };
  for (const ComplexCase& c : cases) {
    Fixture fx;
    fx.ctx.SetText(c.text);
    std::complex<double> z;
    ASSERT_NO_THROW(z = EvaluateComplexExpression(fx.ctx, kCircuit, {})) << c.text << " " << fx.ctx.error_code;
    // An absolute tolerance, because functions and powers round: exp(pi * 1im) has an imaginary
    // part near 1e-16 instead of 0, where a relative comparison would be far too strict.
    EXPECT_NEAR(z.real(), c.value.real(), 1e-12) << c.text;
    EXPECT_NEAR(z.imag(), c.value.imag(), 1e-12) << c.text;
    EXPECT_EQ(fx.ctx.CurrentToken().id, tok::kEndOfInput) << c.text;
  }
  // Ordering, remainder, shifts and bitwise operators need operands known as exact integers. A
  // real or imaginary operand is refused, and so is (1 + 1) | 1, where the left side is the result
  // of a complex addition.
  const ErrorCase errors[] = {
      {"1.5 < 2", QasmError::kFeatureUnsupported}, {"3 % 2.0", QasmError::kFeatureUnsupported},
      {"1im << 2", QasmError::kFeatureUnsupported}, {"~1.5", QasmError::kFeatureUnsupported},
      {"(1 + 1) | 1", QasmError::kFeatureUnsupported}, {"1 ++ 2", QasmError::kFeatureUnsupported},
  };
  for (const ErrorCase& c : errors) {
    Fixture fx;
    fx.ctx.SetText(c.text);
    EXPECT_THROW(EvaluateComplexExpression(fx.ctx, kCircuit, {}), std::exception) << c.text;
    EXPECT_EQ(fx.ctx.error_code, c.code) << c.text;
  }
}

// "im" is a number literal's suffix and no operator: after anything else (a
// parenthesis, a name, a constant, another suffix, a line end) the
// expression ends before it, and the statement refuses what is left.
TEST(ComplexEvaluator, TheImaginarySuffixFollowsANumberOnly) {
  // The value is that of the part before the stray suffix: 2 im im is 2i with one im left over,
  // and a line break alone is enough to separate 2 from its suffix.
  const ComplexCase cases[] = {
      {"(1 + 2) im", {3, 0}}, {"(1 + 2im) im", {1, 2}}, {"zc im", {1, 2}},   {"pi im", {3.141592653589793, 0}},
      {"2 im im", {0, 2}},    {"2\nim", {2, 0}},        {"1.5 + 2\n im", {3.5, 0}}, {"sin(0) im", {0, 0}},
  };
  for (const ComplexCase& c : cases) {
    Fixture fx;
    fx.ctx.SetText(c.text);
    std::complex<double> z;
    ASSERT_NO_THROW(z = EvaluateComplexExpression(fx.ctx, kCircuit, {})) << c.text;
    EXPECT_NEAR(z.real(), c.value.real(), 1e-12) << c.text;
    EXPECT_NEAR(z.imag(), c.value.imag(), 1e-12) << c.text;
    // The evaluation succeeds and leaves im as the current token, so it is up to the caller to
    // refuse what remains.
    EXPECT_EQ(fx.ctx.CurrentToken().text, "im") << c.text;
  }
}

}  // namespace

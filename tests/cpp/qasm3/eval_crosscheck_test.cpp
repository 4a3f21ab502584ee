// Random integer and real expressions: the generator builds an expression
// tree, prints it with only the parentheses that precedence needs, and
// computes its value from the tree with the language's rules (exact signed
// arithmetic modulo 2^64 with truncating division, fmod for `%` on reals,
// `**` binding tighter than unary operators and associating to the right).
// The evaluators must agree after reading the printed text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "eval_test_context.h"
#include "qasm3/eval/array_evaluator.h"

namespace {

// Ordered from loosest to tightest binding. Print compares these values to decide on parentheses,
// so the order must match the grammar; kAtom is the highest, so a literal is never wrapped.
enum Prec { kOr = 1, kAnd, kBor, kXor, kBand, kEq, kRel, kShift, kAdd, kMul, kUnary, kPow, kAtom };

// Each node owns its operands. An empty op marks a literal and a null right marks a unary
// operator; Print and both reference evaluators test for these in that order.
struct Node {
  std::string op;  // "" for a literal
  Prec prec = kAtom;
  std::unique_ptr<Node> left, right;  // unary: left only
  std::string literal;
};

struct OpInfo {
  const char* text;
  Prec prec;
};

class Generator {
 public:
  Generator(uint32_t seed, bool integer) : rng_(seed), integer_(integer) {}

  // At depth 0 the result is a literal, which ends the recursion. Above that, one node in four is
  // a literal, one in six of the rest is unary, and the others are binary.
  std::unique_ptr<Node> Make(int depth) {
    auto n = std::make_unique<Node>();
    if (depth == 0 || Pick(4) == 0) {
      if (integer_) {
        // Literals run from 0 to 20 and are never negative; negative values arise only from
        // operators such as `-` and `~`.
        n->literal = std::to_string(Pick(21));
      } else {
        static const char* reals[] = {"0.5", "1.25", "2", "3", "0.1", "7", "2.5e1", "1e-2", "4.75", "10"};
        n->literal = reals[Pick(10)];
      }
      return n;
    }
    if (Pick(6) == 0) {
      static const char* unary_int[] = {"-", "~", "!"};
      n->op = integer_ ? unary_int[Pick(3)] : "-";
      n->prec = kUnary;
      n->left = Make(depth - 1);
      return n;
    }
    static const OpInfo int_ops[] = {{"+", kAdd}, {"-", kAdd},   {"*", kMul},  {"/", kMul},  {"%", kMul},
                                     {"**", kPow}, {"&", kBand}, {"|", kBor},  {"^", kXor},  {"<<", kShift},
                                     {">>", kShift}, {"<", kRel}, {">=", kRel}, {"==", kEq}, {"!=", kEq},
                                     {"&&", kAnd}, {"||", kOr}};
    static const OpInfo real_ops[] = {{"+", kAdd}, {"-", kAdd}, {"*", kMul}, {"/", kMul}, {"%", kMul}, {"**", kPow}};
    const OpInfo& op = integer_ ? int_ops[Pick(17)] : real_ops[Pick(6)];
    n->op = op.text;
    n->prec = op.prec;
    n->left = Make(depth - 1);
    if (op.prec == kPow || op.prec == kShift) {
      // Small right operands keep powers and shifts meaningful.
      n->right = std::make_unique<Node>();
      // Exponents are 0 to 3 and shift counts 0 to 7. The reference's power loop relies on this: a
      // negative exponent would run no rounds and give 1.
      n->right->literal = std::to_string(Pick(op.prec == kPow ? 4 : 8));
    } else {
      n->right = Make(depth - 1);
    }
    return n;
  }

 private:
  // Returns 0 to n - 1. n must be at least 1, since n - 1 would wrap around for 0.
  uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
  std::mt19937 rng_;
  bool integer_;
};

std::string Print(const Node& n);

std::string Wrap(const Node& child, bool needs_parens) {
  const std::string s = Print(child);
  return needs_parens ? "(" + s + ")" : s;
}

// On equal precedence only the right operand is wrapped, because these operators group to the
// left: a - (b - c) keeps its parentheses, while (a - b) - c prints as a - b - c.
std::string Print(const Node& n) {
  if (n.op.empty()) return n.literal;
  if (!n.right) {
    // A power stands bare under a unary operator, since it binds tighter: the negation of 2 ** 3
    // prints as -2 ** 3, while the negation of 2 + 3 prints as -(2 + 3).
    const std::string operand = Wrap(*n.left, n.left->prec < kUnary);
    // "--" would read as one token.
    return n.op + (operand[0] == '-' || operand[0] == '~' || operand[0] == '!' ? " " : "") + operand;
  }
  // A power or unary operator on the left needs parentheses, as in (2 ** 3) ** 2 or (-2) ** 2.
  // Without them the text would regroup and no longer match the tree.
  if (n.prec == kPow) return Wrap(*n.left, n.left->prec <= kPow) + " ** " + Wrap(*n.right, n.right->prec < kUnary);
  // The operand of a shift count is itself read up to the additive level.
  return Wrap(*n.left, n.left->prec < n.prec) + " " + n.op + " " + Wrap(*n.right, n.right->prec <= n.prec);
}

struct DivideByZero {};

// Signed 64-bit integers: division truncates toward zero, the remainder
// takes the dividend's sign, overflow wraps (two's complement), `>>` is
// arithmetic.
int64_t EvalSigned(const Node& n) {
  if (n.op.empty()) return std::stoll(n.literal);
  const int64_t l = EvalSigned(*n.left);
  // The unsigned copies carry out +, -, * and <<, because signed overflow is undefined in C++
  // while unsigned arithmetic wraps modulo 2^64.
  const uint64_t ul = static_cast<uint64_t>(l);
  if (!n.right) return n.op == "-" ? static_cast<int64_t>(0 - ul) : n.op == "~" ? ~l : (l == 0);
  // Both operands are evaluated before the operator is examined, so `&&` and `||` do not
  // short-circuit here: 0 && 1 / 0 throws DivideByZero, and the test then expects the evaluator to
  // fail too.
  const int64_t r = EvalSigned(*n.right);
  const uint64_t ur = static_cast<uint64_t>(r);
  const std::string& o = n.op;
  if (o == "+") return static_cast<int64_t>(ul + ur);
  if (o == "-") return static_cast<int64_t>(ul - ur);
  if (o == "*") return static_cast<int64_t>(ul * ur);
  if (o == "/" || o == "%") {
    if (r == 0) throw DivideByZero{};
    // The true quotient, 2^63, does not fit in int64_t and the C++ division would be undefined.
    // The wrapped quotient is the minimum itself, with remainder 0.
    if (l == std::numeric_limits<int64_t>::min() && r == -1) return o == "/" ? l : 0;
    return o == "/" ? l / r : l % r;
  }
  if (o == "**") {
    // Starting from 1 makes any base to the power 0 equal 1, including 0 ** 0. A negative base
    // works through wrapping: (-2) ** 3 gives the bit pattern of -8.
    uint64_t p = 1;
    for (int64_t k = 0; k < r; ++k) p *= ul;
    return static_cast<int64_t>(p);
  }
  if (o == "&") return l & r;
  if (o == "|") return l | r;
  if (o == "^") return l ^ r;
  if (o == "<<") return r >= 64 ? 0 : static_cast<int64_t>(ul << r);
  // C++ leaves shifts of 64 or more undefined, so they are answered directly with the sign fill:
  // -5 >> 1 is -3, and -5 >> 64 is -1.
  if (o == ">>") return r >= 64 ? (l < 0 ? -1 : 0) : l >> r;
  if (o == "<") return l < r;
  if (o == ">=") return l >= r;
  if (o == "==") return l == r;
  if (o == "!=") return l != r;
  if (o == "&&") return l && r;
  return l || r;
}

// Nothing throws here: division by zero follows floating point and gives an infinity or NaN. An
// operator not matched earlier is taken as `**`.
double EvalReal(const Node& n) {
  if (n.op.empty()) return std::stod(n.literal);
  const double l = EvalReal(*n.left);
  if (!n.right) return -l;
  const double r = EvalReal(*n.right);
  const std::string& o = n.op;
  if (o == "+") return l + r;
  if (o == "-") return l - r;
  if (o == "*") return l * r;
  if (o == "/") return l / r;
  if (o == "%") return std::fmod(l, r);
  return std::pow(l, r);
}

// The tallies let a test demand that the random sample really reached negative results and
// divisions by zero, rather than passing without them.
struct IntegerCheck {
  int checked = 0, divisions_by_zero = 0, negative = 0;
};

// 400 random integer expressions: `evaluate(ctx, token)` gives the entry's
// {ok, 64-bit pattern}, `reference(tree)` the tree's (or throws DivideByZero,
// where the entry must fail with error 20).
template <typename Evaluate, typename Reference>
IntegerCheck CrossCheckIntegers(uint32_t seed, Evaluate evaluate, Reference reference) {
  Generator gen(seed, true);
  IntegerCheck c;
  for (int i = 0; i < 400; ++i) {
    std::unique_ptr<Node> tree = gen.Make(4);
    const std::string text = Print(*tree);
    TestEvalContext ctx(text);
    Token t = ctx.CurrentToken();
    // The entry runs before the reference, so its result and error code are already there
    // whichever way the reference ends, by value or by DivideByZero.
    const std::pair<bool, uint64_t> r = evaluate(ctx, t);
    try {
      const uint64_t expected = reference(*tree);
      if (!r.first) {
        ADD_FAILURE() << text << " code " << ctx.error_code;
        break;
      }
      EXPECT_EQ(r.second, expected) << text;
      // The evaluator must have read the whole text. One that stopped early at an operator could
      // still return a matching value by chance.
      EXPECT_EQ(t.id, tok::kEndOfInput) << text;
      ++c.checked;
      c.negative += static_cast<int64_t>(expected) < 0;
    } catch (const DivideByZero&) {
      EXPECT_FALSE(r.first) << text;
      EXPECT_EQ(ctx.error_code, QasmError::kDivideByZero) << text;
      ++c.divisions_by_zero;
    }
  }
  return c;
}

TEST(EvaluatorCrossCheck, RandomSignedExpressions) {
  const IntegerCheck c = CrossCheckIntegers(
      1213,
      [](TestEvalContext& ctx, Token& t) {
        EvalResult<NumericValue> r = EvaluateNumericExpression(ctx, nullptr, t, {});
        // Only the bit patterns are compared later, and they look the same for signed and unsigned
        // results, so the kind is checked here.
        EXPECT_TRUE(!r.ok || r.value.kind == NumericValue::kInt);
        return std::make_pair(r.ok, r.value.bits);
      },
      [](const Node& n) { return static_cast<uint64_t>(EvalSigned(n)); });
  // Each of the 400 trees is either compared or counted as a division by zero, so fewer than 100
  // may fall in the second group.
  EXPECT_GT(c.checked, 300);
  EXPECT_GT(c.negative, 20);  // negative values, which only the signed rules make, are exercised
  EXPECT_GT(c.divisions_by_zero, 0);
}

TEST(EvaluatorCrossCheck, RandomRealExpressions) {
  Generator gen(777, false);
  for (int i = 0; i < 400; ++i) {
    std::unique_ptr<Node> tree = gen.Make(4);
    const std::string text = Print(*tree);
    TestEvalContext ctx(text);
    Token t = ctx.CurrentToken();
    EvalResult<double> r = EvaluateRealExpression(ctx, nullptr, t, {});
    ASSERT_TRUE(r.ok) << text << " code " << ctx.error_code;
    const double expected = EvalReal(*tree);
    // NaN never equals itself, so it needs its own check; 0 / 0 or a remainder by zero produces
    // it. Other results must match exactly, without a tolerance.
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(r.value)) << text;
    } else {
      EXPECT_EQ(r.value, expected) << text;
    }
  }
}

}  // namespace

namespace {

// Token soup: every entry either evaluates or fails with a stored code or a
// plain failure, never crashes, hangs or throws out of an entry that catches.
TEST(EvaluatorRobustness, RandomTokenSequences) {
  static const char* vocabulary[] = {
      "(", ")", "[", "]", "{", "}", ",", ":", ";", "+", "-", "*", "/", "%", "**", "~", "!", "&", "|", "^",
      "&&", "||", "==", "!=", "<", ">", "<=", ">=", "<<", ">>", "++", "im", "1", "0", "2.5", "1e300", "-1",
      "pi", "tau", "euler", "true", "false", "sin", "sqrt", "ln", "mod", "popcount", "rotl", "rotr", "int",
      "uint", "bit", "angle", "float", "complex", "bool", "real", "imag", "sizeof", "measure", "c", "x", "u",
      "a", "f", "r", "\"101\"", "\"\"", "e", "64", "65", "18446744073709551615"};
  // The raw mt19937 output is fixed by the standard, so taking it modulo the table size gives the
  // same token sequences on every platform.
  std::mt19937 rng(4242);
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) text += std::string(vocabulary[rng() % (sizeof(vocabulary) / sizeof(*vocabulary))]) + " ";
    TestEvalContext ctx(text);
    ctx.AddBits("c", "1011");
    ctx.AddInt("x", -6, 8);
    ctx.AddUint("u", 200, 8);
    ctx.AddAngle("a", 3, 2);
    ClassicalVariable& f = ctx.Add(dtype::kFloat64, "f", {2, 2}, 64);
    f.storage.values = std::vector<double>{1, 2, 3, 4};
    ctx.AddRegister("r", 2);
    QuantumCircuit* circuit = reinterpret_cast<QuantumCircuit*>(0x1);
    // Rewinds the text so that each entry starts at the first token. Variables and the stored
    // error code carry over from one entry to the next.
    auto run = [&](auto entry) {
      ctx.SetText(text);
      Token t = ctx.CurrentToken();
      entry(t);
    };
    run([&](Token& t) { EvaluateRealExpression(ctx, circuit, t, {}); });
    run([&](Token& t) { EvaluateNumericExpression(ctx, circuit, t, {}); });
    run([&](Token& t) { EvaluateBoolExpression(ctx, circuit, t, {}); });
    run([&](Token& t) { EvaluateBitArrayExpression(ctx, circuit, t, {}); });
    run([&](Token& t) { EvaluateRealArrayExpression(ctx, circuit, t, {}); });
    run([&](Token& t) { EvaluateIntegerArrayExpression(ctx, circuit, t, {}); });
    run([&](Token& t) { EvaluateAngleArrayExpression(ctx, circuit, t, {}, 8); });
    run([&](Token& t) { EvaluateComplexArrayExpression(ctx, circuit, t, {}); });
    // This entry takes no token argument and may throw, so exceptions are swallowed here; one
    // thrown by the entries above would fail the test.
    run([&](Token&) {
      try {
        EvaluateComplexExpression(ctx, nullptr, {});
      } catch (const std::exception&) {
      }
    });
  }
}

}  // namespace

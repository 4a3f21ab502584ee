// The one-pass OpenQASM 3 expression evaluators. An expression is evaluated
// while its tokens are read: one recursive-descent evaluator per value type,
// sharing one precedence ladder; what differs per type lives in a small
// operations table (scalar_ops.h).
#pragma once
#include <complex>
#include <cstdint>
#include <vector>

#include "qasm3/eval/eval_context.h"
#include "qasm3/eval/integer_values.h"
#include "qasm3/eval/numeric_value.h"
#include "qasm3/eval/precedence_ladder.h"

struct Selection;

template <typename T>
struct EvalResult {
  bool ok = false;
  T value{};
};

// Entries with a token argument: `token` is the expression's first token; on
// success it is the token that ended the expression, and that token's text is
// also pushed back in front of the reader. On failure nothing is handed back
// and the error code stays stored in the context.
// A real context (float and angle values, gate parameters, printed numbers):
// integers keep their exact values through comparisons, `%` between
// integers, the bitwise operators and shifts, while `+`, `-`, `*`, `/` and
// `**` are real arithmetic; the result becomes a double once, at the end.
EvalResult<double> EvaluateRealExpression(EvalContext& ctx, QuantumCircuit* circuit, Token& token, const Locals& locals);
// The same, with what is known of the result beyond its value: the angle
// that an expression of angles makes, exactly, or the imaginary part of a
// complex result.
EvalResult<double> EvaluateRealExpression(EvalContext& ctx, QuantumCircuit* circuit, Token& token, const Locals& locals,
                                          OperandBits& exact);
// Integer contexts: integers stay exact, with the language's integer
// operators; a float operand makes the result a float (numeric_value.h).
EvalResult<NumericValue> EvaluateNumericExpression(EvalContext& ctx, QuantumCircuit* circuit, Token& token,
                                                   const Locals& locals);
// The same, with what is known of the result beyond its value: the bits of a
// bit string that stands alone (past 64 bits too), or the exact integer.
EvalResult<NumericValue> EvaluateNumericExpression(EvalContext& ctx, QuantumCircuit* circuit, Token& token,
                                                   const Locals& locals, OperandBits& exact);
// `left op right` by the same rules, for compound assignments (op is the
// binary operator's token; a shift takes `right` as its count). False, with
// the error code stored, on failure (kDivideByZero for a zero divisor).
bool CombineNumeric(EvalContext& ctx, int op, const NumericValue& left, const NumericValue& right, NumericValue& out);
// Numbers are evaluated as numbers (in an integer context, as above) and the
// result's truth is taken, so `2 == 3` and `7 / 2 == 3.5` are false and a
// register is true when any bit is set; an angle is true when any of its
// bits is, a complex value when either part is not 0.
EvalResult<bool> EvaluateBoolExpression(EvalContext& ctx, QuantumCircuit* circuit, Token& token, const Locals& locals);
// This one starts at the context's current token, leaves the ending token
// current, pushes nothing back and throws on failure (after storing a code).
std::complex<double> EvaluateComplexExpression(EvalContext& ctx, QuantumCircuit* circuit, const Locals& locals);

// A width or a size wherever a type or a register writes one (a
// declaration's, a cast's, an array's element width and dimensions, a
// register's size, a loop variable's, a subroutine's parameter or return
// type): an integer expression of what a constant's initialiser reads, that
// is literals, constants and sizeof, in whatever scope it stands, since a
// type is fixed before the program runs. A variable, a parameter, a loop
// variable or an input is refused there as an unknown name is. Read from the
// current token; the token that ends it is left current. A failure throws
// with kNonNegativeIntegerExpected stored, or with kOutOfRange for a value
// out of range (a literal past 64 bits).
NumericValue ParseConstantSize(EvalContext& ctx, QuantumCircuit* circuit);
// The same by the token protocol.
EvalResult<NumericValue> EvaluateConstantSize(EvalContext& ctx, QuantumCircuit* circuit, Token& token);

// The width in a cast's designator (the current token its "["; left after
// its "]"), as the cast's type (a token) takes it: bit[n] up to
// kMaxCastBits, with a report that names the bound past it; int, uint and
// angle 1 to 64 (kOutOfRange) and float 32 or 64 (kUnsupportedFloatWidth),
// as their declarations take them; a width that is no whole number is cut
// toward zero, as a declaration's is. Anything else but a positive number is
// kNonNegativeIntegerExpected.
int64_t ParseCastWidth(EvalContext& ctx, QuantumCircuit* circuit, int type_token);

// The evaluator of one value type T: the shared ladder over the operations
// table of T (scalar_ops.h).
template <typename T>
class ExpressionEvaluator : public PrecedenceLadder<ExpressionEvaluator<T>, T> {
  using Base = PrecedenceLadder<ExpressionEvaluator<T>, T>;
  friend Base;

 public:
  ExpressionEvaluator(EvalContext& ctx, QuantumCircuit* circuit, const Locals& locals) : Base(ctx, circuit, locals) {}
  // Integers combine by the rules of a real context (EvaluateRealExpression)
  // rather than an integer one; only the NumericValue evaluator has both.
  void UseRealArithmetic() { real_arithmetic_ = true; }

  using Base::ParseLogicalOr;
  T ParsePrimary();
  const OperandBits& LastOperand() const { return last_; }
  // `left op (expression)`, the current token the expression's first: the
  // value of the compound assignment `left op= expression`, which is the
  // assignment `left = left op (expression)`. `left` is one value of a
  // variable (SelectionTag and FromSelection read it as an operand).
  T ParseCompound(int op, const Selection& left);

 private:
  using Base::ctx_;
  using Base::circuit_;
  using Base::locals_;

  // Hooks of the ladder.
  T Combine(int op, T left, const T& right);
  // The left operand of an operator is what it is known as, taken before
  // the right operand replaces it.
  OperandBits LeftOperand() {
    OperandBits left = std::move(last_);
    last_ = OperandBits{};
    return left;
  }
  // Comparisons and the integer-only operators of two integers known exactly
  // go by the integer rule in every context; in a complex one, whose values
  // hold integers as doubles, CombineWith, ShiftBy and ApplyUnary take them so.
  T CombineWith(int op, T left, const T& right, const OperandBits& exact_left);
  // A value of the integer rule as T, known exactly where it is an integer
  // (so that it can multiply an angle, `a * (w % 4)`, or be compared again).
  T NumericResult(const NumericValue& value);
  // An operator where an angle or a complex value takes part (false when it
  // leaves them to Combine): angles combine by their bits, complex values as
  // complex numbers, whose real part is the value.
  bool CombineKnown(int op, const T& left, const T& right, const OperandBits& exact_left, T& out);
  void CheckShift();
  T ShiftBy(int op, T value, uint64_t count);
  T Concatenate(T left);
  // A number literal's value times i, for its suffix "im".
  T MakeImaginary(T value);
  void CheckUnary(int op);
  T ApplyUnary(int op, T value);
  // A number is no array: only the bits of an operand read or cast as a
  // register wider than a number count (those of a number are its own work),
  // once, however many parentheses enclose the operand.
  void CountPrimary(const T&) {
    if (!counted_ && last_.kind == OperandBits::kBits && last_.bits.size() > 64)
      ctx_.CountMadeValues(last_.bits.size(), 1);
    counted_ = false;
  }
  void CountOperation(const T&) {}

  T ParseVariableOperand(const std::string& name);
  T ParseSubroutineCall();
  T ParseMeasure();
  T ParseFunction(int id);
  T ParseBitFunction(int id);
  // A count (of a rotation): an integer expression, exact in every evaluator,
  // and what is known of it beyond its value.
  NumericValue ParseCount(OperandBits& exact);
  T ParseCast(int id);
  uint64_t ParseSizeof();
  std::vector<int64_t> ParseSizeofOperand();
  // An argument in a real context, exact integers made a double at its end.
  double ParseRealArgument();
  void CloseCall();

  OperandBits last_;
  bool real_arithmetic_ = false;
  bool counted_ = false;  // the operand just read counted its bits already
};

// The entries of the scalar evaluators: each runs an evaluator over one
// expression by the token protocol (eval_context.h) and hands back its value
// with what is known of it.
#include <complex>

#include "qasm3/eval/expression_evaluator.h"
#include "qasm3/eval/scalar_ops.h"
#include "qasm3/eval/variable_operand.h"

using namespace tok;

namespace {
// Evaluates one scalar expression or operation per call. The entries that take a token evaluate
// inside RunWithTokenProtocol, whose lambda writes into locals of the entry; when it returns
// false, the entry hands back a default value and the error code stays in the context.
// CombineNumeric reads no tokens and reports an EvalFailure as false, while ReadOperand and
// EvaluateComplexExpression let it reach their caller.
template <typename T>
EvalResult<T> RunEntry(EvalContext& ctx, QuantumCircuit* circuit, Token& token, const Locals& locals) {
  T value{};
  const bool ok = RunWithTokenProtocol(ctx, token, [&] {
    ExpressionEvaluator<T> ev(ctx, circuit, locals);
    value = ev.ParseLogicalOr();
  });
  return {ok, ok ? value : T{}};
}
}  // namespace

EvalResult<double> EvaluateRealExpression(EvalContext& ctx, QuantumCircuit* circuit, Token& token,
                                          const Locals& locals) {
  // Dropped on return, so an angle comes back as bare radians and a complex value as its real
  // part.
  OperandBits exact;
  return EvaluateRealExpression(ctx, circuit, token, locals, exact);
}

EvalResult<double> EvaluateRealExpression(EvalContext& ctx, QuantumCircuit* circuit, Token& token,
                                          const Locals& locals, OperandBits& exact) {
  double value = 0.0;
  exact = OperandBits{};
  const bool ok = RunWithTokenProtocol(ctx, token, [&] {
    ExpressionEvaluator<NumericValue> ev(ctx, circuit, locals);
    // Has to precede the parse, because operators test this mode as they combine: one angle over
    // another gives the ratio of their radians with it, a whole count without it.
    ev.UseRealArithmetic();
    value = ev.ParseLogicalOr().AsDouble();
    exact = ev.LastOperand();
  });
  if (!ok) exact = OperandBits{};
  return {ok, ok ? value : 0.0};
}

EvalResult<NumericValue> EvaluateNumericExpression(EvalContext& ctx, QuantumCircuit* circuit, Token& token,
                                                   const Locals& locals) {
  return RunEntry<NumericValue>(ctx, circuit, token, locals);
}

EvalResult<NumericValue> EvaluateNumericExpression(EvalContext& ctx, QuantumCircuit* circuit, Token& token,
                                                   const Locals& locals, OperandBits& exact) {
  NumericValue value;
  exact = OperandBits{};
  // Written out instead of calling RunEntry, because LastOperand must be read while the evaluator
  // exists, inside the lambda.
  const bool ok = RunWithTokenProtocol(ctx, token, [&] {
    ExpressionEvaluator<NumericValue> ev(ctx, circuit, locals);
    value = ev.ParseLogicalOr();
    exact = ev.LastOperand();
  });
  if (!ok) exact = OperandBits{};
  return {ok, ok ? value : NumericValue{}};
}

// The value itself is not checked: a zero, negative or real size comes back with ok set, and the
// caller must refuse it, as ParseCastWidth does.
EvalResult<NumericValue> EvaluateConstantSize(EvalContext& ctx, QuantumCircuit* circuit, Token& token) {
  NumericValue value;
  const bool ok = RunWithTokenProtocol(ctx, token, [&] { value = ParseConstantSize(ctx, circuit); });
  return {ok, ok ? value : NumericValue{}};
}

bool CombineNumeric(EvalContext& ctx, int op, const NumericValue& left, const NumericValue& right,
                    NumericValue& out) {
  using Ops = ScalarOps<NumericValue>;
  try {
    if (op == kShiftLeft || op == kShiftRight)
      out = Ops::Shift(ctx, op, left, ShiftCount(ctx, right));
    else
      out = Ops::Binary(ctx, op, left, right);
  } catch (const EvalFailure&) {
    // The throw came before the assignment, so `out` keeps what the caller passed.
    return false;
  }
  return true;
}

EvalResult<bool> EvaluateBoolExpression(EvalContext& ctx, QuantumCircuit* circuit, Token& token,
                                        const Locals& locals) {
  OperandBits exact;
  EvalResult<NumericValue> r = EvaluateNumericExpression(ctx, circuit, token, locals, exact);
  // The tag matters: `2im` arrives as the number 0 with 2 in its tag, and the number alone would
  // read as false.
  return {r.ok, r.ok && TruthWith(r.value, exact)};
}

OperandValue ReadOperand(EvalContext& ctx, const Selection& sel) {
  OperandValue out;
  try {
    out.tag = SelectionTag(ctx, sel);
    out.number = ScalarOps<NumericValue>::FromSelection(ctx, sel, out.tag);
    out.complex = ScalarOps<std::complex<double>>::FromSelection(ctx, sel, out.tag);
  } catch (const EvalFailure&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    // An EvalFailure has its code stored already and passes through above; other exceptions get
    // theirs here.
    FailWith(ctx, QasmError::kInvalidArrayIndex, "Invalid array index");
  }
  out.truth = TruthWith(out.number, out.tag);
  return out;
}

EvalResult<OperandValue> EvaluateCompound(EvalContext& ctx, QuantumCircuit* circuit, Token& token,
                                          const Locals& locals, int op, const Selection& left,
                                          CompoundContext context) {
  OperandValue out;
  const bool ok = RunWithTokenProtocol(ctx, token, [&] {
    if (context == CompoundContext::kComplex) {
      ExpressionEvaluator<std::complex<double>> ev(ctx, circuit, locals);
      out.complex = ev.ParseCompound(op, left);
      out.number = NumericValue::Real(out.complex.real());
      out.truth = ScalarOps<std::complex<double>>::Truth(out.complex);
      return;
    }
    ExpressionEvaluator<NumericValue> ev(ctx, circuit, locals);
    if (context == CompoundContext::kReal) ev.UseRealArithmetic();
    // The right side is parsed whole before it meets the left: 4 with `*` and `2 + 3` gives 20,
    // not 11.
    out.number = ev.ParseCompound(op, left);
    out.tag = ev.LastOperand();
    out.complex = ComplexOf(out.number.AsDouble(), out.tag);
    out.truth = TruthWith(out.number, out.tag);
  });
  return {ok, ok ? out : OperandValue{}};
}

// Starts at the context's current token and pushes nothing back. Values counted on the way are not
// released here but stay held for the evaluation around it.
std::complex<double> EvaluateComplexExpression(EvalContext& ctx, QuantumCircuit* circuit, const Locals& locals) {
  ExpressionEvaluator<std::complex<double>> ev(ctx, circuit, locals);
  return ev.ParseLogicalOr();
}

// Evaluators of expressions whose value is a whole array or a bit vector: one
// recursive-descent evaluator per element type on the same precedence ladder
// as the scalar evaluators. Bit vectors carry one byte per bit, element 0 the
// least significant.
#pragma once
#include <complex>
#include <cstdint>
#include <vector>

#include "qasm3/eval/eval_context.h"
#include "qasm3/eval/numeric_value.h"
#include "qasm3/eval/precedence_ladder.h"

template <typename T>
struct ArrayEvalResult {
  bool ok = false;
  std::vector<T> values;
};

// `token` in: the expression's first token; on success out: the token that
// ended it, whose text is also pushed back. On success the context's last
// operand is set to the result's element type and shape, which declarations
// compare with their declared dimensions. Every failure gives ok false with
// the error code stored.
ArrayEvalResult<uint8_t> EvaluateBitArrayExpression(EvalContext& ctx, QuantumCircuit* circuit, Token& token,
                                                    const Locals& locals);
ArrayEvalResult<double> EvaluateRealArrayExpression(EvalContext& ctx, QuantumCircuit* circuit, Token& token,
                                                    const Locals& locals);
// int and uint arrays: elements stay exact integers.
ArrayEvalResult<NumericValue> EvaluateIntegerArrayExpression(EvalContext& ctx, QuantumCircuit* circuit, Token& token,
                                                             const Locals& locals);
// The elements as an angle[width] holds them (AngleToHold): an angle's bits,
// cut or widened to the width; any other value a number, its radians.
ArrayEvalResult<AngleValue> EvaluateAngleArrayExpression(EvalContext& ctx, QuantumCircuit* circuit, Token& token,
                                                         const Locals& locals, uint64_t width);
ArrayEvalResult<std::complex<double>> EvaluateComplexArrayExpression(EvalContext& ctx, QuantumCircuit* circuit,
                                                                     Token& token, const Locals& locals);

// The bits of a whole variable (bit, bool: all elements; int, uint: the
// declared width; angle: its width; float and complex: the integer value).
std::vector<uint8_t> VariableToBits(EvalContext& ctx, const ClassicalVariable& v);

// An array value while it is being evaluated: its elements (row-major) and shape.
template <typename T>
struct ArrayValue {
  std::vector<T> values;
  std::vector<int64_t> dims;
  uint32_t type = 9;
  // One value that no array gave (a scalar variable, an array's element, a
  // function's value): `++` joins it into an array, but alone it is none.
  bool scalar = false;
};

// The array evaluator of element type T: the shared ladder over the array
// operations of T (array_evaluator.cpp).
template <typename T>
class ArrayExpressionEvaluator : public PrecedenceLadder<ArrayExpressionEvaluator<T>, ArrayValue<T>> {
  using Base = PrecedenceLadder<ArrayExpressionEvaluator<T>, ArrayValue<T>>;
  friend Base;

 public:
  ArrayExpressionEvaluator(EvalContext& ctx, QuantumCircuit* circuit, const Locals& locals)
      : Base(ctx, circuit, locals) {}

  using Base::ParseLogicalOr;
  ArrayValue<T> ParsePrimary();

 private:
  using Base::ctx_;
  using Base::circuit_;
  using Base::locals_;
  using Base::ParseMultiplicative;

  // Hooks of the ladder.
  ArrayValue<T> Combine(int op, ArrayValue<T> left, const ArrayValue<T>& right);
  void CheckShift() {}
  ArrayValue<T> ShiftBy(int op, ArrayValue<T> value, uint64_t count);
  ArrayValue<T> Concatenate(ArrayValue<T> left);
  void CheckUnary(int op);
  ArrayValue<T> ApplyUnary(int op, ArrayValue<T> value);
  // An operand's values are made, an operator's result is work on values
  // already counted; a variable's read counts before it is made.
  void CountPrimary(const ArrayValue<T>& value) {
    if (!counted_) ctx_.CountMadeValues(value.values.size(), sizeof(T));
    counted_ = false;
  }
  void CountOperation(const ArrayValue<T>& value) { ctx_.CountMadeValues(value.values.size(), 0); }

  ArrayValue<T> ParseVariable(const std::string& name);
  // Bit vectors only (defined for T = uint8_t alone).
  ArrayValue<T> ParseBitOperand(int id);
  void CloseCall();

  bool counted_ = false;  // the operand just read counted its values already
};

template <>
ArrayValue<uint8_t> ArrayExpressionEvaluator<uint8_t>::ParseBitOperand(int id);

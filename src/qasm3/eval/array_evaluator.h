// Evaluators of expressions whose value is a whole array or a bit vector: one
// recursive-descent evaluator per element type on the same precedence ladder
// as the scalar evaluators. Bit vectors carry one byte per bit, element 0 the
// least significant.
#pragma once
#include <complex>
#include <cstdint>
#include <vector>

#include "qasm3/eval/eval_context.h"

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
ArrayEvalResult<AngleValue> EvaluateAngleArrayExpression(EvalContext& ctx, QuantumCircuit* circuit, Token& token,
                                                         const Locals& locals);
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
};

template <typename T>
class ArrayExpressionEvaluator {
 public:
  ArrayExpressionEvaluator(EvalContext& ctx, QuantumCircuit* circuit, const Locals& locals)
      : ctx_(ctx), circuit_(circuit), locals_(locals) {}

  ArrayValue<T> ParseLogicalOr();
  ArrayValue<T> ParseLogicalAnd();
  ArrayValue<T> ParseBitwiseOr();
  ArrayValue<T> ParseBitwiseXor();
  ArrayValue<T> ParseBitwiseAnd();
  ArrayValue<T> ParseEquality();
  ArrayValue<T> ParseRelational();
  ArrayValue<T> ParseShift();
  ArrayValue<T> ParseAdditive();
  ArrayValue<T> ParseMultiplicative();
  ArrayValue<T> ParseUnary();
  ArrayValue<T> ParsePower();
  ArrayValue<T> ParsePrimary();

 private:
  template <typename Next>
  ArrayValue<T> BinaryLevel(std::initializer_list<int> ops, Next next);
  ArrayValue<T> ParseVariable(const std::string& name);
  ArrayValue<T> ParseBitOperand(int id);
  void CloseCall();

  EvalContext& ctx_;
  QuantumCircuit* circuit_;
  const Locals& locals_;
};

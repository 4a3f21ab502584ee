// The precedence ladder that every OpenQASM 3 expression evaluator shares,
// loosest level first: || && | ^ & (== !=) (< > >= <=) (<< >>) (+ - ++)
// (* / %), prefix ! ~ + -, **, primary. The suffix "im" is no operator: it
// belongs to a number literal, which a primary reads whole. Prefix operators
// bind looser than `**`, which associates to the right, so `-2 ** 2` is -4
// and `2 ** -1` is 0.5. Each level reads its operands with the next tighter
// one and loops while one of its operators is current; what an operator
// means is the derived evaluator's business (its Combine, ShiftBy,
// Concatenate, CheckUnary, ApplyUnary and ParsePrimary), and
// so is what the values it makes count towards the program's bounds
// (CountPrimary for an operand, CountOperation for an operator's result).
// Member definitions live in precedence_ladder_impl.h, included by the
// evaluators' source files, which instantiate the ladder for their types.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "qasm3/eval/eval_context.h"

template <typename Derived, typename V>
class PrecedenceLadder {
 public:
  V ParseLogicalOr();
  V ParseLogicalAnd();
  V ParseBitwiseOr();
  V ParseBitwiseXor();
  V ParseBitwiseAnd();
  V ParseEquality();
  V ParseRelational();
  V ParseShift();
  V ParseAdditive();
  V ParseMultiplicative();
  V ParseUnary();
  V ParsePower();

 protected:
  PrecedenceLadder(EvalContext& ctx, QuantumCircuit* circuit, const Locals& locals)
      : ctx_(ctx), circuit_(circuit), locals_(locals) {}

  // Hooks an evaluator may hide: what it keeps of an operator's left operand
  // besides its value (taken before the right operand is read), and the
  // operator given that; by default nothing, and Combine.
  struct NoOperandDetail {};
  NoOperandDetail LeftOperand() const { return {}; }
  V CombineWith(int op, V left, const V& right, NoOperandDetail) { return Self().Combine(op, std::move(left), right); }

  EvalContext& ctx_;
  QuantumCircuit* circuit_;
  const Locals& locals_;

  // Hook: the count of a shift (the current token its first): an integer
  // expression of its own, read up to the additive level (`x << 1 + 1`
  // shifts by 2) and kept exact.
  uint64_t ShiftCountOperand();

 private:
  Derived& Self() { return static_cast<Derived&>(*this); }
  template <typename Next>
  V BinaryLevel(std::initializer_list<int> ops, Next next);
  // One operator: `right` read, then combined with `value` and what was kept of it.
  template <typename Right>
  V Apply(int op, V value, Right right);
};

// Member definitions of PrecedenceLadder; included only by the evaluators'
// source files.
#pragma once
#include <utility>

#include "qasm3/eval/expression_evaluator.h"
#include "qasm3/eval/precedence_ladder.h"

// Parses and evaluates in one pass by recursive descent: a level takes its first operand from the
// next tighter level, then folds further operators onto it from the left while the current token
// is one of its own. All levels share the token position in ctx_, so each starts on the first
// token of its operand and stops on the first token it does not use. What an operator means comes
// from the derived evaluator's hooks through Self(), and Apply reports each result to
// CountOperation before the next operator sees it.
template <typename Derived, typename V>
template <typename Right>
V PrecedenceLadder<Derived, V>::Apply(int op, V value, Right right) {
  const auto left = Self().LeftOperand();  // taken before the right operand replaces it
  ctx_.AdvanceToken();
  V r = right();  // always evaluated: no operator short-circuits
  value = Self().CombineWith(op, std::move(value), r, left);
  Self().CountOperation(value);
  return value;
}

// Folding in a loop makes operators of one level group to the left: `8 / 4 / 2` gives 2 after the
// first round and 1 after the second.
template <typename Derived, typename V>
template <typename Next>
V PrecedenceLadder<Derived, V>::BinaryLevel(std::initializer_list<int> ops, Next next) {
  V value = next();
  for (;;) {
    const int id = ctx_.CurrentToken().id;
    bool found = false;
    for (int op : ops) found = found || op == id;
    if (!found) return value;
    value = Apply(id, std::move(value), next);
  }
}

template <typename Derived, typename V>
V PrecedenceLadder<Derived, V>::ParseLogicalOr() {
  return BinaryLevel({tok::kLogicalOr}, [this] { return ParseLogicalAnd(); });
}
template <typename Derived, typename V>
V PrecedenceLadder<Derived, V>::ParseLogicalAnd() {
  return BinaryLevel({tok::kLogicalAnd}, [this] { return ParseBitwiseOr(); });
}
template <typename Derived, typename V>
V PrecedenceLadder<Derived, V>::ParseBitwiseOr() {
  return BinaryLevel({tok::kBar}, [this] { return ParseBitwiseXor(); });
}
template <typename Derived, typename V>
V PrecedenceLadder<Derived, V>::ParseBitwiseXor() {
  return BinaryLevel({tok::kCaret}, [this] { return ParseBitwiseAnd(); });
}
// The operands are whole equality expressions, so `6 & 3 == 3` reads as `6 & (3 == 3)`.
template <typename Derived, typename V>
V PrecedenceLadder<Derived, V>::ParseBitwiseAnd() {
  return BinaryLevel({tok::kAmpersand}, [this] { return ParseEquality(); });
}
template <typename Derived, typename V>
V PrecedenceLadder<Derived, V>::ParseEquality() {
  return BinaryLevel({tok::kEqualEqual, tok::kNotEqual}, [this] { return ParseRelational(); });
}
template <typename Derived, typename V>
V PrecedenceLadder<Derived, V>::ParseRelational() {
  return BinaryLevel({tok::kLess, tok::kGreater, tok::kGreaterEqual, tok::kLessEqual}, [this] { return ParseShift(); });
}

// Has its own loop because the right operand is a uint64_t count, not a V, so Apply cannot combine
// it. `1 << 2 << 3` still groups to the left: 4, then 32.
template <typename Derived, typename V>
V PrecedenceLadder<Derived, V>::ParseShift() {
  V value = ParseAdditive();
  for (;;) {
    const int id = ctx_.CurrentToken().id;
    if (id != tok::kShiftLeft && id != tok::kShiftRight) return value;
    Self().CheckShift();
    ctx_.AdvanceToken();
    const uint64_t count = Self().ShiftCountOperand();
    value = Self().ShiftBy(id, std::move(value), count);
    Self().CountOperation(value);
  }
}

template <typename Derived, typename V>
uint64_t PrecedenceLadder<Derived, V>::ShiftCountOperand() {
  // The count gets a separate evaluator on the same ctx_, so the tokens it reads are consumed for
  // this ladder too, while its value stays a NumericValue whatever V is.
  ExpressionEvaluator<NumericValue> count_eval(ctx_, circuit_, locals_);
  return ShiftCount(ctx_, count_eval.ParseAdditive());
}

template <typename Derived, typename V>
V PrecedenceLadder<Derived, V>::ParseAdditive() {
  V value = ParseMultiplicative();
  for (;;) {
    const int id = ctx_.CurrentToken().id;
    if (id == tok::kIncrement) {
      // Concatenate must move past `++` itself, or this loop would meet the same token again.
      value = Self().Concatenate(std::move(value));  // `++` is current, not yet consumed
      continue;
    }
    if (id != tok::kPlus && id != tok::kMinus) return value;
    value = Apply(id, std::move(value), [this] { return ParseMultiplicative(); });
  }
}

template <typename Derived, typename V>
V PrecedenceLadder<Derived, V>::ParseMultiplicative() {
  return BinaryLevel({tok::kAsterisk, tok::kSlash, tok::kPercent}, [this] { return ParseUnary(); });
}

template <typename Derived, typename V>
V PrecedenceLadder<Derived, V>::ParseUnary() {
  // Chained signs (`- - x`) and chained exponents (`2 ** 3 ** 2`) both recurse through here, so
  // each level of either holds a guard.
  NestingGuard guard(ctx_);
  const int id = ctx_.CurrentToken().id;
  if (id != tok::kExclamation && id != tok::kTilde && id != tok::kPlus && id != tok::kMinus) return ParsePower();
  Self().CheckUnary(id);
  ctx_.AdvanceToken();
  V v = ParseUnary();
  // Unary plus has passed CheckUnary but changes nothing, so its operand is returned without being
  // counted again.
  if (id == tok::kPlus) return v;
  v = Self().ApplyUnary(id, std::move(v));
  Self().CountOperation(v);
  return v;
}

// Needs no loop: the exponent's ParseUnary takes any further `**` itself, so `2 ** 3 ** 2`
// computes 9 first, then 512.
template <typename Derived, typename V>
V PrecedenceLadder<Derived, V>::ParsePower() {
  V base = Self().ParsePrimary();
  Self().CountPrimary(base);
  if (ctx_.CurrentToken().id != tok::kPower) return base;
  // The exponent is right-associative, and may carry a sign.
  return Apply(tok::kPower, std::move(base), [this] { return ParseUnary(); });
}

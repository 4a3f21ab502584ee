// Member definitions of PrecedenceLadder; included only by the evaluators'
// source files.
#pragma once
#include <utility>

#include "qasm3/eval/expression_evaluator.h"
#include "qasm3/eval/precedence_ladder.h"

template <typename Derived, typename V>
template <typename Next>
V PrecedenceLadder<Derived, V>::BinaryLevel(std::initializer_list<int> ops, Next next) {
  V value = next();
  for (;;) {
    const int id = ctx_.CurrentToken().id;
    bool found = false;
    for (int op : ops) found = found || op == id;
    if (!found) return value;
    ctx_.AdvanceToken();
    V right = next();  // always evaluated: no operator short-circuits
    value = Self().Combine(id, std::move(value), right);
    Self().CountOperation(value);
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
template <typename Derived, typename V>
V PrecedenceLadder<Derived, V>::ParseBitwiseAnd() {
  return BinaryLevel({tok::kAmpersand}, [this] { return ParseEquality(); });
}
template <typename Derived, typename V>
template <typename Next>
V PrecedenceLadder<Derived, V>::ComparisonLevel(std::initializer_list<int> ops, Next next) {
  V value = next();
  for (;;) {
    const int id = ctx_.CurrentToken().id;
    bool found = false;
    for (int op : ops) found = found || op == id;
    if (!found) return value;
    const auto left = Self().ComparisonOperand();  // taken before the right operand replaces it
    ctx_.AdvanceToken();
    V right = next();
    value = Self().Compare(id, std::move(value), right, left);
    Self().CountOperation(value);
  }
}

template <typename Derived, typename V>
V PrecedenceLadder<Derived, V>::ParseEquality() {
  return ComparisonLevel({tok::kEqualEqual, tok::kNotEqual}, [this] { return ParseRelational(); });
}
template <typename Derived, typename V>
V PrecedenceLadder<Derived, V>::ParseRelational() {
  return ComparisonLevel({tok::kLess, tok::kGreater, tok::kGreaterEqual, tok::kLessEqual},
                         [this] { return ParseShift(); });
}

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
  ExpressionEvaluator<NumericValue> count_eval(ctx_, circuit_, locals_);
  return ShiftCount(ctx_, count_eval.ParseAdditive());
}

template <typename Derived, typename V>
V PrecedenceLadder<Derived, V>::ParseAdditive() {
  V value = ParseMultiplicative();
  for (;;) {
    const int id = ctx_.CurrentToken().id;
    if (id == tok::kIncrement) {
      value = Self().Concatenate(std::move(value));  // `++` is current, not yet consumed
      continue;
    }
    if (id != tok::kPlus && id != tok::kMinus) return value;
    ctx_.AdvanceToken();
    V right = ParseMultiplicative();
    value = Self().Combine(id, std::move(value), right);
    Self().CountOperation(value);
  }
}

template <typename Derived, typename V>
V PrecedenceLadder<Derived, V>::ParseMultiplicative() {
  auto factor = [this] {
    V v = ParseUnary();
    // "im" makes its factor imaginary; the term goes on after it.
    while (ctx_.CurrentToken().id == tok::kIdentifier && ctx_.CurrentToken().text == "im") {
      v = Self().MakeImaginary(std::move(v));
      ctx_.AdvanceToken();
    }
    return v;
  };
  return BinaryLevel({tok::kAsterisk, tok::kSlash, tok::kPercent}, factor);
}

template <typename Derived, typename V>
V PrecedenceLadder<Derived, V>::ParseUnary() {
  NestingGuard guard(ctx_);
  const int id = ctx_.CurrentToken().id;
  if (id != tok::kExclamation && id != tok::kTilde && id != tok::kPlus && id != tok::kMinus) return ParsePower();
  Self().CheckUnary(id);
  ctx_.AdvanceToken();
  V v = ParseUnary();
  if (id == tok::kPlus) return v;
  v = Self().ApplyUnary(id, std::move(v));
  Self().CountOperation(v);
  return v;
}

template <typename Derived, typename V>
V PrecedenceLadder<Derived, V>::ParsePower() {
  V base = Self().ParsePrimary();
  Self().CountPrimary(base);
  if (ctx_.CurrentToken().id != tok::kPower) return base;
  ctx_.AdvanceToken();
  V exponent = ParseUnary();  // right-associative, and may carry a sign
  base = Self().Combine(tok::kPower, std::move(base), exponent);
  Self().CountOperation(base);
  return base;
}

// The value of an integer context (int and uint targets, indices, widths,
// loop bounds, switch cases, conditions): an int or a uint held exactly in 64
// bits, or a float once a float operand, constant or function joins in, since
// the language promotes mixed integer and float arithmetic to float. Integer
// operators follow the language's integer rules: `/` truncates toward zero,
// `%` takes the dividend's sign, `**` is exact, overflow wraps.
#pragma once
#include <cstdint>

struct NumericValue {
  enum Kind : uint8_t { kInt, kUint, kReal };
  Kind kind = kInt;
  uint64_t bits = 0;  // kInt: two's complement; kUint: the value
  double real = 0.0;  // kReal

  static NumericValue Int(int64_t v) { return {kInt, static_cast<uint64_t>(v), 0.0}; }
  static NumericValue Uint(uint64_t v) { return {kUint, v, 0.0}; }
  static NumericValue Real(double v) { return {kReal, 0, v}; }
  // A count or a bit pattern: an int when it fits, else a uint.
  static NumericValue Count(uint64_t v) { return v >> 63 ? Uint(v) : Int(static_cast<int64_t>(v)); }

  bool IsReal() const { return kind == kReal; }
  int64_t Signed() const { return static_cast<int64_t>(bits); }
  double AsDouble() const {
    if (kind == kReal) return real;
    return kind == kInt ? static_cast<double>(Signed()) : static_cast<double>(bits);
  }
};

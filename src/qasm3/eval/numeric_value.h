// The value of an integer context (int and uint targets, indices, widths,
// loop bounds, switch cases, conditions): an int or a uint held exactly in 64
// bits, or a float once a float operand, constant or function joins in, since
// the language promotes mixed integer and float arithmetic to float. Integer
// operators follow the language's integer rules: `/` truncates toward zero,
// `%` takes the dividend's sign, `**` is exact, overflow wraps. A bit string
// whose value needs more than 64 bits is a wide uint: its low 64 bits and its
// rounded value, enough for truth, comparisons with 64-bit values and stores
// that keep a width (integer_values.h says what else it may do).
#pragma once
#include <cstdint>

struct NumericValue {
  enum Kind : uint8_t { kInt, kUint, kReal };
  Kind kind = kInt;
  bool wide = false;  // a kUint of 2^64 or more (beside the kind, where it costs no room)
  uint64_t bits = 0;  // kInt: two's complement; kUint: the value (its low 64 bits when wide)
  double real = 0.0;  // kReal; the rounded value of a wide uint

  static NumericValue Int(int64_t v) { return {kInt, false, static_cast<uint64_t>(v), 0.0}; }
  static NumericValue Uint(uint64_t v) { return {kUint, false, v, 0.0}; }
  static NumericValue Real(double v) { return {kReal, false, 0, v}; }
  static NumericValue Wide(uint64_t low_bits, double rounded) { return {kUint, true, low_bits, rounded}; }
  // A count or a bit pattern: an int when it fits, else a uint.
  static NumericValue Count(uint64_t v) { return v >> 63 ? Uint(v) : Int(static_cast<int64_t>(v)); }

  bool IsReal() const { return kind == kReal; }
  int64_t Signed() const { return static_cast<int64_t>(bits); }
  double AsDouble() const {
    if (kind == kReal || wide) return real;
    return kind == kInt ? static_cast<double>(Signed()) : static_cast<double>(bits);
  }
};

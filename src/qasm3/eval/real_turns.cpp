#include "qasm3/eval/real_turns.h"

#include <cmath>

namespace {

// 1/(2 pi) as a binary fraction, 64 bits a word, the highest first.
constexpr uint64_t kInverseTwoPi[] = {
    0x28be60db9391054a, 0x7f09d5f47d4d3770, 0x36d8a5664f10e410, 0x7f9458eaf7aef158, 0x6dc91b8e909374b8,
    0x01924bba82746487, 0x3f877ac72c4a69cf, 0xba208d7d4baed121, 0x3a671c09ad17df90, 0x4e64758e60d4ce7d,
    0x272117e2ef7e4a0e, 0xc7fe25fff7816603, 0xfbcbc462d6829b47, 0xdb4d9fb3c9f2c26d, 0xd3d18fd9a797fa8b,
    0x5d49eeb1faf97c5e, 0xcf41ce7de294a4ba, 0x9afed7ec47e35742, 0x1580cc11bf1edaea, 0xfc33ef0826bd0d87,
    0x6a78e45857b986c2, 0x19666157c5281a10, 0x237ff620135cc9cc, 0x41818555b29cea32, 0x58389ef0231ad1f1,
    0x0670d9f3773a024a};
constexpr int kTableBits = 64 * static_cast<int>(sizeof(kInverseTwoPi) / sizeof(kInverseTwoPi[0]));

// Word k of the table, 0 beyond it.
uint64_t TableWord(int k) {
  return k >= 0 && k < kTableBits / 64 ? kInverseTwoPi[k] : 0;
}

// Bits p - 63 .. p of 1/(2 pi), bit 1 the halves (bits 0 and below are 0):
// the integer part of (1/(2 pi)) 2^p modulo 2^64.
uint64_t BitsEndingAt(int p) {
  if (p < 1) return 0;
  const int q = p - 1;  // from the table's first bit
  const int k = q / 64, r = q % 64;
  if (r == 63) return TableWord(k);
  return (TableWord(k) >> (63 - r)) | (TableWord(k - 1) << (r + 1));
}

// Bits lo + 1 .. hi of 1/(2 pi) as an integer of 64 * kWindow bits, word 0
// the lowest (hi - lo at most that many).
constexpr int kWindow = 4;
void Window(int lo, int hi, uint64_t out[kWindow]) {
  const int count = hi - lo;
  for (int w = 0; w < kWindow; ++w) {
    const int below = count - 64 * w;  // bits of the window from this word up
    if (below <= 0) {
      out[w] = 0;
      continue;
    }
    const uint64_t word = BitsEndingAt(hi - 64 * w);
    out[w] = below >= 64 ? word : word & ((uint64_t{1} << below) - 1);
  }
}

// The guard bits below the 192 kept: the truncated table and the products
// lose less than a unit of 2^-192 of a turn each.
constexpr int kGuard = 64;
constexpr int kKept = 192;

}  // namespace

RealTurns TurnsOfReal(double x) {
  RealTurns out;
  if (x == 0 || !std::isfinite(x)) return out;
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(x), &exponent);  // |x| = fraction 2^exponent
  const uint64_t m = static_cast<uint64_t>(std::ldexp(fraction, 53));
  const int e = exponent - 53;  // |x| = m 2^e
  // The fraction of a turn times 2^192 is m (1/2pi) 2^(e + 192) modulo 2^192:
  // bit i of 1/(2 pi) adds m 2^(e + 192 - i), a whole number of turns for i <= e.
  const int hi = e + kKept + kGuard;
  if (hi <= 0) return out;  // below 2^-200 of a turn
  const int lo = e > 0 ? e : 0;
  uint64_t window[kWindow];
  Window(lo, hi, window);
  // product = m * window, 64 * (kWindow + 1) bits.
  uint64_t product[kWindow + 1] = {};
  unsigned __int128 carry = 0;
  for (int w = 0; w < kWindow; ++w) {
    const unsigned __int128 p = static_cast<unsigned __int128>(window[w]) * m + carry;
    product[w] = static_cast<uint64_t>(p);
    carry = p >> 64;
  }
  product[kWindow] = static_cast<uint64_t>(carry);
  // Drop the guard word: the turns are product / 2^64, modulo 2^192.
  uint64_t turn[3] = {product[1], product[2], product[3]};
  out.exact_zero = false;
  if (x < 0) {
    // 1 minus the fraction (minus one unit more, so that the true value
    // still lies between the result and it plus two units).
    uint64_t borrow = 1;
    for (int w = 0; w < 3; ++w) {
      const uint64_t v = ~turn[w];
      turn[w] = v - borrow;
      borrow = borrow && v == 0 ? 1 : 0;
    }
  }
  for (int w = 0; w < 3; ++w) out.turn[w] = turn[w];
  return out;
}

namespace {

// A 192-bit fraction of a turn, word 2 the highest.
struct Turn192 {
  uint64_t w[3] = {0, 0, 0};
};

// a - b modulo 2^192.
Turn192 Minus(const Turn192& a, const Turn192& b) {
  Turn192 r;
  uint64_t borrow = 0;
  for (int k = 0; k < 3; ++k) {
    const uint64_t d = a.w[k] - b.w[k];
    const uint64_t next = a.w[k] < b.w[k] || (d == 0 && borrow) ? 1 : 0;
    r.w[k] = d - borrow;
    borrow = next;
  }
  return r;
}

bool Below(const Turn192& a, const Turn192& b) {
  for (int k = 2; k >= 0; --k)
    if (a.w[k] != b.w[k]) return a.w[k] < b.w[k];
  return false;
}

// The top `width` bits: the whole steps of 2^-width of a turn.
uint64_t TopBits(const Turn192& a, int width) {
  return width == 64 ? a.w[2] : a.w[2] >> (64 - width);
}

// step 2^-width of a turn as a fraction (the top `width` bits).
Turn192 StepFraction(uint64_t step, int width) {
  Turn192 r;
  r.w[2] = width == 64 ? step : step << (64 - width);
  return r;
}

}  // namespace

RealSteps StepsOfReal(double x, uint64_t width, double tolerance) {
  RealSteps out;
  const int n = width == 0 || width > 64 ? 64 : static_cast<int>(width);
  const uint64_t mask = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
  const RealTurns turns = TurnsOfReal(x);
  if (turns.exact_zero) {
    out.on_step = true;
    return out;
  }
  // The fraction lies within two units of 2^-192 of a turn above a. Half a
  // step of angle[n] is pi 2^-n radians, and x is half a step from a step
  // when x 2^(n-1) is an odd multiple of pi / 2; the double nearest to a
  // multiple of pi / 2 (6381956970095103 2^797) stays 2^-61 radians from
  // it, so x stays 2^-62 steps, 2^-126 turns, from half a step: far more
  // than two units. The nearest step of a is the nearest step of x (and
  // were a real ever closer, the step taken would still be its nearest to
  // within 2^-190 of a turn, below what any double tells).
  Turn192 a;
  for (int k = 0; k < 3; ++k) a.w[k] = turns.turn[k];
  const uint64_t steps = TopBits(a, n);
  const uint64_t half = n == 64 ? a.w[1] >> 63 : (a.w[2] >> (63 - n)) & 1;
  out.nearest = (steps + half) & mask;
  out.below = steps;
  if (n >= 42) {
    // Half a step, pi / 2^41 radians at most, is below any tolerance used.
    out.on_step = true;
    return out;
  }
  // Within the tolerance: |fraction - nearest step| against tolerance / (2 pi)
  // of a turn, both in units of 2^-192 of a turn (the nearest step may be a
  // full turn, which is 0 again).
  const Turn192 nearest = StepFraction(out.nearest, n);
  const Turn192 up = Minus(nearest, a), down = Minus(a, nearest);
  const Turn192 distance = Below(up, down) ? up : down;
  const RealTurns allowed = TurnsOfReal(tolerance);
  Turn192 limit;
  for (int k = 0; k < 3; ++k) limit.w[k] = allowed.turn[k];
  out.on_step = !Below(limit, distance);
  return out;
}

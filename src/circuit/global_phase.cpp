/*
 * Combines angles in plain double arithmetic and reduces them only when that result is not finite,
 * so ordinary results keep their whole turns.
 */
#include "circuit/global_phase.h"

#include <cmath>
#include <stdexcept>

const char* const kNonFiniteGlobalPhase = "Invalid global phase: it must be a finite number.";

void RequireFinitePhase(double phase) {
  if (!std::isfinite(phase)) throw std::invalid_argument(kNonFiniteGlobalPhase);
}

double ReducedAngle(double angle) { return std::atan2(std::sin(angle), std::cos(angle)); }

double AddedPhases(double a, double b) {
  const double sum = a + b;
  if (std::isfinite(sum)) return sum;
  // Not reduced again: terms of 3 and 3 give 6.
  return ReducedAngle(a) + ReducedAngle(b);
}

double RepeatedPhase(double phase, int64_t times) {
  const double product = phase * static_cast<double>(times);
  if (std::isfinite(product)) return product;
  // Reducing phase first bounds the product by pi * 2^63, about 2.9e19, so it stays finite.
  return ReducedAngle(ReducedAngle(phase) * static_cast<double>(times));
}

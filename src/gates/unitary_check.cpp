#include "gates/unitary_check.h"

#include <cmath>

bool IsTypedUnitary(const std::complex<double> m[2][2]) {
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      if (!std::isfinite(m[i][j].real()) || !std::isfinite(m[i][j].imag())) return false;
    }
  }
  // The tolerances of numpy.allclose (absolute 1e-8, relative 1e-5), with the
  // relative part taken from the identity's scale, 1, on every element.
  // allclose takes it from |I_ij|, which is 0 off the diagonal: there it
  // allows 1e-8, less than the 1e-7 that rounding to single precision leaves,
  // and would refuse two in three unitaries a user rounds to float32. So
  // whatever allclose accepts is accepted here, and so are those.
  constexpr double kAbsolute = 1e-8;
  constexpr double kRelative = 1e-5;
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      const std::complex<double> product = m[i][0] * std::conj(m[j][0]) + m[i][1] * std::conj(m[j][1]);
      // Written so that a NaN product (from overflowing entries) fails too.
      if (!(std::abs(product - (i == j ? 1.0 : 0.0)) <= kAbsolute + kRelative)) return false;
    }
  }
  return true;
}

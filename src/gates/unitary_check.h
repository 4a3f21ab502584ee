// Whether a 2x2 matrix that a user typed is unitary: the one tolerance that
// the unitary gate method and the OpenQASM writers apply to such matrices.
#pragma once
#include <complex>

// True when every element of M M^dagger lies within 1e-8 + 1e-5 of the
// identity's and every entry is finite.
bool IsTypedUnitary(const std::complex<double> m[2][2]);

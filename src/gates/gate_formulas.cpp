/*
 * Computes dense gate matrices from angles, in single or double precision. Functions that take
 * angles first run PrepareAngles, which throws on a non-finite value and may change the angle in
 * place; they then fill a matrix that starts as zeros or as a copy of a constant matrix. In the
 * controlled rotations and the CU and CU3 forms the angle-dependent entries sit at indices 1 and
 * 3, the states whose lowest bit is 1, so that bit is the control and the higher one the target.
 * The template bodies live here, so the explicit instantiations at the end are what other source
 * files link against.
 */
#include "gates/gate_formulas.h"

#include <cmath>
#include <complex>
#include <stdexcept>
#include <type_traits>

#include "circuit/global_phase.h"

namespace {

const char* const kNonFiniteAngle = "Invalid parameter: angles must be finite numbers.";

template <typename T>
using C = std::complex<T>;

// Nearest value to 1/sqrt 2 in each precision, as the constant matrices use it.
template <typename T>
constexpr T InvSqrt2();
template <>
constexpr double InvSqrt2<double>() { return 0.7071067811865476; }
template <>
constexpr float InvSqrt2<float>() { return 0.70710677f; }

// e^{i x} as (cos x, sin x), evaluated in the precision of x.
template <typename T>
C<T> Phase(T x) {
  return C<T>(std::cos(x), std::sin(x));
}

// Angles enter every gate matrix here, from gate methods, parameter binding
// and the QASM loaders alike: a NaN or infinite angle would make a state of
// NaNs, so it is refused. An angle too large for single precision (which would
// narrow to infinity) is first brought into one period, exactly (see
// ReducedAngle); every formula here is periodic in 4 pi in each angle. Double
// matrices use the angles as given.
template <typename T, typename... Angles>
void PrepareAngles(Angles&... angles) {
  // The angles are taken by reference, so a reduced value replaces the caller's own variable; read
  // the angle only after this call.
  for (double* angle : {&angles...}) {
    if (!std::isfinite(*angle)) throw std::invalid_argument(kNonFiniteAngle);
    if constexpr (std::is_same_v<T, float>) {
      // Halving before and doubling after turns a reduction by 2 pi into one by 4 pi. The longer
      // period matters because the formulas use half angles: adding 2 pi to theta flips the sign
      // of cos(theta/2), and RX(2 pi) is minus the identity.
      if (std::fabs(*angle) > 1.0e6) *angle = 2.0 * ReducedAngle(*angle / 2.0);
    }
  }
}

template <typename T>
GateMatrix<T> Zeros(int n) {
  // Callers write only the non-zero entries and rely on all others being zero.
  return GateMatrix<T>(n, n);
}

}  // namespace

// The diagonal is 1 and e^{i theta}, so theta = pi/2 gives 1 and i. RZMatrix differs from it by
// the overall factor e^{-i theta/2}, which starts to matter once a gate is controlled.
template <typename T>
GateMatrix<T> PhaseMatrix(double theta) {
  PrepareAngles<T>(theta);
  GateMatrix<T> m = Zeros<T>(2);
  m(0, 0) = C<T>(1, 0);
  m(1, 1) = Phase(static_cast<T>(theta));
  return m;
}

// cos(theta/2) I - i sin(theta/2) X: theta = pi gives zeros on the diagonal and -i off it.
template <typename T>
GateMatrix<T> RXMatrix(double theta) {
  PrepareAngles<T>(theta);
  const T half = static_cast<T>(theta) * static_cast<T>(0.5);
  const T c = std::cos(half), s = std::sin(half);
  GateMatrix<T> m = Zeros<T>(2);
  m(0, 0) = m(1, 1) = C<T>(c, 0);
  m(0, 1) = m(1, 0) = C<T>(0, -s);
  return m;
}

// All entries are real, and the minus sign belongs to row 0: theta = pi gives the rows (0, -1) and
// (1, 0).
template <typename T>
GateMatrix<T> RYMatrix(double theta) {
  PrepareAngles<T>(theta);
  const T half = static_cast<T>(theta) * static_cast<T>(0.5);
  const T c = std::cos(half), s = std::sin(half);
  GateMatrix<T> m = Zeros<T>(2);
  m(0, 0) = m(1, 1) = C<T>(c, 0);
  m(0, 1) = C<T>(-s, 0);
  m(1, 0) = C<T>(s, 0);
  return m;
}

// The angle is split evenly between the two phases, which keeps the determinant at 1: phi = pi
// gives -i and i.
template <typename T>
GateMatrix<T> RZMatrix(double phi) {
  PrepareAngles<T>(phi);
  const T f = static_cast<T>(phi);
  GateMatrix<T> m = Zeros<T>(2);
  m(0, 0) = Phase(f * static_cast<T>(-0.5));
  m(1, 1) = Phase(f * static_cast<T>(0.5));
  return m;
}

// Rotates by theta about an axis in the xy plane at angle phi from x: phi = 0 gives the RX form
// and phi = pi/2 the RY form.
template <typename T>
GateMatrix<T> RMatrix(double theta, double phi) {
  PrepareAngles<T>(theta, phi);
  // The half angle and its sine and cosine are taken in double and narrowed afterwards, whereas
  // RXMatrix narrows first; single-precision results of the two may therefore differ in the last
  // bits.
  const T c = static_cast<T>(std::cos(theta / 2));
  const T s = static_cast<T>(std::sin(theta / 2));
  const T f = static_cast<T>(phi);
  // -i e^{-i phi} = (sin(-phi), -cos phi) and -i e^{i phi} = (sin phi, -cos phi).
  GateMatrix<T> m = Zeros<T>(2);
  m(0, 0) = m(1, 1) = C<T>(c, 0);
  m(0, 1) = C<T>(s * std::sin(-f), -s * std::cos(f));
  m(1, 0) = C<T>(s * std::sin(f), -s * std::cos(f));
  return m;
}

template <typename T>
GateMatrix<T> RVMatrix(double vx, double vy, double vz) {
  // The double version is used for either T: it checks for finite values but reduces nothing.
  // Reducing one component by itself would turn the axis, since the three together give both axis
  // and angle.
  PrepareAngles<double>(vx, vy, vz);
  const double length = std::sqrt((vx * vx + vy * vy) + vz * vz);
  const T l = static_cast<T>(length);
  // Finite components can still fail here: 1e200 overflows when squared, and a length of 1e39 is
  // beyond single precision.
  if (!std::isfinite(l)) throw std::invalid_argument(kNonFiniteAngle);
  GateMatrix<T> m = Zeros<T>(2);
  // Components so small that their squares or the narrowed length underflow to zero also end here.
  if (l == T(0)) {
    // No axis to divide by: a rotation by angle 0 is the identity whatever the axis.
    m(0, 0) = m(1, 1) = C<T>(1, 0);
    return m;
  }
  // The vector's length is the rotation angle and its direction the axis: (0, 3, 4) turns by 5
  // about (0, 0.6, 0.8).
  const T nx = static_cast<T>(vx) / l, ny = static_cast<T>(vy) / l, nz = static_cast<T>(vz) / l;
  const T c = static_cast<T>(std::cos(static_cast<double>(l) / 2));
  const T s = static_cast<T>(std::sin(static_cast<double>(l) / 2));
  m(0, 0) = C<T>(c, -nz * s);
  // The off-diagonal entries are -i s (nx - i ny) and -i s (nx + i ny) multiplied out, which is
  // where the real parts with ny come from.
  m(0, 1) = C<T>(-ny * s, -nx * s);
  m(1, 0) = C<T>(ny * s, -nx * s);
  m(1, 1) = C<T>(c, nz * s);
  return m;
}

// gamma does not enter the matrix, but a NaN or infinite value is still refused.
template <typename T>
GateMatrix<T> IdleMatrix(double gamma) {
  PrepareAngles<T>(gamma);
  return GateMatrixI<T>;
}

// The phases are chosen so that entry (0, 0) stays real: phi goes with row 1, lambda with column
// 1, and their sum with entry (1, 1). U(pi, 0, pi) gives X, up to rounding.
template <typename T>
GateMatrix<T> UMatrix(double theta, double phi, double lambda) {
  PrepareAngles<T>(theta, phi, lambda);
  const T t = static_cast<T>(theta), p = static_cast<T>(phi), l = static_cast<T>(lambda);
  const T half = t / T(2);
  const T c = std::cos(half), s = std::sin(half);
  const T sum = p + l;
  GateMatrix<T> m = Zeros<T>(2);
  m(0, 0) = C<T>(c, 0);
  m(1, 0) = C<T>(std::cos(p) * s, std::sin(p) * s);
  m(0, 1) = C<T>(-std::cos(l) * s, -std::sin(l) * s);
  m(1, 1) = C<T>(std::cos(sum) * c, std::sin(sum) * c);
  return m;
}

template <typename T>
GateMatrix<T> U1Matrix(double lambda) {
  // PhaseMatrix prepares the angle again; that changes nothing, since a reduced angle is already
  // below the limit.
  PrepareAngles<T>(lambda);
  return PhaseMatrix<T>(lambda);
}

// UMatrix at theta = pi/2, with the constant 1/sqrt 2 in place of the computed sine and cosine.
// U2(0, pi) is the Hadamard matrix, up to rounding.
template <typename T>
GateMatrix<T> U2Matrix(double phi, double lambda) {
  PrepareAngles<T>(phi, lambda);
  const T p = static_cast<T>(phi), l = static_cast<T>(lambda);
  const T h = InvSqrt2<T>();
  GateMatrix<T> m = Zeros<T>(2);
  m(0, 0) = C<T>(h, 0);
  m(1, 0) = C<T>(std::cos(p) * h, std::sin(p) * h);
  m(0, 1) = C<T>(-std::cos(l) * h, -std::sin(l) * h);
  const T sum = p + l;
  m(1, 1) = C<T>(std::cos(sum) * h, std::sin(sum) * h);
  return m;
}

template <typename T>
GateMatrix<T> CPMatrix(double theta) {
  PrepareAngles<T>(theta);
  // The constant matrix is copied and only entry (3, 3), where both bits are 1, is replaced. The
  // phase does not tell control from target, so swapping the qubits gives the same gate.
  GateMatrix<T> m = GateMatrixCPTemplate<T>;
  m(3, 3) = Phase(static_cast<T>(theta));
  return m;
}

template <typename T>
GateMatrix<T> CRXMatrix(double theta) {
  PrepareAngles<T>(theta);
  const T half = static_cast<T>(theta) * static_cast<T>(0.5);
  const T c = std::cos(half), s = std::sin(half);
  GateMatrix<T> m = GateMatrixCRXTemplate<T>;
  // These four entries are the RX matrix on the target: index 1 is target 0 and index 3 is target
  // 1, both with the control bit set.
  m(1, 1) = m(3, 3) = C<T>(c, 0);
  m(1, 3) = m(3, 1) = C<T>(0, -s);
  return m;
}

template <typename T>
GateMatrix<T> CRYMatrix(double theta) {
  PrepareAngles<T>(theta);
  const T half = static_cast<T>(theta) * static_cast<T>(0.5);
  const T c = std::cos(half), s = std::sin(half);
  GateMatrix<T> m = GateMatrixCRYTemplate<T>;
  m(1, 1) = m(3, 3) = C<T>(c, 0);
  // The sign follows RYMatrix: row 1 stands for target 0 and so carries -s.
  m(1, 3) = C<T>(-s, 0);
  m(3, 1) = C<T>(s, 0);
  return m;
}

template <typename T>
GateMatrix<T> CRZMatrix(double theta) {
  PrepareAngles<T>(theta);
  const T t = static_cast<T>(theta);
  GateMatrix<T> m = GateMatrixCRZTemplate<T>;
  // Both phases are needed. With a control, the RZ and phase forms are different gates: theta = pi
  // gives -i and i here, where a controlled phase gives 1 and -1.
  m(1, 1) = Phase(t * static_cast<T>(-0.5));
  m(3, 3) = Phase(t * static_cast<T>(0.5));
  return m;
}

template <typename T>
GateMatrix<T> CUMatrix(double theta, double phi, double lambda, double gamma) {
  PrepareAngles<T>(theta, phi, lambda, gamma);
  const T t = static_cast<T>(theta), p = static_cast<T>(phi), l = static_cast<T>(lambda),
          g = static_cast<T>(gamma);
  const T half = t / T(2);
  const T c = std::cos(half), s = std::sin(half);
  GateMatrix<T> m = GateMatrixCUTemplate<T>;
  // This is the UMatrix block times e^{i gamma}. On a lone qubit that factor would be
  // unobservable, but here it applies only when the control is 1, so it has to stay in all four
  // entries.
  m(1, 1) = c * Phase(g);
  m(1, 3) = -s * Phase(g + l);
  m(3, 1) = s * Phase(g + p);
  m(3, 3) = c * Phase(g + p + l);
  return m;
}

template <typename T>
GateMatrix<T> CU3Matrix(double theta, double phi, double lambda) {
  PrepareAngles<T>(theta, phi, lambda);
  const T t = static_cast<T>(theta), p = static_cast<T>(phi), l = static_cast<T>(lambda);
  const T half = t / T(2);
  const T c = std::cos(half), s = std::sin(half);
  // Starts from the same constant matrix as CUMatrix and overwrites the same four entries; the
  // result equals CU with gamma = 0, up to rounding.
  GateMatrix<T> m = GateMatrixCUTemplate<T>;
  m(1, 1) = C<T>(c, 0);
  m(1, 3) = -s * Phase(l);
  m(3, 1) = s * Phase(p);
  m(3, 3) = c * Phase(l + p);
  return m;
}

template <typename T>
GateMatrix<T> CU1Matrix(double theta) {
  PrepareAngles<T>(theta);
  GateMatrix<T> m = Zeros<T>(4);
  m(0, 0) = m(1, 1) = m(2, 2) = C<T>(1, 0);
  m(3, 3) = C<T>(static_cast<T>(theta), 0);
  return m;
}

template <typename T>
GateMatrix<T> RXXMatrix(double theta) {
  PrepareAngles<T>(theta);
  const T half = static_cast<T>(theta) * static_cast<T>(0.5);
  const C<T> c(std::cos(half), 0), mis(0, -std::sin(half));
  GateMatrix<T> m = Zeros<T>(4);
  m(0, 0) = m(1, 1) = m(2, 2) = m(3, 3) = c;
  // X on both qubits flips both bits, so index i couples to 3 - i and the sine terms fill the
  // antidiagonal.
  m(0, 3) = m(1, 2) = m(2, 1) = m(3, 0) = mis;
  return m;
}

template <typename T>
GateMatrix<T> RYYMatrix(double theta) {
  PrepareAngles<T>(theta);
  const T half = static_cast<T>(theta) * static_cast<T>(0.5);
  const T s = std::sin(half);
  const C<T> c(std::cos(half), 0), is(0, s), mis(0, -s);
  GateMatrix<T> m = Zeros<T>(4);
  m(0, 0) = m(1, 1) = m(2, 2) = m(3, 3) = c;
  // Y on both qubits gives -1 between 00 and 11 but +1 between 01 and 10, so the outer pair has
  // the opposite sign to RXX.
  m(0, 3) = m(3, 0) = is;
  m(1, 2) = m(2, 1) = mis;
  return m;
}

template <typename T>
GateMatrix<T> RZXMatrix(double theta) {
  PrepareAngles<T>(theta);
  const T half = static_cast<T>(theta) * static_cast<T>(0.5);
  const T s = std::sin(half);
  const C<T> c(std::cos(half), 0), is(0, s), mis(0, -s);
  GateMatrix<T> m = Zeros<T>(4);
  m(0, 0) = m(1, 1) = m(2, 2) = m(3, 3) = c;
  // X acts on the higher bit, coupling 0 with 2 and 1 with 3; Z acts on the lowest bit and flips
  // the sign for the odd pair. Exchanging the qubits gives a different matrix.
  m(0, 2) = m(2, 0) = mis;
  m(1, 3) = m(3, 1) = is;
  return m;
}

template <typename T>
GateMatrix<T> RZZMatrix(double theta) {
  PrepareAngles<T>(theta);
  const T t = static_cast<T>(theta);
  const C<T> minus = Phase(t * static_cast<T>(-0.5)), plus = Phase(t * static_cast<T>(0.5));
  GateMatrix<T> m = Zeros<T>(4);
  // The sign depends on parity: equal bits (0 and 3) get e^{-i theta/2}, unequal bits (1 and 2)
  // get e^{i theta/2}.
  m(0, 0) = m(3, 3) = minus;
  m(1, 1) = m(2, 2) = plus;
  return m;
}

template <typename T>
GateMatrix<T> ECRMatrix() {
  GateMatrix<T> m = GateMatrixECRBase<T>;
  // Each entry of a copy of the base matrix is scaled, so the flat loop does not depend on row or
  // column order.
  for (typename GateMatrix<T>::Index i = 0; i < m.size(); ++i) m.data()[i] *= InvSqrt2<T>();
  return m;
}

// A new formula needs a line below, or its callers in other source files fail to link. The
// variadic part carries the parameter types, whose commas would otherwise split the macro's
// arguments; ECRMatrix takes no parameters and is instantiated directly.
#define HFL_GATE_FORMULA_INSTANTIATE(Name, ...)         \
  template GateMatrix<float> Name<float>(__VA_ARGS__);  \
  template GateMatrix<double> Name<double>(__VA_ARGS__);
HFL_GATE_FORMULA_INSTANTIATE(PhaseMatrix, double)
HFL_GATE_FORMULA_INSTANTIATE(RXMatrix, double)
HFL_GATE_FORMULA_INSTANTIATE(RYMatrix, double)
HFL_GATE_FORMULA_INSTANTIATE(RZMatrix, double)
HFL_GATE_FORMULA_INSTANTIATE(RMatrix, double, double)
HFL_GATE_FORMULA_INSTANTIATE(RVMatrix, double, double, double)
HFL_GATE_FORMULA_INSTANTIATE(UMatrix, double, double, double)
HFL_GATE_FORMULA_INSTANTIATE(U1Matrix, double)
HFL_GATE_FORMULA_INSTANTIATE(U2Matrix, double, double)
HFL_GATE_FORMULA_INSTANTIATE(IdleMatrix, double)
HFL_GATE_FORMULA_INSTANTIATE(CPMatrix, double)
HFL_GATE_FORMULA_INSTANTIATE(CRXMatrix, double)
HFL_GATE_FORMULA_INSTANTIATE(CRYMatrix, double)
HFL_GATE_FORMULA_INSTANTIATE(CRZMatrix, double)
HFL_GATE_FORMULA_INSTANTIATE(CUMatrix, double, double, double, double)
HFL_GATE_FORMULA_INSTANTIATE(CU3Matrix, double, double, double)
HFL_GATE_FORMULA_INSTANTIATE(CU1Matrix, double)
HFL_GATE_FORMULA_INSTANTIATE(RXXMatrix, double)
HFL_GATE_FORMULA_INSTANTIATE(RYYMatrix, double)
HFL_GATE_FORMULA_INSTANTIATE(RZXMatrix, double)
HFL_GATE_FORMULA_INSTANTIATE(RZZMatrix, double)
#undef HFL_GATE_FORMULA_INSTANTIATE
template GateMatrix<float> ECRMatrix<float>();
template GateMatrix<double> ECRMatrix<double>();

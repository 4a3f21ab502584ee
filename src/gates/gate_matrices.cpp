/*
 * Builds each constant gate matrix from scratch in single or double precision. The caller names a
 * matrix by enumerator; one switch picks its entries from a few shared scalars and passes them to
 * a helper that fills a square matrix from full rows or from the diagonal alone. The scalars come
 * from a per-precision table, so float matrices are not narrowed from double ones. The code keeps
 * no state, so each call returns a fresh matrix by value.
 */
#include "gates/gate_matrices.h"

#include <cmath>

namespace {

// Values written out rather than computed so that both precisions carry the
// exact bits the gate layer documents (0.70710677 is the float nearest 1/sqrt 2).
template <typename T>
struct Values;

// The primary template has no definition, so a precision without its own specialisation fails to
// compile.
template <>
struct Values<double> {
  static constexpr double h = 0.7071067811865476;
  static constexpr double omega_re = 0.7071067811865476;  // cos(pi/4)
  static constexpr double omega_im = 0.7071067811865475;  // sin(pi/4)
  static constexpr double half_pi = 1.5707963267948966;
};

template <>
struct Values<float> {
  static constexpr float h = 0.70710677f;
  static constexpr float omega_re = 0.70710677f;
  static constexpr float omega_im = 0.70710677f;
  static constexpr float half_pi = 1.5707964f;
};

template <typename T>
GateMatrix<T> Square(int n) {
  return GateMatrix<T>(n, n);
}

// Fills a matrix from rows written top to bottom, as they read on paper.
template <typename T>
GateMatrix<T> FromRows(std::initializer_list<std::initializer_list<std::complex<T>>> rows) {
  // The row count fixes both dimensions, so each row must hold exactly that many entries; a longer
  // one would write past the last column.
  const int n = static_cast<int>(rows.size());
  GateMatrix<T> m = Square<T>(n);
  int r = 0;
  for (const auto& row : rows) {
    int c = 0;
    for (const auto& value : row) m(r, c++) = value;
    ++r;
  }
  return m;
}

// Writes only the (k, k) entries, so the zeros elsewhere rest on what the matrix constructor
// leaves there.
template <typename T>
GateMatrix<T> Diagonal(std::initializer_list<std::complex<T>> entries) {
  GateMatrix<T> m = Square<T>(static_cast<int>(entries.size()));
  int k = 0;
  for (const auto& value : entries) {
    m(k, k) = value;
    ++k;
  }
  return m;
}

}  // namespace

template <typename T>
GateMatrix<T> BuildConstantGateMatrix(ConstantGateMatrix which) {
  using C = std::complex<T>;
  const C o(0, 0), l(1, 0), i(0, 1), mi(0, -1), m1(-1, 0);
  const T h = Values<T>::h;
  const C omega(Values<T>::omega_re, Values<T>::omega_im);
  const C omega_conj(Values<T>::omega_re, -Values<T>::omega_im);
  // SX is built from these two: a*a + b*b = i/2 - i/2 = 0 and 2ab = 1, so SX applied twice gives
  // X.
  const C a(T(0.5), T(0.5)), b(T(0.5), T(-0.5));

  switch (which) {
    case ConstantGateMatrix::I: return Diagonal<T>({l, l});
    case ConstantGateMatrix::X: return FromRows<T>({{o, l}, {l, o}});
    case ConstantGateMatrix::Y: return FromRows<T>({{o, mi}, {i, o}});
    case ConstantGateMatrix::Z: return Diagonal<T>({l, m1});
    case ConstantGateMatrix::H: return FromRows<T>({{C(h, 0), C(h, 0)}, {C(h, 0), C(-h, 0)}});
    case ConstantGateMatrix::S: {
      // Computed, not written: the real part is the cosine of pi/2 in this
      // precision (6.1e-17 in double, -4.4e-08 in float), which the engine's
      // results depend on.
      const T angle = Values<T>::half_pi;
      return Diagonal<T>({l, C(std::cos(angle), std::sin(angle))});
    }
    // Exact -i, unlike the computed S entry, so in double the product of S and Sdg has about 1 -
    // 6.1e-17i at (1,1).
    case ConstantGateMatrix::Sdg: return Diagonal<T>({l, mi});
    case ConstantGateMatrix::T: return Diagonal<T>({l, omega});
    case ConstantGateMatrix::Tdg: return Diagonal<T>({l, omega_conj});
    case ConstantGateMatrix::SX: return FromRows<T>({{a, b}, {b, a}});
    case ConstantGateMatrix::SXdg: return FromRows<T>({{b, a}, {a, b}});
    // The control is the low index bit, so control 1 means indices 1 and 3. Controlled gates
    // therefore put their 2x2 block on rows and columns 1 and 3, not in the lower right corner.
    case ConstantGateMatrix::CX:
      return FromRows<T>({{l, o, o, o}, {o, o, o, l}, {o, o, l, o}, {o, l, o, o}});
    case ConstantGateMatrix::CY:
      return FromRows<T>({{l, o, o, o}, {o, o, o, mi}, {o, o, l, o}, {o, i, o, o}});
    case ConstantGateMatrix::CZ: return Diagonal<T>({l, l, l, m1});
    case ConstantGateMatrix::CH:
      return FromRows<T>({{l, o, o, o}, {o, C(h, 0), o, C(h, 0)}, {o, o, l, o}, {o, C(h, 0), o, C(-h, 0)}});
    case ConstantGateMatrix::CS: return Diagonal<T>({l, l, l, i});
    case ConstantGateMatrix::CSdg: return Diagonal<T>({l, l, l, mi});
    case ConstantGateMatrix::CT: return Diagonal<T>({l, l, l, omega});
    case ConstantGateMatrix::CSX:
      return FromRows<T>({{l, o, o, o}, {o, a, o, b}, {o, o, l, o}, {o, b, o, a}});
    case ConstantGateMatrix::SWAP:
      return FromRows<T>({{l, o, o, o}, {o, o, l, o}, {o, l, o, o}, {o, o, o, l}});
    // Columns are inputs: index 1 goes to 2, 2 to 3 and 3 to 1, which is CX with the first qubit
    // as control followed by CX with the second as control.
    case ConstantGateMatrix::DCX:
      return FromRows<T>({{l, o, o, o}, {o, o, o, l}, {o, l, o, o}, {o, o, l, o}});
    case ConstantGateMatrix::ISWAP:
      return FromRows<T>({{l, o, o, o}, {o, o, i, o}, {o, i, o, o}, {o, o, o, l}});
    case ConstantGateMatrix::ECRBase:
      return FromRows<T>({{o, l, o, i}, {l, o, mi, o}, {o, i, o, l}, {mi, o, l, o}});
    case ConstantGateMatrix::P0: return Diagonal<T>({l, o});
    case ConstantGateMatrix::P1: return Diagonal<T>({o, l});
    case ConstantGateMatrix::One: return Diagonal<T>({l});
    case ConstantGateMatrix::Zero: return Diagonal<T>({o});
    case ConstantGateMatrix::CPTemplate: return Diagonal<T>({l, l, l, o});
    case ConstantGateMatrix::CRXTemplate:
    case ConstantGateMatrix::CRYTemplate:
    case ConstantGateMatrix::CRZTemplate:
    // Indices 0 and 2 have control 0 and keep their amplitudes; the zeros at 1 and 3 make this no
    // unitary until the control-1 block is filled in.
    case ConstantGateMatrix::CUTemplate: return Diagonal<T>({l, o, l, o});
  }
  // Reached only by a value outside the enumerators, since every one has a case above.
  return GateMatrix<T>();
}

// The header declares these two instantiations extern and the template body is visible only here,
// so another precision needs a line here as well as its own Values.
template GateMatrix<float> BuildConstantGateMatrix<float>(ConstantGateMatrix);
template GateMatrix<double> BuildConstantGateMatrix<double>(ConstantGateMatrix);

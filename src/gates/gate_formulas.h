// Matrices of the gates with angles, built from numeric angles in either
// precision. The gate methods record them; parameter binding rebuilds a
// symbolic record's matrix with the same formulas.
//
// Angles are always passed in double precision. The float forms evaluate the
// formulas in single precision (angles narrowed first), except where noted,
// so that a record's single-precision matrix holds single-precision values.
// 4x4 matrices use the index b_first + 2*b_second (first qubit = low bit).
#pragma once
#include "gates/gate_matrices.h"

// [[1, 0], [0, e^{i theta}]]
template <typename T> GateMatrix<T> PhaseMatrix(double theta);
// [[c, -i s], [-i s, c]], c = cos(theta/2), s = sin(theta/2)
template <typename T> GateMatrix<T> RXMatrix(double theta);
// [[c, -s], [s, c]]
template <typename T> GateMatrix<T> RYMatrix(double theta);
// diag(e^{-i phi/2}, e^{i phi/2})
template <typename T> GateMatrix<T> RZMatrix(double phi);
// [[c, -i e^{-i phi} s], [-i e^{i phi} s, c]]; in single precision c and s
// are computed in double and narrowed.
template <typename T> GateMatrix<T> RMatrix(double theta, double phi);
// c I - i s (n.sigma) for the axis n = v/|v| and the angle |v|; the zero
// vector gives the identity (a rotation by 0 about any axis).
template <typename T> GateMatrix<T> RVMatrix(double vx, double vy, double vz);
// [[cos(t/2), -e^{i l} sin(t/2)], [e^{i p} sin(t/2), e^{i(p+l)} cos(t/2)]], no global phase.
template <typename T> GateMatrix<T> UMatrix(double theta, double phi, double lambda);
// diag(1, e^{i lambda})
template <typename T> GateMatrix<T> U1Matrix(double lambda);
// h [[1, -e^{i l}], [e^{i p}, e^{i(p+l)}]], h the nearest value to 1/sqrt 2 in T.
template <typename T> GateMatrix<T> U2Matrix(double phi, double lambda);

// u0's angle is an idle time: it never enters the matrix, but is refused
// when it is not finite, as every angle is.
template <typename T> GateMatrix<T> IdleMatrix(double gamma);

// Two-qubit matrices (control = first qubit).
template <typename T> GateMatrix<T> CPMatrix(double theta);
template <typename T> GateMatrix<T> CRXMatrix(double theta);
template <typename T> GateMatrix<T> CRYMatrix(double theta);
template <typename T> GateMatrix<T> CRZMatrix(double theta);
// Controlled U with the phase gamma on the control-1 block.
template <typename T> GateMatrix<T> CUMatrix(double theta, double phi, double lambda, double gamma);
// CU with gamma = 0.
template <typename T> GateMatrix<T> CU3Matrix(double theta, double phi, double lambda);
// diag(1, 1, 1, theta): the angle itself, not its exponential. The engine
// multiplies the index-3 amplitude by e^{i Re M(3,3)}; anything else that
// reads this matrix must do the same.
template <typename T> GateMatrix<T> CU1Matrix(double theta);
// exp(-i theta/2 P1 P2) for P = X X, Y Y, Z X (Z on the first qubit), Z Z.
template <typename T> GateMatrix<T> RXXMatrix(double theta);
template <typename T> GateMatrix<T> RYYMatrix(double theta);
template <typename T> GateMatrix<T> RZXMatrix(double theta);
template <typename T> GateMatrix<T> RZZMatrix(double theta);
// GateMatrixECRBase scaled by the T value of 1/sqrt 2.
template <typename T> GateMatrix<T> ECRMatrix();

#define HFL_GATE_FORMULA_EXTERN(Name, ...)                     \
  extern template GateMatrix<float> Name<float>(__VA_ARGS__);  \
  extern template GateMatrix<double> Name<double>(__VA_ARGS__);
HFL_GATE_FORMULA_EXTERN(PhaseMatrix, double)
HFL_GATE_FORMULA_EXTERN(RXMatrix, double)
HFL_GATE_FORMULA_EXTERN(RYMatrix, double)
HFL_GATE_FORMULA_EXTERN(RZMatrix, double)
HFL_GATE_FORMULA_EXTERN(RMatrix, double, double)
HFL_GATE_FORMULA_EXTERN(RVMatrix, double, double, double)
HFL_GATE_FORMULA_EXTERN(UMatrix, double, double, double)
HFL_GATE_FORMULA_EXTERN(U1Matrix, double)
HFL_GATE_FORMULA_EXTERN(U2Matrix, double, double)
HFL_GATE_FORMULA_EXTERN(IdleMatrix, double)
HFL_GATE_FORMULA_EXTERN(CPMatrix, double)
HFL_GATE_FORMULA_EXTERN(CRXMatrix, double)
HFL_GATE_FORMULA_EXTERN(CRYMatrix, double)
HFL_GATE_FORMULA_EXTERN(CRZMatrix, double)
HFL_GATE_FORMULA_EXTERN(CUMatrix, double, double, double, double)
HFL_GATE_FORMULA_EXTERN(CU3Matrix, double, double, double)
HFL_GATE_FORMULA_EXTERN(CU1Matrix, double)
HFL_GATE_FORMULA_EXTERN(RXXMatrix, double)
HFL_GATE_FORMULA_EXTERN(RYYMatrix, double)
HFL_GATE_FORMULA_EXTERN(RZXMatrix, double)
HFL_GATE_FORMULA_EXTERN(RZZMatrix, double)
#undef HFL_GATE_FORMULA_EXTERN
extern template GateMatrix<float> ECRMatrix<float>();
extern template GateMatrix<double> ECRMatrix<double>();

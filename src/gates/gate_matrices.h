// Constant gate matrices shared by the gate methods and the engine, one copy
// per precision: GateMatrixH<double> is complex double, GateMatrixH<float>
// complex float.
//
// Storage is column-major. A 2x2 matrix is indexed by the value of its qubit;
// a 4x4 matrix by g = b_first + 2*b_second, b_first being the value of the
// instruction's first qubit (the control of a controlled gate). Matrices act
// as new amplitudes = M * old amplitudes.
//
// Every constant is built once, while the library loads, by a guarded
// initialiser that each translation unit using it carries (inline variables);
// the first one to run builds it. They are never written afterwards, so any
// thread may read them without a lock, and never destroyed: a thread may
// still be applying gates while the process's exit handlers run. Users that
// need a changed matrix copy the constant first. Do not read these from
// another static initialiser: the order of dynamic initialisation between
// translation units is unspecified.
#pragma once
#include <complex>

#include "circuit/gate_matrix.h"
#include "circuit/instruction.h"

// Both precisions of a matrix, build(double{}) and build(float{}), each
// computed in its own precision from the same exact parameters.
template <class Build>
GateMatrices BuildGateMatrices(Build&& build) {
  return GateMatrices{build(double{}), build(float{})};
}

// BuildGateMatrices of an expression in the precision T, e.g.
// HFL_GATE_MATRICES(RXMatrix<T>(theta)) or HFL_GATE_MATRICES(GateMatrixH<T>).
#define HFL_GATE_MATRICES(...)                    \
  BuildGateMatrices([&](auto precision_tag_) {    \
    using T = decltype(precision_tag_);           \
    return GateMatrix<T>(__VA_ARGS__);            \
  })

enum class ConstantGateMatrix : int {
  I, X, Y, Z, H, S, Sdg, T, Tdg, SX, SXdg,
  CX, CY, CZ, CH, CS, CSdg, CT, CSX, SWAP, DCX, ISWAP, ECRBase,
  P0, P1, One, Zero,
  CPTemplate, CRXTemplate, CRYTemplate, CRZTemplate, CUTemplate,
};

// Builds one constant from scratch; instantiated for float and double in
// gate_matrices.cpp. Only the initialisers below should need it.
template <typename T>
GateMatrix<T> BuildConstantGateMatrix(ConstantGateMatrix which);

extern template GateMatrix<float> BuildConstantGateMatrix<float>(ConstantGateMatrix);
extern template GateMatrix<double> BuildConstantGateMatrix<double>(ConstantGateMatrix);

// h = 0.7071067811865476 (double) or 0.70710677 (float); omega = e^{i pi/4}.
// Single-precision entries are the double ones rounded to nearest, except the
// (1,1) entry of S, which is the single-precision cos/sin of the single-precision pi/2.
#define HFL_GATE_MATRIX_CONSTANT(Name)                  \
  template <typename T>                                 \
  inline const GateMatrix<T>& GateMatrix##Name =        \
      *new GateMatrix<T>(BuildConstantGateMatrix<T>(ConstantGateMatrix::Name))

HFL_GATE_MATRIX_CONSTANT(I);        // identity
HFL_GATE_MATRIX_CONSTANT(X);        // [0,1],[1,0]
HFL_GATE_MATRIX_CONSTANT(Y);        // [0,-i],[i,0]
HFL_GATE_MATRIX_CONSTANT(Z);        // diag(1,-1)
HFL_GATE_MATRIX_CONSTANT(H);        // [h,h],[h,-h]
HFL_GATE_MATRIX_CONSTANT(S);        // diag(1, cos(pi/2) + i sin(pi/2)) as computed
HFL_GATE_MATRIX_CONSTANT(Sdg);      // diag(1,-i), exactly
HFL_GATE_MATRIX_CONSTANT(T);        // diag(1, omega)
HFL_GATE_MATRIX_CONSTANT(Tdg);      // diag(1, conj(omega))
HFL_GATE_MATRIX_CONSTANT(SX);       // [(1+i)/2,(1-i)/2],[(1-i)/2,(1+i)/2]
HFL_GATE_MATRIX_CONSTANT(SXdg);     // [(1-i)/2,(1+i)/2],[(1+i)/2,(1-i)/2]
HFL_GATE_MATRIX_CONSTANT(CX);       // exchanges g=1 and g=3
HFL_GATE_MATRIX_CONSTANT(CY);       // [1,0,0,0],[0,0,0,-i],[0,0,1,0],[0,i,0,0]
HFL_GATE_MATRIX_CONSTANT(CZ);       // diag(1,1,1,-1)
HFL_GATE_MATRIX_CONSTANT(CH);       // [1,0,0,0],[0,h,0,h],[0,0,1,0],[0,h,0,-h]
HFL_GATE_MATRIX_CONSTANT(CS);       // diag(1,1,1,i)
HFL_GATE_MATRIX_CONSTANT(CSdg);     // diag(1,1,1,-i)
HFL_GATE_MATRIX_CONSTANT(CT);       // diag(1,1,1,omega)
HFL_GATE_MATRIX_CONSTANT(CSX);      // controlled SX
HFL_GATE_MATRIX_CONSTANT(SWAP);     // exchanges g=1 and g=2
HFL_GATE_MATRIX_CONSTANT(DCX);      // [1,0,0,0],[0,0,0,1],[0,1,0,0],[0,0,1,0]
HFL_GATE_MATRIX_CONSTANT(ISWAP);    // [1,0,0,0],[0,0,i,0],[0,i,0,0],[0,0,0,1]
HFL_GATE_MATRIX_CONSTANT(ECRBase);  // [0,1,0,i],[1,0,-i,0],[0,i,0,1],[-i,0,1,0], not normalised
HFL_GATE_MATRIX_CONSTANT(P0);       // diag(1,0), projector onto 0
HFL_GATE_MATRIX_CONSTANT(P1);       // diag(0,1), projector onto 1
HFL_GATE_MATRIX_CONSTANT(One);      // 1x1 [1]
HFL_GATE_MATRIX_CONSTANT(Zero);     // 1x1 [0]
HFL_GATE_MATRIX_CONSTANT(CPTemplate);   // diag(1,1,1,0); (3,3) written per call
HFL_GATE_MATRIX_CONSTANT(CRXTemplate);  // (0,0)=(2,2)=1, rest 0; control-1 block written per call
HFL_GATE_MATRIX_CONSTANT(CRYTemplate);
HFL_GATE_MATRIX_CONSTANT(CRZTemplate);
HFL_GATE_MATRIX_CONSTANT(CUTemplate);

#undef HFL_GATE_MATRIX_CONSTANT

// Two-qubit gates. Every record holds a 4x4 matrix indexed by
// b_first + 2*b_second, so a controlled gate has its control as first qubit.
#include "circuit/gate_ids.h"
#include "gates/gate_formulas.h"
#include "gates/gate_method_support.h"

using namespace gate_methods;

namespace gates {

namespace {

using namespace gate_id;

// Puts two-qubit gates into a circuit and returns an object for the gate just added. An append
// routine writes one record into a given instruction list; the matching entry calls it with
// qc.instructions and then calls WrapNewest, in that order, because WrapNewest receives the
// circuit and not the record. Angle gates have this pair twice: with doubles the matrix is
// computed at once, with Parameters a symbolic kind is recorded with a start matrix and the
// parameter names. The aliases cnot and cr1 forward to cx and cu1 and add no kind of their own.
template <typename T>
GateMatrix<T> Zero4() {
  // Sets all sixteen entries to zero, so a symbolic record with no template of its own still
  // starts from defined values.
  return GateMatrix<T>::Zero(4, 4);
}

// Used by the fixed gates; the angle entries below pass the count 2 straight to NumericFields or
// SymbolicFields instead.
GateFields TwoQubitFields(GateFields fields) {
  fields.num_qubits = 2;
  return fields;
}

}  // namespace

// ---- fixed gates ----

#define HFL_DEFINE_FIXED_TWO_QUBIT(method, GateClass, AppendName, gate_id, MATRIX)                         \
  void AppendName(QuantumCircuit& qc, uint64_t first_qubit, uint64_t second_qubit, InstructionList& target,    \
                                  std::string label) {                                                     \
    qc.AppendTwoQubitInstruction(gate_id, HFL_GATE_MATRICES(MATRIX), first_qubit, second_qubit, {}, target, label); \
  }                                                                                                        \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, uint64_t first_qubit, uint64_t second_qubit,           \
                                                    std::string label) {                                   \
    AppendName(qc, first_qubit, second_qubit, qc.instructions, label);                                            \
    return WrapNewest<GateClass>(qc, label, TwoQubitFields({}));                                        \
  }

// The order of the two qubits matters for the controlled gates. With the control as first qubit
// and set, the matrix index is 1 + 2*0 = 1 or 1 + 2*1 = 3, so cx exchanges states 1 and 3 and
// leaves 0 and 2 alone. The last column is a whole expression in T, which lets ecr call a
// function, ECRMatrix<T>(), where the others name a constant. AppendCX also fills the nested lists
// of the three-qubit composites.
HFL_DEFINE_FIXED_TWO_QUBIT(cx, CXGate, AppendCX, kCX, GateMatrixCX<T>)
HFL_DEFINE_FIXED_TWO_QUBIT(cy, CYGate, AppendCY, kCY, GateMatrixCY<T>)
HFL_DEFINE_FIXED_TWO_QUBIT(cz, CZGate, AppendCZ, kCZ, GateMatrixCZ<T>)
HFL_DEFINE_FIXED_TWO_QUBIT(ch, CHGate, AppendCH, kCH, GateMatrixCH<T>)
HFL_DEFINE_FIXED_TWO_QUBIT(cs, CSGate, AppendCS, kCS, GateMatrixCS<T>)
HFL_DEFINE_FIXED_TWO_QUBIT(csdg, CSdgGate, AppendCSdg, kCSdg, GateMatrixCSdg<T>)
HFL_DEFINE_FIXED_TWO_QUBIT(csx, CSXGate, AppendCSX, kCSX, GateMatrixCSX<T>)
HFL_DEFINE_FIXED_TWO_QUBIT(ct, CTGate, AppendCT, kCT, GateMatrixCT<T>)
HFL_DEFINE_FIXED_TWO_QUBIT(dcx, DCXGate, AppendDCX, kDCX, GateMatrixDCX<T>)
HFL_DEFINE_FIXED_TWO_QUBIT(ecr, ECRGate, AppendECR, kECR, ECRMatrix<T>())
HFL_DEFINE_FIXED_TWO_QUBIT(iswap, ISWAPGate, AppendISWAP, kISWAP, GateMatrixISWAP<T>)
HFL_DEFINE_FIXED_TWO_QUBIT(swap, SWAPGate, AppendSWAP, kSWAP, GateMatrixSWAP<T>)
#undef HFL_DEFINE_FIXED_TWO_QUBIT

std::shared_ptr<CXGate> cnot(QuantumCircuit& qc, uint64_t control_qubit, uint64_t target_qubit, std::string label) {
  // Control goes first, as cx expects, and the record is a plain kCX one.
  return cx(qc, control_qubit, target_qubit, label);
}

// ---- one-angle gates ----

#define HFL_DEFINE_ONE_ANGLE_TWO_QUBIT(method, GateClass, AppendName, gate_id, sym_id, Formula, SYMBOLIC_MATRIX) \
  void AppendName(QuantumCircuit& qc, uint64_t first_qubit, uint64_t second_qubit, InstructionList& target,        \
                                  std::string label, double theta) {                                           \
    qc.AppendTwoQubitInstruction(gate_id, HFL_GATE_MATRICES(Formula<T>(theta)), first_qubit, second_qubit, {theta}, \
                              target, label);                                                                    \
  }                                                                                                            \
  void AppendName##Parameterized(QuantumCircuit& qc, const Parameter& theta, uint64_t first_qubit,                 \
                                                 uint64_t second_qubit, InstructionList& target,               \
                                                 std::string label) {                                          \
    qc.AppendTwoQubitParameterizedInstruction(sym_id, HFL_GATE_MATRICES(SYMBOLIC_MATRIX), first_qubit, second_qubit, \
                                           NamesOf({&theta}), target, label);                                     \
  }                                                                                                            \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, double theta, uint64_t first_qubit, uint64_t second_qubit, \
                                                    std::string label) {                                       \
    AppendName(qc, first_qubit, second_qubit, qc.instructions, label, theta);                                         \
    return WrapNewest<GateClass>(qc, label, NumericFields({theta}, 2));                                     \
  }                                                                                                            \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, const Parameter& theta, uint64_t first_qubit,              \
                                                    uint64_t second_qubit, std::string label) {                \
    AppendName##Parameterized(qc, theta, first_qubit, second_qubit, qc.instructions, label);                          \
    return WrapNewest<GateClass>(qc, label, SymbolicFields({&theta}, 2));                                   \
  }

// For example, crx(qc, 0.5, 0, 1, label) calls AppendCRX(qc, 0, 1, qc.instructions, label, 0.5),
// which records kCRX with CRXMatrix<T>(0.5) and the angle list {0.5}. Given a Parameter, the same
// name records kCRXSym with GateMatrixCRXTemplate<T> and the name of theta. The formula column is
// a bare template name, as the macro adds <T> and the angle, but the start matrix column is a
// complete expression. Gates without a template constant use Zero4<T>().
HFL_DEFINE_ONE_ANGLE_TWO_QUBIT(cp, CPGate, AppendCP, kCP, kCPSym, CPMatrix, GateMatrixCPTemplate<T>)
HFL_DEFINE_ONE_ANGLE_TWO_QUBIT(crx, CRXGate, AppendCRX, kCRX, kCRXSym, CRXMatrix, GateMatrixCRXTemplate<T>)
HFL_DEFINE_ONE_ANGLE_TWO_QUBIT(cry, CRYGate, AppendCRY, kCRY, kCRYSym, CRYMatrix, GateMatrixCRYTemplate<T>)
HFL_DEFINE_ONE_ANGLE_TWO_QUBIT(crz, CRZGate, AppendCRZ, kCRZ, kCRZSym, CRZMatrix, GateMatrixCRZTemplate<T>)
HFL_DEFINE_ONE_ANGLE_TWO_QUBIT(cu1, CU1Gate, AppendCU1, kCU1, kCU1Sym, CU1Matrix, Zero4<T>())
HFL_DEFINE_ONE_ANGLE_TWO_QUBIT(rxx, RXXGate, AppendRXX, kRXX, kRXXSym, RXXMatrix, Zero4<T>())
HFL_DEFINE_ONE_ANGLE_TWO_QUBIT(ryy, RYYGate, AppendRYY, kRYY, kRYYSym, RYYMatrix, Zero4<T>())
HFL_DEFINE_ONE_ANGLE_TWO_QUBIT(rzx, RZXGate, AppendRZX, kRZX, kRZXSym, RZXMatrix, Zero4<T>())
HFL_DEFINE_ONE_ANGLE_TWO_QUBIT(rzz, RZZGate, AppendRZZ, kRZZ, kRZZSym, RZZMatrix, Zero4<T>())
#undef HFL_DEFINE_ONE_ANGLE_TWO_QUBIT

std::shared_ptr<CU1Gate> cr1(QuantumCircuit& qc, double theta, uint64_t control_qubit, uint64_t target_qubit,
                                             std::string label) {
  return cu1(qc, theta, control_qubit, target_qubit, label);
}

// A separate overload keeps theta a Parameter, so the call reaches the symbolic cu1 and records
// kCU1Sym.
std::shared_ptr<CU1Gate> cr1(QuantumCircuit& qc, const Parameter& theta, uint64_t control_qubit, uint64_t target_qubit,
                                             std::string label) {
  return cu1(qc, theta, control_qubit, target_qubit, label);
}

// ---- cu and cu3 ----

void AppendCU(QuantumCircuit& qc, uint64_t first_qubit, uint64_t second_qubit, InstructionList& target,
                              std::string label, double theta, double phi, double lambda, double gamma) {
  // The formula and the recorded list both use the order theta, phi, lambda, gamma, and
  // AppendCUParameterized lists its names the same way; keep the three in step.
  qc.AppendTwoQubitInstruction(kCU, HFL_GATE_MATRICES(CUMatrix<T>(theta, phi, lambda, gamma)), first_qubit, second_qubit,
                            {theta, phi, lambda, gamma}, target, label);
}

void AppendCUParameterized(QuantumCircuit& qc, const Parameter& theta, const Parameter& phi, const Parameter& lambda,
                                           const Parameter& gamma, uint64_t first_qubit, uint64_t second_qubit,
                                           InstructionList& target, std::string label) {
  // The start matrix is the same constant that the symbolic cu3 uses. The records differ in kind
  // and in the number of names, four here and three there.
  qc.AppendTwoQubitParameterizedInstruction(kCUSym, HFL_GATE_MATRICES(GateMatrixCUTemplate<T>), first_qubit,
                                         second_qubit, NamesOf({&theta, &phi, &lambda, &gamma}), target, label);
}

std::shared_ptr<CUGate> cu(QuantumCircuit& qc, double theta, double phi, double lambda, double gamma,
                                           uint64_t control_qubit, uint64_t target_qubit, std::string label) {
  // The angles move from the front of the entry's arguments to the end of the append call. Numbers
  // convert silently between double and uint64_t, so a mix-up of angles and qubits may still
  // compile.
  AppendCU(qc, control_qubit, target_qubit, qc.instructions, label, theta, phi, lambda, gamma);
  return WrapNewest<CUGate>(qc, label, NumericFields({theta, phi, lambda, gamma}, 2));
}

std::shared_ptr<CUGate> cu(QuantumCircuit& qc, const Parameter& theta, const Parameter& phi, const Parameter& lambda,
                                           const Parameter& gamma, uint64_t control_qubit, uint64_t target_qubit,
                                           std::string label) {
  AppendCUParameterized(qc, theta, phi, lambda, gamma, control_qubit, target_qubit, qc.instructions, label);
  // Passing addresses builds the list without copying the Parameter objects.
  return WrapNewest<CUGate>(qc, label, SymbolicFields({&theta, &phi, &lambda, &gamma}, 2));
}

void AppendCU3(QuantumCircuit& qc, uint64_t first_qubit, uint64_t second_qubit, InstructionList& target,
                               std::string label, double theta, double phi, double lambda) {
  // Recorded under its own kind with three angles, not as a cu with gamma set to 0.
  qc.AppendTwoQubitInstruction(kCU3, HFL_GATE_MATRICES(CU3Matrix<T>(theta, phi, lambda)), first_qubit, second_qubit,
                            {theta, phi, lambda}, target, label);
}

void AppendCU3Parameterized(QuantumCircuit& qc, const Parameter& theta, const Parameter& phi, const Parameter& lambda,
                                            uint64_t first_qubit, uint64_t second_qubit, InstructionList& target,
                                            std::string label) {
  qc.AppendTwoQubitParameterizedInstruction(kCU3Sym, HFL_GATE_MATRICES(GateMatrixCUTemplate<T>), first_qubit,
                                         second_qubit, NamesOf({&theta, &phi, &lambda}), target, label);
}

std::shared_ptr<CU3Gate> cu3(QuantumCircuit& qc, double theta, double phi, double lambda, uint64_t control_qubit,
                                             uint64_t target_qubit, std::string label) {
  AppendCU3(qc, control_qubit, target_qubit, qc.instructions, label, theta, phi, lambda);
  return WrapNewest<CU3Gate>(qc, label, NumericFields({theta, phi, lambda}, 2));
}

std::shared_ptr<CU3Gate> cu3(QuantumCircuit& qc, const Parameter& theta, const Parameter& phi, const Parameter& lambda,
                                             uint64_t control_qubit, uint64_t target_qubit, std::string label) {
  // Here the angles stay in front of the qubits, unlike in the call to AppendCU3 above.
  AppendCU3Parameterized(qc, theta, phi, lambda, control_qubit, target_qubit, qc.instructions, label);
  return WrapNewest<CU3Gate>(qc, label, SymbolicFields({&theta, &phi, &lambda}, 2));
}

}  // namespace gates

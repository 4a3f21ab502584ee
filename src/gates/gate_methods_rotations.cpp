// The phase gate and the rotations r, rv, rx, ry, rz.
#include "circuit/gate_ids.h"
#include "gates/gate_formulas.h"
#include "gates/gate_method_support.h"

using namespace gate_methods;

using namespace gate_id;

// ---- append routines ----

void QuantumCircuit::AppendP(uint64_t qubit, InstructionList& target, std::string label, double theta) {
  AppendInstruction(kP, HFL_GATE_MATRICES(PhaseMatrix<T>(theta)), qubit, {theta}, target, label);
}

void QuantumCircuit::AppendPParameterized(const Parameter& theta, uint64_t qubit, InstructionList& target,
                                          std::string label) {
  // (0,0) = 1; the phase entry is filled in when a value is bound.
  AppendParameterizedInstruction(kPSym, HFL_GATE_MATRICES(GateMatrixP0<T>), qubit, NamesOf({&theta}), target, label);
}

void QuantumCircuit::AppendR(uint64_t qubit, InstructionList& target, std::string label, double theta, double phi) {
  AppendInstruction(kR, HFL_GATE_MATRICES(RMatrix<T>(theta, phi)), qubit, {theta, phi}, target, label);
}

void QuantumCircuit::AppendRParameterized(const Parameter& theta, const Parameter& phi, uint64_t qubit,
                                          InstructionList& target, std::string label) {
  AppendParameterizedInstruction(kRSym, HFL_GATE_MATRICES(GateMatrix<T>::Zero(2, 2)), qubit, NamesOf({&theta, &phi}),
                                 target, label);
}

void QuantumCircuit::AppendRV(uint64_t qubit, InstructionList& target, std::string label, double vx, double vy,
                              double vz) {
  AppendInstruction(kRV, HFL_GATE_MATRICES(RVMatrix<T>(vx, vy, vz)), qubit, {vx, vy, vz}, target, label);
}

void QuantumCircuit::AppendRVParameterized(const Parameter& vx, const Parameter& vy, const Parameter& vz,
                                           uint64_t qubit, InstructionList& target, std::string label) {
  AppendParameterizedInstruction(kRVSym, HFL_GATE_MATRICES(GateMatrix<T>::Zero(2, 2)), qubit,
                                 NamesOf({&vx, &vy, &vz}), target, label);
}

#define HFL_DEFINE_ROTATION_APPENDS(AppendName, id, sym_id, Formula)                                       \
  void QuantumCircuit::AppendName(uint64_t qubit, InstructionList& target, std::string label, double angle) { \
    AppendInstruction(id, HFL_GATE_MATRICES(Formula<T>(angle)), qubit, {angle}, target, label);               \
  }                                                                                                       \
  void QuantumCircuit::AppendName##Parameterized(const Parameter& angle, uint64_t qubit, InstructionList& target, \
                                                 std::string label) {                                     \
    AppendParameterizedInstruction(sym_id, HFL_GATE_MATRICES(GateMatrix<T>::Zero(2, 2)), qubit, NamesOf({&angle}), \
                                   target, label);                                                                 \
  }
HFL_DEFINE_ROTATION_APPENDS(AppendRX, kRX, kRXSym, RXMatrix)
HFL_DEFINE_ROTATION_APPENDS(AppendRY, kRY, kRYSym, RYMatrix)
HFL_DEFINE_ROTATION_APPENDS(AppendRZ, kRZ, kRZSym, RZMatrix)
#undef HFL_DEFINE_ROTATION_APPENDS

// ---- entries ----

HFL_DEFINE_ANGLE_ENTRY_FORMS(p, PhaseGate, (double theta), (NumericFields({theta})),
                             (AppendP(q, instructions, label, theta)))
HFL_DEFINE_ANGLE_ENTRY_FORMS(p, PhaseGate, (const Parameter& theta), (SymbolicFields({&theta})),
                             (AppendPParameterized(theta, q, instructions, label)))

HFL_DEFINE_ANGLE_ENTRY_FORMS(r, RGate, (double theta, double phi), (NumericFields({theta, phi})),
                             (AppendR(q, instructions, label, theta, phi)))
HFL_DEFINE_ANGLE_ENTRY_FORMS(r, RGate, (const Parameter& theta, const Parameter& phi),
                             (SymbolicFields({&theta, &phi})),
                             (AppendRParameterized(theta, phi, q, instructions, label)))

HFL_DEFINE_ANGLE_ENTRY_FORMS(rv, RVGate, (double vx, double vy, double vz), (NumericFields({vx, vy, vz})),
                             (AppendRV(q, instructions, label, vx, vy, vz)))
HFL_DEFINE_ANGLE_ENTRY_FORMS(rv, RVGate, (const Parameter& vx, const Parameter& vy, const Parameter& vz),
                             (SymbolicFields({&vx, &vy, &vz})),
                             (AppendRVParameterized(vx, vy, vz, q, instructions, label)))

HFL_DEFINE_ANGLE_ENTRY_FORMS(rx, RXGate, (double angle), (NumericFields({angle})),
                             (AppendRX(q, instructions, label, angle)))
HFL_DEFINE_ANGLE_ENTRY_FORMS(rx, RXGate, (const Parameter& angle), (SymbolicFields({&angle})),
                             (AppendRXParameterized(angle, q, instructions, label)))
HFL_DEFINE_ANGLE_ENTRY_FORMS(ry, RYGate, (double angle), (NumericFields({angle})),
                             (AppendRY(q, instructions, label, angle)))
HFL_DEFINE_ANGLE_ENTRY_FORMS(ry, RYGate, (const Parameter& angle), (SymbolicFields({&angle})),
                             (AppendRYParameterized(angle, q, instructions, label)))
HFL_DEFINE_ANGLE_ENTRY_FORMS(rz, RZGate, (double angle), (NumericFields({angle})),
                             (AppendRZ(q, instructions, label, angle)))
HFL_DEFINE_ANGLE_ENTRY_FORMS(rz, RZGate, (const Parameter& angle), (SymbolicFields({&angle})),
                             (AppendRZParameterized(angle, q, instructions, label)))

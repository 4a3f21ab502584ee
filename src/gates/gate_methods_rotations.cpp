// The phase gate and the rotations r, rv, rx, ry, rz.
#include "circuit/gate_ids.h"
#include "gates/gate_formulas.h"
#include "gates/gate_method_support.h"

using namespace gate_methods;

namespace gates {

using namespace gate_id;

// ---- append routines ----

void AppendP(QuantumCircuit& qc, uint64_t qubit, InstructionList& target, std::string label, double theta) {
  // The matrix and the stored parameter come from the same theta, which is passed on as given, so
  // a change to one must be made to the other. The record goes to target, which the entries below
  // set to the circuit's own instruction list; a caller may pass another list to build a nested
  // one.
  qc.AppendInstruction(kP, HFL_GATE_MATRICES(PhaseMatrix<T>(theta)), qubit, {theta}, target, label);
}

// Same gate without a value: the record has its own id, kPSym, and the parameter's name where the
// numeric form has the number.
void AppendPParameterized(QuantumCircuit& qc, const Parameter& theta, uint64_t qubit, InstructionList& target,
                                          std::string label) {
  // (0,0) = 1; the phase entry is filled in when a value is bound.
  qc.AppendParameterizedInstruction(kPSym, HFL_GATE_MATRICES(GateMatrixP0<T>), qubit, NamesOf({&theta}), target, label);
}

// Both angles enter one matrix, so they belong to a single record and cannot be split into two
// appends.
void AppendR(QuantumCircuit& qc, uint64_t qubit, InstructionList& target, std::string label, double theta, double phi) {
  // The order theta, phi is the order in the matrix call and in the parameter list; the symbolic
  // form lists its names in that order too.
  qc.AppendInstruction(kR, HFL_GATE_MATRICES(RMatrix<T>(theta, phi)), qubit, {theta, phi}, target, label);
}

// Takes two parameters that stay unevaluated here; only their names go into the record.
void AppendRParameterized(QuantumCircuit& qc, const Parameter& theta, const Parameter& phi, uint64_t qubit,
                                          InstructionList& target, std::string label) {
  // A 2 by 2 zero matrix holds the place until values exist. Unlike the phase gate, whose first
  // entry is 1 for any angle, this gate has no nonzero entry that is independent of its angles.
  qc.AppendParameterizedInstruction(kRSym, HFL_GATE_MATRICES(GateMatrix<T>::Zero(2, 2)), qubit, NamesOf({&theta, &phi}),
                                 target, label);
}

// Three components make up one rotation, so they are handed to the formula together and kept as
// three parameters of one record.
void AppendRV(QuantumCircuit& qc, uint64_t qubit, InstructionList& target, std::string label, double vx, double vy,
                              double vz) {
  // The components are stored as received, without normalising them here, in the order vx, vy, vz.
  qc.AppendInstruction(kRV, HFL_GATE_MATRICES(RVMatrix<T>(vx, vy, vz)), qubit, {vx, vy, vz}, target, label);
}

// Symbolic counterpart of AppendRV. It needs a Parameter for each component, so a mix of numbers
// and parameters does not fit this signature.
void AppendRVParameterized(QuantumCircuit& qc, const Parameter& vx, const Parameter& vy, const Parameter& vz,
                                           uint64_t qubit, InstructionList& target, std::string label) {
  // The zero matrix is a placeholder of the right size, and the position of a name tells which
  // component it stands for, so the order has to match AppendRV.
  qc.AppendParameterizedInstruction(kRVSym, HFL_GATE_MATRICES(GateMatrix<T>::Zero(2, 2)), qubit,
                                 NamesOf({&vx, &vy, &vz}), target, label);
}

// Defines a numeric and a symbolic append routine for a gate with one angle. The numeric one
// evaluates Formula, the symbolic one stores a zero matrix and the name under sym_id. The phase
// gate stays outside because its placeholder is not zero, and r and rv because they take more
// values. Do not put a line comment inside the body: the trailing backslash would pull the next
// line into it.
#define HFL_DEFINE_ROTATION_APPENDS(AppendName, id, sym_id, Formula)                                       \
  void AppendName(QuantumCircuit& qc, uint64_t qubit, InstructionList& target, std::string label, double angle) { \
    qc.AppendInstruction(id, HFL_GATE_MATRICES(Formula<T>(angle)), qubit, {angle}, target, label);               \
  }                                                                                                       \
  void AppendName##Parameterized(QuantumCircuit& qc, const Parameter& angle, uint64_t qubit, InstructionList& target, \
                                                 std::string label) {                                     \
    qc.AppendParameterizedInstruction(sym_id, HFL_GATE_MATRICES(GateMatrix<T>::Zero(2, 2)), qubit, NamesOf({&angle}), \
                                   target, label);                                                                 \
  }
// Expands to AppendRX, which records kRX with RXMatrix<T>(angle), and AppendRXParameterized, which
// records kRXSym. The second name is pasted together from the first, so a text search for its
// definition finds nothing; the rx entries below call both by these names, and renaming the
// argument breaks them.
HFL_DEFINE_ROTATION_APPENDS(AppendRX, kRX, kRXSym, RXMatrix)
HFL_DEFINE_ROTATION_APPENDS(AppendRY, kRY, kRYSym, RYMatrix)
HFL_DEFINE_ROTATION_APPENDS(AppendRZ, kRZ, kRZSym, RZMatrix)
#undef HFL_DEFINE_ROTATION_APPENDS

// ---- entries ----

HFL_DEFINE_ANGLE_ENTRY_FORMS(p, PhaseGate, (double theta), (NumericFields({theta})),
                             (AppendP(qc, q, qc.instructions, label, theta)))
HFL_DEFINE_ANGLE_ENTRY_FORMS(p, PhaseGate, (const Parameter& theta), (SymbolicFields({&theta})),
                             (AppendPParameterized(qc, theta, q, qc.instructions, label)))

HFL_DEFINE_ANGLE_ENTRY_FORMS(r, RGate, (double theta, double phi), (NumericFields({theta, phi})),
                             (AppendR(qc, q, qc.instructions, label, theta, phi)))
HFL_DEFINE_ANGLE_ENTRY_FORMS(r, RGate, (const Parameter& theta, const Parameter& phi),
                             (SymbolicFields({&theta, &phi})),
                             (AppendRParameterized(qc, theta, phi, q, qc.instructions, label)))

HFL_DEFINE_ANGLE_ENTRY_FORMS(rv, RVGate, (double vx, double vy, double vz), (NumericFields({vx, vy, vz})),
                             (AppendRV(qc, q, qc.instructions, label, vx, vy, vz)))
HFL_DEFINE_ANGLE_ENTRY_FORMS(rv, RVGate, (const Parameter& vx, const Parameter& vy, const Parameter& vz),
                             (SymbolicFields({&vx, &vy, &vz})),
                             (AppendRVParameterized(qc, vx, vy, vz, q, qc.instructions, label)))

HFL_DEFINE_ANGLE_ENTRY_FORMS(rx, RXGate, (double angle), (NumericFields({angle})),
                             (AppendRX(qc, q, qc.instructions, label, angle)))
HFL_DEFINE_ANGLE_ENTRY_FORMS(rx, RXGate, (const Parameter& angle), (SymbolicFields({&angle})),
                             (AppendRXParameterized(qc, angle, q, qc.instructions, label)))
HFL_DEFINE_ANGLE_ENTRY_FORMS(ry, RYGate, (double angle), (NumericFields({angle})),
                             (AppendRY(qc, q, qc.instructions, label, angle)))
HFL_DEFINE_ANGLE_ENTRY_FORMS(ry, RYGate, (const Parameter& angle), (SymbolicFields({&angle})),
                             (AppendRYParameterized(qc, angle, q, qc.instructions, label)))
HFL_DEFINE_ANGLE_ENTRY_FORMS(rz, RZGate, (double angle), (NumericFields({angle})),
                             (AppendRZ(qc, q, qc.instructions, label, angle)))
HFL_DEFINE_ANGLE_ENTRY_FORMS(rz, RZGate, (const Parameter& angle), (SymbolicFields({&angle})),
                             (AppendRZParameterized(qc, angle, q, qc.instructions, label)))

}  // namespace gates

// Gate methods of QuantumCircuit (h, cx, measure, ...): free functions on the
// circuit, which the Python module binds as its methods.
//
// Every entry returns a new gate object of its gate's class that points at
// the records it appended; the append routines (Append...) add one record at
// the end of a target list (the circuit's own list, or the nested list of a
// composite being built) and hold the gate matrix in both precisions, each
// computed from the exact parameters. Qubit indices count the
// quantum-register qubits first, then the ancilla qubits. List and register
// entries check every index before they append anything, so a call that
// fails leaves the circuit unchanged.
#pragma once
#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "circuit/gate.h"
#include "circuit/parameters.h"
#include "circuit/quantum_circuit.h"
#include "circuit/registers.h"

namespace gates {

#define HFL_FIXED_SINGLE_QUBIT_GATE(method, GateClass, AppendName)                                    \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, uint64_t qubit, std::string label = "");                  \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, const std::vector<int64_t>& qubit_vector, std::string label = ""); \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, const QuantumRegister& qr, std::string label = "");       \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, const AncillaRegister& ar, std::string label = "");       \
  void AppendName(QuantumCircuit& qc, uint64_t qubit, InstructionList& target, std::string label);

// ---- fixed single-qubit gates (gate_methods_single_qubit.cpp) ----
HFL_FIXED_SINGLE_QUBIT_GATE(h, HGate, AppendH)
HFL_FIXED_SINGLE_QUBIT_GATE(x, XGate, AppendX)
HFL_FIXED_SINGLE_QUBIT_GATE(i, IGate, AppendI)
HFL_FIXED_SINGLE_QUBIT_GATE(t, TGate, AppendT)
HFL_FIXED_SINGLE_QUBIT_GATE(s, SGate, AppendS)
HFL_FIXED_SINGLE_QUBIT_GATE(tdg, TdgGate, AppendTdg)
HFL_FIXED_SINGLE_QUBIT_GATE(sdg, SdgGate, AppendSdg)
HFL_FIXED_SINGLE_QUBIT_GATE(sx, SXGate, AppendSX)
HFL_FIXED_SINGLE_QUBIT_GATE(sxdg, SXdgGate, AppendSXdg)
HFL_FIXED_SINGLE_QUBIT_GATE(y, YGate, AppendY)
HFL_FIXED_SINGLE_QUBIT_GATE(z, ZGate, AppendZ)
#undef HFL_FIXED_SINGLE_QUBIT_GATE
// id is i under a second name (same record, same class).
std::shared_ptr<IGate> id(QuantumCircuit& qc, uint64_t qubit, std::string label = "");
std::shared_ptr<IGate> id(QuantumCircuit& qc, const std::vector<int64_t>& qubit_vector, std::string label = "");
std::shared_ptr<IGate> id(QuantumCircuit& qc, const QuantumRegister& qr, std::string label = "");
std::shared_ptr<IGate> id(QuantumCircuit& qc, const AncillaRegister& ar, std::string label = "");

// ---- single-qubit angle gates ----
// p (gate_methods_rotations.cpp)
std::shared_ptr<PhaseGate> p(QuantumCircuit& qc, double theta, uint64_t qubit, std::string label = "");
std::shared_ptr<PhaseGate> p(QuantumCircuit& qc, double theta, const std::vector<int64_t>& qubit_vector, std::string label = "");
std::shared_ptr<PhaseGate> p(QuantumCircuit& qc, double theta, const QuantumRegister& qr, std::string label = "");
std::shared_ptr<PhaseGate> p(QuantumCircuit& qc, double theta, const AncillaRegister& ar, std::string label = "");
std::shared_ptr<PhaseGate> p(QuantumCircuit& qc, const Parameter& theta, uint64_t qubit, std::string label = "");
std::shared_ptr<PhaseGate> p(QuantumCircuit& qc, const Parameter& theta, const std::vector<int64_t>& qubit_vector,
                                   std::string label = "");
std::shared_ptr<PhaseGate> p(QuantumCircuit& qc, const Parameter& theta, const QuantumRegister& qr, std::string label = "");
std::shared_ptr<PhaseGate> p(QuantumCircuit& qc, const Parameter& theta, const AncillaRegister& ar, std::string label = "");
void AppendP(QuantumCircuit& qc, uint64_t qubit, InstructionList& target, std::string label, double theta);
void AppendPParameterized(QuantumCircuit& qc, const Parameter& theta, uint64_t qubit, InstructionList& target, std::string label);

// One-angle gates share one shape: NAME(angle, qubits...) plus the two append routines.
#define HFL_ONE_ANGLE_GATE(method, GateClass, AppendName)                                               \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, double angle, uint64_t qubit, std::string label = "");      \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, double angle, const std::vector<int64_t>& qubit_vector,     \
                                          std::string label = "");                                    \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, double angle, const QuantumRegister& qr, std::string label = ""); \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, double angle, const AncillaRegister& ar, std::string label = ""); \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, const Parameter& angle, uint64_t qubit, std::string label = ""); \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, const Parameter& angle, const std::vector<int64_t>& qubit_vector, \
                                          std::string label = "");                                    \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, const Parameter& angle, const QuantumRegister& qr,    \
                                          std::string label = "");                                    \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, const Parameter& angle, const AncillaRegister& ar,    \
                                          std::string label = "");                                    \
  void AppendName(QuantumCircuit& qc, uint64_t qubit, InstructionList& target, std::string label, double angle);         \
  void AppendName##Parameterized(QuantumCircuit& qc, const Parameter& angle, uint64_t qubit, InstructionList& target, \
                                 std::string label);

// Rotations (gate_methods_rotations.cpp).
HFL_ONE_ANGLE_GATE(rx, RXGate, AppendRX)
HFL_ONE_ANGLE_GATE(ry, RYGate, AppendRY)
HFL_ONE_ANGLE_GATE(rz, RZGate, AppendRZ)
// U family (gate_methods_u.cpp). u0 keeps its angle as a parameter only; r1 is u1.
HFL_ONE_ANGLE_GATE(u0, U0Gate, AppendU0)
HFL_ONE_ANGLE_GATE(u1, U1Gate, AppendU1)
#undef HFL_ONE_ANGLE_GATE

std::shared_ptr<U1Gate> r1(QuantumCircuit& qc, double lambda, uint64_t qubit, std::string label = "");
std::shared_ptr<U1Gate> r1(QuantumCircuit& qc, double lambda, const std::vector<int64_t>& qubit_vector, std::string label = "");
std::shared_ptr<U1Gate> r1(QuantumCircuit& qc, double lambda, const QuantumRegister& qr, std::string label = "");
std::shared_ptr<U1Gate> r1(QuantumCircuit& qc, double lambda, const AncillaRegister& ar, std::string label = "");
std::shared_ptr<U1Gate> r1(QuantumCircuit& qc, const Parameter& lambda, uint64_t qubit, std::string label = "");
std::shared_ptr<U1Gate> r1(QuantumCircuit& qc, const Parameter& lambda, const std::vector<int64_t>& qubit_vector,
                                 std::string label = "");
std::shared_ptr<U1Gate> r1(QuantumCircuit& qc, const Parameter& lambda, const QuantumRegister& qr, std::string label = "");
std::shared_ptr<U1Gate> r1(QuantumCircuit& qc, const Parameter& lambda, const AncillaRegister& ar, std::string label = "");

// r (theta, phi).
std::shared_ptr<RGate> r(QuantumCircuit& qc, double theta, double phi, uint64_t qubit, std::string label = "");
std::shared_ptr<RGate> r(QuantumCircuit& qc, double theta, double phi, const std::vector<int64_t>& qubit_vector,
                               std::string label = "");
std::shared_ptr<RGate> r(QuantumCircuit& qc, double theta, double phi, const QuantumRegister& qr, std::string label = "");
std::shared_ptr<RGate> r(QuantumCircuit& qc, double theta, double phi, const AncillaRegister& ar, std::string label = "");
std::shared_ptr<RGate> r(QuantumCircuit& qc, const Parameter& theta, const Parameter& phi, uint64_t qubit,
                               std::string label = "");
std::shared_ptr<RGate> r(QuantumCircuit& qc, const Parameter& theta, const Parameter& phi,
                               const std::vector<int64_t>& qubit_vector, std::string label = "");
std::shared_ptr<RGate> r(QuantumCircuit& qc, const Parameter& theta, const Parameter& phi, const QuantumRegister& qr,
                               std::string label = "");
std::shared_ptr<RGate> r(QuantumCircuit& qc, const Parameter& theta, const Parameter& phi, const AncillaRegister& ar,
                               std::string label = "");
void AppendR(QuantumCircuit& qc, uint64_t qubit, InstructionList& target, std::string label, double theta, double phi);
void AppendRParameterized(QuantumCircuit& qc, const Parameter& theta, const Parameter& phi, uint64_t qubit,
                          InstructionList& target, std::string label);

// rv (vx, vy, vz): rotation about the vector by its length; the zero vector is the identity.
std::shared_ptr<RVGate> rv(QuantumCircuit& qc, double vx, double vy, double vz, uint64_t qubit, std::string label = "");
std::shared_ptr<RVGate> rv(QuantumCircuit& qc, double vx, double vy, double vz, const std::vector<int64_t>& qubit_vector,
                                 std::string label = "");
std::shared_ptr<RVGate> rv(QuantumCircuit& qc, double vx, double vy, double vz, const QuantumRegister& qr, std::string label = "");
std::shared_ptr<RVGate> rv(QuantumCircuit& qc, double vx, double vy, double vz, const AncillaRegister& ar, std::string label = "");
std::shared_ptr<RVGate> rv(QuantumCircuit& qc, const Parameter& vx, const Parameter& vy, const Parameter& vz,
                                 uint64_t qubit, std::string label = "");
std::shared_ptr<RVGate> rv(QuantumCircuit& qc, const Parameter& vx, const Parameter& vy, const Parameter& vz,
                                 const std::vector<int64_t>& qubit_vector, std::string label = "");
std::shared_ptr<RVGate> rv(QuantumCircuit& qc, const Parameter& vx, const Parameter& vy, const Parameter& vz,
                                 const QuantumRegister& qr, std::string label = "");
std::shared_ptr<RVGate> rv(QuantumCircuit& qc, const Parameter& vx, const Parameter& vy, const Parameter& vz,
                                 const AncillaRegister& ar, std::string label = "");
void AppendRV(QuantumCircuit& qc, uint64_t qubit, InstructionList& target, std::string label, double vx, double vy, double vz);
void AppendRVParameterized(QuantumCircuit& qc, const Parameter& vx, const Parameter& vy, const Parameter& vz,
                           uint64_t qubit, InstructionList& target, std::string label);

// u and u3 (theta, phi, lambda): one record, two gate classes.
#define HFL_U_GATE(method, GateClass)                                                                   \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, double theta, double phi, double lambda, uint64_t qubit,    \
                                          std::string label = "");                                    \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, double theta, double phi, double lambda,                    \
                                          const std::vector<int64_t>& qubit_vector, std::string label = ""); \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, double theta, double phi, double lambda, const QuantumRegister& qr, \
                                          std::string label = "");                                    \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, double theta, double phi, double lambda, const AncillaRegister& ar, \
                                          std::string label = "");                                    \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, const Parameter& theta, const Parameter& phi,   \
                                          const Parameter& lambda, uint64_t qubit,              \
                                          std::string label = "");                                    \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, const Parameter& theta, const Parameter& phi,   \
                                          const Parameter& lambda,                              \
                                          const std::vector<int64_t>& qubit_vector, std::string label = ""); \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, const Parameter& theta, const Parameter& phi,   \
                                          const Parameter& lambda, const QuantumRegister& qr,   \
                                          std::string label = "");                                    \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, const Parameter& theta, const Parameter& phi,   \
                                          const Parameter& lambda, const AncillaRegister& ar,   \
                                          std::string label = "");
HFL_U_GATE(u, UGate)
HFL_U_GATE(u3, U3Gate)
#undef HFL_U_GATE
void AppendU(QuantumCircuit& qc, uint64_t qubit, InstructionList& target, std::string label, double theta, double phi, double lambda);
void AppendUParameterized(QuantumCircuit& qc, const Parameter& theta, const Parameter& phi, const Parameter& lambda,
                          uint64_t qubit, InstructionList& target, std::string label);

// u2 (phi, lambda).
std::shared_ptr<U2Gate> u2(QuantumCircuit& qc, double phi, double lambda, uint64_t qubit, std::string label = "");
std::shared_ptr<U2Gate> u2(QuantumCircuit& qc, double phi, double lambda, const std::vector<int64_t>& qubit_vector,
                                 std::string label = "");
std::shared_ptr<U2Gate> u2(QuantumCircuit& qc, double phi, double lambda, const QuantumRegister& qr, std::string label = "");
std::shared_ptr<U2Gate> u2(QuantumCircuit& qc, double phi, double lambda, const AncillaRegister& ar, std::string label = "");
std::shared_ptr<U2Gate> u2(QuantumCircuit& qc, const Parameter& phi, const Parameter& lambda, uint64_t qubit,
                                 std::string label = "");
std::shared_ptr<U2Gate> u2(QuantumCircuit& qc, const Parameter& phi, const Parameter& lambda,
                                 const std::vector<int64_t>& qubit_vector, std::string label = "");
std::shared_ptr<U2Gate> u2(QuantumCircuit& qc, const Parameter& phi, const Parameter& lambda, const QuantumRegister& qr,
                                 std::string label = "");
std::shared_ptr<U2Gate> u2(QuantumCircuit& qc, const Parameter& phi, const Parameter& lambda, const AncillaRegister& ar,
                                 std::string label = "");
void AppendU2(QuantumCircuit& qc, uint64_t qubit, InstructionList& target, std::string label, double phi, double lambda);
void AppendU2Parameterized(QuantumCircuit& qc, const Parameter& phi, const Parameter& lambda, uint64_t qubit,
                           InstructionList& target, std::string label);

// unitary: rows (element00, element0) and (element10, element11); not checked for unitarity.
std::shared_ptr<UnitaryGate> unitary(QuantumCircuit& qc, std::complex<double> element00, std::complex<double> element0,
                                           std::complex<double> element10, std::complex<double> element11,
                                           uint64_t qubit, std::string label = "");

// ---- delay (gate_methods_delay.cpp) ----
// The duration is stored in nanoseconds; unit is s, ms, us, ns, ps or dt in any
// case (dt counts as milliseconds).
std::shared_ptr<DelayGate> delay(QuantumCircuit& qc, int32_t duration, uint64_t qubit, std::string unit = "dt",
                                       std::string label = "");
std::shared_ptr<DelayGate> delay(QuantumCircuit& qc, int32_t duration, const std::vector<int64_t>& qubit_vector,
                                       std::string unit = "dt", std::string label = "");
std::shared_ptr<DelayGate> delay(QuantumCircuit& qc, int32_t duration, const QuantumRegister& qr, std::string unit = "dt",
                                       std::string label = "");
std::shared_ptr<DelayGate> delay(QuantumCircuit& qc, int32_t duration, const AncillaRegister& ar, std::string unit = "dt",
                                       std::string label = "");
std::shared_ptr<DelayGate> delay(QuantumCircuit& qc, const Parameter& duration, uint64_t qubit, std::string unit = "dt",
                                       std::string label = "");
std::shared_ptr<DelayGate> delay(QuantumCircuit& qc, const Parameter& duration, const std::vector<int64_t>& qubit_vector,
                                       std::string unit = "dt", std::string label = "");
std::shared_ptr<DelayGate> delay(QuantumCircuit& qc, const Parameter& duration, const QuantumRegister& qr,
                                       std::string unit = "dt", std::string label = "");
std::shared_ptr<DelayGate> delay(QuantumCircuit& qc, const Parameter& duration, const AncillaRegister& ar,
                                       std::string unit = "dt", std::string label = "");

// ---- two-qubit gates (gate_methods_two_qubit.cpp) ----
// The first qubit (the control of a controlled gate) is the low bit of the
// 4x4 matrix index. Equal qubits fail like an index outside the circuit.
#define HFL_FIXED_TWO_QUBIT_GATE(method, GateClass, AppendName)                                          \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, uint64_t first_qubit, uint64_t second_qubit, std::string label = ""); \
  void AppendName(QuantumCircuit& qc, uint64_t first_qubit, uint64_t second_qubit, InstructionList& target, std::string label);
HFL_FIXED_TWO_QUBIT_GATE(cx, CXGate, AppendCX)
HFL_FIXED_TWO_QUBIT_GATE(cy, CYGate, AppendCY)
HFL_FIXED_TWO_QUBIT_GATE(cz, CZGate, AppendCZ)
HFL_FIXED_TWO_QUBIT_GATE(ch, CHGate, AppendCH)
HFL_FIXED_TWO_QUBIT_GATE(cs, CSGate, AppendCS)
HFL_FIXED_TWO_QUBIT_GATE(csdg, CSdgGate, AppendCSdg)
HFL_FIXED_TWO_QUBIT_GATE(csx, CSXGate, AppendCSX)
HFL_FIXED_TWO_QUBIT_GATE(ct, CTGate, AppendCT)
HFL_FIXED_TWO_QUBIT_GATE(dcx, DCXGate, AppendDCX)
HFL_FIXED_TWO_QUBIT_GATE(ecr, ECRGate, AppendECR)
HFL_FIXED_TWO_QUBIT_GATE(iswap, ISWAPGate, AppendISWAP)
HFL_FIXED_TWO_QUBIT_GATE(swap, SWAPGate, AppendSWAP)
#undef HFL_FIXED_TWO_QUBIT_GATE
std::shared_ptr<CXGate> cnot(QuantumCircuit& qc, uint64_t control_qubit, uint64_t target_qubit, std::string label = "");

#define HFL_ONE_ANGLE_TWO_QUBIT_GATE(method, GateClass, AppendName)                                      \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, double theta, uint64_t first_qubit, uint64_t second_qubit,   \
                                          std::string label = "");                                     \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, const Parameter& theta, uint64_t first_qubit,          \
                                          uint64_t second_qubit, std::string label = "");              \
  void AppendName(QuantumCircuit& qc, uint64_t first_qubit, uint64_t second_qubit, InstructionList& target, std::string label, \
                  double theta);                                                                       \
  void AppendName##Parameterized(QuantumCircuit& qc, const Parameter& theta, uint64_t first_qubit, uint64_t second_qubit, \
                                 InstructionList& target, std::string label);
HFL_ONE_ANGLE_TWO_QUBIT_GATE(cp, CPGate, AppendCP)
HFL_ONE_ANGLE_TWO_QUBIT_GATE(crx, CRXGate, AppendCRX)
HFL_ONE_ANGLE_TWO_QUBIT_GATE(cry, CRYGate, AppendCRY)
HFL_ONE_ANGLE_TWO_QUBIT_GATE(crz, CRZGate, AppendCRZ)
// cu1 records the angle itself in entry (3,3); the engine applies e^{i theta}.
HFL_ONE_ANGLE_TWO_QUBIT_GATE(cu1, CU1Gate, AppendCU1)
HFL_ONE_ANGLE_TWO_QUBIT_GATE(rxx, RXXGate, AppendRXX)
HFL_ONE_ANGLE_TWO_QUBIT_GATE(ryy, RYYGate, AppendRYY)
HFL_ONE_ANGLE_TWO_QUBIT_GATE(rzx, RZXGate, AppendRZX)
HFL_ONE_ANGLE_TWO_QUBIT_GATE(rzz, RZZGate, AppendRZZ)
#undef HFL_ONE_ANGLE_TWO_QUBIT_GATE
std::shared_ptr<CU1Gate> cr1(QuantumCircuit& qc, double theta, uint64_t control_qubit, uint64_t target_qubit,
                                   std::string label = "");
std::shared_ptr<CU1Gate> cr1(QuantumCircuit& qc, const Parameter& theta, uint64_t control_qubit, uint64_t target_qubit,
                                   std::string label = "");

std::shared_ptr<CUGate> cu(QuantumCircuit& qc, double theta, double phi, double lambda, double gamma, uint64_t control_qubit,
                                 uint64_t target_qubit, std::string label = "");
std::shared_ptr<CUGate> cu(QuantumCircuit& qc, const Parameter& theta, const Parameter& phi,
                                 const Parameter& lambda, const Parameter& gamma,
                                 uint64_t control_qubit, uint64_t target_qubit, std::string label = "");
void AppendCU(QuantumCircuit& qc, uint64_t first_qubit, uint64_t second_qubit, InstructionList& target, std::string label, double theta,
              double phi, double lambda, double gamma);
void AppendCUParameterized(QuantumCircuit& qc, const Parameter& theta, const Parameter& phi, const Parameter& lambda,
                           const Parameter& gamma, uint64_t first_qubit, uint64_t second_qubit,
                           InstructionList& target, std::string label);
std::shared_ptr<CU3Gate> cu3(QuantumCircuit& qc, double theta, double phi, double lambda, uint64_t control_qubit,
                                   uint64_t target_qubit, std::string label = "");
std::shared_ptr<CU3Gate> cu3(QuantumCircuit& qc, const Parameter& theta, const Parameter& phi,
                                   const Parameter& lambda, uint64_t control_qubit, uint64_t target_qubit,
                                   std::string label = "");
void AppendCU3(QuantumCircuit& qc, uint64_t first_qubit, uint64_t second_qubit, InstructionList& target, std::string label,
               double theta, double phi, double lambda);
void AppendCU3Parameterized(QuantumCircuit& qc, const Parameter& theta, const Parameter& phi, const Parameter& lambda,
                            uint64_t first_qubit, uint64_t second_qubit, InstructionList& target, std::string label);

// ---- three-qubit gates (gate_methods_three_qubit.cpp) ----
// One composite record (gate id 53) whose nested list holds the decomposition.
// The entries refuse equal qubits and qubits outside the circuit.
std::shared_ptr<CCXGate> ccx(QuantumCircuit& qc, uint64_t control_qubit1, uint64_t control_qubit2, uint64_t target_qubit,
                                   std::string label = "");
std::shared_ptr<CCXGate> toffoli(QuantumCircuit& qc, uint64_t control_qubit1, uint64_t control_qubit2, uint64_t target_qubit,
                                       std::string label = "");
std::shared_ptr<CCZGate> ccz(QuantumCircuit& qc, uint64_t control_qubit1, uint64_t control_qubit2, uint64_t target_qubit,
                                   std::string label = "");
std::shared_ptr<CSWAPGate> cswap(QuantumCircuit& qc, uint64_t control_qubit, uint64_t target_qubit1, uint64_t target_qubit2,
                                       std::string label = "");
std::shared_ptr<CSWAPGate> fredkin(QuantumCircuit& qc, uint64_t control_qubit1, uint64_t control_qubit2, uint64_t target_qubit,
                                         std::string label = "");
// Relative-phase Toffoli: equal to ccx up to a diagonal phase (see the implementation).
std::shared_ptr<RCCXGate> rccx(QuantumCircuit& qc, uint64_t control_qubit1, uint64_t control_qubit2, uint64_t target_qubit,
                                     std::string label = "");
// Append routines of the composites: the qubits are marked used in, and the
// nested records checked against, this circuit.
void AppendCCX(QuantumCircuit& qc, uint64_t q1, uint64_t q2, uint64_t q3, InstructionList& target, std::string label);
void AppendCCZ(QuantumCircuit& qc, uint64_t q1, uint64_t q2, uint64_t q3, InstructionList& target, std::string label);
void AppendCSWAP(QuantumCircuit& qc, uint64_t q1, uint64_t q2, uint64_t q3, InstructionList& target, std::string label);
void AppendRCCX(QuantumCircuit& qc, uint64_t q1, uint64_t q2, uint64_t q3, InstructionList& target, std::string label);

// ---- measurement, reset, barrier (gate_methods_measurement.cpp) ----
// Records without matrix: measure (41), reset (44), barrier (43, one per qubit).
// None of them marks a qubit used.
std::shared_ptr<MeasGate> measure(QuantumCircuit& qc, uint64_t qubit, uint64_t classical_bit, std::string label = "");
std::shared_ptr<MeasGate> measure(QuantumCircuit& qc, uint64_t qubit, std::string label = "");
std::shared_ptr<MeasGate> measure(QuantumCircuit& qc, const QuantumRegister& qr, std::string label = "");
std::shared_ptr<MeasGate> measure(QuantumCircuit& qc, const QuantumRegister& qr, const ClassicalRegister& cr, std::string label = "");
std::shared_ptr<MeasGate> measure(QuantumCircuit& qc, const AncillaRegister& ar, std::string label = "");
std::shared_ptr<MeasGate> measure(QuantumCircuit& qc, const AncillaRegister& ar, const ClassicalRegister& cr, std::string label = "");
std::shared_ptr<MeasGate> measure(QuantumCircuit& qc, const std::vector<int64_t>& qubit_list, std::string label = "");
std::shared_ptr<MeasGate> measure(QuantumCircuit& qc, const std::vector<int64_t>& qubit_list, const std::vector<int64_t>& cbit_list,
                                        std::string label = "");
// Adds a classical register when there are fewer bits than qubits, then
// measures every qubit (measure_all) or every used qubit (measure_active)
// into the bit of the same index. inPlace false works on a copy. The result
// is the circuit worked on (this circuit's shared handle when inPlace).
std::shared_ptr<QuantumCircuit> measure_all(QuantumCircuit& qc, bool inPlace = true, bool add_bits = true);
std::shared_ptr<QuantumCircuit> measure_active(QuantumCircuit& qc, bool inPlace = true);
std::shared_ptr<ResetGate> reset(QuantumCircuit& qc, uint64_t qubit, std::string label = "");
std::shared_ptr<ResetGate> reset(QuantumCircuit& qc, const std::vector<int64_t>& qubit_list, std::string label = "");
std::shared_ptr<ResetGate> reset(QuantumCircuit& qc, const QuantumRegister& qr, std::string label = "");
std::shared_ptr<ResetGate> reset(QuantumCircuit& qc, const AncillaRegister& ar, std::string label = "");
std::shared_ptr<BarrierGate> barrier(QuantumCircuit& qc, std::string label = "");
std::shared_ptr<BarrierGate> barrier(QuantumCircuit& qc, const QuantumRegister& qr, std::string label = "");
std::shared_ptr<BarrierGate> barrier(QuantumCircuit& qc, const AncillaRegister& ar, std::string label = "");
std::shared_ptr<BarrierGate> barrier(QuantumCircuit& qc, const std::vector<int64_t>& qubit_list, std::string label = "");

// ---- Pauli string (gate_methods_pauli.cpp) ----
// Letter k of pauli_operator (I, X, Y, Z in either case) acts on entry
// n - 1 - k of qubit_list; one composite whose nested list holds x, y, z records.
std::shared_ptr<PAULIGate> pauli(QuantumCircuit& qc, const std::vector<int64_t>& qubit_list, const std::string& pauli_operator,
                                       std::string label = "");

}  // namespace gates

// Multi-controlled gates: the Gray-code synthesis of a controlled step gate,
// the fixed Toffoli networks (c3x, c3sqrtx, c4x, rc3x) and the checked entries
// that the Python methods and the OpenQASM loaders call.
//
// Every gate here is recorded as one composite (gate_id::kComposite) whose nested list
// holds one- and two-qubit records; the composite's qubits are the controls
// (ascending and distinct for the list forms, in argument order for the fixed
// networks) followed by the target, and its control count is the number of
// controls. Records hold their matrices in both precisions.
//
// The Append* builders check nothing: controls must be ascending, distinct,
// in range and must not contain the target. The entries without "Append"
// check their arguments first, then record, then return the gate object.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "circuit/gate.h"
#include "circuit/gate_ids.h"
#include "circuit/instruction.h"
#include "circuit/parameters.h"
#include "circuit/quantum_circuit.h"

namespace operations {

// Status of a synthesis whose step gate code is not supported.
inline constexpr int32_t kUnsupportedStepCode = static_cast<int32_t>(0x80000012u);
// Each control doubles the network; beyond this many a call is refused.
inline constexpr std::size_t kMaxControls = 20;

// Step gate codes of the synthesis (the gate ids of the step's two-qubit form).
inline constexpr int32_t kStepCP = gate_id::kCP;         // controlled phase, angle +-a/2^(n-1)
inline constexpr int32_t kStepCU = gate_id::kCU;         // controlled 2^(n-1)-th root of U(a, p0, p1) e^{i p2}
inline constexpr int32_t kStepCU1 = gate_id::kCU1;       // cu1 records, angle +-a/2^(n-1)
inline constexpr int32_t kStepCRZ = gate_id::kCUSymAlt;  // controlled RZ(+-a/2^(n-1)), recorded as cu

// The Gray-code walk over the controls: 2^n - 1 controlled steps on the
// target and 2^n - 2 cx records among the controls, appended to list. With
// every control 1 the target gets the full operation; otherwise nothing.
// step_params: read for kStepCU (phi, lambda, gamma). Returns 0, or
// kUnsupportedStepCode (nothing appended) for another code.
int32_t SynthesizeMultiControlled(QuantumCircuit& qc, const std::vector<uint64_t>& controls, uint64_t target,
                                  int32_t gate_code, const std::vector<double>& step_params, InstructionList& list,
                                  double angle, const std::string& label);
// The same with the angle carried as a parameter name, bound later by
// assign_parameters. For kStepCU, names holds the four (theta, phi, lambda,
// gamma) texts when step_params is empty; otherwise the angle name is theta
// and step_params give phi, lambda, gamma. kStepCRZ puts the name in lambda.
int32_t SynthesizeMultiControlledParameter(QuantumCircuit& qc, const std::string& name,
                                           const std::vector<uint64_t>& controls, uint64_t target, int32_t gate_code,
                                           const std::vector<std::string>& names,
                                           const std::vector<double>& step_params, InstructionList& list,
                                           const std::string& label);

// (theta, phi, lambda, gamma) of one controlled-U step: the 2^(n-1)-th root of
// e^{i gamma} U(theta, phi, lambda) for sign +1, its inverse for sign -1.
// Rotations about an axis in the XY plane (phi + lambda = 0) scale theta.
std::vector<double> ControlledUStep(double theta, double phi, double lambda, double gamma, uint64_t num_controls,
                                    int sign);

// ---- composite builders (no checks; controls ascending and distinct) ----
void AppendMCP(QuantumCircuit& qc, const std::vector<uint64_t>& controls, uint64_t target, InstructionList& list,
               const std::string& label, double lambda);
void AppendMCPParameter(QuantumCircuit& qc, const Parameter& lambda, const std::vector<uint64_t>& controls,
                        uint64_t target, InstructionList& list, const std::string& label);
// mcx: 1 control a cx record, 2 the ccx composite, 3 c3x, 4 c4x, more the
// "mcx" composite (h, the cu1 walk of pi, h).
void AppendMCX(QuantumCircuit& qc, const std::vector<uint64_t>& controls, uint64_t target, InstructionList& list,
               const std::string& label);
void AppendMCU3(QuantumCircuit& qc, const std::vector<uint64_t>& controls, uint64_t target, InstructionList& list,
                const std::string& label, double theta, double phi, double lambda);
void AppendMCRX(QuantumCircuit& qc, const std::vector<uint64_t>& controls, uint64_t target, InstructionList& list,
                const std::string& label, double theta);
void AppendMCRY(QuantumCircuit& qc, const std::vector<uint64_t>& controls, uint64_t target, InstructionList& list,
                const std::string& label, double theta);
void AppendMCRZ(QuantumCircuit& qc, const std::vector<uint64_t>& controls, uint64_t target, InstructionList& list,
                const std::string& label, double theta);
void AppendMCRXParameter(QuantumCircuit& qc, const Parameter& theta, const std::vector<uint64_t>& controls,
                         uint64_t target, InstructionList& list, const std::string& label);
void AppendMCRYParameter(QuantumCircuit& qc, const Parameter& theta, const std::vector<uint64_t>& controls,
                         uint64_t target, InstructionList& list, const std::string& label);
void AppendMCRZParameter(QuantumCircuit& qc, const Parameter& theta, const std::vector<uint64_t>& controls,
                         uint64_t target, InstructionList& list, const std::string& label);
void AppendMCU3Parameter(QuantumCircuit& qc, const Parameter& theta, const Parameter& phi, const Parameter& lambda,
                         const std::vector<uint64_t>& controls, uint64_t target, InstructionList& list,
                         const std::string& label);
// Y, Z, H, S, T: one control records the plain two-qubit gate, more a composite.
void AppendMCY(QuantumCircuit& qc, const std::vector<uint64_t>& controls, uint64_t target, InstructionList& list,
               const std::string& label);
void AppendMCZ(QuantumCircuit& qc, const std::vector<uint64_t>& controls, uint64_t target, InstructionList& list,
               const std::string& label);
void AppendMCH(QuantumCircuit& qc, const std::vector<uint64_t>& controls, uint64_t target, InstructionList& list,
               const std::string& label);
void AppendMCS(QuantumCircuit& qc, const std::vector<uint64_t>& controls, uint64_t target, InstructionList& list,
               const std::string& label);
void AppendMCT(QuantumCircuit& qc, const std::vector<uint64_t>& controls, uint64_t target, InstructionList& list,
               const std::string& label);
// Fixed networks; qubits distinct and in range, kept in the caller's order.
void AppendC3X(QuantumCircuit& qc, uint64_t c1, uint64_t c2, uint64_t c3, uint64_t t, InstructionList& list,
               const std::string& label);
void AppendC3SqrtX(QuantumCircuit& qc, uint64_t c1, uint64_t c2, uint64_t c3, uint64_t t, InstructionList& list,
                   const std::string& label);
void AppendC4X(QuantumCircuit& qc, uint64_t c1, uint64_t c2, uint64_t c3, uint64_t c4, uint64_t t,
               InstructionList& list, const std::string& label);
void AppendRCCCX(QuantumCircuit& qc, uint64_t c1, uint64_t c2, uint64_t c3, uint64_t t, InstructionList& list,
                 const std::string& label);

// ---- checked entries: validate, record at the end of qc's list, return the gate ----
std::shared_ptr<MCXGate> C3X(QuantumCircuit& qc, uint64_t c1, uint64_t c2, uint64_t c3, uint64_t t,
                             const std::string& label = "");
std::shared_ptr<MCXGate> C4X(QuantumCircuit& qc, uint64_t c1, uint64_t c2, uint64_t c3, uint64_t c4, uint64_t t,
                             const std::string& label = "");
std::shared_ptr<C3SQRTX> C3SqrtX(QuantumCircuit& qc, uint64_t c1, uint64_t c2, uint64_t c3, uint64_t t,
                                 const std::string& label = "");
std::shared_ptr<RCCCXGate> RCCCX(QuantumCircuit& qc, uint64_t c1, uint64_t c2, uint64_t c3, uint64_t t,
                                 const std::string& label = "");

std::shared_ptr<MCPGate> MCP(QuantumCircuit& qc, double lambda, std::vector<int64_t> controls, uint64_t target,
                             const std::string& label = "");
std::shared_ptr<MCPGate> MCP(QuantumCircuit& qc, const Parameter& lambda, std::vector<int64_t> controls,
                             uint64_t target, const std::string& label = "");
std::shared_ptr<MCR1Gate> MCR1(QuantumCircuit& qc, double lambda, std::vector<int64_t> controls, uint64_t target,
                               const std::string& label = "");
std::shared_ptr<MCR1Gate> MCR1(QuantumCircuit& qc, const Parameter& lambda, std::vector<int64_t> controls,
                               uint64_t target, const std::string& label = "");
std::shared_ptr<MCU3Gate> MCU3(QuantumCircuit& qc, double theta, double phi, double lambda,
                               std::vector<int64_t> controls, uint64_t target, const std::string& label = "");
std::shared_ptr<MCU3Gate> MCU3(QuantumCircuit& qc, const Parameter& theta, const Parameter& phi,
                               const Parameter& lambda, std::vector<int64_t> controls, uint64_t target,
                               const std::string& label = "");
std::shared_ptr<MCRXGate> MCRX(QuantumCircuit& qc, double theta, std::vector<int64_t> controls, uint64_t target,
                               const std::string& label = "");
std::shared_ptr<MCRXGate> MCRX(QuantumCircuit& qc, const Parameter& theta, std::vector<int64_t> controls,
                               uint64_t target, const std::string& label = "");
std::shared_ptr<MCRYGate> MCRY(QuantumCircuit& qc, double theta, std::vector<int64_t> controls, uint64_t target,
                               const std::string& label = "");
std::shared_ptr<MCRYGate> MCRY(QuantumCircuit& qc, const Parameter& theta, std::vector<int64_t> controls,
                               uint64_t target, const std::string& label = "");
std::shared_ptr<MCRZGate> MCRZ(QuantumCircuit& qc, double theta, std::vector<int64_t> controls, uint64_t target,
                               const std::string& label = "");
std::shared_ptr<MCRZGate> MCRZ(QuantumCircuit& qc, const Parameter& theta, std::vector<int64_t> controls,
                               uint64_t target, const std::string& label = "");

// mcx and mct (one operation under two names).
std::shared_ptr<MCXGate> MCX(QuantumCircuit& qc, std::vector<int64_t> controls, uint64_t target,
                             const std::string& label = "");
// Y, Z, H, S and T controlled by a list.
std::shared_ptr<MCYGate> MCY(QuantumCircuit& qc, std::vector<int64_t> controls, uint64_t target,
                             const std::string& label = "");
std::shared_ptr<MCZGate> MCZ(QuantumCircuit& qc, std::vector<int64_t> controls, uint64_t target,
                             const std::string& label = "");
std::shared_ptr<MCHGate> MCH(QuantumCircuit& qc, std::vector<int64_t> controls, uint64_t target,
                             const std::string& label = "");
std::shared_ptr<MCSGate> MCS(QuantumCircuit& qc, std::vector<int64_t> controls, uint64_t target,
                             const std::string& label = "");
std::shared_ptr<MCTGate> MCT(QuantumCircuit& qc, std::vector<int64_t> controls, uint64_t target,
                             const std::string& label = "");

// The global Moelmer-Soerensen gate: rxx(theta) on every pair of the list.
std::shared_ptr<GMSGate> GMS(QuantumCircuit& qc, double theta, const std::vector<int64_t>& qubits,
                             const std::string& label = "");
std::shared_ptr<GMSGate> GMS(QuantumCircuit& qc, const Parameter& theta, const std::vector<int64_t>& qubits,
                             const std::string& label = "");

}  // namespace operations

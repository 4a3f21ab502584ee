// Small pieces shared by the circuit operations: one-line record appenders
// (matrices in both precisions), composite shells, control-list checks
// and the finishing of returned gate objects. Internal to src/operations.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "circuit/errors.h"
#include "circuit/gate.h"
#include "circuit/gate_ids.h"
#include "circuit/global_phase.h"
#include "circuit/quantum_circuit.h"
#include "circuit/text_helpers.h"
#include "gates/gate_formulas.h"
#include "gates/gate_matrices.h"

namespace operations::detail {

inline constexpr double kPi = 3.141592653589793;
inline const char* const kInvalidQubit = "Invalid qubit passed to the gate instruction.";
inline const char* const kInvalidTarget = "Invalid Parameter passed to the gate instruction.";
inline const char* const kInvalidControls = "Invalid Qubit Vector Parameter passed to the gate instruction.";

// A one-qubit record whose matrix MakeMatrix<T>() builds.
template <class MakeMatrix>
void AppendOne(QuantumCircuit& qc, int32_t gate_id, uint64_t q, const std::vector<double>& params,
               InstructionList& list, const std::string& label, MakeMatrix&& make) {
  qc.AppendInstruction(gate_id, BuildGateMatrices(make), q, params, list, label);
}

template <class MakeMatrix>
void AppendTwo(QuantumCircuit& qc, int32_t gate_id, uint64_t a, uint64_t b, const std::vector<double>& params,
               InstructionList& list, const std::string& label, MakeMatrix&& make) {
  qc.AppendTwoQubitInstruction(gate_id, BuildGateMatrices(make), a, b, params, list, label);
}

#define HFL_MATRIX(expr) [&](auto tag) { using T = decltype(tag); return GateMatrix<T>(expr); }

inline void AppendH(QuantumCircuit& qc, uint64_t q, InstructionList& list, const std::string& label) {
  AppendOne(qc, gate_id::kH, q, {}, list, label, HFL_MATRIX(GateMatrixH<T>));
}
inline void AppendS(QuantumCircuit& qc, uint64_t q, InstructionList& list, const std::string& label) {
  AppendOne(qc, gate_id::kS, q, {}, list, label, HFL_MATRIX(GateMatrixS<T>));
}
inline void AppendSdg(QuantumCircuit& qc, uint64_t q, InstructionList& list, const std::string& label) {
  AppendOne(qc, gate_id::kSdg, q, {}, list, label, HFL_MATRIX(GateMatrixSdg<T>));
}
inline void AppendP(QuantumCircuit& qc, uint64_t q, double theta, InstructionList& list, const std::string& label) {
  AppendOne(qc, gate_id::kP, q, {theta}, list, label, HFL_MATRIX(PhaseMatrix<T>(theta)));
}
inline void AppendRY(QuantumCircuit& qc, uint64_t q, double theta, InstructionList& list, const std::string& label) {
  AppendOne(qc, gate_id::kRY, q, {theta}, list, label, HFL_MATRIX(RYMatrix<T>(theta)));
}
inline void AppendU1(QuantumCircuit& qc, uint64_t q, double lambda, InstructionList& list, const std::string& label) {
  AppendOne(qc, gate_id::kU1, q, {lambda}, list, label, HFL_MATRIX(U1Matrix<T>(lambda)));
}
inline void AppendU2(QuantumCircuit& qc, uint64_t q, double phi, double lambda, InstructionList& list,
                     const std::string& label) {
  AppendOne(qc, gate_id::kU2, q, {phi, lambda}, list, label, HFL_MATRIX(U2Matrix<T>(phi, lambda)));
}
inline void AppendCX(QuantumCircuit& qc, uint64_t c, uint64_t t, InstructionList& list, const std::string& label) {
  AppendTwo(qc, gate_id::kCX, c, t, {}, list, label, HFL_MATRIX(GateMatrixCX<T>));
}
inline void AppendCP(QuantumCircuit& qc, uint64_t c, uint64_t t, double theta, InstructionList& list,
                     const std::string& label) {
  AppendTwo(qc, gate_id::kCP, c, t, {theta}, list, label, HFL_MATRIX(CPMatrix<T>(theta)));
}
inline void AppendCU1(QuantumCircuit& qc, uint64_t c, uint64_t t, double theta, InstructionList& list,
                      const std::string& label) {
  AppendTwo(qc, gate_id::kCU1, c, t, {theta}, list, label, HFL_MATRIX(CU1Matrix<T>(theta)));
}
// params = {theta, phi, lambda, gamma}
inline void AppendCU(QuantumCircuit& qc, uint64_t c, uint64_t t, const std::vector<double>& p,
                     InstructionList& list, const std::string& label) {
  AppendTwo(qc, gate_id::kCU, c, t, p, list, label, HFL_MATRIX(CUMatrix<T>(p[0], p[1], p[2], p[3])));
}

#undef HFL_MATRIX

// The kind of the composite a builder makes, told by the builder's default label.
CompositeKind KindOfBuilder(const std::string& default_label);

// A composite record on qubits (each marked used), not yet in any list.
inline InstructionPtr NewComposite(QuantumCircuit& qc, const std::vector<uint64_t>& qubits, uint64_t num_controls,
                                   const std::string& label, const char* default_label) {
  CheckedLabel(label);
  auto composite = std::make_shared<Instruction>();
  composite->gate_id = gate_id::kComposite;
  composite->composite_kind = KindOfBuilder(default_label);
  composite->label = label.empty() ? std::string(default_label) : label;
  composite->num_controls = num_controls;
  composite->qubits = qubits;
  for (uint64_t q : qubits) {
    if (q < qc.qubit_used.size()) qc.qubit_used[q] = 1;
  }
  return composite;
}

// controls followed by target
inline std::vector<uint64_t> WithTarget(std::vector<uint64_t> controls, uint64_t target) {
  controls.push_back(target);
  return controls;
}

std::string TooManyControls();

// The checks every list-controlled method makes, in their order; the first
// two messages differ between methods. A control named twice is refused, as
// cx and ccx refuse a qubit named twice. Returns the controls ascending.
std::vector<uint64_t> CheckedControls(const QuantumCircuit& qc, std::vector<int64_t> controls, uint64_t target,
                                      const char* empty_message, const char* target_message);

// Distinct qubits (kInvalidQubit), then each below total_qubits (kInvalidTarget).
void CheckFixedQubits(const QuantumCircuit& qc, const std::vector<uint64_t>& qubits);

struct GateInfo {
  int32_t num_qubits = 0;
  std::vector<std::string> param_names;
  bool is_parameterized = false;
};

// A gate object of class G for the newest record of qc's list.
template <class G>
std::shared_ptr<G> WrapNewest(QuantumCircuit& qc, const std::string& label, GateInfo info) {
  auto gate = std::make_shared<G>(label);
  gate->AddInstruction(qc.instructions.back());
  gate->name = label;
  gate->num_qubits = info.num_qubits;
  gate->num_clbits = 0;
  gate->param_names = std::move(info.param_names);
  gate->is_parameterized = info.is_parameterized;
  gate->circuit = qc.SharedHandle();
  return gate;
}

}  // namespace operations::detail

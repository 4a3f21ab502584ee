// Three-qubit gates as composites (gate id 53) of one- and two-qubit records:
// ccx/toffoli, ccz, cswap/fredkin and the relative-phase Toffoli rccx.
#include "circuit/gate_ids.h"
#include "gates/gate_method_support.h"

using namespace gate_methods;

namespace {

using namespace gate_id;

constexpr double kPi = 3.141592653589793;
constexpr double kQuarterPi = 0.7853981633974483;

// Refuses repeated qubits and qubits outside the circuit before anything changes.
void CheckThreeQubits(const QuantumCircuit& qc, uint64_t q1, uint64_t q2, uint64_t q3) {
  if (q2 == q3 || q1 == q2 || q1 == q3) throw RunTimeError(kInvalidQubit);
  if (q3 >= qc.total_qubits || q1 >= qc.total_qubits || q2 >= qc.total_qubits) {
    throw RunTimeError(kInvalidQubit);
  }
}

InstructionPtr NewComposite(QuantumCircuit& qc, uint64_t q1, uint64_t q2, uint64_t q3, const std::string& label,
                            const char* default_label, CompositeKind kind) {
  InstructionPtr composite = NewRecord(kComposite, label.empty() ? std::string(default_label) : label);
  composite->composite_kind = kind;
  composite->qubits = {q1, q2, q3};
  for (uint64_t q : composite->qubits) {
    if (q < qc.qubit_used.size()) qc.qubit_used[q] = 1;
  }
  return composite;
}

// Appends the fifteen-gate Toffoli network (controls a, b; target t) to list.
void AppendToffoliSequence(QuantumCircuit& qc, uint64_t a, uint64_t b, uint64_t t, InstructionList& list,
                           const std::string& label) {
  auto cx = [&](uint64_t control, uint64_t target) { qc.AppendCX(control, target, list, label); };
  qc.AppendH(t, list, label);
  cx(b, t);
  qc.AppendTdg(t, list, label);
  cx(a, t);
  qc.AppendT(t, list, label);
  cx(b, t);
  qc.AppendTdg(t, list, label);
  cx(a, t);
  qc.AppendT(b, list, label);
  qc.AppendT(t, list, label);
  qc.AppendH(t, list, label);
  cx(a, b);
  qc.AppendT(a, list, label);
  qc.AppendTdg(b, list, label);
  cx(a, b);
}

GateFields ThreeQubitFields() {
  GateFields fields;
  fields.num_qubits = 3;
  return fields;
}

}  // namespace

// ---- append routines ----

void QuantumCircuit::AppendCCX(uint64_t q1, uint64_t q2, uint64_t q3, InstructionList& target, std::string label) {
  CheckThreeQubits(*this, q1, q2, q3);
  InstructionPtr composite = NewComposite(*this, q1, q2, q3, label, "ccx", CompositeKind::kCCX);
  AppendToffoliSequence(*this, q1, q2, q3, composite->nested, label);
  target.push_back(std::move(composite));
}

void QuantumCircuit::AppendCCZ(uint64_t q1, uint64_t q2, uint64_t q3, InstructionList& target, std::string label) {
  CheckThreeQubits(*this, q1, q2, q3);
  InstructionPtr composite = NewComposite(*this, q1, q2, q3, label, "ccz", CompositeKind::kCCZ);
  AppendH(q3, composite->nested, label);
  AppendToffoliSequence(*this, q1, q2, q3, composite->nested, label);
  AppendH(q3, composite->nested, label);
  target.push_back(std::move(composite));
}

void QuantumCircuit::AppendCSWAP(uint64_t q1, uint64_t q2, uint64_t q3, InstructionList& target,
                                 std::string label) {
  CheckThreeQubits(*this, q1, q2, q3);
  InstructionPtr composite = NewComposite(*this, q1, q2, q3, label, "cswap", CompositeKind::kCSWAP);
  AppendCX(q3, q2, composite->nested, label);
  AppendToffoliSequence(*this, q1, q2, q3, composite->nested, label);
  AppendCX(q3, q2, composite->nested, label);
  target.push_back(std::move(composite));
}

// The rccx network of qelib1.inc: a Toffoli up to a relative phase (the state
// c1=1, c2=0, t=1 gets -1; with both controls set, |t=0> -> i|t=1> and
// |t=1> -> -i|t=0>).
void QuantumCircuit::AppendRCCX(uint64_t q1, uint64_t q2, uint64_t q3, InstructionList& target,
                                std::string label) {
  CheckThreeQubits(*this, q1, q2, q3);
  InstructionPtr composite = NewComposite(*this, q1, q2, q3, label, "Rccx", CompositeKind::kRCCX);
  InstructionList& nested = composite->nested;
  auto cx = [&](uint64_t control) { AppendCX(control, q3, nested, label); };
  AppendU2(q3, nested, label, 0.0, kPi);
  AppendU1(q3, nested, label, kQuarterPi);
  cx(q2);
  AppendU1(q3, nested, label, -kQuarterPi);
  cx(q1);
  AppendU1(q3, nested, label, kQuarterPi);
  cx(q2);
  AppendU1(q3, nested, label, -kQuarterPi);
  AppendU2(q3, nested, label, 0.0, kPi);
  target.push_back(std::move(composite));
}

// ---- entries ----

std::shared_ptr<CCXGate> QuantumCircuit::ccx(uint64_t control_qubit1, uint64_t control_qubit2,
                                             uint64_t target_qubit, std::string label) {
  AppendCCX(control_qubit1, control_qubit2, target_qubit, instructions, label);
  return WrapNewest<CCXGate>(*this, label, ThreeQubitFields());
}

std::shared_ptr<CCXGate> QuantumCircuit::toffoli(uint64_t control_qubit1, uint64_t control_qubit2,
                                                 uint64_t target_qubit, std::string label) {
  return ccx(control_qubit1, control_qubit2, target_qubit, label);
}

std::shared_ptr<CCZGate> QuantumCircuit::ccz(uint64_t control_qubit1, uint64_t control_qubit2,
                                             uint64_t target_qubit, std::string label) {
  AppendCCZ(control_qubit1, control_qubit2, target_qubit, instructions, label);
  return WrapNewest<CCZGate>(*this, label, ThreeQubitFields());
}

std::shared_ptr<CSWAPGate> QuantumCircuit::cswap(uint64_t control_qubit, uint64_t target_qubit1,
                                                 uint64_t target_qubit2, std::string label) {
  AppendCSWAP(control_qubit, target_qubit1, target_qubit2, instructions, label);
  return WrapNewest<CSWAPGate>(*this, label, ThreeQubitFields());
}

// The first argument is the control, the other two are exchanged (as cswap).
std::shared_ptr<CSWAPGate> QuantumCircuit::fredkin(uint64_t control_qubit1, uint64_t control_qubit2,
                                                   uint64_t target_qubit, std::string label) {
  return cswap(control_qubit1, control_qubit2, target_qubit, label);
}

std::shared_ptr<RCCXGate> QuantumCircuit::rccx(uint64_t control_qubit1, uint64_t control_qubit2,
                                               uint64_t target_qubit, std::string label) {
  AppendRCCX(control_qubit1, control_qubit2, target_qubit, instructions, label);
  return WrapNewest<RCCXGate>(*this, label, ThreeQubitFields());
}

// Append routines of the three-qubit gates, composites (gate_id::kComposite)
// of one- and two-qubit records: ccx, ccz, cswap and the relative-phase
// Toffoli rccx. Their entries (and toffoli, fredkin) come from the gate table.
#include "circuit/gate_ids.h"
#include "gates/gate_method_support.h"

using namespace gate_methods;

namespace gates {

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
  auto cx = [&](uint64_t control, uint64_t target) { AppendCX(qc, control, target, list, label); };
  AppendH(qc, t, list, label);
  cx(b, t);
  AppendTdg(qc, t, list, label);
  cx(a, t);
  AppendT(qc, t, list, label);
  cx(b, t);
  AppendTdg(qc, t, list, label);
  cx(a, t);
  AppendT(qc, b, list, label);
  AppendT(qc, t, list, label);
  AppendH(qc, t, list, label);
  cx(a, b);
  AppendT(qc, a, list, label);
  AppendTdg(qc, b, list, label);
  cx(a, b);
}

}  // namespace

void AppendCCX(QuantumCircuit& qc, uint64_t q1, uint64_t q2, uint64_t q3, InstructionList& target, std::string label) {
  CheckThreeQubits(qc, q1, q2, q3);
  InstructionPtr composite = NewComposite(qc, q1, q2, q3, label, "ccx", CompositeKind::kCCX);
  AppendToffoliSequence(qc, q1, q2, q3, composite->nested, label);
  qc.AddRecord(target, std::move(composite));
}

void AppendCCZ(QuantumCircuit& qc, uint64_t q1, uint64_t q2, uint64_t q3, InstructionList& target, std::string label) {
  CheckThreeQubits(qc, q1, q2, q3);
  InstructionPtr composite = NewComposite(qc, q1, q2, q3, label, "ccz", CompositeKind::kCCZ);
  AppendH(qc, q3, composite->nested, label);
  AppendToffoliSequence(qc, q1, q2, q3, composite->nested, label);
  AppendH(qc, q3, composite->nested, label);
  qc.AddRecord(target, std::move(composite));
}

void AppendCSWAP(QuantumCircuit& qc, uint64_t q1, uint64_t q2, uint64_t q3, InstructionList& target,
                 std::string label) {
  CheckThreeQubits(qc, q1, q2, q3);
  InstructionPtr composite = NewComposite(qc, q1, q2, q3, label, "cswap", CompositeKind::kCSWAP);
  AppendCX(qc, q3, q2, composite->nested, label);
  AppendToffoliSequence(qc, q1, q2, q3, composite->nested, label);
  AppendCX(qc, q3, q2, composite->nested, label);
  qc.AddRecord(target, std::move(composite));
}

// The rccx network of qelib1.inc: a Toffoli up to a relative phase (the state
// c1=1, c2=0, t=1 gets -1; with both controls set, |t=0> -> i|t=1> and
// |t=1> -> -i|t=0>).
void AppendRCCX(QuantumCircuit& qc, uint64_t q1, uint64_t q2, uint64_t q3, InstructionList& target, std::string label) {
  CheckThreeQubits(qc, q1, q2, q3);
  InstructionPtr composite = NewComposite(qc, q1, q2, q3, label, "Rccx", CompositeKind::kRCCX);
  InstructionList& nested = composite->nested;
  auto cx = [&](uint64_t control) { AppendCX(qc, control, q3, nested, label); };
  AppendU2(qc, q3, nested, label, 0.0, kPi);
  AppendU1(qc, q3, nested, label, kQuarterPi);
  cx(q2);
  AppendU1(qc, q3, nested, label, -kQuarterPi);
  cx(q1);
  AppendU1(qc, q3, nested, label, kQuarterPi);
  cx(q2);
  AppendU1(qc, q3, nested, label, -kQuarterPi);
  AppendU2(qc, q3, nested, label, 0.0, kPi);
  qc.AddRecord(target, std::move(composite));
}

}  // namespace gates

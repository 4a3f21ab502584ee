// Fixed networks of the three- and four-controlled gates: c3x, c3sqrtx, c4x
// and the relative-phase rc3x, each one composite of constant-angle records.
#include "operations/multi_controlled.h"
#include "operations/record_helpers.h"

namespace operations {

using namespace detail;

namespace {

// The two angles are pi/8 and pi/4. The c3x terms add up to eight times pi/8, a full pi, and the
// c3sqrtx terms to four times, which is pi/2.
constexpr double kEighthPi = 0.39269908169872414;
constexpr double kQuarterPi = 0.7853981633974483;

// X on d when a, b and c are all 1 (31 records of h, p and cx).
void AppendC3XNetwork(QuantumCircuit& qc, uint64_t a, uint64_t b, uint64_t c, uint64_t d, InstructionList& list,
                      const std::string& label) {
  auto p = [&](uint64_t q, double angle) { AppendP(qc, q, angle, list, label); };
  auto cx = [&](uint64_t control, uint64_t target) { AppendCX(qc, control, target, list, label); };
  // Between the two Hadamards on d the network only adds phases: +pi/8 for each parity of one or
  // three qubits, -pi/8 for each parity of two or four. With all four at 1 the odd parities give 4
  // + 4 and the even ones 0, so 8 * pi/8 = pi. With only a at 1 the sum is 1 - 3 + 3 - 1 = 0.
  AppendH(qc, d, list, label);
  p(a, kEighthPi);
  p(b, kEighthPi);
  p(c, kEighthPi);
  p(d, kEighthPi);
  cx(a, b);
  p(b, -kEighthPi);
  cx(a, b);
  cx(b, c);
  p(c, -kEighthPi);
  cx(a, c);
  p(c, kEighthPi);
  cx(b, c);
  p(c, -kEighthPi);
  cx(a, c);
  // From here d carries the parities, as c did above. The last cx(a, d) brings d back to its own
  // value, which the closing Hadamard relies on.
  cx(c, d);
  p(d, -kEighthPi);
  cx(b, d);
  p(d, kEighthPi);
  cx(c, d);
  p(d, -kEighthPi);
  cx(a, d);
  p(d, kEighthPi);
  cx(c, d);
  p(d, -kEighthPi);
  cx(b, d);
  p(d, kEighthPi);
  cx(c, d);
  p(d, -kEighthPi);
  cx(a, d);
  AppendH(qc, d, list, label);
}

// h d; cu1(angle) control -> d; h d
void AppendFramedCU1(QuantumCircuit& qc, uint64_t control, uint64_t d, double angle, InstructionList& list,
                     const std::string& label) {
  // The Hadamards turn the controlled phase into a controlled rotation about X, so angle pi gives
  // a full X and pi/2 its square root.
  AppendH(qc, d, list, label);
  AppendCU1(qc, control, d, angle, list, label);
  AppendH(qc, d, list, label);
}

// The square root of X on d when a, b and c are all 1 (27 records).
void AppendC3SqrtXNetwork(QuantumCircuit& qc, uint64_t a, uint64_t b, uint64_t c, uint64_t d, InstructionList& list,
                          const std::string& label) {
  auto step = [&](uint64_t control, double angle) { AppendFramedCU1(qc, control, d, angle, list, label); };
  auto cx = [&](uint64_t control, uint64_t target) { AppendCX(qc, control, target, list, label); };
  // Each step turns d by pi/8 under a parity of the controls: plus for a, b, c and a^b^c, minus
  // for the pairs. All at 1 gives 3 - 0 + 1 = 4 steps, or pi/2; a alone gives 1 - 2 + 1 = 0. Every
  // cx is undone by a later one, so b and c end unchanged.
  step(a, kEighthPi);
  cx(a, b);
  step(b, -kEighthPi);
  cx(a, b);
  step(b, kEighthPi);
  cx(b, c);
  step(c, -kEighthPi);
  cx(a, c);
  step(c, kEighthPi);
  cx(b, c);
  step(c, -kEighthPi);
  cx(a, c);
  step(c, kEighthPi);
}

// Takes over the caller's pointer, so the nested list must be complete before this call.
void PushComposite(QuantumCircuit& qc, InstructionPtr composite, InstructionList& list) {
  qc.AddRecord(list, std::move(composite));
}

}  // namespace

void AppendC3X(QuantumCircuit& qc, uint64_t c1, uint64_t c2, uint64_t c3, uint64_t t, InstructionList& list,
               const std::string& label) {
  // The composite takes the default name when label is empty, but the nested records get label as
  // passed.
  InstructionPtr composite = NewComposite(qc, {c1, c2, c3, t}, 3, label, "c3x");
  AppendC3XNetwork(qc, c1, c2, c3, t, composite->nested, label);
  PushComposite(qc, std::move(composite), list);
}

void AppendC3SqrtX(QuantumCircuit& qc, uint64_t c1, uint64_t c2, uint64_t c3, uint64_t t, InstructionList& list,
                   const std::string& label) {
  InstructionPtr composite = NewComposite(qc, {c1, c2, c3, t}, 3, label, "c3sqrtx");
  AppendC3SqrtXNetwork(qc, c1, c2, c3, t, composite->nested, label);
  PushComposite(qc, std::move(composite), list);
}

void AppendC4X(QuantumCircuit& qc, uint64_t c1, uint64_t c2, uint64_t c3, uint64_t c4, uint64_t t,
               InstructionList& list, const std::string& label) {
  InstructionPtr composite = NewComposite(qc, {c1, c2, c3, c4, t}, 4, label, "c4x");
  InstructionList& nested = composite->nested;
  // With c1, c2 and c3 at 1, c4 is flipped before the second rotation. If c4 was 1, t gets pi/2 +
  // 0 + pi/2 = pi, an X; if it was 0, t gets 0 - pi/2 + pi/2 = 0. With another control at 0 the
  // first two rotations cancel.
  AppendFramedCU1(qc, c4, t, kPi / 2, nested, label);
  AppendC3XNetwork(qc, c1, c2, c3, c4, nested, label);
  AppendFramedCU1(qc, c4, t, -kPi / 2, nested, label);
  // The second c3x restores c4, which the first one may have flipped.
  AppendC3XNetwork(qc, c1, c2, c3, c4, nested, label);
  AppendC3SqrtXNetwork(qc, c1, c2, c3, t, nested, label);
  PushComposite(qc, std::move(composite), list);
}

// The rc3x network of qelib1.inc: X on t when all controls are 1, up to
// relative phases on the other control states.
void AppendRCCCX(QuantumCircuit& qc, uint64_t c1, uint64_t c2, uint64_t c3, uint64_t t, InstructionList& list,
                 const std::string& label) {
  InstructionPtr composite = NewComposite(qc, {c1, c2, c3, t}, 3, label, "rc3x");
  InstructionList& nested = composite->nested;
  auto u2 = [&]() { AppendU2(qc, t, 0.0, kPi, nested, label); };
  auto u1 = [&](double angle) { AppendU1(qc, t, angle, nested, label); };
  auto cx = [&](uint64_t control) { AppendCX(qc, control, t, nested, label); };
  u2();
  u1(kQuarterPi);
  cx(c3);
  u1(-kQuarterPi);
  u2();
  // This middle part acts only when c1 and c2 are both 1: t = 0 then gains +pi/2 and t = 1 gains
  // -pi/2, a Z up to phase. Otherwise its angles cancel, and so do the outer halves.
  cx(c1);
  u1(kQuarterPi);
  cx(c2);
  u1(-kQuarterPi);
  cx(c1);
  u1(kQuarterPi);
  cx(c2);
  u1(-kQuarterPi);
  u2();
  u1(kQuarterPi);
  cx(c3);
  u1(-kQuarterPi);
  u2();
  PushComposite(qc, std::move(composite), list);
}

// ---- checked entries ----

std::shared_ptr<MCXGate> C3X(QuantumCircuit& qc, uint64_t c1, uint64_t c2, uint64_t c3, uint64_t t,
                             const std::string& label) {
  // The check comes before the append, so refused qubits add no record. WrapNewest reads the last
  // record of qc.instructions, so the append must go to that list and directly precede it.
  CheckFixedQubits(qc, {c1, c2, c3, t});
  AppendC3X(qc, c1, c2, c3, t, qc.instructions, label);
  return WrapNewest<MCXGate>(qc, label, GateInfo{4, {}, false});
}

std::shared_ptr<MCXGate> C4X(QuantumCircuit& qc, uint64_t c1, uint64_t c2, uint64_t c3, uint64_t c4, uint64_t t,
                             const std::string& label) {
  CheckFixedQubits(qc, {c1, c2, c3, c4, t});
  AppendC4X(qc, c1, c2, c3, c4, t, qc.instructions, label);
  return WrapNewest<MCXGate>(qc, label, GateInfo{5, {}, false});
}

std::shared_ptr<C3SQRTX> C3SqrtX(QuantumCircuit& qc, uint64_t c1, uint64_t c2, uint64_t c3, uint64_t t,
                                 const std::string& label) {
  CheckFixedQubits(qc, {c1, c2, c3, t});
  AppendC3SqrtX(qc, c1, c2, c3, t, qc.instructions, label);
  return WrapNewest<C3SQRTX>(qc, label, GateInfo{4, {}, false});
}

std::shared_ptr<RCCCXGate> RCCCX(QuantumCircuit& qc, uint64_t c1, uint64_t c2, uint64_t c3, uint64_t t,
                                 const std::string& label) {
  CheckFixedQubits(qc, {c1, c2, c3, t});
  AppendRCCCX(qc, c1, c2, c3, t, qc.instructions, label);
  return WrapNewest<RCCCXGate>(qc, label, GateInfo{4, {}, false});
}

}  // namespace operations

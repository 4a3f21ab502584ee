// The built-in gates of OpenQASM 3 programs: operand and parameter checks,
// broadcasting over operand positions, and each gate's inverse.
#include <cmath>

#include "circuit/quantum_circuit.h"
#include "gates/gate_methods.h"
#include "operations/multi_controlled.h"
#include "qasm/gate_words.h"
#include "qasm3/openqasm.h"

namespace {

struct BuiltinShape {
  int operands;    // 0: any number of operands, every listed qubit gets the gate
  int parameters;
};

// The gate words of the gate table take the shape of their method; the words
// of rows without such a method are listed here.
bool ShapeOf(TokenId id, BuiltinShape& shape) {
  if (const GateWord* word = FindGateWord(id); word != nullptr && word->apply != nullptr) {
    shape = word->shape == WordShape::kFixed ? BuiltinShape{0, 0} : BuiltinShape{word->qubits, word->angles};
    return true;
  }
  switch (id) {
    case tok::kReset: case tok::kBarrier:
      shape = {0, 0}; return true;
    case tok::kDelay:
      shape = {1, 1}; return true;
    case tok::kC3x: case tok::kRc3x: case tok::kC3Sqrtx:
      shape = {4, 0}; return true;
    case tok::kC4x:
      shape = {5, 0}; return true;
    default:
      return false;
  }
}

// The word's own gate, through the method of its gate-table row.
void ApplyWord(QuantumCircuit& c, TokenId id, const std::vector<double>& p, const std::vector<uint64_t>& q) {
  FindGateWord(id)->apply(c, p.data(), q.data());
}

enum class Inverse { kAsWritten, kApplied, kUnsupported };

// A gate under inv @: applies its inverse, or says that the gate is its own
// inverse (kAsWritten) or has no inverse here (kUnsupported, nothing appended).
Inverse ApplyInverse(QuantumCircuit& c, TokenId id, const std::vector<double>& p, const std::vector<uint64_t>& q) {
  auto negated = [&p]() {
    std::vector<double> angles(p);
    for (double& angle : angles) angle = -angle;
    return angles;
  };
  auto apply = [&](TokenId word, const std::vector<double>& angles) {
    ApplyWord(c, word, angles, q);
    return Inverse::kApplied;
  };
  switch (id) {
    case tok::kS: return apply(tok::kSdg, p);
    case tok::kSdg: return apply(tok::kS, p);
    case tok::kT: return apply(tok::kTdg, p);
    case tok::kTdg: return apply(tok::kT, p);
    case tok::kSx: return apply(tok::kSxdg, p);
    case tok::kSxdg: return apply(tok::kSx, p);
    case tok::kCs: return apply(tok::kCsdg, p);
    case tok::kCsdg: return apply(tok::kCs, p);
    case tok::kPhase: case tok::kRx: case tok::kRy: case tok::kRz: case tok::kU1: case tok::kU0: case tok::kRv:
    case tok::kCp: case tok::kCrx: case tok::kCry: case tok::kCrz: case tok::kCu1: case tok::kRxx: case tok::kRyy:
    case tok::kRzx: case tok::kRzz:
      return apply(id, negated());
    case tok::kR: return apply(id, {-p[0], p[1]});
    // u(theta, phi, lambda)^-1 = u(-theta, -lambda, -phi); u2(phi, lambda) = u(pi/2, phi, lambda).
    case tok::kU: case tok::kUpperU: case tok::kU3: case tok::kCu3: return apply(id, {-p[0], -p[2], -p[1]});
    case tok::kCu: return apply(id, {-p[0], -p[2], -p[1], -p[3]});
    case tok::kU2: return apply(tok::kU, {-M_PI / 2, -p[1], -p[0]});
    case tok::kCsx:
      // csx = (1 x h) cs (1 x h), so its inverse is (1 x h) csdg (1 x h).
      gates::h(c, q[1]);
      gates::csdg(c, q[0], q[1]);
      gates::h(c, q[1]);
      return Inverse::kApplied;
    case tok::kIswap:
      gates::h(c, q[1]);
      gates::cx(c, q[1], q[0]);
      gates::cx(c, q[0], q[1]);
      gates::h(c, q[0]);
      gates::sdg(c, q[1]);
      gates::sdg(c, q[0]);
      return Inverse::kApplied;
    case tok::kDcx:
      gates::cx(c, q[1], q[0]);
      gates::cx(c, q[0], q[1]);
      return Inverse::kApplied;
    // rccx is diagonal-phase times ccx, so it is not its own inverse; neither
    // are rc3x and c3sqrtx, and no inverse network is recorded for them.
    case tok::kCt: case tok::kRccx: case tok::kRc3x: case tok::kC3Sqrtx:
      return Inverse::kUnsupported;
    default:
      return Inverse::kAsWritten;
  }
}

}  // namespace

// One gate (or its inverse) on the qubits of one operand position.
bool OpenQASM::ApplyBuiltinAt(QuantumCircuit& c, TokenId id, const std::vector<double>& p, bool inv,
                              const std::vector<uint64_t>& q) {
  if (inv) {
    const Inverse inverse = ApplyInverse(c, id, p, q);
    if (inverse == Inverse::kApplied) return true;
    if (inverse == Inverse::kUnsupported) return Fail(95, caret_backoff);
  }
  if (const GateWord* word = FindGateWord(id); word != nullptr && word->apply != nullptr) {
    word->apply(c, p.data(), q.data());
    return true;
  }
  switch (id) {
    case tok::kReset:
      if (q[0] >= c.total_qubits) return Fail(22, caret_backoff);
      gates::reset(c, q[0]);
      return true;
    case tok::kDelay: {
      const double d = std::trunc(p[0]);
      if (!(d >= 0 && d <= 2147483647.0)) return Fail(23, caret_backoff);
      gates::delay(c, static_cast<int32_t>(d), q[0], "ns");
      return true;
    }
    case tok::kC3x: operations::C3X(c, q[0], q[1], q[2], q[3], ""); return true;
    case tok::kC4x: operations::C4X(c, q[0], q[1], q[2], q[3], q[4], ""); return true;
    case tok::kRc3x: operations::RCCCX(c, q[0], q[1], q[2], q[3], ""); return true;
    case tok::kC3Sqrtx: operations::C3SqrtX(c, q[0], q[1], q[2], q[3], ""); return true;
    default:
      return Fail(22, caret_backoff);
  }
}

bool OpenQASM::ApplyBuiltinGate(QuantumCircuit* circuit, GateCallRecord& call) {
  if (call.token == tok::kGphase) {
    if (call.operand_sizes != std::vector<int64_t>{0} || !call.qubits.empty()) return Fail(73, caret_backoff);
    if (call.parameters.size() != 1) return Fail(88, caret_backoff);
    circuit->global_phase += call.inverse ? -call.parameters[0] : call.parameters[0];
    return true;
  }
  BuiltinShape shape{};
  if (!ShapeOf(call.token, shape)) return Fail(22, caret_backoff);
  if (static_cast<int>(call.parameters.size()) != shape.parameters) {
    // Checked after the operands for gates with a fixed operand count.
    if (shape.operands == 0) return Fail(88, caret_backoff);
  }
  if (shape.operands == 0) {
    if (call.token == tok::kBarrier) {
      gates::barrier(*circuit, call.qubits);
      return true;
    }
    for (int64_t q : call.qubits)
      if (!ApplyBuiltinAt(*circuit, call.token, call.parameters, call.inverse, {static_cast<uint64_t>(q)}))
        return false;
    return true;
  }
  const std::size_t k = static_cast<std::size_t>(shape.operands);
  if (call.operand_sizes.size() != k) return Fail(73, caret_backoff);
  const int64_t m = call.operand_sizes.front();
  for (int64_t s : call.operand_sizes)
    if (s != m) return Fail(73, caret_backoff);
  if (m == 0 || static_cast<std::size_t>(m) * k != call.qubits.size()) return Fail(73, caret_backoff);
  if (static_cast<int>(call.parameters.size()) != shape.parameters) return Fail(88, caret_backoff);
  std::vector<uint64_t> position(k);
  for (int64_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < k; ++j)
      position[j] = static_cast<uint64_t>(call.qubits[j * static_cast<std::size_t>(m) + static_cast<std::size_t>(i)]);
    if (!ApplyBuiltinAt(*circuit, call.token, call.parameters, call.inverse, position)) return false;
  }
  return true;
}

// The built-in gates of OpenQASM 3 programs: operand and parameter checks,
// broadcasting over operand positions, and each gate's inverse.
#include <cmath>

#include "circuit/quantum_circuit.h"
#include "gates/gate_methods.h"
#include "operations/multi_controlled.h"
#include "qasm3/openqasm.h"

namespace {

struct BuiltinShape {
  int operands;    // 0: any number of operands, every listed qubit gets the gate
  int parameters;
};

bool ShapeOf(TokenId id, BuiltinShape& shape) {
  switch (id) {
    case tok::kH: case tok::kId: case tok::kX: case tok::kY: case tok::kZ: case tok::kS: case tok::kSdg:
    case tok::kT: case tok::kTdg: case tok::kSx: case tok::kSxdg: case tok::kReset: case tok::kBarrier:
      shape = {0, 0}; return true;
    case tok::kPhase: case tok::kRx: case tok::kRy: case tok::kRz: case tok::kU1: case tok::kU0: case tok::kDelay:
      shape = {1, 1}; return true;
    case tok::kR: case tok::kU2:
      shape = {1, 2}; return true;
    case tok::kU: case tok::kUpperU: case tok::kU3: case tok::kRv:
      shape = {1, 3}; return true;
    case tok::kCh: case tok::kCy: case tok::kCz: case tok::kSwap: case tok::kEcr: case tok::kCs: case tok::kCsdg:
    case tok::kCt: case tok::kCsx: case tok::kIswap: case tok::kDcx: case tok::kCx: case tok::kCX:
      shape = {2, 0}; return true;
    case tok::kCp: case tok::kCrx: case tok::kCry: case tok::kCrz: case tok::kCu1: case tok::kRxx: case tok::kRyy:
    case tok::kRzx: case tok::kRzz:
      shape = {2, 1}; return true;
    case tok::kCu3:
      shape = {2, 3}; return true;
    case tok::kCu:
      shape = {2, 4}; return true;
    case tok::kCcx: case tok::kCswap: case tok::kRccx:
      shape = {3, 0}; return true;
    case tok::kC3x: case tok::kRc3x: case tok::kC3Sqrtx:
      shape = {4, 0}; return true;
    case tok::kC4x:
      shape = {5, 0}; return true;
    default:
      return false;
  }
}

}  // namespace

// One gate (or its inverse) on the qubits of one operand position.
bool OpenQASM::ApplyBuiltinAt(QuantumCircuit& c, TokenId id, const std::vector<double>& p, bool inv,
                              const std::vector<uint64_t>& q) {
  const double sign = inv ? -1.0 : 1.0;
  switch (id) {
    case tok::kH: gates::h(c, q[0]); return true;
    case tok::kId: gates::i(c, q[0]); return true;
    case tok::kX: gates::x(c, q[0]); return true;
    case tok::kY: gates::y(c, q[0]); return true;
    case tok::kZ: gates::z(c, q[0]); return true;
    case tok::kS: inv ? (void)gates::sdg(c, q[0]) : (void)gates::s(c, q[0]); return true;
    case tok::kSdg: inv ? (void)gates::s(c, q[0]) : (void)gates::sdg(c, q[0]); return true;
    case tok::kT: inv ? (void)gates::tdg(c, q[0]) : (void)gates::t(c, q[0]); return true;
    case tok::kTdg: inv ? (void)gates::t(c, q[0]) : (void)gates::tdg(c, q[0]); return true;
    case tok::kSx: inv ? (void)gates::sxdg(c, q[0]) : (void)gates::sx(c, q[0]); return true;
    case tok::kSxdg: inv ? (void)gates::sx(c, q[0]) : (void)gates::sxdg(c, q[0]); return true;
    case tok::kReset:
      if (q[0] >= c.total_qubits) return Fail(22, caret_backoff);
      gates::reset(c, q[0]);
      return true;
    case tok::kPhase: gates::p(c, sign * p[0], q[0]); return true;
    case tok::kRx: gates::rx(c, sign * p[0], q[0]); return true;
    case tok::kRy: gates::ry(c, sign * p[0], q[0]); return true;
    case tok::kRz: gates::rz(c, sign * p[0], q[0]); return true;
    case tok::kU1: gates::u1(c, sign * p[0], q[0]); return true;
    case tok::kU0: gates::u0(c, sign * p[0], q[0]); return true;
    case tok::kDelay: {
      const double d = std::trunc(p[0]);
      if (!(d >= 0 && d <= 2147483647.0)) return Fail(23, caret_backoff);
      gates::delay(c, static_cast<int32_t>(d), q[0], "ns");
      return true;
    }
    case tok::kR: gates::r(c, sign * p[0], p[1], q[0]); return true;
    case tok::kU2:
      // u2(phi, lambda) = u(pi/2, phi, lambda); its inverse is u(-pi/2, -lambda, -phi).
      if (inv) gates::u(c, -M_PI / 2, -p[1], -p[0], q[0]);
      else gates::u2(c, p[0], p[1], q[0]);
      return true;
    case tok::kU:
      inv ? (void)gates::u(c, -p[0], -p[2], -p[1], q[0]) : (void)gates::u(c, p[0], p[1], p[2], q[0]);
      return true;
    case tok::kUpperU:
    case tok::kU3:
      inv ? (void)gates::u3(c, -p[0], -p[2], -p[1], q[0]) : (void)gates::u3(c, p[0], p[1], p[2], q[0]);
      return true;
    case tok::kRv: gates::rv(c, sign * p[0], sign * p[1], sign * p[2], q[0]); return true;
    case tok::kCx:
    case tok::kCX: gates::cx(c, q[0], q[1]); return true;
    case tok::kCh: gates::ch(c, q[0], q[1]); return true;
    case tok::kCy: gates::cy(c, q[0], q[1]); return true;
    case tok::kCz: gates::cz(c, q[0], q[1]); return true;
    case tok::kSwap: gates::swap(c, q[0], q[1]); return true;
    case tok::kEcr: gates::ecr(c, q[0], q[1]); return true;
    case tok::kCs: inv ? (void)gates::csdg(c, q[0], q[1]) : (void)gates::cs(c, q[0], q[1]); return true;
    case tok::kCsdg: inv ? (void)gates::cs(c, q[0], q[1]) : (void)gates::csdg(c, q[0], q[1]); return true;
    case tok::kCt:
      if (inv) return Fail(95, caret_backoff);
      gates::ct(c, q[0], q[1]);
      return true;
    case tok::kCsx:
      // csx = (1 x h) cs (1 x h), so its inverse is (1 x h) csdg (1 x h).
      if (inv) {
        gates::h(c, q[1]);
        gates::csdg(c, q[0], q[1]);
        gates::h(c, q[1]);
      } else {
        gates::csx(c, q[0], q[1]);
      }
      return true;
    case tok::kIswap:
      if (inv) {
        gates::h(c, q[1]);
        gates::cx(c, q[1], q[0]);
        gates::cx(c, q[0], q[1]);
        gates::h(c, q[0]);
        gates::sdg(c, q[1]);
        gates::sdg(c, q[0]);
      } else {
        gates::iswap(c, q[0], q[1]);
      }
      return true;
    case tok::kDcx:
      if (inv) {
        gates::cx(c, q[1], q[0]);
        gates::cx(c, q[0], q[1]);
      } else {
        gates::dcx(c, q[0], q[1]);
      }
      return true;
    case tok::kCp: gates::cp(c, sign * p[0], q[0], q[1]); return true;
    case tok::kCrx: gates::crx(c, sign * p[0], q[0], q[1]); return true;
    case tok::kCry: gates::cry(c, sign * p[0], q[0], q[1]); return true;
    case tok::kCrz: gates::crz(c, sign * p[0], q[0], q[1]); return true;
    case tok::kCu1: gates::cu1(c, sign * p[0], q[0], q[1]); return true;
    case tok::kRxx: gates::rxx(c, sign * p[0], q[0], q[1]); return true;
    case tok::kRyy: gates::ryy(c, sign * p[0], q[0], q[1]); return true;
    case tok::kRzx: gates::rzx(c, sign * p[0], q[0], q[1]); return true;
    case tok::kRzz: gates::rzz(c, sign * p[0], q[0], q[1]); return true;
    case tok::kCu3:
      inv ? (void)gates::cu3(c, -p[0], -p[2], -p[1], q[0], q[1]) : (void)gates::cu3(c, p[0], p[1], p[2], q[0], q[1]);
      return true;
    case tok::kCu:
      inv ? (void)gates::cu(c, -p[0], -p[2], -p[1], -p[3], q[0], q[1]) : (void)gates::cu(c, p[0], p[1], p[2], p[3], q[0], q[1]);
      return true;
    case tok::kCcx: gates::ccx(c, q[0], q[1], q[2]); return true;
    case tok::kCswap: gates::cswap(c, q[0], q[1], q[2]); return true;
    case tok::kRccx:
      // rccx is diagonal-phase times ccx; its inverse is not itself.
      if (inv) return Fail(95, caret_backoff);
      gates::rccx(c, q[0], q[1], q[2]);
      return true;
    case tok::kC3x: operations::C3X(c, q[0], q[1], q[2], q[3], ""); return true;
    case tok::kC4x: operations::C4X(c, q[0], q[1], q[2], q[3], q[4], ""); return true;
    case tok::kRc3x:
    case tok::kC3Sqrtx:
      // Neither is its own inverse, and no inverse network is recorded for them.
      if (inv) return Fail(95, caret_backoff);
      if (id == tok::kRc3x) operations::RCCCX(c, q[0], q[1], q[2], q[3], "");
      else operations::C3SqrtX(c, q[0], q[1], q[2], q[3], "");
      return true;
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

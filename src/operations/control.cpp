// control: the whole circuit applied only when n new control qubits are 1
// (or, with a control state, in the chosen state).
#include <algorithm>
#include <stdexcept>

#include "circuit/errors.h"
#include "circuit/gate_names.h"
#include "circuit/text_helpers.h"
#include "gates/gate_methods.h"
#include "operations/circuit_operations.h"
#include "operations/multi_controlled.h"
#include "operations/record_helpers.h"

namespace operations {

using namespace detail;

namespace {

using namespace gate_id;

[[noreturn]] void Unsupported(const Instruction& r) {
  throw RunTimeError("Gate " + GetGateName(r) + " is not supported at this time for this operation");
}

struct Controller {
  QuantumCircuit& qc;  // the new circuit
  uint64_t n;          // number of new controls, qubits 0 .. n-1

  std::vector<uint64_t> Controls() const {
    std::vector<uint64_t> c(n);
    for (uint64_t k = 0; k < n; ++k) c[k] = k;
    return c;
  }
  // The new controls followed by shifted qubits of the record, ascending.
  std::vector<uint64_t> ControlsWith(const std::vector<uint64_t>& extra) const {
    std::vector<uint64_t> c = Controls();
    for (uint64_t q : extra) c.push_back(q + n);
    std::sort(c.begin() + static_cast<std::ptrdiff_t>(n), c.end());
    return c;
  }

  // e^{i phi} when every qubit of qubits (ascending) is 1.
  void PhaseOn(const std::vector<uint64_t>& qubits, double phi, InstructionList& d) const {
    if (phi == 0.0) return;
    if (qubits.size() == 1) {
      AppendP(qc, qubits[0], phi, d, "");
    } else {
      const std::vector<uint64_t> rest(qubits.begin(), qubits.end() - 1);
      AppendMCP(qc, rest, qubits.back(), d, "", phi);
    }
  }

  // Controlled e^{i gamma} U(theta, phi, lambda) with the given controls.
  void ControlledU(const std::vector<uint64_t>& controls, uint64_t target, double theta, double phi, double lambda,
                   double gamma, InstructionList& d) const {
    if (controls.size() == 1) {
      AppendCU(qc, controls[0], target, {theta, phi, lambda, gamma}, d, "");
      return;
    }
    AppendMCU3(qc, controls, target, d, "", theta, phi, lambda);
    PhaseOn(controls, gamma, d);
  }

  void Record(const Instruction& r, InstructionList& d) const;
  void Composite(const Instruction& r, InstructionList& d) const;
  void Symbolic(const Instruction& r, InstructionList& d) const;
};

void Controller::Composite(const Instruction& r, InstructionList& d) const {
  const auto& q = r.qubits;
  if (q.empty()) Unsupported(r);
  const std::vector<uint64_t> all_but_last(q.begin(), q.end() - 1);
  const std::vector<uint64_t> cc = ControlsWith(all_but_last);
  const uint64_t t = q.back() + n;
  const bool symbolic = r.params.empty() && !r.param_names.empty();
  auto param = [&](std::size_t i) { return Parameter(r.param_names.at(i)); };
  switch (r.composite_kind) {
    case CompositeKind::kCCX:
    case CompositeKind::kC3X:
    case CompositeKind::kC4X:
    case CompositeKind::kMCX: AppendMCX(qc, cc, t, d, ""); return;
    case CompositeKind::kCCZ:
    case CompositeKind::kMCZ: AppendMCZ(qc, cc, t, d, ""); return;
    case CompositeKind::kMCY: AppendMCY(qc, cc, t, d, ""); return;
    case CompositeKind::kMCH: AppendMCH(qc, cc, t, d, ""); return;
    case CompositeKind::kMCS: AppendMCS(qc, cc, t, d, ""); return;
    case CompositeKind::kMCT: AppendMCT(qc, cc, t, d, ""); return;
    case CompositeKind::kMCP:
    case CompositeKind::kMCR1:
      if (symbolic) {
        AppendMCPParameter(qc, param(0), cc, t, d, "");
      } else {
        AppendMCP(qc, cc, t, d, "", r.params.at(0));
      }
      return;
    case CompositeKind::kMCRX:
      symbolic ? AppendMCRXParameter(qc, param(0), cc, t, d, "") : AppendMCRX(qc, cc, t, d, "", r.params.at(0));
      return;
    case CompositeKind::kMCRY:
      symbolic ? AppendMCRYParameter(qc, param(0), cc, t, d, "") : AppendMCRY(qc, cc, t, d, "", r.params.at(0));
      return;
    case CompositeKind::kMCRZ:
      symbolic ? AppendMCRZParameter(qc, param(0), cc, t, d, "") : AppendMCRZ(qc, cc, t, d, "", r.params.at(0));
      return;
    case CompositeKind::kMCU3:
      if (symbolic) {
        AppendMCU3Parameter(qc, param(0), param(1), param(2), cc, t, d, "");
      } else {
        AppendMCU3(qc, cc, t, d, "", r.params.at(0), r.params.at(1), r.params.at(2));
      }
      return;
    case CompositeKind::kC3SqrtX:  // sqrt(X) = e^{i pi/4} RX(pi/2)
      AppendMCRX(qc, cc, t, d, "", kPi / 2);
      PhaseOn(cc, kPi / 4, d);
      return;
    case CompositeKind::kCSWAP: {
      // cswap(c, a, b) = cx(b, a) ccx(c, a, b) cx(b, a); only the middle needs the controls.
      const uint64_t a = q.at(1) + n, b = q.at(2) + n;
      AppendCX(qc, b, a, d, "");
      AppendMCX(qc, ControlsWith({q.at(0), q.at(1)}), b, d, "");
      AppendCX(qc, b, a, d, "");
      return;
    }
    default: {
      // Any other composite is re-created with its records controlled one by one.
      std::vector<uint64_t> qubits = Controls();
      for (uint64_t x : q) qubits.push_back(x + n);
      InstructionPtr composite = NewComposite(qc, qubits, r.num_controls + n, r.label + "_" + std::to_string(n), "");
      composite->composite_kind = CompositeKind::kNone;
      composite->params = r.params;
      composite->param_names = r.param_names;
      for (const auto& nested : r.nested) Record(*nested, composite->nested);
      d.push_back(std::move(composite));
      return;
    }
  }
}

void Controller::Symbolic(const Instruction& r, InstructionList& d) const {
  const auto& q = r.qubits;
  auto name = [&](std::size_t i) { return r.param_names.at(i); };
  auto single = [&] { return ControlsWith({}); };
  auto one_more = [&] { return ControlsWith({q.at(0)}); };
  switch (r.gate_id) {
    case kPSym:
    case kU1Sym: AppendMCPParameter(qc, Parameter(name(0)), single(), q.at(0) + n, d, ""); return;
    case kRXSym: AppendMCRXParameter(qc, Parameter(name(0)), single(), q.at(0) + n, d, ""); return;
    case kRYSym: AppendMCRYParameter(qc, Parameter(name(0)), single(), q.at(0) + n, d, ""); return;
    case kRZSym: AppendMCRZParameter(qc, Parameter(name(0)), single(), q.at(0) + n, d, ""); return;
    case kUSym:
      AppendMCU3Parameter(qc, Parameter(name(0)), Parameter(name(1)), Parameter(name(2)), single(), q.at(0) + n, d,
                          "");
      return;
    case kU2Sym:
      AppendMCU3Parameter(qc, Parameter(DoubleToString(kPi / 2)), Parameter(name(0)), Parameter(name(1)), single(),
                          q.at(0) + n, d, "");
      return;
    case kU0Sym: return;
    case kCPSym:
    case kCU1Sym:
    case kCR1Sym: AppendMCPParameter(qc, Parameter(name(0)), one_more(), q.at(1) + n, d, ""); return;
    case kCRXSym: AppendMCRXParameter(qc, Parameter(name(0)), one_more(), q.at(1) + n, d, ""); return;
    case kCRYSym: AppendMCRYParameter(qc, Parameter(name(0)), one_more(), q.at(1) + n, d, ""); return;
    case kCRZSym: AppendMCRZParameter(qc, Parameter(name(0)), one_more(), q.at(1) + n, d, ""); return;
    case kCU3Sym:
      AppendMCU3Parameter(qc, Parameter(name(0)), Parameter(name(1)), Parameter(name(2)), one_more(), q.at(1) + n,
                          d, "");
      return;
    default: Unsupported(r);
  }
}

void Controller::Record(const Instruction& r, InstructionList& d) const {
  if (r.has_condition) Unsupported(r);
  if (r.gate_id == kComposite) {
    Composite(r, d);
    return;
  }
  if (!r.param_names.empty()) {
    Symbolic(r, d);
    return;
  }
  const auto& q = r.qubits;
  auto p = [&](std::size_t i) { return r.params.at(i); };
  const bool one = n == 1;
  auto single = [&] { return ControlsWith({}); };
  auto one_more = [&] { return ControlsWith({q.at(0)}); };
  auto t0 = [&] { return q.at(0) + n; };
  auto t1 = [&] { return q.at(1) + n; };
  switch (r.gate_id) {
    case kBarrier:
    case kBarrierAlt:
    case kI:
    case kId:
    case kU0: return;
    case kH: AppendMCH(qc, single(), t0(), d, ""); return;
    case kX: AppendMCX(qc, single(), t0(), d, ""); return;
    case kY: AppendMCY(qc, single(), t0(), d, ""); return;
    case kZ:
      if (n == 2) {
        gates::AppendCCZ(qc, 0, 1, t0(), d, "");
      } else {
        AppendMCZ(qc, single(), t0(), d, "");
      }
      return;
    case kS: AppendMCS(qc, single(), t0(), d, ""); return;
    case kT: AppendMCT(qc, single(), t0(), d, ""); return;
    case kSdg: one ? AppendCP(qc, 0, t0(), -kPi / 2, d, "") : AppendMCP(qc, single(), t0(), d, "", -kPi / 2); return;
    case kTdg: one ? AppendCP(qc, 0, t0(), -kPi / 4, d, "") : AppendMCP(qc, single(), t0(), d, "", -kPi / 4); return;
    case kSX:  // e^{i pi/4} RX(pi/2)
    case kSXdg: {
      const double sign = r.gate_id == kSX ? 1.0 : -1.0;
      ControlledU(single(), t0(), sign * kPi / 2, -kPi / 2, kPi / 2, sign * kPi / 4, d);
      return;
    }
    case kP:
    case kR1:
    case kR1Sym: one ? AppendCP(qc, 0, t0(), p(0), d, "") : AppendMCP(qc, single(), t0(), d, "", p(0)); return;
    case kU1: one ? AppendCU1(qc, 0, t0(), p(0), d, "") : AppendMCP(qc, single(), t0(), d, "", p(0)); return;
    case kRX:
      one ? AppendTwo(qc, kCRX, 0, t0(), {p(0)}, d, "", [&](auto tag) { return CRXMatrix<decltype(tag)>(p(0)); })
          : AppendMCRX(qc, single(), t0(), d, "", p(0));
      return;
    case kRY:
      one ? AppendTwo(qc, kCRY, 0, t0(), {p(0)}, d, "", [&](auto tag) { return CRYMatrix<decltype(tag)>(p(0)); })
          : AppendMCRY(qc, single(), t0(), d, "", p(0));
      return;
    case kRZ:
      one ? AppendTwo(qc, kCRZ, 0, t0(), {p(0)}, d, "", [&](auto tag) { return CRZMatrix<decltype(tag)>(p(0)); })
          : AppendMCRZ(qc, single(), t0(), d, "", p(0));
      return;
    case kU:
    case kU3: ControlledU(single(), t0(), p(0), p(1), p(2), 0.0, d); return;
    case kU2: ControlledU(single(), t0(), kPi / 2, p(0), p(1), 0.0, d); return;
    case kR:  // R(theta, phi) = U(theta, phi - pi/2, pi/2 - phi)
      ControlledU(single(), t0(), p(0), p(1) - kPi / 2, kPi / 2 - p(1), 0.0, d);
      return;
    case kCX:
    case kCXAlt: AppendMCX(qc, one_more(), t1(), d, ""); return;
    case kCY: AppendMCY(qc, one_more(), t1(), d, ""); return;
    case kCZ:
      if (one) {
        gates::AppendCCZ(qc, 0, t0(), t1(), d, "");
      } else {
        AppendMCZ(qc, one_more(), t1(), d, "");
      }
      return;
    case kCH: AppendMCH(qc, one_more(), t1(), d, ""); return;
    case kCS: AppendMCS(qc, one_more(), t1(), d, ""); return;
    case kCSdg: AppendMCP(qc, one_more(), t1(), d, "", -kPi / 2); return;
    case kCT: AppendMCT(qc, one_more(), t1(), d, ""); return;
    case kCP:
    case kCU1:
    case kCR1: AppendMCP(qc, one_more(), t1(), d, "", p(0)); return;
    case kCRX: AppendMCRX(qc, one_more(), t1(), d, "", p(0)); return;
    case kCRY: AppendMCRY(qc, one_more(), t1(), d, "", p(0)); return;
    case kCRZ: AppendMCRZ(qc, one_more(), t1(), d, "", p(0)); return;
    case kCU3: ControlledU(one_more(), t1(), p(0), p(1), p(2), 0.0, d); return;
    case kCU: ControlledU(one_more(), t1(), p(0), p(1), p(2), p(3), d); return;
    case kCSX: ControlledU(one_more(), t1(), kPi / 2, -kPi / 2, kPi / 2, kPi / 4, d); return;
    case kSWAP:
      if (one) {
        gates::AppendCSWAP(qc, 0, t0(), t1(), d, "");
      } else {
        AppendCX(qc, t1(), t0(), d, "");
        AppendMCX(qc, one_more(), t1(), d, "");
        AppendCX(qc, t1(), t0(), d, "");
      }
      return;
    default: Unsupported(r);
  }
}

}  // namespace

std::shared_ptr<QuantumCircuit> Control(const QuantumCircuit& qc, int32_t num_ctrl_qubits, const std::string& label,
                                        const std::string& ctrl_state) {
  if (num_ctrl_qubits < 1) throw RunTimeError("Atleast one control qubit is expected.");
  const uint64_t n = static_cast<uint64_t>(num_ctrl_qubits);
  if (!ctrl_state.empty()) {
    if (ctrl_state.size() != n) {
      throw RunTimeError("Number of control qubits should match the length of control state string");
    }
    for (char c : ctrl_state) {
      if (c != '0' && c != '1') throw RunTimeError("Control state string has illegal characters.");
    }
  }
  const uint64_t total = qc.total_qubits + n;
  if (total < 1 || total > 1000) throw std::range_error("Invalid number of qubits passed.");
  if (qc.num_clbits > 1000) throw std::range_error("Invalid number of classical bits passed.");
  const uint64_t clbits = qc.num_clbits > 0 ? qc.num_clbits : total;

  // Built completely before anything is shown; a refused record drops it.
  auto result = std::make_shared<QuantumCircuit>(total, clbits, label.empty() ? std::string("controlled") : label);
  result->num_ctrl_qubits = n;
  Controller controller{*result, n};
  InstructionList body;
  // Control k is character length-1-k; a '0' control is active on |0>.
  auto frame = [&]() {
    for (uint64_t k = 0; k < ctrl_state.size(); ++k) {
      if (ctrl_state[ctrl_state.size() - 1 - k] == '0') {
        AppendOne(*result, kX, k, {}, body, "", [](auto tag) {
          using T = decltype(tag);
          return GateMatrix<T>(GateMatrixX<T>);
        });
      }
    }
  };
  frame();
  controller.PhaseOn(controller.Controls(), qc.global_phase, body);
  for (const auto& r : qc.instructions) controller.Record(*r, body);
  frame();
  result->instructions.splice(result->instructions.end(), body);
  if (label.empty()) result->SetDefaultName();
  if (qc.num_clbits == 0) QuantumCircuit::PrintClassicalBitsNotice();
  return result;
}

}  // namespace operations

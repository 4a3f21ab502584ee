// control: the whole circuit applied only when n new control qubits are 1
// (or, with a control state, in the chosen state).
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "circuit/circuit_copy.h"
#include "circuit/composite_nesting.h"
#include "circuit/errors.h"
#include "circuit/gate_names.h"
#include "circuit/gate_table_columns.h"
#include "circuit/quantum_circuit.h"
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

// ---- how each gate kind is controlled ----
// A kind is controlled as one family of multi-controlled gate: the record's
// qubits but its last (the last two for Swap) join the new controls, the last
// is the target, and the family's angles are linear in the record's angles.
// (The gate table's CONTROL column names the family of each kind.)
enum class ControlFamily : uint8_t {
  kDropped, kX, kY, kZ, kH, kS, kT, kP, kU1, kRX, kRY, kRZ, kU, kSwap, kTwin, kComposite, kNone
};

constexpr int FamilyAngles(ControlFamily f) {
  switch (f) {
    case ControlFamily::kP:
    case ControlFamily::kU1:
    case ControlFamily::kRX:
    case ControlFamily::kRY:
    case ControlFamily::kRZ: return 1;
    case ControlFamily::kU: return 4;  // theta, phi, lambda and a phase gamma
    default: return 0;
  }
}

// scale * a[index] + offset; index -1: the constant offset; -2: no angle.
struct AngleForm {
  int index = -2;
  double scale = 0;
  double offset = 0;
};
constexpr AngleForm A(int i) { return {i, 1.0, 0.0}; }
constexpr AngleForm Const(double v) { return {-1, 0.0, v}; }
constexpr AngleForm Linear(int i, double scale, double offset) { return {i, scale, offset}; }

struct ControlRule {
  int32_t id;
  ControlFamily family;
  AngleForm angles[4];
};

#define HFL_CR_ARGS(RULE) HFL_GT_PICK(HFL_CR_ARGS_, RULE)
#define HFL_CR_ARGS_Controlled(...) (__VA_ARGS__)
#define HFL_CR_ARGS_ControlDropped (Dropped)
#define HFL_CR_ARGS_ControlledAsTwin (Twin)
#define HFL_CR_ARGS_ControlledByComposite (Composite)
#define HFL_CR_ARGS_NotControllable (None)
#define HFL_CR_MAKE(id, Family, ...) {id, ControlFamily::k##Family, {__VA_ARGS__}},
#define HFL_GATE_CONTROL(Key, id, RULE) HFL_GT_CALL(HFL_CR_MAKE, id, HFL_GT_UNPAREN HFL_CR_ARGS(RULE))

// Rows without a kind (id 0) make composites only.
constexpr ControlRule kControlRules[] = {
#include "circuit/gate_table.def"
};

// Every kind has exactly one rule (the table's rows give one each, so this
// holds the derived ones to it too), giving its family as many angles as the
// family takes.
constexpr bool EveryKindHasOneControlRule() {
  for (const GateKindRow& kind : GateKinds) {
    int found = 0;
    for (const ControlRule& rule : kControlRules) found += rule.id == kind.id;
    if (found != 1) return false;
  }
  for (const ControlRule& rule : kControlRules) {
    if (rule.id == 0) {
      if (rule.family != ControlFamily::kComposite) return false;
      continue;
    }
    const int kind = GateKindIndex(rule.id);
    if (kind < 0) return false;
    if (rule.family == ControlFamily::kTwin && GateKinds[kind].twin == 0) return false;
    int angles = 0;
    while (angles < 4 && rule.angles[angles].index != -2) ++angles;
    if (angles != FamilyAngles(rule.family)) return false;
  }
  return true;
}
static_assert(EveryKindHasOneControlRule(), "every gate kind needs exactly one control rule that fits its family");

const ControlRule* FindControlRule(int32_t id) {
  if (id == 0) return nullptr;
  for (const ControlRule& rule : kControlRules) {
    if (rule.id == id) return &rule;
  }
  return nullptr;
}

struct Controller {
  QuantumCircuit& qc;             // the new circuit
  uint64_t n;                     // number of new controls, qubits 0 .. n-1
  const InterruptionCheck& check;  // looked at before each record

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

  // Swap of a and b under the given controls: cswap(c, a, b) = cx(b, a)
  // ccx(c, a, b) cx(b, a), and only the middle needs the controls.
  void ControlledSwap(const std::vector<uint64_t>& controls, uint64_t a, uint64_t b, InstructionList& d) const {
    if (controls.size() == 1) {
      gates::AppendCSWAP(qc, controls[0], a, b, d, "");
      return;
    }
    std::vector<uint64_t> with_a = controls;
    with_a.insert(std::upper_bound(with_a.begin() + static_cast<std::ptrdiff_t>(n), with_a.end(), a), a);
    AppendCX(qc, b, a, d, "");
    AppendMCX(qc, with_a, b, d, "");
    AppendCX(qc, b, a, d, "");
  }

  // Appends the controlled form of every record of list to d.
  void Records(const InstructionList& list, InstructionList& d) const;
  // Appends the controlled form of r to d, but for a composite that is
  // re-created record by record: that one is returned, empty, for the
  // caller to fill with the controlled forms of r's records and append.
  InstructionPtr Record(const Instruction& r, InstructionList& d) const;
  InstructionPtr Composite(const Instruction& r, InstructionList& d) const;
  void Numeric(const Instruction& r, const ControlRule& rule, InstructionList& d) const;
  void Symbolic(const Instruction& r, const ControlRule& rule, InstructionList& d) const;
};

// The family a composite of this kind is controlled as, its angles in the
// composite's own order; kNone for the kinds controlled by hand below.
ControlRule CompositeRule(CompositeKind kind) {
  using F = ControlFamily;
  switch (kind) {
    case CompositeKind::kCCX:
    case CompositeKind::kC3X:
    case CompositeKind::kC4X:
    case CompositeKind::kMCX: return {0, F::kX, {}};
    case CompositeKind::kMCY: return {0, F::kY, {}};
    case CompositeKind::kMCH: return {0, F::kH, {}};
    case CompositeKind::kMCS: return {0, F::kS, {}};
    case CompositeKind::kMCT: return {0, F::kT, {}};
    case CompositeKind::kMCP:
    case CompositeKind::kMCR1: return {0, F::kP, {A(0)}};
    case CompositeKind::kMCRX: return {0, F::kRX, {A(0)}};
    case CompositeKind::kMCRY: return {0, F::kRY, {A(0)}};
    case CompositeKind::kMCRZ: return {0, F::kRZ, {A(0)}};
    case CompositeKind::kMCU3: return {0, F::kU, {A(0), A(1), A(2), Const(0)}};
    case CompositeKind::kCSWAP: return {0, F::kSwap, {}};
    default: return {0, F::kNone, {}};
  }
}

InstructionPtr Controller::Composite(const Instruction& r, InstructionList& d) const {
  const auto& q = r.qubits;
  if (q.empty()) Unsupported(r);
  // The phase the composite applies whenever it runs becomes a phase on the
  // controls, as a circuit's own global phase does.
  const ControlRule rule = CompositeRule(r.composite_kind);
  if (rule.family != ControlFamily::kNone) {
    const bool symbolic = r.params.empty() && !r.param_names.empty();
    symbolic ? Symbolic(r, rule, d) : Numeric(r, rule, d);
    PhaseOn(Controls(), r.global_phase, d);
    return nullptr;
  }
  const std::vector<uint64_t> all_but_last(q.begin(), q.end() - 1);
  const std::vector<uint64_t> cc = ControlsWith(all_but_last);
  const uint64_t t = q.back() + n;
  switch (r.composite_kind) {
    case CompositeKind::kCCZ:
    case CompositeKind::kMCZ:
      AppendMCZ(qc, cc, t, d, "");
      PhaseOn(Controls(), r.global_phase, d);
      return nullptr;
    case CompositeKind::kC3SqrtX:  // sqrt(X) = e^{i pi/4} RX(pi/2)
      AppendMCRX(qc, cc, t, d, "", kPi / 2);
      PhaseOn(cc, kPi / 4, d);
      PhaseOn(Controls(), r.global_phase, d);
      return nullptr;
    default: {
      // Any other composite is re-created with its records controlled one by one.
      std::vector<uint64_t> qubits = Controls();
      for (uint64_t x : q) qubits.push_back(x + n);
      InstructionPtr composite = NewComposite(qc, qubits, r.num_controls + n, r.label + "_" + std::to_string(n), "");
      composite->composite_kind = CompositeKind::kNone;
      composite->params = r.params;
      composite->param_names = r.param_names;
      PhaseOn(Controls(), r.global_phase, composite->nested);
      return composite;
    }
  }
}

void Controller::Numeric(const Instruction& r, const ControlRule& rule, InstructionList& d) const {
  const std::size_t targets = rule.family == ControlFamily::kSwap ? 2 : 1;
  const auto& q = r.qubits;
  if (q.size() < targets) Unsupported(r);
  // The new controls with the record's qubits but its targets, and the targets, shifted.
  const std::vector<uint64_t> c =
      ControlsWith(std::vector<uint64_t>(q.begin(), q.end() - static_cast<std::ptrdiff_t>(targets)));
  const uint64_t t = q.back() + n;
  const uint64_t first_target = q[q.size() - targets] + n;  // Swap: the other target
  double a[4] = {0, 0, 0, 0};
  for (int k = 0; k < FamilyAngles(rule.family); ++k) {
    const AngleForm& f = rule.angles[k];
    if (f.index < 0) {
      a[k] = f.offset;
    } else {
      const double x = r.params.at(static_cast<std::size_t>(f.index));
      a[k] = f.scale == 1.0 && f.offset == 0.0 ? x : f.scale * x + f.offset;
    }
  }
  const bool one = c.size() == 1;
  switch (rule.family) {
    case ControlFamily::kDropped: return;
    case ControlFamily::kX: AppendMCX(qc, c, t, d, ""); return;
    case ControlFamily::kY: AppendMCY(qc, c, t, d, ""); return;
    case ControlFamily::kH: AppendMCH(qc, c, t, d, ""); return;
    case ControlFamily::kS: AppendMCS(qc, c, t, d, ""); return;
    case ControlFamily::kT: AppendMCT(qc, c, t, d, ""); return;
    case ControlFamily::kZ:
      // Two controls make the ccz composite the gate methods record.
      c.size() == 2 ? gates::AppendCCZ(qc, c[0], c[1], t, d, "") : AppendMCZ(qc, c, t, d, "");
      return;
    case ControlFamily::kP: one ? AppendCP(qc, c[0], t, a[0], d, "") : AppendMCP(qc, c, t, d, "", a[0]); return;
    case ControlFamily::kU1: one ? AppendCU1(qc, c[0], t, a[0], d, "") : AppendMCP(qc, c, t, d, "", a[0]); return;
    case ControlFamily::kRX:
      one ? gates::AppendCRX(qc, c[0], t, d, "", a[0]) : AppendMCRX(qc, c, t, d, "", a[0]);
      return;
    case ControlFamily::kRY:
      one ? gates::AppendCRY(qc, c[0], t, d, "", a[0]) : AppendMCRY(qc, c, t, d, "", a[0]);
      return;
    case ControlFamily::kRZ:
      one ? gates::AppendCRZ(qc, c[0], t, d, "", a[0]) : AppendMCRZ(qc, c, t, d, "", a[0]);
      return;
    case ControlFamily::kU: ControlledU(c, t, a[0], a[1], a[2], a[3], d); return;
    case ControlFamily::kSwap: ControlledSwap(c, first_target, t, d); return;
    case ControlFamily::kTwin:
    case ControlFamily::kComposite:
    case ControlFamily::kNone: break;
  }
  Unsupported(r);
}

// A symbolic record: its numeric twin's family with the parameters by name.
void Controller::Symbolic(const Instruction& r, const ControlRule& rule, InstructionList& d) const {
  if (rule.family == ControlFamily::kDropped) return;
  std::vector<Parameter> angles;
  for (int k = 0; k < FamilyAngles(rule.family); ++k) {
    const AngleForm& f = rule.angles[k];
    if (f.index < 0) {
      angles.emplace_back(DoubleToString(f.offset));  // a number text stands for itself
    } else if (f.scale == 1.0 && f.offset == 0.0) {
      angles.emplace_back(r.param_names.at(static_cast<std::size_t>(f.index)));
    } else {
      Unsupported(r);
    }
  }
  const auto& q = r.qubits;
  if (q.empty()) Unsupported(r);
  const std::vector<uint64_t> c = ControlsWith(std::vector<uint64_t>(q.begin(), q.end() - 1));
  const uint64_t t = q.back() + n;
  switch (rule.family) {
    case ControlFamily::kP:
    case ControlFamily::kU1: AppendMCPParameter(qc, angles[0], c, t, d, ""); return;
    case ControlFamily::kRX: AppendMCRXParameter(qc, angles[0], c, t, d, ""); return;
    case ControlFamily::kRY: AppendMCRYParameter(qc, angles[0], c, t, d, ""); return;
    case ControlFamily::kRZ: AppendMCRZParameter(qc, angles[0], c, t, d, ""); return;
    case ControlFamily::kU:
      // A multi-controlled u takes no phase: a nonzero gamma has no symbolic form here.
      if (rule.angles[3].index == -1 && rule.angles[3].offset == 0.0) {
        AppendMCU3Parameter(qc, angles[0], angles[1], angles[2], c, t, d, "");
        return;
      }
      break;
    default: break;
  }
  Unsupported(r);
}

InstructionPtr Controller::Record(const Instruction& r, InstructionList& d) const {
  if (r.has_condition) Unsupported(r);
  if (r.gate_id == kComposite) return Composite(r, d);
  const ControlRule* rule = FindControlRule(r.gate_id);
  if (rule == nullptr) Unsupported(r);
  if (rule->family == ControlFamily::kTwin) {
    const ControlRule* numeric = FindControlRule(FindGateKind(r.gate_id)->twin);
    if (r.param_names.empty() || numeric == nullptr) Unsupported(r);
    Symbolic(r, *numeric, d);
  } else {
    if (!r.param_names.empty()) Unsupported(r);
    Numeric(r, *rule, d);
  }
  return nullptr;
}

void Controller::Records(const InstructionList& list, InstructionList& d) const {
  // The re-created composites being filled, innermost last.
  std::vector<InstructionPtr> filling;
  auto into = [&]() -> InstructionList& { return filling.empty() ? d : filling.back()->nested; };
  WalkNested(
      list,
      [&](const Instruction& r) {
        PollInterruption(check);
        InstructionPtr composite = Record(r, into());
        if (!composite) return false;
        filling.push_back(std::move(composite));
        return true;
      },
      [&](const Instruction&) {
        InstructionPtr full = std::move(filling.back());
        filling.pop_back();
        into().push_back(std::move(full));
      });
}

// The circuit the controlled records go into: one quantum register of total
// qubits, and one classical register of clbits bits, unless the source marks
// its registers (circuit/shown_clbits.h): then copies of its registers, with
// their marks, so that the result shows the bits the source shows.
std::shared_ptr<QuantumCircuit> ControlledCircuit(const CircuitCopy& source, uint64_t total, uint64_t clbits,
                                                  const std::string& name) {
  const auto marked = [](const auto& reg) { return reg->is_output || reg->discards; };
  if (source.num_clbits == 0 ||
      std::none_of(source.classical_registers.begin(), source.classical_registers.end(), marked)) {
    return std::make_shared<QuantumCircuit>(total, clbits, name);
  }
  CircuitRegisters registers;
  registers.quantum.push_back(std::make_shared<QuantumRegister>());
  registers.quantum.back()->size = static_cast<int32_t>(total);
  for (const auto& reg : source.classical_registers) {
    registers.classical.push_back(std::make_shared<ClassicalRegister>(*reg));
  }
  return std::make_shared<QuantumCircuit>(registers, name, 0.0);
}

}  // namespace

std::shared_ptr<QuantumCircuit> Control(const QuantumCircuit& qc, int32_t num_ctrl_qubits, const std::string& label,
                                        const std::string& ctrl_state, const CallerWalk& walk) {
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
  // The controlled forms grow with the controls (each multi-controlled
  // decomposition doubles): they are made from a copy of the circuit, which
  // reads it only while the caller keeps it still (see caller_walk.h).
  auto source = std::make_unique<CircuitCopy>(
      ReadStill(walk, [&qc](const InterruptionCheck& still) { return CopyCircuit(qc, still); }));
  const uint64_t total = source->total_qubits + n;
  if (total < 1 || total > 1000) throw std::range_error("Invalid number of qubits passed.");
  const uint64_t source_clbits = source->num_clbits;
  if (source_clbits > 1000) throw std::range_error("Invalid number of classical bits passed.");
  const uint64_t clbits = source_clbits > 0 ? source_clbits : total;

  // Built completely before anything is shown; a refused record drops it.
  auto result = ControlledCircuit(*source, total, clbits, label.empty() ? std::string("controlled") : label);
  result->num_ctrl_qubits = n;
  // The controls act on the records; the bits start where the circuit's start.
  std::copy_n(source->clbit_slots.begin(), std::min(source->clbit_slots.size(), result->clbit_slots.size()),
              result->clbit_slots.begin());
  // What the records were decided on reading stays what they need.
  result->clbit_reads = source->clbit_reads;
  Controller controller{*result, n, walk.check};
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
  RunUnlocked(walk.unlocked, [&] {
    frame();
    controller.PhaseOn(controller.Controls(), source->global_phase, body);
    controller.Records(source->records, body);
    frame();
    // Each control adds a level or two where a gate becomes a multi-controlled
    // composite.
    CheckCompositeNesting(CompositeNesting(body));
    source.reset();
  });
  result->instructions.splice(result->instructions.end(), body);
  if (label.empty()) result->SetDefaultName();
  if (source_clbits == 0) QuantumCircuit::PrintClassicalBitsNotice();
  return result;
}

}  // namespace operations

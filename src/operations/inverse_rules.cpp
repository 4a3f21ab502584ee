// The inverse rules of the gate-table rows (their INVERSE column), and the
// records each rule appends.
#include "operations/inverse_rules.h"

#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "circuit/errors.h"
#include "circuit/gate_ids.h"
#include "circuit/gate_matrix_eigen.h"
#include "circuit/gate_names.h"
#include "circuit/gate_table_columns.h"
#include "gates/gate_methods.h"
#include "operations/record_helpers.h"

namespace operations {

namespace {

using namespace gate_id;
using detail::kPi;

// A record's angles, read with a bounds check.
struct Angles {
  const std::vector<double>& values;
  double operator[](std::size_t i) const { return values.at(i); }
};

// Where a rule appends: the record it undoes, the circuit and the list.
struct Site {
  QuantumCircuit& qc;
  const Instruction& r;
  InstructionList& list;

  uint64_t q(std::size_t i) const { return r.qubits.at(i); }

  // A record through a gate's append routine, on the record's qubits, with
  // the given angles (as many as the routine takes, or it fails to compile).
  template <class... A, class... V>
  void Append(void (*append)(QuantumCircuit&, uint64_t, InstructionList&, std::string, A...), V... angles) const {
    append(qc, q(0), list, r.label, angles...);
  }
  template <class... A, class... V>
  void Append(void (*append)(QuantumCircuit&, uint64_t, uint64_t, InstructionList&, std::string, A...),
              V... angles) const {
    append(qc, q(0), q(1), list, r.label, angles...);
  }
  // The same gate with every angle negated.
  template <class Routine>
  void AppendNegated(Routine append) const {
    AppendNegated(append, std::make_index_sequence<AngleCount(Routine{})>{});
  }

 private:
  template <class... A>
  static constexpr std::size_t AngleCount(void (*)(QuantumCircuit&, uint64_t, InstructionList&, std::string, A...)) {
    return sizeof...(A);
  }
  template <class... A>
  static constexpr std::size_t AngleCount(
      void (*)(QuantumCircuit&, uint64_t, uint64_t, InstructionList&, std::string, A...)) {
    return sizeof...(A);
  }
  template <class Routine, std::size_t... I>
  void AppendNegated(Routine append, std::index_sequence<I...>) const {
    const Angles a{r.params};
    Append(append, -a[I]...);
  }
};

// ---- the rules that are short networks or formulas of their own ----

// csx = (1 x h) cs (1 x h): its inverse puts csdg between the same two h.
void ControlledSXInverse(const Site& s) {
  gates::AppendH(s.qc, s.q(1), s.list, s.r.label);
  s.Append(&gates::AppendCSdg);
  gates::AppendH(s.qc, s.q(1), s.list, s.r.label);
}

void DCXInverse(const Site& s) {
  gates::AppendCX(s.qc, s.q(1), s.q(0), s.list, s.r.label);
  gates::AppendCX(s.qc, s.q(0), s.q(1), s.list, s.r.label);
}

void ISwapInverse(const Site& s) {
  const uint64_t a = s.q(0), b = s.q(1);
  const std::string& l = s.r.label;
  gates::AppendH(s.qc, b, s.list, l);
  gates::AppendCX(s.qc, b, a, s.list, l);
  gates::AppendCX(s.qc, a, b, s.list, l);
  gates::AppendH(s.qc, a, s.list, l);
  gates::AppendSdg(s.qc, b, s.list, l);
  gates::AppendSdg(s.qc, a, s.list, l);
}

// ct has no inverse gate of its own: the controlled phase e^{-i pi/4} is one.
void ControlledTInverse(const Site& s) { s.Append(&gates::AppendCP, -kPi / 4); }

// r1 and cr1 records keep their own kind (they have no append routine).
void R1Inverse(const Site& s) {
  const double theta = -Angles{s.r.params}[0];
  detail::AppendOne(s.qc, s.r.gate_id, s.q(0), {theta}, s.list, s.r.label,
                    [&](auto tag) { return PhaseMatrix<decltype(tag)>(theta); });
}
void CR1Inverse(const Site& s) {
  const double theta = -Angles{s.r.params}[0];
  detail::AppendTwo(s.qc, s.r.gate_id, s.q(0), s.q(1), {theta}, s.list, s.r.label,
                    [&](auto tag) { return CPMatrix<decltype(tag)>(theta); });
}

// A matrix gate: the same record with the adjoint matrices.
void Adjoint(const Site& s) {
  InstructionList single{std::make_shared<Instruction>(s.r)};
  CopyInstructionList(single, s.list);
  s.list.back()->matrix_double = ToGateMatrix(AsEigen(s.r.matrix_double).adjoint());
  s.list.back()->matrix_float = ToGateMatrix(AsEigen(s.r.matrix_float).adjoint());
}

// ---- the rules of the gate table's INVERSE column ----
struct RuleRow {
  InverseRow row;
  int32_t id;  // 0 for a row without a kind
  InverseForm form;
  void (*append)(const Site&);
};

// A rule column: its tag word picks the row maker, its values follow the key.
#define HFL_IR_ARGS(RULE) HFL_GT_PICK(HFL_IR_ARGS_, RULE)
#define HFL_IR_ARGS_SelfInverse ()
#define HFL_IR_ARGS_NotInvertible ()
#define HFL_IR_ARGS_NegateAngles ()
#define HFL_IR_ARGS_InverseIs(...) (__VA_ARGS__)
#define HFL_IR_ARGS_InverseAngles(...) (__VA_ARGS__)
#define HFL_IR_ARGS_InverseNetwork(...) (__VA_ARGS__)
#define HFL_IR_ARGS_CircuitOnlyInverse(...) (__VA_ARGS__)
#define HFL_IR_OF_SelfInverse HFL_IR_SELF
#define HFL_IR_OF_NotInvertible HFL_IR_NONE
#define HFL_IR_OF_NegateAngles HFL_IR_NEGATE
#define HFL_IR_OF_InverseIs(...) HFL_IR_OTHER
#define HFL_IR_OF_InverseAngles(...) HFL_IR_ANGLES
#define HFL_IR_OF_InverseNetwork(...) HFL_IR_NETWORK
#define HFL_IR_OF_CircuitOnlyInverse(...) HFL_IR_CIRCUIT_ONLY
#define HFL_GATE_INVERSE(Key, id, RULE) \
  HFL_GT_CALL(HFL_GT_PICK(HFL_IR_OF_, RULE), InverseRow::k##Key, id, Key, HFL_GT_UNPAREN HFL_IR_ARGS(RULE))

#define HFL_IR_SELF(row, id, Key, ...) {row, id, InverseForm::kSelf, nullptr},
#define HFL_IR_NONE(row, id, Key, ...) {row, id, InverseForm::kNone, nullptr},
#define HFL_IR_NEGATE(row, id, Key, ...) \
  {row, id, InverseForm::kRecords, +[](const Site& s) { s.AppendNegated(&gates::Append##Key); }},
#define HFL_IR_OTHER(row, id, Key, Other) \
  {row, id, InverseForm::kRecords, +[](const Site& s) { s.Append(&gates::Append##Other); }},
#define HFL_IR_ANGLES(row, id, Key, Other, EXPRESSIONS)                      \
  {row, id, InverseForm::kRecords, +[](const Site& s) {                      \
     [[maybe_unused]] const Angles a{s.r.params};                            \
     s.Append(&gates::Append##Other, HFL_GT_UNPAREN EXPRESSIONS);            \
   }},
#define HFL_IR_NETWORK(row, id, Key, Function) {row, id, InverseForm::kRecords, &Function},
#define HFL_IR_CIRCUIT_ONLY(row, id, Key, Function) {row, id, InverseForm::kCircuitOnly, &Function},

constexpr RuleRow kRules[] = {
#include "circuit/gate_table.def"
};

// Every kind has exactly one rule (the table's rows give one each, so this
// holds the derived ones to it too), and the rows are in enumeration order.
constexpr bool EveryKindHasOneRule() {
  for (const GateKindRow& kind : GateKinds) {
    int found = 0;
    for (const RuleRow& rule : kRules) found += rule.id == kind.id;
    if (found != 1) return false;
  }
  for (std::size_t k = 0; k < std::size(kRules); ++k) {
    if (static_cast<std::size_t>(kRules[k].row) != k) return false;
    if (kRules[k].id != 0 && GateKindIndex(kRules[k].id) < 0) return false;
  }
  return true;
}
static_assert(EveryKindHasOneRule(), "every gate kind needs exactly one inverse rule");

const RuleRow* FindRule(int32_t id) {
  if (id == 0) return nullptr;
  for (const RuleRow& rule : kRules) {
    if (rule.id == id) return &rule;
  }
  return nullptr;
}

}  // namespace

InverseForm InverseFormOf(int32_t gate_id) {
  const RuleRow* rule = FindRule(gate_id);
  return rule != nullptr ? rule->form : InverseForm::kNone;
}

void AppendInverseRecords(QuantumCircuit& qc, const Instruction& r, InstructionList& list) {
  const RuleRow* rule = FindRule(r.gate_id);
  if (rule == nullptr || rule->append == nullptr) {
    throw std::logic_error("no inverse records for gate id " + std::to_string(r.gate_id));
  }
  rule->append(Site{qc, r, list});
}

InverseForm InverseFormOf(InverseRow row) { return kRules[static_cast<std::size_t>(row)].form; }

void AppendInverseRecords(QuantumCircuit& qc, InverseRow row, const std::vector<uint64_t>& qubits,
                          const std::vector<double>& params, InstructionList& list) {
  const RuleRow& rule = kRules[static_cast<std::size_t>(row)];
  if (rule.append == nullptr) throw std::logic_error("no inverse records for this gate");
  Instruction call;
  call.gate_id = rule.id;
  call.qubits = qubits;
  call.params = params;
  rule.append(Site{qc, call, list});
}

}  // namespace operations

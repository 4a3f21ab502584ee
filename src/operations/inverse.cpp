// inverse: the records in reverse order, each replaced by what its kind's
// inverse rule records.
#include "circuit/errors.h"
#include "circuit/gate_names.h"
#include "operations/circuit_operations.h"
#include "operations/inverse_rules.h"
#include "operations/record_helpers.h"

namespace operations {

using namespace detail;

namespace {

using namespace gate_id;

const char* const kCannotInvert = "This circuit cannot be inverted";

// Refused before anything is made. A symbolic record waits for the walk,
// which refuses it for its unbound parameters.
bool Refused(const Instruction& r) {
  const GateKindRow* kind = FindGateKind(r.gate_id);
  const bool symbolic = kind != nullptr && kind->twin != 0;
  return r.gate_id == kComposite || (!symbolic && InverseFormOf(r.gate_id) == InverseForm::kNone);
}

// Appends the inverse of r to out (one or more records), or throws.
void AppendInverse(QuantumCircuit& qc, const Instruction& r, InstructionList& out) {
  switch (InverseFormOf(r.gate_id)) {
    case InverseForm::kSelf: {
      InstructionList single;
      single.push_back(std::make_shared<Instruction>(r));
      CopyInstructionList(single, out);
      return;
    }
    case InverseForm::kRecords:
    case InverseForm::kCircuitOnly: AppendInverseRecords(qc, r, out); return;
    case InverseForm::kNone: break;
  }
  throw RunTimeError(kCannotInvert);
}

}  // namespace

std::shared_ptr<QuantumCircuit> Inverse(const QuantumCircuit& qc) {
  for (const auto& r : qc.instructions) {
    if (Refused(*r)) throw RunTimeError(kCannotInvert);
  }
  auto inverse = qc.CopyBesideRecords("");
  // The inverse has no layout to rename the optimiser's numbers back.
  InstructionList renumbered;
  const InstructionList& records = qc.CallerNumberedRecords(renumbered);
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const Instruction& r = **it;
    if (!r.param_names.empty()) {
      throw RunTimeError(
          "Operation not supported for parameterized circuits. Use 'assign_parameters' and assign values to the "
          "parameters before trying this operation");
    }
    InstructionList emitted;
    AppendInverse(*inverse, r, emitted);
    for (auto& e : emitted) {
      // A conditioned gate's inverse runs under the same condition.
      e->has_condition = r.has_condition;
      e->condition_value = r.condition_value;
      e->condition_kind = r.condition_kind;
      e->condition_bit = r.condition_bit;
      e->condition_register = r.condition_register;
      inverse->instructions.push_back(std::move(e));
    }
  }
  inverse->global_phase = -qc.global_phase;
  return inverse;
}

}  // namespace operations

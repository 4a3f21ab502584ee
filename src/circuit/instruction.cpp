#include "circuit/instruction.h"

#include <utility>
#include <vector>

#include "circuit/composite_nesting.h"

Instruction::~Instruction() {
  // Records whose last reference this is give their nested records to the
  // list before they go, so each goes with an empty list of its own. Splices
  // allocate nothing, so nothing here can throw.
  InstructionList pending;
  pending.splice(pending.end(), nested);
  while (!pending.empty()) {
    InstructionPtr record = std::move(pending.front());
    pending.pop_front();
    if (record && record.use_count() == 1) pending.splice(pending.end(), record->nested);
  }
}

namespace {

InstructionPtr CopyWithoutNested(const Instruction& src) {
  auto copy = std::make_shared<Instruction>();
  copy->matrix_double = src.matrix_double;
  copy->matrix_float = src.matrix_float;
  copy->qubits = src.qubits;
  copy->clbits = src.clbits;
  copy->gate_id = src.gate_id;
  copy->label = src.label;
  copy->start_stamp = src.start_stamp;
  copy->end_stamp = src.end_stamp;
  copy->params = src.params;
  copy->param_names = src.param_names;
  copy->num_controls = src.num_controls;
  copy->composite_kind = src.composite_kind;
  copy->global_phase = src.global_phase;
  copy->pauli_letters = src.pauli_letters;
  copy->has_condition = src.has_condition;
  copy->condition_value = src.condition_value;
  copy->condition_kind = src.condition_kind;
  copy->condition_bit = src.condition_bit;
  copy->condition_register = src.condition_register;
  return copy;
}

}  // namespace

void CopyInstructionList(const InstructionList& source, InstructionList& target,
                         const std::function<InstructionPtr(const Instruction&)>& copy) {
  // The list each copy goes into: target, then the nested list of the
  // composite copy whose records are being copied.
  std::vector<InstructionList*> into{&target};
  WalkNested(
      source,
      [&](const Instruction& src) {
        InstructionPtr made = copy(src);
        InstructionList& nested = made->nested;
        into.back()->push_back(std::move(made));
        if (src.nested.empty()) return false;
        into.push_back(&nested);
        return true;
      },
      [&](const Instruction&) { into.pop_back(); });
}

void CopyInstructionList(const InstructionList& source, InstructionList& target) {
  CopyInstructionList(source, target, CopyWithoutNested);
}

void FreeInstructionList(InstructionList& list) {
  InstructionList pending;
  pending.splice(pending.end(), list);
  while (!pending.empty()) {
    InstructionPtr record = std::move(pending.front());
    pending.pop_front();
    if (record) pending.splice(pending.end(), record->nested);
  }
}

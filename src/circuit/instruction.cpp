#include "circuit/instruction.h"

#include "circuit/gate_ids.h"


void CopyInstructionList(const InstructionList& source, InstructionList& target) {
  for (const auto& src : source) {
    auto copy = std::make_shared<Instruction>();
    if (src->gate_id == gate_id::kComposite) CopyInstructionList(src->nested, copy->nested);
    copy->matrix_double = src->matrix_double;
    copy->matrix_float = src->matrix_float;
    copy->qubits = src->qubits;
    copy->clbits = src->clbits;
    copy->gate_id = src->gate_id;
    copy->label = src->label;
    copy->start_stamp = src->start_stamp;
    copy->end_stamp = src->end_stamp;
    copy->params = src->params;
    copy->param_names = src->param_names;
    copy->num_controls = src->num_controls;
    copy->composite_kind = src->composite_kind;
    copy->pauli_letters = src->pauli_letters;
    copy->has_condition = src->has_condition;
    copy->condition_value = src->condition_value;
    copy->condition_kind = src->condition_kind;
    copy->condition_bit = src->condition_bit;
    copy->condition_register = src->condition_register;
    target.push_back(std::move(copy));
  }
}

void FreeInstructionList(InstructionList& list) {
  for (auto& record : list) {
    if (!record) continue;
    if (record->gate_id == gate_id::kComposite) FreeInstructionList(record->nested);
    record->nested.clear();
    record.reset();
  }
}

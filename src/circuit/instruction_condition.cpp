#include "circuit/instruction_condition.h"

const char* const kInvalidConditionBit = "Invalid classical bit in the condition of an instruction.";
const char* const kInvalidConditionRegister = "Invalid classical register in the condition of an instruction.";

bool ConditionReads(const Instruction& record, uint64_t k) {
  if (!record.has_condition) return false;
  if (record.condition_kind == 1) return record.condition_bit == k;
  const ClassicalRegister* reg = record.condition_register.get();
  if (reg == nullptr || reg->start < 0 || reg->size <= 0) return false;
  const auto start = static_cast<uint64_t>(reg->start);
  return k >= start && k - start < static_cast<uint64_t>(reg->size);
}

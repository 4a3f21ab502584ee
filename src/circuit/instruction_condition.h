// The rule by which a record's condition holds: the one rule of a run's walk
// and of the analysis that finds, ahead of a run, where its first
// measurement lies (while no measurement has run, every condition is decided
// by the bits' start values).
#pragma once
#include <cstdint>

#include "circuit/errors.h"
#include "circuit/instruction.h"
#include "circuit/registers.h"

enum class ConditionOutcome {
  kFails,
  kHolds,
  kInvalidBit,       // the bit of a bit condition is not one of the run's bits
  kInvalidRegister,  // the register of a register condition is not, or not wholly
};

// The reports of the two invalid outcomes.
extern const char* const kInvalidConditionBit;
extern const char* const kInvalidConditionRegister;

// The outcome of record's condition (record.has_condition) on num_clbits
// bits whose values bit(k) gives (an int64_t, 1 for a bit that holds 1). A bit
// condition compares its bit with the value; a register condition compares
// the integer of all the register's bits. The value has 64 bits, so a
// register with any bit from 64 on set equals none.
template <typename BitValue>
ConditionOutcome ReadCondition(const Instruction& record, uint64_t num_clbits, BitValue&& bit) {
  if (record.condition_kind == 1) {
    if (record.condition_bit >= num_clbits) return ConditionOutcome::kInvalidBit;
    return bit(record.condition_bit) == static_cast<int64_t>(record.condition_value) ? ConditionOutcome::kHolds
                                                                                     : ConditionOutcome::kFails;
  }
  const ClassicalRegister* reg = record.condition_register.get();
  if (reg == nullptr || reg->start < 0 || reg->size < 0 ||
      static_cast<uint64_t>(reg->start) + static_cast<uint64_t>(reg->size) > num_clbits) {
    return ConditionOutcome::kInvalidRegister;
  }
  uint64_t value = 0;
  for (int32_t i = 0; i < reg->size; ++i) {
    if (bit(static_cast<uint64_t>(reg->start) + static_cast<uint64_t>(i)) != 1) continue;
    if (i >= 64) return ConditionOutcome::kFails;
    value |= uint64_t{1} << i;
  }
  return value == record.condition_value ? ConditionOutcome::kHolds : ConditionOutcome::kFails;
}

// Calls visit(bit) for each classical bit record's condition reads: its bit,
// or every bit of its register (none for a record without a condition, or
// with a register that is not laid out).
template <typename Visit>
void ForEachConditionBit(const Instruction& record, Visit&& visit) {
  if (!record.has_condition) return;
  if (record.condition_kind == 1) {
    visit(record.condition_bit);
    return;
  }
  const ClassicalRegister* reg = record.condition_register.get();
  if (reg == nullptr || reg->start < 0) return;
  for (int32_t k = 0; k < reg->size; ++k) visit(static_cast<uint64_t>(reg->start) + static_cast<uint64_t>(k));
}

// ReadCondition as a run takes it: RunTimeError with the report of an
// invalid condition.
template <typename BitValue>
bool ConditionHolds(const Instruction& record, uint64_t num_clbits, BitValue&& bit) {
  switch (ReadCondition(record, num_clbits, bit)) {
    case ConditionOutcome::kHolds: return true;
    case ConditionOutcome::kFails: return false;
    case ConditionOutcome::kInvalidBit: throw RunTimeError(kInvalidConditionBit);
    case ConditionOutcome::kInvalidRegister: throw RunTimeError(kInvalidConditionRegister);
  }
  return false;
}

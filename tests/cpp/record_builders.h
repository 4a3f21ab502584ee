// Records built by hand for the tests of what walks a circuit's records:
// composites holding others, and conditions on a bit or on a register.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "circuit/gate_ids.h"
#include "circuit/instruction.h"
#include "circuit/registers.h"

namespace record_builders {

inline InstructionPtr Composite(std::vector<InstructionPtr> nested) {
  auto r = std::make_shared<Instruction>();
  r->gate_id = gate_id::kComposite;
  r->nested.assign(nested.begin(), nested.end());
  return r;
}

// r under the condition that classical bit `bit` holds value.
inline InstructionPtr OnBit(InstructionPtr r, uint64_t bit, uint64_t value) {
  r->has_condition = true;
  r->condition_kind = 1;
  r->condition_bit = bit;
  r->condition_value = value;
  return r;
}

// r under the condition that the register of `size` bits from `start` spells value.
inline InstructionPtr OnRegister(InstructionPtr r, int32_t start, int32_t size, uint64_t value) {
  auto reg = std::make_shared<ClassicalRegister>();
  reg->start = start;
  reg->size = size;
  r->has_condition = true;
  r->condition_kind = 0;
  r->condition_register = reg;
  r->condition_value = value;
  return r;
}

}  // namespace record_builders

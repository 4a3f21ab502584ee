/*
 * Measures how deep composites nest with a walk that does not recurse, and refuses a depth past
 * the bound.
 */
#include "circuit/composite_nesting.h"

#include <algorithm>
#include <string>

#include "circuit/errors.h"
#include "circuit/gate_ids.h"

const std::string kCompositeNestingReport =
    "The circuit would exceed " + std::to_string(kMaxCompositeNesting) + " nested composite gates.";

std::size_t CompositeNesting(const InstructionList& list) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  WalkNested(
      list,
      [&](const Instruction& record) {
        if (record.gate_id != gate_id::kComposite) return false;
        // A composite holding another gives 2; leave runs even for an empty composite, so depth
        // returns to 0.
        deepest = std::max(deepest, ++depth);
        return true;
      },
      [&](const Instruction&) { --depth; });
  return deepest;
}

void CheckCompositeNesting(std::size_t nesting) {
  if (nesting > kMaxCompositeNesting) throw RunTimeError(kCompositeNestingReport);
}

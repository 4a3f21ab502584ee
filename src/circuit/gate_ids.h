// Names for the gate ids, from the gate table, for code that dispatches on or
// records particular gates: gate_id::kCX, gate_id::kRXSym, ...
#pragma once
#include <cstdint>

namespace gate_id {

#define HFL_GATE_KIND(Key, id, name, draw_label, qubits, angles, twin, basis_order, kernel) \
  inline constexpr int32_t k##Key = id;
#include "circuit/gate_table.def"

}  // namespace gate_id

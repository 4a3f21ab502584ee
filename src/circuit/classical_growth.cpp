#include "circuit/classical_growth.h"

#include <cstdint>

void AddRegisterBehindBits(QuantumCircuit& qc, const std::shared_ptr<ClassicalRegister>& reg,
                           const LinkedEngineHold& hold) {
  const uint64_t new_count = qc.num_clbits + static_cast<uint64_t>(reg->size);
  qc.ReserveClassicalGrowth(new_count, hold);
  reg->start = static_cast<int32_t>(qc.num_clbits);
  // The circuit keeps its own registers for good; their bits stay counted.
  reg->DetachFromCounter();
  qc.classical_registers.push_back(reg);
  qc.classical_name_counter += 1;
  qc.num_clbits = new_count;
  qc.clbit_slots.resize(qc.num_clbits, 0);
}

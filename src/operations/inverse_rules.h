// How each gate is undone: the INVERSE column of its gate-table row, read by a
// circuit's inverse and by OpenQASM 3's `inv @` modifier alike.
#pragma once
#include <cstdint>
#include <vector>

#include "circuit/instruction.h"
#include "circuit/quantum_circuit.h"

namespace operations {

enum class InverseForm : uint8_t {
  kSelf,        // the gate undoes itself: the record once more
  kRecords,     // other records undo it (an inverse gate, negated angles, a short network)
  kCircuitOnly, // as kRecords for a circuit's inverse; OpenQASM's `inv @` refuses the gate,
                // whose inverse is no gate of the language's library
  kNone,        // not invertible
};

// The rows of the gate table (symbolic twins included), for a caller that
// knows a gate by its row rather than by a record's gate id.
enum class InverseRow : uint16_t {
#define HFL_GATE_INVERSE(Key, id, RULE) k##Key,
#include "circuit/gate_table.def"
};

// The form of gate kind id's rule; kNone for symbolic kinds (their angles
// must be bound first) and for ids no kind has.
InverseForm InverseFormOf(int32_t gate_id);

// Appends to list the records that undo r (form kRecords or kCircuitOnly),
// on r's qubits with r's angles and label, through the gate methods' append
// routines. A record holding fewer angles than its rule reads throws
// std::out_of_range; the append routines' qubit checks throw as theirs do.
void AppendInverseRecords(QuantumCircuit& qc, const Instruction& r, InstructionList& list);

// The same by row: the form of the row's rule, and the records that undo the
// row's gate on qubits with params, without a label (a gate call under
// OpenQASM's `inv @`).
InverseForm InverseFormOf(InverseRow row);
void AppendInverseRecords(QuantumCircuit& qc, InverseRow row, const std::vector<uint64_t>& qubits,
                          const std::vector<double>& params, InstructionList& list);

}  // namespace operations

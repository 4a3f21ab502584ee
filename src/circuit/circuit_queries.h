// Counting queries over a circuit's instruction list. Composites (gate_id::kComposite)
// are expanded in place: their nested records count where they stand.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "circuit/composite_nesting.h"
#include "circuit/instruction.h"

class QuantumCircuit;

// Adds the operations of list to counts, by gate name.
void CountOps(const InstructionList& list, std::map<std::string, int32_t>& counts);

// Appends (min, max) of every two-qubit record of list, composites expanded.
void CollectTwoQubitPairs(const InstructionList& list, std::vector<std::pair<uint32_t, uint32_t>>& pairs);

// A measure or reset anywhere in the list, nested composites included.
bool ContainsMeasureOrReset(const InstructionList& list);

// A measure, a reset, or a composite holding one: the record that ends the
// leading records (see LeadingInstructionCount).
bool MeasuresOrResets(const Instruction& record);

// Top-level records ahead of the first record that measures or resets, or
// holds a composite that does, whatever its condition: the records the layout
// optimiser renumbers. A run renames them back to the caller's numbers as it
// reaches the first record behind them (and the qubits by the final layout
// at FirstMeasurement, which never lies ahead of that record).
std::size_t LeadingInstructionCount(const InstructionList& list);

// Where the first measurement or reset that a run of list makes lies: the
// first measure or reset record in the order a run meets them, composites
// walked into, whose own condition and those of the composites around it
// hold on the classical bits' start values (num_clbits bits, of which those
// in clbits_holding_one, ascending, hold 1). Until a measurement runs
// nothing writes a bit, so those values decide every condition up to
// there. A measure, reset or composite whose condition cannot be read ends
// the search too, as it ends the run. {list.size()} where none runs. A run
// renames the qubits by its final layout and keeps the state it resumes its
// later shots from just before this record.
RecordPath FirstMeasurement(const InstructionList& list, uint64_t num_clbits,
                            const std::vector<uint64_t>& clbits_holding_one);

// 5 per one-qubit gate, 5n+5 per reset (n: qubits of the quantum registers),
// 7(|a-b|+1) per two-qubit gate on (a, b); 0 for a null circuit.
uint64_t GetCircuitComplexity(const QuantumCircuit* circuit);

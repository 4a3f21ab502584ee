// Counting queries over a circuit's instruction list. Composites (gate_id::kComposite)
// are expanded in place: their nested records count where they stand.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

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

// Top-level records ahead of the first measurement or reset (a composite that
// holds one counts as that first one). A run renames the qubits by the
// circuit's final layout at this point, so the layout optimiser renumbers
// these records only.
std::size_t LeadingInstructionCount(const InstructionList& list);

// 5 per one-qubit gate, 5n+5 per reset (n: qubits of the quantum registers),
// 7(|a-b|+1) per two-qubit gate on (a, b); 0 for a null circuit.
uint64_t GetCircuitComplexity(const QuantumCircuit* circuit);

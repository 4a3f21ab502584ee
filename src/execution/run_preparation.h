// Preparation of a circuit before it runs: the bond limit chosen by the
// performance mode, the analysis of where the measurements start, and the
// check of a final layout.
#pragma once
#include <cstdint>
#include <vector>

#include "circuit/instruction.h"

class QuantumCircuit;

// Bond limit that performance mode `mode` selects for a circuit of
// total_qubits qubits; threshold is used by CUSTOM (11) only.
uint64_t BondLimitForMode(uint32_t mode, uint64_t total_qubits, uint64_t threshold);

// Sets the circuit's bond limit (`threshold` field) and run mode.
void SetModeThreshold(QuantumCircuit& circuit, uint32_t mode, uint64_t threshold);

// Records the number of instructions ahead of the first measurement or reset,
// whether only measurements, identities and barriers (id 42) follow it, and
// whether those measurements address consecutive ascending qubits.
void AnalyzeMeasurements(QuantumCircuit& circuit);

// A measure or reset anywhere in the list, nested composites included.
bool ContainsMeasureOrReset(const InstructionList& list);

// A final layout must name every qubit of the circuit exactly once.
bool IsValidFinalLayout(const std::vector<uint64_t>& layout, uint64_t total_qubits);

// Preparation of a circuit before it runs: the bond limit chosen by the
// performance mode, the analysis of where the measurements start, and the
// checks a circuit must pass to run.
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

// Where a circuit's measurements start and what follows them.
struct MeasurementLayout {
  // Instructions ahead of the first measurement or reset.
  int64_t leading_instruction_count = 0;
  // Only measurements, identities and gate_id::kBarrierAlt barriers follow it
  // (the gate_id::kBarrier that the barrier methods append does not count as one).
  bool measurement_tail_only = false;
  // Those measurements address consecutive ascending qubits.
  bool ascending_measurements = false;
};

MeasurementLayout AnalyzeMeasurementLayout(const InstructionList& list);

// Writes AnalyzeMeasurementLayout of the circuit's list into its three fields.
void AnalyzeMeasurements(QuantumCircuit& circuit);

// A final layout must name every qubit of the circuit exactly once.
bool IsValidFinalLayout(const std::vector<uint64_t>& layout, uint64_t total_qubits);

// RunTimeError "This quantum circuit is parameterized. ..." when a top-level
// instruction from position `from` on, or a record nested in one, still
// names a symbolic parameter.
void RequireAssignedParameters(const InstructionList& list, uint64_t from = 0);

// "Invalid measurement string": a string of bits that names no basis state.
extern const char* const kInvalidMeasurementString;

// Whether the bits the circuit's runs show (circuit/shown_clbits.h) are one
// per qubit: only then does a shot's stored string name a basis state. The
// amplitude file and get_amplitude both name an amplitude by that string.
bool ShowsBitPerQubit(const QuantumCircuit& circuit);

// A run that writes each shot's amplitude to its file needs ShowsBitPerQubit:
// RunTimeError "Invalid measurement string" for any other circuit, whose
// stored strings name no amplitude, as get_amplitude refuses them.
void RequireBitPerQubit(const QuantumCircuit& circuit);

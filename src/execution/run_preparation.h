// Preparation of a circuit before it runs: the bond limit chosen by the
// performance mode, the analysis of where the measurements start, and the
// checks a circuit must pass to run.
#pragma once
#include <cstdint>
#include <vector>

#include "circuit/composite_nesting.h"
#include "circuit/instruction.h"

class QuantumCircuit;

// Bond limit that performance mode `mode` selects for a circuit of
// total_qubits qubits; threshold is used by CUSTOM (11) only.
uint64_t BondLimitForMode(uint32_t mode, uint64_t total_qubits, uint64_t threshold);

// Sets the circuit's bond limit (`threshold` field) and run mode.
void SetModeThreshold(QuantumCircuit& circuit, uint32_t mode, uint64_t threshold);

// Where a circuit's measurements start and what follows them: the one
// analysis every part of a run reads them from (the walk's backup point and
// renaming, the resumption of later shots, shot threads and the shots drawn
// from the backup).
struct MeasurementLayout {
  // The first measurement or reset that runs (FirstMeasurement); empty
  // where no analysis describes the circuit (a growing one).
  RecordPath first_measurement;
  // A measurement or reset runs: first_measurement names a record.
  bool measures = false;
  // Only measurements, identities and gate_id::kBarrierAlt barriers follow it,
  // composites without a condition walked into (the gate_id::kBarrier that the
  // barrier methods append does not count as one).
  bool measurement_tail_only = false;
  // Those measurements address consecutive ascending qubits.
  bool ascending_measurements = false;

  // Nothing runs ahead of the first measurement: it is the list's first record.
  bool MeasuresFirst() const { return first_measurement.size() == 1 && first_measurement[0] == 0; }
};

// The layout of list run on num_clbits classical bits, those of
// clbits_holding_one (ascending) starting at 1.
MeasurementLayout AnalyzeMeasurementLayout(const InstructionList& list, uint64_t num_clbits,
                                           const std::vector<uint64_t>& clbits_holding_one);

// The records a run meets from its first measurement on (layout.measures),
// as one list for a walk from the state before it: the rest of each list on
// the way to it, innermost first, composites among them kept whole; with
// measurements_only, only the measurement records, composites walked into.
// The records are shared, not copied.
void CollectRecordsFromFirstMeasurement(const InstructionList& list, const MeasurementLayout& layout,
                                        bool measurements_only, InstructionList& rest);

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

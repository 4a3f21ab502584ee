/*
 * Settles how a circuit will be run before any shot is made. The performance mode and qubit count
 * are turned into a bond limit stored on the circuit. One walk from the first measurement
 * classifies what follows it, and the shot loop uses that result to choose between drawing shots,
 * resuming them or walking the circuit whole. The remaining functions test layouts, parameters and
 * classical bits; those named Require throw RunTimeError, the others return a bool.
 */
#include "execution/run_preparation.h"

#include <algorithm>
#include <iterator>

#include "circuit/circuit_queries.h"
#include "circuit/composite_nesting.h"
#include "circuit/errors.h"
#include "circuit/gate_ids.h"
#include "circuit/quantum_circuit.h"
#include "circuit/shown_clbits.h"

namespace {

using namespace gate_id;

const char* const kParameterized =
    "This quantum circuit is parameterized. Assign values to the parameters using 'assign_parameters' before "
    "executing.";

// Bond limits of HIGHESTEFFICIENCY and AUTOMATIC by qubit count.
uint64_t DefaultBondLimit(uint64_t q) {
  if (q <= 12) return 8;
  if (q <= 14) return 12;
  if (q <= 16) return 24;
  if (q <= 20) return 28;
  if (q <= 22) return 32;
  if (q <= 24) return 36;
  if (q <= 26) return 37;
  if (q <= 32) return 48;
  if (q <= 34) return 52;
  if (q <= 38) return 64;
  switch (q) {
    case 39: return 74;
    case 40: return 80;
    case 41: return 88;
    case 42: return 88;
    case 43: return 128;
    case 44: return 128;
    case 45: return 132;
    case 46: return 128;
    case 47: return 128;
    case 48: return 120;
    case 49: return 128;
    case 50: return 128;
    case 51: return 128;
    default: break;
  }
  if (q <= 64) return 256;
  return 512;
}

}  // namespace

const char* const kInvalidMeasurementString = "Invalid measurement string";

uint64_t BondLimitForMode(uint32_t mode, uint64_t q, uint64_t threshold) {
  switch (mode) {
    case 1: return q < 50 ? 256 : 512;
    case 2: return 512;
    case 3: {
      // A small circuit must run exactly by default: its largest Schmidt rank
      // is 2^floor(q/2), which the table alone would cut.
      uint64_t limit = DefaultBondLimit(q);
      // At 16 qubits the table's 24 is raised to 2^8 = 256; at 6 both give 8. From 17 qubits on
      // the table alone decides, so the limit drops to 28 there.
      if (q <= 16) limit = std::max<uint64_t>(limit, uint64_t{1} << (q / 2));
      return limit;
    }
    // The largest 32-bit unsigned value, which in practice leaves the bond uncapped.
    case 4: return 4294967295ULL;
    case 5:
      if (q < 17) return 16;
      if (q < 33) return 32;
      if (q < 65) return 64;
      return 100;
    case 6: return 128;
    case 7: return 256;
    case 8: return 512;
    case 9: return 1024;
    case 10: return 2048;
    case 11: return threshold;
    default: return DefaultBondLimit(q);  // 0 and anything above 11
  }
}

void SetModeThreshold(QuantumCircuit& circuit, uint32_t mode, uint64_t threshold) {
  // The field receives the resolved limit, not the caller's threshold; the two are equal only by
  // chance outside CUSTOM.
  circuit.threshold = BondLimitForMode(mode, circuit.total_qubits, threshold);
  circuit.mode = mode;
}

MeasurementLayout AnalyzeMeasurementLayout(const InstructionList& list, uint64_t num_clbits,
                                           const std::vector<uint64_t>& clbits_holding_one) {
  MeasurementLayout layout;
  layout.first_measurement = FirstMeasurement(list, num_clbits, clbits_holding_one);
  // A path of several indices leads into a composite and so names a record. A single index equal
  // to list.size() means that none was found.
  layout.measures = layout.first_measurement.size() > 1 || layout.first_measurement[0] < list.size();
  if (!layout.measures) return layout;

  bool tail_only = true;
  bool ascending = true;
  bool have_prev = false;
  uint64_t prev = 0;
  WalkNestedFrom(list, layout.first_measurement, [&](const InstructionPtr& entry) {
    const Instruction& record = *entry;
    // Returning false only keeps the walk out of a composite, so the later records still arrive
    // here and are passed over.
    if (!tail_only) return false;
    const int32_t id = record.gate_id;
    if (id == kComposite) {
      // A condition may skip the whole composite, so its measurements cannot count as a plain
      // tail. A condition on a measurement itself is not looked at here; CollectTail tests for
      // that.
      tail_only = !record.has_condition;
      return tail_only;
    }
    if (id != kI && id != kId && id != kMeasure && id != kBarrierAlt) {
      tail_only = false;
      return false;
    }
    if (id == kMeasure && !record.qubits.empty() && ascending) {
      // Qubits 3, 4, 5 stay ascending; 3, 5 or 4, 3 do not. The first measurement has nothing to
      // be compared with and may start at any qubit.
      if (have_prev && record.qubits[0] != prev + 1) ascending = false;
      prev = record.qubits[0];
      have_prev = true;
    }
    return false;
  });
  layout.measurement_tail_only = tail_only;
  // The walk stops comparing qubits once the tail is broken, so ascending means something only
  // together with tail_only.
  layout.ascending_measurements = tail_only && ascending;
  return layout;
}

void CollectRecordsFromFirstMeasurement(const InstructionList& list, const MeasurementLayout& layout,
                                        bool measurements_only, InstructionList& rest) {
  // Records are appended to rest, which is left untouched when nothing measures.
  if (!layout.measures) return;
  WalkNestedFrom(list, layout.first_measurement, [&](const InstructionPtr& entry) {
    if (measurements_only) {
      if (entry->gate_id == kComposite) return true;
      if (entry->gate_id != kMeasure) return false;
    }
    rest.push_back(entry);
    return false;
  });
}

bool IsValidFinalLayout(const std::vector<uint64_t>& layout, uint64_t total_qubits) {
  if (layout.size() != total_qubits) return false;
  std::vector<bool> seen(layout.size(), false);
  for (uint64_t entry : layout) {
    // The range test must come first, as it keeps the index into seen within bounds. With the size
    // already equal, no repeats means that every qubit is named: {2, 0, 1} passes for 3 qubits,
    // {0, 0, 1} does not.
    if (entry >= total_qubits || seen[entry]) return false;
    seen[entry] = true;
  }
  return true;
}

void RequireAssignedParameters(const InstructionList& list, uint64_t from) {
  // Walked from the end: a circuit that grows while it runs checks only what
  // it gained, without a walk along the linked list to get there.
  // A composite made of a circuit carries no names of its own: its records
  // are looked at too, or they would run with the placeholder matrices of
  // their unassigned gates.
  auto named = [](const Instruction& record) { return !record.param_names.empty(); };
  // The comparison guards the unsigned subtraction: a list of 10 with from 7 checks the last 3
  // records, and a from at or past the end checks none.
  uint64_t count = list.size() > from ? list.size() - from : 0;
  for (auto it = list.rbegin(); count > 0; ++it, --count) {
    // An empty entry still uses up one of the count, since from is a position in the list.
    if (!*it) continue;
    bool found = named(**it);
    if (!found && (*it)->gate_id == kComposite) {
      WalkNested((*it)->nested, [&](const Instruction& record) {
        found = found || named(record);
        return !found && record.gate_id == kComposite;
      });
    }
    if (found) throw RunTimeError(kParameterized);
  }
}

bool ShowsBitPerQubit(const QuantumCircuit& circuit) {
  return ShownClbitCount(circuit.classical_registers) == circuit.num_qubits + circuit.num_ancillas;
}

void RequireBitPerQubit(const QuantumCircuit& circuit) {
  if (!ShowsBitPerQubit(circuit)) throw RunTimeError(kInvalidMeasurementString);
}

/*
 * Answers counting questions about instruction lists, mostly by walking them with WalkNested,
 * which enters a composite when the visitor returns true. The plain counts go through ForEachGate,
 * which keeps composites from their visitors, while the depth count and the measurement test steer
 * the walk themselves. FirstMeasurement keeps its own stack of levels instead, because it has to
 * report a position and stop there. GetCircuitComplexity adds up three separate walks, and the
 * QuantumCircuit methods apply the helpers to the circuit's own records.
 */
#include "circuit/circuit_queries.h"

#include <algorithm>
#include <new>

#include "circuit/composite_nesting.h"
#include "circuit/gate_ids.h"
#include "circuit/gate_names.h"
#include "circuit/instruction_condition.h"
#include "circuit/quantum_circuit.h"

namespace {

using namespace gate_id;

bool IsBarrier(int32_t id) { return id == kBarrierAlt || id == kBarrier; }
bool IsDelay(int32_t id) { return id == kDelay || id == kDelaySym; }

// Raised as MemoryError with the message users have always seen.
class DepthAllocationError : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "Error allocating memory in depth"; }
};

// Calls visit(record) for every record that is no composite, composites
// expanded where they stand.
template <typename Visit>
void ForEachGate(const InstructionList& list, Visit&& visit) {
  WalkNested(list, [&](const Instruction& record) {
    if (record.gate_id == kComposite) return true;
    visit(record);
    return false;
  });
}

// Depth walker. A gate starts after the latest of its qubits and ends one
// layer later on all of them. A barrier call is recorded as one record per
// qubit, back to back: such a run of barrier records is taken as one barrier,
// which brings the qubits it covers to their common latest layer. The start
// and the end of a composite's records end such a run.
void CountDepthPerQubit(std::vector<int64_t>& counters, const InstructionList& list) {
  // Qubits of the barrier run still open. With counters {2, 0}, a run over both qubits gives {2,
  // 2} once flushed, so a following gate on qubit 1 ends at layer 3 instead of 1.
  std::vector<uint64_t> barrier_qubits;
  auto flush_barrier = [&]() {
    if (barrier_qubits.empty()) return;
    int64_t level = 0;
    for (uint64_t q : barrier_qubits) {
      // Qubits beyond the counters are skipped here and in the other loops, which keeps an
      // out-of-range index from touching memory outside the vector.
      if (q < counters.size()) level = std::max(level, counters[q]);
    }
    for (uint64_t q : barrier_qubits) {
      if (q < counters.size()) counters[q] = level;
    }
    barrier_qubits.clear();
  };
  WalkNested(
      list,
      [&](const Instruction& record) {
        // Returns before the flush below, so that back-to-back barrier records gather into one
        // run.
        if (IsBarrier(record.gate_id)) {
          barrier_qubits.insert(barrier_qubits.end(), record.qubits.begin(), record.qubits.end());
          return false;
        }
        // Must come before the composite test and the gate's own level: the gate has to start from
        // the levels the barrier set, and barriers inside a composite must not join a run begun
        // outside it.
        flush_barrier();
        if (record.gate_id == kComposite) return true;
        int64_t level = 0;
        for (uint64_t q : record.qubits) {
          if (q < counters.size()) level = std::max(level, counters[q]);
        }
        // A second loop, since the latest level is known only after all qubits are read: qubits at
        // 3 and 1 both end at 4.
        for (uint64_t q : record.qubits) {
          if (q < counters.size()) counters[q] = level + 1;
        }
        return false;
      },
      [&](const Instruction&) { flush_barrier(); });
  // Closes a run that ends the list. It raises qubits only to a level one of them already had, so
  // barriers alone never add to the depth.
  flush_barrier();
}

int32_t CountInstructions(const InstructionList& list) {
  int32_t count = 0;
  ForEachGate(list, [&](const Instruction& record) {
    // Measures, resets and delays count here; barriers alone are left out.
    if (!IsBarrier(record.gate_id)) ++count;
  });
  return count;
}

void CountOneQubitGates(const InstructionList& list, uint64_t& count) {
  ForEachGate(list, [&](const Instruction& record) {
    const int32_t id = record.gate_id;
    if (record.qubits.size() == 1 && id != kMeasure && !IsBarrier(id) && id != kReset && !IsDelay(id)) ++count;
  });
}

void CountResets(const InstructionList& list, uint64_t& count) {
  ForEachGate(list, [&](const Instruction& record) {
    if (record.gate_id == kReset && record.qubits.size() == 1) ++count;
  });
}
}  // namespace

void CountOps(const InstructionList& list, std::map<std::string, int32_t>& counts) {
  ForEachGate(list, [&](const Instruction& record) { ++counts[GetGateName(record)]; });
}

void CollectTwoQubitPairs(const InstructionList& list, std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
  ForEachGate(list, [&](const Instruction& record) {
    // Only the number of qubits decides, whatever the gate id. Qubits 5 and 2 are stored as (2,
    // 5), and a repeated pair is appended again.
    if (record.qubits.size() != 2) return;
    const auto a = static_cast<uint32_t>(record.qubits[0]);
    const auto b = static_cast<uint32_t>(record.qubits[1]);
    pairs.emplace_back(std::min(a, b), std::max(a, b));
  });
}

bool MeasuresOrResets(const Instruction& record) {
  if (record.gate_id == kMeasure || record.gate_id == kReset) return true;
  return record.gate_id == kComposite && ContainsMeasureOrReset(record.nested);
}

bool ContainsMeasureOrReset(const InstructionList& list) {
  bool found = false;
  WalkNested(list, [&](const Instruction& record) {
    if (record.gate_id == kMeasure || record.gate_id == kReset) found = true;
    // Once something is found, no further composite is entered, though the walk still passes over
    // the remaining entries of the lists it is in.
    return !found && record.gate_id == kComposite;
  });
  return found;
}

std::size_t LeadingInstructionCount(const InstructionList& list) {
  std::size_t count = 0;
  for (const auto& record : list) {
    // A null entry counts as a leading record, so the result is also the index of the record that
    // ended the loop.
    if (record && MeasuresOrResets(*record)) break;
    ++count;
  }
  return count;
}

RecordPath FirstMeasurement(const InstructionList& list, uint64_t num_clbits,
                            const std::vector<uint64_t>& clbits_holding_one) {
  auto start_value = [&](uint64_t k) -> int64_t {
    return std::binary_search(clbits_holding_one.begin(), clbits_holding_one.end(), k) ? 1 : 0;
  };
  // Positions count every entry of a list, as a run's walk does.
  struct Level {
    InstructionList::const_iterator at;
    InstructionList::const_iterator end;
  };
  // levels and path keep the same length: each path entry is the index of its level's iterator. A
  // measurement that is the third record inside the list's second entry gives {1, 2}.
  std::vector<Level> levels{{list.begin(), list.end()}};
  RecordPath path{0};
  while (true) {
    Level& level = levels.back();
    if (level.at == level.end) {
      if (levels.size() == 1) return path;  // {list.size()}
      // The composite is used up, so the search moves past it in the list around it. The reference
      // level is dead after this pop, hence the fresh calls to back().
      levels.pop_back();
      path.pop_back();
      ++levels.back().at;
      ++path.back();
      continue;
    }
    if (*level.at) {
      const Instruction& record = **level.at;
      const bool measures = record.gate_id == kMeasure || record.gate_id == kReset;
      // Other gates are stepped over without reading their conditions, since they cannot be the
      // record looked for.
      if (measures || record.gate_id == kComposite) {
        const ConditionOutcome outcome = record.has_condition
                                             ? ReadCondition(record, num_clbits, start_value)
                                             : ConditionOutcome::kHolds;
        if (outcome == ConditionOutcome::kInvalidBit || outcome == ConditionOutcome::kInvalidRegister) return path;
        if (outcome == ConditionOutcome::kHolds) {
          if (measures) return path;
          // The push may move the levels in memory, so the loop starts over and takes a new
          // reference. An empty composite is popped again on the next pass.
          levels.push_back({record.nested.begin(), record.nested.end()});
          path.push_back(0);
          continue;
        }
      }
    }
    ++level.at;
    ++path.back();
  }
}

uint64_t GetCircuitComplexity(const QuantumCircuit* circuit) {
  if (!circuit) return 0;
  const uint64_t n = circuit->num_qubits;
  uint64_t one_qubit = 0;
  uint64_t resets = 0;
  CountOneQubitGates(circuit->instructions, one_qubit);
  CountResets(circuit->instructions, resets);
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  CollectTwoQubitPairs(circuit->instructions, pairs);
  uint64_t figure = 5 * one_qubit + (5 * n + 5) * resets;
  // Pairs are ordered, so the unsigned difference cannot wrap. With n = 3, two one-qubit gates,
  // one reset and a pair (0, 2), the figure is 10 + 20 + 21 = 51.
  for (const auto& pair : pairs) figure += 7 * (static_cast<uint64_t>(pair.second - pair.first) + 1);
  return figure;
}

int32_t QuantumCircuit::depth() const {
  std::vector<int64_t> counters;
  try {
    counters.assign(total_qubits, 0);
  } catch (const std::bad_alloc&) {
    // A size the vector could never hold raises std::length_error instead of std::bad_alloc; both
    // reach the caller as the same error.
    throw DepthAllocationError();
  } catch (const std::length_error&) {
    throw DepthAllocationError();
  }
  CountDepthPerQubit(counters, instructions);
  int64_t deepest = 0;
  for (int64_t c : counters) deepest = std::max(deepest, c);
  return static_cast<int32_t>(deepest);
}

int32_t QuantumCircuit::width() const {
  return static_cast<int32_t>(total_qubits + clbit_slots.size());
}

int32_t QuantumCircuit::size() const { return CountInstructions(instructions); }

std::map<std::string, int32_t> QuantumCircuit::count_ops() const {
  std::map<std::string, int32_t> counts;
  CountOps(instructions, counts);
  return counts;
}

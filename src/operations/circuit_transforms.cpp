// Copies that reorder or repeat a circuit, the removal of final measurements,
// and the counting and timing queries.
#include <algorithm>
#include <numeric>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

#include "circuit/composite_nesting.h"
#include "circuit/errors.h"
#include "circuit/gate_ids.h"
#include "circuit/instruction_condition.h"
#include "operations/carried_stores.h"
#include "operations/circuit_operations.h"
#include "operations/record_helpers.h"

namespace operations {

using namespace gate_id;

void RemapQubits(InstructionList& list, const std::vector<int64_t>& layout) {
  WalkNested(list, [&](Instruction& r) {
    for (uint64_t& q : r.qubits) q = static_cast<uint64_t>(layout.at(q));
    return r.gate_id == kComposite;
  });
}

std::shared_ptr<QuantumCircuit> Repeat(const QuantumCircuit& qc, int32_t reps) {
  if (reps < 0) throw std::invalid_argument("The number of repetitions must not be negative.");
  if (reps == 0) return nullptr;
  if (reps > 1) {
    RefuseRepeatedStores(qc);
    RefuseRepeatedReads(qc);
  }
  auto result = qc.copy("");
  // A copy behind a measurement or reset would run with the optimiser's
  // numbers where a run reads the caller's.
  result->RestoreCallerNumbering();
  const InstructionList once = result->instructions;
  for (int32_t k = 1; k < reps; ++k) CopyInstructionList(once, result->instructions);
  result->global_phase = RepeatedPhase(qc.global_phase, reps);
  return result;
}

std::shared_ptr<QuantumCircuit> ReverseBits(const QuantumCircuit& qc) {
  auto result = qc.copy("");
  // The reversal is of the caller's qubits, which the optimiser's layout would
  // then rename once more.
  result->RestoreCallerNumbering();
  const uint64_t n = qc.total_qubits;
  std::vector<int64_t> reversed(n);
  std::vector<uint64_t> rename(n);
  for (uint64_t q = 0; q < n; ++q) {
    rename[q] = n - 1 - q;
    reversed[q] = static_cast<int64_t>(rename[q]);
  }
  RemapQubits(result->instructions, reversed);
  // What the copy carries of its qubits is renamed with its records: the
  // qubits its gates use, and the final layout of its runs.
  result->qubit_used.resize(n, 0);
  std::reverse(result->qubit_used.begin(), result->qubit_used.end());
  result->qubit_order.RenameOwnQubits(rename);
  return result;
}

std::shared_ptr<QuantumCircuit> ReverseOps(const QuantumCircuit& qc) {
  auto result = qc.CopyBesideRecords("");
  // The result has no layout to rename the optimiser's numbers back.
  InstructionList renumbered;
  const InstructionList& records = qc.CallerNumberedRecords(renumbered);
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    InstructionList single;
    single.push_back(*it);
    CopyInstructionList(single, result->instructions);
  }
  return result;
}

namespace {

bool IsBarrier(const Instruction& r) { return r.gate_id == kBarrier || r.gate_id == kBarrierAlt; }

// Backward walk, into composites too. flags[q] stays 1 while nothing after
// this point acts on q except removed barriers; a final measurement or
// barrier on such qubits goes.
void RemoveFinalMeasurementsInList(std::vector<int64_t>& flags, InstructionList& list) {
  auto flagged = [&](uint64_t q) { return q < flags.size() && flags[q] == 1; };
  // Each level: a list and the position just after its next record to look at.
  struct Level {
    InstructionList* list;
    InstructionList::iterator after;
  };
  std::vector<Level> levels{{&list, list.end()}};
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.after == level.list->begin()) {
      levels.pop_back();
      continue;
    }
    const auto it = std::prev(level.after);
    level.after = it;
    if (!*it) continue;
    Instruction& r = **it;
    if (r.gate_id == kComposite) {
      levels.push_back({&r.nested, r.nested.end()});
      continue;
    }
    const bool all_flagged =
        !r.qubits.empty() && std::all_of(r.qubits.begin(), r.qubits.end(), [&](uint64_t q) { return flagged(q); });
    if (IsBarrier(r) && all_flagged) {
      level.after = level.list->erase(it);
      continue;
    }
    if (r.gate_id == kMeasure && all_flagged) {
      for (uint64_t q : r.qubits) flags[q] = 0;
      level.after = level.list->erase(it);
      continue;
    }
    for (uint64_t q : r.qubits) {
      if (q < flags.size()) flags[q] = 0;
    }
  }
}

}  // namespace

std::shared_ptr<QuantumCircuit> RemoveFinalMeasurements(QuantumCircuit& qc, bool inplace) {
  std::shared_ptr<QuantumCircuit> copy = inplace ? nullptr : qc.copy("");
  QuantumCircuit& target = inplace ? qc : *copy;
  // The walk compares qubits of records on both sides of the first
  // measurement, so they must all use one numbering.
  target.RestoreCallerNumbering();
  std::vector<int64_t> flags(target.total_qubits, 1);
  RemoveFinalMeasurementsInList(flags, target.instructions);
  target.RecordsChanged();
  return copy;
}

// ---- queries ----

namespace {

struct DisjointSets {
  std::vector<std::size_t> parent;
  explicit DisjointSets(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
  std::size_t Find(std::size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  }
  void Join(std::size_t a, std::size_t b) { parent[Find(a)] = Find(b); }
};

int32_t CountComponents(const QuantumCircuit& qc, bool unitary_only) {
  const std::size_t nq = qc.total_qubits, nc = unitary_only ? 0 : qc.num_clbits;
  DisjointSets sets(nq + nc);
  for (const auto& r : qc.instructions) {
    if (IsBarrier(*r)) continue;
    std::vector<std::size_t> nodes;
    for (uint64_t q : r->qubits) {
      if (q < nq) nodes.push_back(q);
    }
    if (!unitary_only) {
      for (uint64_t c : r->clbits) {
        if (c < nc) nodes.push_back(nq + c);
      }
      ForEachConditionBit(*r, [&](uint64_t c) {
        if (c < nc) nodes.push_back(nq + c);
      });
    }
    for (std::size_t k = 1; k < nodes.size(); ++k) sets.Join(nodes[0], nodes[k]);
  }
  int32_t components = 0;
  for (std::size_t x = 0; x < nq + nc; ++x) components += sets.Find(x) == x ? 1 : 0;
  return components;
}

// The stamp of the first record on qubit that is no delay, in the order
// Iterator walks a list (composites entered); 0 for none. Within a
// composite's records, the first such record ends the search of that
// composite, and one without a stamp (0) sends it on after the composite.
template <typename Iterator, typename Range, typename Stamp>
int64_t FindStamp(const InstructionList& list, uint64_t qubit, Range range, Stamp stamp) {
  struct Level {
    Iterator at;
    Iterator end;
  };
  auto level_of = [&](const InstructionList& l) {
    const auto [begin, end] = range(l);
    return Level{begin, end};
  };
  std::vector<Level> levels{level_of(list)};
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.at == level.end) {
      levels.pop_back();
      if (!levels.empty()) ++levels.back().at;
      continue;
    }
    const Instruction* r = level.at->get();
    if (r == nullptr) {
      ++level.at;
      continue;
    }
    if (r->gate_id == kComposite) {
      levels.push_back(level_of(r->nested));
      continue;
    }
    if (r->gate_id != kDelay && std::find(r->qubits.begin(), r->qubits.end(), qubit) != r->qubits.end()) {
      const int64_t t = stamp(*r);
      if (t != 0 || levels.size() == 1) return t;
      levels.pop_back();
      ++levels.back().at;
      continue;
    }
    ++level.at;
  }
  return 0;
}

int64_t FindFirstStartTime(const InstructionList& list, uint64_t qubit) {
  return FindStamp<InstructionList::const_iterator>(
      list, qubit, [](const InstructionList& l) { return std::make_pair(l.begin(), l.end()); },
      [](const Instruction& r) { return r.start_stamp; });
}

int64_t FindLastEndTime(const InstructionList& list, uint64_t qubit) {
  return FindStamp<InstructionList::const_reverse_iterator>(
      list, qubit, [](const InstructionList& l) { return std::make_pair(l.rbegin(), l.rend()); },
      [](const Instruction& r) { return r.end_stamp; });
}

int64_t ReferenceStamp(const QuantumCircuit& qc) {
  const InstructionList* list = &qc.instructions;
  // The first executed record: a leading composite runs its nested records.
  while (!list->empty() && list->front()->gate_id == kComposite && !list->front()->nested.empty()) {
    list = &list->front()->nested;
  }
  return list->empty() ? 0 : list->front()->start_stamp;
}

double ToMilliseconds(int64_t stamp, int64_t t0) {
  if (stamp <= 0 || t0 <= 0) return -1.0;
  return static_cast<double>((stamp - t0) / 1000000);
}

}  // namespace

int32_t NumConnectedComponents(const QuantumCircuit& qc, bool unitary_only) {
  return CountComponents(qc, unitary_only);
}

int32_t NumUnitaryFactors(const QuantumCircuit& qc) { return CountComponents(qc, true); }

int32_t NumNonlocalGates(const QuantumCircuit& qc) {
  int32_t count = 0;
  for (const auto& r : qc.instructions) {
    if (IsBarrier(*r) || r->gate_id == kMeasure || r->gate_id == kReset || r->gate_id == kDelay) continue;
    if (r->qubits.size() >= 2) ++count;
  }
  return count;
}

double QubitStartTime(const QuantumCircuit& qc, int32_t qubit) {
  if (qc.instructions.empty()) return -1.0;
  return ToMilliseconds(FindFirstStartTime(qc.instructions, static_cast<uint64_t>(static_cast<int64_t>(qubit))),
                        ReferenceStamp(qc));
}

double QubitEndTime(const QuantumCircuit& qc, int32_t qubit) {
  if (qc.instructions.empty()) return -1.0;
  return ToMilliseconds(FindLastEndTime(qc.instructions, static_cast<uint64_t>(static_cast<int64_t>(qubit))),
                        ReferenceStamp(qc));
}

double QubitDuration(const QuantumCircuit& qc, int32_t qubit) {
  const uint64_t q = static_cast<uint64_t>(static_cast<int64_t>(qubit));
  const int64_t start = FindFirstStartTime(qc.instructions, q), end = FindLastEndTime(qc.instructions, q);
  if (start <= 0 || end <= 0) return 0.0;
  return static_cast<double>(end - start) / 1e6;
}

}  // namespace operations

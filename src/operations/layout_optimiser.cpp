// The nearest-neighbour layout optimiser: a search over column swaps of the
// pair/qubit incidence matrix that brings two-qubit partners close on a line.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <limits>
#include <map>

#include "circuit/circuit_queries.h"
#include "circuit/output_sink.h"
#include "operations/circuit_operations.h"

namespace operations {

namespace {

// Rows: one per distinct qubit pair (1 in its two columns), then the label
// row (the qubit standing at each position). Columns: positions on the line.
struct Incidence {
  std::size_t rows = 0, cols = 0;
  std::vector<int32_t> cells;  // row-major
  int32_t& At(std::size_t r, std::size_t c) { return cells[r * cols + c]; }
  int32_t At(std::size_t r, std::size_t c) const { return cells[r * cols + c]; }
  void SwapColumns(std::size_t a, std::size_t b) {
    if (a == b) return;
    for (std::size_t r = 0; r < rows; ++r) std::swap(At(r, a), At(r, b));
  }
};

struct Candidate {
  std::size_t first = 0, second = 0;
  int64_t cost = std::numeric_limits<int64_t>::min();
  Incidence incidence;
};

// Sum over pair rows of weight x distance between the pair's columns. Costs
// are 64-bit: weights times distances overflow 32 bits on large circuits.
int64_t Cost(const Incidence& m, const std::vector<int64_t>& weights) {
  int64_t total = 0;
  for (std::size_t r = 0; r + 1 < m.rows; ++r) {
    std::size_t first = m.cols, second = m.cols;
    for (std::size_t c = 0; c < m.cols; ++c) {
      if (m.At(r, c) != 1) continue;
      if (first == m.cols) {
        first = c;
      } else {
        second = c;
        break;
      }
    }
    if (second != m.cols) total += weights[r] * static_cast<int64_t>(second - first);
  }
  return total;
}

std::string MatrixText(const Incidence& m) {
  std::string text = "Final Adjacency Matrix\n{";
  char field[32];
  for (std::size_t r = 0; r < m.rows; ++r) {
    text += " {";
    for (std::size_t c = 0; c < m.cols; ++c) {
      std::snprintf(field, sizeof(field), "%+8d  ", m.At(r, c));
      text += field;
    }
    text += "},\n";
  }
  return text + "}\n";
}

bool ByCost(const Candidate& a, const Candidate& b) { return a.cost < b.cost; }

void KeepCheapest(std::vector<Candidate>& list) {
  std::stable_sort(list.begin(), list.end(), ByCost);
  const int64_t cheapest = list.front().cost;
  list.erase(std::find_if(list.begin(), list.end(), [&](const Candidate& c) { return c.cost != cheapest; }),
             list.end());
}

// (initial, final) cost and the chosen arrangement.
std::pair<int64_t, int64_t> Search(const Incidence& start, const std::vector<int64_t>& weights, Incidence& result) {
  const int64_t initial = Cost(start, weights);
  std::vector<Candidate> list(1);
  list[0].incidence = start;
  int64_t best = initial;
  const std::size_t n = start.cols;
  while (true) {
    std::vector<Candidate> next;
    for (Candidate& record : list) {
      std::vector<Candidate> found;
      for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t b = 0; b < n; ++b) {
          if (a == b) continue;
          record.incidence.SwapColumns(a, b);
          const int64_t cost = Cost(record.incidence, weights);
          record.incidence.SwapColumns(a, b);
          if (cost < best) found.push_back(Candidate{a, b, cost, {}});
        }
      }
      if (found.empty()) continue;
      KeepCheapest(found);
      for (Candidate& c : found) {
        c.incidence = record.incidence;
        c.incidence.SwapColumns(c.first, c.second);
        next.push_back(std::move(c));
      }
    }
    if (next.empty()) {
      next = list;
    } else {
      KeepCheapest(next);
    }
    std::stable_sort(next.begin(), next.end(), [](const Candidate& a, const Candidate& b) {
      return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    std::vector<Candidate> merged;
    for (Candidate& c : next) {
      if (!merged.empty()) {
        const Candidate& prev = merged.back();
        if ((prev.first == c.first && prev.second == c.second) ||
            (prev.first == c.second && prev.second == c.first)) {
          continue;
        }
      }
      merged.push_back(std::move(c));
    }
    list = std::move(merged);
    if (list.front().cost == best) break;
    best = list.front().cost;
  }
  result = list.front().incidence;
  return {initial, Cost(result, weights)};
}

}  // namespace

std::pair<int64_t, int64_t> OptimizeQuantumCircuit(QuantumCircuit& qc) {
  // Renumbering the qubits ahead of the first measurement is sound only on
  // |0...0>, which no renumbering changes. A restored circuit's runs start
  // from the state kept with it, whose qubits the renumbered instructions
  // would mix up: it is left as it is, as a layout that cannot be used is.
  if (qc.incremental_execution) return {-1, -1};
  const std::size_t n = qc.total_qubits;

  // A run renames the qubits by the final layout once, just before the first
  // measurement or reset. Only the records ahead of that point are
  // renumbered: measurements, resets and what follows them keep the caller's
  // qubit numbers, which the renamed state then uses too.
  const std::size_t leading = LeadingInstructionCount(qc.instructions);
  InstructionList ahead(qc.instructions.begin(),
                        std::next(qc.instructions.begin(), static_cast<std::ptrdiff_t>(leading)));

  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  CollectTwoQubitPairs(ahead, pairs);
  std::map<std::pair<uint32_t, uint32_t>, int64_t> counts;
  for (const auto& pair : pairs) ++counts[pair];

  Incidence start;
  start.rows = counts.size() + 1;
  start.cols = n;
  start.cells.assign(start.rows * n, 0);
  std::vector<int64_t> weights;
  std::size_t row = 0;
  for (const auto& [pair, count] : counts) {
    if (pair.first < n && pair.second < n) {
      start.At(row, pair.first) = 1;
      start.At(row, pair.second) = 1;
    }
    weights.push_back(count);
    ++row;
  }
  for (std::size_t c = 0; c < n; ++c) start.At(row, c) = static_cast<int32_t>(c);

  Incidence result;
  const auto costs = Search(start, weights, result);
  // The report goes through Python's sys.stdout, whose write may run any
  // Python code, such as one that rebuilds the circuit: it is printed once
  // the circuit is renumbered, and nothing of the circuit is read after it.
  auto report = [&] {
    PrintText(MatrixText(result));
    PrintLine("OptimizeForNearestNeighbor Initial cost: " + std::to_string(costs.first) +
              " Final cost: " + std::to_string(costs.second));
  };

  std::vector<int64_t> layout(n, -1);
  for (std::size_t p = 0; p < n; ++p) {
    const int32_t q = result.At(result.rows - 1, p);
    if (q < 0 || static_cast<std::size_t>(q) >= n || layout[q] != -1) {
      report();
      return {-1, -1};
    }
    layout[q] = static_cast<int64_t>(p);
  }
  // The list shares its records with the circuit's: this renumbers them in place.
  RemapQubits(ahead, layout);
  std::vector<uint64_t> next(n);
  for (std::size_t q = 0; q < n; ++q) next[q] = static_cast<uint64_t>(layout[q]);
  // A final layout given to a run stays as it is: it names the circuit's own
  // qubits, which the renumbering leaves alone.
  qc.qubit_order.Renumber(next);
  qc.qubit_order.renumbered_count = leading;
  report();
  return costs;
}

}  // namespace operations

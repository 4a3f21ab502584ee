/*
 * Composes and updates the two numberings of a circuit's qubits, with an empty vector standing for
 * no renaming.
 */
#include "circuit/qubit_order.h"

std::vector<uint64_t> QubitOrder::EngineLayout(const std::vector<uint64_t>& final_layout) const {
  if (renumbering.empty()) return final_layout;
  if (final_layout.empty()) return renumbering;
  std::vector<uint64_t> composed(final_layout.size());
  for (std::size_t k = 0; k < final_layout.size(); ++k) {
    const uint64_t own = final_layout[k];
    // With renumbering {2, 0, 1} and final_layout {1, 2, 0}, composed[0] is renumbering[1] = 0 and
    // the whole result is {0, 1, 2}.
    composed[k] = own < renumbering.size() ? renumbering[own] : own;
  }
  return composed;
}

void QubitOrder::Renumber(const std::vector<uint64_t>& next) {
  if (renumbering.empty()) {
    renumbering = next;
    return;
  }
  for (uint64_t& q : renumbering) {
    if (q < next.size()) q = next[q];
  }
}

void QubitOrder::RenameOwnQubits(const std::vector<uint64_t>& rename) {
  const std::size_t n = rename.size();
  // Qubit k held what own qubit layout[k] held: renamed, rename[k] holds
  // what rename[layout[k]] held. Own qubit k was renumbering[k] of the
  // records: renamed, rename[k] is.
  if (layout.size() == n) {
    std::vector<uint64_t> renamed(n);
    // Index and value are both own qubit numbers, so both are renamed; a second vector keeps
    // entries not yet read from being overwritten.
    for (std::size_t k = 0; k < n; ++k) renamed[rename[k]] = rename[layout[k]];
    layout = std::move(renamed);
  }
  if (renumbering.size() == n) {
    std::vector<uint64_t> renamed(n);
    // Only the index moves, since the values are numbers of the records.
    for (std::size_t k = 0; k < n; ++k) renamed[rename[k]] = renumbering[k];
    renumbering = std::move(renamed);
  }
}

std::vector<uint64_t> InverseNumbering(const std::vector<uint64_t>& numbering) {
  std::vector<uint64_t> back(numbering.size(), 0);
  // {2, 0, 1} gives {1, 2, 0}; of duplicate entries the last k stays.
  for (std::size_t k = 0; k < numbering.size(); ++k)
    if (numbering[k] < back.size()) back[numbering[k]] = k;
  return back;
}

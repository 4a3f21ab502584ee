#include "circuit/qubit_order.h"

std::vector<uint64_t> QubitOrder::EngineLayout(const std::vector<uint64_t>& final_layout) const {
  if (renumbering.empty()) return final_layout;
  if (final_layout.empty()) return renumbering;
  std::vector<uint64_t> composed(final_layout.size());
  for (std::size_t k = 0; k < final_layout.size(); ++k) {
    const uint64_t own = final_layout[k];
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

// The order of a circuit's qubits. Two things number them: the layout
// optimiser renumbers the records ahead of the first measurement or reset so
// that two-qubit partners stand close on the engine's line, and a run's
// final_layout renames the circuit's own qubits at that point. A run's
// engine applies the two composed, and that composition is made here alone:
// the layout a run is given always speaks of the circuit's own qubits,
// whether the optimiser ran before it, after it or not at all.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct QubitOrder {
  // Left by the layout optimiser: the circuit's own qubit k is qubit
  // renumbering[k] of the records ahead of the first measurement or reset,
  // of which the first renumbered_count use it. Empty when the optimiser has
  // not run.
  std::vector<uint64_t> renumbering;
  std::size_t renumbered_count = 0;
  // The final layout of the circuit's runs, in its own qubit numbers: after
  // the first measurement or reset, qubit k holds what own qubit layout[k]
  // held ahead of it. A run given a final_layout keeps it here for the runs
  // after it; empty while no run has given one. Every circuit made from this
  // one as a circuit of the same qubits carries it (CopyBesideRecords),
  // renamed where the maker renames the qubits; control and to_gate, which
  // build from the records alone, do not.
  std::vector<uint64_t> layout;

  // The relabelling a run's engine applies at the first measurement or
  // reset for a run with this final layout (own qubit numbers; empty: none):
  // qubit k then holds own qubit final_layout[k], which the renumbered
  // records call renumbering[final_layout[k]]. Empty when neither renames.
  std::vector<uint64_t> EngineLayout(const std::vector<uint64_t>& final_layout) const;
  // The optimiser's new renumbering of the records it renumbered: their
  // qubit q becomes next[q], so own qubit k becomes next[renumbering[k]].
  // next must be a permutation of the circuit's qubits.
  void Renumber(const std::vector<uint64_t>& next);
  // The circuit's own qubit q is called rename[q] from now on (its records
  // renamed alike): the layout and the renumbering speak of the new names.
  // rename must be a permutation of the circuit's qubits; a layout or a
  // renumbering of another size is left as it is.
  void RenameOwnQubits(const std::vector<uint64_t>& rename);
};

// The inverse of a numbering of n qubits: qubit numbering[k] is qubit k of
// the other side (entries of n or more are left out; their places read 0).
std::vector<uint64_t> InverseNumbering(const std::vector<uint64_t>& numbering);

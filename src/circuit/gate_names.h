// The gate kinds of the gate table as data: names, draw labels, counts and
// the sets derived from them.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "circuit/gate_ids.h"

struct Instruction;

// How a run applies a record of the kind (see the kernel column of the table).
enum class GateKernel {
  Matrix1, Matrix2, X, T, S, Tdg, Sdg, Identity, CX, CZ, Swap, CU1,
  Measure, Reset, Barrier, Delay, Composite, None,
};

struct GateKindRow {
  int32_t id;
  const char* name;
  const char* draw_label;
  int32_t qubits;  // qubits of one record; 0: as many as the record lists
  int32_t angles;  // angle parameters of the gate method
  int32_t twin;    // numeric twin of a symbolic kind, else 0
  bool basis;      // one of the backend's basis gates
  int32_t basis_order;  // its place in the basis list, from 1; 0 when not listed
  GateKernel kernel;
};

// Constant-initialised, so any code (static initialisers included) may read it.
inline constexpr GateKindRow GateKinds[] = {
#define HFL_GATE_KIND(Key, id, name, draw_label, qubits, angles, twin, basis_order, kernel) \
  {id, name, draw_label, qubits, angles, twin, basis_order != 0, basis_order, GateKernel::kernel},
#include "circuit/gate_table.def"
};

inline constexpr std::size_t kGateKindCount = sizeof(GateKinds) / sizeof(GateKinds[0]);

// The row of a gate id; nullptr for an id no row has.
constexpr const GateKindRow* FindGateKind(int32_t id) {
  for (const GateKindRow& row : GateKinds) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

// The index of a gate id's row in GateKinds, or -1. Compile-time checks use
// this rather than FindGateKind: under the sanitizers GCC does not accept a
// pointer compared with null in a constant expression.
constexpr int GateKindIndex(int32_t id) {
  for (std::size_t k = 0; k < kGateKindCount; ++k) {
    if (GateKinds[k].id == id) return static_cast<int>(k);
  }
  return -1;
}

// Two-qubit gate ids that a run applies through the record's 4x4 matrix (cx,
// cz, swap and cu1 have engine kernels of their own).
constexpr bool IsTwoQubitMatrixGateId(int32_t id) {
  const GateKindRow* row = FindGateKind(id);
  return row != nullptr && row->kernel == GateKernel::Matrix2;
}

// The places the table gives in one of its orders (basis list, class or
// method registration): 0 stands for "not listed", the others must be 1 to n,
// each once.
template <std::size_t N>
constexpr bool IsRegistrationOrder(const int32_t (&orders)[N]) {
  std::size_t listed = 0;
  for (int32_t order : orders) {
    if (order < 0) return false;
    if (order > 0) ++listed;
  }
  for (std::size_t place = 1; place <= listed; ++place) {
    std::size_t found = 0;
    for (int32_t order : orders) {
      if (order == static_cast<int32_t>(place)) ++found;
    }
    if (found != 1) return false;
  }
  return true;
}

// The entries an order column lists (place not 0), sorted by their place.
template <typename Entry, std::size_t N>
std::vector<Entry> ListedInOrder(const Entry (&entries)[N], int32_t Entry::*place) {
  std::vector<Entry> listed;
  for (const Entry& entry : entries) {
    if (entry.*place != 0) listed.push_back(entry);
  }
  std::sort(listed.begin(), listed.end(), [place](const Entry& a, const Entry& b) { return a.*place < b.*place; });
  return listed;
}

// The backend's basis gates, in the order of the table's basis_order column.
std::vector<std::string> BasisGateNames();

// Name of the record's gate (OpenQASM output, operation counts, instruction
// text); a composite is named by its label, "ccx"/"ccz" in any case folding
// to lower case. Unknown ids give the empty text.
std::string GetGateName(const Instruction& instruction);
// Label drawn inside the gate's box; composites as in GetGateName.
std::string GetGateDrawLabel(const Instruction& instruction);

// The gate kinds of the gate table as data: names, draw labels, counts and
// the sets derived from them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
  GateKernel kernel;
};

// Constant-initialised, so any code (static initialisers included) may read it.
inline constexpr GateKindRow GateKinds[] = {
#define HFL_GATE_KIND(Key, id, name, draw_label, qubits, angles, twin, basis, kernel) \
  {id, name, draw_label, qubits, angles, twin, basis != 0, GateKernel::kernel},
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

// Two-qubit gate ids that a run applies through the record's 4x4 matrix (cx,
// cz, swap and cu1 have engine kernels of their own).
constexpr bool IsTwoQubitMatrixGateId(int32_t id) {
  const GateKindRow* row = FindGateKind(id);
  return row != nullptr && row->kernel == GateKernel::Matrix2;
}

// The backend's basis gates, in table order.
std::vector<std::string> BasisGateNames();

// Name of the record's gate (OpenQASM output, operation counts, instruction
// text); a composite is named by its label, "ccx"/"ccz" in any case folding
// to lower case. Unknown ids give the empty text.
std::string GetGateName(const Instruction& instruction);
// Label drawn inside the gate's box; composites as in GetGateName.
std::string GetGateDrawLabel(const Instruction& instruction);

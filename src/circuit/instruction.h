// One gate application (or measurement, reset, barrier, delay, composite) of a
// circuit, and the list that holds such records.
#pragma once
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "circuit/gate_matrix.h"

class ClassicalRegister;
struct Instruction;

// Ordered list of records. Records are shared so that gate objects can refer
// to them weakly: a record freed by clear() is seen as expired, never dangling.
using InstructionPtr = std::shared_ptr<Instruction>;
using InstructionList = std::list<InstructionPtr>;

// A gate matrix in both precisions. The gate methods compute each from the
// gate's parameters in its own precision, so a run in either precision sees
// the matrix as exact as that precision allows.
struct GateMatrices {
  GateMatrix<double> in_double;
  GateMatrix<float> in_float;

  // A matrix known in double precision only (one given by a caller): the
  // single-precision copy is its rounding.
  static GateMatrices Rounded(const GateMatrix<double>& m) { return {m, ToPrecision<float>(m)}; }
};

// What built a composite (gate_id::kComposite). Operations that rebuild composites
// (control) recognise them by how they were made, never by a label a user
// may have chosen.
enum class CompositeKind : uint8_t {
  kNone = 0,  // appended circuits and gates, or unknown
  kCCX, kCCZ, kCSWAP, kRCCX, kC3X, kC4X, kC3SqrtX, kRC3X,
  kMCP, kMCR1, kMCU3, kMCRX, kMCRY, kMCRZ, kMCX, kMCY, kMCZ, kMCH, kMCS, kMCT, kGMS,
};
// The label its builder gives a composite of the kind when the caller gives
// none ("ccx", "Rccx", "mcx", ...); empty for kNone. A label the caller chose
// names nothing: this name is the kind's.
const char* CompositeKindName(CompositeKind kind);
// The kind whose builder's label that is; kNone for any other text.
CompositeKind CompositeKindOfName(const std::string& name);

struct Instruction {
  GateMatrix<double> matrix_double;     // gate matrix, double precision
  GateMatrix<float> matrix_float;       // the same matrix, single precision
  std::vector<uint64_t> qubits;         // circuit qubits, in order
  std::vector<uint64_t> clbits;         // classical bits (measurements)
  int32_t gate_id = 0;                  // row of the gate-name table
  std::string label;
  int64_t start_stamp = 0;              // steady-clock times written by a run
  int64_t end_stamp = 0;
  std::vector<double> params;           // numeric parameters
  std::vector<std::string> param_names; // symbolic parameter names
  uint64_t num_controls = 0;            // control count of a multi-controlled composite
  InstructionList nested;               // composite (gate_id::kComposite) only
  // Composite only: the global phase of the circuit it holds, e^{i phase}
  // applied whenever the composite runs (so a control makes it a phase gate
  // on the controls).
  double global_phase = 0.0;
  CompositeKind composite_kind = CompositeKind::kNone;
  std::vector<std::string> pauli_letters;
  bool has_condition = false;
  uint64_t condition_value = 0;
  unsigned char condition_kind = 1;     // 0: whole classical register, 1: single bit
  uint64_t condition_bit = 0;
  // Register of a register condition. Shared, so Python cannot free it under the record.
  std::shared_ptr<ClassicalRegister> condition_register;

  Instruction() = default;
  Instruction(const Instruction&) = default;  // shares the nested records
  Instruction(Instruction&&) = default;
  Instruction& operator=(const Instruction&) = default;
  Instruction& operator=(Instruction&&) = default;
  // Releases the nested records level by level, never one frame per level:
  // the last reference to a nest of any depth may go on any thread.
  ~Instruction();

  // Returns the matrix in the requested precision.
  template <typename T>
  const GateMatrix<T>& Matrix() const;
};

template <>
inline const GateMatrix<double>& Instruction::Matrix<double>() const { return matrix_double; }
template <>
inline const GateMatrix<float>& Instruction::Matrix<float>() const { return matrix_float; }

// A record's own fields, every one of them, with an empty nested list: the
// records nested in it are a deep copier's to copy (CopyInstructionList).
InstructionPtr CopyOwnFields(const Instruction& src);

// Appends deep copies of source's records to target (composites to any depth).
void CopyInstructionList(const InstructionList& source, InstructionList& target);
// The same with each record copied by copy, which leaves the copy's nested
// list empty (the records nested in it are copied into it next), without a
// frame per level of nesting.
void CopyInstructionList(const InstructionList& source, InstructionList& target,
                         const std::function<InstructionPtr(const Instruction&)>& copy);

// Takes every record out of list and empties the nested list of each record
// below it, also of one that something else still holds. What the records
// that went with it took is given back (GiveBackFreed).
void FreeInstructionList(InstructionList& list);

// A new empty list of records that nothing else holds (a run's private
// copy), freed by FreeInstructionList when its last holder lets go.
std::shared_ptr<InstructionList> NewOwnedInstructionList();

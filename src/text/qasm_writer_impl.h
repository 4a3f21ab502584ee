// The writer behind CircuitToQasm, shared by the document part
// (qasm_writer.cpp) and the instruction lines (qasm_lines.cpp).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "circuit/call_stack.h"
#include "circuit/circuit_copy.h"
#include "circuit/composite_nesting.h"
#include "circuit/instruction.h"
#include "text/qasm_writer.h"

class ClassicalRegister;

namespace qasm_detail {

// Composites nest through append and control; past this depth the writer
// refuses rather than recursing without bound. The top composite is at depth
// 0, so every circuit the bound on nesting lets be built is written.
constexpr int kMaxNesting = 200;
static_assert(kMaxNesting + 1 >= static_cast<int>(kMaxCompositeNesting),
              "the writers must take every nest a circuit may hold");
// The writer recurses once per level of that nesting, about 1 kB a level in a
// release build: it runs where it has kWriterStackBytes (see RunWithStack),
// and each level checks that kWriterStackReserve is left below it, so that
// a writer on a thread that could not be given its stack refuses instead of
// running out of it.
constexpr std::size_t kWriterStackBytes = (std::size_t{1} << 20) * kStackScale;
constexpr std::size_t kWriterStackReserve = (std::size_t{64} << 10) * kStackScale;
// Throws the report of composites nested too deeply once the stack left is
// below kWriterStackReserve.
void CheckWriterStack();

// The classical bits the loaders take: an OpenQASM 2.0 program's in all, an
// OpenQASM 3 bit register's each.
constexpr uint64_t kMaxQasm2ClassicalBits = uint64_t{1} << 20;
constexpr uint64_t kMaxQasm3RegisterBits = uint64_t{1} << 20;

struct RegisterSlot {
  int64_t start = 0;
  int64_t size = 0;
  std::string identifier;
  const ClassicalRegister* classical = nullptr;
  std::string name;
};

enum class CompositeKind { kStandard, kDefinable, kInline };

struct CompositeInfo {
  CompositeKind kind = CompositeKind::kInline;
  bool contains_measure = false;
  int record = -1;
};

// The free parameter names of a gate body, in the order they are met.
struct FreeNames {
  std::vector<std::string> names;
  std::unordered_set<std::string> met;
  void Add(const std::string& name) {
    if (met.insert(name).second) names.push_back(name);
  }
};

// Where a record is written: in the circuit's own list, in the body of a gate
// definition, or in the position-relative form that tells bodies apart.
struct Scope {
  enum Mode { kTopLevel, kDefinition, kSignature } mode = kTopLevel;
  const Instruction* composite = nullptr;          // whose qubits are the formals
  const std::map<std::string, std::string>* formals = nullptr;  // definition: parameter name -> formal
  FreeNames* free_names = nullptr;                 // signature: parameter names met
  std::string condition;                           // OpenQASM 2.0: condition of an inlined composite
};

class QasmWriter {
 public:
  QasmWriter(const CircuitCopy& circuit, QasmDialect dialect, const InterruptionCheck& check)
      : circuit_(circuit), dialect_(dialect), check_(check) {}

  std::string Write();

 private:
  bool Qasm2() const { return dialect_ == QasmDialect::kOpenQasm2; }

  // Identifiers
  std::string Claim(const std::string& text, const std::string& prefix);
  std::string ParameterIdentifier(const std::string& key, const std::string& text);
  void DeclareRegisters(std::string& out);
  // What a declared classical register's bits store: nothing, a bit-string
  // literal when each of its bits stores a value, or else a store for each
  // bit that stores one, which leaves the others storing nothing, as the
  // circuit says. OpenQASM 2.0 refuses a 1 and writes a stored 0 as the 0 a
  // creg holds anyway.
  struct StoredText {
    std::string literal;
    std::string statements;
  };
  StoredText StoredValues(const RegisterSlot& slot) const;
  // OpenQASM 2.0 only: refuses a circuit with output registers that names
  // bits of other registers, which a 2.0 text would count
  // (NamedButUnshownRegister).
  void RefuseUnshownRegisters() const;

  // Analysis
  void CheckClassicalBits() const;
  // A record met among the circuit's or a composite's: composites are
  // classified, gates noted. fallback_qubit is a qubit of the scope the
  // record is written in (-1: none), for a phase that has no qubit of its own
  // to stand on.
  void NoteRecord(const InstructionPtr& record, int depth, int64_t fallback_qubit);
  void Classify(const Instruction& composite, int depth, int64_t fallback_qubit);
  void NoteLibraryGate(const Instruction& record);
  // OpenQASM 3: a phase that belongs to a record (a composite's own, the one
  // by which rv and unitary differ from their U) is written in the body of a
  // gate definition, never as a statement of the program, whose phase a
  // run's global_phase replaces. These make the gate that holds it: for rv
  // and unitary a gate of their U and the phase, written in their stead;
  // for a composite written inline, a gate of the phase alone, called ahead
  // of its lines.
  void MakeMatrixPhaseGate(const InstructionPtr& record);
  void MakePhaseCarrier(const Instruction& composite, int64_t fallback_qubit);
  // The gate made for the record, or null.
  const Instruction* PhaseGate(const Instruction& record) const;
  // CollectCustomGates / AppendCustomGateDefinitions for what writing the
  // record defines: a composite, or the gate that holds a record's phase.
  void CollectWrittenGates(QasmExportContext& ctx, const Instruction& record);
  std::string AppendWrittenDefinitions(QasmExportContext& ctx, const Instruction& record);
  void CollectCustomGates(QasmExportContext& ctx, const Instruction& composite);
  void AssignIdentifiers(QasmExportContext& ctx);
  std::string AppendCustomGateDefinitions(QasmExportContext& ctx, const Instruction& composite);
  // The lines of a definable composite's body, its own phase last.
  void AppendBody(const Instruction& composite, const Scope& scope, std::string& out);

  // Lines
  void AppendInstructionsAsQasm(const InstructionList& list, const Scope& scope, std::string& out);
  void WriteRecord(const Instruction& record, const Scope& scope, std::string& out);
  void WriteInlineComposite(const Instruction& composite, const Scope& scope, std::string& out);
  std::string ConditionPrefix(const Instruction& record, const Scope& scope, bool droppable);
  std::string OwnCondition(const Instruction& record);
  std::string QubitList(const Instruction& record, const Scope& scope, bool distinct, const std::string& name);
  std::string QubitName(uint64_t qubit, const Scope& scope) const;
  // The register slot that holds a classical bit; RunTimeError "Invalid
  // Classical Bit Index: ..." when none does.
  const RegisterSlot& ClbitSlot(uint64_t clbit) const;
  // Whether the slot's register only receives discarded outcomes: the text
  // declares no register for it.
  static bool Discards(const RegisterSlot& slot);
  [[noreturn]] static void RefuseDiscardedBit(const RegisterSlot& slot, uint64_t clbit);
  // The bit as the text names it; refused for a bit of a register that discards.
  std::string ClbitName(uint64_t clbit) const;
  std::string NumericParameters(const Instruction& record, const std::string& name, std::size_t limit) const;
  std::string SymbolicParameters(const Instruction& record, const Scope& scope, std::size_t limit);
  std::string ParamExpr(const std::string& text, const Scope& scope);
  std::string DelayLine(const Instruction& record, const Scope& scope);
  std::string StepGateLine(const Instruction& record, const Scope& scope, bool* handled);
  // The Euler angles of the built-in U gate of a matrix record (theta, phi,
  // lambda), and in *phase what the matrix has besides.
  void UnitaryAngles(const Instruction& record, const std::string& name, double angles[3], double* phase) const;
  std::string GateLineName(const Instruction& record) const;
  // The first slot whose range ends past index (as the registers are laid out,
  // the one that holds it), found by halving; null when none does.
  static const RegisterSlot* SlotEndingPast(const std::vector<RegisterSlot>& slots,
                                            const std::vector<int64_t>& reach, int64_t index);

  const CircuitCopy& circuit_;
  QasmDialect dialect_;
  InterruptionCheck check_;
  std::vector<RegisterSlot> qubit_slots_;
  std::vector<RegisterSlot> clbit_slots_;
  // The furthest end (start + size) of the slots up to each one: it grows
  // with the list, so the first slot that ends past an index is found by
  // halving it, whatever order the registers were laid out in.
  std::vector<int64_t> qubit_reach_;
  std::vector<int64_t> clbit_reach_;
  // The clbit slot of each register object (the last one that names it), and
  // the first slot of each register name.
  std::unordered_map<const ClassicalRegister*, std::size_t> clbit_slot_of_register_;
  std::unordered_map<std::string, std::size_t> clbit_slot_of_name_;
  std::set<std::string> claimed_;
  // Where Claim goes on with a base identifier: its k-th form (the base
  // itself, then base_1, base_2, ...) for every k below the stored one was
  // already taken when last asked, and what is taken only grows.
  std::unordered_map<std::string, uint64_t> claim_next_;
  std::set<std::string> potential_library_;
  std::set<std::string> needed_library_;
  std::unordered_map<const Instruction*, CompositeInfo> infos_;
  // The gates that hold the phases of records (MakeMatrixPhaseGate,
  // MakePhaseCarrier), by the record.
  std::unordered_map<const Instruction*, InstructionPtr> phase_gates_;
  // Claimed parameter identifiers by key: "s:" + a parameter's name, "v:" + a
  // vector's name, "e:" + an element's text (its formal in definitions).
  std::map<std::string, std::string> parameter_identifiers_;
  // OpenQASM 3 inputs met in the circuit's own lines, in order of first use:
  // identifier -> array length (0 for a scalar).
  std::vector<std::pair<std::string, uint64_t>> inputs_;
  std::unordered_map<std::string, std::size_t> input_index_;  // identifier -> its place in inputs_
  // The custom gate records by a hash of name, qubit count and body, each
  // list in record order; parameters are compared within a tolerance, so
  // they are not part of the key.
  std::unordered_map<std::size_t, std::vector<std::size_t>> records_by_body_;
  QasmExportContext* ctx_ = nullptr;
};

}  // namespace qasm_detail

// The quantum circuit: registers and their layout, the instruction list, name,
// global phase and the fields that a run writes.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "circuit/clbit_use_index.h"
#include "circuit/clbit_values.h"
#include "circuit/instruction.h"
#include "circuit/qubit_order.h"
#include "circuit/register_names.h"
#include "circuit/registers.h"
#include "circuit/releasing_mutex.h"

class EngineCore;
class OpenQASM;
class QuantumCircuit;
class Gate;

// Number of circuits that received a default name; only grows.
extern std::atomic<int64_t> circuit_instance_counter;

// The engine of a circuit's engine core counts the circuit's classical bits
// too: a circuit that gains some tells it (AddClBits, measure_all), holding
// the core meanwhile (LinkedEngineHold). The execution code installs both
// hooks; an engine core can only exist once that code has run, so a circuit
// with an engine core always finds them set.
//
// The mutex that keeps the engine of a core still.
using EngineCoreMutexHook = ReleasingMutex& (*)(EngineCore& core);
extern std::atomic<EngineCoreMutexHook> engine_core_mutex_hook;
// Tells the engine of a core that the calling thread holds its new
// classical-bit count.
using EngineClbitCountHook = void (*)(EngineCore& core, uint64_t num_clbits);
extern std::atomic<EngineClbitCountHook> engine_clbit_count_hook;
// Once the circuit's classical bits have settled (grown, or put back after a
// failure), tells the core that the calling thread holds the registers that
// its engine's classical bits now stand for. Never throws.
using EngineClbitsSettledHook = void (*)(EngineCore& core, const QuantumCircuit& circuit) noexcept;
extern std::atomic<EngineClbitsSettledHook> engine_clbits_settled_hook;

// Holds the engine core that a circuit links (nothing where it links none)
// while the circuit's classical bits change, so that the engine's count
// changes with them. Made before the circuit is read: waiting for the core
// lets other Python threads run (see ReleasingMutex), and they may change the
// circuit meanwhile, or link it to another core.
class LinkedEngineHold {
 public:
  LinkedEngineHold() = default;
  explicit LinkedEngineHold(const QuantumCircuit& circuit);
  LinkedEngineHold(LinkedEngineHold&&) = default;
  LinkedEngineHold& operator=(LinkedEngineHold&&) = default;
  // After a count was set: the core learns the registers its engine's bits
  // now stand for (see EngineClbitsSettledHook), before it is let go.
  ~LinkedEngineHold();

  // Tells the engine of circuit's core, which must be the held one, its new
  // count; nothing for a circuit that links no core.
  void SetClbitCount(const QuantumCircuit& circuit, uint64_t count) const;

 private:
  std::shared_ptr<EngineCore> core_;
  std::unique_lock<ReleasingMutex> lock_;  // let go before core_
  const QuantumCircuit* circuit_ = nullptr;
  mutable bool count_set_ = false;
};

// One register argument of the register-list constructor.
struct CircuitRegisters {
  std::vector<std::shared_ptr<QuantumRegister>> quantum;
  std::vector<std::shared_ptr<AncillaRegister>> ancilla;
  std::vector<std::shared_ptr<ClassicalRegister>> classical;
};

// One positional argument of the constructor from register objects.
using RegisterObject = std::variant<std::shared_ptr<QuantumRegister>, std::shared_ptr<AncillaRegister>,
                                    std::shared_ptr<ClassicalRegister>>;

// (register name, index within the register) of a qubit or classical bit.
using RegisterPosition = std::pair<std::string, int64_t>;

class QuantumCircuit : public std::enable_shared_from_this<QuantumCircuit> {
 public:
  uint64_t total_qubits = 0;
  int64_t shots = 1;
  // One slot per classical bit: whether the circuit stores a value in the
  // bit, and which (kClbitNotStored, kClbitStoresOne, kClbitStoresZero). A
  // stored value is what an OpenQASM 3 program left in the bit (`bit[2] c =
  // "10";`, `c[1] = 1;`, an input) or an attached circuit brought; the bit
  // holds it at the start of every shot, until a measurement writes it, and
  // a bit that stores nothing holds 0. A stored 0 runs as no store does, but
  // it is a value the circuit brings all the same: attaching the circuit
  // where the bit was measured or tested before is refused for it as for a 1
  // (operations/carried_stores.h). Runs start their bits from here, qasm3()
  // writes it, copies keep it (CopyBesideRecords copies the slots; an empty
  // copy keeps what its records leave, LeaveNoRecords), append and
  // compose carry it to the bits they map to, and so does a gate made by
  // to_gate, and a state file keeps it (circuit/shown_clbits.h). Growing the
  // circuit's bits adds kClbitNotStored slots.
  std::vector<int64_t> clbit_slots;
  // The classical bits whose value an OpenQASM 3 load read before anything of
  // the program wrote them (a condition, a store that reads a bit: `c[0] ^=
  // 1;`, `c[1] = c[0];`), with the value read, ascending by bit. The load
  // decided what it read there, and the circuit keeps only the outcome, so
  // its records and stored values mean its text only where the bit holds
  // that value before the circuit's own stores: an attach, a repetition or a
  // gate that would give the bit another value there is refused
  // (operations/carried_stores.h). Carried as the slots are.
  ClbitReads clbit_reads;
  std::vector<int64_t> qubit_used;
  std::vector<std::shared_ptr<QuantumRegister>> quantum_registers;
  std::vector<std::shared_ptr<AncillaRegister>> ancilla_registers;
  std::vector<std::shared_ptr<ClassicalRegister>> classical_registers;
  std::shared_ptr<EngineCore> engine_core;
  uint64_t num_qubits = 0;
  uint64_t num_ancillas = 0;
  uint64_t num_clbits = 0;
  std::string header = "OPENQASM 2.0;";
  int32_t instances = 153;
  double global_phase = 0.0;
  std::string prefix = "circuit";
  InstructionList instructions;
  std::string name;
  // The bond limit of a circuit that no run has set one for.
  static constexpr uint64_t kDefaultBondLimit = 64;
  uint64_t threshold = kDefaultBondLimit;
  unsigned char engine_setting_b = 0;
  uint64_t num_ctrl_qubits = 0;
  unsigned char async_run = 1;
  // The optimiser's renumbering and the final layout of the circuit's runs.
  QubitOrder qubit_order;
  uint64_t mode = 0;
  bool incremental_execution = false;
  int64_t quantum_name_counter = 0;
  int64_t ancilla_name_counter = 0;
  int64_t classical_name_counter = 0;
  std::shared_ptr<OpenQASM> openqasm_program;

  // Default form: every field at its default, then a default name.
  QuantumCircuit();
  // Qubit count and classical-bit count; the qubit count must lie in 1..1000
  // (std::range_error "Invalid number of qubits passed." otherwise).
  QuantumCircuit(uint64_t num_qubits, uint64_t num_cbits, const std::string& name = "",
                 double global_phase = 0.0);
  // The loaders' form: the register records are shared with the caller.
  QuantumCircuit(const CircuitRegisters& registers, const std::string& name, double global_phase);
  virtual ~QuantumCircuit();
  QuantumCircuit(const QuantumCircuit&) = delete;
  QuantumCircuit& operator=(const QuantumCircuit&) = delete;

  // Qubit count only: a count outside 1..1000 becomes 1000, and as many
  // classical bits as qubits are created (with the notice).
  static std::shared_ptr<QuantumCircuit> CreateWithQubitCount(uint64_t num_qubits, const std::string& name,
                                                              double global_phase);
  // From register objects: the circuit keeps copies and writes its layout
  // (starts, generated names) back into the objects passed.
  static std::shared_ptr<QuantumCircuit> CreateFromRegisterObjects(const std::vector<RegisterObject>& registers,
                                                                   const std::string& name,
                                                                   double global_phase);

  void SetDefaultName();
  void LayoutRegisters();
  bool RegisterNameExists(const std::string& name, std::size_t index, int kind) const;
  std::shared_ptr<ClassicalRegister> FindClassicalRegister(const std::string& name) const;
  void AddClBits(int32_t num_clbits, const std::string& reg_name);
  // AddClBits for a caller that knows no register of the circuit carries
  // reg_name (a loader that keeps the names it has given in an index of its
  // own): the registers are not looked through for it.
  void AddClBitsUnderNewName(int32_t num_clbits, const std::string& reg_name);
  // The step of growing to new_count classical bits in one more register
  // that can fail (MemoryError), done before anything changes: makes the room
  // for the register and the bits (twice the bits there were, when it grows)
  // and tells the engine core, which hold holds. Afterwards, appending the
  // register and resizing clbit_slots to new_count cannot fail.
  void ReserveClassicalGrowth(uint64_t new_count, const LinkedEngineHold& hold);
  // The classical half of LayoutRegisters: starts from 0, names unnamed
  // registers "meas", "meas_<n>" from classical_name_counter, checks named
  // ones, sets num_clbits and resizes clbit_slots.
  void LayoutClassicalRegisters();
  // stem, or stem + number (classical kind: stem + "_" + number) from counter,
  // moving the counter past names that another register of the circuit
  // already carries. index/kind name the register being named.
  std::string GenerateRegisterName(const std::string& stem, int64_t& counter, std::size_t index, int kind) const;
  static void PrintClassicalBitsNotice();
  // Frees the records in place (LeaveNoRecords): the circuit stays the same
  // object, with its engine core, so a restored circuit still starts its
  // runs from the saved state.
  void clear();
  // The one copy that every circuit made from another starts from: a new
  // circuit (default-named, then named `name`, else the source's name) with
  // everything the source keeps beside its records (what its runs left too:
  // bond limit, mode, final layout), the qubits its records use among it,
  // and no records. A maker that renames qubits or changes the records
  // renames and changes what it carries with them.
  std::shared_ptr<QuantumCircuit> CopyBesideRecords(const std::string& name) const;
  // CopyBesideRecords with the records and the optimiser's numbering of them.
  std::shared_ptr<QuantumCircuit> copy(const std::string& name) const;
  // CopyBesideRecords left with no records (LeaveNoRecords), as clear()
  // leaves this circuit.
  std::shared_ptr<QuantumCircuit> copy_empty_like(const std::string& name) const;

  // A shared handle to this circuit when Python (or another owner) holds it
  // through a shared_ptr; null for a circuit that nobody shares.
  std::shared_ptr<QuantumCircuit> SharedHandle() { return weak_from_this().lock(); }

  // ---- register lookups ----
  // Calls visit(kind, position) for each register named reg_name (kind as in
  // register_names.h, position in that kind's list), in list order, until it
  // returns true; returns whether one did. Looked up, whatever the number of
  // registers.
  template <typename Visitor>
  bool VisitRegistersNamed(const std::string& reg_name, Visitor visit) const {
    return register_names_.Visit(Lists(), reg_name, [&visit](const RegisterNames::Place& place) {
      return visit(place.kind, place.position);
    });
  }
  // (register name, index) of a global qubit; RunTimeError "Invalid Qubit Index: <q>".
  RegisterPosition LocateQubit(int64_t qubit) const;
  // start + index of the first quantum (else ancilla) register of that name; -1 when none.
  int64_t GetQubitIndex(const std::string& name, int64_t index) const;
  // start + index of the first classical register of that name; -1 when none or index is -1.
  int64_t GetClbitIndex(const std::string& name, int64_t index) const;
  // Size of the first quantum (else ancilla) register of that name; -1 when none.
  int64_t GetQuantumRegisterSize(const std::string& name) const;

  // ---- appenders ----
  // Each checks its qubit(s) against total_qubits (RunTimeError "Invalid qubit
  // passed to the gate instruction."), marks them used in this circuit and
  // appends one record at the end of target (this circuit's list or the
  // nested list of a composite being built), holding the matrix in both
  // precisions.
  void AppendInstruction(int32_t gate_id, GateMatrices matrices, uint64_t qubit, const std::vector<double>& params,
                         InstructionList& target, std::string label);
  void AppendParameterizedInstruction(int32_t gate_id, GateMatrices matrices, uint64_t qubit,
                                      const std::vector<std::string>& param_names, InstructionList& target,
                                      std::string label);
  void AppendTwoQubitInstruction(int32_t gate_id, GateMatrices matrices, uint64_t first_qubit,
                                 uint64_t second_qubit, const std::vector<double>& params,
                                 InstructionList& target, std::string label);
  void AppendTwoQubitParameterizedInstruction(int32_t gate_id, GateMatrices matrices, uint64_t first_qubit,
                                              uint64_t second_qubit, const std::vector<std::string>& param_names,
                                              InstructionList& target, std::string label);
  // One barrier record (gate_id::kBarrier) on this circuit's own list; the qubit is not marked used.
  void AppendBarrierInstruction(uint64_t qubit, std::string label);
  // Appends record to target (or puts it first) and, when target is this
  // circuit's own list, gives it the optimiser's numbering if it lands ahead of
  // the first measurement or reset. Single records enter the list through
  // here; copies of whole lists and measure_all's final measurements keep
  // renumbered_count right themselves.
  void AddRecord(InstructionList& target, InstructionPtr record, bool at_front = false);
  // What the circuit's own records do with each of bits, as
  // UsesOfClbits(instructions, bits) says: looked up (ClbitUseIndex), so
  // that an attach pays for the bits it asks about, not for the records.
  ClbitUses RecordUsesOf(const std::vector<uint64_t>& bits) const;
  // Records changed where they stand (a condition given, a measurement in
  // a composite taken out, or moved to another bit): what the circuit keeps
  // about them is worked out again. Records added through AddRecord need no
  // word, nor does any other change to the list that changes its length or
  // its end records.
  void RecordsChanged() { clbit_uses_.Forget(); }
  // The records with the caller's qubit numbers, for transforms that read
  // them: this circuit's own list when nothing is renumbered, otherwise
  // `records`, filled with copies of the renumbered ones numbered back and
  // the others shared with this circuit.
  const InstructionList& CallerNumberedRecords(InstructionList& records) const;
  // Gives the renumbered records their caller's numbers back and forgets the
  // optimiser's renumbering, for transforms that cannot keep that numbering
  // right. The final layout of the circuit's runs stays.
  void RestoreCallerNumbering();

  // The classical bits that store 1 (one) or 0, ascending.
  std::vector<uint64_t> ClbitsStoring(bool one) const;
  std::vector<uint64_t> ClbitsHoldingOne() const { return ClbitsStoring(true); }
  std::vector<uint64_t> ClbitsStoringZero() const { return ClbitsStoring(false); }

  // ---- queries (circuit_queries.cpp) ----
  int32_t depth() const;
  int32_t width() const;
  int32_t size() const;
  // Operation counts by name, composites expanded.
  std::map<std::string, int32_t> count_ops() const;

 private:
  // Fields at their defaults and no name yet: the factories name the circuit themselves.
  struct NoName {};
  explicit QuantumCircuit(NoName);
  // The one way a circuit comes to hold no records, in place (clear) or as
  // an empty copy (copy_empty_like, on a CopyBesideRecords copy, which holds
  // none), so that the two cannot differ. records are the ones the circuit
  // held, or its source held. Of clbit_slots and clbit_reads it keeps what
  // the records leave (KeepValuesTheTextLeaves), so that the circuit
  // attached to its empty form, behind or at the front, counts as itself;
  // no qubit is used any more, so measure_active measures none until a gate
  // acts on it and a host it is attached to marks none; the optimiser's
  // renumbering goes with the records it renumbered. Registers, name, phase,
  // the name counters and what runs left (bond limit, mode, final layout)
  // stay.
  void LeaveNoRecords(const InstructionList& records);
  void InitialiseFromCounts(uint64_t num_qubits, uint64_t num_cbits, const std::string& name, double global_phase);
  void ApplyNameAndPhase(const std::string& name, double global_phase);
  bool NameTakenByAnother(const std::string& name, std::size_t index, int kind) const;
  // AddClBits once the name is known to be free. A register added after the
  // layout that LayoutClassicalRegisters or this call left is laid out on its
  // own, as a full layout would lay it out; otherwise all are laid out again.
  void AppendClassicalRegister(int32_t num_clbits, const std::string& reg_name, const LinkedEngineHold& hold);
  bool ClassicalLayoutIsCurrent() const;
  RegisterLists Lists() const { return {quantum_registers, ancilla_registers, classical_registers}; }
  // The registers by name, for every lookup of one (see RegisterNames).
  mutable RegisterNames register_names_;
  // What the records do with the classical bits (RecordUsesOf).
  mutable ClbitUseIndex clbit_uses_;
  // What the last classical layout covered: the number of registers and the
  // last of them (a list that changed behind the layout's back fails the check).
  std::size_t classical_laid_out_ = 0;
  const ClassicalRegister* last_classical_laid_out_ = nullptr;
  void CheckQubit(uint64_t qubit) const;
  // Both qubits valid and different, as every two-qubit record needs.
  void CheckQubitPair(uint64_t first_qubit, uint64_t second_qubit) const;
};

// (register name, index) of a global classical bit among registers;
// RunTimeError "Invalid Classical Bit Index: <clbit>" when none holds it.
RegisterPosition LocateClassicalBit(const std::vector<std::shared_ptr<ClassicalRegister>>& registers, int64_t clbit);
// The same as text, "<name>[<index>]".
std::string ClassicalBitText(const std::vector<std::shared_ptr<ClassicalRegister>>& registers, int64_t clbit);
// (register name, index) of a global qubit among the quantum registers, then
// the ancilla registers; RunTimeError "Invalid Qubit Index: <qubit>" when none
// holds it.
RegisterPosition LocateQubit(const std::vector<std::shared_ptr<QuantumRegister>>& quantum,
                             const std::vector<std::shared_ptr<AncillaRegister>>& ancilla, int64_t qubit);

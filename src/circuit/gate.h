// Gate objects: what one gate-method call appended (label, counts, angle
// texts, the records and their circuit), and the classes that tell the kinds
// of gate apart.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "circuit/instruction.h"

class QuantumCircuit;
class ClassicalRegister;

class Gate {
 public:
  std::string label;
  std::string name;
  std::vector<double> params;
  std::vector<std::string> param_names;
  int32_t num_qubits = 0;
  int32_t num_clbits = 0;
  bool is_mutable = true;  // Python: mutable
  std::string unit = "dt";
  int32_t duration = 0;
  // Weak, so a record freed by the circuit's clear() is seen as gone.
  std::vector<std::weak_ptr<Instruction>> instructions;
  bool is_parameterized = false;
  // Strong: the records of a live gate object are never freed by the circuit's destruction.
  std::shared_ptr<QuantumCircuit> circuit;
  // Records that no circuit holds (a gate made by to_gate owns its composite).
  std::vector<InstructionPtr> owned_records;
  // A gate made by to_gate: the classical bits of its composite whose
  // outcomes the circuit discarded (ClassicalRegister::discards), by place
  // among the composite's bits and with their names there, ascending. An
  // attach lands them where outcomes stay discarded.
  std::vector<std::pair<uint64_t, std::string>> discarding_clbits;
  // A gate made by to_gate: the values the circuit stored in the classical
  // bits of its composite, by place (QuantumCircuit::clbit_slots), all of
  // them values its records overwrite before anything sees them (to_gate
  // refuses the others). An attach carries them as it carries the
  // circuit's, so that a value the one text keeps stays.
  std::vector<int64_t> clbit_slots;

  explicit Gate(const std::string& label = "");
  Gate(const Gate&) = default;
  Gate& operator=(const Gate&) = default;
  virtual ~Gate();

  // Records a freshly appended instruction.
  void AddInstruction(const InstructionPtr& record) { instructions.push_back(record); }

  // Conditions every instruction on a whole classical register: the
  // circuit's register that is reg, or has reg's name and size (a gate
  // without a circuit takes reg itself). The record shares ownership of it.
  // RunTimeError for a register the circuit does not have.
  void c_if(const std::shared_ptr<ClassicalRegister>& reg, uint64_t value);
  // Conditions every instruction on one classical bit of the circuit;
  // RunTimeError "Invalid Classical Bit Index: <bit>" for a bit the circuit lacks.
  void c_if(uint64_t clbit, uint64_t value);
  // Text of the first instruction's condition; std::out_of_range "vector" without instructions.
  std::string condition() const;
  // Global classical bits of the first instruction's condition.
  std::vector<int64_t> condition_bits() const;
  // "Gate(label = ...,'parameters': [...])".
  std::string ToString() const;

  // The records, alive; RunTimeError when the circuit has released any of them.
  std::vector<InstructionPtr> LiveInstructions() const;
};

#define HFL_DECLARE_GATE_CLASS(ClassName)                                     \
  class ClassName : public Gate {                                             \
   public:                                                                    \
    explicit ClassName(const std::string& label = "") : Gate(label) {}        \
    ClassName(const ClassName&) = default;                                    \
    ClassName& operator=(const ClassName&) = default;                         \
    ~ClassName() override;                                                    \
  };

// One class per class column of the gate table.
#define HFL_GATE_CLASS(CppClass, python_name, order) HFL_DECLARE_GATE_CLASS(CppClass)
#include "circuit/gate_table.def"
#undef HFL_DECLARE_GATE_CLASS

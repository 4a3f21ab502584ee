// The quantum circuit: registers and their layout, the instruction list, name,
// global phase and the fields that a run writes.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "circuit/instruction.h"
#include "circuit/registers.h"

class EngineCore;
class OpenQASM;
class Gate;

// Number of circuits that received a default name; only grows.
extern std::atomic<int64_t> circuit_instance_counter;

// One register argument of the register-list constructor.
struct CircuitRegisters {
  std::vector<std::shared_ptr<QuantumRegister>> quantum;
  std::vector<std::shared_ptr<AncillaRegister>> ancilla;
  std::vector<std::shared_ptr<ClassicalRegister>> classical;
};

class QuantumCircuit : public std::enable_shared_from_this<QuantumCircuit> {
 public:
  uint64_t total_qubits = 0;
  int64_t shots = 1;
  std::vector<int64_t> clbit_slots;
  std::vector<int64_t> qubit_used;
  std::vector<std::shared_ptr<QuantumRegister>> quantum_registers;
  std::vector<std::shared_ptr<AncillaRegister>> ancilla_registers;
  std::vector<std::shared_ptr<ClassicalRegister>> classical_registers;
  std::shared_ptr<EngineCore> engine_core;
  int64_t qubit_offset = 0;
  int64_t ancilla_offset = 0;
  int64_t clbit_offset = 0;
  uint64_t num_qubits = 0;
  uint64_t num_ancillas = 0;
  uint64_t num_clbits = 0;
  std::string header = "OPENQASM 2.0;";
  int32_t instances = 153;
  double global_phase = 0.0;
  std::string prefix = "circuit";
  InstructionList instructions;
  std::string name;
  uint64_t threshold = 64;
  unsigned char engine_setting_b = 0;
  int64_t pre_measure_count = -1;
  bool parallel_shots_ok = false;
  bool measures_ascending = false;
  uint64_t num_ctrl_qubits = 0;
  unsigned char async_run = 1;
  std::vector<uint64_t> final_layout;
  uint64_t mode = 0;
  bool incremental_execution = false;
  int64_t quantum_name_counter = 0;
  int64_t ancilla_name_counter = 0;
  int64_t classical_name_counter = 0;
  std::shared_ptr<OpenQASM> openqasm_program;

  // Default form: every field at its default, then a default name.
  QuantumCircuit();
  virtual ~QuantumCircuit();
  QuantumCircuit(const QuantumCircuit&) = delete;
  QuantumCircuit& operator=(const QuantumCircuit&) = delete;

  void SetDefaultName();
  void LayoutRegisters();
  bool RegisterNameExists(const std::string& name, std::size_t index, int kind) const;
  std::shared_ptr<ClassicalRegister> FindClassicalRegister(const std::string& name) const;
  void AddClBits(int32_t num_clbits, const std::string& reg_name);
  static void PrintClassicalBitsNotice();
  void clear();
  std::shared_ptr<QuantumCircuit> copy(const std::string& name) const;
  std::shared_ptr<QuantumCircuit> copy_empty_like(const std::string& name) const;

  // A shared handle to this circuit when Python (or another owner) holds it
  // through a shared_ptr; null for a circuit that nobody shares.
  std::shared_ptr<QuantumCircuit> SharedHandle() { return weak_from_this().lock(); }
};

// Quantum, ancilla and classical registers and the process-wide counters that
// hand out their start indices.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

extern std::atomic<int32_t> next_qubit_index;
extern std::atomic<int32_t> next_ancilla_index;
extern std::atomic<int32_t> next_clbit_index;

// A register created by the sizing constructor advances its kind's counter and
// gives the size back when destroyed. Copies and default-constructed records
// (the circuit's own layout copies) never touch the counters.
class QuantumRegister {
 public:
  int32_t size = 0;
  std::string name;
  int32_t start = 0;

  QuantumRegister();
  QuantumRegister(int32_t size, const std::string& name);
  QuantumRegister(const QuantumRegister& other);
  QuantumRegister& operator=(const QuantumRegister& other);
  ~QuantumRegister();

  // Keeps the size this record added to the counter there for good: records
  // that a circuit creates for itself never give their range back.
  void DetachFromCounter() { counted_size_ = 0; }

 private:
  int32_t counted_size_ = 0;  // what this record added to the counter
};

class AncillaRegister {
 public:
  int32_t size = 0;
  std::string name;
  int32_t start = 0;

  AncillaRegister();
  AncillaRegister(int32_t size, const std::string& name);
  AncillaRegister(const AncillaRegister& other);
  AncillaRegister& operator=(const AncillaRegister& other);
  ~AncillaRegister();

  // Keeps the size this record added to the counter there for good: records
  // that a circuit creates for itself never give their range back.
  void DetachFromCounter() { counted_size_ = 0; }

 private:
  int32_t counted_size_ = 0;
};

class ClassicalRegister {
 public:
  std::string name;
  int32_t start = 0;
  int32_t size = 0;
  // An OpenQASM 3 `output` register: a circuit that has one shows the bits
  // of its output registers alone (circuit/shown_clbits.h).
  bool is_output = false;
  // The register only receives outcomes that nothing shows: an OpenQASM 3
  // measurement without a target (`measure q;`), or one whose bit the
  // program's own store took over. Counts, memory, the writers and the
  // drawer leave its bits out (circuit/shown_clbits.h); the measurements
  // stay in the circuit, as their collapse of the state does.
  bool discards = false;

  ClassicalRegister();
  ClassicalRegister(int32_t size, const std::string& name);
  ClassicalRegister(const ClassicalRegister& other);
  ClassicalRegister& operator=(const ClassicalRegister& other);
  ~ClassicalRegister();

  // Keeps the size this record added to the counter there for good: records
  // that a circuit creates for itself never give their range back.
  void DetachFromCounter() { counted_size_ = 0; }

 private:
  int32_t counted_size_ = 0;
};

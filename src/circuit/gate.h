// Gate objects: what one gate-method call appended (label, counts, angle
// texts, the records and their circuit), and the classes that tell the kinds
// of gate apart.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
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

  explicit Gate(const std::string& label = "");
  Gate(const Gate&) = default;
  Gate& operator=(const Gate&) = default;
  virtual ~Gate();

  // Records a freshly appended instruction.
  void AddInstruction(const InstructionPtr& record) { instructions.push_back(record); }

  // Conditions every instruction on a whole classical register. The record
  // shares ownership of the register.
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

// Single-qubit gates.
HFL_DECLARE_GATE_CLASS(HGate)
HFL_DECLARE_GATE_CLASS(XGate)
HFL_DECLARE_GATE_CLASS(IGate)
HFL_DECLARE_GATE_CLASS(TGate)
HFL_DECLARE_GATE_CLASS(SGate)
HFL_DECLARE_GATE_CLASS(TdgGate)
HFL_DECLARE_GATE_CLASS(SdgGate)
HFL_DECLARE_GATE_CLASS(SXGate)
HFL_DECLARE_GATE_CLASS(SXdgGate)
HFL_DECLARE_GATE_CLASS(YGate)
HFL_DECLARE_GATE_CLASS(ZGate)
HFL_DECLARE_GATE_CLASS(PhaseGate)
HFL_DECLARE_GATE_CLASS(RGate)
HFL_DECLARE_GATE_CLASS(RVGate)
HFL_DECLARE_GATE_CLASS(RXGate)
HFL_DECLARE_GATE_CLASS(RYGate)
HFL_DECLARE_GATE_CLASS(RZGate)
HFL_DECLARE_GATE_CLASS(UnitaryGate)
HFL_DECLARE_GATE_CLASS(UGate)
HFL_DECLARE_GATE_CLASS(U0Gate)
HFL_DECLARE_GATE_CLASS(U1Gate)
HFL_DECLARE_GATE_CLASS(U2Gate)
HFL_DECLARE_GATE_CLASS(U3Gate)
HFL_DECLARE_GATE_CLASS(DelayGate)
// Two-qubit gates.
HFL_DECLARE_GATE_CLASS(CXGate)
HFL_DECLARE_GATE_CLASS(CYGate)
HFL_DECLARE_GATE_CLASS(CZGate)
HFL_DECLARE_GATE_CLASS(CHGate)
HFL_DECLARE_GATE_CLASS(CPGate)
HFL_DECLARE_GATE_CLASS(CSGate)
HFL_DECLARE_GATE_CLASS(CSdgGate)
HFL_DECLARE_GATE_CLASS(CSXGate)
HFL_DECLARE_GATE_CLASS(CTGate)
HFL_DECLARE_GATE_CLASS(CRXGate)
HFL_DECLARE_GATE_CLASS(CRYGate)
HFL_DECLARE_GATE_CLASS(CRZGate)
HFL_DECLARE_GATE_CLASS(CUGate)
HFL_DECLARE_GATE_CLASS(DCXGate)
HFL_DECLARE_GATE_CLASS(ECRGate)
HFL_DECLARE_GATE_CLASS(ISWAPGate)
HFL_DECLARE_GATE_CLASS(RXXGate)
HFL_DECLARE_GATE_CLASS(RYYGate)
HFL_DECLARE_GATE_CLASS(RZXGate)
HFL_DECLARE_GATE_CLASS(RZZGate)
HFL_DECLARE_GATE_CLASS(SWAPGate)
HFL_DECLARE_GATE_CLASS(CU1Gate)
HFL_DECLARE_GATE_CLASS(CU3Gate)
// Three- and four-qubit gates.
HFL_DECLARE_GATE_CLASS(CCXGate)
HFL_DECLARE_GATE_CLASS(CCZGate)
HFL_DECLARE_GATE_CLASS(CSWAPGate)
HFL_DECLARE_GATE_CLASS(RCCXGate)
HFL_DECLARE_GATE_CLASS(RCCCXGate)
HFL_DECLARE_GATE_CLASS(C3SQRTX)
// Gates whose counts follow their operands.
HFL_DECLARE_GATE_CLASS(MCXGate)
HFL_DECLARE_GATE_CLASS(MCYGate)
HFL_DECLARE_GATE_CLASS(MCZGate)
HFL_DECLARE_GATE_CLASS(MCHGate)
HFL_DECLARE_GATE_CLASS(MCSGate)
HFL_DECLARE_GATE_CLASS(MCTGate)
HFL_DECLARE_GATE_CLASS(MCPGate)
HFL_DECLARE_GATE_CLASS(MCR1Gate)
HFL_DECLARE_GATE_CLASS(MCU3Gate)
HFL_DECLARE_GATE_CLASS(MCRXGate)
HFL_DECLARE_GATE_CLASS(MCRYGate)
HFL_DECLARE_GATE_CLASS(MCRZGate)
HFL_DECLARE_GATE_CLASS(GMSGate)
HFL_DECLARE_GATE_CLASS(MeasGate)
HFL_DECLARE_GATE_CLASS(ResetGate)
HFL_DECLARE_GATE_CLASS(BarrierGate)
HFL_DECLARE_GATE_CLASS(PAULIGate)
HFL_DECLARE_GATE_CLASS(UserGate)

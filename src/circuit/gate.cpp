#include "circuit/gate.h"

#include <stdexcept>
#include <string>

#include "circuit/errors.h"
#include "circuit/quantum_circuit.h"
#include "circuit/registers.h"

Gate::Gate(const std::string& label) : label(label) {}

Gate::~Gate() = default;

std::vector<InstructionPtr> Gate::LiveInstructions() const {
  std::vector<InstructionPtr> live;
  live.reserve(instructions.size());
  for (const auto& weak : instructions) {
    InstructionPtr record = weak.lock();
    if (!record) {
      throw RunTimeError("The instructions of this gate were removed from its circuit.");
    }
    live.push_back(std::move(record));
  }
  return live;
}

void Gate::c_if(const std::shared_ptr<ClassicalRegister>& reg, uint64_t value) {
  // Resolve every record first, so a stale gate changes nothing.
  const std::vector<InstructionPtr> live = LiveInstructions();
  for (const auto& record : live) {
    record->has_condition = true;
    record->condition_kind = 0;
    record->condition_register = reg;
    record->condition_value = value;
  }
}

void Gate::c_if(uint64_t clbit, uint64_t value) {
  const std::vector<InstructionPtr> live = LiveInstructions();
  // A bit the circuit does not have could never be read by a run; refuse it
  // here rather than when the condition is evaluated or printed.
  if (circuit && !live.empty() && clbit >= circuit->num_clbits) {
    throw RunTimeError("Invalid Classical Bit Index: " + std::to_string(clbit));
  }
  for (const auto& record : live) {
    record->has_condition = true;
    record->condition_kind = 1;
    record->condition_bit = clbit;
    record->condition_value = value;
  }
}

std::string Gate::condition() const {
  if (instructions.empty()) throw std::out_of_range("vector");
  const std::vector<InstructionPtr> live = LiveInstructions();
  const Instruction& first = *live.front();
  if (!first.has_condition) return "";
  const std::string value = std::to_string(first.condition_value);
  if (first.condition_kind == 1) {
    if (!circuit) return " == " + value;
    const RegisterPosition where =
        LocateClassicalBit(circuit->classical_registers, static_cast<int64_t>(first.condition_bit));
    return where.first + "[" + std::to_string(static_cast<uint64_t>(where.second)) + "]" + " == " + value;
  }
  const std::string reg_name = first.condition_register ? first.condition_register->name : std::string();
  return reg_name + " == " + value;
}

std::vector<int64_t> Gate::condition_bits() const {
  if (instructions.empty()) throw std::out_of_range("vector");
  const std::vector<InstructionPtr> live = LiveInstructions();
  const Instruction& first = *live.front();
  std::vector<int64_t> bits;
  if (!first.has_condition) return bits;
  if (first.condition_kind == 1) {
    bits.push_back(static_cast<int64_t>(first.condition_bit));
    return bits;
  }
  if (first.condition_register) {
    const int64_t start = first.condition_register->start;
    for (int64_t i = 0; i < first.condition_register->size; ++i) bits.push_back(start + i);
  }
  return bits;
}

std::string Gate::ToString() const {
  std::string text = "Gate(";
  text += "label = " + label + ",";
  text += "name = " + name + ",";
  text += "unit = " + unit + ",";
  text += std::string("mutable = ") + (is_mutable ? "True," : "False,");
  text += std::string("parameterized = ") + (is_parameterized ? "True," : "False,");
  text += "qubits = " + std::to_string(num_qubits) + ",";
  text += "classical_bits = " + std::to_string(num_clbits) + ",";
  text += "'parameters': [";
  bool first = true;
  if (!params.empty()) {
    for (double value : params) {
      if (!first) text += ",";
      text += "'" + std::to_string(value) + "'";
      first = false;
    }
  } else {
    for (const auto& text_value : param_names) {
      if (!first) text += ",";
      text += "'" + text_value + "'";
      first = false;
    }
  }
  text += "])";
  return text;
}

#define HFL_DEFINE_GATE_CLASS(ClassName) \
  ClassName::~ClassName() = default;

HFL_DEFINE_GATE_CLASS(HGate)
HFL_DEFINE_GATE_CLASS(XGate)
HFL_DEFINE_GATE_CLASS(IGate)
HFL_DEFINE_GATE_CLASS(TGate)
HFL_DEFINE_GATE_CLASS(SGate)
HFL_DEFINE_GATE_CLASS(TdgGate)
HFL_DEFINE_GATE_CLASS(SdgGate)
HFL_DEFINE_GATE_CLASS(SXGate)
HFL_DEFINE_GATE_CLASS(SXdgGate)
HFL_DEFINE_GATE_CLASS(YGate)
HFL_DEFINE_GATE_CLASS(ZGate)
HFL_DEFINE_GATE_CLASS(PhaseGate)
HFL_DEFINE_GATE_CLASS(RGate)
HFL_DEFINE_GATE_CLASS(RVGate)
HFL_DEFINE_GATE_CLASS(RXGate)
HFL_DEFINE_GATE_CLASS(RYGate)
HFL_DEFINE_GATE_CLASS(RZGate)
HFL_DEFINE_GATE_CLASS(UnitaryGate)
HFL_DEFINE_GATE_CLASS(UGate)
HFL_DEFINE_GATE_CLASS(U0Gate)
HFL_DEFINE_GATE_CLASS(U1Gate)
HFL_DEFINE_GATE_CLASS(U2Gate)
HFL_DEFINE_GATE_CLASS(U3Gate)
HFL_DEFINE_GATE_CLASS(DelayGate)
HFL_DEFINE_GATE_CLASS(CXGate)
HFL_DEFINE_GATE_CLASS(CYGate)
HFL_DEFINE_GATE_CLASS(CZGate)
HFL_DEFINE_GATE_CLASS(CHGate)
HFL_DEFINE_GATE_CLASS(CPGate)
HFL_DEFINE_GATE_CLASS(CSGate)
HFL_DEFINE_GATE_CLASS(CSdgGate)
HFL_DEFINE_GATE_CLASS(CSXGate)
HFL_DEFINE_GATE_CLASS(CTGate)
HFL_DEFINE_GATE_CLASS(CRXGate)
HFL_DEFINE_GATE_CLASS(CRYGate)
HFL_DEFINE_GATE_CLASS(CRZGate)
HFL_DEFINE_GATE_CLASS(CUGate)
HFL_DEFINE_GATE_CLASS(DCXGate)
HFL_DEFINE_GATE_CLASS(ECRGate)
HFL_DEFINE_GATE_CLASS(ISWAPGate)
HFL_DEFINE_GATE_CLASS(RXXGate)
HFL_DEFINE_GATE_CLASS(RYYGate)
HFL_DEFINE_GATE_CLASS(RZXGate)
HFL_DEFINE_GATE_CLASS(RZZGate)
HFL_DEFINE_GATE_CLASS(SWAPGate)
HFL_DEFINE_GATE_CLASS(CU1Gate)
HFL_DEFINE_GATE_CLASS(CU3Gate)
HFL_DEFINE_GATE_CLASS(CCXGate)
HFL_DEFINE_GATE_CLASS(CCZGate)
HFL_DEFINE_GATE_CLASS(CSWAPGate)
HFL_DEFINE_GATE_CLASS(RCCXGate)
HFL_DEFINE_GATE_CLASS(RCCCXGate)
HFL_DEFINE_GATE_CLASS(C3SQRTX)
HFL_DEFINE_GATE_CLASS(MCXGate)
HFL_DEFINE_GATE_CLASS(MCYGate)
HFL_DEFINE_GATE_CLASS(MCZGate)
HFL_DEFINE_GATE_CLASS(MCHGate)
HFL_DEFINE_GATE_CLASS(MCSGate)
HFL_DEFINE_GATE_CLASS(MCTGate)
HFL_DEFINE_GATE_CLASS(MCPGate)
HFL_DEFINE_GATE_CLASS(MCR1Gate)
HFL_DEFINE_GATE_CLASS(MCU3Gate)
HFL_DEFINE_GATE_CLASS(MCRXGate)
HFL_DEFINE_GATE_CLASS(MCRYGate)
HFL_DEFINE_GATE_CLASS(MCRZGate)
HFL_DEFINE_GATE_CLASS(GMSGate)
HFL_DEFINE_GATE_CLASS(MeasGate)
HFL_DEFINE_GATE_CLASS(ResetGate)
HFL_DEFINE_GATE_CLASS(BarrierGate)
HFL_DEFINE_GATE_CLASS(PAULIGate)
HFL_DEFINE_GATE_CLASS(UserGate)

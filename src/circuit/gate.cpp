#include "circuit/gate.h"

#include <stdexcept>
#include <string>

#include "circuit/errors.h"
#include "circuit/quantum_circuit.h"
#include "circuit/registers.h"
#include "circuit/text_helpers.h"

Gate::Gate(const std::string& label) : label(CheckedLabel(label)) {}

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
  std::shared_ptr<ClassicalRegister> condition_register = reg;
  // A register the circuit does not have could never be read by a run;
  // refuse it here, as a bit the circuit lacks is refused. The circuit's own
  // register of that name and size stands for the one passed (the circuit
  // holds copies of the registers it was made from), so that a run reads the
  // bits the text of the condition names.
  if (circuit && !live.empty()) {
    condition_register = nullptr;
    // reg itself, else the first register of its name and size.
    if (reg) {
      circuit->VisitRegistersNamed(reg->name, [&](int kind, std::size_t position) {
        if (kind != kClassicalKind) return false;
        const std::shared_ptr<ClassicalRegister>& own = circuit->classical_registers[position];
        if (own == reg) {
          condition_register = own;
          return true;
        }
        if (!condition_register && own->size == reg->size) condition_register = own;
        return false;
      });
    }
    if (!condition_register) {
      throw RunTimeError("The classical register " + (reg ? reg->name : std::string()) +
                         " is not a register of the gate's circuit.");
    }
  }
  for (const auto& record : live) {
    record->has_condition = true;
    record->condition_kind = 0;
    record->condition_register = condition_register;
    record->condition_value = value;
  }
  if (circuit) circuit->RecordsChanged();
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
  if (circuit) circuit->RecordsChanged();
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

#define HFL_GATE_CLASS(CppClass, python_name, order) CppClass::~CppClass() = default;
#include "circuit/gate_table.def"

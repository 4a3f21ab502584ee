// Mid-program runs: reading a measured bit runs the instructions the circuit
// gained since the last run on the circuit's own engine core (the state
// carries over between runs) and copies the measured bits into the program's
// bit variables. The runs take their settings from the shot the program is
// interpreted for, never from process-wide state, so a program interpreted
// on a shot thread touches none.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "circuit/errors.h"
#include "circuit/quantum_circuit.h"
#include "execution/shot_source.h"
#include "qasm3/openqasm.h"

namespace {

const char kNeedsBackend[] =
    "This circuit can't be run using the 'load' or 'loads' methods. Use 'BackendV2.run' instead.";

}  // namespace

void OpenQASM::RefuseRunInLoad() {
  // Kept as a bound's report is: the statement that read the bit (an index,
  // a modifier's count, a width) may fail with a code of its own on the way
  // out, yet what ends the load is that it needs a run.
  FailLimit(QasmError::kNeedsBackendRun, GetErrorMessage(QasmError::kNeedsBackendRun));
  // The statements it stopped in, which the load reads again before it
  // reports this (ReadWholeBeforeRefusingRun).
  refused_statements_ = statements_entered_;
  throw NeedsRunInLoad(kNeedsBackend);
}

std::string OpenQASM::RunCircuit(QuantumCircuit* circuit, const std::function<void()>& check,
                                 const StoredBits* stored) {
  if (!shot_settings) RefuseRunInLoad();
  // A run made midway, however it was asked for, makes the program one that
  // reads measured bits: its circuit has a state of its own now.
  reads_measured_bits_ = true;
  last_run_bits = RunCircuitSegment(*circuit, *shot_settings, shot_index, executed_instruction_count, check, stored);
  executed_instruction_count = circuit->instructions.size();
  std::reverse(last_run_bits.begin(), last_run_bits.end());
  return last_run_bits;
}

ClassicalVariable* OpenQASM::MeasuredBitTarget(QuantumCircuit* circuit, uint64_t clbit, uint64_t& element) {
  // Registers lie one after the other: the first that ends past the bit holds it.
  const auto& registers = circuit->classical_registers;
  const auto holder = std::partition_point(registers.begin(), registers.end(), [clbit](const auto& r) {
    return static_cast<int64_t>(r->start) + r->size <= static_cast<int64_t>(clbit);
  });
  if (holder == registers.end()) throw RunTimeError("Invalid Classical Bit Index: " + std::to_string(clbit));
  const std::shared_ptr<ClassicalRegister>& reg = *holder;
  const int64_t position = static_cast<int64_t>(clbit) - reg->start;
  // The variable that owns the register, else the one its name leads to. A
  // register has one owner among the live variables, and the name of a
  // global's or a measurement's register leads straight to it.
  ClassicalVariable* named = FindVariable(reg->name);
  ClassicalVariable* variable = named != nullptr && named->classical_register == reg ? named : nullptr;
  for (auto s = scopes.rbegin(); s != scopes.rend() && variable == nullptr; ++s)
    for (const auto& v : s->variables)
      if (v->classical_register == reg) {
        variable = v.get();
        break;
      }
  if (variable == nullptr) variable = named;
  if (variable == nullptr) return nullptr;
  if (variable->type != dtype::kBit) {
    error_code = QasmError::kInvalidDataType;
    throw RunTimeError("Error invalid data type.");
  }
  if (position < 0 || position >= variable->count) {
    error_code = QasmError::kInvalidArrayIndex;
    throw RunTimeError("Error invalid array index");
  }
  element = static_cast<uint64_t>(position);
  return variable;
}

void OpenQASM::StoreMeasuredBits(QuantumCircuit* circuit, const std::string& bits) {
  if (measured_clbits.empty()) return;
  for (uint64_t b : measured_clbits.Bits()) {
    uint64_t element = 0;
    ClassicalVariable* variable = MeasuredBitTarget(circuit, b, element);
    if (variable == nullptr) continue;
    if (b >= bits.size()) {
      error_code = QasmError::kInsufficientData;
      throw RunTimeError("Inconsistent data sizes encountered.");
    }
    WriteBit(variable, element, bits[b] == '1' ? 1 : 0, BitWrite::kMeasuredOutcome);
  }
  measured_clbits.Ran();
}

void OpenQASM::RunForClassicalValues(QuantumCircuit* circuit, bool whole_bit_string) {
  if (!shot_settings) RefuseRunInLoad();
  reads_measured_bits_ = true;
  // The simulator's work is no interpretation: the gates it runs are the
  // program's instructions, which their own bound limits. Only setting the
  // run up is a step of the program's.
  steps_ = SaturatingSum(steps_, kRunSteps);
  if (!CheckSteps()) throw std::runtime_error("The program exceeds a bound.");
  // Looked at between the run's gates; what it throws ends the load as itself.
  const std::function<void()> check = [this]() { CallInterruptCheck(); };
  std::string bits;
  std::vector<uint64_t> held;
  std::vector<uint8_t> values;
  try {
    if (whole_bit_string) {
      // The run that ends the program: its bits, and the shot's classical
      // register, hold what the program stored in them, as the bits of the
      // circuit a load of the program makes hold it from the start of a shot.
      const StoredBits stored = HeldBitValues(*circuit);
      bits = RunCircuit(circuit, check, &stored);
    } else {
      // Only the bits measured since the last run are read back; bits the
      // circuit does not hold are reported as the whole string's run
      // reports them.
      held.reserve(measured_clbits.Bits().size());
      for (uint64_t b : measured_clbits.Bits())
        if (b < circuit->num_clbits) held.push_back(b);
      values = RunCircuitSegmentBits(*circuit, *shot_settings, shot_index, executed_instruction_count, held, check);
      executed_instruction_count = circuit->instructions.size();
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    if (pending_interrupt_) throw;  // Ctrl-C, or a print of the run's that Python refused
    error_code = QasmError::kCircuitExecutionFailed;
    throw RunTimeError("Error executing the circuit.");
  }
  if (whole_bit_string) {
    StoreMeasuredBits(circuit, bits);
    return;
  }
  std::size_t next = 0;
  for (uint64_t b : measured_clbits.Bits()) {
    uint64_t element = 0;
    ClassicalVariable* variable = MeasuredBitTarget(circuit, b, element);
    const bool read = b < circuit->num_clbits;
    const uint8_t value = read ? values[next++] : 0;
    if (variable == nullptr) continue;
    if (!read) {
      error_code = QasmError::kInsufficientData;
      throw RunTimeError("Inconsistent data sizes encountered.");
    }
    WriteBit(variable, element, value, BitWrite::kMeasuredOutcome);
  }
  measured_clbits.Ran();
}

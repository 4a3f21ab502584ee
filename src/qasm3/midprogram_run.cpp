// Mid-program runs: reading a measured bit runs the instructions the circuit
// gained since the last run on the circuit's own engine core (the state
// carries over between runs) and copies the measured bits into the program's
// bit variables. The runs take their settings from the shot the program is
// interpreted for, never from process-wide state, so a program interpreted
// on a shot thread touches none.
#include <algorithm>
#include <stdexcept>

#include "circuit/errors.h"
#include "circuit/quantum_circuit.h"
#include "execution/shot_source.h"
#include "qasm3/openqasm.h"

namespace {

const char kNeedsBackend[] =
    "This circuit can't be run using the 'load' or 'loads' methods. Use 'BackendV2.run' instead.";

}  // namespace

std::string OpenQASM::RunCircuit(QuantumCircuit* circuit) {
  if (!shot_settings) {
    error_code = QasmError::kNeedsBackendRun;
    throw std::runtime_error(kNeedsBackend);
  }
  const ShotOutcome outcome = RunCircuitSegment(*circuit, *shot_settings, shot_index, executed_instruction_count);
  executed_instruction_count = circuit->instructions.size();
  last_run_bits = outcome.bitstring;
  last_run_amplitude = outcome.amplitude;
  std::reverse(last_run_bits.begin(), last_run_bits.end());
  return last_run_bits;
}

void OpenQASM::StoreMeasuredBits(QuantumCircuit* circuit, const std::string& bits) {
  if (measured_clbits.empty()) return;
  for (uint64_t b : measured_clbits) {
    RegisterPosition where = LocateClassicalBit(circuit->classical_registers, static_cast<int64_t>(b));
    std::shared_ptr<ClassicalRegister> reg;
    for (const auto& r : circuit->classical_registers)
      if (r->name == where.first) reg = r;
    // The variable that owns the register, else the one its name leads to.
    ClassicalVariable* variable = nullptr;
    for (auto s = scopes.rbegin(); s != scopes.rend() && variable == nullptr; ++s)
      for (const auto& v : s->variables)
        if (reg && v->classical_register == reg) {
          variable = v.get();
          break;
        }
    if (variable == nullptr) variable = FindVariable(where.first);
    if (variable == nullptr) continue;
    if (variable->type != dtype::kBit) {
      error_code = QasmError::kInvalidDataType;
      throw RunTimeError("Error invalid data type.");
    }
    if (where.second < 0 || where.second >= variable->count) {
      error_code = QasmError::kInvalidArrayIndex;
      throw RunTimeError("Error invalid array index");
    }
    if (b >= bits.size()) {
      error_code = QasmError::kInsufficientData;
      throw RunTimeError("Inconsistent data sizes encountered.");
    }
    WriteBit(variable, static_cast<uint64_t>(where.second), bits[b] == '1' ? 1 : 0);
  }
  measured_clbits.clear();
}

void OpenQASM::RunForClassicalValues(QuantumCircuit* circuit) {
  if (!shot_settings) {
    error_code = QasmError::kNeedsBackendRun;
    throw std::runtime_error(kNeedsBackend);
  }
  std::string bits;
  try {
    bits = RunCircuit(circuit);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    error_code = QasmError::kCircuitExecutionFailed;
    throw RunTimeError("Error executing the circuit.");
  }
  StoreMeasuredBits(circuit, bits);
}

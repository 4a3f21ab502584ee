// Mid-program runs: reading a measured bit runs the instructions the circuit
// gained since the last run on the circuit's own engine core (the state
// carries over between runs) and copies the measured bits into the program's
// bit variables. Only the interpreter's own copies of the run settings are
// read, so a program interpreted on a shot thread touches no process-wide state.
#include <algorithm>
#include <stdexcept>

#include "circuit/errors.h"
#include "circuit/quantum_circuit.h"
#include "execution/engine_core.h"
#include "execution/run_context.h"
#include "execution/run_options.h"
#include "execution/run_preparation.h"
#include "execution/run_settings.h"
#include "execution/shot_loop.h"
#include "qasm3/openqasm.h"

namespace {

const char kNeedsBackend[] =
    "This circuit can't be run using the 'load' or 'loads' methods. Use 'BackendV2.run' instead.";

}  // namespace

std::string OpenQASM::RunCircuit(QuantumCircuit* circuit) {
  if (backend == nullptr) {
    error_code = QasmError::kNeedsBackendRun;
    throw std::runtime_error(kNeedsBackend);
  }
  for (const auto& instruction : circuit->instructions)
    if (instruction && !instruction->param_names.empty())
      throw RunTimeError(
          "This quantum circuit is parameterized. Assign values to the parameters using 'assign_parameters' before "
          "executing.");
  // The bond limit comes from the run's performance mode, as for a circuit run.
  const int32_t mode = FindRunMode(UpperCaseAscii(run_mode_name));
  if (mode < 0) throw RunTimeError(run_option_messages::kPerformanceKeyword);
  SetModeThreshold(*circuit, static_cast<uint32_t>(mode), threshold > 0 ? static_cast<uint64_t>(threshold) : 64);
  const uint64_t end = circuit->instructions.size();
  const uint64_t start = executed_instruction_count;
  EngineSettings settings;
  settings.max_thread_count = std::max<uint64_t>(1, HostProcessorCount());
  settings.always_jacobi = always_jacobi;
  settings.quiet = run_quiet || on_shot_thread;
  settings.sync_mode = !on_shot_thread;
  if (!circuit->engine_core) {
    try {
      circuit->engine_core =
          MakeEngineCore(circuit->total_qubits, circuit->num_clbits, nullptr, nullptr, double_precision, settings);
    } catch (const std::exception&) {
      throw RunTimeError("Unable to create core");
    }
  }
  EngineCore& core = *circuit->engine_core;
  RunContext context;
  context.instructions = &circuit->instructions;
  context.num_qubits = circuit->total_qubits;
  context.num_clbits = circuit->num_clbits;
  context.bond_limit = circuit->threshold;
  context.global_phase = circuit->global_phase;
  context.async_mode = on_shot_thread;
  context.options.quiet = run_quiet || on_shot_thread;
  context.options.generate_amplitude = generate_amplitude;
  context.options.is_double_precision = double_precision;
  context.engine_settings = settings;
  // The loader's own check: Ctrl-C on the caller's thread, the run's stop flag on a shot thread.
  context.interruption_check = interrupt_check;
  ShotOutcome outcome;
  {
    std::lock_guard<std::mutex> lock(core.mutex);
    core.engine->shot_index = shot_index;
    if (start == end && start != 0) {
      outcome.bitstring = core.engine->GetMeasuredBitstring();
    } else {
      outcome = RunOneShot(core, context, generate_amplitude, static_cast<int64_t>(start), end == 0 ? 0 : end);
    }
  }
  executed_instruction_count = end;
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
  if (backend == nullptr) {
    error_code = QasmError::kNeedsBackendRun;
    throw std::runtime_error(kNeedsBackend);
  }
  std::string bits;
  try {
    bits = RunCircuit(circuit);
  } catch (const std::exception&) {
    error_code = QasmError::kCircuitExecutionFailed;
    throw RunTimeError("Error executing the circuit.");
  }
  StoreMeasuredBits(circuit, bits);
}

#include "execution/engine_core.h"

#include <utility>

#include "circuit/quantum_circuit.h"

namespace {

ReleasingMutex& CoreMutex(EngineCore& core) { return core.mutex; }

// A circuit that gains classical bits tells the engine it links, holding the
// core (LinkedEngineHold).
void ResizeLinkedEngineClbits(EngineCore& core, uint64_t num_clbits) {
  if (core.engine && !core.clbits_deferred) {
    core.engine->SetNumberOfClbits(num_clbits);
  } else {
    core.awaited_clbit_count = num_clbits;
  }
}

// A description that cannot take the registers (no memory left) no longer
// describes the engine: a save then refuses it.
void DescribeOrSpoil(StateDescription& description, const QuantumCircuit& circuit) noexcept {
  try {
    DescribeClassicalRegisters(description, circuit);
  } catch (...) {
    description.clbit_count = ~uint64_t{0};
  }
}

// The circuit's classical registers, which the engine's bits now stand for
// (or will, once a deferral ends), go into the core's description.
void DescribeLinkedEngineClbits(EngineCore& core, const QuantumCircuit& circuit) noexcept {
  if (!core.description) return;
  if (!core.clbits_deferred) {
    DescribeOrSpoil(*core.description, circuit);
    return;
  }
  try {
    if (!core.awaited_classical) core.awaited_classical.emplace();
  } catch (...) {
    core.description->clbit_count = ~uint64_t{0};
    return;
  }
  DescribeOrSpoil(*core.awaited_classical, circuit);
}

}  // namespace

EngineCore::EngineCore(std::shared_ptr<const StartState> start) : start_state(std::move(start)) {
  engine_core_mutex_hook.store(&CoreMutex);
  engine_clbit_count_hook.store(&ResizeLinkedEngineClbits);
  engine_clbits_settled_hook.store(&DescribeLinkedEngineClbits);
}

void CreateEngineCore(EngineCore& core, uint64_t num_qubits, uint64_t num_clbits, const std::shared_ptr<JobV1>& job,
                      const std::shared_ptr<HalcyonForge::Result>& result, bool double_precision,
                      const EngineSettings& settings) {
  core.engine.reset();
  core.job.reset();
  core.result.reset();
  core.peak_memory = 0;
  core.state_prepared = false;
  core.growing_backup_tried = false;
  core.growing_phase = 0.0;
  core.engine = CreateCpuCoreEngine(double_precision, num_qubits, num_clbits, settings);
  core.job = job;
  core.result = result;
  // Bits the circuit gained while the core waited for its engine; a run's
  // shots count those its job was made with, and take the others after.
  if (core.awaited_clbit_count && !core.clbits_deferred) {
    core.engine->SetNumberOfClbits(*core.awaited_clbit_count);
    core.awaited_clbit_count.reset();
  }
}

std::shared_ptr<EngineCore> MakeEngineCore(uint64_t num_qubits, uint64_t num_clbits, const std::shared_ptr<JobV1>& job,
                                           const std::shared_ptr<HalcyonForge::Result>& result, bool double_precision,
                                           const EngineSettings& settings) {
  auto core = std::make_shared<EngineCore>();
  CreateEngineCore(*core, num_qubits, num_clbits, job, result, double_precision, settings);
  return core;
}

void EndDeferredClbits(EngineCore& core) noexcept {
  if (!core.clbits_deferred) return;
  core.clbits_deferred = false;
  if (core.awaited_classical && core.description) {
    core.description->classical_registers.swap(core.awaited_classical->classical_registers);
    core.description->clbit_count = core.awaited_classical->clbit_count;
  }
  core.awaited_classical.reset();
  if (!core.engine || !core.awaited_clbit_count) return;
  try {
    core.engine->SetNumberOfClbits(*core.awaited_clbit_count);
    core.awaited_clbit_count.reset();
  } catch (...) {
    // The engine keeps its count, which its description no longer gives.
  }
}

std::shared_ptr<const StartState> TakeStartState(EngineClass& engine, double global_phase) {
  auto start = std::make_shared<StartState>();
  start->snapshot = engine.CreateSnapshot();
  start->num_clbits = engine.GetNumberOfClbits();
  start->double_precision = engine.IsDoublePrecision();
  start->global_phase = global_phase;
  return start;
}

void CreateEngineCoreFrom(EngineCore& core, uint64_t num_qubits, uint64_t num_clbits, const std::shared_ptr<JobV1>& job,
                          const std::shared_ptr<HalcyonForge::Result>& result, uint64_t bond_limit,
                          const EngineSettings& settings) {
  const StartState& start = *core.start_state;
  // Bits the circuit gained while the core waited are taken last (or once
  // the shots are done, where the core defers them).
  std::optional<uint64_t> awaited;
  if (!core.clbits_deferred) awaited = std::exchange(core.awaited_clbit_count, std::nullopt);
  CreateEngineCore(core, num_qubits, start.num_clbits, job, result, start.double_precision, settings);
  EngineClass& engine = *core.engine;
  // The snapshot takes the place of the sites ResetState makes, and the reset
  // clears what a load leaves alone (truncation records), as the restore does.
  engine.ResetState(bond_limit);
  engine.LoadSnapshot(start.snapshot);
  // Classical bits the circuit gained since it was restored start at 0.
  engine.SetNumberOfClbits(awaited.value_or(num_clbits));
}

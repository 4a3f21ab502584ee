#include "execution/shot_source.h"

#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "circuit/errors.h"
#include "circuit/quantum_circuit.h"
#include "engine/engine_class.h"
#include "execution/engine_core.h"
#include "execution/run_preparation.h"

namespace {

// The context of a segment run and the circuit's engine core, made by the
// first run; the caller locks the core.
RunContext SegmentContext(QuantumCircuit& circuit, const ShotSettings& settings, uint64_t shot_index,
                          uint64_t start, const std::function<void()>& check) {
  // What ran before `start` was checked by the runs that ran it.
  RequireAssignedParameters(circuit.instructions, start);
  // The run that starts the shot's state renames its qubits (WalkOneShot
  // hands the layout to the engine, which applies it at the first
  // measurement or reset); the runs after it go on from the renamed state.
  std::vector<uint64_t> layout;
  if (start == 0) {
    layout = RunEngineLayout(circuit, settings.options, false);
    KeepGivenLayout(circuit, settings.options);
  }
  RunContext context = MakeRunContext(circuit, settings.options, layout, settings.host, RunWalk::kGrowingCircuit);
  context.instructions = &circuit.instructions;
  context.interruption_check = check ? check : settings.interruption_check;
  // The circuit shows the bond limit its runs use (a truncation warning names it).
  circuit.threshold = context.bond_limit;
  circuit.mode = settings.options.performance;
  if (!circuit.engine_core) {
    // The shot's string of the run's guide, which the engine keeps for every
    // run of the shot: the core is the shot's own.
    const std::vector<std::string>* guide = settings.guide.get();
    const bool guided = guide != nullptr && shot_index < guide->size();
    context.engine_settings.guide_present = guided;
    try {
      circuit.engine_core = MakeEngineCore(context.num_qubits, context.num_clbits, nullptr, nullptr,
                                           settings.options.is_double_precision, context.engine_settings);
    } catch (const std::bad_alloc&) {
      throw;  // the caller's MemoryError, as for a circuit's run
    } catch (const std::exception&) {
      throw RunTimeError("Unable to create core");
    }
    if (guided) {
      EngineClass& engine = *circuit.engine_core->engine;
      engine.first_shot_index = shot_index;
      engine.guide_bitstrings.assign(1, (*guide)[shot_index]);
    }
  }
  return context;
}

}  // namespace

void RequireShotOptions(const QuantumCircuit& circuit, const ShotSettings& settings) {
  (void)RunEngineLayout(circuit, settings.options, false);
}

ShotOutcome RunCircuitSegment(QuantumCircuit& circuit, const ShotSettings& settings, uint64_t shot_index,
                              uint64_t start, const std::function<void()>& check) {
  const RunContext context = SegmentContext(circuit, settings, shot_index, start, check);
  const uint64_t end = circuit.instructions.size();
  EngineCore& core = *circuit.engine_core;
  std::lock_guard<ReleasingMutex> lock(core.mutex);
  core.engine->shot_index = shot_index;
  // Bits that do not name every qubit name no basis state to read an
  // amplitude of; the run refuses such a shot once it has run.
  const bool amplitude = settings.options.generate_amplitude && HasBitPerQubit(circuit);
  // Nothing new since the last run: its bits stand (a program that ends by
  // reading a measured bit stores this outcome as its shot), and their
  // amplitude is read, as every run's is, from the state before the
  // circuit's first measurement, which the engine keeps.
  if (start == end && start != 0) {
    ShotOutcome outcome{core.engine->GetMeasuredBitstring(), {0.0, 0.0}};
    if (amplitude) outcome.amplitude = core.engine->GetAmplitude(outcome.bitstring);
    return outcome;
  }
  // A whole walk (limit 0) of a circuit that has nothing yet prepares the state.
  return RunOneShot(core, context, amplitude, static_cast<int64_t>(start), end == 0 ? 0 : end);
}

std::vector<uint8_t> RunCircuitSegmentBits(QuantumCircuit& circuit, const ShotSettings& settings,
                                           uint64_t shot_index, uint64_t start, const std::vector<uint64_t>& clbits,
                                           const std::function<void()>& check) {
  const RunContext context = SegmentContext(circuit, settings, shot_index, start, check);
  const uint64_t end = circuit.instructions.size();
  EngineCore& core = *circuit.engine_core;
  std::lock_guard<ReleasingMutex> lock(core.mutex);
  EngineClass& engine = *core.engine;
  engine.shot_index = shot_index;
  if (start != end || start == 0) WalkOneShot(core, context, static_cast<int64_t>(start), end == 0 ? 0 : end);
  std::vector<uint8_t> values;
  values.reserve(clbits.size());
  for (uint64_t clbit : clbits) values.push_back(engine.GetClbitValue(clbit) == 1 ? 1 : 0);
  return values;
}

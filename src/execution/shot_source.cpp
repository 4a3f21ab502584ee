#include "execution/shot_source.h"

#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "circuit/circuit_copy.h"
#include "circuit/errors.h"
#include "circuit/global_phase.h"
#include "circuit/quantum_circuit.h"
#include "engine/engine_class.h"
#include "execution/engine_core.h"
#include "execution/gate_dispatcher.h"
#include "execution/measurement_store.h"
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
  // The progress lines of a run on the caller's thread name the qubits and
  // bits of the circuit as it stands now.
  if (settings.options.sync_mode && !settings.options.quiet && !settings.on_shot_thread) {
    context.names = std::make_shared<const CircuitCopy>(CopyCircuitRegisters(circuit));
  }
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

// Before a walk that goes on from the state earlier walks left: the phase
// of the run may have moved since the state started (a phase statement after
// the program's first read of a measured bit), and the state, with the one
// the amplitudes are read from, turns by the difference, so that both carry
// the run's whole phase, as a whole circuit's do. Then the values the
// program stored in its bits, which hold until a measurement writes them.
void ContinueState(EngineCore& core, const RunContext& context, const StoredBits* stored) {
  EngineClass& engine = *core.engine;
  if (context.global_phase != core.growing_phase) {
    const double turn = ReducedAngle(context.global_phase) - ReducedAngle(core.growing_phase);
    ApplyGlobalPhase(engine, turn);
    engine.TurnBackupPhase(turn);
    core.growing_phase = context.global_phase;
  }
  if (stored == nullptr) return;
  for (const auto& [clbit, one] : *stored)
    if (clbit < engine.GetNumberOfClbits()) engine.SetClbitValue(clbit, one ? 1 : 0);
}

// The walk of the circuit's new instructions from `start`, on its core: a
// walk from the start makes the state (with the stored bits that hold 1),
// a later one goes on from it (ContinueState).
void WalkSegment(EngineCore& core, RunContext& context, uint64_t start, uint64_t end, const StoredBits* stored) {
  if (start == 0) {
    if (stored != nullptr)
      for (const auto& [clbit, one] : *stored)
        if (one) context.clbits_holding_one.push_back(clbit);
    // A whole walk (limit 0) of a circuit that has nothing yet prepares the state.
    WalkOneShot(core, context, 0, end == 0 ? 0 : end);
    core.growing_phase = context.global_phase;
    return;
  }
  ContinueState(core, context, stored);
  if (start != end) WalkOneShot(core, context, static_cast<int64_t>(start), end);
}

}  // namespace

void RequireShotOptions(const QuantumCircuit& circuit, const ShotSettings& settings) {
  (void)RunEngineLayout(circuit, settings.options, false);
}

std::string RunCircuitSegment(QuantumCircuit& circuit, const ShotSettings& settings, uint64_t shot_index,
                              uint64_t start, const std::function<void()>& check, const StoredBits* stored) {
  RunContext context = SegmentContext(circuit, settings, shot_index, start, check);
  const uint64_t end = circuit.instructions.size();
  EngineCore& core = *circuit.engine_core;
  std::lock_guard<ReleasingMutex> lock(core.mutex);
  EngineClass& engine = *core.engine;
  engine.shot_index = shot_index;
  WalkSegment(core, context, start, end, stored);
  // The measured bits (nothing new since the last run: its bits stand, as a
  // program that ends by reading a measured bit stores this outcome as its
  // shot). The shot's amplitude is named by the bits it stores, which only
  // the program knows once it ends (OpenQASM::GetOutputBits).
  std::string bits = engine.GetMeasuredBitstring();
  if (start != end && !engine.qubit_remap.empty()) ApplyFinalLayout(context.final_layout, bits);
  return bits;
}

std::vector<uint8_t> RunCircuitSegmentBits(QuantumCircuit& circuit, const ShotSettings& settings,
                                           uint64_t shot_index, uint64_t start, const std::vector<uint64_t>& clbits,
                                           const std::function<void()>& check) {
  RunContext context = SegmentContext(circuit, settings, shot_index, start, check);
  const uint64_t end = circuit.instructions.size();
  EngineCore& core = *circuit.engine_core;
  std::lock_guard<ReleasingMutex> lock(core.mutex);
  EngineClass& engine = *core.engine;
  engine.shot_index = shot_index;
  WalkSegment(core, context, start, end, nullptr);
  std::vector<uint8_t> values;
  values.reserve(clbits.size());
  for (uint64_t clbit : clbits) values.push_back(engine.GetClbitValue(clbit) == 1 ? 1 : 0);
  return values;
}

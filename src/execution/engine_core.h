// The holder of one simulation engine with the bookkeeping of the run that
// uses it. A core is shared by the result of its run and by the circuit whose
// engine-core link points at it; it lives as long as either holds it.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "circuit/releasing_mutex.h"
#include "engine/engine_class.h"
#include "execution/state_description.h"

class JobV1;
namespace HalcyonForge {
class Result;
}

// The state every run of a restored circuit starts from, where other
// circuits start from |0...0>: the engine state read from the state file,
// kept aside so that no run can change it. Never changed once made; the
// cores of the circuit's runs share it.
struct StartState {
  std::vector<uint8_t> snapshot;  // the engine's CreateSnapshot block
  uint64_t num_clbits = 0;        // classical bits of the engine that took it
  bool double_precision = true;   // the precision of that engine
  double global_phase = 0.0;      // the phase the state carries
};

class EngineCore {
 public:
  // Installs the circuit's hooks that reach a linked core (see
  // LinkedEngineHold): a circuit can link a core only once one exists, with
  // or without an engine. A restored circuit's cores are made with its start
  // state, which they keep unchanged.
  explicit EngineCore(std::shared_ptr<const StartState> start = nullptr);

  // The job and result of the latest run on this core; never kept alive by it.
  std::weak_ptr<JobV1> job;
  std::weak_ptr<HalcyonForge::Result> result;
  std::unique_ptr<EngineClass> engine;
  // Largest state size seen after an instruction, in bytes.
  uint64_t peak_memory = 0;
  // Largest weight that truncation cut from one shot's state in the latest run.
  double discarded_weight = 0.0;
  // The bond limit cut weight in some shot of the latest run.
  bool bond_limit_cut = false;
  // A complete shot has prepared the state; later shots resume at the first measurement.
  bool state_prepared = false;
  // The walks of a circuit that grows while it runs (mid-program runs) have
  // reached its first measurement or reset and tried to keep the state
  // before it as the engine's backup; none is tried again.
  bool growing_backup_tried = false;
  // The global phase that the state of a circuit that grows while it runs,
  // and the state kept before its first measurement, carry: what its walks
  // so far applied (the circuit's phase may move after its state started).
  double growing_phase = 0.0;
  // Given to the cores of a restored circuit (its own and those of its runs)
  // as they are made, so the circuit finds it on whichever core it links,
  // and any thread reads it without the mutex; null otherwise.
  const std::shared_ptr<const StartState> start_state;
  // The circuit as the run that made this core's state saw it, for the
  // header of a saved state (see StateDescription); null where no run
  // described it. Set before the core is shared and never replaced; its
  // classical bits follow the engine's (a circuit that links the core and
  // gains bits tells both) under mutex.
  std::shared_ptr<StateDescription> description;
  // Set on an asynchronous run's core from the making of its job to the end
  // of its shots: every shot of one job counts the classical bits the
  // circuit had when the job was made, whenever the circuit gains more, so
  // bits it gains meanwhile wait below and reach the engine and the
  // description once the shots are done (EndDeferredClbits).
  bool clbits_deferred = false;
  // The classical-bit count that a circuit linking this core gave it while
  // the core had no engine or deferred its bits.
  std::optional<uint64_t> awaited_clbit_count;
  // What the description is to say of the circuit's classical registers then
  // (only its classical registers and bit count are used).
  std::optional<StateDescription> awaited_classical;
  // Held by whichever thread drives or reads the engine: shots, result
  // read-outs, saves and classical-bit resizing never overlap. Its holder may
  // take the interpreter lock (a Ctrl-C check, a print), and a thread that
  // holds the interpreter lock lets it go while it waits for the core.
  ReleasingMutex mutex{"The engine is already in use by this thread."};
};

// Fills core with a new engine of the requested precision for num_qubits
// qubits and num_clbits classical bits. Engine construction failures pass to
// the caller; the core then has no engine.
void CreateEngineCore(EngineCore& core, uint64_t num_qubits, uint64_t num_clbits, const std::shared_ptr<JobV1>& job,
                      const std::shared_ptr<HalcyonForge::Result>& result, bool double_precision,
                      const EngineSettings& settings);

// The same, for a new shared core.
std::shared_ptr<EngineCore> MakeEngineCore(uint64_t num_qubits, uint64_t num_clbits, const std::shared_ptr<JobV1>& job,
                                           const std::shared_ptr<HalcyonForge::Result>& result, bool double_precision,
                                           const EngineSettings& settings);

// The state engine holds now, which carries global_phase, as the start state
// of every later run (see StartState).
std::shared_ptr<const StartState> TakeStartState(EngineClass& engine, double global_phase);

// Ends the deferral of classical bits (clbits_deferred) once the core's
// shots are done: the bits the circuit gained meanwhile reach the engine,
// where it has one, and the description. The caller holds the core's mutex.
// Never throws: an engine that cannot take the bits (no memory left) keeps
// its count, and its description no longer describes it (a save refuses).
void EndDeferredClbits(EngineCore& core) noexcept;

// Fills core, made with a start state, for one run of a restored circuit:
// its engine, in the precision of the start state, holds that state as
// loaded, so the run's first shot starts from it with no backup and nothing
// prepared, as on the engine the restore made.
void CreateEngineCoreFrom(EngineCore& core, uint64_t num_qubits, uint64_t num_clbits, const std::shared_ptr<JobV1>& job,
                          const std::shared_ptr<HalcyonForge::Result>& result, uint64_t bond_limit,
                          const EngineSettings& settings);

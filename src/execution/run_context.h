// Everything the shots of one job read, fixed when the job is created. The
// job-queue worker and the shot threads read only this, never the caller's
// circuit or the process-wide run settings, which the caller may be changing.
//
// Settings flow one way: the run's options travel down whole inside the
// context, which MakeRunContext builds from the circuit and those options
// alone; PublishRunSettings then writes, in one step, what the circuit and
// the process-wide settings show after a run. Nothing of the run reads those
// written values back.
#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "circuit/caller_walk.h"
#include "circuit/circuit_copy.h"
#include "circuit/instruction.h"
#include "engine/engine_settings.h"
#include "execution/run_options.h"

class OpenQASM;
class QuantumCircuit;
class RunSettings;
class TelemetryQueue;
struct StartState;
struct StateDescription;

// What the circuit usage record of a run on a provider's backend needs,
// gathered when the job is created.
struct UsageReportData {
  std::shared_ptr<TelemetryQueue> queue;  // null: no record
  std::string circuit_name;
  uint64_t qubits = 0;
  std::string gate_map;
  uint64_t complexity = 0;
};

// Shot threads beyond this gain nothing: they share one backup and one store.
inline constexpr uint64_t kMaxShotThreads = 24;

// The check, with what it throws kept in `thrown` (which must outlive it): a
// Ctrl-C then reaches the caller as itself, not as the load or shot that it
// ended and that reported a failure of its own.
std::function<void()> RememberingCheck(std::function<void()> check, std::exception_ptr& thrown);

struct RunContext {
  // The options of the run as they were given; what follows is worked out
  // from them, the circuit and the host.
  RunOptions options;
  // What names the qubits and bits of the caller's circuit in the progress
  // lines that a run on the caller's thread prints; null for queued jobs,
  // shot threads and quiet runs. A copy: other Python threads run while the
  // shots do, and so does what a print calls, and either may change the
  // circuit.
  std::shared_ptr<const CircuitCopy> names;
  // The list the shots walk: the caller's own list on the caller's thread,
  // otherwise a private copy held by owned_instructions.
  const InstructionList* instructions = nullptr;
  std::shared_ptr<InstructionList> owned_instructions;

  uint64_t num_qubits = 0;  // quantum plus ancilla qubits
  uint64_t num_clbits = 0;
  // The classical bits that start every shot holding 1, ascending (the
  // circuit's ClbitsHoldingOne); empty for most circuits, and for a growing
  // one, whose program hands the values it stored to the run that ends it
  // (RunCircuitSegment).
  std::vector<uint64_t> clbits_holding_one;
  uint64_t bond_limit = 64;
  double global_phase = 0.0;
  int64_t leading_instruction_count = -1;
  bool measurement_tail_only = false;
  bool ascending_measurements = false;
  bool incremental_execution = false;
  // Set for every run that is not on the caller's thread: nothing is printed.
  bool async_mode = false;
  // The relabelling the engine applies at the first measurement or reset
  // (QubitOrder::EngineLayout): a permutation of the qubits, or empty.
  std::vector<uint64_t> final_layout;

  bool parallel_shots = false;
  uint64_t shot_thread_count = 1;
  uint64_t thread_count = 0;
  EngineSettings engine_settings;

  // The state a restored circuit's runs start from, captured with the job;
  // null for other circuits, which start from |0...0>.
  std::shared_ptr<const StartState> start_state;
  // The circuit as the job saw it when it was made, which the run's core
  // keeps for the header of a saved state; null for runs no circuit describes.
  std::shared_ptr<const StateDescription> description;
  std::shared_ptr<OpenQASM> program;
  UsageReportData usage;
  // Called between gates, between shots and between the slices of a delay,
  // at most about every 50 ms; throws to end the run. On the caller's thread it
  // raises Ctrl-C; on the worker it ends a cancelled job or one whose backend
  // is stopping; a shot thread gets one that follows its caller.
  std::function<void()> interruption_check;

  const InstructionList& List() const { return *instructions; }
};

// What the host gives every run: its processor count and the team sizes
// fixed when the library loaded.
struct HostThreads {
  uint64_t processors = 0;
  uint64_t thread_count = 0;
  uint64_t max_thread_count = 0;
};

// The host's figures now (the processor count and the load-time settings).
HostThreads CurrentHostThreads();

// What of the circuit a run walks.
enum class RunWalk {
  kWholeCircuit,
  // What a circuit that an interpreted program is still building gained since
  // its last run (a mid-program run). The circuit is not finished, so no
  // analysis of where its measurements start can describe it.
  kGrowingCircuit,
};

// The shot threads a run may use: whether it may make its shots on shot
// threads at all, and how many at most (1 when it may not).
struct ShotThreadLimit {
  bool parallel_shots = false;
  uint64_t shot_thread_count = 1;
};

// The limit max_threads gives on a host of `processors`: at most the
// processors less two (none on a host of two or fewer) and kMaxShotThreads;
// a negative max_threads or one above the processors less two takes that
// bound, and 0 or 1 means one thread, where every shot is made on the run's
// own thread. The one rule of every road of a run.
ShotThreadLimit ShotThreadLimitFor(int64_t max_threads, uint64_t processors);

// The relabelling a run of qc with these options has its engine apply at
// the first measurement or reset (MakeRunContext's final_layout): the layout
// the run gives, else the one the circuit keeps from an earlier run, both in
// the circuit's own qubit numbers, composed with the optimiser's renumbering
// (QubitOrder::EngineLayout). A run from a restored state finds the
// circuit's own layout applied already, so only a layout it gives counts.
// Every road of a run takes its layout from here: a circuit's run, queued or
// not, and each shot of a program interpreted once per shot.
// RunOptionRefusal (the final_layout message) for a layout that is no
// permutation of the circuit's qubits.
std::vector<uint64_t> RunEngineLayout(const QuantumCircuit& qc, const RunOptions& options, bool restored_state);

// The final layout the circuit keeps after a run with these options: the
// one they give, else the one it kept before.
std::vector<uint64_t> LayoutKeptAfterRun(const QuantumCircuit& qc, const RunOptions& options);

// Keeps the layout a run gives in the circuit, for its later runs and for
// the description of a state the run leaves.
void KeepGivenLayout(QuantumCircuit& qc, const RunOptions& options);

// The context of a run of qc with these options; final_layout is the checked
// relabelling the run's engine applies (RunEngineLayout). Reads nothing
// but its arguments. The run's phase is the one its options give, else the
// circuit's own (for a growing circuit: what its program's phase statements
// have made of it so far). The run-specific parts (instruction list, engine
// core, usage record, interruption check) are left for the caller to fill.
RunContext MakeRunContext(const QuantumCircuit& qc, const RunOptions& options,
                          const std::vector<uint64_t>& final_layout, const HostThreads& host,
                          RunWalk walk = RunWalk::kWholeCircuit);

// Writes what a run leaves visible: the circuit's shots, async flag, bond
// limit and run mode, global phase, final layout (when the options gave one)
// and measurement analysis, the process-wide run settings and precision, and
// the backend's output file.
void PublishRunSettings(QuantumCircuit& qc, const RunContext& context, RunSettings& settings,
                        std::string& backend_output_file);

// The process-wide half of PublishRunSettings, for a run that failed before
// it had a circuit to show them (a program interpreted once per shot whose
// first shot failed): the run settings, the shot threads it may use on this
// host, the precision and the backend's output file.
void PublishProcessRunSettings(const RunOptions& options, const HostThreads& host, RunSettings& settings,
                               std::string& backend_output_file);

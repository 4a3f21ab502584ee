/*
 * Turns a run's options, its circuit and the host's figures into the context that the shots read,
 * and afterwards writes back what the run leaves visible. RunEngineLayout checks the layout first,
 * and its answer goes into MakeRunContext together with the host figures from CurrentHostThreads.
 * The publishing functions then copy the settled values into the circuit and the process-wide
 * settings, or into the settings alone when there is no circuit. Both roads size their shot
 * threads by ShotThreadLimitFor and share one writer, so they cannot drift apart.
 */
#include "execution/run_context.h"

#include <algorithm>
#include <utility>

#include "circuit/errors.h"
#include "circuit/precision.h"
#include "circuit/processors.h"
#include "circuit/quantum_circuit.h"
#include "execution/run_options.h"
#include "execution/run_preparation.h"
#include "execution/run_settings.h"

std::function<void()> RememberingCheck(std::function<void()> check, std::exception_ptr& thrown) {
  return [check = std::move(check), &thrown]() {
    // An empty check gives a wrapper that can still be called and does nothing, so callers need no
    // test of their own.
    if (!check) return;
    try {
      check();
    } catch (...) {
      // Stored before the rethrow, which still ends the work under way; a later throw replaces an
      // earlier one.
      thrown = std::current_exception();
      throw;
    }
  };
}

namespace {

// The thread limit is passed in rather than worked out here, because one caller already holds it
// in its context and the other has only the options.
void WriteProcessRunSettings(const RunOptions& options, const ShotThreadLimit& threads, RunSettings& settings,
                             std::string& backend_output_file) {
  settings.sync_mode = options.sync_mode;
  settings.quiet = options.quiet;
  settings.always_jacobi = options.defaults;
  settings.generate_amplitude = options.generate_amplitude;
  settings.transfer_to_cpu = options.transfer_to_cpu;
  settings.parallel_shots = threads.parallel_shots;
  settings.shot_thread_count = threads.shot_thread_count;
  settings.SetGuideList(options.guide);
  is_double_precision.store(options.is_double_precision ? 1 : 0);
  backend_output_file = options.file;
}

}  // namespace

HostThreads CurrentHostThreads() {
  const RunSettings& settings = GetRunSettings();
  HostThreads host;
  host.processors = HostProcessors();
  host.thread_count = settings.thread_count.load();
  host.max_thread_count = settings.max_thread_count.load();
  return host;
}

std::vector<uint64_t> RunEngineLayout(const QuantumCircuit& qc, const RunOptions& options, bool restored_state) {
  std::vector<uint64_t> layout;
  if (!options.final_layout.empty()) {
    layout.reserve(options.final_layout.size());
    for (int64_t entry : options.final_layout) {
      // Refused before the cast, which would turn -1 into 2^64 - 1.
      if (entry < 0) throw RunOptionRefusal(run_option_messages::kFinalLayout);
      layout.push_back(static_cast<uint64_t>(entry));
    }
  } else if (!restored_state) {
    // A restored state was left by a run that renamed its qubits already:
    // renaming them again would move every amplitude to other qubits.
    layout = qc.qubit_order.layout;
  }
  // A layout kept from an earlier run is checked here too, not only one the options give. An empty
  // layout means no relabelling was asked for and skips the check.
  if (!layout.empty() && !IsValidFinalLayout(layout, qc.total_qubits)) {
    throw RunOptionRefusal(run_option_messages::kFinalLayout);
  }
  return qc.qubit_order.EngineLayout(layout);
}

std::vector<uint64_t> LayoutKeptAfterRun(const QuantumCircuit& qc, const RunOptions& options) {
  if (options.final_layout.empty()) return qc.qubit_order.layout;
  // Converts without checking, so a negative entry would wrap: the options must have passed
  // RunEngineLayout first.
  return std::vector<uint64_t>(options.final_layout.begin(), options.final_layout.end());
}

void KeepGivenLayout(QuantumCircuit& qc, const RunOptions& options) {
  if (!options.final_layout.empty()) qc.qubit_order.layout = LayoutKeptAfterRun(qc, options);
}

// With 32 processors the cap is 30: max_threads of -1 gives 30, cut to 24 threads, while 8 stays
// 8. With 3 processors the cap is 1, so any request ends as one thread with parallel_shots false.
ShotThreadLimit ShotThreadLimitFor(int64_t max_threads, uint64_t processors) {
  // At most the processors less two, and never more than the option asks.
  const int64_t cap = processors > 2 ? static_cast<int64_t>(processors - 2) : 0;
  int64_t g = max_threads;
  // From here g lies between 0 and cap, which the unsigned cast below relies on.
  if (g < 0 || g > cap) g = cap;
  ShotThreadLimit limit;
  limit.parallel_shots = g >= 2;
  const uint64_t shot_threads = std::min<uint64_t>(static_cast<uint64_t>(g), kMaxShotThreads);
  limit.shot_thread_count = shot_threads == 0 ? 1 : shot_threads;
  return limit;
}

RunContext MakeRunContext(const QuantumCircuit& qc, const RunOptions& options,
                          const std::vector<uint64_t>& final_layout, const HostThreads& host, RunWalk walk) {
  RunContext context;
  context.options = options;
  context.num_qubits = qc.num_qubits + qc.num_ancillas;
  context.num_clbits = qc.num_clbits;
  // A threshold of zero or less counts as not given and passes 64 instead.
  context.bond_limit = BondLimitForMode(options.performance, qc.total_qubits,
                                        options.threshold > 0 ? static_cast<uint64_t>(options.threshold) : 64);
  // The circuit's own phase, unless the run names one.
  context.global_phase = options.global_phase_given ? options.global_phase : qc.global_phase;
  // For a growing circuit both fields keep their defaults. The order matters otherwise: the
  // analysis takes the bits found by the line before it.
  if (walk == RunWalk::kWholeCircuit) {
    context.clbits_holding_one = qc.ClbitsHoldingOne();
    context.measurements = AnalyzeMeasurementLayout(qc.instructions, qc.num_clbits, context.clbits_holding_one);
  }
  context.incremental_execution = qc.incremental_execution;
  context.async_mode = !options.sync_mode;
  context.final_layout = final_layout;
  // The renumbering goes along only when there is a relabelling to apply; otherwise the context's
  // own stays empty.
  if (!final_layout.empty() && !qc.qubit_order.renumbering.empty()) {
    context.renumbering = qc.qubit_order.renumbering;
    context.renumbered_count = qc.qubit_order.renumbered_count;
  }

  const ShotThreadLimit threads = ShotThreadLimitFor(options.max_threads, host.processors);
  context.parallel_shots = threads.parallel_shots;
  context.shot_thread_count = threads.shot_thread_count;

  context.thread_count = host.thread_count;
  context.engine_settings.thread_count = host.thread_count;
  context.engine_settings.max_thread_count = host.max_thread_count;
  context.engine_settings.always_jacobi = options.defaults;
  context.engine_settings.guide_present = !options.guide.empty();
  context.engine_settings.quiet = options.quiet;
  context.engine_settings.sync_mode = options.sync_mode;
  return context;
}

void PublishRunSettings(QuantumCircuit& qc, const RunContext& context, RunSettings& settings,
                        std::string& backend_output_file) {
  const RunOptions& options = context.options;
  qc.shots = options.shots;
  qc.async_run = context.async_mode ? 1 : 0;
  // The limit worked out for the mode, not the threshold the options gave.
  qc.threshold = context.bond_limit;
  qc.mode = options.performance;
  // A phase given for this run becomes the circuit's own, so a later run that names none starts
  // from it.
  qc.global_phase = context.global_phase;
  // The layout as given, in the circuit's own qubit numbers: the engine's
  // relabelling in the context is worked out from it for each run.
  KeepGivenLayout(qc, options);

  // Takes the limit from the context instead of computing it again, so the settings show what the
  // shots were given.
  WriteProcessRunSettings(options, {context.parallel_shots, context.shot_thread_count}, settings,
                          backend_output_file);
}

void PublishProcessRunSettings(const RunOptions& options, const HostThreads& host, RunSettings& settings,
                               std::string& backend_output_file) {
  WriteProcessRunSettings(options, ShotThreadLimitFor(options.max_threads, host.processors), settings,
                          backend_output_file);
}

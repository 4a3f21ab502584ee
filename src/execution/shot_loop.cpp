#include "execution/shot_loop.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "circuit/composite_nesting.h"
#include "circuit/gate_ids.h"
#include "circuit/global_phase.h"
#include "circuit/thread_data.h"
#include "execution/engine_core.h"
#include "execution/gate_dispatcher.h"
#include "execution/job.h"
#include "execution/measurement_store.h"
#include "execution/result.h"
#include "execution/run_context.h"
#include "execution/run_preparation.h"
#include "execution/shot_pool.h"
#include "execution/shot_source.h"

namespace {

using namespace gate_id;

// Shots drawn together in one pass over the state: their prefixes make one
// matrix, and each site one product over it. On a 50-qubit chain at bond 64,
// batches of 128 to 512 shots take the same time per shot and batches of 64
// about 1.3x as long; at 128 a bond-64 pass's buffers (three 128 x 64
// matrices) stay within a core's second-level cache.
constexpr uint64_t kShotsPerBatch = 128;

void NoteDiscardedWeight(EngineCore& core) {
  core.discarded_weight = std::max(core.discarded_weight, core.engine->GetDiscardedWeight());
  core.bond_limit_cut = core.bond_limit_cut || core.engine->BondLimitCut();
}

// The circuit of a shot thread: what follows the backup point, walked from the
// start on an engine that already holds the state before it (a tail of
// measurements alone keeps only its measurements). Where that point lies
// inside composites, the rest of each of them comes first, as one list with
// what follows them: the state carries their phases already. Each thread
// walks a copy of its own, as a walk writes the times of its instructions.
std::unique_ptr<RunContext> BuildTailContext(const RunContext& context) {
  auto tail = std::make_unique<RunContext>(context);
  tail->names.reset();
  tail->async_mode = true;
  // Set by the caller: this thread stops when its caller gives up.
  tail->interruption_check = nullptr;
  tail->start_state.reset();
  // The thread's runner points at the caller's guide and hands its engine one
  // string a shot (engine_settings.guide_present still says there is one).
  tail->options.guide.clear();
  tail->engine_settings.sync_mode = false;
  tail->owned_instructions = NewOwnedInstructionList();
  const MeasurementLayout& layout = context.measurements;
  if (layout.measures) {
    // A tail of measurements keeps only its measurements, unless a guide
    // forces them: then the identities and barriers between them end their
    // batches, as on the first shot's walk, and stay.
    const bool measurements_only = layout.measurement_tail_only && context.options.guide.empty();
    InstructionList rest;
    CollectRecordsFromFirstMeasurement(context.List(), layout, measurements_only, rest);
    CopyInstructionList(rest, *tail->owned_instructions);
    // The tail starts with the first measurement, and its records all use
    // the caller's numbers, which the state before it has taken already.
    tail->measurements.first_measurement = {0};
    tail->renumbering.clear();
    tail->renumbered_count = 0;
  }
  tail->instructions = tail->owned_instructions.get();
  return tail;
}

// The shots of one shot thread: the tail walked with collapse on a core of
// the thread's own, which starts each shot from the state the first engine
// held before its first measurement.
class TailShots : public ShotRunner {
 public:
  TailShots(std::unique_ptr<EngineCore> core, std::unique_ptr<RunContext> context, bool compute_amplitude,
            const std::vector<std::string>* guide)
      : core_(std::move(core)), context_(std::move(context)), compute_amplitude_(compute_amplitude), guide_(guide) {}

  SourcedShot Run(uint64_t index) override {
    EngineClass& engine = *core_->engine;
    engine.shot_index = index;
    if (guide_ != nullptr) {
      // Only this shot's guide string, so a thread keeps no copy of the
      // others; shots beyond the guide are drawn.
      if (index < guide_->size()) {
        engine.guide_bitstrings.assign(1, (*guide_)[index]);
      } else {
        engine.guide_bitstrings.clear();
      }
      engine.first_shot_index = index;
    }
    ShotOutcome outcome = RunOneShot(*core_, *context_, compute_amplitude_, 0, 0);
    SourcedShot shot;
    shot.bits = std::move(outcome.bitstring);
    shot.amplitude = outcome.amplitude;
    shot.discarded_weight = engine.GetDiscardedWeight();
    shot.bond_limit_cut = engine.BondLimitCut();
    return shot;
  }

 private:
  std::unique_ptr<EngineCore> core_;
  std::unique_ptr<RunContext> context_;
  bool compute_amplitude_;
  // The run's guide (its first shots' strings), or null when every shot is drawn.
  const std::vector<std::string>* guide_;
};

// Shots first .. shots - 1 one after the other on the job's core.
void RunShotsHere(EngineCore& core, const RunContext& context, const MeasurementStore& store, uint64_t first,
                  uint64_t shots);

// The measurements of a measurement-only tail, in list order.
struct TailMeasurements {
  std::vector<uint64_t> qubits;                           // each measured qubit once
  std::vector<std::pair<std::size_t, uint64_t>> writes;  // (index into qubits, classical bit)
};

// Whether the shots after the first can be drawn straight from the backup:
// a tail of unconditioned measurements (identities and barriers aside,
// composites walked into, from inside the one the first measurement lies
// in), no
// guide to follow and no amplitude to write for each shot. A tail with
// anything else in it (a reset, a gate) is walked shot by shot. A loaded
// program's output bits need no walk: the store maps every shot's measured
// bits, drawn or walked, through the program's output map.
bool CollectTail(const RunContext& context, const EngineClass& engine, bool write_amplitude, TailMeasurements& tail) {
  const MeasurementLayout& layout = context.measurements;
  if (!layout.measurement_tail_only || !layout.measures || write_amplitude || !context.options.guide.empty() ||
      context.engine_settings.guide_present || !engine.CanSampleBackup())
    return false;
  std::vector<std::size_t> slot(context.num_qubits, SIZE_MAX);
  bool drawable = true;
  WalkNestedFrom(context.List(), layout.first_measurement, [&](const InstructionPtr& entry) {
    const Instruction& record = *entry;
    if (!drawable) return false;
    if (record.has_condition) {
      drawable = false;
      return false;
    }
    if (record.gate_id == kComposite) return true;
    if (record.gate_id != kMeasure) return false;
    if (record.qubits.empty() || record.clbits.empty() || record.qubits[0] >= context.num_qubits ||
        record.clbits[0] >= context.num_clbits) {
      drawable = false;
      return false;
    }
    const uint64_t q = record.qubits[0];
    if (slot[q] == SIZE_MAX) {
      slot[q] = tail.qubits.size();
      tail.qubits.push_back(q);
    }
    tail.writes.emplace_back(slot[q], record.clbits[0]);
    return false;
  });
  return drawable;
}

// Shots first .. first + count - 1, drawn on the calling thread from its own
// generator, a batch at a time, with a look at the interruption check before
// each batch. Every shot starts with the classical bits a prepared shot
// starts with (start: highest bit first), and the tail's measurements write
// them in list order.
void SampleShots(const EngineClass& engine, const TailMeasurements& tail, const std::string& start, uint64_t seed,
                 uint64_t count, std::vector<std::string>& out, const std::function<void()>& check) {
  const std::size_t num_clbits = start.size();
  std::seed_seq sequence{uint32_t(seed), uint32_t(seed >> 32)};
  std::mt19937_64 generator(sequence);
  const std::size_t listed = tail.qubits.size();
  std::vector<uint8_t> outcomes;
  out.reserve(count);
  for (uint64_t k = 0; k < count; k += kShotsPerBatch) {
    check();
    const uint64_t batch = std::min(kShotsPerBatch, count - k);
    engine.SampleBackup(tail.qubits, generator, batch, outcomes);
    for (uint64_t b = 0; b < batch; ++b) {
      const uint8_t* outcome = outcomes.data() + b * listed;
      std::string bits = start;
      for (const auto& write : tail.writes) bits[num_clbits - 1 - write.second] = outcome[write.first] ? '1' : '0';
      out.push_back(std::move(bits));
    }
  }
}

// Draws shots 1 .. shots - 1 on the engine's threads and stores them in shot
// order. Each thread takes a contiguous run of shots and a seed drawn from the
// engine's generator here, so the threads share no random state.
void SampleRemainingShots(EngineClass& engine, const RunContext& context, const TailMeasurements& tail,
                          const MeasurementStore& store, uint64_t shots) {
  const uint64_t remaining = shots - 1;
  constexpr uint64_t kShotsPerThreadAtLeast = 64;
  uint64_t threads = std::max<uint64_t>(context.thread_count, 1);
  threads = std::max<uint64_t>(1, std::min(threads, remaining / kShotsPerThreadAtLeast));
  std::vector<uint64_t> seeds(threads);
  for (auto& seed : seeds) seed = engine.DrawSeed();
  std::vector<std::vector<std::string>> parts(threads);
  std::vector<std::exception_ptr> errors(threads);
  std::string start(context.num_clbits, '0');
  for (uint64_t clbit : context.clbits_holding_one) {
    if (clbit < context.num_clbits) start[context.num_clbits - 1 - clbit] = '1';
  }
  auto range = [&](uint64_t t) {
    const uint64_t begin = remaining * t / threads, end = remaining * (t + 1) / threads;
    return std::make_pair(begin, end - begin);
  };
  // The calling thread (part 0, and the parts of threads that could not
  // start) looks at the run's interruption check; when it ends the run, the
  // other threads see `abandoned` and stop as well, and so do the parts the
  // calling thread has yet to draw.
  std::atomic<bool> abandoned{false};
  std::exception_ptr interrupted;  // what the check threw, which ends the run
  auto work = [&](uint64_t t, bool on_caller) {
    ReserveThreadData();
    try {
      const auto r = range(t);
      std::function<void()> check = [&abandoned] {
        if (abandoned.load()) throw JobCancelled();
      };
      if (on_caller) {
        check = [&] {
          if (abandoned.load()) throw JobCancelled();
          try {
            CheckInterruption(context);
          } catch (...) {
            interrupted = std::current_exception();
            abandoned.store(true);
            throw;
          }
        };
      }
      SampleShots(engine, tail, start, seeds[t], r.second, parts[t], check);
    } catch (...) {
      errors[t] = std::current_exception();
    }
  };
  std::vector<ModuleThread> pool;
  pool.reserve(threads - 1);
  try {
    for (uint64_t t = 1; t < threads; ++t) pool.push_back(StartThread(nullptr, work, t, false));
  } catch (...) {
    // No room or no thread for this one (nor, then, for a later one).
  }
  work(0, true);
  // The calling thread draws what the threads that did not start would have.
  for (uint64_t t = pool.size() + 1; t < threads; ++t) work(t, true);
  for (auto& thread : pool) thread.join();
  // What ended the run goes first: a warning for a run that ended is none,
  // and making it could fail in its place.
  if (interrupted) std::rethrow_exception(interrupted);
  for (const auto& error : errors)
    if (error) std::rethrow_exception(error);
  if (pool.size() + 1 < threads && store.result != nullptr) {
    // The calling thread is one of the planned threads, the one that always
    // makes shots: with no other, it made them all one after another.
    store.result->AddRunWarning(FewerShotThreadsWarning(threads, pool.empty() ? 0 : pool.size() + 1));
  }
  for (auto& part : parts) {
    for (const auto& bits : part) {
      CheckInterruption(context);
      StoreMeasurement(store, bits, std::complex<double>(0.0, 0.0));
    }
    std::vector<std::string>().swap(part);
  }
}

// Shots 1 .. shots - 1 on shot threads, one per started hundred shots up to
// the run's shot-thread count, in contiguous runs of shots. Each thread's
// engine takes over the first engine's backup and walks the rest of the
// circuit with collapse; its outcomes are stored here in shot order. A
// failing shot ends the run as on the caller's thread: the shots before it
// are stored and its exception reaches the caller. False, with no shot
// made, where no shot thread could be started.
bool RunShotThreads(EngineCore& core, const RunContext& context, const MeasurementStore& store, uint64_t shots) {
  const uint64_t remaining = shots - 1;
  const uint64_t threads = ShotThreadsFor(context, shots);
  const uint64_t team = ShotThreadTeam(context.thread_count, threads);
  // The shots the guide has strings for are forced, the others drawn.
  const std::vector<std::string>& guide = context.options.guide;
  const std::vector<std::string>* thread_guide = guide.empty() ? nullptr : &guide;
  const RunnerFactory tail_shots = [&](const std::function<void()>& stop_check) -> std::unique_ptr<ShotRunner> {
    // The core belongs to its shot thread alone; it starts from the first
    // engine's backup, the state just before the first measurement.
    auto second = std::make_unique<EngineCore>();
    second->job = core.job;
    second->result = core.result;
    EngineSettings settings = context.engine_settings;
    settings.sync_mode = false;
    settings.thread_count = team;
    second->engine =
        CreateCpuCoreEngine(core.engine->IsDoublePrecision(), context.num_qubits, context.num_clbits, settings);
    // A circuit with nothing before its measurements leaves no backup: the
    // shot thread then starts each shot from the initial state.
    if (core.engine->HasBackup()) second->engine->CopyStateFromEngine(core.engine.get());
    second->state_prepared = true;
    std::unique_ptr<RunContext> tail = BuildTailContext(context);
    tail->thread_count = team;
    tail->engine_settings.thread_count = team;
    // The caller's own check may need the interpreter, so the thread only
    // follows its caller.
    tail->interruption_check = stop_check;
    return std::make_unique<TailShots>(std::move(second), std::move(tail), store.write_amplitude, thread_guide);
  };
  ShotBatches made = RunShotBatches(threads, 1, remaining, tail_shots, context.interruption_check);
  if (!made.warning.empty() && store.result != nullptr) store.result->AddRunWarning(made.warning);
  for (ShotBatch& batch : made.batches) {
    core.discarded_weight = std::max(core.discarded_weight, batch.discarded_weight);
    core.bond_limit_cut = core.bond_limit_cut || batch.bond_limit_cut;
    for (std::size_t k = 0; k < batch.bits.size(); ++k) StoreMeasurement(store, batch.bits[k], batch.amplitudes[k]);
    if (batch.error) std::rethrow_exception(batch.error);
  }
  return !made.batches.empty();
}

void RunShotsHere(EngineCore& core, const RunContext& context, const MeasurementStore& store, uint64_t first,
                  uint64_t shots) {
  for (uint64_t i = first; i < shots; ++i) {
    CheckInterruption(context);
    core.engine->shot_index = i;
    const ShotOutcome outcome = RunOneShot(core, context, store.write_amplitude, 0, 0);
    NoteDiscardedWeight(core);
    StoreMeasurement(store, outcome.bitstring, outcome.amplitude);
  }
}

}  // namespace

void WalkOneShot(EngineCore& core, const RunContext& context, int64_t start, uint64_t limit) {
  EngineClass& engine = *core.engine;
  const InstructionList& list = context.List();
  const MeasurementLayout& layout = context.measurements;

  bool walk = true;
  int64_t s = start;
  if (core.state_prepared) {
    if (!layout.first_measurement.empty() && !layout.measures) {
      walk = false;  // nothing measures: the prepared state is read again
    } else if (start != 0 || limit != 0) {
      s = start;
    } else if (layout.measures && engine.HasBackup()) {
      s = kResumeAtFirstMeasurement;
    } else {
      s = 0;  // no state to resume from: run the whole circuit
    }
  }
  if (!walk) return;
  // The final layout is applied once per shot, at the point before the
  // first measurement; a shot resuming from the backup finds it applied.
  if (!context.final_layout.empty() && !engine.HasBackup()) engine.qubit_remap = context.final_layout;
  if (start == 0) {
    engine.InitializeState(context.bond_limit, context.global_phase);
    // The bits the circuit stored a 1 in hold it until a measurement writes
    // them, for its conditions and its outcome alike.
    for (uint64_t clbit : context.clbits_holding_one) engine.SetClbitValue(clbit, 1);
    engine.SetSkipBackwardSweep(layout.ascending_measurements);
    // A restored state carries the phase it was saved with, which the
    // engine keeps as loaded; the run's own phase takes its place. Later
    // shots resume from the backup, which has it already.
    if (context.start_state && !core.state_prepared) {
      const double turn = ReducedAngle(context.global_phase) - ReducedAngle(context.start_state->global_phase);
      if (turn != 0.0) ApplyGlobalPhase(engine, turn);
    }
  }
  ApplyCircuitOperations(core, context, list, s, false, limit);
  if (limit == 0) {
    if (!engine.qubit_remap.empty()) engine.RelabelQubits(engine.qubit_remap);
    engine.qubit_remap.clear();
    core.state_prepared = true;
  }
}

ShotOutcome RunOneShot(EngineCore& core, const RunContext& context, bool compute_amplitude, int64_t start,
                       uint64_t limit) {
  EngineClass& engine = *core.engine;
  WalkOneShot(core, context, start, limit);
  ShotOutcome outcome;
  outcome.bitstring = engine.GetMeasuredBitstring();
  if (limit != 0 && !engine.qubit_remap.empty()) ApplyFinalLayout(context.final_layout, outcome.bitstring);
  if (compute_amplitude) {
    // Named by the bits the shot stores: a run whose circuit leaves bits out
    // (a register that discards, one beside output registers) names the
    // basis state by the bits it shows, as get_amplitude does.
    const auto& stored = context.options.shot_output;
    outcome.amplitude = StoredBitsAmplitude(engine, stored ? stored(outcome.bitstring) : outcome.bitstring);
  }
  return outcome;
}

void RunShots(EngineCore& core, const RunContext& context, const MeasurementStore& store, uint64_t shots) {
  EngineClass& engine = *core.engine;
  core.discarded_weight = 0.0;
  core.bond_limit_cut = false;
  // Shots after the first resume where the backup was taken; a circuit that
  // measures nothing is read again, and one whose backup could not be kept
  // is walked whole on this thread.
  const bool parallel = context.measurements.measures && ShotThreadsFor(context, shots) > 0;
  if (!parallel) {
    engine.first_shot_index = 0;
    engine.guide_bitstrings = context.options.guide;
    RunShotsHere(core, context, store, 0, shots);
  } else {
    engine.shot_index = 0;
    engine.first_shot_index = 0;
    engine.guide_bitstrings.clear();
    if (!context.options.guide.empty()) engine.guide_bitstrings.push_back(context.options.guide.front());
    const ShotOutcome first = RunOneShot(core, context, store.write_amplitude, 0, 0);
    NoteDiscardedWeight(core);
    StoreMeasurement(store, first.bitstring, first.amplitude);

    // Shot 0 left the final state for the read-outs; the other shots only
    // need their outcomes, drawn from the state before the first measurement
    // or walked from it on shot threads.
    // Where no shot thread can start, the shots after the first are made
    // here, as one thread makes them.
    TailMeasurements tail;
    if (CollectTail(context, engine, store.write_amplitude, tail)) {
      SampleRemainingShots(engine, context, tail, store, shots);
    } else if (!(engine.HasBackup() || (context.measurements.MeasuresFirst() && !context.start_state)) ||
               !RunShotThreads(core, context, store, shots)) {
      engine.first_shot_index = 0;
      engine.guide_bitstrings = context.options.guide;
      RunShotsHere(core, context, store, 1, shots);
    }
  }
  if (store.result != nullptr) {
    store.result->SetPeakMemory(core.peak_memory);
    store.result->SetDiscardedWeight(core.discarded_weight, core.bond_limit_cut, context.bond_limit,
                                     context.options.is_double_precision);
  }
}

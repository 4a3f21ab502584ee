#include "execution/shot_loop.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "circuit/gate_ids.h"
#include "execution/engine_core.h"
#include "execution/gate_dispatcher.h"
#include "execution/job.h"
#include "execution/measurement_store.h"
#include "execution/result.h"
#include "execution/run_context.h"
#include "execution/shot_pool.h"
#include "execution/shot_source.h"

namespace {

using namespace gate_id;

constexpr uint64_t kParallelShotThreshold = 100;

// Shots drawn together in one pass over the state: their prefixes make one
// matrix, and each site one product over it. On a 50-qubit chain at bond 64,
// batches of 128 to 512 shots took the same time per shot and batches of 64
// about 1.3x as long; at 128 a bond-64 pass's buffers (three 128 x 64
// matrices) stay within a core's second-level cache.
constexpr uint64_t kShotsPerBatch = 128;

void NoteDiscardedWeight(EngineCore& core) {
  core.discarded_weight = std::max(core.discarded_weight, core.engine->GetDiscardedWeight());
  core.bond_limit_cut = core.bond_limit_cut || core.engine->BondLimitCut();
}

// The shot thread's circuit: the measurements of the tail alone, walked from
// the start on an engine that already holds the state before them.
std::unique_ptr<RunContext> BuildTailContext(const RunContext& context) {
  auto tail = std::make_unique<RunContext>(context);
  tail->circuit = nullptr;
  tail->async_mode = true;
  // Set by the caller: this thread stops when its caller gives up.
  tail->interruption_check = nullptr;
  tail->start_state.reset();
  tail->engine_settings.sync_mode = false;
  tail->owned_instructions = std::make_shared<InstructionList>();
  const InstructionList& list = context.List();
  const int64_t leading = context.leading_instruction_count;
  if (leading >= 0 && static_cast<uint64_t>(leading) < list.size()) {
    auto it = list.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(leading));
    InstructionList measures;
    for (; it != list.end(); ++it) {
      if ((*it)->gate_id == kMeasure) measures.push_back(*it);
    }
    CopyInstructionList(measures, *tail->owned_instructions);
    tail->leading_instruction_count = 0;
  }
  tail->instructions = tail->owned_instructions.get();
  return tail;
}

// The shots of the shot thread: the tail walked with collapse on a core of
// the thread's own, which starts each shot from the state the first engine
// held before its first measurement.
class TailShots : public ShotRunner {
 public:
  TailShots(std::unique_ptr<EngineCore> core, std::unique_ptr<RunContext> context, bool compute_amplitude)
      : core_(std::move(core)), context_(std::move(context)), compute_amplitude_(compute_amplitude) {}

  SourcedShot Run(uint64_t index) override {
    // The team size belongs to the thread that makes the shots, which is
    // not the one that made the runner.
    if (!team_sized_ && context_->thread_count > 0) omp_set_num_threads(static_cast<int>(context_->thread_count));
    team_sized_ = true;
    core_->engine->shot_index = index;
    ShotOutcome outcome = RunOneShot(*core_, *context_, compute_amplitude_, 0, 0);
    SourcedShot shot;
    shot.bits = std::move(outcome.bitstring);
    shot.amplitude = outcome.amplitude;
    shot.discarded_weight = core_->engine->GetDiscardedWeight();
    shot.bond_limit_cut = core_->engine->BondLimitCut();
    return shot;
  }

 private:
  std::unique_ptr<EngineCore> core_;
  std::unique_ptr<RunContext> context_;
  bool compute_amplitude_;
  bool team_sized_ = false;
};

// The measurements of a measurement-only tail, in list order.
struct TailMeasurements {
  std::vector<uint64_t> qubits;                           // each measured qubit once
  std::vector<std::pair<std::size_t, uint64_t>> writes;  // (index into qubits, classical bit)
};

// Whether the shots after the first can be drawn straight from the backup:
// a tail of unconditioned measurements (identities and barriers aside), no
// guide to follow, no amplitude to read from a collapsed state and no
// program whose variables a shot must update.
bool CollectTail(const RunContext& context, const EngineClass& engine, bool write_amplitude, TailMeasurements& tail) {
  if (write_amplitude || !context.options.guide.empty() || context.engine_settings.guide_present || context.program ||
      !engine.CanSampleBackup())
    return false;
  const InstructionList& list = context.List();
  const int64_t leading = context.leading_instruction_count;
  if (leading < 0 || static_cast<uint64_t>(leading) >= list.size()) return false;
  auto it = list.begin();
  std::advance(it, static_cast<std::ptrdiff_t>(leading));
  std::vector<std::size_t> slot(context.num_qubits, SIZE_MAX);
  for (; it != list.end(); ++it) {
    const Instruction& record = **it;
    if (record.has_condition) return false;
    if (record.gate_id != kMeasure) continue;
    if (record.qubits.empty() || record.clbits.empty() || record.qubits[0] >= context.num_qubits ||
        record.clbits[0] >= context.num_clbits)
      return false;
    const uint64_t q = record.qubits[0];
    if (slot[q] == SIZE_MAX) {
      slot[q] = tail.qubits.size();
      tail.qubits.push_back(q);
    }
    tail.writes.emplace_back(slot[q], record.clbits[0]);
  }
  return true;
}

// Shots first .. first + count - 1, drawn on the calling thread from its own
// generator, a batch at a time, with a look at the interruption check before
// each batch. Every shot starts with all classical bits 0, as a prepared
// shot does, and the tail's measurements write them in list order.
void SampleShots(const EngineClass& engine, const TailMeasurements& tail, uint64_t num_clbits, uint64_t seed,
                 uint64_t count, std::vector<std::string>& out, const std::function<void()>& check) {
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
      std::string bits(num_clbits, '0');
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
  auto range = [&](uint64_t t) {
    const uint64_t begin = remaining * t / threads, end = remaining * (t + 1) / threads;
    return std::make_pair(begin, end - begin);
  };
  // The calling thread (part 0) looks at the run's interruption check; when
  // it ends the run, the other threads see `abandoned` and stop as well.
  std::atomic<bool> abandoned{false};
  auto work = [&](uint64_t t) {
    try {
      const auto r = range(t);
      std::function<void()> check = [&abandoned] {
        if (abandoned.load()) throw JobCancelled();
      };
      if (t == 0) {
        check = [&] {
          try {
            CheckInterruption(context);
          } catch (...) {
            abandoned.store(true);
            throw;
          }
        };
      }
      SampleShots(engine, tail, context.num_clbits, seeds[t], r.second, parts[t], check);
    } catch (...) {
      errors[t] = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  try {
    for (uint64_t t = 1; t < threads; ++t) pool.emplace_back(work, t);
  } catch (...) {
    // Fewer threads than planned: the calling thread draws what was left.
    for (uint64_t t = pool.size() + 1; t < threads; ++t) work(t);
  }
  work(0);
  for (auto& thread : pool) thread.join();
  for (const auto& error : errors)
    if (error) std::rethrow_exception(error);
  for (auto& part : parts) {
    for (const auto& bits : part) {
      CheckInterruption(context);
      StoreMeasurement(store, bits, std::complex<double>(0.0, 0.0));
    }
    std::vector<std::string>().swap(part);
  }
}

// Shots 1 .. shots - 1 on one shot thread with a second engine that takes
// over the backup and walks the tail's measurements with collapse.
void RunShotThread(EngineCore& core, const RunContext& context, const MeasurementStore& store, uint64_t shots) {
  const RunnerFactory tail_shots = [&](const std::function<void()>& stop_check) -> std::unique_ptr<ShotRunner> {
    // The second core belongs to the shot thread alone; it starts from the
    // first engine's backup, the state just before the first measurement.
    auto second = std::make_unique<EngineCore>();
    second->job = core.job;
    second->result = core.result;
    EngineSettings settings = context.engine_settings;
    settings.sync_mode = false;
    second->engine =
        CreateCpuCoreEngine(core.engine->IsDoublePrecision(), context.num_qubits, context.num_clbits, settings);
    // A circuit with nothing before its measurements leaves no backup: the
    // shot thread then starts each shot from the initial state.
    if (core.engine->HasBackup()) second->engine->CopyStateFromEngine(core.engine.get());
    second->state_prepared = true;
    second->engine->first_shot_index = 1;
    const std::vector<std::string>& guide = context.options.guide;
    if (guide.size() >= shots) {
      second->engine->guide_bitstrings.assign(guide.begin() + 1, guide.begin() + static_cast<std::ptrdiff_t>(shots));
    }
    std::unique_ptr<RunContext> tail = BuildTailContext(context);
    // The caller's own check may need the interpreter, so the thread only
    // follows its caller.
    tail->interruption_check = stop_check;
    return std::make_unique<TailShots>(std::move(second), std::move(tail), store.write_amplitude);
  };
  ShotBatch batch = std::move(RunShotBatches(1, 1, shots - 1, tail_shots, context.interruption_check).front());
  if (batch.error) std::rethrow_exception(batch.error);
  core.discarded_weight = std::max(core.discarded_weight, batch.discarded_weight);
  core.bond_limit_cut = core.bond_limit_cut || batch.bond_limit_cut;
  for (std::size_t k = 0; k < batch.bits.size(); ++k) {
    StoreMeasurement(store, batch.bits[k], batch.amplitudes[k]);
  }
}

}  // namespace

ShotOutcome RunOneShot(EngineCore& core, const RunContext& context, bool compute_amplitude, int64_t start,
                       uint64_t limit) {
  EngineClass& engine = *core.engine;
  const InstructionList& list = context.List();
  const int64_t count = static_cast<int64_t>(list.size());
  const int64_t leading = context.leading_instruction_count;

  bool walk = true;
  int64_t s = start;
  if (core.state_prepared) {
    if (leading == count) {
      walk = false;  // nothing measures: the prepared state is read again
    } else if (start != 0 || limit != 0) {
      s = start;
    } else if (leading >= 0 && leading <= count && engine.HasBackup()) {
      s = leading;
    } else {
      s = 0;  // no state to resume from: run the whole circuit
    }
  }

  if (walk) {
    // The final layout is applied once per shot, at the point before the
    // first measurement; a shot resuming from the backup finds it applied.
    if (!context.final_layout.empty() && !engine.HasBackup()) engine.qubit_remap = context.final_layout;
    if (start == 0) {
      engine.InitializeState(context.bond_limit, context.global_phase);
      engine.SetSkipBackwardSweep(context.ascending_measurements);
    }
    ApplyCircuitOperations(core, context, list, s, false, limit);
    if (limit == 0) {
      if (!engine.qubit_remap.empty()) engine.RelabelQubits(context.final_layout);
      engine.qubit_remap.clear();
      core.state_prepared = true;
    }
  }

  ShotOutcome outcome;
  outcome.bitstring = engine.GetMeasuredBitstring();
  if (limit != 0 && !engine.qubit_remap.empty()) ApplyFinalLayout(context.final_layout, outcome.bitstring);
  if (compute_amplitude) outcome.amplitude = engine.GetAmplitude(outcome.bitstring);
  return outcome;
}

void RunShots(EngineCore& core, const RunContext& context, const MeasurementStore& store, uint64_t shots) {
  EngineClass& engine = *core.engine;
  core.discarded_weight = 0.0;
  core.bond_limit_cut = false;
  const bool parallel = shots > kParallelShotThreshold && context.measurement_tail_only && context.parallel_shots &&
                        context.shot_thread_count >= 2;
  if (!parallel) {
    engine.first_shot_index = 0;
    engine.guide_bitstrings = context.options.guide;
    for (uint64_t i = 0; i < shots; ++i) {
      CheckInterruption(context);
      engine.shot_index = i;
      const ShotOutcome outcome = RunOneShot(core, context, store.write_amplitude, 0, 0);
      NoteDiscardedWeight(core);
      StoreMeasurement(store, outcome.bitstring, outcome.amplitude);
    }
  } else {
    engine.shot_index = 0;
    engine.first_shot_index = 0;
    engine.guide_bitstrings.clear();
    if (!context.options.guide.empty()) engine.guide_bitstrings.push_back(context.options.guide.front());
    const ShotOutcome first = RunOneShot(core, context, store.write_amplitude, 0, 0);
    NoteDiscardedWeight(core);
    StoreMeasurement(store, first.bitstring, first.amplitude);

    // Shot 0 left the final state for the read-outs; the other shots only
    // need their outcomes, drawn from the state before the first measurement.
    TailMeasurements tail;
    if (CollectTail(context, engine, store.write_amplitude, tail)) {
      SampleRemainingShots(engine, context, tail, store, shots);
    } else {
      RunShotThread(core, context, store, shots);
    }
  }
  if (store.result != nullptr) {
    store.result->SetPeakMemory(core.peak_memory);
    store.result->SetDiscardedWeight(core.discarded_weight, core.bond_limit_cut, context.bond_limit,
                                     context.options.is_double_precision);
  }
}

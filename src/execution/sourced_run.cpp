#include "execution/sourced_run.h"

#include <algorithm>
#include <complex>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "circuit/call_stack.h"
#include "circuit/errors.h"
#include "circuit/instruction.h"
#include "circuit/output_sink.h"
#include "circuit/processors.h"
#include "circuit/quantum_circuit.h"
#include "engine/engine_class.h"
#include "engine/engine_runtimes.h"
#include "execution/backend.h"
#include "execution/engine_core.h"
#include "execution/job.h"
#include "execution/measurement_store.h"
#include "execution/result.h"
#include "execution/run_context.h"
#include "execution/run_preparation.h"
#include "execution/run_settings.h"
#include "execution/shot_pool.h"

namespace {

// What truncation cut from the state of the shot's circuit.
void ReadCut(SourcedShot& shot) {
  if (!shot.circuit) return;
  const std::shared_ptr<EngineCore> core = shot.circuit->engine_core;
  if (!core || !core->engine) return;
  shot.discarded_weight = core->engine->GetDiscardedWeight();
  shot.bond_limit_cut = core->engine->BondLimitCut();
}

// The stack every shot of a run has for its work: what the first shot's
// thread had left where it began that shot (ShotOnFirstShotsStack).
struct ShotStack {
  bool measured = false;
  std::size_t left = 0;
};

// Shot `index`, with the stack the first shot had below this frame: the
// first shot measures it, and every later one, on whichever thread, is held
// to it, so that every shot takes the nesting the first shot takes, to the
// level, whatever frames its thread has above this one. Neither inlined nor
// cloned, so that every shot measures from the same frame.
#if defined(__clang__)
__attribute__((noinline))
#else
__attribute__((noinline, noclone))
#endif
SourcedShot ShotOnFirstShotsStack(ShotRunner& runner, uint64_t index, ShotStack& stack) {
  if (!stack.measured) {
    stack.left = StackLeft();
    stack.measured = true;
  } else {
    LimitStackLeft(stack.left);
  }
  return runner.Run(index);
}

// A shot after the first, as made: only the first shot's circuit stays with
// the run.
SourcedShot LaterShot(SourcedShot shot, bool write_amplitude) {
  if (write_amplitude && shot.circuit) RequireBitPerQubit(*shot.circuit);
  ReadCut(shot);
  shot.circuit.reset();
  return shot;
}

class LaterShots : public ShotRunner {
 public:
  LaterShots(std::unique_ptr<ShotRunner> runner, bool write_amplitude, ShotStack stack)
      : runner_(std::move(runner)), write_amplitude_(write_amplitude), stack_(stack) {}
  SourcedShot Run(uint64_t index) override {
    return LaterShot(ShotOnFirstShotsStack(*runner_, index, stack_), write_amplitude_);
  }
  std::vector<ShotNotice> TakeFailedShotNotices() override { return runner_->TakeFailedShotNotices(); }

 private:
  std::unique_ptr<ShotRunner> runner_;
  bool write_amplitude_;
  ShotStack stack_;
};

// The largest weight any one shot lost, and whether the bond limit made any
// of the cuts.
struct Truncation {
  double weight = 0.0;
  bool bond_limit_cut = false;
  void Add(double w, bool cut) {
    weight = std::max(weight, w);
    bond_limit_cut = bond_limit_cut || cut;
  }
};

// A later shot that failed (`error`, not the run's interrupt): its own
// failure ends the job, with the shots before it kept. Memory that ran out
// is no fault of the program: it ends the run as itself, as in the first
// shot.
[[noreturn]] void FailLaterShot(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const JobFailure&) {
    throw;
  } catch (const std::exception& e) {
    throw JobFailure(JobFailureText(e));
  } catch (...) {
  }
  throw JobFailure("A shot failed.");
}

// The stack of the thread that makes a run's first shot: what the caller's
// thread has left, so that a shot is refused for its nesting only where a
// load on the caller's thread would be. At least the module's threads'
// usual stack, and no more than the deepest nesting the bounds allow can
// take.
std::size_t RunThreadStack() { return StackToLend(kModuleThreadStackBytes); }

// The stack of a thread that makes shots after the first: what the first
// shot had, and room for the frames such a thread has above its shots; at
// least the module's threads' usual stack (a first shot on a stack of
// unknown size had none, and handed its load to a thread of its own, as
// each later one then does).
std::size_t LaterShotsStack(const ShotStack& first) {
  return std::max(first.left + (std::size_t{64} << 10) * kStackScale, kModuleThreadStackBytes);
}

// Where a runner's shots run: the first shot (at the call, where what a
// program prints reaches Python, with the run's progress lines when it runs
// on the caller's thread), the later shots of a run on the caller's thread
// (the same), and those of shot threads and of a queued job, which print
// nothing and call no Python.
enum class ShotPlace { kFirst, kCallersRun, kQuiet };

class SourcedShots : public JobShots {
 public:
  SourcedShots(std::shared_ptr<ShotSource> source, const RunOptions& options)
      : source_(std::move(source)),
        shot_options_(options),
        // Amplitudes are worked out only when they are written; a file that
        // cannot be opened ends the run, so a run with a file writes them.
        write_amplitude_(options.generate_amplitude && !options.file.empty()) {
    // The guide goes to the shots apart, in one copy for all the run's threads.
    guide_ = std::make_shared<const std::vector<std::string>>(std::move(shot_options_.guide));
    shot_options_.guide.clear();
  }

  // The first shot, on the thread that calls this (see PlanSourcedRun).
  void MakeFirst(const std::function<void()>& interruption_check);
  bool Declined() const { return first_.declined; }
  const std::shared_ptr<QuantumCircuit>& FirstCircuit() const { return first_.circuit; }

  void Run(const RunContext& context, const MeasurementStore& store) override {
    // The shots after the first run on a thread of the run's own with the
    // first shot's stack, whatever stack the job's thread has; the run's
    // memory goes back as that thread ends.
    InterruptionCheck check = context.interruption_check;
    RunOnThreadOfItsOwn(
        LaterShotsStack(stack_), [&] { RunAll(context, store, check); }, &check, PrepareRunThread);
  }

  std::shared_ptr<EngineCore> End(bool finished, const RunContext& context) noexcept override {
    (void)context;
    if (!finished || !first_.circuit) return nullptr;
    return first_.circuit->engine_core;
  }

 private:
  std::shared_ptr<const ShotSettings> Settings(ShotPlace place, std::function<void()> check, uint64_t team = 0) const;
  void RunAll(const RunContext& context, const MeasurementStore& store, const std::function<void()>& check);

  const std::shared_ptr<ShotSource> source_;
  // The run's options as the shots apply them, the guide apart.
  RunOptions shot_options_;
  std::shared_ptr<const std::vector<std::string>> guide_;
  const bool write_amplitude_;
  SourcedShot first_;
  ShotStack stack_;
};

std::shared_ptr<const ShotSettings> SourcedShots::Settings(ShotPlace place, std::function<void()> check,
                                                           uint64_t team) const {
  auto settings = std::make_shared<ShotSettings>();
  RunOptions& options = settings->options;
  options = shot_options_;
  options.shots = 1;
  // Progress and the engine's reports only where the caller waits for the
  // run on its own thread.
  const bool callers_run = shot_options_.sync_mode && place != ShotPlace::kQuiet;
  options.sync_mode = callers_run;
  options.quiet = shot_options_.quiet || !callers_run;
  options.generate_amplitude = write_amplitude_;
  settings->guide = guide_;
  // The engines of shots on the run's own threads take the run's threads
  // (0: the host's processors less two, RunThreadCount); on shot threads they keep to
  // the thread's share of them (team, 0 for none).
  settings->host.processors = HostProcessors();
  settings->host.thread_count = team;
  settings->host.max_thread_count = std::max<uint64_t>(1, settings->host.processors);
  settings->on_shot_thread = place == ShotPlace::kQuiet;
  settings->interruption_check = std::move(check);
  return settings;
}

void SourcedShots::MakeFirst(const std::function<void()>& interruption_check) {
  std::exception_ptr interrupt;
  const std::function<void()> check = RememberingCheck(interruption_check, interrupt);
  // The shot prints through Python, which may raise Ctrl-C there as well:
  // that too ends the run as itself.
  SinkFailureWatch prints(interrupt);
  auto failed = [&](const std::exception& e) {
    if (interrupt) std::rethrow_exception(interrupt);
    PrintLine(e.what());
    throw RunTimeError("Error executing the circuit");
  };
  try {
    std::unique_ptr<ShotRunner> runner = source_->MakeRunner(Settings(ShotPlace::kFirst, check));
    first_ = ShotOnFirstShotsStack(*runner, 0, stack_);
    if (first_.declined) return;
    // The result keeps what its read-outs and the state file read of the
    // first shot: the engine core with the final state and the registers.
    // The circuit's instructions go before anything else is made, so that
    // what the run keeps lies below them in the heap, which can then shrink
    // again once they are freed, and before the next shot builds its own.
    if (first_.circuit) FreeInstructionList(first_.circuit->instructions);
    ReadCut(first_);
  } catch (const RunOptionRefusal&) {
    throw;  // the caller's error, as a circuit's run refuses it at its call
  } catch (const std::bad_alloc&) {
    // No fault of the program: the caller's MemoryError, as when a load runs
    // out of memory.
    if (interrupt) std::rethrow_exception(interrupt);
    throw;
  } catch (const std::exception& e) {
    failed(e);
  }
}

void SourcedShots::RunAll(const RunContext& context, const MeasurementStore& store,
                          const std::function<void()>& interruption_check) {
  std::exception_ptr interrupt;
  const std::function<void()> check = RememberingCheck(interruption_check, interrupt);
  SinkFailureWatch prints(interrupt);
  HalcyonForge::Result& result = *store.result;
  // What the shots hand over for the user: printed as they are stored where
  // the caller waits for the run, kept for the caller's thread otherwise.
  auto show = [&](const std::vector<ShotNotice>& notices) {
    for (const ShotNotice& notice : notices) {
      if (!source_->ShowsNotice(notice)) continue;
      if (context.async_mode) {
        result.AddRunNotice(notice.text);
      } else {
        PrintText(notice.text);
      }
    }
  };
  Truncation truncation;
  truncation.Add(first_.discarded_weight, first_.bond_limit_cut);
  StoreMeasurement(store, first_.bits, first_.amplitude);
  show(first_.notices);

  const uint64_t shots = static_cast<uint64_t>(context.options.shots);
  const uint64_t remaining = shots - 1;
  const uint64_t threads = ShotThreadsFor(context, shots);
  bool here = threads == 0;
  if (!here) {
    // Nothing on the shot threads calls Python or writes process-wide state.
    const uint64_t team = ShotThreadTeam(context.thread_count, threads);
    const RunnerFactory thread_shots = [&](const std::function<void()>& stop_check) -> std::unique_ptr<ShotRunner> {
      return std::make_unique<LaterShots>(source_->MakeRunner(Settings(ShotPlace::kQuiet, stop_check, team)),
                                          write_amplitude_, stack_);
    };
    ShotBatches made = RunShotBatches(threads, 1, remaining, thread_shots, check, LaterShotsStack(stack_));
    if (!made.warning.empty()) result.AddRunWarning(made.warning);
    // Where no shot thread could have the first shot's stack, this thread,
    // which has it, makes the shots.
    here = made.batches.empty();
    // As on one thread, the run ends at its first failing shot: the shots
    // before it stay, those the later batches made are dropped.
    for (ShotBatch& batch : made.batches) {
      truncation.Add(batch.discarded_weight, batch.bond_limit_cut);
      for (std::size_t k = 0; k < batch.bits.size(); ++k) StoreMeasurement(store, batch.bits[k], batch.amplitudes[k]);
      // Stored: the result holds the bits now, and only one copy of them stays.
      std::vector<std::string>().swap(batch.bits);
      std::vector<std::complex<double>>().swap(batch.amplitudes);
      show(batch.notices);
      if (batch.error) FailLaterShot(batch.error);
    }
  }
  if (here && remaining > 0) {
    std::unique_ptr<ShotRunner> runner =
        source_->MakeRunner(Settings(context.async_mode ? ShotPlace::kQuiet : ShotPlace::kCallersRun, check));
    for (uint64_t shot = 1; shot <= remaining; ++shot) {
      SourcedShot later;
      try {
        check();
        later = LaterShot(ShotOnFirstShotsStack(*runner, shot, stack_), write_amplitude_);
      } catch (...) {
        if (interrupt) std::rethrow_exception(interrupt);
        const std::exception_ptr error = std::current_exception();
        show(runner->TakeFailedShotNotices());
        FailLaterShot(error);
      }
      truncation.Add(later.discarded_weight, later.bond_limit_cut);
      StoreMeasurement(store, later.bits, later.amplitude);
      show(later.notices);
    }
  }
  // The warning (given by the caller's thread) names the bond limit the
  // shots' runs used, which the first shot's runs left on its circuit.
  const uint64_t bond_limit = first_.circuit ? first_.circuit->threshold : 0;
  result.SetDiscardedWeight(truncation.weight, truncation.bond_limit_cut, bond_limit,
                            context.options.is_double_precision);
}

}  // namespace

JobPlan PlanSourcedRun(BackendV2& backend, const std::shared_ptr<ShotSource>& source, const RunOptions& options,
                       const std::function<void()>& interruption_check, const UnlockedSection& section) {
  auto shots = std::make_unique<SourcedShots>(source, options);
  // The first shot touches no Python object, so it runs in the caller's
  // section, on a thread of the run's own with the stack the caller's thread
  // has left; what it prints goes through the output sink, which takes
  // Python's lock itself. Each shot builds and frees a circuit, an engine
  // and a program: what they took goes back to the system as that thread
  // ends.
  try {
    RunUnlocked(section, [&]() {
      InterruptionCheck check = interruption_check;
      RunOnThreadOfItsOwn(
          RunThreadStack(), [&] { shots->MakeFirst(check); }, &check, PrepareRunThread);
    });
  } catch (const RunOptionRefusal&) {
    throw;
  } catch (...) {
    // A run that failed leaves its settings for later runs that do not
    // choose their own, as a circuit's failed run does.
    PublishProcessRunSettings(options, CurrentHostThreads(), GetRunSettings(), backend.output_file);
    throw;
  }
  JobPlan plan;
  // One that its first shot declined leaves everything as it was, for the
  // run that the source makes instead.
  if (shots->Declined()) return plan;
  plan.circuit = shots->FirstCircuit();
  // Refused before anything is stored or written.
  if (options.generate_amplitude && !options.file.empty() && plan.circuit) RequireBitPerQubit(*plan.circuit);
  const QuantumCircuit none;
  const QuantumCircuit& shown = plan.circuit ? *plan.circuit : none;
  plan.context = MakeRunContext(shown, options, {}, CurrentHostThreads(), RunWalk::kGrowingCircuit);
  plan.publish = [circuit = plan.circuit, &backend](RunContext& context) {
    if (circuit) {
      PublishRunSettings(*circuit, context, GetRunSettings(), backend.output_file);
    } else {
      PublishProcessRunSettings(context.options, CurrentHostThreads(), GetRunSettings(), backend.output_file);
    }
  };
  plan.shots = std::move(shots);
  return plan;
}

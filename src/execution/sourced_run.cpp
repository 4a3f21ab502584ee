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
#include "circuit/quantum_circuit.h"
#include "circuit/text_helpers.h"
#include "engine/engine_class.h"
#include "engine/engine_runtimes.h"
#include "execution/backend.h"
#include "execution/engine_core.h"
#include "execution/job.h"
#include "execution/measurement_store.h"
#include "execution/output_file.h"
#include "execution/result.h"
#include "execution/run_context.h"
#include "execution/run_preparation.h"
#include "execution/run_settings.h"
#include "execution/shot_pool.h"

namespace {

// The engines of a source's shots on the run's own thread leave their team
// size to the OpenMP runtime; on shot threads they keep to the thread's
// share of the team (team, 0 for none).
HostThreads SourcedShotHost(uint64_t team) {
  HostThreads host;
  host.processors = HostProcessorCount();
  host.thread_count = team;
  host.max_thread_count = std::max<uint64_t>(1, host.processors);
  return host;
}

std::shared_ptr<const ShotSettings> SettingsFor(const RunOptions& run,
                                                const std::shared_ptr<const std::vector<std::string>>& guide,
                                                bool write_amplitude, bool on_shot_thread,
                                                std::function<void()> interruption_check, uint64_t team = 0) {
  auto settings = std::make_shared<ShotSettings>();
  RunOptions& options = settings->options;
  options = run;
  options.shots = 1;
  options.sync_mode = !on_shot_thread;
  options.quiet = run.quiet || on_shot_thread;
  options.generate_amplitude = write_amplitude;
  settings->guide = guide;
  settings->host = SourcedShotHost(team);
  settings->on_shot_thread = on_shot_thread;
  settings->interruption_check = std::move(interruption_check);
  return settings;
}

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

// Why a shot after the first ended the run (`error`), for the job to say.
// Memory that ran out is no fault of the program: it goes on to the caller
// (MemoryError), as in the first shot, and the job is not returned.
std::string LaterShotFailure(const std::exception_ptr& error, JobV1& job) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    job.Fail(kOutOfMemoryMessage);
    throw;
  } catch (const std::exception& e) {
    return JobFailureText(e);
  } catch (...) {
  }
  return "A shot failed.";
}

// The stack of the thread that makes a run's first shot: what the caller's
// thread has left, so that a shot is refused for its nesting only where a
// load on the caller's thread would be. At least the module's threads'
// usual stack, and no more than the deepest nesting the bounds allow can
// take.
std::size_t RunThreadStack() { return StackToLend(kModuleThreadStackBytes); }

// The stack of a shot thread: what the first shot had, and room for the
// frames a shot thread has above its shots; at least the module's threads'
// usual stack (a first shot on a stack of unknown size had none, and handed
// its load to a thread of its own, as each later one then does).
std::size_t ShotThreadStack(const ShotStack& first) {
  return std::max(first.left + (std::size_t{64} << 10) * kStackScale, kModuleThreadStackBytes);
}

// What shots hand over for the user, printed on the caller's side where the
// source shows it.
void PrintNotices(ShotSource& source, const std::vector<ShotNotice>& notices) {
  for (const ShotNotice& notice : notices)
    if (source.ShowsNotice(notice)) PrintText(notice.text);
}

// The run itself, on the run's own thread inside the caller's section (see
// RunSourcedShots). Null when the first shot declines the run.
std::shared_ptr<JobV1> RunShotsOf(BackendV2& backend, ShotSource& source, const RunOptions& options,
                                  uint64_t threads, const std::function<void()>& interruption_check) {
  // Amplitudes are worked out only when they are written, and a file that
  // cannot be opened ends the run, so a run with a file writes them.
  const bool write_amplitude = options.generate_amplitude && !options.file.empty();
  std::exception_ptr caller_interrupt;
  const std::function<void()> caller_check = RememberingCheck(interruption_check, caller_interrupt);
  // The shots on this thread print through Python, which may raise Ctrl-C
  // there as well: that too ends the run as itself.
  SinkFailureWatch prints(caller_interrupt);
  // What the shots run with; the guide goes to them apart, in one copy for
  // all the run's threads.
  RunOptions shot_options = options;
  const auto guide = std::make_shared<const std::vector<std::string>>(std::move(shot_options.guide));
  shot_options.guide.clear();
  std::unique_ptr<ShotRunner> caller_shots =
      source.MakeRunner(SettingsFor(shot_options, guide, write_amplitude, false, caller_check));
  const std::string start = GetTimestamp();

  // The first shot: what it prints reaches Python, and its final state stays
  // with the result.
  SourcedShot first;
  ShotStack stack;
  Truncation truncation;
  auto first_shot_failed = [&](const std::exception& e) {
    if (caller_interrupt) std::rethrow_exception(caller_interrupt);
    PrintLine(e.what());
    throw RunTimeError("Error executing the circuit");
  };
  try {
    first = ShotOnFirstShotsStack(*caller_shots, 0, stack);
  } catch (const RunOptionRefusal&) {
    throw;  // the caller's error, as a circuit's run refuses it at its call
  } catch (const std::bad_alloc&) {
    // No fault of the program: the caller's MemoryError, as when a load runs
    // out of memory.
    if (caller_interrupt) std::rethrow_exception(caller_interrupt);
    throw;
  } catch (const std::exception& e) {
    first_shot_failed(e);
  }
  if (first.declined) return nullptr;
  // The result keeps what its read-outs and the state file read of the
  // first shot: the engine core with the final state, the registers and the
  // counts. The circuit's instructions go before anything else is made, so
  // that what the run keeps lies below them in the heap, which can then
  // shrink again once they are freed, and before the next shot builds its
  // own, so that a run holds one shot's circuit for each thread that makes
  // shots, and no more.
  if (first.circuit) FreeInstructionList(first.circuit->instructions);
  // One file for the whole job, named at the call, opened before any shot
  // is stored.
  OutputFile file(options);
  // Refused before anything is stored or written.
  if (write_amplitude && first.circuit) RequireBitPerQubit(*first.circuit);
  const BackendV2::NewJob made = backend.MakeJob(options.shots);
  JobV1& job = *made.job;
  HalcyonForge::Result& result = *made.result;
  job.SetStatus(JobStatus::RUNNING);
  MeasurementStore store;
  store.result = &result;
  store.output_mutex = &backend.OutputMutex();
  store.file = &file;
  store.write_amplitude = write_amplitude;
  try {
    ReadCut(first);
    truncation.Add(first.discarded_weight, first.bond_limit_cut);
    StoreMeasurement(store, first.bits, first.amplitude);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    first_shot_failed(e);
  }
  PrintNotices(source, first.notices);
  result.SetCircuit(first.circuit);

  const uint64_t remaining = static_cast<uint64_t>(options.shots) - 1;
  std::string failure;
  bool on_this_thread = threads <= 1;
  if (!on_this_thread) {
    // Nothing on the shot threads calls Python or writes process-wide state.
    const uint64_t team = ShotThreadTeam(CurrentHostThreads().thread_count, threads);
    const RunnerFactory thread_shots = [&](const std::function<void()>& stop_check) -> std::unique_ptr<ShotRunner> {
      return std::make_unique<LaterShots>(
          source.MakeRunner(SettingsFor(shot_options, guide, write_amplitude, true, stop_check, team)), write_amplitude,
          stack);
    };
    ShotBatches made;
    try {
      made = RunShotBatches(threads, 1, remaining, thread_shots, interruption_check, team, ShotThreadStack(stack));
    } catch (...) {
      job.Fail("The run was interrupted.");
      throw;
    }
    if (!made.warning.empty()) result.AddRunWarning(made.warning);
    // Where no shot thread could have the first shot's stack, this thread,
    // which has it, makes the shots.
    on_this_thread = made.batches.empty();
    // As on the run's own thread, the run ends at its first failing shot:
    // the shots before it stay, those the later batches made are dropped.
    for (ShotBatch& batch : made.batches) {
      truncation.Add(batch.discarded_weight, batch.bond_limit_cut);
      for (std::size_t k = 0; k < batch.bits.size(); ++k) StoreMeasurement(store, batch.bits[k], batch.amplitudes[k]);
      // Stored: the result holds the bits now, and only one copy of them stays.
      std::vector<std::string>().swap(batch.bits);
      std::vector<std::complex<double>>().swap(batch.amplitudes);
      PrintNotices(source, batch.notices);
      if (batch.error) {
        failure = LaterShotFailure(batch.error, job);
        break;
      }
    }
  }
  if (on_this_thread) {
    for (uint64_t shot = 1; shot <= remaining && failure.empty(); ++shot) {
      try {
        caller_check();
        const SourcedShot later = LaterShot(ShotOnFirstShotsStack(*caller_shots, shot, stack), write_amplitude);
        StoreMeasurement(store, later.bits, later.amplitude);
        truncation.Add(later.discarded_weight, later.bond_limit_cut);
        PrintNotices(source, later.notices);
      } catch (...) {
        if (caller_interrupt) std::rethrow_exception(caller_interrupt);
        failure = LaterShotFailure(std::current_exception(), job);
      }
    }
  }
  caller_shots.reset();
  file.Close();
  result.SetTimes(start, GetTimestamp());
  if (!failure.empty()) {
    result.SetFailure(failure);
    job.Fail(failure);
    return made.job;
  }
  // The warning (given by the caller's thread) names the bond limit the
  // shots' runs used, which the first shot's runs left on its circuit.
  const uint64_t bond_limit = first.circuit ? first.circuit->threshold : 0;
  result.SetDiscardedWeight(truncation.weight, truncation.bond_limit_cut, bond_limit, options.is_double_precision);
  result.Complete(first.circuit ? first.circuit->engine_core : nullptr, true);
  job.SetStatus(JobStatus::DONE);
  return made.job;
}

}  // namespace

uint64_t SourcedShotThreads(uint64_t remaining, int64_t max_threads) {
  const uint64_t processors = HostProcessorCount();
  const uint64_t host = processors < 4 ? std::max<uint64_t>(processors, 1) : processors - 2;
  uint64_t t = std::min<uint64_t>(host, kMaxShotThreads);
  if (max_threads > 0) t = std::min<uint64_t>(t, static_cast<uint64_t>(max_threads));
  t = std::min<uint64_t>(t, (remaining + kShotsPerThread - 1) / kShotsPerThread);
  return std::max<uint64_t>(t, 1);
}

std::shared_ptr<JobV1> RunSourcedShots(const std::shared_ptr<BackendV2>& backend, ShotSource& source,
                                       const RunOptions& options, const std::function<void()>& interruption_check,
                                       const UnlockedSection& section) {
  if (options.shots < 1) throw RunTimeError("Invalid input for \"shots\". Try a positive integer.");
  const uint64_t remaining = static_cast<uint64_t>(options.shots) - 1;
  const uint64_t threads = remaining > kShotsPerThread ? SourcedShotThreads(remaining, options.max_threads) : 1;
  // Like a circuit's run, this run leaves its settings (the precision among
  // them) for later runs that do not choose their own, also when it fails;
  // one that its first shot declined leaves them as they were. The shots
  // read none of them, so they are written once the run has ended, on the
  // caller's side of its section, as the backend's fields always are.
  auto publish = [&] {
    PublishProcessRunSettings(options, threads > 1, threads, GetRunSettings(), backend->output_file);
  };
  // The whole run touches no Python object, so it runs in the caller's
  // section, as every file the library writes is opened, written and closed
  // there: what the shots print goes through the output sink, which takes
  // Python's lock itself. The shots run on a thread of the run's own, which
  // has the stack the caller's thread has left, and every shot, there or on
  // a shot thread, has the stack the first shot had: a program nested as
  // deeply as the caller's thread allows runs in every shot. The caller
  // waits, looking at its check as RunWithStack does. The
  // run's memory is freed on the threads of the run, which end with it (a
  // run that ran out of memory leaves a process that has room again). Each
  // shot builds and frees a circuit, an engine and a program: what they took
  // goes back to the system once, as the run's thread ends its part.
  std::shared_ptr<JobV1> job;
  try {
    RunUnlocked(section, [&]() {
      InterruptionCheck check = interruption_check;
      RunOnThreadOfItsOwn(
          RunThreadStack(),
          [&] { job = RunShotsOf(*backend, source, options, threads, check); },
          &check, PrepareRunThread);
    });
  } catch (...) {
    publish();
    throw;
  }
  if (job) publish();
  return job;
}

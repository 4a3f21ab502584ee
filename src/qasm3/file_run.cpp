// Running a QASM file on a backend. OpenQASM 2.0 files and OpenQASM 3
// programs that never read a measured bit load once and run as circuits; a
// program that reads measured bits is a shot source: the execution layer
// runs its shots, each interpreted anew with its own interpreter, circuit and
// engine. The first of them is also the load that tells the two apart, so
// that the program is interpreted once for each shot and no more: what it
// prints comes once per shot, from the pass whose outcome the shot keeps.
// The run reads its files once, at its call: the program's text and every
// include, which every load and every shot then interprets.
#include "qasm3/file_run.h"

#include <memory>
#include <string>
#include <utility>

#include "circuit/errors.h"
#include "circuit/output_sink.h"
#include "circuit/quantum_circuit.h"
#include "circuit/release_elsewhere.h"
#include "circuit/text_helpers.h"
#include "execution/backend.h"
#include "execution/output_file.h"
#include "execution/shot_source.h"
#include "execution/sourced_run.h"
#include "qasm/qasm2_loader.h"
#include "qasm/qasm_source.h"
#include "qasm/source_files.h"
#include "qasm3/openqasm.h"

namespace {

// The program interpreted once for each shot; a shot's mid-program runs take
// the settings of the thread that makes it. Each shot is a load of its own
// and meets the program's bounds on its own: a runaway shows itself in its
// first shot, and a finite program runs all of them. The first shot is the
// only pass that finds out whether the program reads measured bits at all:
// one that never does, or that fails before it does, is no run of shots but
// a load like any other (Whole), and the first shot declines the run.
class ProgramShots : public ShotSource {
 public:
  ProgramShots(std::string path, std::shared_ptr<SourceFiles> files, std::function<void(OpenQASM&)> prepare)
      : path_(std::move(path)), files_(std::move(files)), prepare_(std::move(prepare)) {}
  std::unique_ptr<ShotRunner> MakeRunner(std::shared_ptr<const ShotSettings> settings) override;
  // A warning held on a shot thread is printed for the first stored shot
  // that met it, unless the run has given it already.
  bool ShowsNotice(const ShotNotice& notice) override { return warnings_->Give(notice.text, notice.place); }

  // What the first shot found where it declined the run: the program and
  // the circuit it built, or the report of its failure.
  struct Whole {
    std::shared_ptr<OpenQASM> program;
    std::shared_ptr<QuantumCircuit> circuit;
    std::string failure;
  };
  Whole& Declined() { return whole_; }

 private:
  class Runner;
  std::string path_;
  // What the run's call read; the first shot reads the includes there,
  // once, and every later one reads nothing more.
  const std::shared_ptr<SourceFiles> files_;
  // Kept by the source: a queued job's shots outlive the call.
  const std::function<void(OpenQASM&)> prepare_;
  const std::shared_ptr<RunWarnings> warnings_ = std::make_shared<RunWarnings>();
  Whole whole_;
};

// The report of the load that failed with the exception in flight; what is
// no fault of the program (running out of memory) goes on as itself.
std::string LoadFailure(const OpenQASM& program) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return FailedLoadReport(program, e);
  }
}

class ProgramShots::Runner : public ShotRunner {
 public:
  Runner(ProgramShots& source, std::shared_ptr<const ShotSettings> settings)
      : source_(source), settings_(std::move(settings)) {}

  SourcedShot Run(uint64_t index) override {
    auto program = std::make_shared<OpenQASM>();
    program->quiet = true;
    if (source_.prepare_) source_.prepare_(*program);
    program->on_shot_thread = settings_->on_shot_thread;
    program->interrupt_check = settings_->interruption_check;
    program->inputs = settings_->options.inputs;
    program->shot_settings = settings_;
    program->shot_index = index;
    program->first_shot = index == 0;
    // A shot thread holds each warning the first time one of its shots meets
    // it, whatever the other threads met: the run prints it (ShowsNotice)
    // for the first shot in shot order, as one thread would, and never for
    // a shot after the one that ended the run.
    program->run_warnings = settings_->on_shot_thread ? thread_warnings_ : source_.warnings_;
    program->source_files = source_.files_;
    failed_shot_notices_.clear();
    SourcedShot shot;
    // Whatever it found, the first shot has read all the run reads.
    struct SealAfterFirst {
      bool first;
      SourceFiles& files;
      ~SealAfterFirst() {
        if (first) files.Seal();
      }
    } seal{index == 0, *source_.files_};
    try {
      shot.circuit = program->LoadFile(source_.path_, "", false, settings_->options.global_phase);
    } catch (const RunOptionRefusal&) {
      throw;  // the run's, not the program's: no shot is made of it
    } catch (...) {
      // What the failing shot met is printed as the same shot prints it on
      // the caller's thread.
      try {
        for (HeldWarning& held : program->held_warnings)
          failed_shot_notices_.emplace_back(std::move(held.text), held.place);
      } catch (const std::bad_alloc&) {
        failed_shot_notices_.clear();
      }
      // What the interrupted shot declared goes as its circuit went, elsewhere.
      if (program->Interrupted()) {
        ReleaseElsewhere(std::move(program));
        throw;
      }
      if (!program->first_shot || program->ReadsMeasuredBits()) throw;
      source_.whole_.failure = LoadFailure(*program);
      shot.declined = true;
      return shot;
    }
    if (program->first_shot && !program->ReadsMeasuredBits()) {
      // The program keeps nothing of this run, as a load leaves it: the
      // check and the settings belong to the run's caller.
      program->interrupt_check = nullptr;
      program->shot_settings = nullptr;
      program->first_shot = false;
      program->run_warnings = nullptr;
      program->source_files = nullptr;
      source_.whole_.program = std::move(program);
      source_.whole_.circuit = std::move(shot.circuit);
      shot.declined = true;
      return shot;
    }
    const ShotOutputBits out = program->GetOutputBits(shot.circuit.get());
    shot.bits = out.bits;
    shot.amplitude = out.amplitude;
    for (HeldWarning& held : program->held_warnings)
      shot.notices.emplace_back(std::move(held.text), held.place);
    return shot;
  }

  std::vector<ShotNotice> TakeFailedShotNotices() override { return std::move(failed_shot_notices_); }

 private:
  ProgramShots& source_;
  const std::shared_ptr<const ShotSettings> settings_;
  const std::shared_ptr<RunWarnings> thread_warnings_ = std::make_shared<RunWarnings>();
  std::vector<ShotNotice> failed_shot_notices_;
};

std::unique_ptr<ShotRunner> ProgramShots::MakeRunner(std::shared_ptr<const ShotSettings> settings) {
  return std::make_unique<Runner>(*this, std::move(settings));
}

}  // namespace

std::shared_ptr<JobV1> RunQasmFile(const std::shared_ptr<BackendV2>& backend, const std::string& path,
                                   const RunOptions& options, const std::function<void()>& interruption_check,
                                   const UnlockedSection& wait_unlocked,
                                   const std::function<void(OpenQASM&)>& prepare) {
  if (path.empty()) throw RunTimeError("Invalid file name passed for qasm_file.\n");
  // The file's road is planned once the run's options and the queue have
  // passed their checks, before anything is named or read.
  const JobPlanner plan = [&](RunOptions& run) -> JobPlan {
    // Every name the run takes is named, and its program read, at the call,
    // under the one working directory the call reads.
    const CallDirectory here = CallDirectory::Now();
    auto files = std::make_shared<SourceFiles>(here);
    RunUnlocked(wait_unlocked, [&] {
      NameOutputFile(run, here);
      files->Program(path);
    });
    {
      // OpenQASM 2.0 first, as every road that takes either dialect tries it
      // (qasm2::LoadEitherDialect, which tells the dialect).
      qasm2 loader;
      loader.source_files = files;
      std::shared_ptr<QuantumCircuit> circuit;
      std::string failure;
      bool failed = false;
      std::exception_ptr interrupt;
      loader.interrupt_check = RememberingCheck(interruption_check, interrupt);
      // Loading touches no Python object: other Python threads run meanwhile.
      RunUnlocked(wait_unlocked, [&]() {
        SinkFailureWatch prints(interrupt);
        try {
          circuit = loader.LoadEitherDialect(path, true);
        } catch (const std::bad_alloc&) {
          throw;
        } catch (const std::exception& e) {
          if (interrupt) throw;
          failed = true;
          failure = FailedLoadReport(loader, e);
        }
      });
      if (failed) {
        PrintText(failure);
        throw RunTimeError("Error loading QASM2 file: " + ValidUtf8Text(path) + "\n");
      }
      if (circuit) {
        circuit->global_phase = run.global_phase;
        return backend->PlanCircuitRun(circuit, run, circuit->openqasm_program);
      }
    }

    // OpenQASM 3: interpreted once per shot when it reads a measured bit.
    auto shots = std::make_shared<ProgramShots>(path, files, prepare);
    JobPlan per_shot = PlanSourcedRun(*backend, shots, run, interruption_check, wait_unlocked);
    if (per_shot.shots) return per_shot;
    ProgramShots::Whole& whole = shots->Declined();
    if (!whole.circuit) {
      PrintText(whole.failure);
      throw RunTimeError("Error loading OpenQASM file: " + ValidUtf8Text(path) + "\n");
    }
    // A program that reads no measured bit is one circuit, which runs as any
    // circuit does; a shot reports the bits the circuit shows, which are the
    // program's output bits, as a shot interpreted on its own reports them.
    run.OpenQASM_program = whole.program;
    return backend->PlanCircuitRun(whole.circuit, run, whole.program);
  };
  return backend->RunJob(options, plan, interruption_check, wait_unlocked);
}

// Running a QASM file on a backend. OpenQASM 2.0 files and OpenQASM 3
// programs that never read a measured bit load once and run as circuits; a
// program that reads measured bits is interpreted once per shot with the
// backend attached, the first shot on the caller's thread and the others on
// shot threads, each with its own interpreter, circuit and engine.
#include "qasm3/file_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "circuit/errors.h"
#include "circuit/output_sink.h"
#include "circuit/text_helpers.h"
#include "circuit/quantum_circuit.h"
#include "engine/engine_class.h"
#include "execution/backend.h"
#include "execution/engine_core.h"
#include "execution/job.h"
#include "execution/measurement_store.h"
#include "execution/output_file.h"
#include "execution/result.h"
#include "execution/run_settings.h"
#include "qasm/qasm2_loader.h"
#include "qasm/qasm_source.h"
#include "qasm3/openqasm.h"

namespace {

int FileHeaderDialect(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(4096, '\0');
  in.read(&head[0], static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return QasmHeaderDialect(head);
}

// Weight that truncation cut, over the shots of a run: the largest any one
// shot lost (each shot's own total being 1 - prod(1 - cut) over its runs, as
// for the one state of a circuit run), and whether the bond limit made any
// of the cuts.
struct Truncation {
  double weight = 0.0;
  bool bond_limit_cut = false;
  void Add(const QuantumCircuit& circuit) {
    const std::shared_ptr<EngineCore> core = circuit.engine_core;
    if (!core || !core->engine) return;
    weight = std::max(weight, core->engine->GetDiscardedWeight());
    bond_limit_cut = bond_limit_cut || core->engine->BondLimitCut();
  }
  void Add(const Truncation& other) {
    weight = std::max(weight, other.weight);
    bond_limit_cut = bond_limit_cut || other.bond_limit_cut;
  }
};

struct ShotBatch {
  std::vector<std::string> bits;
  std::vector<std::complex<double>> amplitudes;
  Truncation truncation;
  std::string error;  // empty: every shot ran
};

// One interpretation of the program for one shot.
struct ShotRun {
  std::unique_ptr<OpenQASM> interpreter;
  std::shared_ptr<QuantumCircuit> circuit;
};

ShotRun InterpretShot(BackendV2& backend, const std::string& path, const RunOptions& options, uint64_t shot,
                      bool on_shot_thread, const std::function<void()>& interruption_check) {
  ShotRun run;
  run.interpreter = std::make_unique<OpenQASM>();
  OpenQASM& q = *run.interpreter;
  q.quiet = true;
  q.on_shot_thread = on_shot_thread;
  q.interrupt_check = interruption_check;
  q.inputs = options.inputs;
  q.backend = &backend;
  q.shot_index = shot;
  q.threshold = options.threshold;
  if (options.performance < RunModeNames.size()) q.run_mode_name = RunModeNames[options.performance];
  q.always_jacobi = options.defaults;
  q.double_precision = options.is_double_precision;
  q.run_quiet = options.quiet;
  q.generate_amplitude = options.generate_amplitude;
  run.circuit = q.LoadFile(path, "", false, options.global_phase);
  return run;
}

// The interruption check with what it throws remembered in `thrown`, so that
// Ctrl-C reaches the caller as itself and not as a failed load or shot.
std::function<void()> RememberingCheck(const std::function<void()>& check, std::exception_ptr& thrown) {
  return [&check, &thrown]() {
    if (!check) return;
    try {
      check();
    } catch (...) {
      thrown = std::current_exception();
      throw;
    }
  };
}

// Runs work inside the caller's section (where the Python binding lets go of
// the interpreter lock), or directly without one.
void InCallerSection(const CallerSection& section, const std::function<void()>& work) {
  if (section)
    section(work);
  else
    work();
}

}  // namespace

int QasmHeaderDialect(const std::string& text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  for (;;) {
    while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (text.compare(i, 2, "//") == 0) {
      while (i < n && text[i] != '\n') ++i;
    } else if (text.compare(i, 2, "/*") == 0) {
      const std::size_t end = text.find("*/", i + 2);
      if (end == std::string::npos) return 0;
      i = end + 2;
    } else {
      break;
    }
  }
  if (text.compare(i, 8, "OPENQASM") != 0) return 0;
  i += 8;
  while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < n && text[i] == '3') return 3;
  if (i < n && text[i] == '2') return 2;
  return 0;
}

int QasmFileHeaderDialect(const std::string& path) { return FileHeaderDialect(path); }

bool QasmIncludesQelib1(const std::string& text) {
  const std::size_t n = text.size();
  auto word_character = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  std::size_t i = 0;
  while (i < n) {
    if (text.compare(i, 2, "//") == 0) {
      i = text.find('\n', i);
      if (i == std::string::npos) return false;
    } else if (text.compare(i, 2, "/*") == 0) {
      i = text.find("*/", i + 2);
      if (i == std::string::npos) return false;
      i += 2;
    } else if (text.compare(i, 7, "include") == 0 && (i == 0 || !word_character(text[i - 1]))) {
      i += 7;
      while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      if (text.compare(i, 12, "\"qelib1.inc\"") == 0) return true;
    } else {
      ++i;
    }
  }
  return false;
}

bool QasmFileIncludesQelib1(const std::string& path) {
  std::string text;
  return ReadSourceFile(path, kMaxQasmSourceBytes, &text) && QasmIncludesQelib1(text);
}

uint64_t OpenQASMShotThreads(uint64_t remaining, int64_t max_threads) {
  const uint64_t processors = HostProcessorCount();
  const uint64_t host = processors < 4 ? std::max<uint64_t>(processors, 1) : processors - 2;
  uint64_t t = std::min<uint64_t>(host, 24);
  if (max_threads > 0) t = std::min<uint64_t>(t, static_cast<uint64_t>(max_threads));
  t = std::min<uint64_t>(t, (remaining + 99) / 100);
  return std::max<uint64_t>(t, 1);
}

void UseProgramOutputBits(const QuantumCircuit& circuit, RunOptions& options) {
  if (options.shot_output || !circuit.openqasm_program) return;
  options.shot_output = circuit.openqasm_program->ShotOutputMap(circuit);
}

std::shared_ptr<JobV1> RunQasmFile(const std::shared_ptr<BackendV2>& backend, const std::string& path,
                                   const RunOptions& options, const std::function<void()>& interruption_check,
                                   const CallerSection& wait_unlocked) {
  if (path.empty()) throw RunTimeError("Invalid file name passed for qasm_file.\n");
  const int dialect = FileHeaderDialect(path);
  if (dialect != 3) {
    // OpenQASM 2.0 first, loaded as qasm2.load loads it (qelib1.inc not required).
    qasm2 loader;
    loader.quiet = true;
    std::shared_ptr<QuantumCircuit> circuit;
    std::string failure;
    bool failed = false;
    // Loading touches no Python object: other Python threads run meanwhile.
    InCallerSection(wait_unlocked, [&]() {
      try {
        circuit = loader.load(path, "", "append", false);
      } catch (const std::exception& e) {
        failed = true;
        failure = loader.error_text.empty() ? std::string(e.what()) : loader.error_text;
      }
    });
    // A program without a header comes here too; one that includes qelib1.inc
    // is OpenQASM 2.0, and the fault to report is this attempt's.
    if (failed && ((loader.error_code != QasmError::kNotQasm2 && dialect == 2) || QasmFileIncludesQelib1(path))) {
      PrintLine(failure);
      throw RunTimeError("Error loading QASM2 file: " + path + "\n");
    }
    if (circuit) {
      circuit->global_phase = options.global_phase;
      return backend->Run(circuit, options, interruption_check, wait_unlocked);
    }
  }

  // OpenQASM 3: one load without a backend tells whether the program reads measured bits.
  auto program = std::make_shared<OpenQASM>();
  program->quiet = true;
  program->inputs = options.inputs;
  std::shared_ptr<QuantumCircuit> circuit;
  std::string failure;
  bool failed = false;
  std::exception_ptr interrupt;
  program->interrupt_check = RememberingCheck(interruption_check, interrupt);
  InCallerSection(wait_unlocked, [&]() {
    try {
      circuit = program->LoadFile(path, "", false, options.global_phase);
    } catch (const std::exception& e) {
      if (interrupt) throw;
      failed = true;
      failure = program->error_text.empty() ? std::string(e.what()) : program->error_text;
    }
  });
  program->interrupt_check = nullptr;
  if (failed && program->error_code != QasmError::kNeedsBackendRun) {
    PrintLine(failure);
    throw RunTimeError("Error loading OpenQASM file: " + path + "\n");
  }
  if (circuit) {
    RunOptions with_program = options;
    with_program.OpenQASM_program = program;
    // A shot reports the program's output bits, as a shot interpreted on its own does.
    with_program.shot_output = program->ShotOutputMap(*circuit);
    return backend->Run(circuit, with_program, interruption_check, wait_unlocked);
  }
  return RunOpenQASMShots(backend, path, options, interruption_check, wait_unlocked);
}

std::shared_ptr<JobV1> RunOpenQASMShots(const std::shared_ptr<BackendV2>& backend, const std::string& path,
                                        const RunOptions& options, const std::function<void()>& interruption_check,
                                        const CallerSection& wait_unlocked) {
  if (options.shots < 1) throw RunTimeError("Invalid input for \"shots\". Try a positive integer.");
  // One file for the whole job, opened before anything runs; amplitudes are
  // worked out only when they are written. The file is opened, written and
  // closed in the caller's section, as every file the library writes.
  std::optional<OutputFile> opened;
  InCallerSection(wait_unlocked, [&]() { opened.emplace(options.file); });
  OutputFile& file = *opened;
  RunOptions shot_options = options;
  shot_options.generate_amplitude = options.generate_amplitude && file.IsOpen();
  const int32_t n = backend->next_job_number;
  auto job = std::make_shared<JobV1>(std::to_string(n));
  auto result = std::make_shared<HalcyonForge::Result>(backend->name, backend->backend_version, std::to_string(n),
                                                       std::to_string(n), GetTimestamp(), "Functional", "");
  result->SetShots(options.shots);
  job->SetStatus(JobStatus::INITIALIZING);
  job->SetBackend(backend);
  job->SetResult(result);
  job->SetStatus(JobStatus::RUNNING);
  MeasurementStore store;
  store.result = result.get();
  store.stream = file.Stream();
  store.file_path = file.Path();
  store.write_file = file.IsOpen();
  store.write_amplitude = shot_options.generate_amplitude;
  const std::string start = GetTimestamp();

  std::exception_ptr caller_interrupt;
  const std::function<void()> caller_check = RememberingCheck(interruption_check, caller_interrupt);

  // The first shot runs here: its report, warnings and prints reach Python,
  // and its circuit and final state stay with the result. Shots on this
  // thread run inside the caller's section, without Python's lock: what they
  // print goes through the output sink, which takes the lock itself.
  ShotRun first;
  Truncation truncation;
  try {
    InCallerSection(wait_unlocked, [&]() {
      first = InterpretShot(*backend, path, shot_options, 0, false, caller_check);
      const ShotOutputBits out = first.interpreter->GetOutputBits(first.circuit.get());
      StoreMeasurement(store, out.bits, out.amplitude);
      truncation.Add(*first.circuit);
    });
  } catch (const std::exception& e) {
    if (caller_interrupt) std::rethrow_exception(caller_interrupt);
    PrintLine(e.what());
    throw RunTimeError("Error executing the circuit");
  }
  result->SetCircuit(first.circuit);

  const uint64_t remaining = static_cast<uint64_t>(options.shots) - 1;
  std::string failure;
  if (remaining > 0) {
    const uint64_t threads = remaining > 100 ? OpenQASMShotThreads(remaining, options.max_threads) : 1;
    if (threads <= 1) {
      InCallerSection(wait_unlocked, [&]() {
        for (uint64_t shot = 1; shot <= remaining && failure.empty(); ++shot) {
          try {
            caller_check();
            ShotRun run = InterpretShot(*backend, path, shot_options, shot, false, caller_check);
            const ShotOutputBits out = run.interpreter->GetOutputBits(run.circuit.get());
            StoreMeasurement(store, out.bits, out.amplitude);
            truncation.Add(*run.circuit);
          } catch (const std::exception& e) {
            if (caller_interrupt) std::rethrow_exception(caller_interrupt);
            failure = e.what();
          }
        }
      });
    } else {
      // Shot threads: nothing here calls Python or writes process-wide state;
      // each batch comes back whole or with the message that stopped it. The
      // caller waits without Python's lock, looking for Ctrl-C every 100 ms;
      // an interrupt stops every thread at its next check, and all are
      // joined before it reaches the caller.
      std::atomic<bool> stop{false};
      const std::function<void()> stop_check = [&stop]() {
        if (stop.load(std::memory_order_relaxed)) throw RunTimeError("The run was interrupted.");
      };
      std::vector<std::future<ShotBatch>> batches;
      std::vector<std::thread> workers;
      std::exception_ptr interrupted;
      uint64_t next = 1;
      const uint64_t per = remaining / threads, extra = remaining % threads;
      auto wait_for_threads = [&]() {
        try {
          for (auto& f : batches)
            while (f.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
              if (interruption_check) interruption_check();
        } catch (...) {
          interrupted = std::current_exception();
          stop = true;
        }
        for (auto& w : workers) w.join();
      };
      try {
        for (uint64_t t = 0; t < threads; ++t) {
          const uint64_t count = per + (t < extra ? 1 : 0);
          std::promise<ShotBatch> promise;
          batches.push_back(promise.get_future());
          workers.emplace_back([&backend, &path, &shot_options, &stop_check, count, first_shot = next,
                                p = std::move(promise)]() mutable {
            ShotBatch batch;
            try {
              for (uint64_t k = 0; k < count; ++k) {
                stop_check();
                ShotRun run = InterpretShot(*backend, path, shot_options, first_shot + k, true, stop_check);
                const ShotOutputBits out = run.interpreter->GetOutputBits(run.circuit.get());
                batch.bits.push_back(out.bits);
                batch.amplitudes.push_back(out.amplitude);
                batch.truncation.Add(*run.circuit);
              }
            } catch (const std::exception& e) {
              batch.error = e.what();
              if (batch.error.empty()) batch.error = "A shot failed.";
            } catch (...) {
              batch.error = "A shot failed.";
            }
            p.set_value(std::move(batch));
          });
          next += count;
        }
      } catch (...) {
        // A thread that could not start: the started ones are stopped and joined.
        stop = true;
        for (auto& w : workers) w.join();
        throw;
      }
      if (wait_unlocked)
        wait_unlocked(wait_for_threads);
      else
        wait_for_threads();
      if (interrupted) {
        job->Fail("The run was interrupted.");
        std::rethrow_exception(interrupted);
      }
      InCallerSection(wait_unlocked, [&]() {
        for (auto& f : batches) {
          ShotBatch batch = f.get();
          if (!batch.error.empty() && failure.empty()) failure = batch.error;
          truncation.Add(batch.truncation);
          for (std::size_t j = 0; j < batch.bits.size(); ++j) {
            StoreMeasurement(store, batch.bits[j], batch.amplitudes[j]);
          }
        }
      });
    }
  }
  InCallerSection(wait_unlocked, [&]() { file.Close(); });
  result->SetTimes(start, GetTimestamp());
  if (!failure.empty()) {
    result->SetFailure(failure);
    job->Fail(failure);
    return job;
  }
  // The warning (given by the caller's thread) names the bond limit the
  // program's runs used, which the first shot's runs recorded on its circuit.
  result->SetDiscardedWeight(truncation.weight, truncation.bond_limit_cut, first.circuit->threshold,
                             options.is_double_precision);
  result->Complete(first.circuit->engine_core, true);
  job->SetStatus(JobStatus::DONE);
  return job;
}

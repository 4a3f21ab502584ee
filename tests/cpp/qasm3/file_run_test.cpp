// The bounds of a file run whose program reads measured bits and so is
// interpreted once per shot: each shot meets them on its own, and the
// simulator's work is not charged to them. The bounds are lowered so that the
// runs meet them at once. What the result keeps of the first shot. And such a
// run that runs out of memory anywhere: this binary's malloc family can
// refuse allocations (refused_allocations.h, defined here).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "circuit/errors.h"
#include "circuit/output_sink.h"
#include "circuit/quantum_circuit.h"
#include "execution/backend.h"
#include "execution/job.h"
#include "execution/result.h"
#include "execution/run_options.h"
#include "execution/system_state_file.h"
#include "qasm3/file_run.h"
#include "qasm3/openqasm.h"
#include "small_stack.h"
#include "temp_dir_test_base.h"

#define HFL_DEFINE_REFUSING_MALLOC
#include "refused_allocations.h"

namespace {

const std::string kHeader = "OPENQASM 3.0;\ninclude \"stdgates.inc\";\n";

// What a file run ended in: its job, or the refusal of its first shot with
// the lines it printed.
struct FileRunOutcome {
  std::shared_ptr<JobV1> job;
  std::string refusal;
  std::vector<std::string> printed;
};

class FileRunBounds : public TempDirTest {
 protected:
  FileRunOutcome Run(const std::string& program, const RunOptions& options,
                     const std::function<void(OpenQASM&)>& bound) {
    const std::string path = Path("program.qasm");
    std::ofstream(path) << kHeader << program;
    FileRunOutcome out;
    const OutputSink previous = SetOutputSink([&out](const std::string& line) { out.printed.push_back(line); });
    try {
      out.job = RunQasmFile(std::make_shared<BackendV2>(), path, options, {}, {}, bound);
    } catch (const RunTimeError& e) {
      out.refusal = e.what();
    }
    SetOutputSink(previous);
    return out;
  }

  static RunOptions Shots(int64_t shots) {
    RunOptions options;
    options.shots = shots;
    options.max_threads = 1;  // every shot on the caller's thread, one after the other
    return options;
  }
};

// A shot of about 30 steps a turn of its loop whose last statement reads a
// measured bit.
std::string CountingShot(int turns) {
  return "qubit q;\nbit c;\nint i = 0;\nwhile (i < " + std::to_string(turns) +
         ") { i += 1; }\nc = measure q;\nif (c == 1) { x q; }\n";
}

// Each shot meets the bounds on its own: forty shots that each fit the
// bound all run, on the caller's thread one after the other and on shot
// threads alike, though together they take several times the bound.
TEST_F(FileRunBounds, EachShotMeetsTheBoundsOnItsOwn) {
  const auto bound = [](OpenQASM& program) { program.step_limit = 1'000'000; };
  const std::string shot = CountingShot(5000);
  for (const int64_t shots : {40, 301}) {
    RunOptions options = Shots(shots);
    options.max_threads = shots > 100 ? 2 : 1;
    const FileRunOutcome out = Run(shot, options, bound);
    ASSERT_TRUE(out.job) << out.refusal;
    EXPECT_EQ(out.job->GetStatus(), JobStatus::DONE) << out.job->ErrorMessage();
    EXPECT_EQ(out.job->GetResult()->Results().size(), static_cast<std::size_t>(shots));
  }
}

// A runaway still ends the run at the first shot that runs away: here one
// that measured 1, with the shots before it kept (each measured 0), or the
// first shot itself, which raises with the report. That no shot of forty
// measures 1 happens once in 2^40 runs.
TEST_F(FileRunBounds, TheFirstShotThatPassesABoundEndsTheRun) {
  const auto bound = [](OpenQASM& program) { program.step_limit = 1'000'000; };
  const std::string runaway = "qubit q;\nbit c;\nh q;\nc = measure q;\nint i = 0;\nif (c == 1) { while (true) { i += 1; } }\n";
  const std::string report = "The program exceeds 1000000 steps.";
  const FileRunOutcome out = Run(runaway, Shots(40), bound);
  if (!out.job) {
    EXPECT_EQ(out.refusal, "Error executing the circuit");
    ASSERT_FALSE(out.printed.empty());
    EXPECT_NE(out.printed.front().find(report), std::string::npos) << out.printed.front();
    return;
  }
  EXPECT_EQ(out.job->GetStatus(), JobStatus::ERROR);
  EXPECT_NE(out.job->ErrorMessage().find(report), std::string::npos) << out.job->ErrorMessage();
  const std::vector<std::string>& kept = out.job->GetResult()->Results();
  EXPECT_GE(kept.size(), 1u);
  EXPECT_LT(kept.size(), 40u);
  for (const std::string& bits : kept) EXPECT_EQ(bits, "0");
}

// The simulator's work is no interpretation: few steps of the program's
// own, but layers that entangle sixteen qubits exactly in double precision,
// seconds of simulation between the reads, run to their end with a bound of
// a million steps.
TEST_F(FileRunBounds, SimulatorTimeIsNotChargedAsSteps) {
  const std::string program =
      "qubit[16] q;\nbit c;\nfor int rr in [1:12] {\n"
      "  for int k in [0:14] { cx q[k], q[k+1]; ry(0.7) q[k]; rz(0.3) q[k+1]; }\n"
      "  c = measure q[0];\n  if (c == 1) { x q[0]; }\n}\n";
  RunOptions options = Shots(2);
  options.is_double_precision = true;
  for (std::size_t mode = 0; mode < RunModeNames.size(); ++mode)
    if (std::strcmp(RunModeNames[mode], "LIBERAL") == 0) options.performance = static_cast<uint32_t>(mode);
  const FileRunOutcome out = Run(program, options, [](OpenQASM& p) { p.step_limit = 1'000'000; });
  ASSERT_TRUE(out.job) << out.refusal << (out.printed.empty() ? "" : out.printed.front());
  EXPECT_EQ(out.job->GetStatus(), JobStatus::DONE) << out.job->ErrorMessage();
  EXPECT_EQ(out.job->GetResult()->Results().size(), 2u);
}

// Of the first shot the result keeps what its read-outs and the state file
// read: the engine with the shot's final state, the circuit's registers and
// counts. The circuit's instructions, a run's largest part, are let go
// before the next shot builds its own. The final state here is |1> on q[0]
// and |+> on q[1] whatever the shot measured.
TEST_F(FileRunBounds, TheResultKeepsTheFirstShotsStateAndRegistersOnly) {
  const std::string program =
      "qubit[2] q;\nbit[2] c;\nx q[0];\nc[0] = measure q[0];\nif (c[0] == 1) { h q[1]; }\nrz(0.5) q[1];\n";
  const FileRunOutcome out = Run(program, Shots(3), {});
  ASSERT_TRUE(out.job) << out.refusal;
  ASSERT_EQ(out.job->GetStatus(), JobStatus::DONE) << out.job->ErrorMessage();
  HalcyonForge::Result& result = *out.job->GetResult();
  const std::shared_ptr<QuantumCircuit> circuit = result.GetCircuit();
  ASSERT_TRUE(circuit);
  EXPECT_TRUE(circuit->instructions.empty());
  ASSERT_EQ(circuit->classical_registers.size(), 1u);
  EXPECT_EQ(circuit->classical_registers[0]->name, "c");
  EXPECT_EQ(circuit->classical_registers[0]->size, 2);
  EXPECT_EQ(circuit->num_qubits, 2u);
  // Basis state k holds q[0] in its lowest bit: rz(0.5)|+> on q[1].
  const double h = 1 / std::sqrt(2.0);
  const std::complex<double> minus = std::polar(h, -0.25), plus = std::polar(h, 0.25);
  const std::vector<std::complex<double>> expected = {0.0, minus, 0.0, plus};
  const std::vector<std::complex<double>> state = result.GetStatevector();
  ASSERT_EQ(state.size(), expected.size());
  for (std::size_t k = 0; k < state.size(); ++k) EXPECT_LT(std::abs(state[k] - expected[k]), 1e-6) << k;
  const std::string saved = Path("first.state");
  SaveSystemStateToDiskFile(result, saved);
  const std::shared_ptr<QuantumCircuit> restored = RestoreCircuitFromStateFile(saved, "");
  ASSERT_EQ(restored->classical_registers.size(), 1u);
  EXPECT_EQ(restored->classical_registers[0]->name, "c");
}

// A file run whose shots run out of memory anywhere, in the interpreter (its
// look-ahead at a bit store, a gate parameter read from a body's text, the
// mid-program runs) or on the simulator: every allocation of the run from
// the n-th on is refused, and the n-th alone, for each n until the run
// needs fewer. The run raises std::bad_alloc or ends in a job, DONE with
// every shot or in ERROR with the shots before the failing one; nothing
// ends the process.
TEST_F(FileRunBounds, AFileRunThatRunsOutOfMemoryAnywhereEndsCleanly) {
  if (!refused_allocations::kRefusesAllocations) GTEST_SKIP() << "a sanitizer owns the allocator";
  const std::string program =
      "qubit[2] q;\nbit[2] c;\ngate g(theta) a { rx(theta) a; }\nh q[0];\nc[0] = measure q[0];\n"
      "if (c[0] == 1) { g(0.5 * 2) q[1]; }\nbit[2] d = c ^ \"01\";\nc[1] = measure q[1];\n";
  const std::string path = Path("program.qasm");
  std::ofstream(path) << kHeader << program;
  const auto backend = std::make_shared<BackendV2>();
  const OutputSink previous = SetOutputSink([](const std::string&) {});
  // The run's shots stay on this thread, where every allocation of the run
  // can be refused. On a thread of the run's own, an allocation the OpenMP
  // runtime makes as the thread starts ends the process when refused (under
  // a real limit, room kept for the new thread takes it).
  const NoStackThreads in_place;
  auto outcome = [&](bool refuse_the_rest, long n) {
    long counted = 0;
    std::shared_ptr<JobV1> job;
    bool refused = false;
    {
      refused_allocations::Window window(n, refuse_the_rest ? LONG_MAX : n + 1);
      try {
        job = RunQasmFile(backend, path, Shots(3), {});
      } catch (const std::bad_alloc&) {
      } catch (const RunTimeError&) {
        refused = true;  // a fault of the program's text where there is none
      }
      counted = refused_allocations::allocations.load();
    }
    EXPECT_FALSE(refused) << "refused from " << n;
    if (job) {
      const JobStatus status = job->GetStatus();
      const std::size_t kept = job->GetResult()->Results().size();
      EXPECT_TRUE(status == JobStatus::DONE ? kept == 3 : status == JobStatus::ERROR && kept >= 1 && kept < 3)
          << "refused from " << n;
      EXPECT_EQ(job->ErrorMessage().find("std::"), std::string::npos) << job->ErrorMessage();
    }
    return counted > n;
  };
  outcome(false, LONG_MAX);
  for (const bool refuse_the_rest : {false, true}) {
    long n = 0;
    while (outcome(refuse_the_rest, n)) ++n;
    EXPECT_GT(n, 100);
  }
  SetOutputSink(previous);
}

}  // namespace

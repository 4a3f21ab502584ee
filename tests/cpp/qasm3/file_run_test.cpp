// The bounds of a file run whose program reads measured bits and so is
// interpreted once per shot: the shots of one thread share the step bound,
// and a mid-program run is charged the time the simulator takes. The bounds
// are lowered so that the runs meet them at once. And such a run that runs
// out of memory anywhere: this binary's malloc family can refuse
// allocations (refused_allocations.h, defined here).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "circuit/errors.h"
#include "circuit/output_sink.h"
#include "execution/backend.h"
#include "execution/job.h"
#include "execution/result.h"
#include "execution/run_options.h"
#include "qasm3/file_run.h"
#include "qasm3/openqasm.h"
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

// A shot of about 1.5 million steps (the loop's turns) whose last statement
// reads a measured bit; its run of the simulator is charged its time too,
// which a busy machine (or the first run of a process) stretches, though
// never to a good part of the bound.
const char kCountingShot[] =
    "qubit q;\nbit c;\nint i = 0;\nwhile (i < 50000) { i += 1; }\nc = measure q;\nif (c == 1) { x q; }\n";

TEST_F(FileRunBounds, TheShotsOfAThreadShareTheStepBound) {
  const auto bound = [](OpenQASM& program) { program.step_limit = 10'000'000; };
  // One shot, and the load that found the program reads a measured bit,
  // fit; forty of them do not, and the run ends at the first that passes
  // the bound, in ERROR with the shots before it kept.
  const FileRunOutcome one = Run(kCountingShot, Shots(1), bound);
  ASSERT_TRUE(one.job) << one.refusal;
  EXPECT_EQ(one.job->GetStatus(), JobStatus::DONE);

  const FileRunOutcome many = Run(kCountingShot, Shots(40), bound);
  ASSERT_TRUE(many.job) << many.refusal;
  EXPECT_EQ(many.job->GetStatus(), JobStatus::ERROR);
  const std::size_t kept = many.job->GetResult()->Results().size();
  EXPECT_GE(kept, 1u);
  EXPECT_LT(kept, 40u);
  EXPECT_NE(many.job->ErrorMessage().find("The file run exceeds 10000000 steps."), std::string::npos)
      << many.job->ErrorMessage();
}

TEST_F(FileRunBounds, AMidProgramRunIsChargedItsTimeOnTheSimulator) {
  // Few steps of the program's own, but layers that entangle sixteen qubits
  // exactly in double precision: the simulator's work between the reads
  // takes seconds, far more than the bound's 60 ms.
  const std::string program =
      "qubit[16] q;\nbit c;\nfor int rr in [1:24] {\n"
      "  for int k in [0:14] { cx q[k], q[k+1]; ry(0.7) q[k]; rz(0.3) q[k+1]; }\n"
      "  c = measure q[0];\n  if (c == 1) { x q[0]; }\n}\n";
  RunOptions options = Shots(1);
  options.is_double_precision = true;
  for (std::size_t mode = 0; mode < RunModeNames.size(); ++mode)
    if (std::strcmp(RunModeNames[mode], "LIBERAL") == 0) options.performance = static_cast<uint32_t>(mode);
  const FileRunOutcome out = Run(program, options, [](OpenQASM& p) { p.step_limit = 1'000'000; });
  EXPECT_FALSE(out.job);
  EXPECT_EQ(out.refusal, "Error executing the circuit");
  ASSERT_FALSE(out.printed.empty());
  EXPECT_EQ(out.printed.front().rfind("Error E23: The file run exceeds 1000000 steps.", 0), 0u) << out.printed.front();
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

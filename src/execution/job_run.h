// The run of a job, whichever road made it. A road differs from another only
// in where each shot's instructions come from: a circuit's shots replay its
// instructions (shot_loop.h), a program interpreted once per shot makes each
// anew (sourced_run.h). Everything else is the run's own and comes from
// BackendV2::RunJob: the checks of the options and of the queue, the job and
// its result, the output file, where the shots run (on the caller's thread
// or the queue's worker), the failure rule and the end of the progress line.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "circuit/caller_walk.h"
#include "execution/run_context.h"
#include "execution/run_options.h"

class EngineCore;
class JobV1;
class QuantumCircuit;
struct MeasurementStore;
namespace HalcyonForge {
class Result;
}

// The job's own failure: a shot that failed by its own fault (a program that
// divides by zero in a later shot) or an engine that cannot be made for a
// reason other than memory. It ends the job in ERROR with the shots before it
// kept, on every road and in every mode. Any other exception is the run's
// failure (a file that takes no more lines, memory that runs out, Ctrl-C, a
// cancel): a synchronous run raises it with no job returned, and a queued
// job ends in ERROR (CANCELLED for a cancel).
class JobFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A road's shots, driven by the run: Start, then Run, then End, all on the
// thread that runs the job (the caller's for a synchronous run, where Run
// alone is inside the caller's section; the queue's worker otherwise).
class JobShots {
 public:
  virtual ~JobShots() = default;
  // On the caller's thread, just before the job goes on the queue.
  virtual void Queued(const RunContext& context) { (void)context; }
  // Once the job is RUNNING: makes what the shots run on.
  virtual void Start(const std::shared_ptr<JobV1>& job, const std::shared_ptr<HalcyonForge::Result>& result,
                     RunContext& context) {
    (void)job;
    (void)result;
    (void)context;
  }
  // Makes every shot in shot order and stores each through `store` (the
  // result, the output file) as it is made, until one fails.
  virtual void Run(const RunContext& context, const MeasurementStore& store) = 0;
  // After the shots, whether or not they all ran: the engine core whose
  // state the result's read-outs read (null when they did not finish).
  virtual std::shared_ptr<EngineCore> End(bool finished, const RunContext& context) noexcept = 0;
};

// A run as its road prepared it, ready for its job.
struct JobPlan {
  // What the shots read: the run's options and what follows from them.
  RunContext context;
  // The circuit the result shows (its registers name the stored bits).
  std::shared_ptr<QuantumCircuit> circuit;
  // Null: the road made no run of it (see RunJob).
  std::unique_ptr<JobShots> shots;
  // Writes the settings the run leaves (PublishRunSettings) and completes
  // the context with what follows from them; RunJob calls it once nothing
  // can refuse the call any more, so that a refused call leaves the circuit
  // and the process-wide settings as they were. Every road's plan gives it.
  std::function<void(RunContext&)> publish;
};

// The road's part of a call: on the caller's thread once the options have
// passed their checks, it refuses what its road cannot run and returns the
// plan, with the writing of the settings the run leaves in it. It may
// change the options (the output file it names, a program's output bits).
using JobPlanner = std::function<JobPlan(RunOptions& options)>;

// Runs a started (RUNNING) job's shots to their end on the calling thread:
// Start, the shots inside `section` with the output file open (it is opened
// before the first shot is stored and closed after the last, and the
// result's times are set), and End. Then `let_go` (what the job held for its
// run goes before it shows its final state), and the job ends DONE with its
// result complete (the result's circuit linked to the core with
// link_circuit), or ERROR after a JobFailure, with the shots before it kept.
// The run's failures are thrown, after End, with the job left RUNNING for the
// caller to end or drop.
void RunStartedJob(JobShots& shots, RunContext& context, const std::shared_ptr<JobV1>& job,
                   const std::shared_ptr<HalcyonForge::Result>& result, std::mutex& output_mutex,
                   const UnlockedSection& section, bool link_circuit, const std::function<void()>& let_go);

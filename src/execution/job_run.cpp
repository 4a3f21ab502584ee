#include "execution/job_run.h"

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "circuit/errors.h"
#include "circuit/global_phase.h"
#include "circuit/output_sink.h"
#include "circuit/release_elsewhere.h"
#include "circuit/text_helpers.h"
#include "execution/backend.h"
#include "execution/job.h"
#include "execution/measurement_store.h"
#include "execution/output_file.h"
#include "execution/result.h"

namespace {

const char* const kQueueNotEmpty =
    "The execution queue is not empty. Wait for completion or execute in async mode.";

// The shots with the output file open: opened before the first shot is
// stored, closed after the last, and the result's times around them. Returns
// why the job failed (a JobFailure of the shots), empty when every shot ran.
std::string RunShotsWithFile(JobShots& shots, const RunContext& context, HalcyonForge::Result& result,
                             std::mutex& output_mutex) {
  OutputFile file(context.options);
  MeasurementStore store;
  store.result = &result;
  store.output_mutex = &output_mutex;
  store.file = &file;
  store.write_amplitude = context.options.generate_amplitude && file.IsOpen();
  store.shot_output = context.options.shot_output ? &context.options.shot_output : nullptr;
  const std::string start = GetTimestamp();
  std::string failure;
  try {
    shots.Run(context, store);
  } catch (const JobFailure& e) {
    failure = e.what();
  }
  result.SetTimes(start, GetTimestamp());
  file.Close();
  return failure;
}

}  // namespace

void RunStartedJob(JobShots& shots, RunContext& context, const std::shared_ptr<JobV1>& job,
                   const std::shared_ptr<HalcyonForge::Result>& result, std::mutex& output_mutex,
                   const UnlockedSection& section, bool link_circuit, const std::function<void()>& let_go) {
  std::string failure;
  try {
    try {
      shots.Start(job, result, context);
      RunUnlocked(section, [&] { failure = RunShotsWithFile(shots, context, *result, output_mutex); });
    } catch (const JobFailure& e) {
      failure = e.what();
    }
  } catch (...) {
    shots.End(false, context);
    throw;
  }
  // The progress line of a run on the caller's thread ends with the run.
  const bool progress_shown = !context.options.quiet && !context.async_mode;
  std::shared_ptr<EngineCore> core = shots.End(failure.empty(), context);
  let_go();
  if (!failure.empty()) {
    result->SetFailure(failure);
    job->Fail(failure);
    return;
  }
  if (progress_shown) PrintText("\n");
  result->Complete(std::move(core), link_circuit);
  job->SetStatus(JobStatus::DONE);
}

void BackendV2::RequireEmptyQueue() const {
  if (QueuedJobCount() > 0) throw RunTimeError(kQueueNotEmpty);
}

std::shared_ptr<JobV1> BackendV2::RunJob(const RunOptions& options, const JobPlanner& plan,
                                        std::function<void()> interruption_check, UnlockedSection caller_section) {
  RenewQueueAfterFork();
  std::shared_ptr<JobV1> submitted;
  std::exception_ptr out_of_memory;
  try {
    // Refusals that leave everything as it was, on every road, before the
    // road reads anything (a file run's program among it).
    if (options.shots < 1) throw RunTimeError(run_option_messages::kShots);
    RequireFinitePhase(options.global_phase);
    RequireGuideBitStrings(options.guide);
    if (options.sync_mode) RequireEmptyQueue();
    RunOptions planned = options;
    JobPlan run = plan(planned);
    if (!run.shots) return nullptr;
    RunContext& context = run.context;
    // The look that counts for a run on the caller's thread is the one as it
    // starts: the plan may have taken a while (a load, a first shot), and
    // another thread may have queued a job meanwhile.
    if (options.sync_mode) RequireEmptyQueue();
    // Named, and refused, at the call in every mode: a queued job opens the
    // same file when it starts, whatever the process's directory is then.
    RunUnlocked(caller_section, [&] { NameOutputFile(context.options); });
    run.publish(context);

    const NewJob made = MakeJob(options.shots);
    made.result->SetCircuit(run.circuit);
    if (!options.sync_mode) {
      run.shots->Queued(context);
      auto queued = std::make_unique<QueuedJob>();
      queued->context = std::move(context);
      queued->shots = std::move(run.shots);
      queued->job_number = made.number;
      queued->job = made.job;
      queued->result = made.result;
      next_job_number = made.number + 1;
      made.job->SetQueue(queue_);
      std::lock_guard<std::mutex> lock(queue_->mutex);
      made.job->SetStatus(JobStatus::QUEUED);
      queue_->queue.push_back(std::move(queued));
      queue_->condition.notify_all();
      return made.job;
    }
    context.interruption_check = std::move(interruption_check);
    made.job->SetStatus(JobStatus::RUNNING);
    RunStartedJob(*run.shots, context, made.job, made.result, queue_->output_mutex, caller_section, true, [] {});
    submitted = made.job;
  } catch (const std::bad_alloc&) {
    out_of_memory = std::current_exception();
  }
  if (out_of_memory) RethrowOutOfMemory(std::move(out_of_memory));
  return submitted;
}

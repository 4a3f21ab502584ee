#include "execution/job.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <thread>
#include <utility>

#include "circuit/errors.h"
#include "execution/backend.h"
#include "execution/result.h"

namespace {

using Clock = std::chrono::steady_clock;
// The waits look for Ctrl-C between slices, as every wait of the module does.
constexpr double kSliceSeconds = 0.05;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void SleepSeconds(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

std::string JobFailureText(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) {
    if (const auto* refusal = dynamic_cast<const OutOfMemory*>(&e))
      return std::string("Out of memory: ") + refusal->what();
    return kOutOfMemoryMessage;
  }
  return e.what()[0] != '\0' ? e.what() : "A shot failed.";
}

std::string JobStatusText(JobStatus status) {
  switch (status) {
    case JobStatus::INITIALIZING: return "Initializing";
    case JobStatus::QUEUED: return "Queued";
    case JobStatus::VALIDATING: return "Validating";
    case JobStatus::RUNNING: return "Running";
    case JobStatus::CANCELLED: return "Cancelled";
    case JobStatus::DONE: return "Done";
    case JobStatus::ERROR: return "Error";
  }
  return "Unknown";
}

std::string JobMonitorStatusText(JobStatus status) {
  switch (status) {
    case JobStatus::INITIALIZING: return "Job Initializing";
    case JobStatus::QUEUED: return "Job Queued";
    case JobStatus::VALIDATING: return "Job Validating";
    case JobStatus::RUNNING: return "Job Running";
    case JobStatus::CANCELLED: return "Job Cancelled";
    case JobStatus::DONE: return "Job Done.";
    case JobStatus::ERROR: return "Job Error";
  }
  return "Job Status Unknown";
}

JobV1::JobV1(const std::string& id) : job_id(id) {}

JobV1::~JobV1() {
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_ = false;
}

JobStatus JobV1::GetStatus() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

void JobV1::SetStatus(JobStatus status) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = status;
  status_changed_.notify_all();
}

void JobV1::Fail(const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = JobStatus::ERROR;
  status_changed_.notify_all();
  // The job ends in ERROR whatever memory is left: a failure is often
  // that memory ran out, and the text of its message may not fit either.
  try {
    error_message_ = message;
  } catch (const std::bad_alloc&) {
    error_message_.assign(kOutOfMemoryMessage);
  }
}

std::string JobV1::ErrorMessage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_message_;
}

std::shared_ptr<BackendV2> JobV1::GetBackend() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return backend_.lock();
}

void JobV1::SetBackend(const std::weak_ptr<BackendV2>& backend) {
  std::lock_guard<std::mutex> lock(mutex_);
  backend_ = backend;
}

std::shared_ptr<HalcyonForge::Result> JobV1::GetResult() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return result_;
}

void JobV1::SetResult(std::shared_ptr<HalcyonForge::Result> result) {
  std::lock_guard<std::mutex> lock(mutex_);
  result_ = std::move(result);
}

bool JobV1::Waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

void JobV1::SetWaiting(bool waiting) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_ = waiting;
}

bool JobV1::CancelBeforeStart(bool queued_only) {
  std::shared_ptr<HalcyonForge::Result> result;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Another thread's cancel is under way: this one ends as that one does.
    status_changed_.wait(lock, [this] { return !cancelling_; });
    const bool unstarted = status_ == JobStatus::QUEUED ||
                           (!queued_only && (status_ == JobStatus::INITIALIZING || status_ == JobStatus::VALIDATING));
    if (!unstarted) return false;
    cancelling_ = true;
    result = result_;
  }
  // A job that never runs leaves a result that never completes: it says so
  // before the status does, so that whoever sees CANCELLED (result() among
  // them) finds the result final. The result's mutex is never taken with
  // the job's; meanwhile the status stays as it was and the job cannot start.
  if (result) {
    try {
      result->SetFailure(JobCancelled().what(), true);
    } catch (const std::bad_alloc&) {
      result->SetFailure(kOutOfMemoryMessage, true);
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  cancelling_ = false;
  status_ = JobStatus::CANCELLED;
  status_changed_.notify_all();
  return true;
}

void JobV1::cancel() {
  if (!CancelBeforeStart(false)) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_ == JobStatus::RUNNING) cancel_requested_ = true;
    return;
  }
  std::shared_ptr<JobQueueState> queue;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue = queue_.lock();
  }
  // Its place on the queue goes, and its copy of the circuit with it, now
  // rather than when the worker reaches it (a queue's mutex is taken with no
  // job's held).
  if (!queue) return;
  WithdrawQueuedJob(*queue, *this);
}

void JobV1::SetQueue(const std::weak_ptr<JobQueueState>& queue) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_ = queue;
}

bool JobV1::CancelRequested() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancel_requested_;
}

void JobV1::CancelIfQueued() { CancelBeforeStart(true); }

bool JobV1::TryStart() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (status_ == JobStatus::CANCELLED || cancelling_) return false;
  status_ = JobStatus::RUNNING;
  status_changed_.notify_all();
  return true;
}

void JobV1::WaitWhileActive(const InterruptCheck& check) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (status_ == JobStatus::QUEUED || status_ == JobStatus::RUNNING) {
    status_changed_.wait_for(lock, std::chrono::milliseconds(50));
    if (check && (status_ == JobStatus::QUEUED || status_ == JobStatus::RUNNING)) {
      // The check may raise; it runs without the job's lock.
      lock.unlock();
      check();
      lock.lock();
    }
  }
}

std::string JobV1::Repr() const {
  const JobStatus status = GetStatus();
  std::string backend_name;
  std::string backend_version;
  if (auto backend = GetBackend()) {
    backend_name = backend->name;
    backend_version = backend->backend_version;
  }
  return "Job(backend_name = " + backend_name + "," + "backend_version = " + backend_version + "," +
         "Job ID = " + job_id + "," + "Job Status = " + JobStatusText(status) + ")";
}

void JobV1::WaitForFinalState(double timeout, double wait, const std::function<void(JobStatus)>& on_poll,
                              const InterruptCheck& check) {
  const Clock::time_point t0 = Clock::now();
  // Whole seconds; a limit beyond what the clock can count never expires.
  const bool has_limit = timeout != 0 && !std::isnan(timeout);
  double truncated = std::trunc(timeout);
  if (std::isnan(truncated)) truncated = 0;
  const double limit = std::clamp(truncated, -9.0e18, 9.0e18);
  for (;;) {
    const JobStatus status = GetStatus();
    if (on_poll) on_poll(status);
    if (IsFinalStatus(status)) return;
    const int64_t elapsed = static_cast<int64_t>(SecondsSince(t0));
    if (has_limit && static_cast<double>(elapsed) > limit) {
      throw RunTimeError("Timeout while waiting for job: " + job_id + " " + std::to_string(elapsed) +
                         "seconds passed\n ");
    }
    if (check) check();
    if (wait > 0) {
      const Clock::time_point pause_start = Clock::now();
      SetWaiting(true);
      for (;;) {
        const double left = wait - SecondsSince(pause_start);
        if (!(left > 0)) break;
        if (IsFinalStatus(GetStatus()) || !Waiting()) break;
        SleepSeconds(std::min(kSliceSeconds, left));
        if (check) check();
      }
    }
  }
}

void SleepInterruptibly(double seconds, const InterruptCheck& check) {
  const Clock::time_point start = Clock::now();
  for (;;) {
    if (check) check();
    const double left = seconds - SecondsSince(start);
    if (!(left > 0)) return;
    SleepSeconds(std::min(kSliceSeconds, left));
  }
}

void JobMonitor(JobV1& job, int64_t interval, bool quiet, const InterruptCheck& check,
                const std::function<void(const std::string&)>& show) {
  double pause = 0;
  if (interval == 0) {
    pause = quiet ? 0.1 : 1.0;
  } else if (interval > 0) {
    pause = static_cast<double>(interval);
  }
  bool shown = false;
  JobStatus last_shown = JobStatus::INITIALIZING;
  for (;;) {
    const JobStatus status = job.GetStatus();
    if (IsFinalStatus(status)) {
      if (!quiet && show) {
        show(JobMonitorStatusText(status));
        if (status == JobStatus::ERROR) {
          const std::string why = job.ErrorMessage();
          if (!why.empty()) show(why);
        }
      }
      return;
    }
    if (!quiet && show && (!shown || status != last_shown)) {
      show(JobMonitorStatusText(status));
      shown = true;
      last_shown = status;
    }
    if (check) check();
    // Sleep in slices and stop early once the job is final.
    const Clock::time_point start = Clock::now();
    for (;;) {
      const double left = pause - SecondsSince(start);
      if (!(left > 0)) break;
      SleepSeconds(std::min(kSliceSeconds, left));
      if (check) check();
      if (IsFinalStatus(job.GetStatus())) break;
    }
  }
}

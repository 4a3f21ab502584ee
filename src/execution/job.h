// A submitted run: its id, status, backend and result, and the waits on it.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "circuit/fork_handlers.h"
#include "execution/job_status.h"

class BackendV2;
struct JobQueueState;
namespace HalcyonForge {
class Result;
}

// Called between the slices of a wait; throws to end the wait (the Python
// binding raises KeyboardInterrupt this way).
using InterruptCheck = std::function<void()>;

// Ends a running job that was cancelled (or whose backend is going away) at
// its next gate, shot or delay slice.
class JobCancelled : public std::runtime_error {
 public:
  JobCancelled() : std::runtime_error("The job was cancelled.") {}
};

// What a failed job keeps when memory has run out so far that its own
// message cannot be copied: short enough to fit any std::string's own room
// (15 characters in libstdc++), so storing it never allocates.
inline constexpr char kOutOfMemoryMessage[] = "Out of memory.";

// What a job that an exception ended says failed it: the exception's
// message, except that memory running out reads kOutOfMemoryMessage, or
// "Out of memory: " and the message of a refusal that names what it wanted
// (OutOfMemory), never the C++ library's name of its exception
// ("std::bad_alloc"); "A shot failed." for an exception without a message.
std::string JobFailureText(const std::exception& e);

class JobV1 {
 public:
  explicit JobV1(const std::string& job_id);
  ~JobV1();
  JobV1(const JobV1&) = delete;
  JobV1& operator=(const JobV1&) = delete;

  const std::string job_id;
  const int32_t version = 1;
  const bool async_flag = true;

  JobStatus GetStatus() const;
  void SetStatus(JobStatus status);
  // Ends the job in ERROR and keeps why.
  void Fail(const std::string& message);
  // Why the job ended in ERROR; empty otherwise.
  std::string ErrorMessage() const;

  // The backend while it exists; null once it is gone (the job never keeps it alive).
  std::shared_ptr<BackendV2> GetBackend() const;
  void SetBackend(const std::weak_ptr<BackendV2>& backend);
  std::shared_ptr<HalcyonForge::Result> GetResult() const;
  void SetResult(std::shared_ptr<HalcyonForge::Result> result);

  bool Waiting() const;
  void SetWaiting(bool waiting);

  bool done() const { return GetStatus() == JobStatus::DONE; }
  bool running() const { return GetStatus() == JobStatus::RUNNING; }
  bool cancelled() const { return GetStatus() == JobStatus::CANCELLED; }
  bool in_final_state() const { return IsFinalStatus(GetStatus()); }

  // INITIALIZING, QUEUED and VALIDATING become CANCELLED, and a job on a
  // queue leaves it at once with all it held (a synchronous run no longer
  // waits for it); a RUNNING job is asked to stop and becomes CANCELLED at
  // its next gate; final states stay.
  void cancel();
  // The queue that holds the job until its worker takes it.
  void SetQueue(const std::weak_ptr<JobQueueState>& queue);
  // Whether cancel() asked a running job to stop.
  bool CancelRequested() const;
  // Only a QUEUED job becomes CANCELLED (a backend dropping its queue).
  void CancelIfQueued();
  // RUNNING unless the job was cancelled meanwhile (or is being cancelled);
  // returns whether it runs.
  bool TryStart();

  // "Job(backend_name = ...,backend_version = ...,Job ID = ...,Job Status = ...)";
  // the backend fields are empty when there is no backend.
  std::string Repr() const;

  // Returns once the job is neither QUEUED nor RUNNING, calling check about
  // every 50 ms meanwhile (it throws to end the wait, e.g. on Ctrl-C).
  void WaitWhileActive(const InterruptCheck& check);

  // Polls until the status is final. on_poll is called at once and then once
  // per `wait` seconds, and once more with the final status. A timeout of 0
  // never expires; otherwise RunTimeError "Timeout while waiting for job: ..."
  // once more whole seconds than int(timeout) have passed. The pauses are
  // slept in short slices with `check` called between them.
  void WaitForFinalState(double timeout, double wait, const std::function<void(JobStatus)>& on_poll,
                         const InterruptCheck& check);

 private:
  // Ends a job that has not started (only a QUEUED one with queued_only) in
  // CANCELLED, its result failed with the cancel's message first; returns
  // whether it did.
  bool CancelBeforeStart(bool queued_only);

  mutable std::mutex mutex_;
  // Signalled whenever the status changes.
  std::condition_variable status_changed_;
  JobStatus status_ = JobStatus::INITIALIZING;
  std::weak_ptr<BackendV2> backend_;
  std::shared_ptr<HalcyonForge::Result> result_;
  std::weak_ptr<JobQueueState> queue_;
  bool waiting_ = false;
  // A cancel of the unstarted job is recording its result's failure; the
  // status turns CANCELLED once that is done.
  bool cancelling_ = false;
  bool cancel_requested_ = false;
  std::string error_message_;
  // A fork waits until no worker or shot thread holds mutex_.
  ObjectForkLocks fork_locks_{ObjectLockKind::kJob, {&mutex_}, {&status_changed_}};
};

// Waits until the job is final. Between polls it sleeps 0.1 s (quiet) or 1 s
// for interval 0, interval seconds for a positive interval, not at all for a
// negative one. Unless quiet, `show` receives each new status text and the
// final one.
void JobMonitor(JobV1& job, int64_t interval, bool quiet, const InterruptCheck& check,
                const std::function<void(const std::string&)>& show);

// Sleeps for `seconds` in slices of at most 0.1 s, calling check between them.
void SleepInterruptibly(double seconds, const InterruptCheck& check);

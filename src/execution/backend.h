// The backend on which circuits run: its fixed description, the job queue and
// worker thread of asynchronous runs, and the mutex that keeps the lines of a
// run's output file whole.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "circuit/thread_data.h"
#include "execution/job_run.h"
#include "execution/options.h"
#include "execution/qubit_properties.h"
#include "execution/run_context.h"
#include "execution/run_options.h"

class JobV1;
class OpenQASM;
class QuantumCircuit;
class TelemetryQueue;
namespace HalcyonForge {
class Result;
}

// A job waiting on a backend's queue, with everything its run reads.
struct QueuedJob {
  RunContext context;
  // What makes its shots, whichever road planned it.
  std::unique_ptr<JobShots> shots;
  int32_t job_number = 0;
  std::shared_ptr<JobV1> job;
  std::shared_ptr<HalcyonForge::Result> result;
};

// A backend's job queue and what its worker thread needs. Shared by the
// backend and its worker, so a worker whose backend Python has dropped can
// still finish the jobs queued on it.
struct JobQueueState {
  std::mutex mutex;
  std::condition_variable condition;
  std::deque<std::unique_ptr<QueuedJob>> queue;
  // Ends the worker at its next test; jobs still queued end CANCELLED and the
  // running one at its next gate, shot or delay slice.
  bool stop = false;
  // The backend is gone: the worker ends once its queue is empty.
  bool owner_gone = false;
  // The worker is running a job.
  bool busy = false;
  // The worker has returned (or was never started).
  bool finished = false;
  // Keeps the lines of a run's output file whole.
  std::mutex output_mutex;
  // The process whose worker serves the queue (ForkGeneration): in a child
  // forked from it, the worker and the jobs it had stayed with the parent.
  const uint64_t fork_generation = ForkGeneration();
  // A fork waits until the worker (and any caller) has let go of the
  // queue's locks: a child reaches them through its parent's backends.
  ObjectForkLocks fork_locks{ObjectLockKind::kJobQueue, {&mutex, &output_mutex}, {&condition}};
};

// Takes the record of a job cancelled while it waited off the queue, with
// everything the record holds; null where the worker has taken it already.
std::unique_ptr<QueuedJob> WithdrawQueuedJob(JobQueueState& state, const JobV1& job);

// Waits for every job-queue worker, of live and of dropped backends, to end:
// queued jobs end CANCELLED and running ones are finished. For process exit.
void StopAllJobQueueWorkers();

class BackendV2 : public std::enable_shared_from_this<BackendV2> {
 public:
  // Starts the job-queue worker.
  BackendV2();
  // An idle worker is stopped and joined. A worker with queued or running
  // jobs finishes them first, on its own, after the backend is gone.
  ~BackendV2();
  BackendV2(const BackendV2&) = delete;
  BackendV2& operator=(const BackendV2&) = delete;

  int32_t version = 2;
  int32_t dt = 1;
  int32_t dtm = 1;
  int32_t max_circuits = 1;
  int32_t num_qubits;
  std::string name;
  std::string description;
  std::string online_date = "9/12/2023";
  std::string backend_version = "0.12.2";
  // A file run makes its job without the interpreter lock, while another
  // thread's queued job may advance this.
  std::atomic<int32_t> next_job_number{0};
  // Output file of the latest run; a job copies it when it is created.
  std::string output_file;
  std::vector<std::string> basis_gates;
  std::vector<std::pair<int64_t, int64_t>> coupling_map;
  // The provider's usage-report queue; null for a backend made directly.
  std::shared_ptr<TelemetryQueue> telemetry;

  // "Backend(backend_name = ...,backend_version = ...,online_date = ...,num_qubits = ...)".
  std::string Repr() const;
  // A new store: shots 1, mode 0, performance 3, quiet 1, defaults 1, generate_amplitude 0.
  static Options DefaultOptions();
  static QubitProperties GetQubitProperties(int32_t qubit);
  // Every ordered pair of distinct qubits below n, each listed twice.
  // std::range_error "Invalid number of qubits passed." above 1000.
  static std::vector<std::pair<int64_t, int64_t>> GetCouplingMap(int32_t n);

  bool StopFlag() const;
  std::size_t QueuedJobCount() const;
  // RunTimeError "The execution queue is not empty. ..." while a job waits
  // on the queue (one the worker has taken off it does not count).
  void RequireEmptyQueue() const;
  // In a child forked from the process that made the backend, whose
  // worker stayed with the parent (with the jobs queued and running there):
  // gives the backend a queue and a worker of its own, so that its runs run
  // in the child too. Nothing otherwise. Runs call it first.
  void RenewQueueAfterFork();

  // A job of this backend with its result, INITIALIZING: numbered by
  // next_job_number, which only a queued job advances.
  struct NewJob {
    std::shared_ptr<JobV1> job;
    std::shared_ptr<HalcyonForge::Result> result;
    int32_t number = 0;
  };
  NewJob MakeJob(int64_t shots);
  // Keeps the lines of a run's output file whole, whichever thread writes them.
  std::mutex& OutputMutex() const;

  // The run of every road (job_run.h): checks the options (RunTimeError for
  // a shot count below 1 or a guide of other characters than 0 and 1,
  // std::invalid_argument for a global phase that is not finite) and, for a
  // synchronous run, that no job waits on the queue ("The execution queue is
  // not empty. Wait for completion or execute in async mode."), before the
  // road reads anything; then has `plan` prepare the road's run (null from
  // a plan without shots: no job is made), names the output file (refused
  // there in every mode), makes the job and its result, and queues the job
  // (mode async) or runs it on the caller's thread, whose run looks at the
  // queue once more as it starts. A synchronous run's shots run inside
  // caller_section (the Python binding lets go of the interpreter lock
  // there) and call interruption_check between gates, shots and delay
  // slices; what that throws ends the run. The failure rule is the run's
  // (JobFailure): the job's own failure ends it in ERROR with the shots
  // before it kept; any other failure of a synchronous run is raised with no
  // job returned (std::bad_alloc as MemoryError), and a queued job ends in
  // ERROR.
  std::shared_ptr<JobV1> RunJob(const RunOptions& options, const JobPlanner& plan,
                                std::function<void()> interruption_check = {}, UnlockedSection caller_section = {});
  // RunJob of qc (PlanCircuitRun). RunTimeError for a null circuit.
  std::shared_ptr<JobV1> Run(const std::shared_ptr<QuantumCircuit>& qc, const RunOptions& options,
                             std::function<void()> interruption_check = {}, UnlockedSection caller_section = {});
  // The plan of a run of a circuit with parsed options, where `program`, when
  // not null, gives each shot's output bits. RunTimeError for an invalid
  // final layout, a restored circuit's run that asks for the other
  // precision, unassigned parameters (the settings the run leaves are
  // written first), or "Invalid measurement string" when amplitudes are to
  // be written to a file and the circuit does not have one classical bit per
  // qubit. Its engine is made once its job has started: one that cannot be
  // made fails the job, except that a synchronous run raises std::bad_alloc
  // where memory ran out.
  JobPlan PlanCircuitRun(const std::shared_ptr<QuantumCircuit>& circuit, const RunOptions& options,
                         const std::shared_ptr<OpenQASM>& program);

 private:
  void StartJobQueueWorker();

  std::shared_ptr<JobQueueState> queue_;
  ModuleThread worker_;
};

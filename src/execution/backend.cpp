#include "execution/backend.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "circuit/call_stack.h"
#include "circuit/circuit_queries.h"
#include "circuit/errors.h"
#include "circuit/fork_handlers.h"
#include "circuit/gate_names.h"
#include "circuit/give_back.h"
#include "circuit/quantum_circuit.h"
#include "circuit/regular_file.h"
#include "circuit/shown_clbits.h"
#include "circuit/text_helpers.h"
#include "circuit/thread_data.h"
#include "engine/engine_runtimes.h"
#include "execution/engine_core.h"
#include "execution/job.h"
#include "execution/memory_budget.h"
#include "circuit/output_sink.h"
#include "execution/result.h"
#include "execution/run_preparation.h"
#include "execution/run_settings.h"
#include "execution/shot_loop.h"
#include "execution/telemetry_queue.h"
#include "execution/telemetry_record.h"

namespace {

constexpr int32_t kMaxCouplingMapQubits = 1000;

std::string RestoredPrecisionMessage(bool double_precision) {
  const std::string saved = double_precision ? "double" : "single";
  return "This circuit was restored from a state saved in " + saved + " precision, and its runs compute in " + saved +
         " precision: run it with precision=\"" + saved + "\" or without a precision.";
}

// Circuits of at least this many instructions are copied for a run on a
// thread of their own (a copy of some 5 MB, which takes milliseconds; the
// thread's start takes tens of microseconds).
constexpr std::size_t kCopyOnItsOwnThread = 10000;

// Brings the time stamps a synchronous run wrote on its private copy back to
// the circuit's own records (the timing queries read them there). Skipped
// where the circuit changed meanwhile and the lists no longer match.
// A list that no longer matches is skipped from the record where it differs;
// its neighbours in the enclosing list are still matched.
void CopyTimeStamps(const InstructionList& from, InstructionList& to) {
  struct Level {
    InstructionList::const_iterator source;
    InstructionList::iterator target;
    InstructionList::iterator end;
  };
  std::vector<Level> levels;
  if (from.size() == to.size()) levels.push_back({from.begin(), to.begin(), to.end()});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.target == level.end) {
      levels.pop_back();
      continue;
    }
    const InstructionPtr& source = *level.source++;
    const InstructionPtr& target = *level.target++;
    if (!source || !target || source->gate_id != target->gate_id) {
      levels.pop_back();
      continue;
    }
    target->start_stamp = source->start_stamp;
    target->end_stamp = source->end_stamp;
    if (!source->nested.empty() && source->nested.size() == target->nested.size()) {
      levels.push_back({source->nested.begin(), target->nested.begin(), target->nested.end()});
    }
  }
}

// The usage record of a run on a backend that came from the provider; the
// counts and figures were taken from the circuit when the job was created.
void ReportUsage(const RunContext& context, const std::string& start, const std::string& end, uint64_t peak) {
  const UsageReportData& usage = context.usage;
  if (!usage.queue) return;
  const RunOptions& options = context.options;
  ReportCircuitInformation(usage.queue, start, end, usage.circuit_name, usage.qubits, options.shots,
                           context.bond_limit, options.performance, usage.gate_map, usage.complexity, false, peak,
                           options.transfer_to_cpu, options.is_double_precision);
}

// Every run gets a core of its own. A restored circuit's starts from the
// circuit's start state instead of |0...0>, so each of its runs computes the
// same as the first one after restoring, and the results of earlier runs
// keep their own final states. The core is made with the run's description
// and start state, and gets its engine when the run starts: an asynchronous
// run's core is linked from the circuit as soon as its job is made, and
// classical bits the circuit gains from then on go to the engine it gets
// once its shots are done.
std::shared_ptr<EngineCore> MakeRunCoreShell(const RunContext& context) {
  auto core = std::make_shared<EngineCore>(context.start_state);
  if (context.description) core->description = std::make_shared<StateDescription>(*context.description);
  return core;
}

void FillRunCore(EngineCore& core, const RunContext& context, const std::shared_ptr<JobV1>& job,
                 const std::shared_ptr<HalcyonForge::Result>& result) {
  if (core.start_state) {
    CreateEngineCoreFrom(core, context.num_qubits, context.num_clbits, job, result, context.bond_limit,
                         context.engine_settings);
  } else {
    CreateEngineCore(core, context.num_qubits, context.num_clbits, job, result, context.options.is_double_precision,
                     context.engine_settings);
  }
}

// Once a queued job's shots are over, under its core's mutex: the classical
// bits the circuit gained since the job was made reach the engine and the
// description. A job that did not finish lets go of the engine it made: the
// circuit still links its core, but a failed or cancelled run has no state
// to read, and holds nothing.
void SettleQueuedCore(EngineCore& core, bool finished) noexcept {
  try {
    std::lock_guard<ReleasingMutex> lock(core.mutex);
    if (!finished) core.engine.reset();
    EndDeferredClbits(core);
  } catch (...) {
    // Only a thread that holds the mutex already is refused it, and the
    // worker never does.
  }
}

// The shots of a circuit, which replay its instructions (shot_loop.h) on an
// engine core of the run's own.
class CircuitShots : public JobShots {
 public:
  CircuitShots(std::shared_ptr<QuantumCircuit> circuit, bool on_callers_thread)
      : circuit_(std::move(circuit)), on_callers_thread_(on_callers_thread) {}

  // The job's run is the circuit's latest: bits the circuit gains from now
  // on go to its engine (and file), as they go to a synchronous run's once
  // it has returned; but only once its shots are done, so that every shot
  // has the bits the circuit has now, whenever the job starts.
  void Queued(const RunContext& context) override {
    core_ = MakeRunCoreShell(context);
    core_->clbits_deferred = true;
    circuit_->engine_core = core_;
    // The queued job holds its copy of the instructions, not the circuit.
    circuit_.reset();
  }

  void Start(const std::shared_ptr<JobV1>& job, const std::shared_ptr<HalcyonForge::Result>& result,
             RunContext& context) override {
    if (on_callers_thread_) core_ = MakeRunCoreShell(context);
    // A restored circuit keeps its link: the core it links holds the state
    // its later runs start from. A queued job's circuit links the core
    // already, and the circuit may gain classical bits meanwhile, on its own
    // thread: the engine is made under the core's mutex, which that change
    // takes, with the bits the job was made with.
    const bool unlink_circuit = on_callers_thread_ && !context.start_state;
    try {
      std::unique_lock<ReleasingMutex> lock(core_->mutex, std::defer_lock);
      if (!on_callers_thread_) lock.lock();
      FillRunCore(*core_, context, job, result);
    } catch (const std::bad_alloc&) {
      // The caller's MemoryError, as when the shots run out of memory: a job
      // in ERROR would read as a run that merely found nothing.
      result->SetEngineCore(nullptr, unlink_circuit);
      throw;
    } catch (const std::exception& e) {
      result->SetEngineCore(nullptr, unlink_circuit);
      throw JobFailure(JobFailureText(e));
    }
  }

  void Run(const RunContext& context, const MeasurementStore& store) override {
    start_ = GetTimestamp();
    {
      std::lock_guard<ReleasingMutex> lock(core_->mutex);
      RunShots(*core_, context, store, static_cast<uint64_t>(context.options.shots));
      peak_ = core_->peak_memory;
    }
    end_ = GetTimestamp();
  }

  std::shared_ptr<EngineCore> End(bool finished, const RunContext& context) noexcept override {
    if (!core_) return nullptr;
    if (!on_callers_thread_) SettleQueuedCore(*core_, finished);
    if (!finished) return nullptr;
    try {
      if (on_callers_thread_) CopyTimeStamps(*context.owned_instructions, circuit_->instructions);
      ReportUsage(context, start_, end_, peak_);
    } catch (const std::exception&) {
      // The time stamps and the usage record are for information only.
    }
    return core_;
  }

 private:
  std::shared_ptr<QuantumCircuit> circuit_;
  const bool on_callers_thread_;
  std::shared_ptr<EngineCore> core_;
  std::string start_, end_;
  uint64_t peak_ = 0;
};

// Ends a job that failed (or was cancelled) with why. A failure is often
// that memory ran out: the message is copied as room allows (a short one
// takes its place otherwise), and the job reaches its final state whatever
// happens, on a thread that nothing may leave.
void EndFailedJob(JobV1& job, HalcyonForge::Result& result, const char* why, JobStatus status) {
  std::string message;
  try {
    message = why;
  } catch (const std::bad_alloc&) {
    message.assign(kOutOfMemoryMessage);
  }
  result.SetFailure(message, status == JobStatus::CANCELLED);
  if (status == JobStatus::CANCELLED) {
    job.SetStatus(JobStatus::CANCELLED);
  } else {
    job.Fail(message);
  }
}

// What a queued job held for its run (its copy of the circuit above all)
// goes before the job is seen to end: a job that has ended holds nothing, as
// a synchronous run that has returned, and what it took has gone back to the
// system.
void LetGoOfRun(QueuedJob& queued) noexcept {
  try {
    queued.context = RunContext();
  } catch (...) {
    queued.context.owned_instructions.reset();  // the most of it
  }
  queued.shots.reset();
  GiveBackSoon();
}

// Copies why a job failed: what e says (JobFailureText), or, for what is no
// std::exception (null), that the error is unknown; an empty text where
// memory ran out for it (the short message takes its place).
void NoteWhy(std::string& why, const std::exception* e) noexcept {
  try {
    why = e != nullptr ? JobFailureText(*e) : "Unknown error while running the job.";
  } catch (const std::bad_alloc&) {
    why.clear();
  }
}

void RunQueuedJob(QueuedJob& queued, JobQueueState& state) {
  JobV1& job = *queued.job;
  HalcyonForge::Result& result = *queued.result;
  JobStatus ending = JobStatus::ERROR;
  std::string why;
  // Nothing may leave this thread: every failure ends the job in ERROR and
  // the worker goes on with the next one.
  try {
    // A job cancelled while it runs, or a worker told to stop (at exit), ends
    // at the next gate, shot or delay slice.
    queued.context.interruption_check = [&state, &job] {
      bool stop = false;
      {
        std::lock_guard<std::mutex> lock(state.mutex);
        stop = state.stop;
      }
      if (stop || job.CancelRequested()) throw JobCancelled();
    };
    if (!job.TryStart()) {
      // Cancelled while it waited: it ends as it is.
      LetGoOfRun(queued);
      return;
    }
    // A circuit's was linked to the core when the job was made: only the
    // caller's thread touches the circuit.
    RunStartedJob(*queued.shots, queued.context, queued.job, queued.result, state.output_mutex, {}, false,
                  [&queued] { LetGoOfRun(queued); });
    return;
  } catch (const JobCancelled& e) {
    ending = JobStatus::CANCELLED;
    NoteWhy(why, &e);
  } catch (const std::exception& e) {
    NoteWhy(why, &e);
  } catch (...) {
    NoteWhy(why, nullptr);
  }
  LetGoOfRun(queued);
  EndFailedJob(job, result, why.empty() ? kOutOfMemoryMessage : why.c_str(), ending);
}

// The worker holds the queue state, never the backend: it may outlive it.
void JobQueueWorker(std::shared_ptr<JobQueueState> state) {
  ReserveThreadData();
  for (;;) {
    std::unique_ptr<QueuedJob> queued;
    {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->busy = false;
      while (!state->stop && !state->owner_gone && state->queue.empty()) state->condition.wait(lock);
      if (state->stop || state->queue.empty()) {
        state->finished = true;
        state->condition.notify_all();
        return;
      }
      queued = std::move(state->queue.front());
      state->queue.pop_front();
      state->busy = true;
    }
    RunQueuedJob(*queued, *state);
    // A job and result that Python dropped meanwhile go here, with the shots
    // the result kept.
    queued.reset();
  }
}

// Every queue state, to stop the workers at exit, and the workers of dropped
// backends that still had jobs, to be joined once they end. Never destroyed:
// workers may still be running while the process's static objects go.
struct WorkerRegistry {
  std::mutex mutex;
  std::vector<std::weak_ptr<JobQueueState>> states;
  std::vector<std::pair<ModuleThread, std::shared_ptr<JobQueueState>>> orphans;
};

WorkerRegistry& Registry();

// Around a fork (fork_handlers.h): a child registers the queues of its new
// backends and workers.
void HoldRegistry() { Registry().mutex.lock(); }
void ReleaseRegistry() { Registry().mutex.unlock(); }

WorkerRegistry& Registry() {
  // Taken before the queues' own locks (IsFinished is called under it).
  return MadeWithForkHandler<WorkerRegistry>(
      {HoldRegistry, ReleaseRegistry, ReleaseRegistry, ForkLockOrder::kBeforeObjects});
}
const MadeAtImport registry_made_at_import([] { Registry(); });

// Whether the queue's worker is a thread of this process (see JobQueueState).
bool ServedHere(const JobQueueState& state) { return state.fork_generation == ForkGeneration(); }

bool IsFinished(JobQueueState& state) {
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.finished;
}

void RegisterQueueState(const std::shared_ptr<JobQueueState>& state) {
  WorkerRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.states.erase(std::remove_if(registry.states.begin(), registry.states.end(),
                                       [](const std::weak_ptr<JobQueueState>& w) { return w.expired(); }),
                        registry.states.end());
  registry.states.push_back(state);
}

// Keeps the worker of a dropped backend until it has finished its jobs;
// joins the orphans that have ended meanwhile.
void AdoptOrphan(ModuleThread worker, std::shared_ptr<JobQueueState> state) {
  std::vector<ModuleThread> ended;
  {
    WorkerRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto& orphans = registry.orphans;
    for (auto it = orphans.begin(); it != orphans.end();) {
      if (IsFinished(*it->second)) {
        ended.push_back(std::move(it->first));
        it = orphans.erase(it);
      } else {
        ++it;
      }
    }
    orphans.emplace_back(std::move(worker), std::move(state));
  }
  for (auto& thread : ended) thread.join();
}

}  // namespace

std::unique_ptr<QueuedJob> WithdrawQueuedJob(JobQueueState& state, const JobV1& job) {
  std::lock_guard<std::mutex> lock(state.mutex);
  auto& queue = state.queue;
  const auto it = std::find_if(queue.begin(), queue.end(),
                               [&job](const std::unique_ptr<QueuedJob>& queued) { return queued->job.get() == &job; });
  if (it == queue.end()) return nullptr;
  std::unique_ptr<QueuedJob> withdrawn = std::move(*it);
  queue.erase(it);
  return withdrawn;
}

void StopAllJobQueueWorkers() {
  std::vector<std::shared_ptr<JobQueueState>> states;
  std::vector<ModuleThread> orphans;
  {
    WorkerRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // The workers that stayed with a parent this process was forked from
    // are not waited for.
    for (const auto& weak : registry.states) {
      if (auto state = weak.lock(); state && ServedHere(*state)) states.push_back(std::move(state));
    }
    for (auto& orphan : registry.orphans) orphans.push_back(std::move(orphan.first));
    registry.orphans.clear();
  }
  for (const auto& state : states) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->stop = true;
    for (auto& queued : state->queue) queued->job->CancelIfQueued();
    state->queue.clear();
    state->condition.notify_all();
  }
  for (const auto& state : states) {
    std::unique_lock<std::mutex> lock(state->mutex);
    state->condition.wait(lock, [&state] { return state->finished; });
  }
  for (auto& thread : orphans) {
    if (thread.joinable()) thread.join();
  }
}

BackendV2::BackendV2() : num_qubits(backend_num_qubits) {
  basis_gates = BasisGateNames();
  StartJobQueueWorker();
}

BackendV2::~BackendV2() {
  // A worker that stayed with the parent this process was forked from has
  // nothing here to stop or join.
  if (!ServedHere(*queue_)) return;
  bool idle = false;
  {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->owner_gone = true;
    idle = queue_->queue.empty() && !queue_->busy;
    if (idle) queue_->stop = true;
    queue_->condition.notify_all();
  }
  if (!worker_.joinable()) return;
  if (worker_.IsCallingThread()) {
    // The worker holds its queue state itself and never reads the backend.
    worker_.detach();
  } else if (idle) {
    worker_.join();
  } else {
    // Queued or running jobs keep the worker: it ends on its own once they
    // are done, without holding up the thread that dropped the backend.
    AdoptOrphan(std::move(worker_), queue_);
  }
}

void BackendV2::StartJobQueueWorker() {
  next_job_number = 0;
  queue_ = std::make_shared<JobQueueState>();
  try {
    worker_ = StartThread(PrepareRunThread, JobQueueWorker, queue_);
  } catch (...) {
    queue_->finished = true;
    throw;
  }
  RegisterQueueState(queue_);
}

void BackendV2::RenewQueueAfterFork() {
  if (ServedHere(*queue_)) return;
  const int32_t next = next_job_number.load();
  StartJobQueueWorker();
  next_job_number = next;
}

bool BackendV2::StopFlag() const {
  std::lock_guard<std::mutex> lock(queue_->mutex);
  return queue_->stop;
}

std::string BackendV2::Repr() const {
  return "Backend(backend_name = " + name + "," + "backend_version = " + backend_version + "," +
         "online_date = " + online_date + "," + "num_qubits = " + std::to_string(num_qubits) + ")";
}

Options BackendV2::DefaultOptions() {
  Options options;
  options.Add("shots", 1);
  options.Add("mode", 0);
  options.Add("performance", 3);
  options.Add("quiet", 1);
  options.Add("defaults", 1);
  options.Add("generate_amplitude", 0);
  return options;
}

QubitProperties BackendV2::GetQubitProperties(int32_t /*qubit*/) { return QubitProperties{}; }

std::vector<std::pair<int64_t, int64_t>> BackendV2::GetCouplingMap(int32_t n) {
  std::vector<std::pair<int64_t, int64_t>> pairs;
  if (n <= 1) return pairs;
  if (n > kMaxCouplingMapQubits) throw std::range_error("Invalid number of qubits passed.");
  pairs.reserve(static_cast<std::size_t>(2) * static_cast<std::size_t>(n) * static_cast<std::size_t>(n - 1));
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < n; ++j) {
      if (j == i) continue;
      pairs.emplace_back(i, j);
      pairs.emplace_back(j, i);
    }
  }
  return pairs;
}

BackendV2::NewJob BackendV2::MakeJob(int64_t shots) {
  NewJob made;
  made.number = next_job_number;
  const std::string id = std::to_string(made.number);
  made.job = std::make_shared<JobV1>(id);
  made.result = std::make_shared<HalcyonForge::Result>(name, backend_version, id, id, GetTimestamp(), "Functional", "");
  made.result->SetShots(shots);
  made.job->SetStatus(JobStatus::INITIALIZING);
  made.job->SetBackend(weak_from_this());
  made.job->SetResult(made.result);
  return made;
}

std::mutex& BackendV2::OutputMutex() const { return queue_->output_mutex; }

std::size_t BackendV2::QueuedJobCount() const {
  // A job cancelled while queued is on its way off the queue: it counts no
  // more (a job's mutex may be taken under the queue's).
  std::lock_guard<std::mutex> lock(queue_->mutex);
  return static_cast<std::size_t>(
      std::count_if(queue_->queue.begin(), queue_->queue.end(),
                    [](const std::unique_ptr<QueuedJob>& queued) { return !queued->job->cancelled(); }));
}

std::shared_ptr<JobV1> BackendV2::Run(const std::shared_ptr<QuantumCircuit>& qc, const RunOptions& options,
                                      std::function<void()> interruption_check, UnlockedSection caller_section) {
  if (!qc) throw RunTimeError("Invalid object passed for QuantumCircuit.\n");
  // A program given with the run replaces the circuit's; otherwise the
  // circuit keeps the one it has.
  const std::shared_ptr<OpenQASM> program = options.OpenQASM_program ? options.OpenQASM_program : qc->openqasm_program;
  return RunJob(
      options, [&](RunOptions& planned) { return PlanCircuitRun(qc, planned, program); },
      std::move(interruption_check), std::move(caller_section));
}

JobPlan BackendV2::PlanCircuitRun(const std::shared_ptr<QuantumCircuit>& circuit, const RunOptions& options,
                                  const std::shared_ptr<OpenQASM>& program) {
  if (!circuit) throw RunTimeError("Invalid object passed for QuantumCircuit.\n");
  QuantumCircuit& qc = *circuit;

  // Refusals that leave everything as it was.
  if (options.generate_amplitude && !options.file.empty()) RequireBitPerQubit(qc);
  std::shared_ptr<const StartState> start_state;
  if (qc.incremental_execution && qc.engine_core) start_state = qc.engine_core->start_state;
  const std::vector<uint64_t> engine_layout = RunEngineLayout(qc, options, start_state != nullptr);
  // A restored state is held in the precision it was saved in, and its runs
  // compute in that precision: a run that asks for the other one is refused,
  // and one that asks for none leaves the process-wide choice as it was.
  if (start_state && options.precision_given && options.is_double_precision != start_state->double_precision) {
    throw RunTimeError(RestoredPrecisionMessage(start_state->double_precision));
  }

  RequireAssignedParameters(qc.instructions);

  // The run reads only its context; the circuit and the process-wide
  // settings are written from it once the call can no longer be refused.
  JobPlan plan;
  RunContext& context = plan.context;
  context = MakeRunContext(qc, options, engine_layout, CurrentHostThreads());
  // A shot stores the bits the circuit shows (circuit/shown_clbits.h), as
  // they stand at the call, unless the road names its own.
  if (!context.options.shot_output) context.options.shot_output = ShownBitsMap(qc.classical_registers);
  // The header of a state this run leaves describes the circuit as the run
  // sees it now, with the phase and layout the run gives it.
  StateDescription description = DescribeCircuit(qc);
  description.global_phase = context.global_phase;
  description.final_layout = LayoutKeptAfterRun(qc, options);
  context.description = std::make_shared<const StateDescription>(std::move(description));
  context.start_state = start_state;
  context.program = program;
  plan.publish = [circuit, start_state, program, this](RunContext& published) {
    PublishRunSettings(*circuit, published, GetRunSettings(), output_file);
    if (start_state) published.options.is_double_precision = start_state->double_precision;
    circuit->openqasm_program = program;
  };
  if (telemetry) {
    context.usage.queue = telemetry;
    context.usage.circuit_name = qc.name;
    context.usage.qubits = qc.num_qubits;
    std::map<std::string, int32_t> counts;
    CountOps(qc.instructions, counts);
    context.usage.gate_map = BuildGateMapText(std::map<std::string, int>(counts.begin(), counts.end()));
    context.usage.complexity = GetCircuitComplexity(&qc);
  }

  // The shots walk a private copy: the caller may change the circuit while
  // the job waits or runs (a synchronous run lets other Python threads run).
  context.owned_instructions = NewOwnedInstructionList();
  if (qc.instructions.size() < kCopyOnItsOwnThread) {
    CopyInstructionList(qc.instructions, *context.owned_instructions);
  } else {
    // A large copy is made on a thread of its own, which frees what it made
    // should memory run out: the blocks then go back to the heap when that
    // thread ends, instead of staying at the heap's top in the caller's
    // cache of small blocks (see RunOnThreadOfItsOwn). The caller holds the
    // circuit meanwhile, and the copy touches no Python object.
    InstructionList& copy = *context.owned_instructions;
    RunOnThreadOfItsOwn(kModuleThreadStackBytes, [&] {
      try {
        CopyInstructionList(qc.instructions, copy);
      } catch (const std::bad_alloc&) {
        FreeInstructionList(copy);
        throw;
      }
    });
  }
  context.instructions = context.owned_instructions.get();
  if (!options.quiet && options.sync_mode) {
    context.names = std::make_shared<const CircuitCopy>(CopyCircuitRegisters(qc));
  }
  plan.circuit = circuit;
  plan.shots = std::make_unique<CircuitShots>(circuit, options.sync_mode);
  return plan;
}

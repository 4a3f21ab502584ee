// The backend end to end on the matrix-product-state engine: synchronous and
// queued runs, the queue's order, cancellation and failures of queued jobs,
// and queued runs that run out of memory anywhere. This binary's malloc
// family can refuse allocations (refused_allocations.h, defined here).
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "circuit/errors.h"
#include "circuit/gate_ids.h"
#include "circuit/quantum_circuit.h"
#include "execution/backend.h"
#include "execution/engine_core.h"
#include "execution/job.h"
#include "execution/result.h"
#include "gates/gate_methods.h"

#define HFL_DEFINE_REFUSING_MALLOC
#include "refused_allocations.h"

namespace {

std::shared_ptr<QuantumCircuit> Bell() {
  auto qc = std::make_shared<QuantumCircuit>(2, 2);
  gates::h(*qc, 0);
  gates::cx(*qc, 0, 1);
  gates::measure(*qc, 0, 0);
  gates::measure(*qc, 1, 1);
  return qc;
}

RunOptions Options(int64_t shots, bool sync) {
  RunOptions o = RunOptions::Defaults();
  o.shots = shots;
  o.sync_mode = sync;
  return o;
}

void ExpectBellCounts(const std::shared_ptr<JobV1>& job, int64_t shots) {
  ASSERT_EQ(job->GetStatus(), JobStatus::DONE) << job->ErrorMessage();
  const auto counts = job->GetResult()->GetCounts();
  int64_t total = 0;
  for (const auto& [bits, count] : counts) {
    EXPECT_TRUE(bits == "00" || bits == "11") << bits;
    total += count;
  }
  EXPECT_EQ(total, shots);
}

void WaitDone(const std::shared_ptr<JobV1>& job) { job->WaitForFinalState(60, 0.05, nullptr, nullptr); }

TEST(Backend, BellRunsSynchronouslyAndThroughTheQueue) {
  auto backend = std::make_shared<BackendV2>();
  for (int64_t shots : {1, 100, 1000}) {
    auto job = backend->Run(Bell(), Options(shots, true));
    EXPECT_EQ(job->job_id, "0");
    ExpectBellCounts(job, shots);
  }
  auto queued = backend->Run(Bell(), Options(1000, false));
  WaitDone(queued);
  ExpectBellCounts(queued, 1000);
  EXPECT_EQ(queued->job_id, "0");
  EXPECT_EQ(backend->next_job_number, 1);
  EXPECT_EQ(queued->GetBackend(), backend);
}

TEST(Backend, QueuedJobsRunInOrderAndCancelledOnesAreSkipped) {
  auto backend = std::make_shared<BackendV2>();
  auto slow = std::make_shared<QuantumCircuit>(1, 1);
  gates::delay(*slow, 600000000, 0, "ns");  // holds the worker for 0.6 s
  auto first = backend->Run(slow, Options(1, false));
  auto second = backend->Run(Bell(), Options(10, false));
  auto third = backend->Run(Bell(), Options(10, false));
  second->cancel();
  EXPECT_THROW(backend->Run(Bell(), Options(1, true)), RunTimeError);
  WaitDone(third);
  WaitDone(first);
  EXPECT_EQ(first->GetStatus(), JobStatus::DONE);
  EXPECT_EQ(second->GetStatus(), JobStatus::CANCELLED);
  EXPECT_FALSE(second->GetResult()->Success());
  ExpectBellCounts(third, 10);
  EXPECT_EQ(first->job_id + second->job_id + third->job_id, "012");
}

// Queues a job that sleeps for an hour, far longer than any test, and behind
// it five Bell shots; returns once the first is running. The sleeper ends
// when it is cancelled.
void StartSleeperAndQueueBell(BackendV2& backend, std::shared_ptr<JobV1>& running, std::shared_ptr<JobV1>& waiting) {
  auto slow = std::make_shared<QuantumCircuit>(1, 1);
  gates::delay(*slow, 3600, 0, "s");
  running = backend.Run(slow, Options(1, false));
  waiting = backend.Run(Bell(), Options(5, false));
  while (running->GetStatus() == JobStatus::QUEUED || running->GetStatus() == JobStatus::INITIALIZING) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(running->GetStatus(), JobStatus::RUNNING);
}

TEST(Backend, ADroppedBackendFinishesItsQueueWithoutHoldingUpTheCaller) {
  auto backend = std::make_shared<BackendV2>();
  std::shared_ptr<JobV1> running, waiting;
  ASSERT_NO_FATAL_FAILURE(StartSleeperAndQueueBell(*backend, running, waiting));
  backend.reset();
  // The drop returns at once, the sleeper still running; the worker goes on
  // with both jobs.
  EXPECT_EQ(running->GetStatus(), JobStatus::RUNNING);
  EXPECT_EQ(running->GetBackend(), nullptr);
  running->cancel();
  WaitDone(running);
  WaitDone(waiting);
  EXPECT_EQ(running->GetStatus(), JobStatus::CANCELLED);
  ExpectBellCounts(waiting, 5);
  EXPECT_EQ(running->Repr(), "Job(backend_name = ,backend_version = ,Job ID = 0,Job Status = Cancelled)");
  // The orphaned worker has ended; what the module does at interpreter exit
  // joins it, so that no thread outlives the test unjoined.
  StopAllJobQueueWorkers();
}

TEST(Backend, ARunningJobIsCancelledAtItsNextGate) {
  auto backend = std::make_shared<BackendV2>();
  std::shared_ptr<JobV1> running, waiting;
  ASSERT_NO_FATAL_FAILURE(StartSleeperAndQueueBell(*backend, running, waiting));
  running->cancel();
  WaitDone(running);
  EXPECT_EQ(running->GetStatus(), JobStatus::CANCELLED);
  // The worker goes on with the next job.
  WaitDone(waiting);
  ExpectBellCounts(waiting, 5);
}

TEST(Backend, StoppingAllWorkersCancelsQueuedAndRunningJobsAtOnce) {
  auto backend = std::make_shared<BackendV2>();
  std::shared_ptr<JobV1> running, waiting;
  // The hour-long delay wakes when the workers are stopped (at exit): the
  // stop returns only once they are joined.
  ASSERT_NO_FATAL_FAILURE(StartSleeperAndQueueBell(*backend, running, waiting));
  StopAllJobQueueWorkers();
  EXPECT_EQ(running->GetStatus(), JobStatus::CANCELLED);
  EXPECT_EQ(waiting->GetStatus(), JobStatus::CANCELLED);
  EXPECT_TRUE(backend->StopFlag());
}

TEST(Backend, AQueuedJobThatFailsEndsInErrorAndTheWorkerGoesOn) {
  auto backend = std::make_shared<BackendV2>();
  auto bad = std::make_shared<QuantumCircuit>(3, 3);
  auto record = std::make_shared<Instruction>();
  record->gate_id = gate_id::kCCX;
  record->qubits = {0, 1, 2};
  bad->instructions.push_back(record);
  auto failing = backend->Run(bad, Options(1, false));
  auto next = backend->Run(Bell(), Options(10, false));
  WaitDone(next);
  WaitDone(failing);
  EXPECT_EQ(failing->GetStatus(), JobStatus::ERROR);
  EXPECT_NE(failing->ErrorMessage().find("three or more"), std::string::npos);
  // The engine it made went with it, though the circuit still links its core.
  ASSERT_TRUE(bad->engine_core);
  EXPECT_EQ(bad->engine_core->engine, nullptr);
  EXPECT_THROW(failing->GetResult()->GetStatevector(), RunTimeError);
  ExpectBellCounts(next, 10);
  EXPECT_THROW(backend->Run(bad, Options(1, true)), RunTimeError);
}

std::shared_ptr<QuantumCircuit> Sleeper() {
  auto slow = std::make_shared<QuantumCircuit>(1, 1);
  gates::delay(*slow, 3600, 0, "s");
  gates::measure(*slow, 0, 0);
  return slow;
}

void WaitUntilRunning(const std::shared_ptr<JobV1>& job) {
  while (job->GetStatus() == JobStatus::QUEUED || job->GetStatus() == JobStatus::INITIALIZING) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A job cancelled while it waits leaves the queue at once with all it held:
// synchronous runs no longer wait for it, and its circuit alone holds the
// core it was given, which never got an engine. A running job, cancelled,
// lets go of the engine it made before it ends.
TEST(Backend, ACancelledJobLeavesTheQueueAtOnceAndHoldsNothing) {
  auto backend = std::make_shared<BackendV2>();
  auto slow = Sleeper();
  auto running = backend->Run(slow, Options(1, false));
  WaitUntilRunning(running);
  ASSERT_EQ(running->GetStatus(), JobStatus::RUNNING);
  auto first = Bell();
  auto second = Bell();
  auto cancelled = backend->Run(first, Options(5, false));
  auto waiting = backend->Run(second, Options(5, false));
  EXPECT_EQ(backend->QueuedJobCount(), 2u);
  cancelled->cancel();
  EXPECT_EQ(cancelled->GetStatus(), JobStatus::CANCELLED);
  EXPECT_EQ(backend->QueuedJobCount(), 1u);
  EXPECT_EQ(first->engine_core.use_count(), 1);
  EXPECT_EQ(first->engine_core->engine, nullptr);
  EXPECT_THROW(backend->Run(Bell(), Options(1, true)), RunTimeError);
  waiting->cancel();
  EXPECT_EQ(backend->QueuedJobCount(), 0u);
  EXPECT_EQ(second->engine_core.use_count(), 1);
  ExpectBellCounts(backend->Run(Bell(), Options(10, true)), 10);
  EXPECT_EQ(running->GetStatus(), JobStatus::RUNNING);

  auto after = backend->Run(Bell(), Options(10, false));
  running->cancel();
  WaitDone(running);
  EXPECT_EQ(running->GetStatus(), JobStatus::CANCELLED);
  ASSERT_TRUE(slow->engine_core);
  EXPECT_EQ(slow->engine_core->engine, nullptr);
  WaitDone(after);
  ExpectBellCounts(after, 10);
  EXPECT_EQ(cancelled->job_id + waiting->job_id + after->job_id, "123");
}

// Every shot of a queued job counts the classical bits its circuit had when
// the job was made (two here, for 300 shots, most of them drawn on threads
// of their own); the bits the circuit gains while the job waits reach its
// engine and the description of its state once the shots are done.
TEST(Backend, BitsGainedWhileAJobWaitsReachItsEngineOnceItsShotsAreDone) {
  auto backend = std::make_shared<BackendV2>();
  auto sleeper = backend->Run(Sleeper(), Options(1, false));
  auto qc = Bell();
  auto job = backend->Run(qc, Options(300, false));
  qc->AddClBits(3, "late");
  const std::shared_ptr<EngineCore> core = qc->engine_core;
  ASSERT_TRUE(core && core->description);
  EXPECT_EQ(core->description->clbit_count, 2u);
  sleeper->cancel();
  WaitDone(job);
  ExpectBellCounts(job, 300);
  EXPECT_EQ(job->GetResult()->GetEngineCore(), core);
  ASSERT_TRUE(core->engine);
  EXPECT_EQ(core->engine->GetNumberOfClbits(), 5u);
  EXPECT_EQ(core->description->clbit_count, 5u);
  ASSERT_EQ(core->description->classical_registers.size(), 2u);
  EXPECT_EQ(core->description->classical_registers[1].name, "late");
  EXPECT_EQ(core->description->classical_registers[1].size, 3);
}

// A circuit may link a core before any engine was made in the process (a
// queued job's, which gets its engine when the job starts): the bits it
// gains reach that core all the same. (ctest runs each test in a process of
// its own.)
TEST(Backend, ACoreWithoutAnEngineLearnsTheBitsOfTheCircuitThatLinksIt) {
  auto qc = std::make_shared<QuantumCircuit>(2, 2);
  auto core = std::make_shared<EngineCore>();
  qc->engine_core = core;
  qc->AddClBits(3, "");
  ASSERT_TRUE(core->awaited_clbit_count.has_value());
  EXPECT_EQ(*core->awaited_clbit_count, 5u);
}

TEST(Backend, TheQueuedJobRunsTheCircuitAsItWasWhenQueued) {
  auto backend = std::make_shared<BackendV2>();
  auto slow = std::make_shared<QuantumCircuit>(1, 1);
  gates::delay(*slow, 200000000, 0, "ns");
  auto blocker = backend->Run(slow, Options(1, false));
  auto qc = std::make_shared<QuantumCircuit>(1, 1);
  gates::measure(*qc, 0, 0);
  auto job = backend->Run(qc, Options(20, false));
  // Changed (and emptied) while the job waits: the job keeps its own copy.
  gates::x(*qc, 0);
  qc->clear();
  WaitDone(job);
  ASSERT_EQ(job->GetStatus(), JobStatus::DONE) << job->ErrorMessage();
  const auto counts = job->GetResult()->GetCounts();
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].first, "0");
  EXPECT_EQ(counts[0].second, 20);
  WaitDone(blocker);
}

// A circuit run through the backend counts the bits it shows
// (circuit/shown_clbits.h), whoever calls the run: with an output register,
// that register's bits alone.
TEST(Backend, ARunCountsTheBitsTheCircuitShows) {
  CircuitRegisters registers;
  registers.quantum.push_back(std::make_shared<QuantumRegister>());
  registers.quantum.back()->size = 1;
  for (const bool output : {false, true}) {
    registers.classical.push_back(std::make_shared<ClassicalRegister>());
    registers.classical.back()->size = 1;
    registers.classical.back()->is_output = output;
  }
  auto qc = std::make_shared<QuantumCircuit>(registers, "shown", 0.0);
  gates::x(*qc, 0);
  gates::measure(*qc, 0, 1);  // the output register's bit
  auto backend = std::make_shared<BackendV2>();
  for (const bool sync : {true, false}) {
    auto job = backend->Run(qc, Options(5, sync));
    WaitDone(job);
    ASSERT_EQ(job->GetStatus(), JobStatus::DONE) << job->ErrorMessage();
    const auto counts = job->GetResult()->GetCounts();
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].first, "1");
    EXPECT_EQ(counts[0].second, 5);
  }
}

TEST(Backend, RefusalsLeaveTheCircuitUnchanged) {
  auto backend = std::make_shared<BackendV2>();
  auto qc = Bell();
  qc->shots = 7;
  RunOptions o = Options(0, true);
  EXPECT_THROW(backend->Run(qc, o), RunTimeError);
  o = Options(5, true);
  o.final_layout = {0, 0};
  EXPECT_THROW(backend->Run(qc, o), RunTimeError);
  o.final_layout = {1, 0, 2};
  EXPECT_THROW(backend->Run(qc, o), RunTimeError);
  o.final_layout = {-1, 0};
  EXPECT_THROW(backend->Run(qc, o), RunTimeError);
  // A guide of anything but 0s and 1s, on either road; no job is made.
  for (bool sync : {true, false}) {
    for (const std::string& bad : {std::string("2"), std::string("x01"), std::string("1 0"), std::string("0\0", 2)}) {
      o = Options(5, sync);
      o.guide = {"01", bad};
      try {
        backend->Run(qc, o);
        ADD_FAILURE() << "guide " << bad << " taken";
      } catch (const RunTimeError& e) {
        EXPECT_STREQ(e.what(), run_option_messages::kGuide);
      }
    }
  }
  EXPECT_EQ(backend->next_job_number, 0);
  EXPECT_EQ(qc->shots, 7);
  EXPECT_THROW(backend->Run(nullptr, Options(1, true)), RunTimeError);
}

TEST(Backend, UnopenableOutputFileIsRefusedAtTheCallNamingThePath) {
  auto backend = std::make_shared<BackendV2>();
  const std::string blocker = ::testing::TempDir() + "hfl_backend_blocker";
  { std::ofstream(blocker) << "x"; }
  // Refused at the call in both modes: an asynchronous run returns no job.
  for (bool sync : {true, false}) {
    RunOptions o = Options(3, sync);
    o.file = blocker + "/sub/out.txt";
    try {
      backend->Run(Bell(), o);
      FAIL() << "no exception";
    } catch (const RunTimeError& e) {
      EXPECT_EQ(std::string(e.what()), "Error opening file: " + o.file);
    }
    EXPECT_EQ(backend->QueuedJobCount(), 0u);
  }
  std::remove(blocker.c_str());
}

TEST(Backend, CouplingMapListsEveryOrderedPairTwice) {
  EXPECT_TRUE(BackendV2::GetCouplingMap(0).empty());
  EXPECT_TRUE(BackendV2::GetCouplingMap(1).empty());
  EXPECT_TRUE(BackendV2::GetCouplingMap(-3).empty());
  const auto two = BackendV2::GetCouplingMap(2);
  const std::vector<std::pair<int64_t, int64_t>> expected = {{0, 1}, {1, 0}, {1, 0}, {0, 1}};
  EXPECT_EQ(two, expected);
  EXPECT_EQ(BackendV2::GetCouplingMap(3).size(), 12u);
  EXPECT_THROW(BackendV2::GetCouplingMap(1001), std::range_error);
}

// Memory that runs out anywhere in a queued run: the allocations of a run
// (its submission, the job thread's work, the wait and the reading of the
// result) are refused, the n-th alone and then the n-th and every one after
// it, for each n until the run needs fewer; 20 shots run on the job thread,
// 300 are drawn from the state before the measurements on threads of their
// own. The caller sees std::bad_alloc or a job that ended, DONE with the
// right counts or in ERROR with a message of the module's own, and the job
// thread goes on with the next job. It used to end the process: the job
// thread's report of the failure needed memory of its own.
TEST(BackendMemory, AQueuedRunThatRunsOutOfMemoryAnywhereEndsItsJob) {
  if (!refused_allocations::kRefusesAllocations) GTEST_SKIP() << "a sanitizer owns the allocator";
  auto backend = std::make_shared<BackendV2>();
  auto qc = std::make_shared<QuantumCircuit>(5, 5);
  for (uint64_t q = 0; q < 5; ++q) gates::h(*qc, q);
  for (uint64_t q = 0; q + 1 < 5; ++q) gates::cx(*qc, q, q + 1);
  for (uint64_t q = 0; q < 5; ++q) gates::rx(*qc, 0.3 + 0.2 * double(q), q);
  for (uint64_t q = 0; q + 1 < 5; ++q) gates::cx(*qc, q + 1, q);
  for (uint64_t q = 0; q < 5; ++q) gates::measure(*qc, q, q);
  auto outcome = [&](int64_t shots, bool refuse_the_rest, long n) {
    std::shared_ptr<JobV1> job;
    bool caller_refused = false;
    int64_t stored = -1;
    long counted = 0;
    {
      refused_allocations::Window window(n, refuse_the_rest ? LONG_MAX : n + 1);
      try {
        job = backend->Run(qc, Options(shots, false));
        job->WaitWhileActive(nullptr);
        if (job->GetStatus() == JobStatus::DONE) {
          stored = 0;
          for (const auto& entry : job->GetResult()->GetCounts()) stored += entry.second;
        }
      } catch (const std::bad_alloc&) {
        caller_refused = true;
      }
      counted = refused_allocations::allocations.load();
    }
    if (job && !caller_refused) {
      const JobStatus status = job->GetStatus();
      EXPECT_TRUE(status == JobStatus::DONE || status == JobStatus::ERROR) << "refused from " << n;
      if (status == JobStatus::DONE) {
        EXPECT_EQ(stored, shots) << "refused from " << n;
      } else {
        // Never the C++ library's name of the exception ("Out of memory:
        // std::bad_alloc" it was).
        EXPECT_FALSE(job->ErrorMessage().empty()) << "refused from " << n;
        EXPECT_EQ(job->ErrorMessage().find("std::"), std::string::npos) << job->ErrorMessage();
      }
    }
    return counted > n;  // whether the run reached the refused allocation
  };
  for (const int64_t shots : {20, 300}) {
    outcome(shots, false, LONG_MAX);  // what the runtimes set up once for good is made outside
    for (const bool refuse_the_rest : {false, true}) {
      long n = 0;
      while (outcome(shots, refuse_the_rest, n)) ++n;
      EXPECT_GT(n, 20) << shots << (refuse_the_rest ? " shots, refusing the rest" : " shots, refusing one");
    }
  }
  auto job = backend->Run(Bell(), Options(100, false));
  WaitDone(job);
  ExpectBellCounts(job, 100);
}

// A shot is in the file only once the result has room for it: a queued job
// that runs out of memory anywhere, in the store of a shot's bits among the
// rest, ends with as many lines in its file as shots in its result. The file
// had held one line more than the counts where the bits found no memory.
TEST(BackendMemory, AJobThatRunsOutOfMemoryKeepsTheShotsItsFileHolds) {
  if (!refused_allocations::kRefusesAllocations) GTEST_SKIP() << "a sanitizer owns the allocator";
  auto backend = std::make_shared<BackendV2>();
  const std::string path = ::testing::TempDir() + "hfl_backend_out_of_memory_lines";
  auto lines = [&path] {
    std::ifstream in(path);
    int64_t count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
  };
  auto outcome = [&](bool refuse_the_rest, long n) {
    std::remove(path.c_str());
    RunOptions options = Options(40, false);
    options.file = path;
    std::shared_ptr<JobV1> job;
    long counted = 0;
    {
      refused_allocations::Window window(n, refuse_the_rest ? LONG_MAX : n + 1);
      try {
        job = backend->Run(Bell(), options);
        job->WaitWhileActive(nullptr);
      } catch (const std::bad_alloc&) {
        job.reset();
      }
      counted = refused_allocations::allocations.load();
    }
    if (job) {
      const JobStatus status = job->GetStatus();
      EXPECT_TRUE(status == JobStatus::DONE || status == JobStatus::ERROR) << "refused from " << n;
      EXPECT_EQ(static_cast<int64_t>(job->GetResult()->Results().size()), lines()) << "refused from " << n;
    }
    return counted > n;
  };
  outcome(false, LONG_MAX);
  for (const bool refuse_the_rest : {false, true}) {
    long n = 0;
    while (outcome(refuse_the_rest, n)) ++n;
    EXPECT_GT(n, 20);
  }
  std::remove(path.c_str());
}

}  // namespace

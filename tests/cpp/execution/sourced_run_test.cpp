// Runs whose shots a shot source makes: the job's life, shot order, one
// runner per thread kept between its shots, the settings each runner gets,
// failures of the first and of later shots, the amplitude rule, and Ctrl-C
// stopping every shot thread.
#include <dirent.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "circuit/call_stack.h"
#include "circuit/errors.h"
#include "circuit/output_sink.h"
#include "circuit/processors.h"
#include "circuit/quantum_circuit.h"
#include "execution/backend.h"
#include "execution/job.h"
#include "execution/result.h"
#include "execution/run_context.h"
#include "execution/run_settings.h"
#include "execution/shot_pool.h"
#include "execution/shot_source.h"
#include "execution/sourced_run.h"
#include "precision_scope.h"

namespace {

std::string Bits(uint64_t shot) { return std::bitset<17>(shot).to_string(); }

// What the runners of a FakeSource were given and did.
struct Ledger {
  struct Runner {
    ShotSettings settings;
    std::thread::id made_on;
    std::vector<std::thread::id> ran_on;
    std::vector<uint64_t> shots;
  };
  std::mutex mutex;
  std::vector<Runner> runners;
  std::atomic<int> alive{0};
};

// Shot i stores Bits(i); `fault(i)` may throw to fail it, `circuit(i)`
// gives the circuit the shot brings (none by default) and `notice(i)` the
// text it hands over (none when empty); with `decline` the first shot
// declines the run. Every shot looks at the interruption check first, as an
// interpreted shot does between its statements.
class FakeSource : public ShotSource {
 public:
  std::function<void(uint64_t)> fault;
  std::function<std::shared_ptr<QuantumCircuit>(uint64_t)> circuit;
  std::function<std::string(uint64_t)> notice;
  bool decline = false;
  // How many runners of shot threads can be made; those after them run out
  // of memory.
  std::size_t shot_thread_runners = SIZE_MAX;
  Ledger ledger;

  std::unique_ptr<ShotRunner> MakeRunner(std::shared_ptr<const ShotSettings> settings) override {
    std::lock_guard<std::mutex> lock(ledger.mutex);
    if (settings->on_shot_thread && shot_thread_runners-- == 0) throw std::bad_alloc();
    ledger.runners.push_back({*settings, std::this_thread::get_id(), {}, {}});
    return std::make_unique<Runner>(*this, ledger.runners.size() - 1, std::move(settings));
  }

 private:
  class Runner : public ShotRunner {
   public:
    Runner(FakeSource& source, std::size_t id, std::shared_ptr<const ShotSettings> settings)
        : source_(source), id_(id), settings_(std::move(settings)) {
      ++source_.ledger.alive;
    }
    ~Runner() override { --source_.ledger.alive; }

    SourcedShot Run(uint64_t index) override {
      {
        std::lock_guard<std::mutex> lock(source_.ledger.mutex);
        Ledger::Runner& me = source_.ledger.runners[id_];
        me.ran_on.push_back(std::this_thread::get_id());
        me.shots.push_back(index);
      }
      if (settings_->interruption_check) settings_->interruption_check();
      if (source_.fault) source_.fault(index);
      SourcedShot shot;
      if (index == 0 && source_.decline) {
        shot.declined = true;
        return shot;
      }
      shot.bits = Bits(index);
      if (source_.circuit) shot.circuit = source_.circuit(index);
      if (source_.notice && !source_.notice(index).empty()) shot.notices.push_back(source_.notice(index));
      return shot;
    }

   private:
    FakeSource& source_;
    std::size_t id_;
    std::shared_ptr<const ShotSettings> settings_;
  };
};

// The run of the source's shots, as a file run makes it: its job, or null
// where the first shot declined the run.
std::shared_ptr<JobV1> RunSourcedShots(const std::shared_ptr<BackendV2>& backend,
                                       const std::shared_ptr<ShotSource>& source, const RunOptions& options,
                                       const std::function<void()>& interruption_check) {
  return backend->RunJob(
      options, [&](RunOptions& run) { return PlanSourcedRun(*backend, source, run, interruption_check); },
      interruption_check);
}

RunOptions Shots(int64_t shots, int64_t max_threads = 4) {
  RunOptions options;
  options.shots = shots;
  options.max_threads = max_threads;
  return options;
}

std::string TempPath(const char* stem) {
  char pattern[64];
  std::snprintf(pattern, sizeof pattern, "/tmp/hfl_%s_XXXXXX", stem);
  const int fd = mkstemp(pattern);
  if (fd >= 0) close(fd);
  std::remove(pattern);
  return pattern;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The shot threads the shots after the first take on this host (0: none,
// all on a thread of the run's own), by the rule of every run.
uint64_t ThreadsFor(int64_t shots, int64_t max_threads) {
  const QuantumCircuit circuit;
  const RunContext context = MakeRunContext(circuit, Shots(shots, max_threads), {}, CurrentHostThreads());
  return ShotThreadsFor(context, static_cast<uint64_t>(shots));
}

TEST(SourcedRun, ShotsKeepTheirOrderAndEachThreadKeepsOneRunner) {
  auto backend = std::make_shared<BackendV2>();
  for (int64_t shots : {1, 40, 1000}) {
    auto source = std::make_shared<FakeSource>();
    const auto job = RunSourcedShots(backend, source, Shots(shots), {});
    ASSERT_EQ(job->GetStatus(), JobStatus::DONE) << job->ErrorMessage();
    EXPECT_EQ(job->job_id, "0");  // a run on the caller's thread takes no number
    EXPECT_EQ(backend->next_job_number, 0);
    std::vector<std::string> expected;
    for (int64_t i = 0; i < shots; ++i) expected.push_back(Bits(static_cast<uint64_t>(i)));
    EXPECT_EQ(job->GetResult()->Results(), expected);

    const uint64_t threads = ThreadsFor(shots, 4);
    const std::vector<Ledger::Runner>& runners = source->ledger.runners;
    ASSERT_EQ(runners.size(), threads > 0 ? 1 + threads : shots > 1 ? 2 : 1) << shots;
    // The first shot, at the call, on a thread of the run's own (the run's
    // memory goes with it) while the calling thread waits.
    const std::thread::id first = runners[0].made_on;
    EXPECT_NE(first, std::this_thread::get_id());
    EXPECT_EQ(runners[0].shots, std::vector<uint64_t>{0});
    EXPECT_EQ(runners[0].ran_on, std::vector<std::thread::id>{first});
    // The others: without shot threads, one runner on another thread of the
    // run's own; with them, one runner each, made on that thread of the run,
    // used for a contiguous part of the shots on one thread of its own.
    uint64_t next = 1;
    for (std::size_t r = 1; r < runners.size(); ++r) {
      EXPECT_EQ(runners[r].made_on, runners[1].made_on);
      EXPECT_NE(runners[r].made_on, std::this_thread::get_id());
      ASSERT_FALSE(runners[r].shots.empty());
      for (std::size_t k = 0; k < runners[r].shots.size(); ++k) {
        EXPECT_EQ(runners[r].shots[k], next++);
        EXPECT_EQ(runners[r].ran_on[k], runners[r].ran_on[0]);
      }
      if (threads > 0) {
        EXPECT_NE(runners[r].ran_on[0], runners[r].made_on);
      } else {
        EXPECT_EQ(runners[r].ran_on[0], runners[r].made_on);
      }
    }
    EXPECT_EQ(next, static_cast<uint64_t>(shots));
    EXPECT_EQ(source->ledger.alive, 0);
  }
}

// A shot thread that cannot be set up (here its runner runs out of memory)
// is not started, nor any after it: those that started share the shots, and
// where none did, the caller's runner makes them all one after another on
// the run's own thread. Every shot is stored, in order, and the result holds
// the warning. A thread that could not start had ended the run in
// std::bad_alloc.
TEST(SourcedRun, ShotThreadsThatCannotBeSetUpLeaveTheirShotsToTheOthers) {
  auto backend = std::make_shared<BackendV2>();
  const int64_t shots = 1000;
  const uint64_t planned = ThreadsFor(shots, 8);
  if (planned < 2) GTEST_SKIP() << "fewer than two shot threads on this host";
  std::vector<std::string> expected;
  for (int64_t i = 0; i < shots; ++i) expected.push_back(Bits(static_cast<uint64_t>(i)));
  const std::string why = " shot threads this run planned could be started (no room for their stacks, or no "
                          "threads left): ";
  for (const uint64_t started : {uint64_t{0}, uint64_t{1}, planned - 1, planned}) {
    auto source = std::make_shared<FakeSource>();
    source->shot_thread_runners = started;
    const auto job = RunSourcedShots(backend, source, Shots(shots, 8), {});
    ASSERT_EQ(job->GetStatus(), JobStatus::DONE) << started << ": " << job->ErrorMessage();
    EXPECT_EQ(job->GetResult()->Results(), expected) << started;
    std::vector<std::string> warning;
    if (started == 0) {
      warning.push_back("None of the " + std::to_string(planned) + why +
                        "its shots were made one after another on its own thread.");
    } else if (started < planned) {
      warning.push_back("Only " + std::to_string(started) + " of the " + std::to_string(planned) + why +
                        "its shots were made on " + std::to_string(started) + (started == 1 ? " thread." : " threads."));
    }
    EXPECT_EQ(job->GetResult()->TakeWarnings(), warning) << started;
    const std::vector<Ledger::Runner>& runners = source->ledger.runners;
    // The first shot's runner, then one for each thread that started, or,
    // where none did, one for the run's own thread, which makes them all.
    ASSERT_EQ(runners.size(), started == 0 ? 2 : 1 + started);
    EXPECT_EQ(runners[0].shots, std::vector<uint64_t>{0});
    uint64_t next = 1;
    for (std::size_t r = 1; r < runners.size(); ++r) {
      if (started == 0) {
        EXPECT_FALSE(runners[r].settings.on_shot_thread);
        EXPECT_EQ(runners[r].shots.size(), static_cast<std::size_t>(shots - 1));
        for (std::thread::id t : runners[r].ran_on) EXPECT_EQ(t, runners[r].made_on);
      } else {
        // Shares as even as the threads that started allow.
        EXPECT_LE(runners[r].shots.size(), (shots - 1 + started - 1) / started) << started;
        EXPECT_GE(runners[r].shots.size(), (shots - 1) / started) << started;
      }
      for (uint64_t shot : runners[r].shots) EXPECT_EQ(shot, next++);
    }
    EXPECT_EQ(next, static_cast<uint64_t>(shots));
    EXPECT_EQ(source->ledger.alive, 0);
  }
}

TEST(SourcedRun, RunnersGetTheOptionsAsEachShotAppliesThem) {
  auto backend = std::make_shared<BackendV2>();
  const std::string path = TempPath("sourced_options");
  const uint64_t planned = ThreadsFor(300, 4);
  for (bool with_file : {false, true}) {
    auto source = std::make_shared<FakeSource>();
    RunOptions options = Shots(300);
    options.quiet = false;
    options.generate_amplitude = true;
    options.guide = {"0", "1"};
    options.performance = 6;
    if (with_file) options.file = path;
    ASSERT_EQ(RunSourcedShots(backend, source, options, {})->GetStatus(), JobStatus::DONE);
    const uint64_t threads = source->ledger.runners.size() - 1;
    for (std::size_t r = 0; r < source->ledger.runners.size(); ++r) {
      const ShotSettings& s = source->ledger.runners[r].settings;
      const bool thread = r > 0 && planned > 0;
      EXPECT_EQ(s.on_shot_thread, thread);
      EXPECT_EQ(s.options.sync_mode, !thread);
      EXPECT_EQ(s.options.quiet, thread);  // quiet off the caller's thread only
      EXPECT_EQ(s.options.shots, 1);
      EXPECT_TRUE(s.options.guide.empty());
      EXPECT_EQ(s.options.generate_amplitude, with_file);  // only amplitudes that are written
      EXPECT_EQ(s.options.performance, 6u);
      if (!thread) {
        EXPECT_EQ(s.host.thread_count, 0u);  // the run's threads, as any run on the caller's thread
      } else {
        // The shot threads' engines share the run's threads instead of each
        // taking all of them.
        const uint64_t team = s.host.thread_count;
        const uint64_t processors = HostProcessors();
        EXPECT_GE(team, 1u);
        EXPECT_LE(team * threads, std::max<uint64_t>(processors > 2 ? processors - 2 : 1, threads));
      }
    }
  }
  std::istringstream lines(ReadFile(path));
  uint64_t shot = 0;
  for (std::string line; std::getline(lines, line); ++shot) {
    EXPECT_EQ(line, Bits(shot) + " 0.00000000e+00 0.00000000e+00");
  }
  EXPECT_EQ(shot, 300u);
  std::remove(path.c_str());
}

TEST(SourcedRun, TheFirstShotFailsTheCallAndALaterOneTheJob) {
  auto backend = std::make_shared<BackendV2>();
  std::vector<std::string> printed;
  const OutputSink previous = SetOutputSink([&](const std::string& line) { printed.push_back(line); });

  auto first = std::make_shared<FakeSource>();
  first->fault = [](uint64_t i) {
    if (i == 0) throw RunTimeError("no program");
  };
  try {
    RunSourcedShots(backend, first, Shots(5), {});
    ADD_FAILURE() << "no exception";
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "Error executing the circuit");
  }
  EXPECT_EQ(printed, std::vector<std::string>{"no program"});
  SetOutputSink(previous);

  // Sequential, then (where the host has them) on shot threads: the shots
  // before the failure stay and none after it, the job ends in ERROR with
  // its message.
  for (int64_t shots : {10, 1000}) {
    auto later = std::make_shared<FakeSource>();
    const uint64_t failing = static_cast<uint64_t>(shots) / 2;
    later->fault = [failing](uint64_t i) {
      if (i == failing) throw RunTimeError("shot " + std::to_string(i) + " failed");
    };
    const auto job = RunSourcedShots(backend, later, Shots(shots), {});
    EXPECT_EQ(job->GetStatus(), JobStatus::ERROR);
    EXPECT_EQ(job->ErrorMessage(), "shot " + std::to_string(failing) + " failed");
    const std::vector<std::string> stored = job->GetResult()->Results();
    ASSERT_EQ(stored.size(), failing);
    for (uint64_t i = 0; i < failing; ++i) EXPECT_EQ(stored[i], Bits(i));
    EXPECT_FALSE(job->GetResult()->Success());
  }
}

// A first shot that finds its source is no run of shots (a program that
// reads no measured bit is one circuit) ends the run there: no job, no
// later shot, no output file opened, and the process-wide settings and the
// backend's output file as they were, for the run the source makes instead.
TEST(SourcedRun, AFirstShotThatDeclinesEndsTheRunWithNothingMade) {
  auto backend = std::make_shared<BackendV2>();
  const std::string path = TempPath("sourced_declined");
  const PrecisionScope single(0);
  auto source = std::make_shared<FakeSource>();
  source->decline = true;
  RunOptions options = Shots(1000);
  options.file = path;
  options.is_double_precision = true;
  EXPECT_EQ(RunSourcedShots(backend, source, options, {}), nullptr);
  ASSERT_EQ(source->ledger.runners.size(), 1u);
  EXPECT_EQ(source->ledger.runners[0].shots, std::vector<uint64_t>{0});
  EXPECT_EQ(access(path.c_str(), F_OK), -1);
  EXPECT_EQ(is_double_precision.load(), 0);
  EXPECT_EQ(backend->output_file, "");
  EXPECT_EQ(source->ledger.alive, 0);

  // A run that goes on leaves them, as a circuit's run does.
  source->decline = false;
  ASSERT_TRUE(RunSourcedShots(backend, source, options, {}));
  EXPECT_EQ(is_double_precision.load(), 1);
  EXPECT_EQ(backend->output_file, path);
  std::remove(path.c_str());
}

// What shots hand over for the user reaches the caller's thread once and in
// shot order, from the shots on the run's own thread and from those on shot
// threads alike: printed as they are stored where the caller waits for the
// run; kept in the result for the caller's thread to print when it fetches
// it where the run is queued. A queued run makes its first shot at the call
// (its load) and the others when the queue's worker takes the job, where
// nothing calls Python.
TEST(SourcedRun, TheCallersThreadGetsWhatTheShotsHandOver) {
  auto backend = std::make_shared<BackendV2>();
  for (const bool queued : {false, true}) {
    for (int64_t shots : {40, 1000}) {
      auto source = std::make_shared<FakeSource>();
      source->notice = [](uint64_t i) { return i % 7 == 3 ? "shot " + std::to_string(i) + "\n" : std::string(); };
      std::vector<std::string> printed;
      const OutputSink previous = SetTextSink([&](const std::string& text) { printed.push_back(text); });
      RunOptions options = Shots(shots);
      options.sync_mode = !queued;
      const auto job = RunSourcedShots(backend, source, options, {});
      job->WaitWhileActive(nullptr);
      SetTextSink(previous);
      ASSERT_EQ(job->GetStatus(), JobStatus::DONE) << job->ErrorMessage();
      std::vector<std::string> stored;
      for (int64_t i = 0; i < shots; ++i) stored.push_back(Bits(static_cast<uint64_t>(i)));
      EXPECT_EQ(job->GetResult()->Results(), stored);
      std::vector<std::string> expected;
      for (int64_t i = 3; i < shots; i += 7) expected.push_back("shot " + std::to_string(i) + "\n");
      EXPECT_EQ(queued ? job->GetResult()->TakeNotices() : printed, expected) << shots;
      EXPECT_TRUE(queued ? printed.empty() : job->GetResult()->TakeNotices().empty()) << shots;
      if (!queued) continue;
      EXPECT_TRUE(job->GetResult()->TakeNotices().empty());
      const std::vector<Ledger::Runner>& runners = source->ledger.runners;
      ASSERT_GE(runners.size(), 2u);
      EXPECT_FALSE(runners[0].settings.on_shot_thread);
      EXPECT_EQ(runners[0].made_on, runners[0].ran_on.front());
      for (std::size_t r = 1; r < runners.size(); ++r) {
        EXPECT_TRUE(runners[r].settings.on_shot_thread);
        EXPECT_FALSE(runners[r].settings.options.sync_mode);
        EXPECT_TRUE(runners[r].settings.options.quiet);
      }
      EXPECT_EQ(source->ledger.alive, 0);
    }
  }
}

TEST(SourcedRun, WrittenAmplitudesNeedABitPerQubitInEveryShot) {
  auto backend = std::make_shared<BackendV2>();
  const std::string path = TempPath("sourced_amplitudes");
  RunOptions options = Shots(8);
  options.file = path;
  options.generate_amplitude = true;

  auto first = std::make_shared<FakeSource>();
  first->circuit = [](uint64_t) { return std::make_shared<QuantumCircuit>(2, 1); };
  try {
    RunSourcedShots(backend, first, options, {});
    ADD_FAILURE() << "no exception";
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "Invalid measurement string");
  }
  EXPECT_EQ(ReadFile(path), "");

  auto later = std::make_shared<FakeSource>();  // shot 3's circuit gained a classical bit
  later->circuit = [](uint64_t i) { return std::make_shared<QuantumCircuit>(2, i == 3 ? 3 : 2); };
  const auto job = RunSourcedShots(backend, later, options, {});
  EXPECT_EQ(job->GetStatus(), JobStatus::ERROR);
  EXPECT_EQ(job->ErrorMessage(), "Invalid measurement string");
  EXPECT_EQ(job->GetResult()->Results().size(), 3u);

  // Bits alone need no amplitude.
  options.generate_amplitude = false;
  EXPECT_EQ(RunSourcedShots(backend, first, options, {})->GetStatus(), JobStatus::DONE);
  std::remove(path.c_str());
}

struct CtrlC : std::exception {};

// The threads of this process, from the kernel's list.
std::size_t ThreadCount() {
  std::size_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

TEST(SourcedRun, AnInterruptStopsAndJoinsEveryShotThread) {
  auto backend = std::make_shared<BackendV2>();
  for (int64_t max_threads : {4, 1}) {  // shot threads where the host has them, then the caller's thread
    // A first run starts what stays for the process (the OpenMP runtime's
    // workers); a run's own threads are gone once it has returned.
    for (int round = 0; round < 2; ++round) {
      auto source = std::make_shared<FakeSource>();
      // Each shot takes a while, so that a million of them last minutes.
      source->fault = [](uint64_t) { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
      std::atomic<int> looks{0};
      const std::function<void()> ctrl_c = [&looks] {
        if (++looks == 3) throw CtrlC();
      };
      const std::size_t threads_before = ThreadCount();
      EXPECT_THROW(RunSourcedShots(backend, source, Shots(1000000, max_threads), ctrl_c), CtrlC);
      EXPECT_EQ(source->ledger.alive, 0);  // every runner is gone with its thread
      if (round == 1) {
        EXPECT_EQ(ThreadCount(), threads_before);  // and every shot thread joined
      }
      std::lock_guard<std::mutex> lock(source->ledger.mutex);
      uint64_t made = 0;
      for (const auto& runner : source->ledger.runners) made += runner.shots.size();
      EXPECT_LT(made, 1000000u);
    }
  }
}

// The shot threads of a run's shots after its first, by the one rule of
// every road: max_threads caps them, the processors less two bound them, 0
// and 1 leave every shot on the run's own thread (where a program
// interpreted once per shot had taken the host's default for 0), and there
// is one per started hundred of the shots after the first.
TEST(SourcedRun, ShotThreadsFollowTheRuleOfEveryRun) {
  const struct {
    int64_t max_threads;
    uint64_t processors;
    bool parallel;
    uint64_t count;
  } limits[] = {{10, 16, true, 10}, {10, 4, true, 2},   {-5, 16, true, 14}, {1000, 16, true, 14},
                {1, 16, false, 1},  {0, 16, false, 1},  {8, 2, false, 1},   {8, 3, false, 1},
                {30, 40, true, 24}, {2, 16, true, 2}};
  for (const auto& c : limits) {
    const ShotThreadLimit limit = ShotThreadLimitFor(c.max_threads, c.processors);
    EXPECT_EQ(limit.parallel_shots, c.parallel) << c.max_threads << " on " << c.processors;
    EXPECT_EQ(limit.shot_thread_count, c.count) << c.max_threads << " on " << c.processors;
  }
  const struct {
    uint64_t shots;
    int64_t max_threads;
  } cases[] = {{2, 4}, {100, 4}, {101, 4}, {102, 4}, {1000, 8}, {100001, 0}, {100001, -3}, {100001, 1}, {5001, 3}};
  const uint64_t processors = HostProcessors();
  for (const auto& c : cases) {
    const uint64_t t = ThreadsFor(static_cast<int64_t>(c.shots), c.max_threads);
    const uint64_t remaining = c.shots - 1;
    if (c.shots <= 100 || c.max_threads == 0 || c.max_threads == 1 || processors <= 3) {
      EXPECT_EQ(t, 0u) << c.shots << ", " << c.max_threads;
      continue;
    }
    EXPECT_GE(t, 1u);
    EXPECT_LE(t, (remaining + 99) / 100);
    EXPECT_LE(t, kMaxShotThreads);
    EXPECT_LE(t, processors - 2);
    if (c.max_threads > 0) {
      EXPECT_LE(t, static_cast<uint64_t>(c.max_threads));
    }
  }
}

}  // namespace

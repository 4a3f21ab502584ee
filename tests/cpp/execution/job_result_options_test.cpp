// Jobs and their waits, results and their guards, option stores.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "circuit/errors.h"
#include "circuit/quantum_circuit.h"
#include "execution/engine_core.h"
#include "execution/job.h"
#include "execution/options.h"
#include "execution/result.h"
#include "recording_engine.h"

namespace {

// A type of its own, so that EXPECT_THROW can tell the exception thrown by a check callback from
// the RunTimeError of a timeout or a refused read-out.
struct Interrupted : std::exception {};

TEST(Job, CancelMovesOnlyUnstartedJobs) {
  const JobStatus cancellable[] = {JobStatus::INITIALIZING, JobStatus::QUEUED, JobStatus::VALIDATING};
  // For a job in one of these states cancel() has to leave the status as it finds it: running work
  // goes on, and a finished or failed job keeps its outcome.
  const JobStatus kept[] = {JobStatus::RUNNING, JobStatus::CANCELLED, JobStatus::DONE, JobStatus::ERROR};
  for (JobStatus s : cancellable) {
    JobV1 job("x");
    job.SetStatus(s);
    job.cancel();
    EXPECT_TRUE(job.cancelled());
  }
  for (JobStatus s : kept) {
    JobV1 job("x");
    job.SetStatus(s);
    job.cancel();
    EXPECT_EQ(job.GetStatus(), s);
  }
  // A cancelled job must refuse to start, or a thread that takes it up late would still run it.
  JobV1 job("7");
  job.SetStatus(JobStatus::CANCELLED);
  EXPECT_FALSE(job.TryStart());
}

TEST(Job, TextFormWithoutBackendHasEmptyBackendFields) {
  JobV1 job("x");
  EXPECT_EQ(job.Repr(), "Job(backend_name = ,backend_version = ,Job ID = x,Job Status = Initializing)");
  // Fail() both moves the job to its error status and stores the message. The text form shows the
  // status alone, so the message has to be read through ErrorMessage().
  job.Fail("boom");
  EXPECT_EQ(job.Repr(), "Job(backend_name = ,backend_version = ,Job ID = x,Job Status = Error)");
  EXPECT_EQ(job.ErrorMessage(), "boom");
}

TEST(Job, WaitOnAFinishedJobPollsOnce) {
  JobV1 job("3");
  job.SetStatus(JobStatus::DONE);
  int polls = 0;
  // The arguments are the time limit, the poll interval, the status callback and the interruption
  // check. A limit of 0 means no limit. The callback must run once even if the job is already
  // final, so that a caller gets to see the final status.
  job.WaitForFinalState(0, 5, [&](JobStatus s) {
    EXPECT_EQ(s, JobStatus::DONE);
    ++polls;
  }, nullptr);
  EXPECT_EQ(polls, 1);
}

TEST(Job, WaitTimesOutInWholeSeconds) {
  JobV1 job("9");
  job.SetStatus(JobStatus::RUNNING);
  try {
    // The limit of 0.9 s is reported as a whole number, 1. The text is compared in full, including
    // the digit set against "seconds" and the newline and space at the end.
    job.WaitForFinalState(0.9, 0.2, nullptr, nullptr);
    FAIL() << "no timeout";
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "Timeout while waiting for job: 9 1seconds passed\n ");
  }
}

// The job finishes once the wait has begun (it has called back with the
// running status); the wait, whose polls are 30 s apart, ends with it.
TEST(Job, WaitEndsWhenTheJobFinishesAndCallsBackWithTheFinalStatus) {
  JobV1 job("1");
  job.SetStatus(JobStatus::RUNNING);
  std::promise<void> waiting;
  std::thread finisher([&] {
    waiting.get_future().wait();
    job.SetStatus(JobStatus::DONE);
  });
  std::vector<JobStatus> seen;
  job.WaitForFinalState(0, 30, [&](JobStatus s) {
    seen.push_back(s);
    // The callback runs again with DONE, and a second set_value() on the same promise would throw
    // std::future_error, so the first call alone gives the signal.
    if (seen.size() == 1) waiting.set_value();
  }, nullptr);
  // The thread refers to locals of this test, and destroying a std::thread that is still joinable
  // ends the program, so it is joined before anything is compared.
  finisher.join();
  EXPECT_EQ(seen, (std::vector<JobStatus>{JobStatus::RUNNING, JobStatus::DONE}));
}

TEST(Job, InterruptEndsWaitsAndTheMonitor) {
  JobV1 job("1");
  job.SetStatus(JobStatus::QUEUED);
  int checks = 0;
  // The job stays queued and no limit is set, so this check is the one way out of each wait below.
  // Throwing on the third call rather than the first shows that the waits go on calling it.
  auto check = [&] {
    if (++checks == 3) throw Interrupted();
  };
  EXPECT_THROW(job.WaitForFinalState(0, 30, nullptr, check), Interrupted);
  // Without the reset the count would go on from 3, the test for == 3 would not be met again, and
  // the monitor would not end.
  checks = 0;
  EXPECT_THROW(JobMonitor(job, 0, true, check, nullptr), Interrupted);
  checks = 0;
  EXPECT_THROW(JobMonitor(job, -1, true, check, nullptr), Interrupted);
}

// The job moves on each time the monitor has shown where it is.
TEST(Job, MonitorShowsStatusChangesAndTheFinalLine) {
  JobV1 job("1");
  job.SetStatus(JobStatus::QUEUED);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> shown;
  // Blocks the runner until at least this many lines have been shown. The predicate covers lines
  // that arrived before the wait began as well as spurious wake-ups.
  auto wait_for = [&](std::size_t lines) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return shown.size() >= lines; });
  };
  // Without this handshake the runner could go from queued to failed between two looks of the
  // monitor, and "Job Running" would be missing from the lines.
  std::thread runner([&] {
    wait_for(1);
    job.SetStatus(JobStatus::RUNNING);
    wait_for(2);
    job.Fail("engine failure");
  });
  JobMonitor(job, 0, false, nullptr, [&](const std::string& s) {
    // The monitor's callback appends while the runner reads the size from its own thread, so both
    // take the mutex.
    std::lock_guard<std::mutex> lock(mutex);
    shown.push_back(s);
    changed.notify_all();
  });
  runner.join();
  // After the join no other thread uses the lines, so they are read without the lock. The failure
  // message comes as a line of its own after "Job Error".
  EXPECT_EQ(shown, (std::vector<std::string>{"Job Queued", "Job Running", "Job Error", "engine failure"}));
  std::vector<std::string> quiet;
  // The job has already failed, so the monitor has a final status to report at once. In quiet mode
  // even the error line and its message are held back.
  JobMonitor(job, 0, true, nullptr, [&](const std::string& s) { quiet.push_back(s); });
  EXPECT_TRUE(quiet.empty());
}

TEST(Result, CountsTextFormAndDictionary) {
  HalcyonForge::Result result;
  EXPECT_EQ(result.status, "Functional");
  // A new result has the status "Functional" but is no success yet, and the dictionary gives
  // success as text, not as a bool.
  EXPECT_FALSE(result.Success());
  EXPECT_EQ(result.ToDict().success, "False");
  EXPECT_NE(result.Repr().find("'results':[],'device': 'CPU',"), std::string::npos);
  result.AppendBitstring("01");
  result.AppendBitstring("11");
  result.AppendBitstring("01");
  // Equal strings are merged and ordered by key, so three shots give two entries, 01 twice and 11
  // once. The text form further down still lists each shot in the order it was appended.
  const auto counts = result.GetCounts();
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0], std::make_pair(std::string("01"), int64_t{2}));
  EXPECT_EQ(counts[1], std::make_pair(std::string("11"), int64_t{1}));
  EXPECT_NE(result.Repr().find("'results':[01,11,01],"), std::string::npos);
  EXPECT_EQ(result.Repr().back(), ')');
}

TEST(Result, CountsOfEveryKindOfStoredStringAreThoseOfATally) {
  // Keys of 0s and 1s of one length, short or long (one word of 64 or
  // several, some sharing their first), and every other kind: mixed
  // lengths, empty keys, keys cut at a NUL, other characters.
  std::mt19937_64 rng(11);
  // The generator has a fixed seed, so each run builds the same strings. About one character in
  // three is a '1'.
  auto random_bits = [&](std::size_t count, std::size_t length) {
    std::vector<std::string> strings(count, std::string(length, '0'));
    for (std::string& s : strings)
      for (char& c : s) c = rng() % 3 == 0 ? '1' : '0';
    return strings;
  };
  // Keys of `length` characters that differ only in [from, from + width):
  // the others are those of the first key.
  auto spread_in = [&](std::size_t count, std::size_t length, std::size_t from, std::size_t width) {
    // With (100000, 40, 17, 12), characters 0 to 16 and 29 to 39 are alike in all keys and 17 to
    // 28 vary. That leaves at most 2^12 = 4096 different keys, so many of them repeat.
    std::vector<std::string> strings = random_bits(count, length);
    for (std::string& s : strings) {
      std::copy_n(strings[0].begin(), from, s.begin());
      std::copy(strings[0].begin() + std::ptrdiff_t(from + width), strings[0].end(),
                s.begin() + std::ptrdiff_t(from + width));
    }
    return strings;
  };
  // `count` keys drawn from `distinct` random ones.
  auto few_of = [&](std::size_t count, std::size_t distinct, std::size_t length) {
    // The pool is random too and may hold equal keys, so `distinct` is an upper bound on the
    // number of different ones.
    const std::vector<std::string> pool = random_bits(distinct, length);
    std::vector<std::string> strings(count);
    for (std::string& s : strings) s = pool[rng() % distinct];
    return strings;
  };
  using namespace std::string_literals;
  // Every counting method: a few keys, one word or several (sorted by
  // comparison); many of one word that differ in few bits (a table of
  // counters), anywhere in the word; many that differ in more (a radix sort),
  // of one word, of two, three or more, where the first word is shared, where
  // few keys repeat many times; lengths at and about 8 and 64.
  const std::vector<std::vector<std::string>> cases = {
      random_bits(200000, 18),
      random_bits(3000, 64),
      random_bits(3000, 65),
      [&] {
        std::vector<std::string> tied = random_bits(3000, 130);
        // The first 70 characters become '1', so the first word of 64 is the same in all keys and
        // their order rests on characters 70 to 129.
        for (std::string& s : tied) s.replace(0, 70, 70, '1');
        return tied;
      }(),
      random_bits(7, 1),
      random_bits(9, 7),
      random_bits(9, 8),
      random_bits(9, 70),
      random_bits(9, 300),
      spread_in(100000, 40, 17, 12),
      spread_in(5000, 64, 0, 12),
      spread_in(5000, 64, 52, 12),
      random_bits(50000, 40),
      spread_in(20000, 100, 64, 36),
      spread_in(20000, 128, 60, 8),
      few_of(100000, 3, 150),
      few_of(60000, 500, 64),
      random_bits(20000, 300),
      spread_in(20000, 300, 250, 40),
      {"1", "01", "", "10", "1", "01"},
      {"", ""},
      {"01\0xx"s, "01", "1\0"s, "\0"s, "1"},
      {"2", "a b", "2", "01"},
  };
  for (const auto& stored : cases) {
    HalcyonForge::Result result;
    // The map serves as the reference. It is ordered by key, so comparing the entries in sequence
    // checks the order of the counts as well as their values.
    std::map<std::string, int64_t> tally;
    for (const std::string& bits : stored) {
      result.AppendBitstring(bits);
      // A key ends at its first NUL; without one, find() gives npos and the whole string is taken.
      // The case that starts with "01\0xx" thus tallies to "" once, "01" twice and "1" twice.
      ++tally[bits.substr(0, bits.find('\0'))];
    }
    const std::vector<HalcyonForge::CountsList::Entry> expected(tally.begin(), tally.end());
    EXPECT_EQ(result.GetCounts().Entries(), expected) << stored.size() << " strings, the first " << stored[0];
    // Taken after the counting, the copy must still hold the strings uncut and in the order they
    // were appended, including what follows a NUL.
    const HalcyonForge::StoredShots copy = result.CopyStoredShots();
    ASSERT_EQ(copy.size(), stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) ASSERT_EQ(copy[i], stored[i]);
  }
}

TEST(Result, AReadOutOfTheStoredStringsEndsWhereItsCheckThrows) {
  HalcyonForge::Result result;
  for (int i = 0; i < 100000; ++i) result.AppendBitstring(i % 2 ? "01" : "10");
  // On a thread of its own the read-out's first look at the check is due.
  for (int kind = 0; kind < 2; ++kind) {
    int checks = 0;
    std::thread reader([&] {
      const InterruptionCheck check = [&] {
        ++checks;
        throw Interrupted();
      };
      // The exception has to be caught inside the thread, since one that leaves a thread's
      // function ends the program.
      if (kind == 0) EXPECT_THROW(result.GetCounts({}, check), Interrupted);
      else EXPECT_THROW(result.GetMemory({}, check), Interrupted);
    });
    reader.join();
    // The check throws on each call, so a count of 1 shows that the read-out stopped at the first
    // throw and did not go on to ask again.
    EXPECT_EQ(checks, 1);
  }
}

TEST(Result, GuardsOfAResultWithoutEngine) {
  HalcyonForge::Result result;
  // FAIL() returns from the enclosing function, which must be void. Within this lambda it ends one
  // check, and the calls after it still run.
  auto expect_message = [](auto call, const char* message) {
    try {
      call();
      FAIL() << "no exception for " << message;
    } catch (const RunTimeError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  };
  expect_message([&] { result.GetStatevector(); }, "Statevector is is no longer accessible for the given job.");
  expect_message([&] { result.GetAmplitude(); }, "Amplitude vector is no longer accessible for the given job.");
  expect_message([&] { result.GetProbabilities({}); }, "Required data is no longer accessible for the given job.");
  expect_message([&] { result.GetDensityMatrix(); }, "Density Matrix is no longer accessible for the given job.");
  expect_message([&] { result.GetClassicalRegister(); }, "Amplitude vector is no longer accessible for the given job.");
  expect_message([&] { result.GetFidelity(); }, "Required data is no longer accessible for the given job.");
  expect_message([&] { result.GetPeakMemorySize(); }, "Job not completed yet. Try again later.");
  expect_message([&] { result.Data(); }, "Job not completed yet. Try again later.");
  expect_message([&] { result.GetPauliExpectationValue("Z", {0}); },
                 "Core engine released. Pauli Exepctation Value can no longer be calculaed for the given job.");
  // Until now the result was neither complete nor failed, which Data() reports as not completed.
  // Once a failure is set, the same call gives its text behind "Job failed: ".
  result.SetFailure("Invalid two-qubit quantum gate received");
  expect_message([&] { result.Data(); }, "Job failed: Invalid two-qubit quantum gate received");
}

// Gives each test a completed result whose engine records the calls it receives. Complete() may be
// called again within a test: it replaces circuit, result and engine, so the log and the stored
// strings start afresh.
class CompletedResult : public ::testing::Test {
 protected:
  void Complete(uint64_t qubits) {
    circuit = std::make_shared<QuantumCircuit>(qubits, qubits);
    result = std::make_shared<HalcyonForge::Result>();
    result->SetCircuit(circuit);
    auto core = std::make_shared<EngineCore>();
    auto engine = std::make_unique<RecordingEngine>(qubits, qubits);
    // The raw pointer is taken before ownership moves to the core. It stays valid while the core
    // lives, which the circuit and the result keep alive, and the next Complete() sets it anew.
    rec = engine.get();
    core->engine = std::move(engine);
    result->Complete(core, true);
  }
  std::shared_ptr<QuantumCircuit> circuit;
  std::shared_ptr<HalcyonForge::Result> result;
  RecordingEngine* rec = nullptr;
};

TEST_F(CompletedResult, PauliChecks) {
  Complete(3);
  EXPECT_EQ(result->GetPauliExpectationValue("xz", {0, 2}), std::complex<double>(0.5, 0.0));
  // Lower-case letters reach the engine as capitals, with the qubits in the order given.
  EXPECT_EQ(rec->log.back(), "PAULI XZ [0,2]");
  // The operator is checked before the list: "XXXX" is too long for 3 qubits and is reported as
  // such, although its list does not match either. Index 3 is out of range because the qubits are
  // 0 to 2.
  const std::pair<std::pair<std::string, std::vector<uint64_t>>, std::string> refusals[] = {
      {{"", {0}}, "Invalid Pauli operator."},
      {{"XXXX", {0}}, "Invalid Pauli operator."},
      {{"XA", {0, 1}}, "Illegal characters found in the Pauli operator"},
      {{"XZ", {0}}, "Invalid qubit list."},
      {{"X", {0, 1}}, "Invalid qubit list."},
      {{"XY", {}}, "Invalid qubit list."},
      {{"XYZ", {0, 1, 2, 0}}, "Invalid qubit list."},
      {{"XY", {0, 3}}, "Invalid qubit index in the list."},
      {{"XY", {1, 1}}, "Invalid qubit list."},
  };
  for (const auto& r : refusals) {
    try {
      result->GetPauliExpectationValue(r.first.first, r.first.second);
      FAIL() << r.second;
    } catch (const RunTimeError& e) {
      EXPECT_EQ(std::string(e.what()), r.second) << r.first.first;
    }
  }
}

TEST_F(CompletedResult, ProbabilitiesQubitChecks) {
  Complete(3);
  // An empty list stands for all qubits, giving 2^3 = 8 values; two qubits give 2^2 = 4. The list
  // is passed on in the order asked, not sorted.
  EXPECT_EQ(result->GetProbabilities({}).size(), 8u);
  EXPECT_EQ(result->GetProbabilities({2, 0}).size(), 4u);
  EXPECT_EQ(rec->log.back(), "PROBABILITIES [2,0]");
  EXPECT_THROW(result->GetProbabilities({0, 5}), RunTimeError);
  EXPECT_THROW(result->GetProbabilities({1, 1}), RunTimeError);
}

TEST_F(CompletedResult, LargeStatesAreRefusedOrLeftOut) {
  Complete(15);
  try {
    result->GetDensityMatrix();
    FAIL();
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "Density Matrix is supported only for 14 qubits or less.");
  }
  // Data() leaves out what is too large where the single getter throws. A density matrix of 15
  // qubits would have 2^15 x 2^15 = 2^30 entries, while the other two parts have 2^15 each.
  auto data = result->Data();
  EXPECT_TRUE(data.has_statevector);
  EXPECT_TRUE(data.has_probabilities);
  EXPECT_FALSE(data.has_densitymatrix);

  Complete(17);
  EXPECT_THROW(result->GetStatevector(), RunTimeError);
  data = result->Data();
  EXPECT_FALSE(data.has_statevector);
  EXPECT_TRUE(data.has_probabilities);

  // At 25 qubits the probabilities go as well, yet the core is still reported as present.
  Complete(25);
  data = result->Data();
  EXPECT_FALSE(data.has_probabilities);
  EXPECT_TRUE(data.has_core);
}

TEST(Result, AnAmplitudeTheEngineCannotWorkOutIsAnError) {
  // A core whose engine holds no state: amplitude and fidelity report that
  // instead of an amplitude of 0 (a fidelity of 0).
  auto circuit = std::make_shared<QuantumCircuit>(3, 3);
  auto result = std::make_shared<HalcyonForge::Result>();
  result->SetCircuit(circuit);
  result->Complete(MakeEngineCore(3, 3, nullptr, result, true, EngineSettings()), true);
  // Three characters for three qubits, so the string itself is accepted and the error comes from
  // the engine's lack of a state.
  result->AppendBitstring("010");
  for (const auto& readout : std::vector<std::function<void()>>{[&] { result->GetAmplitude(); },
                                                                 [&] { result->GetFidelity(); }}) {
    try {
      readout();
      // ADD_FAILURE() does not return, so the second read-out is still tried if the first one
      // fails the test.
      ADD_FAILURE() << "a value was returned";
    } catch (const RunTimeError& e) {
      EXPECT_STREQ(e.what(), "Can't calculate amplitude.");
    }
  }
}

TEST_F(CompletedResult, AmplitudesOnlyOfBitStringsThatNameEveryQubit) {
  // An engine answers such a string with an amplitude of 0 that no state has.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"01"}, "Invalid measurement string"},
      {{"0101"}, "Invalid measurement string"},
      {{""}, "Invalid measurement string"},
      {{"0a1"}, "Invalid characters in measurement string"},
      {{"101", "1 1"}, "Invalid characters in measurement string"},
      {{"101", "11"}, "Invalid measurement string"},
  };
  for (const auto& c : cases) {
    Complete(3);
    for (const std::string& bits : c.first) result->AppendBitstring(bits);
    try {
      result->GetAmplitude();
      ADD_FAILURE() << c.second;
    } catch (const RunTimeError& e) {
      EXPECT_EQ(std::string(e.what()), c.second);
    }
    std::vector<std::string> asked;
    for (const std::string& entry : rec->log) {
      // rfind() with position 0 tests for a prefix. It picks out the amplitude requests, which
      // must be absent: the refusal has to come before the engine is asked.
      if (entry.rfind("AMPLITUDE", 0) == 0) asked.push_back(entry);
    }
    EXPECT_TRUE(asked.empty()) << c.second;

    // data() gives no amplitudes either, also where another key names every
    // qubit: the one amplitude would stand at the position of the first key
    // ("1 1" sorts before "101"), and asks the engine for none.
    const auto data = result->Data();
    EXPECT_EQ(data.counts.size(), c.first.size()) << c.second;
    EXPECT_TRUE(data.amplitudes.empty()) << c.second;
    // The log is read again from its start, so entries found by the first scan would otherwise be
    // listed twice.
    asked.clear();
    for (const std::string& entry : rec->log) {
      if (entry.rfind("AMPLITUDE", 0) == 0) asked.push_back(entry);
    }
    EXPECT_TRUE(asked.empty()) << c.second;
  }
  // Keys that all name every qubit: one amplitude per key, in the counts' order.
  Complete(3);
  // Four shots with 101 twice make three keys, so the engine is asked three times, in the order
  // 000, 011, 101 and not in the order of the shots.
  for (const char* bits : {"101", "011", "101", "000"}) result->AppendBitstring(bits);
  const auto data = result->Data();
  ASSERT_EQ(data.counts.size(), 3u);
  EXPECT_EQ(data.amplitudes.size(), 3u);
  std::vector<std::string> asked;
  for (const std::string& entry : rec->log) {
    if (entry.rfind("AMPLITUDE", 0) == 0) asked.push_back(entry);
  }
  std::vector<std::string> expected;
  for (const auto& entry : data.counts) expected.push_back("AMPLITUDE " + entry.first);
  EXPECT_EQ(asked, expected);
}

TEST_F(CompletedResult, TheCircuitLinksTheCoreAndOutlivesTheResult) {
  Complete(2);
  auto core = result->GetEngineCore();
  EXPECT_EQ(circuit->engine_core, core);
  // Drops the fixture's reference to the result. The core must then be held by the circuit's
  // owning pointer and the local one; a count of 3 would mean that something else still keeps it.
  result.reset();
  EXPECT_EQ(core.use_count(), 2);  // circuit and this test
}

TEST(Options, UpdatesApplyOneMatchingKeyword) {
  Options o;
  o.Add("shots", 1);
  o.Add("quiet", 1);
  // Adding a name that exists throws instead of overwriting; changes go through TryUpdate(). An
  // unknown name reads as 0, and updating it returns false.
  EXPECT_THROW(o.Add("shots", 3), RunTimeError);
  EXPECT_TRUE(o.TryUpdate("shots", 100));
  EXPECT_EQ(o.get("shots"), 100);
  EXPECT_EQ(o.get("nothing"), 0);
  EXPECT_FALSE(o.TryUpdate("nothing", 3));

  // Two values form a range whose upper end is allowed: 20 is refused and 10 accepted.
  o.SetValidator("shots", std::vector<int64_t>{1, 10});
  EXPECT_FALSE(o.TryUpdate("shots", 20));
  EXPECT_TRUE(o.TryUpdate("shots", 10));
  // A single number replaces the range by an upper limit alone, so -50, below the former minimum
  // of 1, is now accepted while 11 is refused.
  o.SetValidator("shots", int64_t{10});
  EXPECT_TRUE(o.TryUpdate("shots", -50));
  EXPECT_FALSE(o.TryUpdate("shots", 11));
}

TEST(Options, FailedValidatorCallsChangeNothing) {
  Options o;
  o.Add("shots", 5);
  EXPECT_THROW(o.SetValidator("shots", std::vector<int64_t>{1, 2, 3}), RunTimeError);
  EXPECT_THROW(o.SetValidator("other", std::vector<int64_t>{1, 2}), RunTimeError);
  EXPECT_THROW(o.SetValidator("other", int64_t{2}), RunTimeError);
  try {
    // A list with one value fails with std::out_of_range and not with RunTimeError, so it is
    // caught separately to compare its text.
    o.SetValidator("shots", std::vector<int64_t>{1});
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "vector");
  }
  // Had the list {1} left its value behind as a minimum, -7 would be refused here.
  EXPECT_TRUE(o.TryUpdate("shots", -7));  // still no validator
  EXPECT_EQ(o.Entries()[0].has_validator, false);
}

}  // namespace

// The usage-report queue: producers push JSON records, one sender thread
// collects whatever is queued and posts it as one JSON array.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "circuit/thread_data.h"

// Receives one JSON array body; must not throw and must not call Python.
// abandoned is set when teardown stops waiting for the post: the poster then
// ends its transfer at once, and the body is lost.
using TelemetryPoster = std::function<void(const std::string& body, const std::atomic<bool>& abandoned)>;

// The poster of a queue made without one: it sends to the endpoint this
// library was built with (PostTelemetryRecords); with no endpoint it
// discards the body.
TelemetryPoster DefaultTelemetryPoster();

// How long teardown waits for the reports still being posted before it
// abandons them; a poster reacts to the abandon flag within about a second.
constexpr std::chrono::milliseconds kTelemetryTeardownWait{2000};

// Held through std::shared_ptr: the provider owns it and every backend the
// provider hands out shares it, so a backend that outlives its provider still
// pushes into a live queue (whose sender has stopped, so the record is dropped).
class TelemetryQueue {
 public:
  // With DefaultTelemetryPoster.
  TelemetryQueue();
  explicit TelemetryQueue(TelemetryPoster poster);
  ~TelemetryQueue();
  TelemetryQueue(const TelemetryQueue&) = delete;
  TelemetryQueue& operator=(const TelemetryQueue&) = delete;

  // Appends a copy of the record and wakes the sender. An empty record asks the
  // sender to post what it has collected and end. Records pushed after the stop
  // request are never posted, so they are not kept either. In a process forked
  // from one whose sender ran, the first record starts a sender of this
  // process's own (that one stayed with the parent), which posts it and the
  // later ones; where none can be started, what is queued is dropped, and the
  // next record tries again, so that the queue never grows with records that
  // no thread sends.
  void Push(const std::string& record);

  // Discards every queued record.
  void Clear();

  // Starts the sender thread; a second call does nothing.
  void StartSender();

  // Pushes the stop request and joins the sender (if it was started, and in
  // this process: one that stayed with the parent is only forgotten). The
  // sender posts what was queued before the request, but teardown waits for
  // that at most kTelemetryTeardownWait, and not at all once interrupted
  // (polled every few milliseconds; it may be empty) returns true: then the
  // post in progress is abandoned and what is left is dropped. Never
  // throws.
  void Stop(const std::function<bool()>& interrupted = {});

  // Number of strings still queued (stop requests included).
  std::size_t QueuedCount();

  // The body of the sender thread.
  void SenderThread();

 private:
  // Starts a sender in a forked child whose parent's sender ran.
  void RenewSenderAfterFork();

  TelemetryPoster poster_;
  std::deque<std::string> records_;
  std::mutex mutex_;
  std::condition_variable condition_;
  ModuleThread sender_;
  std::mutex sender_control_;  // serialises StartSender, Stop and RenewSenderAfterFork
  // Guarded by sender_control_: a start was begun, and no stop came since.
  // Set before the start, so that a child forked part way through it, whose
  // sender_ may not name the thread yet, starts one of its own.
  bool sender_wanted_ = false;
  // The fork generation (ForkGeneration) in which this process's sender was
  // last started or found not wanted.
  std::atomic<uint64_t> sender_generation_{0};
  bool stop_requested_ = false;  // guarded by mutex_
  bool stop_unqueued_ = false;   // guarded by mutex_; a stop request that found no room in records_
  bool sender_done_ = false;     // guarded by mutex_; the sender's last act
  std::condition_variable sender_finished_;
  std::atomic<bool> abandoned_{false};
  // A fork waits for mutex_, which job workers, shot threads and the sender
  // hold only briefly. sender_control_ is held through a whole Stop, which
  // may wait for Python's interpreter lock: a child gets it afresh, as its
  // Stop only forgets the sender, which stayed with the parent.
  ObjectForkLocks fork_locks_{ObjectLockKind::kUsageReports, {&mutex_}, {&condition_, &sender_finished_},
                              {&sender_control_}};
};

// Builds a "circuit_information" record from the arguments and the process-wide
// values and pushes it onto the queue. A null queue does nothing, and no
// failure of the report reaches the caller. Called by the run code after a
// successful run on a backend that has a usage-report link; gate_map is the
// JSON object text of BuildGateMapText (telemetry_record.h).
void ReportCircuitInformation(const std::shared_ptr<TelemetryQueue>& queue, const std::string& start_time,
                              const std::string& end_time, const std::string& circuit_name, uint64_t qubits,
                              int64_t shots, uint64_t threshold, uint64_t accuracy_level,
                              const std::string& gate_map, uint64_t circuit_complexity,
                              bool incremental_execution, uint64_t peak_simulation_size);

// The same with the run's own transfer_to_cpu setting and precision, for
// threads that must not read the process-wide run settings (a job's snapshot).
void ReportCircuitInformation(const std::shared_ptr<TelemetryQueue>& queue, const std::string& start_time,
                              const std::string& end_time, const std::string& circuit_name, uint64_t qubits,
                              int64_t shots, uint64_t threshold, uint64_t accuracy_level,
                              const std::string& gate_map, uint64_t circuit_complexity,
                              bool incremental_execution, uint64_t peak_simulation_size, bool transfer_to_cpu,
                              bool double_precision);

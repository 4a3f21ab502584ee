#include "execution/telemetry_queue.h"

#include <new>
#include <utility>
#include <vector>

#include "circuit/thread_data.h"
#include "execution/telemetry_post.h"
#include "execution/telemetry_record.h"

TelemetryPoster DefaultTelemetryPoster() {
  return [](const std::string& body, const std::atomic<bool>& abandoned) { PostTelemetryRecords(body, &abandoned); };
}

TelemetryQueue::TelemetryQueue() : TelemetryQueue(DefaultTelemetryPoster()) {}

TelemetryQueue::TelemetryQueue(TelemetryPoster poster) : poster_(std::move(poster)) {}

TelemetryQueue::~TelemetryQueue() {
  // The provider stops the sender before it lets go; this covers a queue that
  // is dropped some other way, so no thread ever outlives its queue.
  Stop();
  Clear();
}

void TelemetryQueue::Push(const std::string& record) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_requested_) return;
    if (!record.empty()) {
      records_.push_back(record);
    } else {
      // The stop request must arrive whatever memory is left: the sender is
      // joined after it. Without room for its entry, the flag alone tells.
      stop_requested_ = true;
      try {
        records_.push_back(record);
      } catch (const std::bad_alloc&) {
        stop_unqueued_ = true;
      }
    }
  }
  condition_.notify_one();
  if (!record.empty() && sender_generation_.load() != ForkGeneration()) RenewSenderAfterFork();
}

void TelemetryQueue::RenewSenderAfterFork() {
  std::lock_guard<std::mutex> control(sender_control_);
  const uint64_t generation = ForkGeneration();
  if (sender_generation_.load() == generation) return;
  if (!sender_wanted_ || (sender_.joinable() && !sender_.Lost())) {
    // Never started, or stopped: records wait for StartSender, as in the
    // parent, or are dropped (after the stop request). Or a sender of this
    // process's own runs already.
    sender_generation_.store(generation);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_requested_) {
      sender_generation_.store(generation);
      return;
    }
  }
  try {
    ModuleThread sender = StartThread(nullptr, &TelemetryQueue::SenderThread, this);
    if (sender_.joinable()) sender_.join();  // the parent's: only forgotten
    sender_ = std::move(sender);
    sender_generation_.store(generation);
  } catch (...) {
    // No thread here for now: nothing would ever send what is queued.
    Clear();
  }
}

void TelemetryQueue::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
}

std::size_t TelemetryQueue::QueuedCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_.size();
}

void TelemetryQueue::StartSender() {
  std::lock_guard<std::mutex> control(sender_control_);
  if (sender_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_requested_) return;
  }
  sender_wanted_ = true;
  try {
    sender_ = StartThread(nullptr, &TelemetryQueue::SenderThread, this);
  } catch (...) {
    sender_wanted_ = false;
    throw;
  }
  sender_generation_.store(ForkGeneration());
}

void TelemetryQueue::Stop(const std::function<bool()>& interrupted) {
  std::lock_guard<std::mutex> control(sender_control_);
  sender_wanted_ = false;
  if (sender_.joinable() && sender_.Lost()) {
    // The sender stayed with the parent this process was forked from: there
    // is nothing to post or wait for here (its wait on condition_ was
    // forgotten at the fork, see fork_locks_), but later records are dropped
    // as after any stop.
    sender_.join();
    Push(std::string());
    return;
  }
  Push(std::string());
  if (!sender_.joinable()) return;
  // A report is never worth holding up the caller's teardown (or Ctrl-C) for
  // long: an endpoint that never answers would otherwise keep it for the
  // post's whole time-out, once per batch.
  const auto deadline = std::chrono::steady_clock::now() + kTelemetryTeardownWait;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (sender_finished_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                                   std::chrono::milliseconds(20)),
                                      [this] { return sender_done_; })) {
        break;
      }
    }
    bool give_up = std::chrono::steady_clock::now() >= deadline;
    if (!give_up && interrupted) {
      try {
        give_up = interrupted();
      } catch (...) {
        give_up = true;
      }
    }
    if (give_up) {
      abandoned_ = true;
      break;
    }
  }
  sender_.join();
}

void TelemetryQueue::SenderThread() {
  ReserveThreadData();
  for (;;) {
    std::vector<std::string> batch;
    bool stop = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      condition_.wait(lock, [this] { return !records_.empty() || stop_unqueued_; });
      // Take everything up to and including a stop request; the post happens
      // after the mutex is released, so producers never wait for the network.
      // A record that finds no room in the batch is lost, as a batch whose
      // body finds none is: nothing may leave this thread.
      while (!records_.empty()) {
        std::string record = std::move(records_.front());
        records_.pop_front();
        if (record.empty()) {
          stop = true;
          break;
        }
        try {
          batch.push_back(std::move(record));
        } catch (const std::bad_alloc&) {
        }
      }
      if (records_.empty() && stop_unqueued_) stop = true;
    }
    // Once teardown has given up, what is left is dropped unposted.
    if (!batch.empty() && !abandoned_) {
      try {
        std::string body = "[";
        for (std::size_t i = 0; i < batch.size(); ++i) {
          if (i != 0) body += ',';
          body += batch[i];
        }
        body += ']';
        poster_(body, abandoned_);
      } catch (...) {
        // A report must never take the process down; the batch is lost.
      }
    }
    if (stop) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        sender_done_ = true;
      }
      sender_finished_.notify_all();
      return;
    }
  }
}

namespace {

void PushCircuitRecord(const std::shared_ptr<TelemetryQueue>& queue, const TelemetryContext& context,
                       const std::string& start_time, const std::string& end_time, const std::string& circuit_name,
                       uint64_t qubits, int64_t shots, uint64_t threshold, uint64_t accuracy_level,
                       const std::string& gate_map, uint64_t circuit_complexity, bool incremental_execution,
                       uint64_t peak_simulation_size) {
  CircuitUsage usage;
  usage.start_time = start_time;
  usage.end_time = end_time;
  usage.circuit_name = circuit_name;
  usage.qubits = qubits;
  usage.shots = shots;
  usage.threshold = threshold;
  usage.accuracy_level = accuracy_level;
  usage.gate_map = gate_map;
  usage.circuit_complexity = circuit_complexity;
  usage.incremental_execution = incremental_execution;
  usage.peak_simulation_size = peak_simulation_size;
  queue->Push(BuildCircuitInformationRecord(context, usage));
}

}  // namespace

void ReportCircuitInformation(const std::shared_ptr<TelemetryQueue>& queue, const std::string& start_time,
                              const std::string& end_time, const std::string& circuit_name, uint64_t qubits,
                              int64_t shots, uint64_t threshold, uint64_t accuracy_level,
                              const std::string& gate_map, uint64_t circuit_complexity,
                              bool incremental_execution, uint64_t peak_simulation_size) {
  if (!queue) return;
  // A usage report never changes the outcome of the run that made it.
  try {
    PushCircuitRecord(queue, CurrentTelemetryContext(), start_time, end_time, circuit_name, qubits, shots,
                      threshold, accuracy_level, gate_map, circuit_complexity, incremental_execution,
                      peak_simulation_size);
  } catch (...) {
  }
}

void ReportCircuitInformation(const std::shared_ptr<TelemetryQueue>& queue, const std::string& start_time,
                              const std::string& end_time, const std::string& circuit_name, uint64_t qubits,
                              int64_t shots, uint64_t threshold, uint64_t accuracy_level,
                              const std::string& gate_map, uint64_t circuit_complexity,
                              bool incremental_execution, uint64_t peak_simulation_size, bool transfer_to_cpu,
                              bool double_precision) {
  if (!queue) return;
  try {
    TelemetryContext context = CurrentTelemetryContext();
    context.transfer_to_cpu = transfer_to_cpu;
    context.double_precision = double_precision;
    PushCircuitRecord(queue, context, start_time, end_time, circuit_name, qubits, shots, threshold,
                      accuracy_level, gate_map, circuit_complexity, incremental_execution, peak_simulation_size);
  } catch (...) {
  }
}

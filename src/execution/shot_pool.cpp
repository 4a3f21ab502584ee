#include "execution/shot_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "circuit/address_space.h"
#include "circuit/processors.h"
#include "circuit/thread_data.h"
#include "engine/engine_runtimes.h"
#include "execution/run_settings.h"

namespace {

// What a thread's stop check throws once the caller has given up the run; it
// never leaves the pool, which hands on the caller's own exception.
class RunAbandoned : public std::runtime_error {
 public:
  RunAbandoned() : std::runtime_error("The run was interrupted.") {}
};

// The part of the shots each thread makes: (first shot, count), set once
// every thread that could start has started, so that the shots are shared
// among those alone. Room for every planned thread's part is made before any
// starts, so that setting them allocates nothing.
class ShotPlan {
 public:
  explicit ShotPlan(uint64_t threads) : parts_(threads) {}

  // The parts of `started` threads (none makes a shot when the run was
  // abandoned first, started 0).
  void Settle(uint64_t started, uint64_t first, uint64_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ready_) return;
    if (started > 0) {
      const uint64_t per = count / started, extra = count % started;
      uint64_t next = first;
      for (uint64_t t = 0; t < started; ++t) {
        parts_[t] = {next, per + (t < extra ? 1 : 0)};
        next += parts_[t].second;
      }
    }
    ready_ = true;
    settled_.notify_all();
  }

  // Waits until the parts are set.
  std::pair<uint64_t, uint64_t> PartOf(uint64_t thread) {
    std::unique_lock<std::mutex> lock(mutex_);
    settled_.wait(lock, [this] { return ready_; });
    return parts_[thread];
  }

 private:
  std::mutex mutex_;
  std::condition_variable settled_;
  bool ready_ = false;
  std::vector<std::pair<uint64_t, uint64_t>> parts_;
};

// The body of one thread. Nothing leaves it: a failure ends the batch and
// travels in it.
void RunBatch(std::unique_ptr<ShotRunner> runner, ShotPlan* plan, uint64_t thread,
              const std::function<void()>& stop_check, std::promise<ShotBatch> promise) {
  ReserveThreadData();
  ShotBatch batch;
  try {
    const auto [first, count] = plan->PartOf(thread);
    // Room grows with the shots made: a run of many shots that is stopped
    // early never holds room for all of them.
    const uint64_t room = std::min<uint64_t>(count, 1u << 14);
    batch.bits.reserve(room);
    batch.amplitudes.reserve(room);
    for (uint64_t k = 0; k < count; ++k) {
      stop_check();
      SourcedShot shot = runner->Run(first + k);
      batch.bits.push_back(std::move(shot.bits));
      batch.amplitudes.push_back(shot.amplitude);
      batch.discarded_weight = std::max(batch.discarded_weight, shot.discarded_weight);
      batch.bond_limit_cut = batch.bond_limit_cut || shot.bond_limit_cut;
      for (ShotNotice& notice : shot.notices) batch.notices.push_back(std::move(notice));
    }
  } catch (...) {
    batch.error = std::current_exception();
    try {
      for (ShotNotice& notice : runner->TakeFailedShotNotices()) batch.notices.push_back(std::move(notice));
    } catch (const std::exception&) {
      // No room for them: the failure is what the batch reports.
    }
  }
  // What the runner kept between shots belongs to this thread.
  runner.reset();
  promise.set_value(std::move(batch));
}

}  // namespace

std::string FewerShotThreadsWarning(uint64_t planned, uint64_t started) {
  const std::string why = " could be started (no room for their stacks, or no threads left): ";
  if (started == 0) {
    return "None of the " + std::to_string(planned) + " shot threads this run planned" + why +
           "its shots were made one after another on its own thread.";
  }
  return "Only " + std::to_string(started) + " of the " + std::to_string(planned) +
         " shot threads this run planned" + why + "its shots were made on " + std::to_string(started) +
         (started == 1 ? " thread." : " threads.");
}

uint64_t ShotThreadsFor(const RunContext& context, uint64_t shots) {
  if (shots <= kShotsPerThread || !context.parallel_shots || context.shot_thread_count < 2) return 0;
  const uint64_t remaining = shots - 1;
  return std::max<uint64_t>(1, std::min<uint64_t>(context.shot_thread_count,
                                                  (remaining + kShotsPerThread - 1) / kShotsPerThread));
}

uint64_t ShotThreadTeam(uint64_t team, uint64_t threads) {
  return std::max<uint64_t>(1, RunThreadCount(team) / std::max<uint64_t>(threads, 1));
}

ShotBatches RunShotBatches(uint64_t threads, uint64_t first, uint64_t count, const RunnerFactory& make_runner,
                           const std::function<void()>& check, std::size_t stack) {
  threads = std::max<uint64_t>(threads, 1);
  std::atomic<bool> stop{false};
  const std::function<void()> stop_check = [&stop] {
    if (stop.load(std::memory_order_relaxed)) throw RunAbandoned();
  };
  ShotPlan plan(threads);
  std::vector<std::future<ShotBatch>> futures;
  std::vector<ModuleThread> workers;
  futures.reserve(threads);
  workers.reserve(threads);
  // Every way out joins every thread first: a thread left joinable
  // would end the process.
  auto stop_and_join = [&] {
    stop = true;
    plan.Settle(0, first, count);
    for (auto& worker : workers) worker.join();
  };
  try {
    for (uint64_t t = 0; t < threads; ++t) {
      std::promise<ShotBatch> promise;
      std::future<ShotBatch> future = promise.get_future();
      // Under an address-space limit the shots' heap keeps room as large as
      // a thread's stack: stacks that took all the room would leave the
      // shots on them none.
      if (AddressSpaceLimited() && !RoomFor(2 * stack)) break;
      try {
        std::unique_ptr<ShotRunner> runner = make_runner(stop_check);
        workers.push_back(StartThreadWithExactStack(stack, PrepareRunThread, RunBatch, std::move(runner), &plan, t,
                                                    std::cref(stop_check), std::move(promise)));
      } catch (const std::bad_alloc&) {
        // No room for this thread: a later one would find none either.
        break;
      } catch (const ThreadNotStarted&) {
        // Nor a thread, at the limit on them.
        break;
      }
      futures.push_back(std::move(future));
    }
    plan.Settle(workers.size(), first, count);
    for (auto& future : futures) {
      while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (check) check();
      }
    }
  } catch (...) {
    stop_and_join();
    throw;
  }
  for (auto& worker : workers) worker.join();
  ShotBatches made;
  made.batches.reserve(futures.size());
  for (auto& future : futures) made.batches.push_back(future.get());
  if (futures.size() < threads) made.warning = FewerShotThreadsWarning(threads, futures.size());
  return made;
}

#include "execution/shot_pool.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "circuit/address_space.h"
#include "circuit/give_back.h"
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

// The body of one thread. Nothing leaves it: a failure ends the batch and
// travels in it.
void RunBatch(std::unique_ptr<ShotRunner> runner, uint64_t first, uint64_t count, uint64_t team,
              const std::function<void()>& stop_check, std::promise<ShotBatch> promise) {
  ReserveThreadData();
  // What the shots free goes back to the system once, as the batch ends.
  std::optional<GiveBackDeferral> deferral(std::in_place);
  ShotBatch batch;
  // A new thread starts with the runtime's default team, all processors.
  if (team > 0) omp_set_num_threads(static_cast<int>(std::min<uint64_t>(team, 1u << 20)));
  try {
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
  deferral.reset();
  promise.set_value(std::move(batch));
}

}  // namespace

uint64_t ShotThreadTeam(uint64_t team, uint64_t threads) {
  // A shot thread is a new root for OpenMP, which starts the workers of its
  // team when it first needs them and ends the process when it cannot.
  // Under an address-space limit their stacks may not fit, so there each
  // shot thread runs its engine alone.
  if (AddressSpaceLimited()) return 1;
  if (team == 0) {
    const uint64_t processors = HostProcessorCount();
    team = processors > 2 ? processors - 2 : 1;
  }
  return std::max<uint64_t>(1, team / std::max<uint64_t>(threads, 1));
}

std::vector<ShotBatch> RunShotBatches(uint64_t threads, uint64_t first, uint64_t count,
                                      const RunnerFactory& make_runner, const std::function<void()>& check,
                                      uint64_t team, std::size_t stack) {
  threads = std::max<uint64_t>(threads, 1);
  std::atomic<bool> stop{false};
  const std::function<void()> stop_check = [&stop] {
    if (stop.load(std::memory_order_relaxed)) throw RunAbandoned();
  };
  std::vector<std::future<ShotBatch>> futures;
  std::vector<ModuleThread> workers;
  futures.reserve(threads);
  workers.reserve(threads);
  // Every way out joins every thread first: a thread left joinable
  // would end the process.
  auto stop_and_join = [&] {
    stop = true;
    for (auto& worker : workers) worker.join();
  };
  try {
    const uint64_t per = count / threads, extra = count % threads;
    uint64_t next = first;
    for (uint64_t t = 0; t < threads; ++t) {
      const uint64_t part = per + (t < extra ? 1 : 0);
      std::unique_ptr<ShotRunner> runner = make_runner(stop_check);
      std::promise<ShotBatch> promise;
      futures.push_back(promise.get_future());
      workers.push_back(StartThreadWithStack(stack, PrepareRunThread, RunBatch, std::move(runner), next, part, team,
                                             std::cref(stop_check), std::move(promise)));
      next += part;
    }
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
  std::vector<ShotBatch> batches;
  batches.reserve(futures.size());
  for (auto& future : futures) batches.push_back(future.get());
  return batches;
}

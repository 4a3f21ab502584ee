// What interrupted work built is let go on a thread of its own, so that its
// caller need not wait for millions of records to be freed.
#include "circuit/release_elsewhere.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

struct Released {
  std::mutex mutex;
  std::condition_variable done;
  bool released = false;
  std::thread::id on;
};

struct Probe {
  Released& released;
  ~Probe() {
    std::lock_guard<std::mutex> lock(released.mutex);
    released.released = true;
    released.on = std::this_thread::get_id();
    released.done.notify_all();
  }
};

TEST(ReleaseElsewhere, TheObjectGoesOnAnotherThread) {
  Released released;
  std::shared_ptr<Probe> probe(new Probe{released});
  ReleaseElsewhere(std::move(probe));
  std::unique_lock<std::mutex> lock(released.mutex);
  released.done.wait(lock, [&] { return released.released; });
  EXPECT_NE(released.on, std::this_thread::get_id());
}

}  // namespace

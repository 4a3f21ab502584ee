// The per-thread data that the module and the C++ runtime make on a thread's
// first use of them, and the start of the module's own threads.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

// Makes that data for the calling thread, once; later calls cost one flag
// test. Called where a thread first runs the module's code: at import, at
// the start of every thread the module starts, and where Python threads call
// in.
void ReserveThreadData();

class KeptRoom;

// The hand-over between a thread that starts another and the new thread (see
// StartThread).
class ThreadStart {
 public:
  // Under an address-space limit, maps room for the new thread's data, and
  // throws std::bad_alloc where there is none.
  explicit ThreadStart(void (*prepare)());
  ~ThreadStart();
  ThreadStart(const ThreadStart&) = delete;
  ThreadStart& operator=(const ThreadStart&) = delete;

  // On the new thread: waits until it may go, then makes its data
  // (ReserveThreadData, then prepare) and says so.
  void Prepare();
  // On the starting thread, once the thread exists: gives the room back and,
  // under a limit, waits until the new thread has made its data.
  void Release();

 private:
  void (*const prepare_)();
  std::unique_ptr<KeptRoom> room_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool go_ = false;
  bool ready_ = false;
};

// Starts a std::thread that runs f(args...) once it has made its per-thread
// data (ReserveThreadData, and prepare where given). A thread that cannot
// be started for want of room (its stack under an address-space limit) or
// of threads is std::bad_alloc, which Python sees as MemoryError, instead
// of std::thread's system_error. Under a limit the new thread makes its data
// in room kept for it while this one waits: the C library ends the process
// when it cannot make a thread's thread-local blocks, the OpenMP runtime when
// it cannot register a thread, and the starting thread would otherwise go on
// allocating meanwhile.
template <typename F, typename... Args>
std::thread StartThread(void (*prepare)(), F&& f, Args&&... args) {
  auto start = std::make_shared<ThreadStart>(prepare);
  std::thread thread;
  try {
    thread = std::thread(
        [start](auto&& body, auto&&... values) {
          start->Prepare();
          std::invoke(std::forward<decltype(body)>(body), std::forward<decltype(values)>(values)...);
        },
        std::forward<F>(f), std::forward<Args>(args)...);
  } catch (const std::system_error& e) {
    if (e.code() != std::errc::resource_unavailable_try_again && e.code() != std::errc::not_enough_memory) throw;
    throw std::bad_alloc();
  }
  start->Release();
  return thread;
}

// A mutex that a thread holding Python's interpreter lock waits for without
// it, and that refuses the thread that holds it already. A thread that holds
// such a mutex may ask for the interpreter lock (to look for Ctrl-C, to
// print), so a thread that kept the interpreter lock while it waited for the
// mutex could wait for ever, and Ctrl-C could not end it. The Python module
// installs at import the wait that lets the interpreter lock go while the
// mutex is taken, looks for Ctrl-C every 50 ms meanwhile (a Ctrl-C ends the
// wait with the mutex not taken) and takes the lock back afterwards; without
// one (the C++ tests), lock() waits as std::timed_mutex::lock does.
//
// A caller that keeps the interpreter lock may thus see other Python threads,
// and its own signal handlers, run inside lock(): it takes such a mutex
// before it reads what only the interpreter lock keeps still (a circuit),
// never half way through a change.
//
// Its holder may keep it for a whole run and wait for the interpreter lock
// meanwhile, so a fork cannot wait for it (fork_handlers.h), nor can a child
// take it over: what it guards was part way through a change. In a child
// forked while a thread of the parent held it, lock() throws
// std::runtime_error(kHeldAcrossForkMessage) instead of waiting for ever.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

inline constexpr char kHeldAcrossForkMessage[] =
    "In use by a thread of the parent process when this process was forked: that thread did not come along to let "
    "go of it.";

// Takes mutex, which another thread holds, for the calling thread, letting
// the interpreter lock go meanwhile where the thread holds it; what it throws
// ends the wait, the mutex not taken.
using MutexWait = void (*)(std::timed_mutex& mutex);

// Installs the wait that ReleasingMutex::lock uses when another thread holds
// the mutex; returns the previous one (null: none).
MutexWait SetMutexWait(MutexWait wait);

class ReleasingMutex {
 public:
  // `reentry_message` is what lock() throws (std::runtime_error) on the thread
  // that holds the mutex already: Python code that runs while it is held (a
  // signal handler run by a Ctrl-C check, a print through Python's
  // sys.stdout) may call back into what takes it, and would otherwise wait
  // for its own thread for ever.
  explicit ReleasingMutex(const char* reentry_message) : reentry_message_(reentry_message) {}
  ReleasingMutex(const ReleasingMutex&) = delete;
  ReleasingMutex& operator=(const ReleasingMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

 private:
  void TakeOwnership(std::thread::id self);

  std::timed_mutex mutex_;
  // The holder, and the process it held it in (ForkGeneration), written
  // before it.
  std::atomic<std::thread::id> owner_{};
  std::atomic<uint64_t> owner_generation_{0};
  const char* const reentry_message_;
};

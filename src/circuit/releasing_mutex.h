// A mutex that a thread holding Python's interpreter lock waits for without
// it, and that refuses the thread that holds it already. A thread that holds
// such a mutex may ask for the interpreter lock (to look for Ctrl-C, to
// print), so a thread that kept the interpreter lock while it waited for the
// mutex could wait for ever, and Ctrl-C could not end it. The Python module
// installs at import the wait that lets the interpreter lock go while the
// mutex is taken, looks for Ctrl-C every 50 ms meanwhile (a Ctrl-C ends the
// wait with the mutex not taken) and takes the lock back afterwards; without
// one (the C++ tests), lock() waits as std::mutex::lock does.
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
// The mutex and the name of its holder are one word, which a thread takes
// by writing its name into it and lets go by clearing it: whatever the
// instant of the fork, the child finds the mutex free or held by a thread
// it can tell apart from its own (by the fork generation in its name),
// never held by no one.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

inline constexpr char kHeldAcrossForkMessage[] =
    "In use by a thread of the parent process when this process was forked: that thread did not come along to let "
    "go of it.";

class ReleasingMutex;

// Takes mutex, which another thread holds, for the calling thread (through
// ReleasingMutex::TakeWithin or TakeWhenFree), letting the interpreter lock
// go meanwhile where the thread holds it; what it throws ends the wait, the
// mutex not taken.
using MutexWait = void (*)(ReleasingMutex& mutex);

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

  // For a MutexWait: take the mutex for the calling thread, waiting at most
  // `time` (false: not taken), or as long as it takes. Each throws, the
  // mutex not taken, std::runtime_error(kHeldAcrossForkMessage) where a
  // thread of the parent held it at the fork, and the re-entry message on
  // the thread that holds it.
  bool TakeWithin(std::chrono::milliseconds time);
  void TakeWhenFree();

 private:
  bool Take(const std::chrono::steady_clock::time_point* deadline);

  // 0 while free; else the holder's name (the calling thread's number and
  // the fork generation it took it in), with a flag set while other threads
  // may sleep on it. They sleep on its lower half (a futex).
  std::atomic<uint64_t> state_{0};
  const char* const reentry_message_;
};

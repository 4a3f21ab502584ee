// Releasing and re-taking the interpreter lock around long C++ work.
//
// CPython ends a thread that asks for the lock while the interpreter is being
// finalised (a daemon thread waiting on a job when the main thread returns):
// in 3.11 it calls pthread_exit, whose forced unwind aborts the process when
// it meets a noexcept frame such as the destructor of pybind11's
// gil_scoped_release. So the lock is taken back here in plain code, and a
// thread that finds the interpreter finalising parks instead of asking.
//
// That unwind carries no exception object: `catch (abi::__forced_unwind&)`
// would bind its reference to nothing. It is caught with `catch (...)`, where
// std::current_exception() is empty for it (the runtime hands out no pointer
// to an exception it did not make) and never for a C++ exception.
//
// Exit comes earlier than finalisation: as the process exits it frees what
// work running without the lock reads (the loaders' static word and message
// lists, the OpenMP and BLAS runtimes), and a daemon thread's program or run
// would go on reading them. So the module's exit hook, on the exiting thread, first ends every
// such section of the other threads: their interruption checks throw
// ExitInProgress, which unwinds the work as Ctrl-C does, and a thread that
// leaves or enters a section from then on parks instead of taking the lock.
#pragma once
#include <pybind11/pybind11.h>

#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "circuit/releasing_mutex.h"

namespace hfl_python {

// Whether the interpreter is being finalised.
bool InterpreterFinalizing();

// Remembers the importing thread: it is the one that finalises, unless the
// exit hook ran on another.
void RecordMainThread();

// Parks the calling thread for good when the interpreter is finalising, or
// its exit has begun, and this is not the exiting thread; returns otherwise.
void ParkIfFinalizing();

// Parks the calling thread for good: it must never run Python again.
[[noreturn]] void ParkForGood();

// What an interruption check throws on another thread once the exit has begun.
class ExitInProgress : public std::runtime_error {
 public:
  ExitInProgress() : std::runtime_error("The interpreter is exiting.") {}
};

// Throws ExitInProgress once the exit has begun, on every thread but the
// exiting one. Interruption checks of work without the lock call it.
void ThrowIfExiting();

// The exit hook, on the exiting thread: begins the exit and waits until no
// other thread is inside WithoutInterpreterLock, at most `bound` (a thread
// inside one long step, such as one large gate, can hold it that long).
void EndUnlockedWorkForExit(std::chrono::milliseconds bound);

// Counts the calling thread in (or out of) WithoutInterpreterLock; entering
// parks the thread when the exit has begun on another thread.
void EnterUnlockedSection();
void LeaveUnlockedSection();

// Takes the lock back for a thread state released by PyEval_SaveThread.
void RestoreThread(PyThreadState* state);

// Raises the pending KeyboardInterrupt (or what another signal's handler
// raises), running Python's signal handlers; throws ExitInProgress once the
// exit has begun on another thread. Takes the interpreter lock where the
// calling thread does not hold it: the checks of work without the lock, and
// of every wait, call it.
void CheckInterrupt();

// The look for Ctrl-C of a walk that reads what its caller holds
// (circuit/caller_walk.h), with the lock held: runs no Python code, and
// throws InterruptionDue when Ctrl-C has come, leaving it pending for
// CheckInterrupt to raise once the walk lets go of what it read; throws
// ExitInProgress as CheckInterrupt does.
void CheckInterruptStill();

// Takes mutex, which another thread holds, for the calling thread. A thread
// that Python runs on lets the interpreter lock go meanwhile (the holder may
// be asking for it) and looks for Ctrl-C every 50 ms (CheckInterrupt): what
// that throws ends the wait with the mutex not taken, and so does a Ctrl-C
// that comes as the mutex is taken, looked at once more before it returns.
// Installed at import as the wait of ReleasingMutex (circuit/releasing_mutex.h).
void WaitForMutex(ReleasingMutex& mutex);

// Inside a catch (...) handler: whether what is being handled is the forced
// unwind that ends the thread rather than a C++ exception.
inline bool HandlingForcedUnwind() { return !std::current_exception(); }

// Runs work with the interpreter lock released and returns its value.
// Exceptions from work pass through with the lock held again.
template <typename Work>
auto WithoutInterpreterLock(Work&& work) -> decltype(work()) {
  PyThreadState* state = PyEval_SaveThread();
  EnterUnlockedSection();
  try {
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      LeaveUnlockedSection();
      RestoreThread(state);
    } else {
      auto value = work();
      LeaveUnlockedSection();
      RestoreThread(state);
      return value;
    }
  } catch (...) {
    // The thread is being ended: the lock must not be asked for again, and
    // the frames above hold Python references that must not be dropped
    // without it.
    if (HandlingForcedUnwind()) ParkForGood();
    LeaveUnlockedSection();
    RestoreThread(state);
    throw;
  }
}

// Runs work with the interpreter lock held, from a thread that released it.
template <typename Work>
auto WithInterpreterLock(Work&& work) -> decltype(work()) {
  ParkIfFinalizing();
  // Finalisation can begin between the check and the request: CPython then
  // ends the thread from inside the request, and the unwind would run
  // destructors that drop Python references without the lock, beside the
  // finalising thread's collector. The thread parks instead.
  std::optional<pybind11::gil_scoped_acquire> gil;
  try {
    gil.emplace();
  } catch (...) {
    if (HandlingForcedUnwind()) ParkForGood();
    throw;
  }
  // Python code run by work can let the lock go and ask for it again (any
  // write to a stream does), and CPython ends the thread there just the same.
  // The thread parks before the lock's guard would be unwound without the
  // lock. Work that calls Python holds its references by hand rather than in
  // pybind11 objects, whose destructors would run on that path without the
  // lock (the output sinks and a job's poll callback do so).
  try {
    return work();
  } catch (...) {
    if (HandlingForcedUnwind()) ParkForGood();
    throw;
  }
}

}  // namespace hfl_python

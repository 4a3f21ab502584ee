// Where the give-back trims the heaps for a thread that holds the interpreter
// lock: never under the lock, which other Python threads would wait for, and
// never at the spot where the free happened, which may lie half way through
// a change of what only the lock keeps still (a circuit). The main thread
// trims where Python runs pending calls, at its next call, with the lock let
// go meanwhile: the Python code that dropped the memory goes on once it has
// gone back. Other threads have it done on a thread of its own, soon after:
// the main thread may be waiting for a long time.
#include <pybind11/pybind11.h>

#include <atomic>

#include "circuit/give_back.h"
#include "python/interpreter_lock.h"
#include "python/registration.h"

namespace hfl_python {

namespace {

std::atomic<unsigned long> main_thread_ident{0};

// The trim to run at the main thread's next call.
std::atomic<void (*)()> pending_trim{nullptr};

int TrimWithoutLock(void*) {
  if (void (*trim)() = pending_trim.load()) WithoutInterpreterLock(trim);
  return 0;
}

TrimPlace PlaceTrim(void (*trim)()) {
  if (!PyGILState_Check() || InterpreterFinalizing()) return TrimPlace::kHere;
  if (PyThread_get_thread_ident() == main_thread_ident.load()) {
    pending_trim.store(trim);
    // Full (32 calls waiting) only where the main thread has not run for a
    // while.
    if (Py_AddPendingCall(&TrimWithoutLock, nullptr) == 0) return TrimPlace::kArranged;
  }
  return TrimPlace::kOwnThread;
}

}  // namespace

void InstallTrimPlacement() {
  // The thread that runs calls added with Py_AddPendingCall.
  main_thread_ident.store(py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>());
  SetTrimPlacement(&PlaceTrim);
}

}  // namespace hfl_python

#include "python/interpreter_lock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace hfl_python {

namespace {

std::atomic<std::thread::id> main_thread_id{};

bool InterpreterFinalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

}  // namespace

void RecordMainThread() { main_thread_id.store(std::this_thread::get_id()); }

void ParkForGood() {
  // The process is about to exit; its end takes this thread with it.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void ParkIfFinalizing() {
  if (!InterpreterFinalizing() || std::this_thread::get_id() == main_thread_id.load()) return;
  ParkForGood();
}

void RestoreThread(PyThreadState* state) {
  ParkIfFinalizing();
  // Finalisation may have begun since the check: see WithInterpreterLock.
  try {
    PyEval_RestoreThread(state);
  } catch (...) {
    if (HandlingForcedUnwind()) ParkForGood();
    throw;
  }
}

}  // namespace hfl_python
